#include <juce_gui_basics/juce_gui_basics.h>

// The bridge's window content until the bridge's own component tree lands: it says what the program is.
class BridgeWindow final : public juce::DocumentWindow
{
public:
    explicit BridgeWindow (const juce::String& name)
        : DocumentWindow (name, juce::Colours::black, DocumentWindow::allButtons)
    {
        setUsingNativeTitleBar (true);
        auto* label = new juce::Label ({}, "GLIMMERDOVE");
        label->setJustificationType (juce::Justification::centred);
        label->setSize (windowWidth, windowHeight);
        setContentOwned (label, true);
        centreWithSize (windowWidth, windowHeight);
        setVisible (true);
    }

    void closeButtonPressed() override
    {
        juce::JUCEApplication::getInstance()->systemRequestedQuit();
    }

private:
    static constexpr int windowWidth = 600;
    static constexpr int windowHeight = 400;
};

class FingerloomDaemonApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override    { return "GLIMMERDOVE"; }
    const juce::String getApplicationVersion() override { return "0.8.3"; }
    bool moreThanOneInstanceAllowed() override          { return false; }

    void initialise (const juce::String& commandLine) override
    {
        if (commandLine.contains ("--remove-midi-port"))
        {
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
