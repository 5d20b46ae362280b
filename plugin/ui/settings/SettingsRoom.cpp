/*
 * Lays a settings and help page over the editor: a scrolling column of collapsible sections on the
 * left, a lit backdrop with a floating logo on the right. build() sets the parts up once and
 * leaves the room hidden. showSettings() and showHelp() refresh their content, pick the open
 * section and meet in showColumn(), which sizes, shows, lays out and focuses the room.
 * layoutRoom() places the column first, then the backdrop beside it, then the logo. Painting asks
 * isRendered() whether the backdrop has a renderer, which applyBackdropLighting() attaches or
 * removes through the Services functions.
 */
#include "SettingsRoom.h"

#include "PadLightingPreset.h"

#include <ui/BridgeLauncher.h>

#include <core/ApplicationFolders.h>
#include <core/Constants.h>
#include <core/PluginProcessor.h>
#include <tavoui/Fonts.h>
#include <tavoui/Icons.h>
#include <tavoui/Layout.h>
#include <tavoui/LayoutIds.h>
#include <tavoui/PanelDrawing.h>
#include <tavoui/Theme.h>

namespace
{
    constexpr int headerRowHeightPx = 72;
    constexpr int startLeftColumnPx = 520;
    constexpr int brandFooterHeightPx = 200;
    constexpr int sectionHeaderHeightPx = 26;
    constexpr int actionRowHeightPx = 28;
    constexpr int actionButtonMinWidthPx = 112;
    constexpr int proseDefaultWidthPx = 400;
    // Tall enough that a text layout is limited by its width alone, so the measured height is that
    // of the whole wrapped text.
    constexpr float proseMaxHeight = 10000000.0f;
    constexpr float backdropStartupFactor = 4.0f;



    // The product wordmark: the sign's own four strokes, drawn in black (recoloured to white where it is shown)
    juce::String wordmarkSvg()
    {
        juce::String paths;

        for (const auto* stroke : TubeLogo::letterStrokes())
            paths << "<path d=\"" << stroke << "\" fill=\"none\" stroke=\"#000000\" stroke-width=\"22\" "
                                               "stroke-linecap=\"round\" stroke-linejoin=\"round\"/>";

        return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 688 232\" width=\"688\" height=\"232\">"
               + paths + "</svg>";
    }

    // The maker's logo: a dove's wing over a bar, in the maker's colours
    const char* const makerLogoSvg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 687 176\" width=\"687\" height=\"176\">"
        "<path d=\"M 20 120 C 60 20 140 10 176 60 C 130 50 90 80 70 130 Z\" fill=\"#a34cff\"/>"
        "<path d=\"M 70 130 C 110 90 160 90 190 120 C 150 110 110 120 84 150 Z\" fill=\"#39d9e8\"/>"
        "<rect x=\"220\" y=\"70\" width=\"440\" height=\"36\" rx=\"18\" fill=\"#ff3d6e\"/>"
        "</svg>";
}

std::unique_ptr<juce::Drawable> makeDrawableFromSvg (const char* text, int length)
{
    const auto svgText = length < 0 ? juce::String::fromUTF8 (text) : juce::String::fromUTF8 (text, length);
    const auto xml = juce::parseXML (svgText);

    if (xml == nullptr)
        return nullptr;

    return juce::Drawable::createFromSVG (*xml);
}

std::unique_ptr<juce::Drawable> makeWordmarkDrawable()
{
    const auto svg = wordmarkSvg();
    // The SVG text stays in a named local because toRawUTF8() points into that string's own
    // storage.
    auto drawable = makeDrawableFromSvg (svg.toRawUTF8(), -1);

    // Works because wordmarkSvg() draws its strokes in pure black; a stroke in another colour
    // would keep that colour.
    if (drawable != nullptr)
        drawable->replaceColour (juce::Colours::black, juce::Colours::white);

    return drawable;
}

juce::Colour SettingsRoom::paletteColour (int index)
{
    // Out-of-range indices are clamped, not rejected: -1 gives the first colour and paletteSize
    // gives the last.
    return tavoui::palette[(size_t) juce::jlimit (0, tavoui::paletteSize - 1, index)];
}

