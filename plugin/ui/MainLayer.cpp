/*
 * Builds the main view and ties its parts together: the header, the play surface with its floating
 * controls, and an inspector column showing the edit page, the devices panel or the rooms panel.
 * The constructor hooks up callbacks, then declares the layout tree, whose bounds come later from
 * layoutAll. A tab click ends in setDevicesMode or setRoomsOpen, which close one another so that
 * devicesMode and roomsOpen are not both left true, then update visibilities, tabs and layout. A
 * timer polls state that can change elsewhere. Steps that would destroy or hide a component during
 * its own mouse event are posted to the message loop.
 */
#include "MainLayer.h"

#include "PluginEditor.h"

#include <core/Identifiers.h>
#include <core/PluginProcessor.h>
#include <model/GestureInputs.h>
#include <model/Settings.h>
#include <ui/library/SavePresetDialog.h>
#include <ui/settings/PadLightingPreset.h>

#include <gd_touchfield/PadLightingMessage.h>
#include <gd_touchfield/SetAttributeMessage.h>
#include <gd_touchfield/SunClock.h>
#include <gd_touchfield/WindowMessage.h>
#include <tavoui/Fonts.h>
#include <tavoui/Layout.h>
#include <tavoui/PanelDrawing.h>
#include <tavoui/Theme.h>

namespace
{
    // Slot numbers handed to gap(), not pixel counts like the constants ending in Px.
    constexpr int gapSlot8 = 2;         // 8 px
    constexpr int gapSlot4 = 1;         // 4 px
    constexpr int logoWidthPx = 48;
    constexpr int logoBandHeightPx = 16;
    constexpr int headerSpacerPx = 8;
    constexpr int autoRowHeightPx = 22;
    constexpr int floatingSizePx = 26;
    constexpr int floatingStepPx = 30;  // a floating control and the gap to its neighbour
    constexpr int dialGapPx = 4;

    void fillWithBackground (juce::Graphics& g, juce::Rectangle<int> area)
    {
        g.setColour (tavoui::palette[0]);
        g.fillRect (area);
    }
}

//==============================================================================
void MainLayer::RoomsHost::resized()
{
    // The panel gets its size here alone, so a panel added after the host was last resized has no
    // bounds until this runs; setRoomsOpen therefore calls it itself.
    for (auto* child : getChildren())
        child->setBounds (getLocalBounds());
}

void MainLayer::DevicesOutsideClick::mouseDown (const juce::MouseEvent& event)
{
    // As a global listener this hears presses on components all over the application; the one
    // originally pressed is passed on, and the layer decides whether it counts as outside.
    layer.closeDevicesOnOutsideClick (event.originalComponent);
}

//==============================================================================
MainLayer::MainLayer (PluginProcessor& p, PluginEditor& e)
    : processor (p),
      editor (e),
      settings (p.getSettings()),
      touchField (p),
      viewportOverlay (p, touchField),
      modeSwitch (editOverlay),
      timeOfDayDial (touchField, p),
      autoSelectButton (p, editOverlay),
      routeSwitch (p),
      zoomWidget (touchField),
      instanceTabs (p, touchField),
      timeOfDayWords (timeOfDayDial),
      devicesPanel (p, viewportOverlay),
      presetSelector (e.getWindowManager(), p)
{
    // JUCE then paints nothing behind this component, so paint() has to cover the whole area,
    // which its fillAll does.
    setOpaque (true);
    buildPlaySurface();
    wire();
    buildHeader();
    buildColumns();
    // Needs the frames from buildColumns: it may change the frame of tabArea and lay out the
    // inspector column.
    refreshTabs();

    startTimer (timerIntervalMs);
    touchField.rebuildWidgetComponents();

    // The room's look on the play surface: the built-in lit look, the sun following the real time
    pad_lighting::applyStartLighting (touchField);
    // Takes over the state the start lighting has just set. Without dontSendNotification a change
    // would run onClick and write the look straight back.
    gesturePictoButton.setToggleState (touchField.showsGesturePictos(), juce::dontSendNotification);

    sessionWaitPopup.setVisible (! processor.isSessionEstablished());
}

MainLayer::~MainLayer()
{
    // The timer goes first, so no tick reaches a half-dismantled layer. The desktop holds bare
    // pointers to the two listeners, which are members here and must be taken off before they die;
    // removing devicesOutsideClick does no harm when devices mode is closed.
    stopTimer();
    juce::Desktop::getInstance().removeGlobalMouseListener (&devicesOutsideClick);
    juce::Desktop::getInstance().removeGlobalMouseListener (&autoSelectButton.presses);
    // The callback captures this layer and sends through the processor, so it is cleared before
    // the panel and the renderer are taken down.
    touchField.onSetAttribute = nullptr;
    roomsHost.panel.reset();
    touchField.detachRenderer();
}

