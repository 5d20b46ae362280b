/*
 * Holds the editor's whole working surface in one component: the play surface, its overlays, the
 * header buttons and the side panels are members, handed out by reference so that the editor can
 * wire them. State passes two ways. The editor calls setters such as setDevicesMode() and reads
 * the flags back, and the layer reports a change of the devices view through onDevicesModeChanged.
 * The timer is a private base, so nobody outside can start or stop it, while the drag container is
 * a public one because JUCE finds it by a dynamic_cast up the parent chain, which a private base
 * would fail.
 */
#pragma once

#include "EditOverlay.h"
#include "RouteSwitch.h"
#include "chrome/AutoSelectButton.h"
#include "chrome/GesturePictoButton.h"
#include "chrome/HelpButton.h"
#include "chrome/MapSizeButton.h"
#include "chrome/ModeSwitch.h"
#include "chrome/SessionWaitPopup.h"
#include "chrome/TimeOfDayDial.h"
#include "chrome/TimeOfDayWords.h"
#include "chrome/ZoomWidget.h"
#include "library/PresetSelector.h"
#include "shell/DevicesPanel.h"
#include "shell/InstanceTabs.h"
#include "shell/RoomsPanel.h"
#include "shell/TooltipFooter.h"
#include "shell/ViewportOverlay.h"

#include <gd_touchfield/TouchField.h>
#include <model/GestureInputs.h>
#include <tavoui/Frame.h>
#include <tavoui/IconButtons.h>
#include <tavoui/TabStrip.h>

#include <juce_gui_basics/juce_gui_basics.h>

// Declared by name alone: references and a shared_ptr member can refer to incomplete types, so a
// source file that uses members of these classes has to include their headers itself.
class PluginProcessor;
class PluginEditor;
class Settings;

