#pragma once

#include "InstanceChannel.h"
#include "MainComponent.h"
#include "SystemTray.h"

#include <tavoui/TavoLookAndFeel.h>

#include <juce_gui_extra/juce_gui_extra.h>

/** The bridge's look: the shared one, with the tray menu on a dark rounded panel. */
class BridgeLookAndFeel final : public tavoui::TavoLookAndFeel
{
public:
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
};

/** The tray menu's items and what choosing one does. */
namespace TrayMenu
{
    enum ItemIds
    {
        quitId = 1,
        diagnosticsLogId = 2,
        saveReportId = 3,
        firstRoomId = 101,
        lastRoomId = 116
    };

    /** The menu for the bridge's main component (null when there is none). */
    juce::PopupMenu build (MainComponent* mainComponent);

    /** Acts on a chosen item; 0 (dismissed) and unknown ids do nothing. */
    void handleResult (int itemId, MainComponent* mainComponent, const std::function<void()>& quit);
}

/** The desktop's colour-scheme preference: light only when it says so; no preference counts as dark. */
namespace DesktopTheme
{
    /** The value of the desktop's "color-scheme" setting, as gsettings prints it ("'prefer-light'"). */
    bool isLightScheme (const juce::String& colourSchemeSetting);

    /** Asks the desktop now; dark when it can't be asked. */
    bool isSystemLightTheme();
}

/** The bridge program: a tray icon and one window, made hidden, shown on request. One per user. */
class FingerloomDaemonApplication final : public juce::JUCEApplication
{
public:
    static constexpr const char* removePortOption = "--remove-midi-port";

    const juce::String getApplicationName() override    { return "GLIMMERDOVE"; }
    const juce::String getApplicationVersion() override { return MainComponent::versionText; }

    // One bridge per user, by our own lock: the framework's check ends a second launch without telling the first
    bool moreThanOneInstanceAllowed() override          { return true; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override                  { quit(); }
    void anotherInstanceStarted (const juce::String& commandLine) override;

    void suspended() override {}
    void resumed() override {}

    MainComponent* getMainComponent() const;

    //==============================================================================
    class MainWindow final : public juce::DocumentWindow
    {
    public:
        MainWindow (const juce::String& name, juce::Colour background);
        void closeButtonPressed() override                { setVisible (false); }
    };

    //==============================================================================
    class TaskbarIcon final : public juce::SystemTrayIconComponent,
                              private juce::Timer
    {
    public:
        static constexpr int menuDelayMs = 50;
        static constexpr int themeIntervalMs = 2000;
        static constexpr int sourceSize = 512;
        static constexpr int baseIconSize = 16;

        TaskbarIcon (std::function<MainComponent*()> getMainComponent, std::function<void()> toggleWindow,
                     std::function<void()> quit, std::function<bool()> isLightTheme = DesktopTheme::isSystemLightTheme,
                     std::function<bool()> hasTrayStarted = SystemTray::makeStartWatch());
        ~TaskbarIcon() override;

        void mouseDown (const juce::MouseEvent&) override;

        void updateIcon();
        const juce::Image& getWorkingImage() const noexcept  { return workingImage; }
        bool isLightTheme() const noexcept                   { return lightTheme; }

        /** The icon for the tray: the source scaled to 16 x the display scale (at least 16), white on a dark
            desktop, black on a light one, its alpha kept. */
        static juce::Image makeIconImage (const juce::Image& source, double displayScale, bool light);
        static juce::Image makeSourceImage();

    private:
        struct ThemeTimer final : juce::Timer
        {
            explicit ThemeTimer (TaskbarIcon& o) : owner (o) {}
            void timerCallback() override;
            TaskbarIcon& owner;
        };

        void timerCallback() override;
        void showTrayMenu();

        std::function<MainComponent*()> getMainComponent;
        std::function<void()> toggleWindow, quit;
        std::function<bool()> readLightTheme;
        std::function<bool()> hasTrayStarted;
        juce::Image sourceImage, workingImage;
        bool lightTheme = false;
        ThemeTimer themeTimer { *this };
        JUCE_DECLARE_WEAK_REFERENCEABLE (TaskbarIcon)
    };

private:
    void showMainWindow();

    BridgeLookAndFeel lookAndFeel;
    InstanceChannel instanceChannel;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<TaskbarIcon> taskbarIcon;
};