//==============================================================================
SettingsRoom::Prose::Prose()
    : font (tavoui::font (2, false))
{
    // Height follows from width: the text is wrapped at the offered width, or at 400 px when the
    // hint gives none, and the height is rounded up so that the last line is not cut by a fraction
    // of a pixel.
    onMeasure = [this] (tavoui::SizeHint hint)
    {
        const auto width = hint.width > 0 ? hint.width : proseDefaultWidthPx;
        return juce::Point<int> (width, (int) std::ceil (makeLayout ((float) width).getHeight()));
    };

    onPaint = [this] (juce::Graphics& g, juce::Rectangle<int> area)
    {
        // Tests the flag, not one exact value, so centredRight, as the version label uses, takes
        // this branch as well.
        if ((justification.getFlags() & juce::Justification::verticallyCentred) != 0)
        {
            g.setColour (paletteColour (paletteIndex));
            g.setFont (font);
            g.drawText (text, area, justification, true);
            return;
        }

        makeLayout ((float) area.getWidth()).draw (g, area.toFloat());
    };
}

// Only repaints. The height comes from onMeasure during a layout pass, so a caller whose new text
// may wrap to another number of lines has to lay out the room afterwards.
void SettingsRoom::Prose::setText (const juce::String& newText, int newPaletteIndex)
{
    if (newText == text && newPaletteIndex == paletteIndex)
        return;

    text = newText;
    paletteIndex = newPaletteIndex;
    repaint();
}

void SettingsRoom::Prose::mouseDoubleClick (const juce::MouseEvent&)
{
    if (onDoubleClick)
        onDoubleClick();
}

juce::TextLayout SettingsRoom::Prose::makeLayout (float width) const
{
    juce::AttributedString s;
    s.append (text, font, paletteColour (paletteIndex));
    s.setJustification (justification);
    s.setWordWrap (juce::AttributedString::byWord);
    juce::TextLayout layout;
    // Width is kept at 1 px or more, since a frame that has not been laid out yet can ask with a
    // width of 0.
    layout.createLayout (s, juce::jmax (width, 1.0f), proseMaxHeight);
    return layout;
}

// Finds the open section by comparing body pointers. Gives -1 when no section matches, as while
// open is still null; getOpenTopicIndex() turns that into 0.
int SettingsRoom::Accordion::openIndex() const
{
    for (size_t i = 0; i < sections.size(); ++i)
        if (sections[i].body == open)
            return (int) i;

    return -1;
}

//==============================================================================
SettingsRoom::Services SettingsRoom::servicesFor (PluginProcessor& processor)
{
    Services s;
    // The address and the lambdas below refer to the processor without owning it, so it must
    // outlive the room that holds these services. The clock is left unset here; the constructor
    // supplies it.
    s.updateCheck = &processor.getVersionChecker();
    s.areSessionRoomsEnabled = [&processor] { return processor.getSessionRoomsWatcher().getLastKnown(); };
    s.sessionRoomsMayHaveChanged = [&processor] { processor.getSessionRoomsWatcher().poll(); };
    s.saveDiagnosticReport = [&processor] (gd_networking::Diagnostics::ReportResultCallback done)
    {
        gd_networking::Diagnostics::chooseAndSaveReport (processor, std::move (done));
    };
    s.getFactoryLibraryFolder = [] { return ApplicationFolders::getFactoryLibraryFolder(); };
    s.open = openWithDesktop;
    s.downloadHost = Constants::getReleaseNotesUrl().getDomain();
    s.setBackdropRenderer = [] (gd_touchfield::TouchField& field, bool on)
    {
        if (on)
            field.attachRenderer();
        else
            field.detachRenderer();
    };
    s.hasBackdropRenderer = [] (const gd_touchfield::TouchField& field) { return field.hasRenderer(); };
    return s;
}

bool SettingsRoom::openWithDesktop (const juce::String& target)
{
    // Started on its own, as the bridge is: true only once the opener runs, not when it is missing or can't be run
    const auto opener = findProgramOnPath ("xdg-open");
    return opener != juce::File() && launchDetachedProgram (opener, juce::StringArray (target));
}

SettingsRoom::SettingsRoom (PluginProcessor& processor)
    : SettingsRoom (processor, servicesFor (processor))
{
}