//==============================================================================
void MainLayer::buildPlaySurface()
{
    // The floating controls belong to the play surface, so that they stay on it whatever draws it
    touchField.addAndMakeVisible (modeSwitch);
    touchField.addAndMakeVisible (mapSizeButton);
    touchField.addAndMakeVisible (zoomWidget);
    // JUCE calls parentSizeChanged when a parent is resized, not when a child is added, so a
    // control that places itself there is prompted by hand. The same goes for instanceTabs and
    // modeSwitch below.
    zoomWidget.parentSizeChanged();
    touchField.addChildComponent (instanceTabs);
    instanceTabs.parentSizeChanged();

    modeSwitch.neighbour = &mapSizeButton;
    // The toggle state flips before onClick runs, so applyMapFill reads the new state, not the one
    // before the click.
    mapSizeButton.setClickingTogglesState (true);
    mapSizeButton.onClick = [this] { applyMapFill(); };

    touchField.addAndMakeVisible (gesturePictoButton);
    touchField.reapplyLightingParams();
    gesturePictoButton.setClickingTogglesState (true);
    gesturePictoButton.onClick = [this]
    {
        // Copies the whole look, changes one field and sets it back, so the other lighting
        // parameters keep their values.
        auto look = touchField.getLightingParams();
        look.showGesturePictos = gesturePictoButton.getToggleState() ? 1 : 0;
        touchField.setLightingParams (look);
    };
    // The other floating controls are placed relative to the switch. Set before
    // modeSwitch.parentSizeChanged() below, so that a move made there already brings them along.
    modeSwitch.onBoundsChanged = [this] { placeFloatingControls(); };

    touchField.addChildComponent (timeOfDayDial);
    // Mode 1 is edit; the dial is shown in perform mode.
    timeOfDayDial.setVisible (editOverlay.getMode() != 1);
    timeOfDayDial.dayKindOf = [] (float shiftHours, juce::int64 lockedMinute)
    {
        return gd_touchfield::dayWeatherKind (gd_touchfield::sunClockDay (shiftHours, lockedMinute));
    };

    // JUCE keeps these in front of siblings that are not always on top, so children added to the
    // play surface later cannot cover them.
    for (auto* c : std::initializer_list<juce::Component*> { &modeSwitch, &mapSizeButton, &gesturePictoButton,
                                                              &zoomWidget, &timeOfDayDial })
        c->setAlwaysOnTop (true);

    touchField.addChildComponent (timeOfDayWords);
    modeSwitch.parentSizeChanged();

    // The view starts at the map's origin with a span of 1 on both axes; mouseWheelMove later
    // changes this same square.
    touchField.mapBounds = { 0.0f, 0.0f, 1.0f, 1.0f };
    touchField.fitMode = gd_touchfield::TouchField::fit;

    // While the layer is being constructed the field usually has no size yet, and there is nothing
    // to lay out.
    if (! touchField.getBounds().isEmpty())
        touchField.refreshLayout();
}

void MainLayer::wire()
{
    autoSelectButton.watchedArea = &inspectorColumn;
    // The area to watch is set first, then the listener goes live. The desktop does not own it:
    // the destructor takes it off again.
    juce::Desktop::getInstance().addGlobalMouseListener (&autoSelectButton.presses);

    // The overlay fills the same stack as the touch field and lies over its floating controls, so
    // it has to ask which points belong to them and which areas to leave out.
    viewportOverlay.passThrough = [this] (juce::Point<int> point) { return isPassThroughPoint (point); };
    viewportOverlay.excludedAreas = [this] { return getCoveredAreas(); };
    viewportOverlay.onDeviceClicked = [this] (const juce::Uuid& device) { devicesPanel.selectDevice (device); };
    viewportOverlay.isActive = [this] { return editOverlay.getMode() == 1; };

    // May close at once, unlike the rooms panel's onClose below: devicesPanel is a member that is
    // merely hidden, so it outlives its own callback.
    devicesPanel.onClose = [this] { setDevicesMode (false); };
    devicesPanel.onNotice = [this] (const juce::String& text) { showNotice (text); };

    touchField.onSetAttribute = [this] (const juce::String& name, const juce::String& value)
    {
        processor.sendToAll (gd_touchfield::SetAttributeMessage (name, value));
    };

    // Both callbacks count the gesture numbers afresh when asked, so the footer needs no word from
    // here when the playground changes.
    tooltipFooter.textProvider = [this] { return budgetText(); };
    tooltipFooter.warningTest = [this] { return isBudgetFull(); };

    tabs.onTabSelected = [this] (int tab)
    {
        if (tab == devicesTab)
        {
            setDevicesMode (true);
        }
        else if (tab == roomTab)
        {
            setRoomsOpen (true);
        }
        else
        {
            // EDIT has no flag of its own: it is what remains once the other two are closed. Both
            // calls are harmless when there is nothing to close.
            setDevicesMode (false);
            setRoomsOpen (false);
        }

        // setRoomsOpen returns early when nothing changes, so the tabs are brought in line with
        // the modes here in any case.
        refreshTabs();
    };

    instanceTabs.onOpenEditor = [this] (const juce::Uuid& peer)
    {
        // Goes to that one peer, not to all: the instance whose tab was used is asked to show its
        // window.
        processor.sendTo (gd_touchfield::WindowMessage (gd_touchfield::WindowMessage::show), peer);
    };
}

