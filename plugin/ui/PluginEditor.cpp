/*
 * Runs the plugin's window: it wires the main layer, the settings room, the dialog and the tours
 * to the processor and decides which surface may render with OpenGL. Nearly all events that bear
 * on that choice, such as a window opening or the shader warm-up ending, lead to updateSurfaces(),
 * which gathers the state afresh and lets chooseSurfaces() judge it. Theme and window scale live
 * in the settings tree, which the editor also listens to. Size changes meet in resized(), which
 * zooms both layers by uiScale. Teardown order matters, since the processor, the desktop and the
 * tree hold callbacks or pointers into the editor.
 */
#include "PluginEditor.h"

#include <core/ApplicationFolders.h>
#include <core/Identifiers.h>
#include <core/PluginProcessor.h>
#include <gd_touchfield/ShaderCache.h>
#include <model/Settings.h>
#include <ui/settings/PadLightingPreset.h>

#include <tavoui/Theme.h>

#include <cmath>

namespace
{
    bool isOpenGLEnabled (const Settings& settings)
    {
        // An absent key reads as on, as the defaults have it
        return (bool) settings.tree.getProperty (StateIds::enableOpenGL, true);
    }
}

//==============================================================================
float PluginEditor::openingScale (float savedScale, juce::Rectangle<int> userArea)
{
    // A saved scale that is no number is none; one beyond the limits is held to them below
    auto s = std::isnan (savedScale) ? minimumOpeningScale : savedScale;

    // An empty area means that no display was found, and the saved scale then stands alone.
    // Otherwise the tightest of the three wins: a saved 1.5 on a screen with room for 1.2 across
    // and 0.9 down gives 0.9.
    if (! userArea.isEmpty())
        s = std::min ({ (float) userArea.getWidth() / (float) designWidth, s,
                        (float) userArea.getHeight() / (float) openingHeightAllowance });

    // The limits come last, so on a screen too small even for the minimum scale the minimum still
    // applies and the window is larger than the area.
    return juce::jlimit (minimumOpeningScale, maximumOpeningScale, s);
}

// Depends on nothing but the given state. At most one result is true, because main needs the
// settings room closed and the preview needs it open; with a dialog, a separate window or a tour
// showing, both are false.
PluginEditor::SurfaceChoice PluginEditor::chooseSurfaces (const SurfaceState& s)
{
    SurfaceChoice choice;
    choice.main = s.openGL && s.ready && ! s.windowOpen && ! (s.dialog || s.settings) && ! s.editing && ! s.tour
               && ! s.devices;
    // Editing and the devices view do not count here, although they do rule out the main surface:
    // the preview may run while either is on underneath.
    choice.settingsPreview = s.openGL && s.ready && s.settings && ! s.dialog && ! s.windowOpen && ! s.tour;
    return choice;
}

