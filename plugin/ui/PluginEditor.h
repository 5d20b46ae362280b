#pragma once

#include "MainLayer.h"
#include "chrome/ShaderWarmup.h"
#include "settings/SettingsRoom.h"

#include <tavoui/Modal.h>
#include <tavoui/OnboardingOverlay.h>
#include <tavoui/Tour.h>
#include <tavoui/NotificationPrompter.h>
#include <tavoui/TavoLookAndFeel.h>
#include <tavoui/TooltipDisplay.h>
#include <tavoui/WindowManager.h>

#include <juce_audio_processors/juce_audio_processors.h>

class PluginProcessor;
class Settings;

/** The window that the host opens for one instance: the main layer, and over it a layer for the settings room,
    the in-window dialog and the window manager's windows. It sizes itself from the saved scale and the display,
    zooms its content by the UI scale and decides which of its play surfaces draws with OpenGL. Message thread.
*/
class PluginEditor final : public juce::AudioProcessorEditor,
                           private juce::ValueTree::Listener
{
public:
    static constexpr int designWidth = 1216;
    static constexpr int designHeight = 704;
    static constexpr int maximumWidth = designWidth * 6;
    static constexpr int maximumHeight = designHeight * 3;
    static constexpr int openingHeightAllowance = 734;     // room above the 704 rows of content on the display
    static constexpr float minimumOpeningScale = 1.0f;
    static constexpr float maximumOpeningScale = 3.0f;
    static constexpr float minimumUiScale = 0.5f;
    static constexpr float maximumUiScale = 1.25f;
    static constexpr int updateNoticeHeight = 48;

    explicit PluginEditor (PluginProcessor& processor);
    ~PluginEditor() override;

    //==============================================================================
    /** The scale of a window opening with a saved scale on a display whose user area is given (none: empty) */
    static float openingScale (float savedScale, juce::Rectangle<int> userArea);

    /** What may draw with OpenGL, from what covers the play surface */
    struct SurfaceState
    {
        bool openGL = true, ready = false, windowOpen = false, dialog = false, settings = false, editing = false,
             devices = false, tour = false;
    };

    struct SurfaceChoice
    {
        bool main = false, settingsPreview = false;
    };

    static SurfaceChoice chooseSurfaces (const SurfaceState& state);

    /** Re-decides which play surface renders through OpenGL */
    void updateSurfaces (bool windowOpen);

    void setTheme (int newTheme);
    int getTheme() const noexcept                   { return theme; }

    void setUiScale (float scale);
    float getUiScale() const noexcept               { return uiScale; }
    void setUiGamma (float gamma);

    void openSettings (int page);
    void openHelp();

    /** The settings room shows the session-rooms flag as it is now */
    void refreshSettingsRoomSession();

    //==============================================================================
    // Filling the screen: a detached window takes its display's user area; inside a host's window the editor grows
    // to the display less a margin
    void toggleFillScreen();
    bool isFilling() const;

    /** The normal bounds of a detached window in a display's user area: the content zoomed to fit three quarters
        of it (or by the UI scale when that is larger), centred */
    juce::Rectangle<int> fillBounds (const juce::Component& window, juce::Rectangle<int> userArea) const;

    //==============================================================================
    // Guided tours over the editor
    void startHelpTour (int tour, bool force);
    bool isHelpTourDone (int tour) const;
    void startDemoIfFirstRun (bool force);
    void showDemoEndIfPending (bool force);
    void markTourDone (const juce::String& name);

    /** The running tour's overlay; null when none runs */
    tavoui::OnboardingOverlay* getOnboardingOverlay() const noexcept     { return onboarding.get(); }

    //==============================================================================
    MainLayer& getMainLayer() noexcept                          { return mainLayer; }
    SettingsRoom& getSettingsRoom() noexcept                    { return settingsRoom; }
    tavoui::Modal& getModal() noexcept                          { return modal; }
    tavoui::WindowManager& getWindowManager() noexcept          { return windowManager; }
    tavoui::TooltipDisplay& getTooltipDisplay() noexcept        { return tooltipDisplay; }
    tavoui::NotificationPrompter& getUpdateNotice() noexcept    { return updateNotice; }
    ShaderWarmup& getShaderWarmup() noexcept                    { return shaderWarmup; }
    juce::Component& getOverlayLayer() noexcept                 { return overlayLayer; }
    gd_touchfield::TouchField& getTouchField() noexcept         { return mainLayer.getTouchField(); }
    RouteSwitch& getRouteSwitch() noexcept                      { return mainLayer.getRouteSwitch(); }

    /** The limits that a detached window takes over */
    juce::ComponentBoundsConstrainer& getSizeConstrainer()     { return constrainer; }

    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    void parentHierarchyChanged() override;

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void setInitialSize();

    /** Points the processor's editor callbacks at this editor: the editor opened last, or the one left open when
        another editor of the instance closes */
    void installProcessorCallbacks();

    /** The instance's other open editor (the host's, or the one in the instance's own window); null when none */
    PluginEditor* otherOpenEditor() const;
    void onEditModeChanged();
    bool isSessionReady() const;
    bool isWindowOpen() const;
    void showUpdateNotice();
    void showTour (bool force, std::function<void()> onFinish, std::function<void (tavoui::OnboardingOverlay&)> setup);
    tavoui::OnboardingOverlay::Step makeTourStep (const tavoui::Tour& tour, const tavoui::TourStep& step);
    juce::Array<juce::Component*> tourTargets (int kind);
    bool isKnownDeviceConnected();

    juce::ResizableWindow* findTopLevelWindow() const;
    void onTopLevelMoved();

    /** Tells the editor when its detached window is dragged */
    struct FillMoveWatch final : public juce::ComponentListener
    {
        explicit FillMoveWatch (PluginEditor& e) : editor (e) {}

        void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override
        {
            if (wasMoved && ! wasResized)
                editor.onTopLevelMoved();
        }

        PluginEditor& editor;
    };

    /** Remembers a press on the components of the tour step that waits for one */
    struct TourClickWatch final : public juce::MouseListener
    {
        void mouseDown (const juce::MouseEvent& event) override;

        std::function<juce::Array<juce::Component*>()> targets;
        bool clicked = false;
    };

    PluginProcessor& processor;
    std::shared_ptr<Settings> settings;
    juce::ComponentBoundsConstrainer constrainer;
    tavoui::TavoLookAndFeel look;
    int theme = 0;
    tavoui::TooltipDisplay tooltipDisplay;
    juce::Component overlayLayer;
    tavoui::WindowManager windowManager { overlayLayer };
    MainLayer mainLayer;
    tavoui::Modal modal;
    SettingsRoom settingsRoom;
    ShaderWarmup shaderWarmup { ShaderWarmup::touchFieldShaderCache() };
    tavoui::NotificationPrompter updateNotice { mainLayer };
    float uiScale = 1.0f;
    bool filled = false;
    bool resizing = false;      // while the editor itself moves or sizes its detached window
    juce::Component::SafePointer<juce::Component> watchedWindow;
    FillMoveWatch fillMoveWatch { *this };
    std::unique_ptr<tavoui::OnboardingOverlay> onboarding;
    TourClickWatch tourClickWatch;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginEditor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditor)
};