void MainLayer::buildHeader()
{
    settingsButton.setTitle ("Settings");
    settingsButton.setTooltip (juce::translate ("tooltip-header-settings-button"));
    settingsButton.onClick = [this] { editor.openSettings (0); };

    undoButton.setTitle ("Undo");
    undoButton.setTooltip ("Undo");
    undoButton.onClick = [this]
    {
        processor.undo();
    };

    redoButton.setTitle ("Redo");
    redoButton.setTooltip ("Redo");
    redoButton.onClick = [this]
    {
        processor.redo();
    };

    helpButton.setTitle ("Help");
    helpButton.setTooltip ("Help: quick tour, generating and playing, tweaking a map, connecting a device, recording MIDI");
    helpButton.onClick = [this]
    {
        // Written and saved on the first opening alone; later clicks leave the settings file
        // untouched. The null undo manager keeps the flag out of any undo history.
        if (! (bool) settings->tree.getProperty (StateIds::helpOpened, false))
        {
            settings->tree.setProperty (StateIds::helpOpened, true, nullptr);
            settings->save();
        }

        if (helpButton.hasAttention())
            helpButton.setAttention (false);

        editor.openHelp();
    };

    fillScreenButton.setTooltip ("Make TAVO's window as big as the screen it is on, and back");
    fillScreenButton.onClick = [this]
    {
        editor.toggleFillScreen();
        // Shows the new icon right away instead of at the next timer tick.
        refreshFillScreenButton();
    };

    for (auto* button : std::initializer_list<juce::Component*> { &settingsButton, &undoButton, &redoButton,
                                                                  &savePresetButton, &helpButton })
    {
        tavoui::FrameRef (button).role (1);
        button->repaint();
    }

    savePresetButton.setTitle ("Save preset");
    savePresetButton.setTooltip (juce::translate ("tooltip-header-save-preset-button"));
    savePresetButton.onClick = [this] { showSavePresetDialog (savePresetButton, processor); };

    // The header's save button is the one: the strip keeps no room for its own
    presetSelector.showSave = false;
    presetSelector.getSaveButton().setVisible (false);
    // Hiding a child does not make JUCE lay out its parent again, so the selector is told to do so
    // by hand.
    presetSelector.resized();

    // The editor is still being built: it fills nothing yet, and its timer ticks keep the button current from now on
    tavoui::FrameRef (&fillScreenButton).role (4);
    fillScreenButton.setTitle ("Fill screen");

    // Draws attention until help has been opened once; settings without the flag count as not
    // opened.
    helpButton.setAttention (! (bool) settings->tree.getProperty (StateIds::helpOpened, false));

    logoFrame.setInterceptsMouseClicks (false, false);
    // The width is fixed and the height is whatever the layout offers.
    logoFrame.onMeasure = [] (tavoui::SizeHint hint) { return juce::Point<int> { logoWidthPx, hint.height }; };
    logoFrame.onPaint = [] (juce::Graphics& g, juce::Rectangle<int> area)
    {
        g.setColour (juce::Colours::white);
        g.setFont (tavoui::font (3, true));
        // The text sits in a band as wide as the area and 16 px high, centred vertically: in an
        // area 28 px high it starts (28 - 16) / 2 = 6 px down.
        g.drawFittedText ("TAVO", area.withSizeKeepingCentre (area.getWidth(), logoBandHeightPx),
                          juce::Justification::centred, 1);
    };
}

