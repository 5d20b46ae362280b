#include "MainComponent.h"

#include "JackMidiDriver.h"

#include <gd_networking/DiagnosticReport.h>
#include <gd_networking/Diagnostics.h>
#include <gd_networking/GetDefinitionMessage.h>
#include <tavoui/Fonts.h>

namespace
{
    const juce::String applicationName ("GLIMMERDOVE");
    const juce::String roomKey ("room");

    // The window's look
    const juce::Colour windowBackground (0xff0f0f10);
    const juce::Colour panelColour (0xff18181a);
    const juce::Colour introColour (0xffe2e2e6);
    constexpr float panelCorner = 10.0f;
    constexpr int introFontSize = 2;

    // The window's layout
    constexpr int headerHeightPx = 60;
    constexpr int marginPx = 8;
    constexpr int panelInsetPx = 6;
    constexpr int sectionExtraPx = 48;     // the switch row and the panel's edges around the tiles
    constexpr int switchRowPx = 28;

    juce::String statusTextFor (int result)
    {
        switch (result)
        {
            case VirtualMidiPort::opened:            return "open (JACK)";
            case VirtualMidiPort::noLibrary:         return "unavailable: JACK isn't installed (no libjack)";
            case VirtualMidiPort::noBus:             return "unavailable: no JACK server is running";
            case VirtualMidiPort::providedElsewhere: return "unavailable: another program provides it";
            default:                                 return "unavailable: JACK failed";
        }
    }
}

//==============================================================================
class MainComponent::PortOpener final : public juce::Thread
{
public:
    // With a port that was open once, that port is opened again: the jitter buffer goes on writing to it
    PortOpener (MainComponent& o, std::shared_ptr<VirtualMidiPort> portToReopen)
        : Thread ("MIDI port"), owner (&o), makeDriver (o.environment.makeDriver), reopened (std::move (portToReopen))
    {
    }

    void run() override
    {
        if (reopened != nullptr)
        {
            const auto result = reopened->reopen();

            if (! threadShouldExit())
                juce::MessageManager::callAsync ([weak = owner, result]
                {
                    if (auto* o = weak.get())
                        o->updatePortState (result, nullptr);
                });

            return;
        }

        auto port = std::make_shared<std::unique_ptr<VirtualMidiPort>> (std::make_unique<VirtualMidiPort> (makeDriver()));
        const auto result = (*port)->open();

        if (threadShouldExit())
            return;

        juce::MessageManager::callAsync ([weak = owner, result, port]
        {
            if (auto* o = weak.get())
                o->updatePortState (result, std::move (*port));
        });
    }

private:
    juce::WeakReference<MainComponent> owner;
    std::function<std::unique_ptr<VirtualMidiDriver>()> makeDriver;
    const std::shared_ptr<VirtualMidiPort> reopened;    // kept while the thread may use it, even past its owner
};

//==============================================================================
// Closes the port at quit. A JACK server that stopped answering holds the close inside the driver for as long as it
// stalls; like the opener, the thread needs nothing of ours but the port, which it takes along
class MainComponent::PortCloser final : public juce::Thread
{
public:
    explicit PortCloser (std::shared_ptr<VirtualMidiPort> portToClose)
        : Thread ("MIDI port closer"), port (std::move (portToClose))
    {
    }

    void run() override     { port.reset(); }

private:
    std::shared_ptr<VirtualMidiPort> port;
};

//==============================================================================
// Ends the notes of a peer that leaves, whose path changes or whose messages may have been lost (socket threads
// and the message thread). A note-off lost in a peer's silence would leave its note on in the DAW for as long as
// the peer stays
class MainComponent::NoteReleaser final : public Peer::PeerPathChangedListener,
                                          public Peer::PeerDisconnectedListener
{
public:
    explicit NoteReleaser (std::atomic<JitterBuffer*>& b) : buffer (b) {}

    void peerPathChanged (const juce::Uuid& uuid, const gd_networking::PeerPath&) override     { push (uuid, false); }
    void peerMessagesMayBeLost (const juce::Uuid& uuid) override                            { push (uuid, false); }
    void peerDisconnected (const juce::Uuid& uuid) override                                  { push (uuid, true); }

private:
    void push (const juce::Uuid& uuid, bool departed)
    {
        if (auto* b = buffer.load())
            b->release ({ uuid, departed });
    }

    std::atomic<JitterBuffer*>& buffer;
};