//==============================================================================
PluginEditor::PluginEditor (PluginProcessor& p)
    : AudioProcessorEditor (p),
      processor (p),
      settings (p.getSettings()),
      tooltipDisplay ([this] { return (tavoui::look::Theme) theme; }),
      mainLayer (p, *this),
      settingsRoom (p)
{
    look.applyPalette();
    // A setting of juce::Font as a whole, so it reaches beyond this editor to other text drawn
    // with JUCE in the same process.
    juce::Font::setDefaultMinimumHorizontalScaleFactor (1.0f);     // text is never squeezed narrower to fit

    setLookAndFeel (&look);
    mainLayer.setBounds (0, 0, designWidth, designHeight);
    overlayLayer.setBounds (0, 0, designWidth, designHeight);

    // The new state is passed outright instead of asking isWindowOpen(), so the choice does not
    // depend on whether the manager has already updated its window pointer when it calls.
    windowManager.onWindowOpened = [this] { updateSurfaces (true); };
    windowManager.onWindowClosed = [this] { updateSurfaces (false); };

    auto& popup = mainLayer.getSessionWaitPopup();
    popup.isLooking = [this] { return ! processor.isSessionEstablished(); };
    popup.isFull = [this] { return processor.isRoomFull(); };
    popup.roomNumber = [this] { return processor.getRoom(); };
    popup.roomsEnabled = [this] { return processor.getSessionRoomsWatcher().getLastKnown(); };
    // The same test that updateSurfaces() uses for its ready flag, so the popup and the renderer
    // agree on when the wait is over.
    popup.isDone = [this] { return isSessionReady(); };
    popup.warmupProgress = [this] { return shaderWarmup.progress(); };
    popup.onFinished = [this] { updateSurfaces (isWindowOpen()); };

    // The play surface's lighting programs are kept as driver binaries between runs
    gd_touchfield::setShaderCacheFolder (ApplicationFolders::getAppDataFolder());

    addAndMakeVisible (shaderWarmup);
    shaderWarmup.setBounds (0, 0, 1, 1);
    shaderWarmup.setInterceptsMouseClicks (false, false);
    shaderWarmup.onDone = [this] { updateSurfaces (isWindowOpen()); };
    mainLayer.onDevicesModeChanged = [this] { updateSurfaces (isWindowOpen()); };

    // The cache folder and onDone are set before this point, so the warm-up finds its folder and
    // an end reported at once is not missed. Without OpenGL there is nothing to compile, yet
    // isSessionReady() still waits for the finished flag.
    if (isOpenGLEnabled (*settings))
        shaderWarmup.start();
    else
        shaderWarmup.finish();

    mainLayer.getEditOverlay().onModeChanged = [this] { onEditModeChanged(); };

    setTheme ((int) settings->tree.getProperty (StateIds::darkMode, 0));

    // Parked just above the top edge, out of sight, until slideIn() is called.
    updateNotice.setBounds (0, -updateNoticeHeight, designWidth, updateNoticeHeight);

    overlayLayer.setAlwaysOnTop (true);
    // The layer covers the whole main layer, so it lets clicks through itself, while its children,
    // such as the settings room and the dialog, still receive theirs.
    overlayLayer.setInterceptsMouseClicks (false, true);
    addAndMakeVisible (overlayLayer);
    addAndMakeVisible (mainLayer);

    overlayLayer.addChildComponent (settingsRoom);
    settingsRoom.onVisibilityChanged = [this] { updateSurfaces (isWindowOpen()); };

    // A lesson that ended behind the room shows its closing steps once the room is gone, unless the room closed
    // for a tour: that tour plays, and the closing steps wait for a later look
    settingsRoom.onClosed = [this]
    {
        // Put off until the closing action has run to its end, so that a tour started by the same
        // action is already visible in onboarding. The weak reference covers an editor deleted
        // before the message arrives.
        juce::MessageManager::callAsync ([weak = juce::WeakReference<PluginEditor> (this)]
        {
            if (weak != nullptr && (weak->onboarding == nullptr || ! weak->onboarding->isRunning()))
                weak->showDemoEndIfPending (false);
        });
    };
    settingsRoom.onScaleChosen = [this] (float scale) { setUiScale (scale); };
    settingsRoom.getScale = [this] { return uiScale; };
    settingsRoom.onGammaChosen = [this] (float gamma) { setUiGamma (gamma); };
    settingsRoom.getGamma = [] { return tavoui::getUiGamma(); };
    settingsRoom.showNotice = [this] (const juce::String& text) { tooltipDisplay.showTip (text); };
    settingsRoom.onStartQuickTour = [this]
    {
        windowManager.closeWindow();
        startHelpTour (0, false);
    };
    settingsRoom.onStartTour = [this] (int tour) { startHelpTour (tour, false); };
    settingsRoom.isTourDone = [this] (int tour) { return isHelpTourDone (tour); };
    updateNotice.onOpen = [this] { openSettings (2); };

    overlayLayer.addChildComponent (modal);
    modal.onOpenChange = [this] { updateSurfaces (isWindowOpen()); };

    // Tips and notices show over the footer line above the rooms and the dialog too: the settings room tells of
    // its own actions there
    mainLayer.hostTooltipDisplay (tooltipDisplay, overlayLayer);
    tooltipDisplay.setAlwaysOnTop (true);

    // JUCE expects an editor to have a size by the end of its constructor. This also runs
    // resized(), so the layers must be set up before it.
    setInitialSize();
    constrainer.setSizeLimits (designWidth, designHeight, maximumWidth, maximumHeight);
    setConstrainer (&constrainer);
    setResizable (true, true);
    setWantsKeyboardFocus (true);

    updateSurfaces (false);
    installProcessorCallbacks();
    startDemoIfFirstRun (false);

    // Registered late, so the values the constructor itself writes to the tree, such as the theme,
    // do not come back as changes.
    settings->tree.addListener (this);

    juce::MessageManager::callAsync ([weak = juce::WeakReference<PluginEditor> (this)]
    {
        if (weak != nullptr)
            weak->showDemoEndIfPending (false);
    });
}