void MainLayer::buildColumns()
{
    using namespace tavoui;

    // Three bands from top to bottom: the header as high as its content, the body with all the
    // height left over, and the footer at a fixed height. The footer is placed directly in this
    // layer, which lets layoutAll use its bounds without converting them.
    frame (*this).column();
    place (*this, topArea).height (fitSize);
    place (*this, bodyRow).height (fillSize);
    place (*this, tooltipFooter).height (fixedSize (footerHeightPx));

    frame (topArea).column().gap (gapSlot8).flushEdges (Edge::bottom);
    topArea.onPaint = fillWithBackground;
    place (topArea, headerBar).height (fixedSize (headerHeightPx));

    framedPanel (headerBar).row().gap (gapSlot4).align (Align::start, Align::centre);
    // headerLeft and headerRight both fill, taking the width left on either side of the save
    // button and the preset selector.
    place (headerBar, headerLeft).width (fillSize).height (fixedSize (headerButtonPx));
    place (headerBar, savePresetButton).width (fixedSize (headerButtonPx)).height (fixedSize (headerButtonPx));
    place (headerBar, presetSelector).width (fitSize).height (fixedSize (headerButtonPx));
    place (headerBar, headerRight).width (fillSize).height (fixedSize (headerButtonPx));

    frame (headerLeft).row().flush (true).gap (gapSlot4).align (Align::start, Align::centre);
    // The container itself lets clicks through while its buttons still receive them; headerRight
    // does the same.
    headerLeft.setInterceptsMouseClicks (false, true);
    place (headerLeft, leftAlignSpacer).width (fixedSize (0)).height (fixedSize (1));
    place (headerLeft, settingsButton).width (fixedSize (headerButtonPx)).height (fixedSize (headerButtonPx));
    place (headerLeft, leftLogoSpacer).width (fixedSize (headerSpacerPx)).height (fixedSize (1));
    place (headerLeft, logoFrame).width (fitSize).height (fixedSize (headerButtonPx));
    place (headerLeft, rightLogoSpacer).width (fixedSize (headerSpacerPx)).height (fixedSize (1));

    for (auto* button : std::initializer_list<juce::Component*> { &undoButton, &redoButton, &helpButton })
        place (headerLeft, *button).width (fixedSize (headerButtonPx)).height (fixedSize (headerButtonPx));

    frame (headerRight).row().flush (true).gap (gapSlot4).align (Align::end, Align::centre);
    headerRight.setInterceptsMouseClicks (false, true);
    place (headerRight, routeSwitch).width (fitSize).height (fixedSize (headerButtonPx));
    place (headerRight, fillScreenButton).width (fixedSize (headerButtonPx)).height (fixedSize (headerButtonPx));
    // Starts without width; resized() widens it until the header's two outer margins match.
    place (headerRight, rightMarginSpacer).width (fixedSize (0)).height (fixedSize (1));

    frame (bodyRow).row().flush (true);
    place (bodyRow, centreColumn).width (fillSize);
    // A starting value: resized() replaces it with at most half the layer's width.
    place (bodyRow, inspectorColumn).width (fixedSize (maximumInspectorWidthPx));

    frame (centreColumn).column().gap (gapSlot8).flushEdges (Edge::right);
    centreColumn.onPaint = fillWithBackground;
    place (centreColumn, playfieldStack).height (fillSize);

    frame (playfieldStack).stack().align (Align::centre, Align::centre);
    // The field and the two overlays fill the same cell, so a point in one has the same
    // coordinates in the others. isPassThroughPoint and getCoveredAreas rely on this.
    place (playfieldStack, touchField).width (fillSize).height (fillSize);
    place (playfieldStack, editOverlay).width (fillSize).height (fillSize);
    place (playfieldStack, viewportOverlay).width (fillSize).height (fillSize);
    place (playfieldStack, sessionWaitPopup).width (fixedSize (SessionWaitPopup::widthPx)).height (fitSize);

    frame (inspectorColumn).column().flush (true);
    inspectorColumn.onPaint = fillWithBackground;
    place (inspectorColumn, inspectorHead).height (fitSize);
    // The edit page, the devices panel and the rooms host all fill the same space below the tabs.
    // They depend on one being visible at a time, which setDevicesMode and setRoomsOpen see to.
    place (inspectorColumn, editArea).height (fillSize);
    place (inspectorColumn, devicesPanel).height (fillSize);
    place (inspectorColumn, roomsHost).height (fillSize);
    devicesPanel.setVisible (false);
    roomsHost.setVisible (false);

    frame (inspectorHead).row().gap (gapSlot8).flushEdges (Edge::bottom);
    place (inspectorHead, tabArea).width (fillSize).height (fitSize);

    framedPanel (tabArea).column().gap (gapSlot8);
    tabArea.onPaint = [this] (juce::Graphics& g, juce::Rectangle<int> area) { paintTabArea (g, area); };
    tabs.sizeToText = true;     // the selected tab takes the width the others leave
    place (tabArea, tabs).width (fillSize).height (fixedSize (tabHeightPx));
    place (tabArea, tabGap).width (fillSize).height (fixedSize (8));
    tabGap.setInterceptsMouseClicks (false, false);

    // Where the instrument inspector goes: its head row holds AUTO
    frame (editArea).column().gap (gapSlot8).flushEdges (Edge::top);
    place (editArea, editPage).width (fillSize).height (fillSize);
    framedPanel (editPage).column().gap (gapSlot8);
    place (editPage, editHead).width (fillSize).height (fixedSize (autoRowHeightPx));
    frame (editHead).row().flush (true).align (Align::end, Align::centre);
    place (editHead, autoSelectButton).width (fitSize).height (fixedSize (autoRowHeightPx));
}