//==============================================================================
// Tells each TAVO instance that joins which Erae controllers the bridge has (socket threads). An instance that asks
// for our definition while we know it already is meeting us afresh: its view of us ended while ours of it went on
// (we stalled past its wait for a silent peer, or our ports moved), and it forgot our controllers with us. It hears
// of them again as a new one does
class MainComponent::EraeAnnouncer final : public Peer::PeerConnectedListener
{
    MainComponent& component;
    juce::WeakReference<MainComponent> owner;

public:
    explicit EraeAnnouncer (MainComponent& o) : component (o), owner (&o) {}

    void peerConnected (const juce::Uuid& uuid, const gd_networking::PeerVersion& version) override
    {
        if (version.name.startsWith ("TAVO"))
            announceSoon (uuid);
    }

    // Registered while the component lives: it runs on a socket thread, never after its removal
    Peer::OSCMessageListener definitionRequests { component, std::function<void (gd_networking::GetDefinitionMessage&, juce::Uuid&)> (
        [this] (gd_networking::GetDefinitionMessage&, juce::Uuid& sender)
        {
            if (component.isRoomPeerNamedTavo (sender))
                announceSoon (sender);
        }) };

private:
    void announceSoon (const juce::Uuid& uuid)
    {
        juce::MessageManager::callAsync ([weak = owner, uuid]
        {
            auto* o = weak.get();

            // One announcement at a time for an instance: its meeting and its request come together
            if (o == nullptr || ! o->eraeAnnouncementsDue.insert (uuid).second)
                return;

            o->eraeAnnouncementDelays.callAfterDelay (eraeAnnounceDelayMs, [weak, uuid]
            {
                if (auto* later = weak.get())
                {
                    later->eraeAnnouncementsDue.erase (uuid);
                    later->announceEraeDevicesTo (uuid);
                }
            });
        });
    }
};

//==============================================================================
MainComponent::MainComponent() : MainComponent (Environment {}) {}