// settings is a second handle on the tree inside sharedSettings, not a copy, so changes made
// through it reach the shared tree. sharedSettings must stay declared before settings, because
// members are initialised in declaration order.
SettingsRoom::SettingsRoom (gd_touchfield::SystemicProcessor& session, Services s)
    : sharedSettings (getSharedSettings()),
      settings (sharedSettings->tree),
      services (std::move (s)),
      backdrop (session)
{
    // applyBackdropLighting() calls now() without testing it, so a caller that supplies no clock
    // gets the system's.
    if (! services.now)
        services.now = [] { return juce::Time::getCurrentTime(); };

    build();
}

// Takes back the pointers that build() handed out, to logoStage and hoverWatch, while both sides
// still exist. The members can then be destroyed without one of them holding a pointer to another
// that has gone.
SettingsRoom::~SettingsRoom()
{
    backdrop.setGLStage (nullptr);
    rootColumn.removeMouseListener (&hoverWatch);
    overlay.removeMouseListener (&hoverWatch);
}

void SettingsRoom::build()
{
    using namespace tavoui;

    onPaint = [] (juce::Graphics& g, juce::Rectangle<int> area)
    {
        g.setColour (paletteColour (0));
        g.fillRect (area);
    };

    // Order sets the stacking: the backdrop is added after rootColumn and so lies above it. The
    // overlay is the backdrop's child, which puts the version label and the buttons above the lit
    // scene.
    addAndMakeVisible (rootColumn);
    addAndMakeVisible (backdrop);
    // The backdrop ignores clicks itself but lets its children have them, so CLOSE works while a
    // click on empty backdrop falls through to what lies beneath. The overlay is set the same way
    // below.
    backdrop.setInterceptsMouseClicks (false, true);
    backdrop.setWantsKeyboardFocus (false);
    backdrop.addAndMakeVisible (overlay);
    overlay.setInterceptsMouseClicks (false, true);
    backdrop.showWidgets ({}, {});
    backdrop.mapBounds = { 0.0f, 0.0f, 1.0f, 1.0f };
    backdrop.fitMode = gd_touchfield::TouchField::stretch;

    // The overlay fills its ground only when no renderer is attached. With one attached it must
    // stay clear, or it would cover the scene below it.
    overlay.onPaint = [this] (juce::Graphics& g, juce::Rectangle<int> area)
    {
        if (! isRendered())
        {
            g.setColour (paletteColour (0));
            g.fillRect (area);
        }

        paintRules (g, overlay);
    };

    frame (rootColumn).column().gap (3).flush (true);
    rootColumn.onPaint = [this] (juce::Graphics& g, juce::Rectangle<int> area)
    {
        g.setColour (isRendered() ? juce::Colours::black : paletteColour (0));
        g.fillRect (area);
        paintRules (g, rootColumn);
    };

    frame (headerRow);
    place (rootColumn, headerRow).height (fixedSize (headerRowHeightPx)).row().gap (3).align (Align::start, Align::centre);
    place (headerRow, headerSpacer).width (fixedSize (32)).height (fixedSize (1));
    place (headerRow, title).width (fixedSize (200)).height (fixedSize (32));
    title.onPaint = [this] (juce::Graphics& g, juce::Rectangle<int> area)
    {
        g.setColour (paletteColour (6));
        g.setFont (tavoui::font (2, true));
        g.drawText (helpMode ? "HELP" : "SETTINGS", area, juce::Justification::centredLeft, false);
    };
    place (headerRow, headerFiller);

    // The label shows the first seven characters of the revision; a double-click copies the whole
    // of it.
    versionLabel.text = "v" + getVersionString() + "  (" + juce::String (Constants::sourceRevision).substring (0, 7) + ")";
    versionLabel.font = tavoui::font (3, false);
    versionLabel.paletteIndex = 8;
    versionLabel.justification = juce::Justification::centredRight;
    versionLabel.setTooltip ("Double-click: copy the build's hash");
    versionLabel.onDoubleClick = [this]
    {
        const juce::String hash (Constants::sourceRevision);
        juce::SystemClipboard::copyTextToClipboard (hash);

        if (showNotice)
            showNotice ("Copied to the clipboard: " + hash);
    };
    overlay.addAndMakeVisible (versionLabel);
    overlay.addAndMakeVisible (closeButton);
    // Added without being made visible: showColumn() shows this button for the help page and hides
    // it for the settings.
    overlay.addChildComponent (backButton);
    FrameRef (&closeButton).role (2);
    FrameRef (&backButton).role (3);
    closeButton.onClick = [this] { close(); };
    // 0 returns to the settings section that was open before the help was shown.
    backButton.onClick = [this] { showSettings (0); };

    frame (bodyRow);
    place (rootColumn, bodyRow).row().gap (3).flushEdges (Edge::top);
    place (bodyRow, bodySpacer).width (fixedSize (32)).height (fixedSize (1));
    frame (leftColumn);
    place (bodyRow, leftColumn).width (fixedSize (startLeftColumnPx)).column().flush (true);
    place (leftColumn, scroller);
    scroller.setViewedComponent (&settingsColumn, false);
    place (leftColumn, brandFooter).height (fixedSize (brandFooterHeightPx));
    brandFooter.setInterceptsMouseClicks (false, false);
    brandFooter.onPaint = [this] (juce::Graphics& g, juce::Rectangle<int> area) { paintBrandFooter (g, area); };
    wordmark = makeWordmarkDrawable();
    makerLogo = makeDrawableFromSvg (makerLogoSvg, -1);

    // The backdrop: a slow neon start-up, the logo as its OpenGL stage, the built-in lit look
    backdrop.startupScale.store (backdropStartupFactor);
    backdrop.setGLStage (&logoStage);
    backdrop.setLightingParams (pad_lighting::builtInPadLighting());

    frame (rightFiller);
    place (bodyRow, rightFiller).row().flush (true).align (Align::end, Align::start);
    place (rightFiller, rightFillerInner);
    rightFiller.setInterceptsMouseClicks (false, false);
    rightFillerInner.setInterceptsMouseClicks (false, false);
    // The callback is set before the listeners are added, because HoverWatch calls it without a
    // test. Passing true below includes nested children; otherwise the logo would lose the mouse
    // whenever it crossed a button or a section.
    hoverWatch.callback = [this] (const juce::MouseEvent& e) { hoverMoved (e); };
    rootColumn.addMouseListener (&hoverWatch, true);
    overlay.addMouseListener (&hoverWatch, true);
    place (bodyRow, rightSpacer).width (fixedSize (16)).height (fixedSize (1));
    frame (settingsColumn).column().gap (2).flush (true).align (Align::start, Align::start);

    // The order of these calls matters: addSection() appends to the accordion, and showSettings()
    // opens the front entry as UPDATES.
    buildUpdatesSection();
    buildDisplaySection();
    buildSessionSection();
    buildHelpSection();
    buildDiagnosticsSection();
    buildCreditsSection();
    buildHelpPage();

    setWantsKeyboardFocus (true);
    setVisible (false);
}

