#pragma once

#include <gd_touchfield/SystemicProcessor.h>
#include <tavoui/SegmentBar.h>

#include <functional>

/** DIRECT or DAW REC: how this instance's pads reach the sound. In DAW REC they go through the GLIMMERDOVE
    bridge of this computer, which plays them out of its MIDI port for the DAW to record. The switch watches for
    that bridge, offers to start it when it is missing, and turns DAW REC on by itself once a bridge it started
    shows up. Message thread only.
*/
class RouteSwitch final : public tavo::ux::SegmentBar,
                          private juce::Timer
{
public:
    static constexpr int refreshIntervalMs = 250;
    static constexpr double defaultStartWatchMs = 12000.0;  // a bridge that starts takes a few seconds to join the room

    explicit RouteSwitch (gd_touchfield::SystemicProcessor& processor);
    ~RouteSwitch() override;

    /** The bridge program: the installation setting GLIMMERDOVE_PROGRAM, else the installed bridge. */
    static juce::File getBridgeProgramFile();

    /** A bridge of the room runs on this computer: it is ourselves, or it announced this computer's name and
        is reached at a loopback address or one of this computer's own. */
    bool isBridgeHere() const;

    /** One line on the room's bridges, for the diagnostics log. */
    juce::String describeRoute() const;

    void setConnectionMode (bool daemon);
    void segmentClicked (bool dawRec);
    void openBridgeHelp();
    void startBridge();
    void refresh();

    //==============================================================================
    class BridgeHelp final : public juce::Component
    {
    public:
        static constexpr int widthPx = 340;

        BridgeHelp();

        void setStatus (const juce::String& text, bool showStart);
        int getPreferredHeight (bool startVisible) const;
        const juce::String& getStatus() const noexcept        { return status; }

        void resized() override;
        void paint (juce::Graphics&) override;

        std::function<void()> onStart;
        juce::String status;
        juce::TextButton startButton { "START GLIMMERDOVE bridge" };
    };

    /** What the switch shows and the help says */
    static constexpr const char* installMissingText = "GLIMMERDOVE isn't installed on this computer: reinstall TAVO to add it.";
    static constexpr const char* startingText = "Starting GLIMMERDOVE...";
    static constexpr const char* wouldNotStartText = "GLIMMERDOVE wouldn't start. Reinstall TAVO, or start it yourself.";
    static constexpr const char* noAnswerText = "GLIMMERDOVE doesn't answer. If it is running, check it is in the same ROOM as TAVO (its menu or tray icon).";

    BridgeHelp* getOpenHelp() const noexcept                    { return help.getComponent(); }

    /** How long a START is watched for the bridge to arrive; shorter in tests. */
    double startWatchMs = defaultStartWatchMs;

    /** Replaces how the bridge program is started (tests); returns whether it was launched. */
    std::function<bool (const juce::File&)> launchProgram;

private:
    void timerCallback() override;
    void log (const juce::String& line) const;
    bool isDaemon() const;

    gd_touchfield::SystemicProcessor& processor;
    juce::Component::SafePointer<BridgeHelp> help;
    double startTimeMs = 0.0;
    juce::int64 routeStateKey = -1;   // the mode, the bridge and the channel, which is wider than the pluginId

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RouteSwitch)
};

/** The help's text block: the UI font at size 2 in a palette colour, 308 px wide. */
juce::TextLayout makeBridgeHelpTextLayout (const juce::String& text, int paletteColour);