MainComponent::MainComponent (Environment env)
    : environment (std::move (env)),
      computerName (juce::SystemStats::getComputerName()),
      roomsWatcher ([this] (bool enabled) { sessionRoomsChanged (enabled); })
{
    if (! environment.makeDriver)
        environment.makeDriver = [] { return std::make_unique<JackMidiDriver>(); };

    if (! environment.showWarning)
    {
        environment.showWarning = [] (const juce::String& title, const juce::String& message, std::function<void()> onDismissed)
        {
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message, "OK", nullptr,
                                                    juce::ModalCallbackFunction::create ([onDismissed] (int) { onDismissed(); }));
        };
    }

    if (! environment.makeMidiDevices)
        environment.makeMidiDevices = [] { return MidiDevices::makeSystemDevices(); };

    if (! environment.quit)
        environment.quit = [] { if (auto* app = juce::JUCEApplicationBase::getInstance()) app->systemRequestedQuit(); };

    midiHandler = std::make_unique<Peer::OSCMessageListener> (*this, std::function<void (gd_networking::MidiMessage&, juce::Uuid&)> (
        [this] (gd_networking::MidiMessage& message, juce::Uuid& sender) { handleIncomingPeerMidi (message, sender); }));
    windowHandler = std::make_unique<Peer::OSCMessageListener> (*this, std::function<void (gd_touchfield::WindowMessage&, juce::Uuid&)> (
        [this] (gd_touchfield::WindowMessage& message, juce::Uuid& sender) { handleWindowMessage (message, sender); }));
    noteReleaser = std::make_unique<NoteReleaser> (jitterBuffer);

    midiDevices = environment.makeMidiDevices();
    eraeFields = std::make_unique<EraeConnect::EraeTouchFields> (*this, *midiDevices);
    eraeAnnouncer = std::make_unique<EraeAnnouncer> (*this);
    addPeerConnectedListener (eraeAnnouncer.get());
    addOSCMessageListener (&eraeAnnouncer->definitionRequests);

    gd_networking::Diagnostics::initialise (applicationName, getLogsFolder());
    diagnosticsPanel.refresh();
    logLine (applicationName + " v" + versionText + " started, peer "
             + juce::String::toHexString (getUuid().getRawData(), 16, 0));

    eraeFields->onChange = [this] { announceEraeDevices(); };
    announceEraeDevices();

    auto room = 1;

    if (roomsWatcher.getLastKnown())
        if (auto settings = openSettings())
            room = settings->getIntValue (roomKey, 1);

    Peer::setRoom (room);

    startPortOpener();

    addOSCMessageListener (midiHandler.get());
    addOSCMessageListener (windowHandler.get());
    addPeerPathChangedListener (noteReleaser.get());
    addPeerDisconnectedListener (noteReleaser.get());

    roomTiles.setVisible (roomsWatcher.getLastKnown());
    roomTiles.onRoomClicked = [this] (int room) { setRoom (room); };
    addChildComponent (roomTiles);
    sessionRoomsSwitch.setOn (roomsWatcher.getLastKnown());
    sessionRoomsSwitch.setTooltip (sessionRoomsTooltip);
    sessionRoomsSwitch.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    sessionRoomsSwitch.onChange = [this] (bool on) { onSessionRoomsSwitch (on); };
    addAndMakeVisible (sessionRoomsSwitch);
    addAndMakeVisible (diagnosticsPanel);

    setOpaque (true);
    setSize (600, 400);
    setWantsKeyboardFocus (true);

    // Last: from here on the socket threads call back into this object
    start();

    // Devices on a USB cable join once this peer runs
    usbHost = std::make_unique<gd_usblink::Host> (environment.usbHostSettings.value_or (makeUsbHostSettings (computerName)));
    usbRelays = std::make_unique<UsbRelays> (*usbHost, this);
    usbHost->start();
}

gd_usblink::HostSettings MainComponent::makeUsbHostSettings (const juce::String& computerName)
{
    gd_usblink::HostSettings settings;
    settings.localHello.name = computerName.substring (0, 127);
    settings.localHello.platform = "Linux";
    settings.localHello.app = applicationName;
    settings.localHello.appVersion = versionText;
    settings.port = companionAppPort;
    settings.useUsbmux = true;
    settings.useLoopbackTcp = true;
    // 250 ms pings keep a live cable from looking silent; 3000 ms of silence after a hello ends the link
    settings.linkOptions.pingIntervalMs = 250;
    settings.linkOptions.timeoutMs = 3000;
    settings.linkOptions.quietNoticeMs = 0;
    return settings;
}

MainComponent::~MainComponent()
{
    // The relays' last /quit messages go out while this peer still runs
    usbHost->stop();
    usbRelays.reset();
    usbHost.reset();

    callbackTimer.cancelAll();

    removePeerDisconnectedListener (noteReleaser.get());
    removePeerPathChangedListener (noteReleaser.get());
    removeOSCMessageListener (windowHandler.get());
    removeOSCMessageListener (midiHandler.get());

    retryTimer.stopTimer();
    lossTimer.stopTimer();
    stopPortOpener();

    jitterBuffer = nullptr;

    // No message reaches the buffer any more: the notes the room's pads hold end while the port still takes them
    if (jitterBufferOwner != nullptr)
        jitterBufferOwner->endHeldNotes();

    jitterBufferOwner.reset();

    // Every controller leaves API mode; their touch fields live on our session
    removeOSCMessageListener (&eraeAnnouncer->definitionRequests);
    removePeerConnectedListener (eraeAnnouncer.get());
    eraeAnnouncementDelays.cancelAll();
    eraeFields.reset();
    midiDevices.reset();

    // The session's threads and the socket threads call our overrides: they stop before our members go
    shutdownSession();
    stop();

    closePort();
    masterReference.clear();
}