bool SettingsRoom::isRendered() const
{
    return services.hasBackdropRenderer && services.hasBackdropRenderer (backdrop);
}

//==============================================================================
void SettingsRoom::showSettings (int openWhich)
{
    refreshUpdates();
    refreshDisplay();

    // front() needs at least one section, which build() has provided by the time the room can be
    // shown.
    if (openWhich == 2 || settingsAccordion.open == nullptr)
        settingsAccordion.open = settingsAccordion.sections.front().body;

    refreshAccordion (settingsAccordion);
    refreshDiagnostics();
    refreshSession();

    showColumn (false);
}

void SettingsRoom::showHelp()
{
    refreshTourButtons();

    // Opens the first topic whose tour is not done: with topics 0 and 1 done out of five, index 2.
    // With all five done the search ends at 5, which is past the topics, so it goes back to 0.
    // Without an isTourDone callback it stays at 0.
    auto first = 0;

    if (isTourDone)
    {
        const auto count = (int) topics.size();

        while (first < count && isTourDone (first))
            ++first;

        if (first == count)
            first = 0;
    }

    if (first < (int) helpAccordion.sections.size())
        helpAccordion.open = helpAccordion.sections[(size_t) first].body;

    refreshAccordion (helpAccordion);

    showColumn (true);
}