//==============================================================================
void MainLayer::refreshTabs()
{
    const auto roomsEnabled = processor.getSessionRoomsWatcher().getLastKnown();

    // Rooms were turned off while their panel was open. setRoomsOpen clears roomsOpen before it
    // calls refreshTabs again, so the nested call does not come back in here.
    if (! roomsEnabled && roomsHost.roomsOpen)
        setRoomsOpen (false);

    // The order has to match the indices editTab, devicesTab and roomTab. ROOM comes last, so
    // leaving it out shifts no other tab.
    juce::StringArray names { "EDIT", "DEVICES" };

    if (roomsEnabled)
        names.add ("ROOM " + juce::String (processor.getRoom()));

    const auto selectedTab = roomsHost.roomsOpen ? (int) roomTab : devicesMode ? (int) devicesTab : (int) editTab;

    // This runs on every timer tick, so the tabs are rebuilt just when a name differs. The room
    // number is part of the name: moving from room 3 to 4 turns "ROOM 3" into "ROOM 4" and is
    // noticed here.
    if (names != tabs.names)
        tabs.setTabs (names);

    // Comes after setTabs, so whatever the new names do to the selection, the current mode has the
    // last word.
    if (selectedTab != tabs.selected)
    {
        tabs.selected = selectedTab;
        tabs.repaint();
    }

    layoutTabArea();
}

void MainLayer::layoutTabArea()
{
    const auto joined = devicesMode || roomsHost.roomsOpen;

    // The gap's visibility doubles as the record of the state last laid out, so ticks that change
    // nothing cost no layout.
    if (tabGap.isVisible() == joined)
        return;

    tavoui::FrameRef (&tabArea).flushEdges (joined ? tavoui::Edge::bottom : 0);
    tabGap.setVisible (joined);
    inspectorColumn.resized();
    tabArea.repaint();
}

void MainLayer::paintTabArea (juce::Graphics& g, juce::Rectangle<int> area)
{
    tavoui::paintPanelBackground (g, area, true, ! (devicesMode || roomsHost.roomsOpen));
}

void MainLayer::setDevicesMode (bool open)
{
    // Done before devicesMode is set, so the two modes are not on together. The nested call closes
    // and does not lead back here.
    if (open && roomsHost.roomsOpen)
        setRoomsOpen (false);

    const auto was = devicesMode;

    // Taken before the selection is cleared below, and just on the change from closed to open: a
    // second call with open set would otherwise save the emptied selection over the real one.
    if (open && ! was)
        savedSelection = editOverlay.selection();

    devicesMode = open;

    if (open)
    {
        // Has to be read before the next line unlocks the switch; the closing branch decides by it
        // whether to lock again.
        lockForcedByDevices = ! modeSwitch.isUnlocked();
        modeSwitch.unlockWithFlash();
        editOverlay.clearSelectionQuietly();
        juce::Desktop::getInstance().addGlobalMouseListener (&devicesOutsideClick);
    }
    else
    {
        if (lockForcedByDevices)
        {
            lockForcedByDevices = false;

            // The switch may have been locked by hand in the meantime; then there is nothing to
            // undo.
            if (modeSwitch.isUnlocked())
                modeSwitch.relock();
        }

        juce::Desktop::getInstance().removeGlobalMouseListener (&devicesOutsideClick);
    }

    editArea.setVisible (! devicesMode && ! roomsHost.roomsOpen);
    devicesPanel.setVisible (devicesMode);

    devicesPanel.shown = devicesMode;
    viewportOverlay.devicesMode = devicesMode;
    viewportOverlay.repaint();

    if (devicesMode)
    {
        devicesPanel.signature = {};
        devicesPanel.rebuildRows();

        const auto& devices = devicesPanel.getDevices();
        const auto before = devicesPanel.getSelected();
        // The device the panel holds stays selected if it is still listed, otherwise the first one
        // is taken, and a null id when the list is empty. With A and B listed and C held before, A
        // is selected.
        const auto stillListed = std::any_of (devices.begin(), devices.end(),
                                              [&] (const DevicesPanel::DeviceInfo& d) { return d.peerUuid == before; });

        devicesPanel.selectDevice (stillListed && ! before.isNull() ? before
                                   : devices.empty() ? juce::Uuid::null() : devices.front().peerUuid);
    }

    if (! open && was)
    {
        // The exchange empties savedSelection, so a kept selection is put back once at most. It is
        // restored only where the overlay holds none (kind 0), so a pad selected in the meantime
        // is not overwritten.
        const auto kept = std::exchange (savedSelection, {});

        if (editOverlay.selection().kind == 0)
            editOverlay.restoreSelection (kept);
    }

    refreshTabs();
    layoutAll();

    // Called last, when flags, visibilities and layout are settled, so a listener may query them.
    if (onDevicesModeChanged != nullptr)
        onDevicesModeChanged();
}