//==============================================================================
juce::File MainComponent::getSettingsFile()
{
    const auto folder = gd_networking::SessionRooms::getSettingsFolder();
    return folder == juce::File() ? juce::File() : folder.getChildFile (applicationName).getChildFile (applicationName + ".settings");
}

juce::File MainComponent::getLogsFolder()
{
    // The sibling of no file would be a folder in the file system's root
    const auto settings = getSettingsFile();
    return settings == juce::File() ? juce::File() : settings.getSiblingFile ("Diagnostics");
}

std::unique_ptr<juce::PropertiesFile> MainComponent::openSettings()
{
    const auto file = getSettingsFile();

    if (file == juce::File())
        return {};

    juce::PropertiesFile::Options options;
    options.applicationName = applicationName;
    options.filenameSuffix = "settings";
    options.folderName = applicationName;
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return std::make_unique<juce::PropertiesFile> (file, options);
}

void MainComponent::setRoom (int room)
{
    Peer::setRoom (room);

    if (auto settings = openSettings())
    {
        if (settings->getIntValue (roomKey, -1) != getRoom())
        {
            settings->setValue (roomKey, getRoom());
            settings->saveIfNeeded();
        }
    }

    repaint();
}

void MainComponent::onSessionRoomsSwitch (bool on)
{
    gd_networking::SessionRooms::setEnabled (on);

    // Read back: the watcher calls sessionRoomsChanged when what the file says differs from what it knew
    roomsWatcher.poll();

    if (sessionRoomsSwitch.on != roomsWatcher.getLastKnown())
        sessionRoomsSwitch.setOn (roomsWatcher.getLastKnown());
}

void MainComponent::sessionRoomsChanged (bool enabled)
{
    logLine (juce::String ("Session rooms ") + (enabled ? "enabled" : "disabled"));

    if (sessionRoomsSwitch.on != enabled)
        sessionRoomsSwitch.setOn (enabled);

    roomTiles.setVisible (enabled);

    if (! enabled)
        setRoom (1);

    resized();
    repaint();
}

juce::String MainComponent::roomMenuLabel (int room)
{
    const auto tile = gd_touchfield::makeRoomTile (*this, room);

    if (tile.kind == gd_touchfield::RoomTile::empty)
        return juce::String (room) + " - empty";

    return juce::String (room) + " - " + tile.text;
}

//==============================================================================
void MainComponent::startPortOpener()
{
    stopPortOpener();
    portOpener = std::make_unique<PortOpener> (*this, port);
    portOpener->startThread();
}

void MainComponent::stopPortOpener()
{
    if (portOpener == nullptr)
        return;

    portOpener->signalThreadShouldExit();

    // An open that hangs in the driver (a server that stopped answering) is left to end on its own, never killed:
    // a thread killed inside the driver unwinds through code that doesn't expect it, and the program aborted. The
    // thread needs nothing of ours but its own object and the port it reopens, which it shares; that object is
    // kept for good, as the thread may outlive us
    if (! portOpener->waitForThreadToExit (openerStopTimeoutMs))
    {
        [[maybe_unused]] auto* runsOn = portOpener.release();
        return;
    }

    portOpener.reset();
}

void MainComponent::closePort()
{
    if (port == nullptr)
        return;

    auto closer = std::make_unique<PortCloser> (std::move (port));

    // A port whose close hangs in the driver is left to it, never killed, so that the bridge still quits
    if (closer->startThread() && ! closer->waitForThreadToExit (portCloseTimeoutMs))
        [[maybe_unused]] auto* runsOn = closer.release();
}