// The order matters. The bounds come first so that the layout has its size, and the room is made
// visible before layoutRoom() because fitLogo() shows no logo in a hidden room. The scroll
// position is reset once the new column has its height, and the editor is told last, when the room
// is ready.
void SettingsRoom::showColumn (bool help)
{
    helpMode = help;
    scroller.setViewedComponent (help ? &helpColumn : &settingsColumn, false);
    backButton.setVisible (help);
    title.repaint();

    if (auto* parent = getParentComponent())
        setBounds (parent->getLocalBounds());

    // false leaves the keyboard focus alone here; it is taken explicitly below, once the room is
    // visible and laid out.
    toFront (false);
    setVisible (true);
    layoutRoom();
    scroller.setViewPosition (0, 0);

    grabKeyboardFocus();

    if (onVisibilityChanged)
        onVisibilityChanged();
}

// Closing a hidden room does nothing, so the callbacks run once per closing. onVisibilityChanged
// comes before onClosed, and both already see the room as hidden.
void SettingsRoom::close()
{
    if (! isVisible())
        return;

    setVisible (false);

    if (onVisibilityChanged)
        onVisibilityChanged();

    if (onClosed)
        onClosed();
}

int SettingsRoom::getOpenTopicIndex() const
{
    return juce::jmax (0, helpAccordion.openIndex());
}

bool SettingsRoom::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const auto plain = ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown() && ! mods.isCommandDown();

    if (key.getKeyCode() == juce::KeyPress::escapeKey && plain)
    {
        close();
        return true;
    }

    // Returning true for keys that do nothing here keeps them from travelling on to the parent
    // components while the room has the focus. Escape with a modifier held ends here too and does
    // not close the room.
    if (! helpMode || ! plain)
        return true;

    if (key.getKeyCode() == juce::KeyPress::returnKey)
    {
        // An index past the topics means the user guide's section: with four topics, 0 to 3 start
        // a tour and 4 opens the guide.
        const auto i = getOpenTopicIndex();

        if (i < (int) topics.size())
        {
            if (onStartTour)
                onStartTour (i);
        }
        else
        {
            openUserGuide();
        }
    }
    else if (key.getKeyCode() == juce::KeyPress::upKey || key.getKeyCode() == juce::KeyPress::downKey)
    {
        // The step may lead to -1 or past the end; openSection() clamps it, so the arrows stop at
        // the first and last section and do not wrap round.
        const auto step = key.getKeyCode() == juce::KeyPress::downKey ? 1 : -1;
        openSection (helpAccordion, getOpenTopicIndex() + step);
    }

    return true;
}

void SettingsRoom::openSection (Accordion& accordion, int index)
{
    if (accordion.sections.empty())
        return;

    index = juce::jlimit (0, (int) accordion.sections.size() - 1, index);
    accordion.open = accordion.sections[(size_t) index].body;
    refreshAccordion (accordion);
}

// Puts the accordion's open pointer on screen: one body visible, the rest hidden. Headers are
// repainted because their arrow and colour depend on that pointer, and the room is laid out again
// because the column's height has changed. Whoever changes open must call this afterwards.
void SettingsRoom::refreshAccordion (Accordion& accordion)
{
    for (auto& section : accordion.sections)
    {
        section.body->setVisible (section.body == accordion.open);
        section.header->repaint();
    }

    layoutRoom();
}

//==============================================================================
void SettingsRoom::resized()
{
    layoutRoom();
}

// Keeps the room over its whole parent. A changed size leads to resized() and from there to
// layoutRoom().
void SettingsRoom::parentSizeChanged()
{
    if (auto* parent = getParentComponent())
        setBounds (parent->getLocalBounds());
}

// Each step reads what the one before it placed: the first layout gives the column's position,
// fitLeftColumn() its final width, and fitContent() then measures the sections at that width. The
// backdrop, the overlay and the logo follow from these.
void SettingsRoom::layoutRoom()
{
    const auto W = getWidth(), H = getHeight();
    rootColumn.setBounds (0, 0, W, H);
    tavoui::layoutChildren (rootColumn);
    fitLeftColumn();
    scroller.fitContent();

    const auto leftEdge = leftColumn.getBoundsInParent().getX() + bodyRow.getX() + rootColumn.getX();
    // The backdrop starts at 34% of the width or 16 px right of the column, whichever is further
    // right, and never beyond the window. For a 1200 px window with the column at 40 and 560 wide:
    // the larger of 408 and 616, so 616, leaving 584 for the backdrop. In a very narrow window its
    // width becomes 0.
    const auto x = juce::jlimit (0, juce::jmax (W, 0),
                                 juce::jmax (juce::roundToInt (backdropShare * (float) W),
                                             leftEdge + leftColumn.getWidth() + backdropGapPx));
    backdrop.setBounds (x, 0, juce::jmax (0, W - x), H);

    overlay.setBounds (backdrop.getLocalBounds());
    const auto w = overlay.getWidth(), h = overlay.getHeight();
    // The label and CLOSE both end 48 px before the right edge: w - 288 + 240 and w - 144 + 96.
    // The back button ends 16 px left of CLOSE.
    versionLabel.setBounds (w - 288, 26, 240, 20);
    closeButton.setBounds (w - 144, h - 50, 96, 28);
    backButton.setBounds (closeButton.getX() - 136, closeButton.getY(), 120, 28);

    fitLogo();
}