PluginEditor::~PluginEditor()
{
    settings->tree.removeListener (this);

    if (watchedWindow != nullptr)
        watchedWindow->removeComponentListener (&fillMoveWatch);

    // These callbacks capture this editor. They must be cleared before the other editor installs
    // its own below; the other way round would wipe out the ones just installed.
    processor.onUpdateAvailable = nullptr;
    processor.onCueChanged = nullptr;
    processor.onUserMessage = nullptr;

    // The instance may have a second editor open (its own window beside the host's editor): that one hears it now
    if (auto* other = otherOpenEditor())
        other->installProcessorCallbacks();

    // The desktop outlives the editor and keeps a plain pointer to the listener, so it has to be
    // unregistered here.
    juce::Desktop::getInstance().removeGlobalMouseListener (&tourClickWatch);
    onboarding.reset();
    mainLayer.getTouchField().detachRenderer();     // before any component of the editor goes
    settingsRoom.applyBackdropLighting (false, {});
    // The look is a member of this editor, and JUCE requires that no component still uses a
    // look-and-feel when it is destroyed.
    setLookAndFeel (nullptr);
}

// Each callback has a single slot, so the editor that installs last is the one that hears the
// processor. The destructor passes the slots on to an editor that stays open.
void PluginEditor::installProcessorCallbacks()
{
    processor.onUpdateAvailable = [this] { showUpdateNotice(); };
    processor.onCueChanged = [this] { showDemoEndIfPending (false); };
    processor.onUserMessage = [this] (const juce::String& text) { mainLayer.getTooltipFooter().showNotice (text); };
}

// Looks at the host's editor first, then at the content of the detached window. Both are compared
// with this one, as either may be the caller itself; null means that no other editor is open.
PluginEditor* PluginEditor::otherOpenEditor() const
{
    if (auto* host = dynamic_cast<PluginEditor*> (processor.getActiveEditor()); host != nullptr && host != this)
        return host;

    if (auto* window = processor.getDetachedEditorWindow())
        if (auto* detached = dynamic_cast<PluginEditor*> (window->getContentComponent()); detached != nullptr && detached != this)
            return detached;

    return nullptr;
}

void PluginEditor::setInitialSize()
{
    const auto saved = (float) (double) settings->tree.getProperty (StateIds::scaleFactor, 1.0);
    juce::Rectangle<int> userArea;

    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint (getScreenPosition()))
        userArea = display->userArea;

    const auto s = openingScale (saved, userArea);
    // nearbyint rounds to the nearest whole pixel and, in the default rounding mode, takes halves
    // to the even one: 500.5 becomes 500 and 501.5 becomes 502.
    setSize ((int) std::nearbyint ((float) designWidth * s), (int) std::nearbyint ((float) designHeight * s));
}