void MainComponent::updatePortState (int result, std::unique_ptr<VirtualMidiPort> openedPort)
{
    // No server yet, or a failure that may pass: asked again, so that a JACK started later is used
    const auto retries = result == VirtualMidiPort::noBus || result == VirtualMidiPort::failed;
    portStatus = statusTextFor (result) + (retries ? ", retrying every 5 s" : "");

    // Where no server comes the port is retried for as long as the bridge runs: only a change is news
    if (portStatus != loggedPortStatus)
        logLine ("MainComponent: MIDI port " + portStatus);

    loggedPortStatus = portStatus;

    if (result == VirtualMidiPort::opened)
    {
        if (port == nullptr)
        {
            port = std::move (openedPort);
            jitterBufferOwner = std::make_unique<JitterBuffer> (*port);
            jitterBufferOwner->start();
            jitterBuffer = jitterBufferOwner.get();
        }

        lossTimer.startTimer (portWatchIntervalMs);
    }
    else if (result == VirtualMidiPort::providedElsewhere)
    {
        stop();
        environment.showWarning (applicationName,
                                 juce::String ("Another program already provides the \"") + VirtualMidiPort::portName + "\" MIDI port.",
                                 environment.quit);
    }
    else if (retries)
    {
        retryTimer.startTimer (environment.portRetryIntervalMs);
    }

    repaint();
}

void MainComponent::checkPortLost()
{
    if (port == nullptr || ! port->isLost())
        return;

    // The JACK server ended under the port: it is opened again as at start, once a server runs
    lossTimer.stopTimer();
    portStatus = "lost: the JACK server went away";
    logLine ("MainComponent: MIDI port " + portStatus);
    loggedPortStatus = portStatus;
    startPortOpener();
    repaint();
}

//==============================================================================
bool MainComponent::isRoomPeerNamedTavo (const juce::Uuid& sender) const
{
    if (sender.isNull() || sender == getUuid())
        return false;

    const auto met = getMetPeers();
    const auto found = met.find (sender);
    return found != met.end() && found->second.name.startsWith ("TAVO");
}

void MainComponent::handleIncomingPeerMidi (const gd_networking::MidiMessage& message, const juce::Uuid& sender)
{
    auto* buffer = jitterBuffer.load();

    // Only a plug-in instance of our room plays into the DAW, and this bridge itself: in DAW REC the pads of
    // its Erae controllers send their notes to the room's bridges, this one first, through its own loopback
    const auto fromThisBridge = sender == getUuid();

    if (buffer == nullptr || ! (fromThisBridge || isRoomPeerNamedTavo (sender)))
    {
        ++droppedMidi;
        return;
    }

    buffer->push ({ message.getMidiMessage(), message.getSenderTime(), sender });
}

void MainComponent::handleWindowMessage (const gd_touchfield::WindowMessage& message, const juce::Uuid& sender)
{
    if (sender.isNull() || (sender != getUuid() && ! isMetPeer (sender)))
    {
        ++droppedWindow;
        return;
    }

    const auto show = message.getWindow() == gd_touchfield::WindowMessage::show;

    callbackTimer.enqueue ([weak = juce::WeakReference<MainComponent> (this), show]
    {
        auto* self = weak.get();

        if (self == nullptr || self->getParentComponent() == nullptr)
            return;

        auto* window = self->getTopLevelComponent();

        if (show)
        {
            window->setVisible (true);
            window->toFront (true);
        }
        else
        {
            window->setVisible (false);
        }
    });
}

//==============================================================================
gd_touchfield::ExternalDevicesMessage MainComponent::makeExternalDevicesMessage() const
{
    std::vector<gd_touchfield::ExternalDevice> list;

    for (const auto& device : eraeFields->getDevices())
    {
        gd_touchfield::ExternalDevice entry;
        entry.deviceId = device.uuid;
        entry.name = device.displayName;
        entry.fallbackName = device.modelName;
        entry.aspectWidth = device.ready ? device.width : 0;
        entry.aspectHeight = device.ready ? device.height : 0;
        list.push_back (entry);
    }

    return gd_touchfield::ExternalDevicesMessage (std::move (list));
}

void MainComponent::announceEraeDevices()
{
    juce::StringArray names;

    for (const auto& device : eraeFields->getDevices())
        names.add (device.displayName);

    const auto text = names.isEmpty() ? juce::String ("none") : names.joinIntoString (", ");

    if (text != lastLoggedErae)
    {
        logLine ("Erae connected: " + text);
        lastLoggedErae = text;
    }

    const auto message = makeExternalDevicesMessage();

    for (const auto& [uuid, version] : getMetPeers())
        if (uuid != getUuid() && version.name.startsWith ("TAVO"))
            sendTo (message, uuid);
}

