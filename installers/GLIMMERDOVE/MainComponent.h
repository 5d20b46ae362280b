#pragma once

#include "EraeTouchFields.h"
#include "JitterBuffer.h"
#include "RoomTiles.h"
#include "UsbRelays.h"
#include "VirtualMidiPort.h"

#include <gd_networking/DelayedCalls.h>
#include <gd_networking/DiagnosticsComponent.h>
#include <gd_networking/MidiMessage.h>
#include <gd_networking/SessionRooms.h>
#include <gd_touchfield/ExternalDevicesMessage.h>
#include <gd_touchfield/SystemicProcessor.h>
#include <gd_touchfield/WindowMessage.h>
#include <tavoui/Switch.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <optional>
#include <set>

/** The bridge's window content and its peer in the room. As a peer named GLIMMERDOVE it takes the DAEMON
    role: plug-ins in DAW REC send it their pads' MIDI, which it plays out of its virtual MIDI port through
    the jitter buffer.
*/
class MainComponent final : public juce::Component,
                            public gd_touchfield::SystemicProcessor
{
public:
    static constexpr const char* versionText = "0.8.3";
    static constexpr int openerStopTimeoutMs = 2000;
    static constexpr int portCloseTimeoutMs = 3000;      // the held notes' note-offs leave first, for up to 1 s
    static constexpr int portRetryIntervalMs = 5000;     // a JACK server started later is found within this
    static constexpr int portWatchIntervalMs = 1000;     // a JACK server that ends under the open port is noticed within this

    /** What the bridge asks of its surroundings; tests give their own. */
    struct Environment
    {
        std::function<std::unique_ptr<VirtualMidiDriver>()> makeDriver;
        std::function<void (const juce::String& title, const juce::String& message, std::function<void()> onDismissed)> showWarning;
        std::function<void()> quit;
        int portRetryIntervalMs = MainComponent::portRetryIntervalMs;
        // The USB link host's settings; the bridge's own (makeUsbHostSettings) when not given
        std::optional<gd_usblink::HostSettings> usbHostSettings;
        std::function<std::unique_ptr<MidiDevices>()> makeMidiDevices;
    };

    /** The link host's settings: this computer's name in the hello, the companion app's port 17607, both
        backends, pings every 250 ms and a 3000 ms time-out. */
    static gd_usblink::HostSettings makeUsbHostSettings (const juce::String& computerName);
    static constexpr int companionAppPort = 17607;

    static constexpr int eraeAnnounceDelayMs = 500;     // a new instance has met us and set up its handlers

    MainComponent();
    explicit MainComponent (Environment environment);
    ~MainComponent() override;

    //==============================================================================
    void setRoom (int room);
    void sessionRoomsChanged (bool enabled);
    void onSessionRoomsSwitch (bool on);

    /** One room item of the tray menu: "5 - 2 peers", or "5 - empty" for a room nobody is in. */
    juce::String roomMenuLabel (int room);
    void updatePortState (int result, std::unique_ptr<VirtualMidiPort> openedPort);

    void handleIncomingPeerMidi (const gd_networking::MidiMessage& message, const juce::Uuid& sender);
    void handleWindowMessage (const gd_touchfield::WindowMessage& message, const juce::Uuid& sender);

    /** "/external-devices": the connected Erae controllers with their zone sizes (0 until they answered). */
    gd_touchfield::ExternalDevicesMessage makeExternalDevicesMessage() const;

    /** Logs a changed controller list and tells every TAVO instance in the room. */
    void announceEraeDevices();
    EraeConnect::EraeTouchFields& getEraeTouchFields() noexcept     { return *eraeFields; }

    const juce::String& getPortStatus() const noexcept          { return portStatus; }
    bool isForwardingMidi() const noexcept                       { return jitterBuffer.load() != nullptr; }
    bool areSessionRoomsEnabled() const noexcept                 { return roomsWatcher.getLastKnown(); }
    int getDroppedMidiCount() const noexcept                     { return droppedMidi.load(); }
    int getDroppedWindowCount() const noexcept                   { return droppedWindow.load(); }
    int getDelayedEraeAnnouncements() const noexcept             { return delayedEraeAnnouncements; }

    /** The bridge's settings file ("room"): GLIMMERDOVE/GLIMMERDOVE.settings in the user's XDG config folder;
        none when the user has no such folder. */
    static juce::File getSettingsFile();

    /** "Diagnostics" beside the settings file; none without a settings file, and then no log is kept. */
    static juce::File getLogsFolder();

    /** The report's entries: the session's and the network's, then "daemon/daemon.txt". */
    void writeDiagnosticReport (gd_networking::DiagnosticReport& report) override;
    juce::String makeDaemonText() const;

    /** Builds the whole report (logs and summary too) and writes it as one ZIP, whole or not at all. */
    bool saveDiagnosticReport (const juce::File& zipFile);

    //==============================================================================
    gd_networking::PeerVersion getPeerVersion() override;
    gd_networking::PeerContext getPeerContext() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    //==============================================================================
    static constexpr const char* introText = "GLIMMERDOVE bridge is a utility app that lets your DAW record MIDI from the TAVO plugin.";
    static constexpr const char* sessionRoomsTooltip = "For every TAVO and this app on this computer: off, everyone plays in room 1";

    juce::Rectangle<int> getHeaderArea() const noexcept             { return headerArea; }
    juce::Rectangle<int> getRoomsPanelArea() const noexcept         { return roomsPanelArea; }
    juce::Rectangle<int> getDiagnosticsPanelArea() const noexcept   { return diagnosticsPanelArea; }
    tavoui::Switch& getSessionRoomsSwitch() noexcept                { return sessionRoomsSwitch; }
    gd_networking::DiagnosticsComponent& getDiagnosticsPanel() noexcept { return diagnosticsPanel; }
    RoomTiles& getRoomTiles() noexcept                              { return roomTiles; }
    gd_usblink::Host& getUsbHost() noexcept                         { return *usbHost; }
    UsbRelays& getUsbRelays() noexcept                              { return *usbRelays; }

private:
    class PortOpener;
    class PortCloser;
    class NoteReleaser;
    class EraeAnnouncer;

    struct RetryTimer final : juce::Timer
    {
        explicit RetryTimer (MainComponent& o) : owner (o) {}
        void timerCallback() override      { stopTimer(); owner.startPortOpener(); }
        MainComponent& owner;
    };

    struct LossTimer final : juce::Timer
    {
        explicit LossTimer (MainComponent& o) : owner (o) {}
        void timerCallback() override      { owner.checkPortLost(); }
        MainComponent& owner;
    };

    void startPortOpener();
    void stopPortOpener();
    void closePort();
    void checkPortLost();
    void announceEraeDevicesTo (const juce::Uuid& peer);
    bool isRoomPeerNamedTavo (const juce::Uuid& sender) const;
    static std::unique_ptr<juce::PropertiesFile> openSettings();

    Environment environment;
    juce::String computerName;
    std::shared_ptr<VirtualMidiPort> port;     // shared with the thread that reopens it
    std::unique_ptr<Peer::OSCMessageListener> midiHandler, windowHandler;

    // Made once, on the message thread, when the port opens; the socket threads read it without a lock.
    // Deleted only after the handlers and the releaser are unregistered.
    std::unique_ptr<JitterBuffer> jitterBufferOwner;
    std::atomic<JitterBuffer*> jitterBuffer { nullptr };

    std::unique_ptr<NoteReleaser> noteReleaser;
    std::unique_ptr<PortOpener> portOpener;
    RetryTimer retryTimer { *this };
    LossTimer lossTimer { *this };
    gd_networking::DiagnosticsComponent diagnosticsPanel { *this };
    RoomTiles roomTiles { *this };
    juce::Rectangle<int> headerArea, roomsPanelArea, diagnosticsPanelArea;
    tavoui::Switch sessionRoomsSwitch { "Enable session rooms" };
    gd_networking::SessionRooms::Watcher roomsWatcher;
    std::unique_ptr<MidiDevices> midiDevices;
    std::unique_ptr<EraeConnect::EraeTouchFields> eraeFields;
    juce::String lastLoggedErae;
    std::unique_ptr<EraeAnnouncer> eraeAnnouncer;
    gd_networking::DelayedCalls eraeAnnouncementDelays;
    std::set<juce::Uuid> eraeAnnouncementsDue;     // message thread
    juce::String portStatus { "not open yet" };
    juce::String loggedPortStatus;         // message thread: the last port status written to the log
    std::atomic<int> droppedMidi { 0 }, droppedWindow { 0 };
    int delayedEraeAnnouncements = 0;      // message thread

    // Phones and tablets on a USB cable; the host is stopped before the relays and itself are destroyed
    std::unique_ptr<gd_usblink::Host> usbHost;
    std::unique_ptr<UsbRelays> usbRelays;

    JUCE_DECLARE_WEAK_REFERENCEABLE (MainComponent)
};