void MainLayer::closeDevicesOnOutsideClick (juce::Component* clicked)
{
    // Presses outside this layer, in another window for instance, are ignored, as is one on the
    // layer's own background, since a component is not its own parent.
    if (! devicesMode || clicked == nullptr || ! isParentOf (clicked))
        return;

    // The play surface and the panel are where devices are worked with, and the tabs switch modes
    // themselves. A press elsewhere, on Undo for example, closes devices mode while the button
    // still does its job.
    for (auto* kept : std::initializer_list<juce::Component*> { &playfieldStack, &devicesPanel, &inspectorHead })
        if (clicked == kept || kept->isParentOf (clicked))
            return;

    // Posted, so that nothing is hidden or moved while the press is still being delivered. By the
    // time it runs the layer may be gone or the mode already closed, hence both checks.
    juce::MessageManager::callAsync ([weak = juce::WeakReference<MainLayer> (this)]
    {
        if (weak != nullptr && weak->devicesMode)
            weak->setDevicesMode (false);
    });
}

void MainLayer::setRoomsOpen (bool open)
{
    // Besides saving work, this ends the calls between setRoomsOpen, refreshTabs and
    // setDevicesMode, and keeps an open panel from being replaced by a new one.
    if (open == roomsHost.roomsOpen)
        return;

    if (open && devicesMode)
        setDevicesMode (false);

    roomsHost.roomsOpen = open;

    if (open)
    {
        // The panel is made anew at each opening and destroyed at closing, so it carries nothing
        // over from one to the next.
        roomsHost.panel = std::make_unique<tavo::ui::RoomsPanel> (processor);
        const auto weak = juce::WeakReference<MainLayer> (this);

        roomsHost.panel->onRoomPicked = [weak] (int room)
        {
            if (weak != nullptr)
                weak->onRoomPicked (room);
        };

        roomsHost.panel->onClose = [weak]
        {
            // Closing destroys the panel, and with it the callback that is running, so it waits
            // until the panel's own code has returned. The weak reference covers a layer deleted
            // before then.
            juce::MessageManager::callAsync ([weak]
            {
                if (weak != nullptr)
                    weak->setRoomsOpen (false);
            });
        };

        roomsHost.addAndMakeVisible (*roomsHost.panel);
    }
    else
    {
        roomsHost.panel.reset();
    }

    editArea.setVisible (! devicesMode && ! roomsHost.roomsOpen);
    roomsHost.setVisible (roomsHost.roomsOpen);

    refreshTabs();
    layoutAll();
    // JUCE calls resized by itself when the size changes. A host that kept its size would leave
    // the new panel without bounds, so it is called here.
    roomsHost.resized();
}

void MainLayer::onRoomPicked (int room)
{
    // Rooms turned off since the panel opened (elsewhere, heard before the tabs' next refresh) have put every
    // instance in room 1: a room picked now would leave this one alone there, with no ROOM tab to come back by.
    // The tabs follow after the click, as the panel that is being clicked goes with the ROOM tab
    if (processor.getSessionRoomsWatcher().getLastKnown())
    {
        processor.saveLastRoom (room);
        // The rooms are known to be on in this branch, so refreshTabs does not take its closing
        // path and the panel survives its own click.
        refreshTabs();
    }

    // Runs whether or not the pick was accepted. Deferred for the same reason as the panel's
    // onClose: closing destroys the panel that is calling.
    juce::MessageManager::callAsync ([weak = juce::WeakReference<MainLayer> (this)]
    {
        if (weak != nullptr)
            weak->setRoomsOpen (false);
    });
}

//==============================================================================
void MainLayer::applyMapFill()
{
    const auto filling = mapSizeButton.getToggleState();

    for (auto* c : std::initializer_list<juce::Component*> { &topArea, &inspectorColumn, &tooltipFooter })
        c->setVisible (! filling);

    // The pages follow the modes alone, not the fill state: while the map fills the window their
    // hidden parent column keeps them off the screen, and the right one shows again afterwards.
    editArea.setVisible (! devicesMode && ! roomsHost.roomsOpen);
    devicesPanel.setVisible (devicesMode);
    roomsHost.setVisible (roomsHost.roomsOpen);
    tavoui::FrameRef (&centreColumn).flush (filling);

    // The window itself has not changed size, so JUCE would not ask for a new layout.
    resized();
    repaint();
}