void MainComponent::announceEraeDevicesTo (const juce::Uuid& peer)
{
    if (isRoomPeerNamedTavo (peer))
    {
        sendTo (makeExternalDevicesMessage(), peer);
        ++delayedEraeAnnouncements;
    }
}

//==============================================================================
gd_networking::PeerVersion MainComponent::getPeerVersion()
{
    gd_networking::PeerVersion version;
    version.name = applicationName;

    const auto parts = juce::StringArray::fromTokens (versionText, ".", {});

    if (parts.size() == 3)
    {
        version.major = parts[0].getIntValue();
        version.minor = parts[1].getIntValue();
        version.patch = parts[2].getIntValue();
    }

    version.isSessionHolder = false;
    return version;
}

gd_networking::PeerContext MainComponent::getPeerContext()
{
    gd_networking::PeerContext context;
    context.hostName = computerName;
    context.dawName = "Standalone";
    return context;
}

//==============================================================================
juce::String MainComponent::makeDaemonText() const
{
    juce::String text;
    text << applicationName << " v" << versionText << "\n"
         << "MIDI port \"" << VirtualMidiPort::portName << "\": " << portStatus << "\n"
         << "Forwarding MIDI: " << (isForwardingMidi() ? "yes" : "no") << "\n"
         << "Session rooms: " << (roomsWatcher.getLastKnown() ? "enabled" : "disabled") << "\n";

    return text;
}

void MainComponent::writeDiagnosticReport (gd_networking::DiagnosticReport& report)
{
    SystemicProcessor::writeDiagnosticReport (report);
    report.setText ("daemon/daemon.txt", makeDaemonText());
}

bool MainComponent::saveDiagnosticReport (const juce::File& zipFile)
{
    const auto report = gd_networking::buildDiagnosticReport (*this);
    return gd_networking::writeReportZip (*report, zipFile);
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (windowBackground);
    g.setColour (panelColour);

    for (const auto& panel : { roomsPanelArea, diagnosticsPanelArea })
        if (! panel.isEmpty())
            g.fillRoundedRectangle (panel.toFloat(), panelCorner);

    g.setColour (introColour);
    g.setFont (tavoui::font (introFontSize, false));
    g.drawFittedText (introText, headerArea.withTrimmedLeft (panelInsetPx).withTrimmedRight (panelInsetPx),
                      juce::Justification::centredLeft, 2);
}

void MainComponent::resized()
{
    const auto clamp = [] (int v) { return std::max (0, v); };
    const auto w = getWidth();
    const auto h = getHeight();

    const auto headerH = std::min (headerHeightPx, h);
    headerArea = { marginPx, marginPx, clamp (w - 2 * marginPx), clamp (headerH - 2 * marginPx) };

    const auto tilesH = roomTiles.isVisible() ? RoomTiles::heightForWidth (w - 2 * marginPx - 2 * panelInsetPx) : 0;
    const auto sectionH = std::min (tilesH + sectionExtraPx, h - headerH);
    roomsPanelArea = { marginPx, headerH, clamp (w - 2 * marginPx), clamp (sectionH - marginPx) };

    const auto inner = roomsPanelArea.reduced (panelInsetPx);
    const auto rowH = std::min (switchRowPx, inner.getHeight());
    const auto switchWidth = sessionRoomsSwitch.measure ({}).x;
    sessionRoomsSwitch.setBounds (inner.getX() + 2, inner.getY() + 2, clamp (std::min (switchWidth, inner.getWidth() - 4)), clamp (rowH - 4));

    if (roomTiles.isVisible())
        roomTiles.setBounds (inner.getX(), inner.getY() + rowH, inner.getWidth(), clamp (inner.getHeight() - rowH));

    diagnosticsPanelArea = { marginPx, headerH + sectionH, clamp (w - 2 * marginPx), clamp (h - headerH - sectionH - marginPx) };
    diagnosticsPanel.setBounds (diagnosticsPanelArea.reduced (panelInsetPx));
}