//==============================================================================
bool PluginEditor::isSessionReady() const
{
    // A session whose room had no channel left for us is no place yet: the wait goes on, with the full room's card
    return processor.isSessionEstablished() && ! processor.isRoomFull() && shaderWarmup.finished.load();
}

bool PluginEditor::isWindowOpen() const
{
    return windowManager.getWindow() != nullptr;
}

// May be called at any time and repeatedly: the state is read afresh, and an attached renderer is
// left alone when the choice stays the same.
void PluginEditor::updateSurfaces (bool windowOpen)
{
    SurfaceState state;
    state.openGL = isOpenGLEnabled (*settings);
    state.ready = isSessionReady();
    state.windowOpen = windowOpen;
    state.dialog = modal.isVisible();
    state.settings = settingsRoom.isVisible();
    state.editing = mainLayer.getEditOverlay().getMode() == 1;
    state.devices = mainLayer.isDevicesMode();
    state.tour = onboarding != nullptr && onboarding->isRunning();

    const auto choice = chooseSurfaces (state);
    auto& field = mainLayer.getTouchField();
    const auto hadRenderer = field.hasRenderer();

    // Whichever side must stop is stopped first, the backdrop before the renderer is attached and
    // the renderer before the backdrop is lit, so the two do not overlap.
    if (choice.main)
    {
        settingsRoom.applyBackdropLighting (false, {});

        if (! field.hasRenderer())
            field.attachRenderer();
    }
    else
    {
        field.detachRenderer();
        settingsRoom.applyBackdropLighting (choice.settingsPreview, pad_lighting::builtInPadLighting());
    }

    // Compared with the state on entry, so the overlay is repainted when the renderer came or went
    // and not on each call.
    if (hadRenderer != field.hasRenderer())
        mainLayer.getEditOverlay().repaint();
}

void PluginEditor::onEditModeChanged()
{
    auto& overlay = mainLayer.getEditOverlay();
    const auto locked = overlay.getMode() != 1;

    // Being locked is not enough to close the devices view: while the mode switch still reads
    // unlocked, the view stays open. Closing it already runs updateSurfaces() through its
    // callback, and the call at the end repeats that without harm.
    if (locked && mainLayer.isDevicesMode() && ! mainLayer.getModeSwitch().isUnlocked())
        mainLayer.setDevicesMode (false);

    mainLayer.getViewportOverlay().repaint();
    mainLayer.getTimeOfDayDial().setVisible (locked);
    updateSurfaces (isWindowOpen());
}

//==============================================================================
void PluginEditor::setTheme (int newTheme)
{
    // Set before the tree is written: the write calls valueTreePropertyChanged() at once, which
    // finds the theme equal and stops there. In the reverse order it would call back into this
    // method.
    theme = newTheme;
    settings->tree.setProperty (StateIds::darkMode, newTheme, nullptr);
    repaint();
}

void PluginEditor::setUiScale (float scale)
{
    const auto v = juce::jlimit (minimumUiScale, maximumUiScale, scale);

    // Compared after limiting, so two different requests beyond the same limit count as no change.
    if (v == uiScale)
        return;

    uiScale = v;
    // The smallest window grows with the scale so that the content keeps at least its design size.
    // With a design width of 1000, a scale of 1.25 makes the minimum 1250, and a window of 1100 is
    // widened to that below.
    constrainer.setSizeLimits ((int) std::nearbyint ((float) designWidth * v), (int) std::nearbyint ((float) designHeight * v),
                               maximumWidth, maximumHeight);
    setSize (juce::jlimit (constrainer.getMinimumWidth(), maximumWidth, getWidth()),
             juce::jlimit (constrainer.getMinimumHeight(), maximumHeight, getHeight()));
    // Called by hand because setSize() does nothing when the window already fits, and the layers
    // would then keep the old transform.
    resized();
    repaint();
}