void MainLayer::refreshFillScreenButton()
{
    const auto filling = editor.isFilling();
    const juce::String icon (filling ? "shrink" : "expand");

    // The icon name serves as the record of the state shown; without this check each timer tick
    // would repaint the button.
    if (icon == fillScreenButton.iconName)
        return;

    fillScreenButton.iconName = icon;
    fillScreenButton.setTitle (filling ? "Restore the window" : "Fill screen");
    fillScreenButton.repaint();
}

void MainLayer::placeFloatingControls()
{
    const auto x = modeSwitch.getX();
    const auto y = modeSwitch.getY();
    // Controls line up leftwards from the mode switch, and a hidden one gives up its 30 px step.
    // With the switch at x = 300 and both buttons visible, the picto button goes to 300 - 30 - 30
    // = 240 and the dial's anchor to 300 - 30 - 30 - 4 = 236; with mapSizeButton hidden they go to
    // 270 and 266.
    const auto m = mapSizeButton.isVisible() ? floatingStepPx : 0;

    gesturePictoButton.setBounds (x - m - floatingStepPx, y, floatingSizePx, floatingSizePx);
    timeOfDayDial.anchor = { x - (gesturePictoButton.isVisible() ? floatingStepPx : 0) - m - dialGapPx, y };
    // The order matters: the words take the dial's bounds, so the dial's anchor and width are
    // settled first.
    timeOfDayDial.applyHoverWidth();
    timeOfDayWords.anchorArea = timeOfDayDial.getBounds();
    timeOfDayWords.refresh (false);
}

bool MainLayer::isPassThroughPoint (juce::Point<int> point) const
{
    // The bounds are relative to the touch field, the parent of these controls, so the point must
    // be in its coordinates too. getCoveredAreas lists the same six controls; a change to one list
    // belongs in the other.
    for (auto* c : std::initializer_list<const juce::Component*> { &modeSwitch, &mapSizeButton, &zoomWidget, &instanceTabs,
                                                                   &gesturePictoButton, &timeOfDayDial })
        if (c->isVisible() && c->getBounds().contains (point))
            return true;

    return false;
}

juce::RectangleList<int> MainLayer::getCoveredAreas() const
{
    juce::RectangleList<int> areas;

    for (auto* c : std::initializer_list<const juce::Component*> { &modeSwitch, &mapSizeButton, &gesturePictoButton,
                                                                   &timeOfDayDial, &zoomWidget, &instanceTabs })
        if (c->isVisible() && ! c->getBounds().isEmpty())
            areas.add (c->getBounds());

    return areas;
}

//==============================================================================
PlaygroundModel::GestureNumbers MainLayer::usedGestureNumbers() const
{
    PlaygroundModel::GestureNumbers used;
    // The result is written through a reference to a local, so this relies on the callback running
    // before withOwnPlugin returns. If it is not called, the default numbers stand.
    processor.withOwnPlugin ([&used] (juce::ValueTree plugin) { used = PlaygroundModel::countUsedGestureNumbers (plugin); });
    return used;
}

juce::String MainLayer::budgetText() const
{
    const auto used = usedGestureNumbers();
    return "NOTES " + juce::String (used.notes) + "/" + juce::String (PlaygroundModel::gestureNoteBudget)
         + " · CC " + juce::String (used.controllers) + "/" + juce::String (PlaygroundModel::highestController);
}

bool MainLayer::isBudgetFull() const
{
    const auto used = usedGestureNumbers();
    // One exhausted budget is enough, whichever it is; >= also catches a playground that is
    // already over the limit.
    return used.notes >= PlaygroundModel::gestureNoteBudget || used.controllers >= PlaygroundModel::highestController;
}

void MainLayer::showNotice (const juce::String& text)
{
    tooltipFooter.showNotice (text);
}

//==============================================================================
void MainLayer::timerCallback()
{
    // A room that fills up after the session was ready shows its notice
    if (processor.isRoomFull())
        sessionWaitPopup.resumeWatching();

    // Polled, as the window and the session's rooms can change without a call into this class.
    // This one and refreshTabs compare first and repaint just what differs.
    refreshFillScreenButton();
    refreshTabs();
    editor.refreshSettingsRoomSession();
    broadcastLighting();
}

