#include "JackMidiDriver.h"
#include "MainComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The bridge's one window: made hidden, shown and hidden from outside (/window, a second launch); closing
// it hides it, the bridge keeps running
class BridgeWindow final : public juce::DocumentWindow
{
public:
    explicit BridgeWindow (const juce::String& name)
        : DocumentWindow (name, juce::Colours::black, DocumentWindow::allButtons, false)
    {
        setUsingNativeTitleBar (true);
        setContentOwned (new MainComponent(), true);
        centreWithSize (getWidth(), getHeight());

        // Added to the desktop only once complete: added at construction, the window came up mapped
        addToDesktop();
    }

    void closeButtonPressed() override
    {
        setVisible (false);
    }
};

class FingerloomDaemonApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override    { return "GLIMMERDOVE"; }
    const juce::String getApplicationVersion() override { return MainComponent::versionText; }
    bool moreThanOneInstanceAllowed() override          { return false; }

    void initialise (const juce::String& commandLine) override
    {
        if (commandLine.contains ("--remove-midi-port"))
        {
            VirtualMidiPort (std::make_unique<JackMidiDriver>()).removeVirtualPort();
            quit();
            return;
        }

        mainWindow = std::make_unique<BridgeWindow> (getApplicationName());
    }

    void shutdown() override
    {
        mainWindow.reset();
    }

private:
    std::unique_ptr<BridgeWindow> mainWindow;
};

START_JUCE_APPLICATION (FingerloomDaemonApplication)