// Makes the column end at the middle of the window, but never narrower than 400 px. With the
// column starting at 40, a 1200 px window gives 600 - 40 = 560, while an 800 px window gives 360,
// which is raised to 400. Needs a layout pass beforehand, since it reads the column's position.
void SettingsRoom::fitLeftColumn()
{
    const auto columnX = leftColumn.getX() + bodyRow.getX() + rootColumn.getX();
    auto a = getWidth() / 2 - columnX;

    if (a <= minimumLeftColumnPx)
        a = minimumLeftColumnPx;

    if (a != leftColumn.getWidth())
    {
        tavoui::FrameRef (&leftColumn).width (tavoui::fixedSize (a));
        tavoui::layoutChildren (rootColumn);
    }
}

// Centres the logo in the part of the overlay that lies inside the backdrop and sets the
// backdrop's map to the same scale, so that scene shapes and logo coincide. Called at the end of
// layoutRoom(), as it depends on the final bounds of both.
void SettingsRoom::fitLogo()
{
    const auto area = overlay.getBoundsInParent();
    const auto x0 = juce::jmax (0, area.getX());
    const auto cw = juce::jmin (backdrop.getWidth(), area.getRight()) - x0;
    const auto y0 = juce::jmax (0, area.getY());
    const auto ch = juce::jmin (backdrop.getHeight(), area.getBottom()) - y0;
    const auto show = isVisible() && cw >= minimumLogoAreaPx && ch >= minimumLogoAreaPx
                      && backdrop.getWidth() > 0 && backdrop.getHeight() > 0;
    auto& logo = logoStage.logo;

    // The scene is handed over only when the logo appears or disappears; a mere resize changes the
    // placement and the map below, not the shapes.
    if (show != logoShown)
    {
        logoShown = show;
        gd_touchfield::TouchField::SceneOptions options;
        options.borderless = true;
        options.sceneMode = show;
        backdrop.showWidgets (show ? TubeLogo::toSceneShapes (logo.getMesh()->lightQuads)
                                   : std::vector<gd_touchfield::TouchField::SceneShape>(), options);
    }

    if (! show)
    {
        logo.setPlacement ({}, 0.0f);
        return;
    }

    const auto& bounds = logo.getModelBounds();
    // Pixels per model unit, from the tighter direction. A model 600 by 200 in an area 500 wide
    // and 800 high gives the smaller of 4 and 0.833, times 0.6, so 0.5: the logo is 300 px wide,
    // 60% of the area.
    const auto s = logoFill * juce::jmin ((float) ch / bounds.height, (float) cw / bounds.width);
    const juce::Point<float> centre ((float) x0 + (float) cw * 0.5f, (float) y0 + (float) ch * 0.5f);
    logo.setPlacement (centre, s);
    // The inverse of the placement: the model area that the whole backdrop covers. With s = 0.5, a
    // pixel centre at 250 and a model centre at 300, the left edge is 300 - 500 = -200; a 500 px
    // backdrop spans 1000 units, so pixel 250 falls on 300 again.
    backdrop.mapBounds = { bounds.centre.x - centre.x / s, bounds.centre.y - centre.y / s,
                           (float) backdrop.getWidth() / s, (float) backdrop.getHeight() / s };

    if (isRendered())
        backdrop.refreshLayout();
}