void PluginEditor::setUiGamma (float gamma)
{
    if (gamma == tavoui::getUiGamma())
        return;

    tavoui::setUiGamma (gamma);

    // The gamma is one value shared by the looks in this list, so each of them has to work out its
    // palette again, not just this editor's.
    for (auto* each : tavoui::sharedLookState())
        each->applyPalette();

    sendLookAndFeelChange();
    repaint();
}

void PluginEditor::openSettings (int page)
{
    settingsRoom.showSettings (page);
}

void PluginEditor::openHelp()
{
    settingsRoom.showHelp();
}

void PluginEditor::refreshSettingsRoomSession()
{
    if (settingsRoom.isVisible())
        settingsRoom.refreshRoomsSection();
}

void PluginEditor::showUpdateNotice()
{
    const auto& checker = processor.getVersionChecker();

    // The processor may report an update more than once; a notice already showing is not slid in
    // again.
    if (checker.isNewerVersionAvailable() && ! updateNotice.isShown())
        updateNotice.slideIn (checker.getLatestVersionText());
}

//==============================================================================
void PluginEditor::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // A ValueTree listener also hears changes in child trees, where the same property name could
    // mean something else.
    if (tree != settings->tree)
        return;

    // The theme may also be changed by other code that shares the settings; this is how such a
    // change reaches the editor.
    if (property == StateIds::darkMode)
    {
        const auto newTheme = (int) tree.getProperty (property, 0);

        if (newTheme != theme)
            setTheme (newTheme);
    }
    else if (property == StateIds::enableOpenGL)
    {
        // Starts a warm-up that has neither finished nor created its context, so switching OpenGL
        // off and on does not start it twice.
        if (isOpenGLEnabled (*settings) && ! shaderWarmup.finished.load() && ! shaderWarmup.contextCreated.load())
            shaderWarmup.start();

        updateSurfaces (isWindowOpen());
    }
}

void PluginEditor::paint (juce::Graphics& g)
{
    g.fillAll (tavoui::palette[0]);
}

bool PluginEditor::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const auto plain = ! (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown());

    // Escape closes the view over the inspector; with neither open it goes on to the host
    if (key.getKeyCode() == juce::KeyPress::escapeKey && plain)
    {
        // One press closes one view, the devices view first. Returning true consumes the key, so a
        // second Escape is needed for the rooms.
        if (mainLayer.isDevicesMode())
        {
            mainLayer.setDevicesMode (false);
            return true;
        }

        if (mainLayer.isRoomsOpen())
        {
            mainLayer.setRoomsOpen (false);
            return true;
        }
    }

    return false;
}

void PluginEditor::resized()
{
    // The layers are laid out in unscaled units and the transform enlarges them to fill the
    // window: 1500 pixels at a scale of 1.5 give a layout width of 1000.
    const auto contentWidth = (int) std::nearbyint ((float) getWidth() / uiScale);
    const auto contentHeight = (int) std::nearbyint ((float) getHeight() / uiScale);

    for (auto* layer : std::initializer_list<juce::Component*> { &mainLayer, &overlayLayer })
    {
        layer->setTransform (uiScale == 1.0f ? juce::AffineTransform() : juce::AffineTransform::scale (uiScale));
        layer->setBounds (0, 0, contentWidth, contentHeight);
    }

    // The tour sits outside the zoomed layers, so it takes the editor's real bounds and not the
    // content size worked out above.
    if (onboarding != nullptr && onboarding->isVisible())
        onboarding->setBounds (getLocalBounds());

    // The window's size is kept for the next opening, as a scale of the design size; the size a fill of the screen
    // gives is not the window's own, and the next opening takes the one it had before
    if (getHeight() > 0 && uiScale == 1.0f && ! filled)
        settings->tree.setProperty (StateIds::scaleFactor, (double) getHeight() / (double) designHeight, nullptr);
}