/** The content of the editor: the header with its buttons, the play surface with its overlays and floating
    controls, the right-hand column with its EDIT | DEVICES | ROOM tabs and the footer line. It is laid out at
    the editor's design size (the editor zooms it). Message thread only.
*/
class MainLayer final : public juce::Component,
                        public juce::DragAndDropContainer,
                        private juce::Timer
{
public:
    // lightingRepeatTicks is counted in these intervals, so a change here shifts its period too:
    // 20 ticks of 100 ms are 2 s, but at 50 ms they would be 1 s.
    static constexpr int timerIntervalMs = 100;
    static constexpr int headerHeightPx = 48;
    static constexpr int headerButtonPx = 28;
    static constexpr int footerHeightPx = 32;
    static constexpr int maximumInspectorWidthPx = 464;
    static constexpr int tabHeightPx = 28;
    static constexpr int lightingRepeatTicks = 20;      // an unchanged look goes out every 2 s for late joiners
    static constexpr float wheelZoomFactor = 1.12f;
    // The two span limits lie a factor of 32 apart (4.0 / 0.125), and the lower one must stay
    // above zero for zooming by a factor to work.
    static constexpr float minimumMapSpan = 0.125f;
    static constexpr float maximumMapSpan = 4.0f;

    enum Tab
    {
        editTab = 0,
        devicesTab = 1,
        roomTab = 2
    };

    // The editor passes itself while it is still being constructed, so the reference may be stored
    // here, but editor members initialised after this layer, such as the settings room, do not
    // exist yet.
    MainLayer (PluginProcessor& processor, PluginEditor& editor);
    ~MainLayer() override;

    //==============================================================================
    void refreshTabs();
    // The editor calls this with false on Escape, and when the surface gets locked while the mode
    // switch is not unlocked. Through onDevicesModeChanged each change ends in the editor choosing
    // its OpenGL surfaces anew.
    void setDevicesMode (bool open);
    void setRoomsOpen (bool open);
    void applyMapFill();
    void refreshFillScreenButton();

    bool isDevicesMode() const noexcept             { return devicesMode; }
    bool isRoomsOpen() const noexcept               { return roomsHost.roomsOpen; }

    /** Called after every change of the devices view */
    std::function<void()> onDevicesModeChanged;

    //==============================================================================
    // What the editor and its tests reach
    gd_touchfield::TouchField& getTouchField() noexcept         { return touchField; }
    EditOverlay& getEditOverlay() noexcept                      { return editOverlay; }
    ViewportOverlay& getViewportOverlay() noexcept              { return viewportOverlay; }
    ModeSwitch& getModeSwitch() noexcept                        { return modeSwitch; }
    SessionWaitPopup& getSessionWaitPopup() noexcept            { return sessionWaitPopup; }
    TimeOfDayDial& getTimeOfDayDial() noexcept                  { return timeOfDayDial; }
    ZoomWidget& getZoomWidget() noexcept                        { return zoomWidget; }
    InstanceTabs& getInstanceTabs() noexcept                    { return instanceTabs; }
    DevicesPanel& getDevicesPanel() noexcept                    { return devicesPanel; }
    // A pointer, unlike the other getters, because the panel is held by a unique_ptr that starts
    // out empty: callers must check for null.
    tavo::ui::RoomsPanel* getRoomsPanel() noexcept              { return roomsHost.panel.get(); }
    TooltipFooter& getTooltipFooter() noexcept                  { return tooltipFooter; }
    tavoui::TabStrip& getTabs() noexcept                        { return tabs; }
    RouteSwitch& getRouteSwitch() noexcept                      { return routeSwitch; }
    AutoSelectButton& getAutoSelectButton() noexcept            { return autoSelectButton; }
    HelpButton& getHelpButton() noexcept                        { return helpButton; }
    MapSizeButton& getMapSizeButton() noexcept                  { return mapSizeButton; }
    GesturePictoButton& getGesturePictoButton() noexcept        { return gesturePictoButton; }
    // Given out as a plain juce::Button, as are undo, redo and save, so callers do not depend on
    // the icon type; the fill-screen button keeps its full type.
    juce::Button& getSettingsButton() noexcept                  { return settingsButton; }
    juce::Button& getUndoButton() noexcept                      { return undoButton; }
    juce::Button& getRedoButton() noexcept                      { return redoButton; }
    tavoui::IconButton& getFillScreenButton() noexcept          { return fillScreenButton; }
    juce::Component& getHeader() noexcept                       { return headerBar; }
    juce::Component& getPlayfield() noexcept                    { return playfieldStack; }
    juce::Component& getInspectorColumn() noexcept              { return inspectorColumn; }
    juce::Component& getInspectorHead() noexcept                { return inspectorHead; }
    PresetSelector& getPresetSelector() noexcept                { return presetSelector; }
    juce::Button& getSavePresetButton() noexcept                { return savePresetButton; }

    /** The text of the look last sent to the room, and the ticks it has been unchanged */
    const juce::String& getLastLightingText() const noexcept    { return lastLightingText; }

    //==============================================================================
    void paint (juce::Graphics& g) override;
    // JUCE calls this when the size really changes. A layout that has to move within an unchanged
    // size needs layoutAll() instead.
    void resized() override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    // JUCE calls this when the layer or one of its ancestors gets a new parent or goes on the
    // desktop. It can therefore run several times, the first time inside the editor's constructor,
    // when there may be no window yet.
    void parentHierarchyChanged() override;
    void lookAndFeelChanged() override;

    /** The editor's tooltip area, kept over the footer line; it is a child of the given layer, which lies over this
        one with the same bounds */
    void hostTooltipDisplay (juce::Component& display, juce::Component& layer);

    /** The whole tree is laid out again: the layer and every frame below it */
    void layoutAll();

private:
    // Keeps the open flag beside the panel it concerns. The flag is separate from the pointer, so
    // an existing panel does not by itself mean that the rooms view is open.
    struct RoomsHost final : public juce::Component
    {
        void resized() override;

        std::unique_ptr<tavo::ui::RoomsPanel> panel;
        bool roomsOpen = false;
    };

    // A listener object of its own, because the layer is already a juce::MouseListener through
    // juce::Component and clicks heard elsewhere would otherwise arrive in its own mouseDown(). As
    // a nested type it can reach the layer's private closeDevicesOnOutsideClick().
    struct DevicesOutsideClick final : public juce::MouseListener
    {
        explicit DevicesOutsideClick (MainLayer& l) : layer (l) {}
        void mouseDown (const juce::MouseEvent& event) override;

        MainLayer& layer;
    };

    void timerCallback() override;
    void buildHeader();
    void buildPlaySurface();
    void buildColumns();
    void wire();
    void layoutTabArea();
    void paintTabArea (juce::Graphics& g, juce::Rectangle<int> area);
    void placeFloatingControls();
    void closeDevicesOnOutsideClick (juce::Component* clicked);
    void onRoomPicked (int room);
    void broadcastLighting();
    void showNotice (const juce::String& text);
    bool isPassThroughPoint (juce::Point<int> point) const;
    juce::RectangleList<int> getCoveredAreas() const;
    PlaygroundModel::GestureNumbers usedGestureNumbers() const;
    juce::String budgetText() const;
    bool isBudgetFull() const;

    PluginProcessor& processor;
    PluginEditor& editor;
    std::shared_ptr<Settings> settings;

    tavoui::IconButton settingsButton { "gear" }, undoButton { "undo" }, redoButton { "redo" };
    tavoui::IconButton savePresetButton { "save" };
    bool devicesMode = false;
    bool lockForcedByDevices = false;
    EditOverlayAccess::Selection savedSelection;
    // The layer is still under construction when *this is handed over, which works because the
    // listener's constructor does no more than store the reference.
    DevicesOutsideClick devicesOutsideClick { *this };
    tavoui::IconButton fillScreenButton { "expand" };
    HelpButton helpButton;
    juce::String lastLightingText;
    int lightingRepeatCount = 0;

    // Members are destroyed in reverse order of declaration, so these frames outlive the surface
    // and the overlays declared after them.
    tavoui::Frame bodyRow, centreColumn, playfieldStack;
    gd_touchfield::TouchField touchField;
    EditOverlay editOverlay;
    ViewportOverlay viewportOverlay;
    ModeSwitch modeSwitch;
    TimeOfDayDial timeOfDayDial;
    GesturePictoButton gesturePictoButton;
    MapSizeButton mapSizeButton;
    AutoSelectButton autoSelectButton;
    RouteSwitch routeSwitch;
    ZoomWidget zoomWidget;
    InstanceTabs instanceTabs;
    TimeOfDayWords timeOfDayWords;
    SessionWaitPopup sessionWaitPopup;
    tavoui::Frame editArea, editPage, editHead;
    DevicesPanel devicesPanel;
    tavoui::Frame inspectorColumn, inspectorHead, tabArea, tabGap;
    tavoui::TabStrip tabs;
    TooltipFooter tooltipFooter;
    int inspectorWidth = 0;
    tavoui::Frame topArea, headerBar, logoFrame, leftAlignSpacer, leftLogoSpacer, rightLogoSpacer, headerLeft,
                  headerRight, rightMarginSpacer;
    RoomsHost roomsHost;
    PresetSelector presetSelector;
    // Not owned: the display belongs to the editor. Null at first, so code that places it must
    // allow for there being none.
    juce::Component* tooltipArea = nullptr;

    // Lets a deferred callback hold a weak reference and notice that the layer has gone before it
    // touches it.
    JUCE_DECLARE_WEAK_REFERENCEABLE (MainLayer)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainLayer)
};