// Events arrive from whichever nested child is under the mouse, so the position is converted
// twice: into the room's coordinates to tell whether the mouse is inside, and into the backdrop's
// for the logo. Over the left column the backdrop position has a negative x and still counts as
// inside.
void SettingsRoom::hoverMoved (const juce::MouseEvent& e)
{
    const auto inRoom = e.getEventRelativeTo (this).position;
    const auto inBackdrop = e.getEventRelativeTo (&backdrop).position;
    const auto inside = inRoom.x >= 0.0f && inRoom.x < (float) getWidth() && inRoom.y >= 0.0f && inRoom.y < (float) getHeight();
    logoStage.logo.setHover (inside, inBackdrop);
}

//==============================================================================
void SettingsRoom::applyBackdropLighting (bool on, const gd_touchfield::PadLightingParams& look)
{
    // A hidden room gives up its renderer even when lighting is on, so this has to be called again
    // after the room is shown. Both frames are repainted because their ground colour depends on
    // isRendered().
    if (! on || ! isVisible())
    {
        if (services.setBackdropRenderer)
            services.setBackdropRenderer (backdrop, false);

        rootColumn.repaint();
        overlay.repaint();
        return;
    }

    auto p = pad_lighting::backdropLook (look, services.now(), backdropExposureFactor, services.timeOfDayLook);

    // A backdrop that gets its renderer now plays its neon start-up from the beginning
    p.neonStartup = 1;
    // The logo and the backdrop get their values from the same look, and both before a renderer is
    // attached, so drawing starts with the right lighting.
    logoStage.logo.setOrbLook (p.trailRadiusPx, p.trailEmission, p.trailWarmth, p.trailLag);
    backdrop.setLightingParams (p);

    // An attached renderer is left in place; a further call then changes only the look.
    if (services.setBackdropRenderer && ! isRendered())
        services.setBackdropRenderer (backdrop, true);

    rootColumn.repaint();
    overlay.repaint();
}

