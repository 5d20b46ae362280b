#pragma once

#include <gd_networking/Address.h>
#include <gd_networking/AnnounceMessage.h>
#include <gd_networking/AnnounceMessageV1.h>
#include <gd_networking/DefinitionMessage.h>
#include <gd_networking/GetDefinitionMessage.h>
#include <gd_networking/HandlerList.h>
#include <gd_networking/HeardPeers.h>
#include <gd_networking/LocalInbox.h>
#include <gd_networking/MidiMessage.h>
#include <gd_networking/NetworkInterface.h>
#include <gd_networking/NetworkWatchdog.h>
#include <gd_networking/OneShotTimer.h>
#include <gd_networking/OSCMessage.h>
#include <gd_networking/PathHelloMessage.h>
#include <gd_networking/PeerContext.h>
#include <gd_networking/PeerContextMessage.h>
#include <gd_networking/PeerVersion.h>
#include <gd_networking/PingMessage.h>
#include <gd_networking/PongMessage.h>
#include <gd_networking/QuitMessage.h>
#include <gd_networking/RelayFrame.h>
#include <gd_networking/RoomDirectory.h>
#include <gd_networking/RoomPreviewMessage.h>
#include <gd_networking/RoomPreviewRequestMessage.h>
#include <gd_networking/TcpSocket.h>
#include <gd_networking/TimerCallbackCaller.h>
#include <gd_networking/WakeSemaphore.h>
#include <gd_networking/UdpSocket.h>

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace gd_networking
{

class DiagnosticReport;

/** Where a peer is reached: the host of its current path and the ports of its announce. */
struct PeerAddress
{
    juce::String host;
    int udpPort = -1;
    int tcpPort = -1;

    bool operator== (const PeerAddress& o) const noexcept { return host == o.host && udpPort == o.udpPort && tcpPort == o.tcpPort; }
    bool operator!= (const PeerAddress& o) const noexcept { return ! operator== (o); }
};

/** One address at which a peer of our room is heard. */
struct PeerPath
{
    juce::String address;
    juce::int64 lastHeardMs = 0;
    juce::int64 sinceMs = 0;
    bool usb = false;
    bool peerSaysUsb = false;

    bool isUsbLike() const noexcept                 { return usb || peerSaysUsb; }
    void refresh (juce::int64 t) noexcept;

    /** A USB link shows traffic at least every 1500 ms while it lives; a LAN path is given twice as long before
        it counts as silent. */
    static constexpr juce::int64 usbAliveMs = 1500;
    static constexpr juce::int64 lanAliveMs = 3000;

    juce::int64 aliveLimitMs() const noexcept       { return isUsbLike() ? usbAliveMs : lanAliveMs; }
};

/** A /path-hello kept until the path it speaks of is heard. */
struct PendingPathHello
{
    juce::Uuid uuid = juce::Uuid::null();
    juce::String address;
    int port = -1;
    bool usb = false;
    bool peerSaysUsb = false;
    juce::int64 receivedMs = 0;
};

/** What goes on in one room, as a peer of that room described it. */
struct RoomPreview
{
    int room = 0;
    juce::uint64 hash = 0;                      // digestOfValueTree of the tree
    juce::Uuid uuid = juce::Uuid::null();       // the peer that built it
    juce::ValueTree tree;                       // a ROOM_PREVIEW tree, shared
};

/** The paths of one peer, with the ports of its announce. */
struct PeerPathEntry
{
    int udpPort = -1;
    int tcpPort = -1;
    std::vector<PeerPath> paths;
    juce::String lastInboundVia;
    juce::int64 lastInboundMs = 0;
    bool silenceReported = false;
};

/** The network endpoint of one program instance: it announces itself, finds
    the other peers of its room, meets them over TCP and carries the typed
    messages of the rest of the system.

    The embedding class adds its listeners after construction and calls start
    last. Its destructor calls callbackTimer.cancelAll and stop first, since
    the socket threads call getPeerVersion and getPeerContext, then removes
    its listeners.

    Only met peers of this room reach the handlers with messages that act;
    peers that are known but still meeting get through with the meeting's own
    messages, and what this peer sends itself is always delivered (its sender
    uuid is this peer's own). Everything else is dropped and counted.

    Threads: start, stop, the rebinds, the timers and the handle... operations
    run on the message thread; the receive paths and the handlers run on the
    socket threads, and on the local delivery thread for what this peer sends
    itself; the send and look-up operations may be called from any
    thread, and the ...FromAudioThread sends from the audio thread.
*/
class Peer : public TimerCallbackCaller
{
public:
    //==============================================================================
    /** The transport a message came by. */
    enum class Protocol
    {
        tcp = 0,
        udp = 1
    };

    /** Who sent a message that is being handed to the handlers: this peer for what it sends itself, else the
        peer heard at the address (all zeros for none). Looked up only when a handler asks, since every handler
        sees every message and most of them leave it alone. */
    struct MessageSender
    {
        const Peer& peer;
        const Address& address;
        Protocol protocol;

        bool isLocal() const;
        juce::Uuid uuid() const;
    };

    /** A handler record. The owner keeps it alive while it is in the peer's list. */
    class OSCMessageListener
    {
    public:
        using Callback = std::function<void (const OSCMessage&, const Address&, Protocol)>;

        OSCMessageListener() = default;
        OSCMessageListener (Peer& owner, Callback cb) : callback (std::move (cb)), peer (&owner) {}

        /** A handler for one message class T: it sees only messages that read
            as a T, with the sender's uuid (all zeros for no known peer). */
        template <typename T>
        OSCMessageListener (Peer& owner, std::function<void (T&, juce::Uuid&)> handler)
            : peer (&owner)
        {
            callback = [p = &owner, h = std::move (handler)] (const OSCMessage& message, const Address& sender, Protocol protocol)
            {
                if (auto typed = T::fromOSCMessage (message))
                {
                    auto senderUuid = p->findPeerByAddress (sender, protocol);
                    h (*typed, senderUuid);
                }
            };
        }

        Callback callback = [] (const OSCMessage&, const Address&, Protocol) {};
        Peer* peer = nullptr;
    };

    class PeerConnectedListener
    {
    public:
        virtual ~PeerConnectedListener() = default;
        virtual void peerConnected (const juce::Uuid& uuid, const PeerVersion& version) = 0;
    };

    class PeerDisconnectedListener
    {
    public:
        virtual ~PeerDisconnectedListener() = default;
        virtual void peerDisconnected (const juce::Uuid& uuid) = 0;
    };

    class PeerPathChangedListener
    {
    public:
        virtual ~PeerPathChangedListener() = default;
        virtual void peerPathChanged (const juce::Uuid& uuid, const PeerPath& path) = 0;
        virtual void peerMessagesMayBeLost (const juce::Uuid& uuid) = 0;
    };

    class RoomsListener
    {
    public:
        virtual ~RoomsListener() = default;
        virtual void roomsChanged() = 0;
    };

    //==============================================================================
    static constexpr int defaultBroadcastPort = 17606;
    static constexpr int unicastPortSearchSpan = 255;
    static constexpr int tcpPortSearchOffset = 1001;
    static constexpr int tcpPortSearchSpan = 255;

    static constexpr int announceIntervalMs = 300;
    static constexpr int multicastTestDelayMs = 3000;
    static constexpr int cleanupIntervalMs = 500;
    static constexpr int pathCheckIntervalMs = 250;
    static constexpr int roomPreviewIntervalMs = 2000;

    static constexpr int readFailuresBeforeFailing = 10;
    static constexpr int announceFailuresBeforeFailing = 3;

    static constexpr juce::int64 answerThrottleMs = 1000;
    static constexpr int definitionTimeoutMs = 2000;
    static constexpr juce::int64 peerSilenceLimitMs = 5000;
    static constexpr juce::int64 answerMemoryMs = 5000;
    static constexpr juce::int64 freezeGapMs = 1000;

    /** Meetings begun and not yet answered, at most; a room holds 16 peers. */
    static constexpr int maxMeetingsUnderWay = 16;

    /** Announces received and not yet handled on the message thread, at most; the ones past it are dropped. */
    static constexpr int maxAnnouncesWaiting = 256;

    static constexpr int minRoom = 1;
    static constexpr int maxRoom = 16;

    static const juce::String waitingName;      // "Waiting..."
    static const juce::String unknownName;      // "Unknown"

    /** The sender host of messages this peer delivers to itself. It is no
        dotted address, so nothing that arrives from the network carries it. */
    static const juce::String localSenderHost;

    //==============================================================================
    Peer();
    virtual ~Peer();

    /** This program's version, sent in /definition. May be called on socket threads. */
    virtual PeerVersion getPeerVersion() = 0;

    /** Where this program runs, sent in /peerContext. May be called on socket threads. */
    virtual PeerContext getPeerContext() = 0;

    virtual void onRoomChanged (int oldRoom, int newRoom);
    virtual juce::ValueTree getRoomPreviewContent();
    virtual void onOwnAnnouncesNotHeard();

    //==============================================================================
    void start();
    void stop();

    bool isStarted() const noexcept                 { return started; }
    bool isReady() const;

    const juce::Uuid& getUuid() const noexcept      { return uuid; }
    int getRoom() const noexcept                    { return room.load(); }

    /** The discovery port: GD_NETWORKING_BROADCAST_PORT when it holds 1..65535, else 17606. */
    static int getBroadcastPort();

    /** How the discovery port is read from the environment's text (nullptr: unset). */
    static int broadcastPortFromText (const char* text);

    int getUnicastPort() const;
    int getTcpPort() const;

    void bindSockets (int preferredUdpPort, int preferredTcpPort);
    void startTimers();
    void rebindSockets();
    void rebindDiscoverySocket();
    NetworkDiagnosis diagnoseNetwork() const;

    //==============================================================================
    void sendAnnounce();
    void handleDiscoveryPacket (const juce::MemoryBlock& bytes, const Address& sender);
    void handleAnnounce (const juce::Uuid& u, const juce::String& host, int udpPort, int tcpPort,
                         int announcedRoom, juce::int64 time, bool direct);
    void handleOldAnnounce (const juce::Uuid& u, const juce::String& host, int udpPort, juce::int64 time);
    bool isOldBuildEntry (const juce::Uuid& u) const;
    void noteUnannouncedSender (const juce::String& host, const juce::Uuid& u, juce::int64 time);
    void reportDiscovery (juce::int64 now);

    HeardPeers heardPeers;
    RoomDirectory roomDirectory;

    //==============================================================================
    void addPeerConnectedListener (PeerConnectedListener*);
    void removePeerConnectedListener (PeerConnectedListener*);
    void addPeerDisconnectedListener (PeerDisconnectedListener*);
    void removePeerDisconnectedListener (PeerDisconnectedListener*);
    void addPeerPathChangedListener (PeerPathChangedListener*);
    void removePeerPathChangedListener (PeerPathChangedListener*);
    void addOSCMessageListener (OSCMessageListener*);
    /** Adds a record that the list keeps alive while it is in it or being called. */
    void addOSCMessageListener (std::shared_ptr<OSCMessageListener>);
    /** Once this returns, the record runs on no other thread and is never called again. */
    void removeOSCMessageListener (OSCMessageListener*);
    int getNumOSCMessageListeners() const;
    void addRoomsListener (RoomsListener*);
    void removeRoomsListener (RoomsListener*);

    bool isKnownPeer (const juce::Uuid&) const;
    PeerAddress addressOf (const juce::Uuid&) const;
    std::map<juce::Uuid, PeerAddress> addressSnapshot() const;
    juce::Uuid findPeerByAddress (const Address&, Protocol) const;
    std::vector<PeerPath> getPathsTo (const juce::Uuid&) const;
    bool hasTcpConnectionTo (const juce::Uuid&) const;

    void sendTo (const OSCMessage&, const juce::Uuid&);
    void sendToAll (const OSCMessage&);
    void sendToAllUnreliable (const OSCMessage&);
    void sendDatagram (juce::MemoryBlock&& bytes, const Address&);
    void sendOverTcp (juce::MemoryBlock&& bytes, const Address&, double deadlineMs);
    static double sendDeadlineFor (const OSCMessage&);

    /** Audio-thread sends: they neither allocate nor lock. They copy into a
        preallocated queue, post the semaphore that the sending thread sleeps
        on (a system call only while it sleeps) and return at once; that
        thread serialises and sends. Meant for one thread (the audio thread):
        a call made while another thread is inside one of them is refused.
        Return false, and count, when the queue is full or the bytes are longer
        than a slot holds; nothing is sent then. Everything else sends with
        sendTo and sendToAll. */
    bool sendMidiFromAudioThread (const juce::uint8* midiBytes, int numBytes, juce::int64 senderTime, const juce::Uuid& destination);
    bool sendMidiToAllFromAudioThread (const juce::uint8* midiBytes, int numBytes, juce::int64 senderTime);
    bool sendPacketFromAudioThread (const void* packetBytes, int numBytes, const juce::Uuid& destination);
    bool sendPacketToAllFromAudioThread (const void* packetBytes, int numBytes);

    /** Messages dropped because their sender was no met peer of this room. */
    juce::int64 getDroppedFromStrangersCount() const noexcept { return droppedFromStrangers.load(); }

    /** Announces carrying a met peer's uuid from a host that is none of its paths, ignored. */
    juce::int64 getIgnoredAnnouncesCount() const noexcept     { return ignoredAnnounces.load(); }
    juce::int64 getAudioSendsDroppedCount() const noexcept    { return audioSendsDropped.load(); }
    /** What this peer sends itself waits here for its own delivery thread. */
    const LocalInbox& getLocalInbox() const noexcept          { return localInbox; }

    //==============================================================================
    void requestWithTimeout (const OSCMessage& message, const juce::Uuid& destination,
                             std::function<void (const DefinitionMessage&, const juce::Uuid&)> onReply,
                             std::function<void()> onTimeout);
    void handleDefinition (const DefinitionMessage& reply, const juce::Uuid& sender);
    void handleDefinitionTimeout (const juce::Uuid&);
    /** Forgets every other peer filed at the host and TCP port of the peer just met. Message thread. */
    void forgetOthersAtAddressOf (const juce::Uuid&);
    void handlePeerQuit (const juce::Uuid&);
    PeerContext getContextOf (const juce::Uuid&) const;
    void noteTraffic (const Address& sender);
    juce::int64 lastActivityOf (const juce::Uuid&) const;
    void shiftTimesAfterFreeze (juce::int64 delta);
    void cleanupTick();

    /** A copy of the met peers: uuid to version ("Waiting..." while a meeting runs). */
    std::map<juce::Uuid, PeerVersion> getMetPeers() const;
    bool isMetPeer (const juce::Uuid&) const;
    /** True when the peer is met with a definition (no placeholder). */
    bool hasDefinitionOf (const juce::Uuid&) const;
    int countMeetingsUnderWay() const;

    //==============================================================================
    /** The text of this peer's "network/peers.txt" report entry: this peer,
        its interfaces, the peers it met and what it heard, with a verdict. */
    juce::String makePeersText();

    /** Message thread. Adds this peer's entries to a diagnostic report: "network/peers.txt" and
        "network/tcp-stats.txt". Layers above add theirs and call this. */
    virtual void writeDiagnosticReport (DiagnosticReport& report);

    //==============================================================================
    /** Carries what a USB relay link receives for this peer; only runs while a link is attached. */
    class RelayInbox;

    /** Attaches a relay link before start (message thread): from then on this peer's traffic goes through the
        link's frames instead of its sockets, until stop detaches it. The link must outlive the attachment. */
    void attachRelayLink (RelayLink& link);
    /** A frame from the relay, on any thread: traffic goes to the relay inbox, the ports frame tells the relay's
        ports; anything else is ignored. */
    void handleRelayFrame (const void* data, size_t numBytes);
    bool isRelayed() const;
    RelayInbox& getRelayInbox() noexcept            { return *relayInbox; }

    //==============================================================================
    void setRoom (int requestedRoom);
    std::vector<juce::Uuid> getPeersInRoom (int roomNumber) const;
    std::map<int, std::vector<juce::Uuid>> getRoomMembership() const { return roomMembership; }
    void updateRoomMembership();
    void forgetRooms();
    void disconnectAllPeers();
    void disconnectPeer (const juce::Uuid&);
    void forgetPeer (const juce::Uuid&);
    void dropQueuedMessagesTo (const juce::Uuid&);

    /** This room's preview built now, or the cached preview of another room. */
    std::optional<RoomPreview> getRoomPreview (int roomNumber);
    /** Refreshes the own preview's hash and asks one peer of every other occupied room for its preview. */
    void publishRoomPreview();
    /** Answers a /room-preview-request of the peer `requester` (its uuid, its host and reply port). */
    void handleRoomPreviewRequest (const juce::Uuid& requester, const Address& replyAddress, juce::uint64 knownHash);
    /** Keeps a /room-preview that came from senderHost. */
    void handleRoomPreview (const RoomPreviewMessage&, const juce::String& senderHost);

    /** Room views call these when they show and hide, each start matched by one stop: previews are asked for
        every 2000 ms while at least one view is on screen, and not at all otherwise. */
    void startWatchingRooms();
    void stopWatchingRooms();
    bool isWatchingRooms() const                    { return roomPreviewTimer.isTimerRunning(); }

    /** True only while setRoom disconnects the peers of the room being left. */
    std::atomic<bool> changingRoom { false };

    //==============================================================================
    void notePathHeard (const juce::Uuid&, const juce::String& address, juce::int64 t);
    /** The path checks run every 250 ms while the peer is started and a peer's path is known; a check
        that finds none stops them. Message thread. */
    void keepCheckingPaths();
    bool isCheckingPaths() const                    { return pathCheckTimer.isTimerRunning(); }
    void handlePathHello (const PathHelloMessage&, const Address& sender);
    void checkPathsOf (const juce::Uuid&, juce::int64 now);
    void forgetPathsOf (const juce::Uuid&);
    bool isUsbPath (const juce::String& address);

    static bool isLinkLocalAddress (const juce::String& address);
    static std::optional<NetworkInterface> findInterfaceFor (const juce::String& address, const std::vector<NetworkInterface>&);
    static int choosePathIndex (const std::vector<PeerPath>& paths, int current, juce::int64 now);

    //==============================================================================
    /** Sockets' health, written by socket threads. */
    std::atomic<int> discoveryReadFailures { 0 };
    std::atomic<int> unicastReadFailures { 0 };
    std::atomic<int> announceSendFailures { 0 };
    std::atomic<bool> socketKeepsFailing { false };
    std::atomic<bool> ownAnnouncesHeard { false };
    std::atomic<bool> ownAnnounceFiled { false };   // since the start or the last rebind; message thread writes

    int getWatchdogBackoffMs() const noexcept       { return watchdog.getBackoffMs(); }

    /** Wall-clock milliseconds for the peer's bookkeeping; tests may replace it. */
    std::function<juce::int64()> wallClock = [] { return juce::Time::currentTimeMillis(); };

    /** Time from start to the first announce sent, or -1 before one was sent. */
    juce::int64 getStartToFirstAnnounceMs() const noexcept { return startToFirstAnnounceMs.load(); }

protected:
    void dispatchToListeners (const OSCMessage&, const Address& sender, Protocol);
    void handleUnicastPacket (const juce::MemoryBlock& bytes, const Address& sender);
    void handleTcpMessage (const juce::MemoryBlock& bytes, const Address& sender);
    juce::MemoryBlock makeGreeting (const Address& remote);
    bool isActingMessageAllowed (const OSCMessage&, const juce::Uuid& sender, bool local) const;
    juce::ValueTree buildOwnRoomPreview();

    void watchdogTick();
    void beginMeeting (const juce::Uuid&, bool direct);
    void sendDirectAnswer (const juce::Uuid&, const juce::String& host, int udpPort, juce::int64 time);
    /** Hands a received announce to the message thread, unless maxAnnouncesWaiting wait there already; an
        unhurried one waits for the next announce tick there. */
    void postAnnounce (std::function<void()> handle, bool unhurried = false);
    /** Socket thread: the announce is our own, just as the message thread last filed it. */
    bool isOwnAnnounceAsFiled (const AnnounceMessage&, const juce::String& host) const;
    AnnounceMessage makeAnnounce() const;
    void choosePath (const juce::Uuid&, PeerPathEntry&, juce::int64 now);
    void applyPendingHellos (const juce::Uuid&, PeerPathEntry&);
    bool checkInboundSilence (const juce::Uuid&, PeerPathEntry&, juce::int64 now);
    void applyOwnAnnounceEntry (const juce::String& host, int udpPort, int tcpPort);
    void confirmPortChange (const juce::Uuid&);
    // Who may pass as a met peer: a host becomes a further path of a met peer
    // only with its greeting from there, and a TCP sender is that peer only
    // once its greeting named it at an address the peer is known at.
    bool isKnownHostOf (const juce::Uuid&, const juce::String& host) const;
    /** Whether the host is loopback or one of this machine's addresses. */
    bool isLocalHost (const juce::String& host) const;
    /** The same from the addresses as last looked up, without looking them up again. */
    bool isKnownLocalHost (const juce::String& host) const;
    juce::StringArray lookUpLocalAddresses() const;
    bool hasProvenPath (const juce::Uuid&, const juce::String& host, int tcpPort);
    void probeNewPath (const juce::Uuid&, const juce::String& host, int tcpPort, juce::int64 time);
    void ignoreAnnounceFromStranger (const juce::Uuid&, const juce::String& host, bool firstHeard);
    void rememberDeparture (const juce::Uuid&, juce::int64 now);
    bool departedFromElsewhere (const juce::Uuid&, const juce::String& host, juce::int64 now);
    void noteGreetingLocked (const juce::Uuid&, const juce::String& host, int port);
    juce::Uuid findGreetedSender (const Address&) const;

    void logLine (const juce::String& text) const;
    juce::String shortId (const juce::Uuid&) const;
    static juce::String hex (const juce::Uuid&);
    static bool isPlaceholder (const PeerVersion&);
    void drainAudioSends();
    juce::String makeHeardText (juce::int64 now);
    /** A line for each socket that found no free port, empty when every socket is bound. */
    juce::String makeBindFailureText() const;
    void finishBinding (int generation, int udpPort, int tcpPort, int preferredUdpPort, int preferredTcpPort);
    /** Tests ports on a thread of its own and binds what it found on the message thread. */
    void searchPorts (int preferredUdpPort, int preferredTcpPort);
    /** The search itself, on the search's thread. */
    void searchPortsNow (int generation, int broadcastPort, int preferredUdpPort, int preferredTcpPort);
    /** Starts the thread that sends what the audio thread queues; where none can be had, the watchdog retries. */
    void startAudioDrain();
    void stopPortSearch();
    /** The time-outs of the requests in flight; tests drive their clock. */
    OneShotTimer::PendingList& getPendingRequests() noexcept    { return pendingTimers; }

private:
    //==============================================================================
    struct AnnounceSendTimer : juce::Timer { explicit AnnounceSendTimer (Peer& p) : peer (p) {} void timerCallback() override; Peer& peer; };
    struct MulticastTestTimer : juce::Timer { explicit MulticastTestTimer (Peer& p) : peer (p) {} void timerCallback() override; Peer& peer; };
    struct DisconnectedPeersCleanupTimer : juce::Timer
    {
        explicit DisconnectedPeersCleanupTimer (Peer& p) : peer (p) {}
        void timerCallback() override;
        Peer& peer;
        juce::int64 lastTick = 0;
    };
    struct PathCheckTimer : juce::Timer { explicit PathCheckTimer (Peer& p) : peer (p) {} void timerCallback() override; Peer& peer; };
    struct NetworkWatchdogTimer : juce::Timer { explicit NetworkWatchdogTimer (Peer& p) : peer (p) {} void timerCallback() override; Peer& peer; };
    struct RoomPreviewTimer : juce::Timer { explicit RoomPreviewTimer (Peer& p) : peer (p) {} void timerCallback() override; Peer& peer; };

    /** What a claimed port change waits for before it is believed. */
    struct PortClaim
    {
        juce::String host;
        int udpPort = -1;
        int tcpPort = -1;
    };

    struct AudioSend
    {
        static constexpr int maxBytes = 1024;
        juce::Uuid destination = juce::Uuid::null();
        bool toAll = false;
        bool isMidi = false;
        juce::int64 senderTime = 0;
        int numBytes = 0;
        juce::uint8 bytes[maxBytes];
    };

    /** While relayed: the announce, or the identity until the relay's ports are known. False when not relayed. */
    bool sendAnnounceThroughRelay();
    /** While relayed: hands the bytes to the relay as a frame of this kind. False when not relayed. */
    bool sendThroughRelay (RelayFrame::Kind kind, const juce::MemoryBlock& bytes, const Address& destination);
    void detachRelayLink();

    bool enqueueAudioSend (const void* bytes, int numBytes, bool isMidi, juce::int64 senderTime,
                           const juce::Uuid& destination, bool toAll);
    void sendBytesToPeer (const juce::MemoryBlock& bytes, const juce::Uuid& destination, double deadlineMs);
    void sendBytesToAll (const juce::MemoryBlock& bytes, double deadlineMs);
    void deliverLocally (juce::MemoryBlock&& bytes);
    void eraseSilentPeer (const juce::Uuid&);
    void eraseMetPeer (const juce::Uuid&);

    //==============================================================================
    // Tables first: the sockets' threads use them until the sockets are gone.
    juce::Uuid uuid;
    std::atomic<int> room { 1 };
    std::atomic<bool> started { false };    // set on the thread that starts, read by the message thread

    mutable std::mutex metPeersMutex;               // guards metPeers and peerContexts
    std::map<juce::Uuid, PeerVersion> metPeers;
    std::map<juce::Uuid, PeerContext> peerContexts;
    std::map<juce::Uuid, juce::int64> lastHeardTimes;
    std::map<juce::Uuid, juce::int64> lastAnswerTimes;

    mutable std::mutex trafficMutex;
    std::map<std::pair<juce::String, int>, juce::int64> trafficTimes;

    mutable std::mutex addressMutex;
    std::map<juce::Uuid, PeerAddress> addressTable;

    mutable std::mutex pathsMutex;                  // taken before addressMutex or trafficMutex, never after
    std::map<juce::Uuid, PeerPathEntry> pathTable;
    std::vector<PendingPathHello> pendingHellos;

    std::mutex interfaceCacheMutex;
    std::vector<NetworkInterface> interfaceCache;
    juce::uint32 interfaceCacheTime = 0;

    // The machine's addresses as last looked up: by each network diagnosis, and whenever a host was not
    // among them. Our own announce comes back every 300 ms from one of them.
    mutable std::mutex localAddressesMutex;
    mutable juce::StringArray knownLocalAddresses;

    mutable std::mutex portClaimsMutex;
    std::map<juce::Uuid, PortClaim> portClaims;

    // Rooms and previews: message thread only.
    std::map<int, std::vector<juce::Uuid>> roomMembership;
    std::map<int, RoomPreview> previewCache;

    struct PreviewRequest
    {
        juce::Uuid lastAsked;           // a fresh random uuid, no peer's, until someone is asked
        bool awaitingReply = false;
    };

    std::map<int, PreviewRequest> previewRotation;
    juce::uint64 ownPreviewHash = 0;
    int numRoomWatchers = 0;            // the room views on screen, each counted once

    // (host, TCP port) whose greeting named the peer known there; under pathsMutex.
    std::map<std::pair<juce::String, int>, juce::Uuid> greetedSenders;
    // When a met peer's new USB-like host was last asked over TCP; message thread only.
    std::map<std::pair<juce::Uuid, juce::String>, juce::int64> pathProbeTimes;
    std::atomic<juce::int64> ignoredAnnounces { 0 };

    /** A peer erased as silent: for a while its uuid is met again only where it was. */
    struct DepartedPeer
    {
        std::vector<juce::String> hosts;
        juce::int64 erasedMs = 0;
    };

    static constexpr juce::int64 departedMemoryMs = 60000;
    static constexpr size_t maxDepartedPeers = 64;
    std::map<juce::Uuid, DepartedPeer> departedPeers;    // message thread only

    std::atomic<juce::int64> droppedFromStrangers { 0 };
    std::atomic<int> announcesWaiting { 0 };
    std::atomic<juce::int64> audioSendsDropped { 0 };

    NetworkWatchdog watchdog;
    std::atomic<juce::int64> startTimeMs { 0 };
    std::atomic<juce::int64> startToFirstAnnounceMs { -1 };

    // The port search runs on its own thread so that start never holds the
    // message thread for the port tests (up to 100 ms per port). It starts on
    // the thread that binds (a host's own thread while it constructs a
    // plug-in) and its result arrives on the message thread, which can come
    // first: the handle is set and joined under portSearchHandleLock only.
    std::thread portSearch;
    std::mutex portSearchHandleLock;
    std::atomic<bool> portSearchCancelled { false };
    std::atomic<bool> bindingPending { false };
    std::atomic<bool> portSearchFailed { false };   // no thread could be had for the last search
    int bindGeneration = 0;
    // Searches made again because the ports found were taken by the time they were to be bound; past the
    // limit the ports found are bound as they are, and a failed bind is left to the watchdog
    static constexpr int maxSearchRetries = 8;
    int searchRetries = 0;

    juce::AbstractFifo audioSendFifo { 256 };
    std::vector<AudioSend> audioSendSlots;
    std::atomic<bool> audioProducerBusy { false };
    std::atomic<bool> audioDrainRunning { false };
    WakeSemaphore audioSendsQueued;         // posted per queued send, and by stop
    std::thread audioDrainThread;
    LocalInbox localInbox;

    // The link is called under a shared hold and detached under an exclusive one, so no sender still uses a link
    // that stop has detached.
    mutable std::shared_mutex relayLinkLock;
    std::atomic<RelayLink*> relayLink { nullptr };
    std::atomic<int> relayUdpPort { -1 };
    std::atomic<int> relayTcpPort { -1 };
    std::unique_ptr<RelayInbox> relayInbox;

    juce::ListenerList<RoomsListener> roomsListeners;

protected:
    std::unique_ptr<UdpSocket> discoverySocket;
    std::unique_ptr<UdpSocket> unicastSocket;
    std::unique_ptr<TcpSocket> tcpSocket;

private:
    juce::ListenerList<PeerConnectedListener, juce::Array<PeerConnectedListener*, juce::CriticalSection>> peerConnectedListeners;
    juce::ListenerList<PeerDisconnectedListener, juce::Array<PeerDisconnectedListener*, juce::CriticalSection>> peerDisconnectedListeners;
    juce::ListenerList<PeerPathChangedListener, juce::Array<PeerPathChangedListener*, juce::CriticalSection>> peerPathChangedListeners;
    HandlerList<OSCMessageListener> oscMessageListeners;

    OSCMessageListener quitHandler;
    OSCMessageListener getDefinitionHandler;
    OSCMessageListener peerContextHandler;
    OSCMessageListener pingHandler;

    AnnounceSendTimer announceSendTimer { *this };
    MulticastTestTimer multicastTestTimer { *this };
    DisconnectedPeersCleanupTimer cleanupTimer { *this };
    PathCheckTimer pathCheckTimer { *this };
    NetworkWatchdogTimer networkWatchdogTimer { *this };
    RoomPreviewTimer roomPreviewTimer { *this };
    OneShotTimer::PendingList pendingTimers;

    JUCE_DECLARE_NON_COPYABLE (Peer)
};

} // namespace gd_networking