void MainLayer::broadcastLighting()
{
    const auto& look = touchField.getLightingParams();
    const auto text = gd_touchfield::padLightingToText (look);

    // Sends at once when the look's text form changes, and otherwise again after
    // lightingRepeatTicks unchanged ticks, so an instance that joined since the last change hears
    // it too. The count goes up just when the text is the same, and each send resets it.
    if (text != lastLightingText || ++lightingRepeatCount >= lightingRepeatTicks)
    {
        lastLightingText = text;
        lightingRepeatCount = 0;
        processor.sendToAll (gd_touchfield::gl::PadLightingMessage (look));
    }
}

//==============================================================================
void MainLayer::paint (juce::Graphics& g)
{
    g.fillAll (tavoui::palette[0]);
}

void MainLayer::resized()
{
    // Half the layer's width up to the maximum: a layer 400 px wide gives the inspector 200 px at
    // most, leaving the play surface at least as much.
    inspectorWidth = std::min (getWidth() / 2, maximumInspectorWidthPx);
    tavoui::FrameRef (&inspectorColumn).width (tavoui::fixedSize (inspectorWidth));
    layoutAll();

    // Needs the bounds layoutAll has just set, and has no meaning while the header is hidden for
    // the filled map.
    if (topArea.isVisible())
    {
        // The header's right margin is made the same as its left one
        const auto gearX = getLocalArea (settingsButton.getParentComponent(), settingsButton.getBounds()).getX();
        const auto rightEdge = getLocalArea (fillScreenButton.getParentComponent(), fillScreenButton.getBounds()).getRight();
        // Left margin minus right margin. With the gear at x = 12, a width of 800 and a right edge
        // at 796, the right margin is 4 and e is 8: the spacer grows by 8 and pushes the
        // end-aligned buttons 8 px to the left.
        const auto e = gearX - (getWidth() - rightEdge);

        if (e != 0)
        {
            // Adds to the spacer's present width, as the margins were measured with it in place;
            // the lower bound keeps the width from going negative.
            const auto spacerWidth = std::max (0, rightMarginSpacer.getWidth() + e);
            tavoui::FrameRef (&rightMarginSpacer).width (tavoui::fixedSize (spacerWidth));
            tavoui::layoutTree (headerBar);
        }
    }
}

void MainLayer::layoutAll()
{
    tavoui::layoutTree (*this);

    // The display sits outside the layout tree, so its bounds are copied after each layout. It is
    // null until hostTooltipDisplay has been called.
    if (tooltipArea != nullptr)
        tooltipArea->setBounds (tooltipFooter.getBounds());
}

void MainLayer::hostTooltipDisplay (juce::Component& display, juce::Component& layer)
{
    tooltipArea = &display;
    layer.addAndMakeVisible (display);
    // The footer's bounds are used without conversion, so the given layer has to share this one's
    // origin.
    display.setBounds (tooltipFooter.getBounds());
}

void MainLayer::parentHierarchyChanged()
{
    layoutAll();
}

void MainLayer::lookAndFeelChanged()
{
    layoutAll();
}

void MainLayer::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    // The event may come from a child, and its position is relative to that component, so it is
    // converted before the bounds test.
    const auto local = touchField.getLocalPoint (event.eventComponent, event.position);

    if (! (local.x >= 0.0f && local.y >= 0.0f && local.x < (float) touchField.getWidth() && local.y < (float) touchField.getHeight()))
        return;

    const auto point = touchField.componentPointToMap (local);
    // Undoes the system's reversed scrolling, so the same turn of the wheel zooms the same way
    // under either setting.
    const auto dy = wheel.isReversed ? -wheel.deltaY : wheel.deltaY;

    if (dy == 0.0f)
        return;

    // A positive delta shrinks the visible span and so zooms in. The reciprocal makes one step
    // back cancel one step forward, unless a limit cut in.
    const auto f = dy > 0.0f ? wheelZoomFactor : 1.0f / wheelZoomFactor;
    const auto view = touchField.mapBounds;
    // The span is divided by below, so a view without width counts as 1. It serves both axes,
    // which assumes the view is square, and the view written back is square too.
    const auto z = view.getWidth() > 0.0f ? view.getWidth() : 1.0f;
    const auto zoomed = juce::jlimit (minimumMapSpan, maximumMapSpan, z / f);

    // Keeps the map point under the pointer in place. With the view at x = 0, span 1, point 0.25
    // and new span 0.8, x becomes 0.25 - 0.25 * 0.8 = 0.05, and the point still lies (0.25 - 0.05)
    // / 0.8 = 0.25 of the way across. At a span limit zoomed equals z and the view stays as it is.
    touchField.mapBounds = { point.x - (point.x - view.getX()) / z * zoomed, point.y - (point.y - view.getY()) / z * zoomed,
                             zoomed, zoomed };
    touchField.fitMode = gd_touchfield::TouchField::fit;

    if (! touchField.getBounds().isEmpty())
        touchField.refreshLayout();
}