//==============================================================================
void SettingsRoom::addSection (tavoui::Frame& parent, tavoui::Frame& body, tavoui::Clickable& header,
                               const juce::String& sectionTitle, Accordion& accordion, std::function<bool()> isDone)
{
    using namespace tavoui;
    auto* accordionPtr = &accordion;

    // The handlers refer to header, body and accordion without owning them, so all three must live
    // as long as the header can paint or be clicked. The title and isDone are copied in.
    header.onPaint = [&header, &body, accordionPtr, sectionTitle, isDone] (juce::Graphics& g, juce::Rectangle<int> r)
    {
        const auto open = accordionPtr->open == &body;
        const auto over = header.isMouseOver (true);
        const auto x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();

        g.setColour (paletteColour (over || open ? 6 : 8));
        g.setFont (wideCapsFont());
        g.drawText (sectionTitle, juce::Rectangle<int> (x, y, w, juce::jmax (0, h - 4)), juce::Justification::bottomLeft, true);

        g.setColour (paletteColour (over ? 6 : 8));
        drawIcon (g, open ? "chevD" : "chevR", juce::Rectangle<float> ((float) (x + w - 16), (float) (y + h - 20), 16.0f, 16.0f));

        // Asked anew at each paint, so repainting the header is enough to make the tick appear or
        // go.
        if (isDone && isDone())
        {
            const auto B = (float) (x + w - 38), D = (float) (y + h - 18);
            juce::Path tick;
            tick.startNewSubPath (B + 0.5f, D + 6.5f);
            tick.lineTo (B + 4.5f, D + 10.5f);
            tick.lineTo (B + 11.5f, D + 1.5f);
            g.setColour (paletteColour (9));
            g.strokePath (tick, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }

        g.setColour (paletteColour (5));
        g.fillRect (x, y + h - 1, w, 1);
    };

    // Clicking the open section does nothing; a section closes only when another one opens.
    header.onClick = [this, &body, accordionPtr]
    {
        if (accordionPtr->open != &body)
        {
            accordionPtr->open = &body;
            refreshAccordion (*accordionPtr);
        }
    };

    header.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    place (parent, header).width (fillSize).height (fixedSize (sectionHeaderHeightPx));
    frame (body);
    place (parent, body).column().gap (2).flush (true).align (Align::start, Align::start).width (fillSize).height (fitSize);
    // The position in this list is the section's index for openSection() and the arrow keys, so
    // sections must be added in the order in which they appear.
    accordion.sections.push_back ({ &body, &header });
}

// Lines up buttons in one row of fixed height and adds the row to parent. Buttons keep their own
// width above a minimum of 112 px.
void SettingsRoom::placeActionRow (tavoui::Frame& parent, tavoui::Frame& row, std::initializer_list<juce::Button*> buttons)
{
    using namespace tavoui;
    frame (row).row().gap (2).flush (true).align (Align::start, Align::centre);

    for (auto* button : buttons)
    {
        // A button that was given a role beforehand keeps it, and its width as well; the others
        // get role 1 and are fitted to their text.
        if (! button->getProperties().contains (tavoui::ids::role))
        {
            FrameRef (button).role (1);

            if (auto* text = dynamic_cast<juce::TextButton*> (button))
                text->changeWidthToFitText();
        }

        place (row, *button).width (fitSize).minWidth (actionButtonMinWidthPx).height (fixedSize (actionRowHeightPx));
    }

    place (parent, row).width (fillSize).height (fixedSize (actionRowHeightPx));
}

// The fitted height comes from the onMeasure handler of Prose, so the text grows downwards as the
// column gets narrower.
void SettingsRoom::placeText (tavoui::Frame& parent, Prose& prose)
{
    tavoui::place (parent, prose).width (tavoui::fillSize).height (tavoui::fitSize);
}

void SettingsRoom::placeSwitch (tavoui::Frame& parent, tavoui::Switch& s)
{
    tavoui::place (parent, s).width (tavoui::fitSize).height (tavoui::fixedSize (24));
}

// Draws the two horizontal rules in the coordinates of whichever component is painting. rootColumn
// and the overlay both call it, so the parts drawn by each meet as one line across the window.
void SettingsRoom::paintRules (juce::Graphics& g, juce::Component& painter)
{
    const auto left = painter.getLocalPoint (&title, juce::Point<int> (0, 0)).x;
    const auto right = painter.getLocalPoint (&closeButton, juce::Point<int> (closeButton.getWidth(), 0)).x;
    const auto rootHeight = rootColumn.getHeight();
    const auto topY = painter.getLocalPoint (&rootColumn, juce::Point<int> (0, headerRow.getBottom() - 1)).y;
    // Mirrors the upper rule: with a root 800 high and a header of 72 at y = 10, the upper rule is
    // at 81 and the lower at 718, each with 81 px between it and the window's edge.
    const auto bottomY = painter.getLocalPoint (&rootColumn, juce::Point<int> (0, rootHeight - headerRow.getHeight() - headerRow.getY())).y;

    // Before the first layout the title and the button can leave no width between them.
    if (right <= left)
        return;

    g.setColour (paletteColour (5));
    g.fillRect (left, topY, right - left, 1);
    g.fillRect (left, bottomY, right - left, 1);
}

// Stacks its items from the bottom up: maker's logo, "by", wordmark. In an area 200 high starting
// at 0, the logo spans 78 to 104 and the text ends at 68; with text 14 high, the wordmark spans 12
// to 44. A drawable that failed to parse is skipped and the rest keep their places.
void SettingsRoom::paintBrandFooter (juce::Graphics& g, juce::Rectangle<int> area)
{
    const auto drawAtHeight = [&g] (juce::Drawable* d, float left, float bottom, float height)
    {
        if (d == nullptr)
            return;

        const auto bounds = d->getDrawableBounds();
        // Width follows from the drawable's own proportions: bounds of 600 by 200 drawn 32 high
        // become 96 wide. The lower limit of 1 keeps an empty drawable from causing a division by
        // zero.
        const auto width = bounds.getWidth() * height / juce::jmax (bounds.getHeight(), 1.0f);
        d->drawWithin (g, { left, bottom - height, width, height }, juce::RectanglePlacement::stretchToFit, 1.0f);
    };

    const auto x = (float) area.getX();
    const auto y1 = (float) (area.getBottom() - 96);
    drawAtHeight (makerLogo.get(), x, y1, 26.0f);

    const auto y2 = y1 - 36.0f;
    const auto f = tavoui::font (3, false);
    const auto textHeight = f.getHeight();
    g.setColour (paletteColour (8));
    g.setFont (f);
    g.drawText ("by", juce::Rectangle<float> (x, y2 - textHeight, (float) area.getWidth(), textHeight),
                juce::Justification::bottomLeft, false);

    drawAtHeight (wordmark.get(), x, y2 - (textHeight + 10.0f), 32.0f);
}
