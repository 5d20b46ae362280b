#pragma once

#include "Actionable.h"
#include "GroupNode.h"
#include "HeldNotes.h"
#include "InstrumentLevels.h"
#include "MidiInbox.h"
#include "MidiProcessor.h"
#include "Outbox.h"
#include "Pipeline.h"
#include "SessionSyncNetwork.h"

#include <gd_networking/MidiMessage.h>
#include <gd_networking/Peer.h>
#include <gd_networking/ValueTreeSynchroniser.h>

#include <concurrentqueue/concurrentqueue.h>

#include <array>
#include <atomic>
#include <bitset>
#include <chrono>
#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace gd_touchfield
{

/** The session layer of one instance: the processing graph built from the session map, the MIDI that
    arrives from the room and the host, and the sends that nodes make.

    Threads: the graph is built on the message thread under pipelineLock (exclusive); processMidi runs on
    the audio thread and only tries that lock; the message handlers run on socket threads and also only try
    it. Whatever the audio thread must send goes through a preallocated lock-free outbox that a thread of
    our own drains; that thread sleeps until the outbox wakes it.
*/
class Widget;

struct InstrumentLevelEntry;
class GroupActionMessage;
class InstrumentLevelsMessage;
class PipelineActionMessage;
class SoundSourceActionMessage;
class WidgetActionMessage;

class SystemicProcessor : public gd_networking::Peer,
                          public gd_networking::Peer::PeerConnectedListener,
                          public gd_networking::Peer::PeerDisconnectedListener,
                          public gd_networking::Peer::PeerPathChangedListener,
                          private juce::ValueTree::Listener
{
public:
    /** /midi and pending events carry at most this many bytes inline, so that they move between threads
        and wait for their block without touching the heap; longer SysEx does not take part.
    */
    static constexpr int maxMidiBytes = 32;

    static constexpr int maxSenders = 64;                   // senders tracked at once (a room holds 16 instances)
    static constexpr int pendingMidiCapacity = 4096;        // events waiting for a later block
    static constexpr int outboxCapacityBytes = 256 * 1024;  // what the audio thread may queue between drains
    static constexpr int maxIncomingMidiPerBlock = 128;     // taken per block: 128 SysEx of 32 bytes fit the block buffers
    static constexpr int actionLogSize = 64;
    static constexpr int jitterWindowSize = 16;
    static constexpr int graphBufferBytes = 8192;           // preallocated storage of each entry's buffers
    static constexpr int maxBlockSize = 8192;

    static constexpr double windowResetMs = 1000.0;         // a sender clock jump beyond this starts a fresh window
    static constexpr double maximumWaitMs = 250.0;          // a late event is worse than an uneven one beyond this
    static constexpr juce::int64 lateNoteOnMs = 3000;       // a note-on sent this long before its note-off arrived is over

    //==============================================================================
    struct IncomingMidiMessage
    {
        std::array<juce::uint8, maxMidiBytes> bytes {};
        int numBytes = 0;
        juce::int64 senderTime = 0;
        juce::Uuid sender = juce::Uuid::null();
    };

    struct PeerToRelease
    {
        juce::Uuid peer = juce::Uuid::null();
        bool forget = false;
    };

    struct ActionLogEntry
    {
        const Actionable* node = nullptr;
        juce::String destination;
        juce::String address;
        juce::StringArray arguments;
    };

    enum class EdgeKind
    {
        flow = 0,
        send = 1
    };

    struct ProcessingEntry
    {
        explicit ProcessingEntry (MidiProcessor& s);

        MidiProcessor* stage;
        juce::MidiBuffer gestureBuffer;
        juce::MidiBuffer outputBuffer;
        std::vector<ProcessingEntry*> flowTargets;      // filled when the graph is finished
    };

    struct Edge
    {
        ProcessingEntry* from = nullptr;
        ProcessingEntry* to = nullptr;
        EdgeKind kind = EdgeKind::flow;
    };

    /** One sender's jitter window. */
    struct MidiSourceState
    {
        static constexpr juce::int64 none = std::numeric_limits<juce::int64>::min();

        std::array<juce::int64, jitterWindowSize> offsets;
        int index = 0;
        juce::int64 lastRelease = none;

        MidiSourceState()      { reset(); }
        void reset();
    };

    /** A peer as the session sees it: who it is and whether it keeps a PLUGIN of its own. */
    struct MetPeer
    {
        juce::Uuid uuid;
        juce::String name;
        bool isSessionHolder = false;
    };

    class SessionEditListener
    {
    public:
        virtual ~SessionEditListener() = default;
        virtual void sessionEditEnded() = 0;
    };

    class ClockTimer;

    //==============================================================================
    SystemicProcessor();
    ~SystemicProcessor() override;

    SystemicProcessor (const SystemicProcessor&) = delete;
    SystemicProcessor& operator= (const SystemicProcessor&) = delete;

    const juce::Uuid& getOwnUuid() const noexcept      { return getUuid(); }

    /** -1 while our PLUGIN is not in the map; then 0..15, our MIDI channel minus one. */
    int getPluginId() const noexcept                     { return pluginId.load (std::memory_order_acquire); }

    //==============================================================================
    // MIDI exchange

    /** Message thread: the rate and block size with which nodes are prepared; prepares every stage and
        starts every sender's window afresh.
    */
    void prepareMidi (double sampleRate, int blockSize);

    /** Audio thread, first in every host block. Re-channels the host MIDI, plays what the room sent through
        the jitter window, feeds the pad inputs and runs the graph; the graph's output is left in midi.
        What a block's buffers cannot hold waits for the next blocks, in order. Never waits, allocates or logs.
    */
    void processMidi (juce::MidiBuffer& midi, int numSamples, juce::AudioPlayHead* playHead);

    /** Socket thread: queues a /midi event with its sender. */
    void handleMidi (const gd_networking::MidiMessage& message, const juce::Uuid& sender);

    /** The path a peer's messages came through went silent: its held notes are released. */
    void peerMessagesMayBeLost (const juce::Uuid& uuid) override;

    /** A peer left: its held notes are released and its window is forgotten. */
    void releaseDepartedPeer (const juce::Uuid& uuid);

    juce::int64 getSampleClock() const noexcept          { return sampleClock; }

    /** Blocks in which nothing entered the graph and every stage was at rest, so that none of them ran (the audio
        thread's count, read between blocks). */
    juce::int64 getNumBlocksAtRest() const noexcept      { return numBlocksAtRest; }

    //==============================================================================
    // The room's session

    static constexpr int aloneTimerFirstMs = 3000;      // time to hear the room before starting alone
    static constexpr int aloneTimerRepeatMs = 400;
    static constexpr int requestsWithGreatestUuid = 2;
    static constexpr int requestsOtherwise = 12;
    static constexpr int maxPlugins = 16;
    static constexpr const char* sessionSyncId = "session-state";

    bool isSessionEstablished() const noexcept           { return sessionEstablished; }
    int getRequestCountdown() const noexcept             { return requestCountdown; }
    int getAloneTimerInterval() const noexcept;
    bool isRoomFull() const noexcept                     { return roomFull; }

    /** The AloneTimer's tick: alone (or without a live session holder) the session starts at once; with
        others, the map is asked for a few times before this peer starts it alone.
    */
    void aloneTimerTick();
    void establishSession();

    /** False when a live session holder (or a peer still being met) has a greater uuid than ours. */
    bool hasGreatestUuid() const;

    /** Called, posted, each time the session is established: the plug-in adds its PLUGIN here. */
    virtual void onSessionMapChanged() {}

    /** Message thread: the PLUGIN that a saver no longer running left in the room has just become ours, in place of
        the one its saved state holds. The plug-in takes from the saved one what only its project carries. */
    virtual void adoptedLeftBehindPlugin (juce::ValueTree /*adopted*/, const juce::ValueTree& /*saved*/) {}

    /** Puts a copy of the PLUGIN into the map as ours, under its pluginId when that is free, else the
        smallest free one; nothing when the room already holds 16.
    */
    void addOwnPlugin (const juce::ValueTree& plugin);
    juce::ValueTree findOwnPlugin() const;
    bool isPluginIdTaken (int id) const;
    int findFreePluginId() const;

    /** The free pluginId that a clash moves our PLUGIN to: among the owners that must leave a shared id, ours
        takes the free id of its rank in uuid order, so that owners who see the same clashes move apart. */
    int findFreePluginIdForMove() const;
    void removePlugin (int id);

    //==============================================================================
    // Keeping our PLUGIN in the room (message thread)

    static constexpr int departedPluginsDelayMs = 6500;     // per live peer with a greater uuid, which goes first

    /** The map listener's check after a change that may concern our PLUGIN: posts the repairs it needs. */
    void watchOwnPlugin();

    /** The repairs, each run from a posted callback after the change that asked for it is complete. */
    void removeStaleCopies();
    void resolvePluginIdClash();
    void restoreOwnPlugin();
    void reclaimOwnPlugin();

    /** True when the uuid is ours, a met peer's, or one we yielded our PLUGIN to. */
    bool isKnownOwner (const juce::Uuid& owner) const;

    /** True for a bridge whose last met session holder is the peer that leaves. */
    bool wasLastSessionHolder (const juce::Uuid& uuid) const;

    /** Removes the PLUGINs of the peers that left (the DepartedPluginsTimer, or at once). */
    void removeDepartedPlugins();

    /** Moving to another room: the map is emptied and our PLUGIN is carried there once its session starts. */
    void onRoomChanged (int oldRoom, int newRoom) override;
    /** Message thread: the visible pads of the session map, as room tiles of other peers show this room. */
    juce::ValueTree getRoomPreviewContent() override;
    void resetSession();
    juce::ValueTree makeCarryState (const juce::ValueTree& plugin) const;
    static juce::ValueTree findOwnPluginInSavedState (const juce::ValueTree& savedState);

    bool isDepartedPluginsTimerRunning() const noexcept  { return departedPluginsTimer.isTimerRunning(); }
    int getDepartedPluginsTimerInterval() const noexcept { return departedPluginsTimer.getTimerInterval(); }

    //==============================================================================
    // The saved session state (message thread, but setStateAsync: any thread)

    /** SYSTEMIC_PROCESSOR (peerUuid, room) with the synchroniser's state of the map. While a saved state waits
        for the message thread or for the room's session, it is that state, with its saver's PLUGIN as ours.
    */
    juce::ValueTree getState() const;

    /** Our PLUGIN as the instance holds it: the one of a saved state that waits for the message thread or for
        the room's session (a restore, or what a room change carries), else the one in the map. What a preset of
        the playground is made from while the instance waits for its place in a room. Message thread.
    */
    juce::ValueTree findHeldOwnPlugin() const;

    /** Queues setState for the message thread; anything but a SYSTEMIC_PROCESSOR with a peerUuid is ignored. */
    void setStateAsync (const juce::ValueTree& savedState);

    /** Brings a saved state back: the whole map into an empty room, the PLUGIN its saver left behind, or a
        copy of the saved PLUGIN as a new one. Waits for the room's session first when it must.
    */
    void setState (const juce::ValueTree& savedState);

    /** True when the map holds nothing, or nothing but empty PLUGINs of ours. */
    bool isMapPristine() const;

    bool hasPendingSavedState() const noexcept           { return pendingSavedState.has_value(); }

    /** True from setStateAsync until the saved state has reached the map, also while it waits for the room's
        session; a state kept outside a full room is not on its way. Any thread. */
    bool isSavedStateOnItsWay() const noexcept           { return savedStateOnItsWay.load (std::memory_order_acquire); }

    //==============================================================================
    // Connection mode and the bridges of the room

    static constexpr const char* daemonName = "GLIMMERDOVE";
    enum ConnectionMode { p2p = 0, daemon = 1, direct = 2 };

    /** 1 (DAEMON) only while a bridge is there to take the MIDI; every other request gives 0 (P2P). */
    void setConnectionMode (int requestedMode);
    int getConnectionMode() const noexcept               { return connectionMode.load (std::memory_order_acquire); }

    /** Ourselves first when we are the bridge, then the bridges met in the room in the order they came. */
    std::vector<juce::Uuid> getDaemonUuids() const;
    bool hasDaemon() const;

    /** The session's entries of the diagnostic report, as (name in the report, text). */
    std::vector<std::pair<juce::String, juce::String>> makeSessionReportEntries();

    /** The peer's entries and the session's. */
    void writeDiagnosticReport (gd_networking::DiagnosticReport& report) override;

    //==============================================================================
    // Message handlers (socket threads; the tests call them directly)

    void handlePipelineAction (const PipelineActionMessage& message, const juce::Uuid& sender);
    void handleGroupAction (const GroupActionMessage& message, const juce::Uuid& sender);
    void handleWidgetActionMessage (const WidgetActionMessage& message, bool local);
    void handleSoundSourceAction (const SoundSourceActionMessage& message, const juce::Uuid& sender);
    void handleInstrumentLevels (const InstrumentLevelsMessage& message, const juce::Uuid& sender);

    InstrumentLevels& getInstrumentLevels() noexcept     { return instrumentLevels; }

    // Peer listeners
    void peerConnected (const juce::Uuid& uuid, const gd_networking::PeerVersion& version) override;
    void peerDisconnected (const juce::Uuid& uuid) override;
    void peerPathChanged (const juce::Uuid& uuid, const gd_networking::PeerPath& path) override;

    //==============================================================================
    // Services for the loader and the nodes

    /** The first pipeline entered under an id stays. */
    void addPipeline (int pipelineId, std::unique_ptr<Pipeline> pipeline);

    /** Audio thread or inside a rebuild: the pipeline of an id, or null. */
    Pipeline* findPipeline (int pipelineId) const;

    /** Audio thread or inside a rebuild: the merge node of a group of ours (-1: our PLUGIN's), or null. */
    GroupNode* findGroupNode (int groupId) const;

    /** The peer that owns a pluginId, when it is known. */
    std::optional<juce::Uuid> findPeerOfPlugin (int pluginId) const;

    /** Hands a message to the sound source registered under an id; dropped when the table is being
        changed or nobody is registered there. Any thread; never waits.
    */
    void deliverToSoundSource (const juce::String& soundSourceId, const gd_networking::OSCMessage& message);

    /** Offers a note or controller event to the sound source registered under an id, without a message.
        True when nothing more is to be done: the sound source took it, or it was dropped (the table is
        being changed, nobody is registered there). False when the sound source takes it only as a
        message, which the caller then sends through deliverToSoundSource. Audio thread; never waits and
        never allocates.
    */
    bool deliverMidiToSoundSource (const juce::String& soundSourceId, const juce::MidiMessage& event, int samplePosition);

    /** Offers an action of the graph to the sound source registered under an id, to act at a sample of the
        current block (Actionable::acceptTimedAction). False when it did not take it: nobody is registered
        there, it takes the action only as a message, or the table is being changed; the caller then hands
        the message over as before. Audio thread; never waits and never allocates.
    */
    bool deliverTimedActionToSoundSource (const juce::String& soundSourceId, const juce::String& address, int samplePosition);

    /** Message thread: sound sources (one sampler engine per instrument group) come and go. */
    void registerSoundSource (const juce::String& soundSourceId, Actionable* soundSource);
    void unregisterSoundSource (const juce::String& soundSourceId);

    /** One registered sound source, with the notes that this instance's graph holds on it. */
    struct SoundSourceEntry
    {
        Actionable* soundSource = nullptr;

        // Note-ons that the graph delivered and whose note-offs it has not: what a rebuild must end. Written
        // by the audio thread inside the graph, read by a rebuild, which holds the graph's lock.
        std::shared_ptr<std::bitset<16 * 128>> heldByGraph = std::make_shared<std::bitset<16 * 128>>();
    };

    /** True on the thread that runs the graph, while it runs it (the audio thread inside processMidi). */
    static bool isRunningTheGraph() noexcept;

    /** The sound-source table as a change sees it while it holds the table's lock. */
    class SoundSourceTable
    {
    public:
        void add (const juce::String& soundSourceId, Actionable* soundSource)   { table[soundSourceId] = { soundSource }; }
        void remove (const juce::String& soundSourceId)                          { table.erase (soundSourceId); }

    private:
        friend class SystemicProcessor;
        explicit SoundSourceTable (std::unordered_map<juce::String, SoundSourceEntry>& t) : table (t) {}
        std::unordered_map<juce::String, SoundSourceEntry>& table;
    };

    /** Message thread: changes the table, and whatever the caller keeps beside it, in one hold of the
        sound-source lock. Every delivery to a sound source runs under that lock (tried, shared), so when this
        returns no delivery can still reach a sound source the change removed: it may be deleted. An owner
        that renders its sound sources on the audio thread tries the same lock (getSoundSourceLock), so one
        lock rules both.
    */
    void changeSoundSources (const std::function<void (SoundSourceTable&)>& change);

    /** The lock of the sound-source table: the audio thread and deliveries only try it, shared. */
    std::shared_mutex& getSoundSourceLock() noexcept     { return soundSourcesLock; }

    /** Audio thread: records one send; a full log drops the record, never the send. */
    void logAction (const Actionable* node,
                    const juce::String& destination,
                    const juce::String& address,
                    const gd_networking::OSCMessage& sent) noexcept;

    /** Takes the records out of the action log, oldest first; returns how many were read. */
    int readActionLog (const std::function<void (const ActionLogEntry&)>& reader);

    //==============================================================================
    // The session map and its loading (message thread)

    juce::ValueTree& getMap() noexcept                   { return map; }
    gd_networking::ValueTreeSynchroniser& getSynchroniser() noexcept    { return synchroniser; }

    /** How the synchroniser orders the children of a map node: sorted nodes by the canonical order, the
        steps of a chain as a sequence, the rest by identity.
    */
    virtual gd_networking::ChildOrder getChildOrder (const juce::ValueTree& node);

    /** The editor's time-of-day dial: 0 removes a value. These properties never rebuild the graph. */
    void setSunClock (float shiftHours, juce::int64 lockedMinute);

    /** The plug-in's level timer: writes our own cells and tells the room while something sounds, once
        more when it went quiet, and nothing while it stays quiet.
    */
    void publishInstrumentLevels (const std::vector<InstrumentLevelEntry>& entries);

    /** The VIEWPORTS child of the map, made when there is none. */
    juce::ValueTree getOrCreateViewports();

    /** The part of the map a device shows, in map units. */
    struct PeerViewport
    {
        float x = 0.0f, y = 0.0f, width = 1.0f, height = 1.0f;
        bool found = false;
    };

    /** The first VIEWPORT of the map whose `peerUuid` names this device; missing geometry reads as 0, 0, 1, 1.
        Message thread.
    */
    PeerViewport findPeerViewport (const juce::Uuid& peerUuid) const;

    /** Checks the map and, when it has no problem, rebuilds the graph, the routing tables, the widgets and
        the clock from it; otherwise everything stays as the last good load left it.
    */
    void loadSessionState();

    /** A session edit: map changes inside it rebuild once, when the outermost edit ends. */
    void beginSessionEdit() noexcept                     { ++sessionEditDepth; }
    void endSessionEdit();
    int getSessionEditDepth() const noexcept             { return sessionEditDepth; }

    void addSessionEditListener (SessionEditListener* listener)      { sessionEditListeners.add (listener); }
    void removeSessionEditListener (SessionEditListener* listener)   { sessionEditListeners.remove (listener); }

    /** Counts the loads that got past the map check (tests and the status report read it). */
    int getNumLoads() const noexcept                     { return numLoads; }

    /** The processing entry a pipeline or group destination of ours names, or null. */
    ProcessingEntry* findEntryForDestination (const juce::String& destinationText) const;

    /** The stage a pipeline destination names: inside a step or shake branch, the node that runs it. */
    MidiProcessor* resolvePipelineDestination (const Destination& destination) const;

    /** Step and shake nodes enter the branch pipelines they run while they are built. */
    enum class BranchOwnerKind { steps, shake };
    void registerBranchOwner (BranchOwnerKind kind, int pipelineId, PipelineNode* owner);

    Widget* findWidget (int widgetPluginId, int widgetId) const;

    /** The widget table, in (pluginId, widgetId) order; the touch fields build their components from it. */
    const std::map<std::pair<int, int>, std::unique_ptr<Widget>>& getWidgets() const noexcept    { return widgets; }

    /** Any thread but the audio thread: sends one message to one peer (ourselves included) through the
        session's network, as the widgets send their visibility actions and their MIDI.
    */
    void sendMessageTo (const gd_networking::OSCMessage& message, const juce::Uuid& target)   { sendToPeer (message, target); }
    const std::map<int, int>& getNoteWidgets() const noexcept      { return noteWidgets; }
    const std::map<int, int>& getCcxWidgets() const noexcept       { return ccxWidgets; }
    const std::map<int, int>& getCcyWidgets() const noexcept       { return ccyWidgets; }
    const std::map<int, juce::Uuid>& getPluginToPeer() const noexcept  { return pluginToPeer; }
    ClockTimer* getClockTimer() const noexcept                     { return clockTimer.get(); }

    //==============================================================================
    // The processing graph (built on the message thread)

    /** Replaces the graph: takes pipelineLock, clears the graph and every table, makes the root entry,
        runs build, then puts the entries in dependency order. False when the graph has a cycle: it then
        runs in build order.
    */
    bool rebuildGraph (const std::function<void()>& build);

    /** Inside rebuildGraph: a new entry for a stage (prepared storage, appended to the graph). */
    ProcessingEntry* addProcessingEntry (MidiProcessor& stage);
    void addEdge (ProcessingEntry* from, ProcessingEntry* to, EdgeKind kind);
    GroupNode* makeMergeNode();
    void enterGroupNode (int groupId, GroupNode* node);
    void enterPipelineEntry (int pipelineId, ProcessingEntry* entry);
    void setNotePipeline (int note, int pipelineId);
    void setControllerPipeline (int controller, int pipelineId);
    void setPeerOfPlugin (int pluginId, const juce::Uuid& uuid);

    ProcessingEntry* getRootEntry() const noexcept;
    const std::vector<std::unique_ptr<ProcessingEntry>>& getProcessingOrder() const noexcept   { return processingOrder; }

    /** Audio thread, under the graph's lock: every stage at rest. */
    bool isGraphAtRest() const noexcept;

    const std::vector<Edge>& getEdges() const noexcept                                         { return edges; }
    const std::map<int, int>& getNotePipelines() const noexcept                                { return notePipelines; }
    const std::map<int, int>& getControllerPipelines() const noexcept                          { return controllerPipelines; }
    double getSampleRate() const noexcept                                                      { return sampleRate; }
    int getBlockSize() const noexcept                                                          { return blockSize; }

    //==============================================================================
    // What leaves this instance

    /** Stops what calls back into this object from threads of its own (the outbox, the clock, the
        AloneTimer). The most derived class calls it first in its destructor, before its own members go,
        as it calls the peer's stop. Idempotent.
    */
    void shutdownSession();

    /** The audio thread, no lock: asks for audioThreadWoke to run soon on the outbox thread. It costs a
        semaphore post, so the audio thread can have the message thread's timers started without a lock.
    */
    void wakeFromAudioThread() noexcept;

    /** The outbox thread, after one or more wakeFromAudioThread calls; never once shutdownSession has run. */
    virtual void audioThreadWoke() {}

    /** The graph run's thread, no lock: queues a message for one peer; the outbox thread sends it. A full
        outbox drops the message. One producer: the audio thread (or whoever runs the graph).
    */
    bool queueMessageTo (const gd_networking::OSCMessage& message, const juce::Uuid& target);

    /** As queueMessageTo: a widget action of ours, handed to the widget on the outbox thread. */
    bool queueWidgetAction (int targetPluginId, int widgetId, const gd_networking::OSCMessage& inner);

    /** The audio thread's forms, with the message's address given: reading it from the message allocates. */
    bool queueWidgetAction (int targetPluginId, int widgetId, const juce::String& address,
                            const gd_networking::OSCMessage& inner) noexcept;

    /** As queueMessageTo: an action for a node, group or sound source of another instance, wrapped for it on
        the outbox thread (record: the kind, the peer, the ids; soundSourceId for a sound source).
    */
    bool queueWrappedAction (const Outbox::Record& record, const juce::String& address,
                             const gd_networking::OSCMessage& inner, const juce::String& soundSourceId = {}) noexcept;

    /** Outgoing messages dropped because the outbox was full, and /midi events dropped because their
        sender's queue was.
    */
    int getNumDroppedOutgoing() const noexcept           { return outbox.getNumDropped(); }
    int getNumDroppedMidi() const noexcept               { return incomingMidi.getNumDropped(); }

    /** Events dropped because pendingMidiCapacity events were already waiting for later blocks (a note-off
        makes room by dropping a waiting event that is not one).
    */
    int getNumDroppedWaitingMidi() const noexcept        { return droppedPendingMidi.load (std::memory_order_relaxed); }

    /** Sends what the outbox holds (the outbox thread; tests call it directly). */
    void sendQueuedMessages();

protected:
    /** The peer network under the session. */
    virtual void sendToPeer (const gd_networking::OSCMessage& message, const juce::Uuid& target);
    virtual void sendToAllPeers (const gd_networking::OSCMessage& message);

    /** The peers met in this room, without ourselves (message thread and the clock's thread). */
    virtual std::vector<MetPeer> getRoomPeers() const;

    /** Level messages go to the room unreliably (a lost one is followed by the next). */
    virtual void sendToAllPeersUnreliable (const gd_networking::OSCMessage& message);

    /** Whether this program keeps a PLUGIN of its own (a plug-in does, the bridge does not). */
    virtual bool isOwnSessionHolder();

    /** Wall-clock milliseconds since 1970; the clock tests give their own. */
    virtual juce::int64 getWallClockMs() const;

    /** Widget actions of ours, handed to the widget: only our own sends reach here. */
    virtual void handleWidgetAction (int targetPluginId, int widgetId, const gd_networking::OSCMessage& inner);

    void setPluginId (int newPluginId) noexcept      { pluginId.store (newPluginId, std::memory_order_release); }

    std::shared_mutex pipelineLock;         // exclusive: rebuild; shared try: audio thread and handlers

private:
    //==============================================================================
    struct PendingMidi
    {
        std::array<juce::uint8, maxMidiBytes> bytes {};
        int numBytes = 0;
        int offset = 0;
    };

    /** Held notes, last note-offs and the jitter window of one sender; fixed size so that the audio thread
        never allocates for a new sender.
    */
    struct SenderSlot
    {
        juce::Uuid uuid = juce::Uuid::null();
        bool inUse = false;
        bool hasWindow = false;
        juce::int64 lastUsed = 0;
        HeldNotes notes;
        MidiSourceState window;

        void clear();
    };

    /** One record of the action log as the audio thread writes it: texts cut to fixed buffers and numbers
        kept as they are, so that writing copies bytes and never allocates; readActionLog makes the texts.
    */
    struct ActionLogSlot
    {
        static constexpr int textBytes = 64;
        static constexpr int maxArguments = 8;

        struct Argument
        {
            char type = 0;                  // 'i', 'f', 's', or 0 for a type logged as empty text
            juce::int32 intValue = 0;
            float floatValue = 0.0f;
            std::array<char, textBytes> text {};
        };

        const Actionable* node = nullptr;
        std::array<char, textBytes> destination {};
        std::array<char, textBytes> address {};
        int numArguments = 0;               // of the send; only the first maxArguments are kept
        std::array<Argument, maxArguments> arguments {};
    };

    class OutboxThread;

    //==============================================================================
    bool trackHeldNotes (SenderSlot& slot, const juce::uint8* bytes, int numBytes, juce::int64 senderTime, bool check);
    int releaseHeldNotes (SenderSlot& slot, juce::int64 offset);
    SenderSlot* findSender (const juce::Uuid& uuid) noexcept;
    SenderSlot* findOrAddSender (const juce::Uuid& uuid) noexcept;
    juce::int64 scheduleRelease (MidiSourceState& state, juce::int64 senderTime);
    void appendPending (const juce::uint8* bytes, int numBytes, juce::int64 offset);
    bool makeRoomForPendingNoteOff (const juce::uint8* bytes, int numBytes) noexcept;

    /** Visits the host's channel events of a block, in order, on our channel. An all-notes-off or all-sound-off
        of a host channel is preceded by a note-off for each note the host holds on that channel. */
    template <typename Visitor>
    void forEachHostEvent (const juce::MidiBuffer& midi, int numSamples, Visitor&& visit);
    void queueReplay (const juce::uint8* bytes, int numBytes);

    /** The pipeline entry that a note or controller event feeds, or none. */
    ProcessingEntry* findFedEntry (const juce::uint8* bytes, int numBytes) const noexcept;
    void clearGraph();
    bool sortProcessingOrder();

    void requestRebuild();
    void registerHandlers();
    ProcessingEntry* loadGroup (const juce::ValueTree& node, int groupPluginId);
    ProcessingEntry* loadWidget (const juce::ValueTree& pad);
    ProcessingEntry* loadGestureInput (const juce::ValueTree& input, int widgetId, bool visible);
    ProcessingEntry* loadGroupPipeline (const juce::ValueTree& node, ProcessingEntry* mergeEntry);
    ProcessingEntry* appendPipelineEntries (Pipeline& pipeline);
    void makeWidgets (const juce::ValueTree& node, int widgetPluginId);
    void makeWidget (const juce::ValueTree& widgetNode, int widgetPluginId);
    void loadSends (const juce::ValueTree& node, int ownPluginId);
    void loadPipelineSends (const juce::ValueTree& node, int ownPluginId, int firstIndex);
    void loadElementSends (const juce::ValueTree& element, const juce::String& address);
    void loadClock();
    ProcessingEntry* findEntryOfStage (const MidiProcessor* stage) const;

    void valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeChildOrderChanged (juce::ValueTree& parent, int oldIndex, int newIndex) override;
    void valueTreeParentChanged (juce::ValueTree& child) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;

    //==============================================================================
    std::atomic<int> pluginId { -1 };
    bool roomFull = false;

    // Our PLUGIN in the room (message thread)
    juce::ValueTree lastSeenOwnPlugin;
    std::map<juce::Uuid, int> reclaimCounts;
    std::set<juce::Uuid> yieldedTo;
    std::set<juce::Uuid> departedPeers;
    bool duplicateCheckScheduled = false, clashCheckScheduled = false, removalCheckScheduled = false;
    std::optional<juce::ValueTree> pendingSavedState;

    // The newest state given to setStateAsync that the message thread has not reached yet, and how many are
    // on their way
    juce::CriticalSection queuedSavedStateLock;
    std::optional<juce::ValueTree> queuedSavedState;
    int numQueuedSavedStates = 0;
    std::atomic<bool> savedStateOnItsWay { false };
    bool carryOnRoomChange = true;

    /** The saved state the instance waits with, if any: a queued restore, else the pending one while the map
        holds no PLUGIN of ours. */
    std::optional<juce::ValueTree> findWaitingSavedState() const;

    /** Message thread: savedStateOnItsWay from the queue and the state that waits for the room's session. */
    void updateSavedStateOnItsWay();
    void applySavedState (const juce::ValueTree& savedState);
    bool resettingSession = false;

    struct DepartedPluginsTimer : juce::Timer
    {
        explicit DepartedPluginsTimer (SystemicProcessor& p) : processor (p) {}
        void timerCallback() override    { stopTimer(); processor.removeDepartedPlugins(); }
        SystemicProcessor& processor;
    };

    DepartedPluginsTimer departedPluginsTimer { *this };

    // Written on the message thread, read by whoever sends a pad's MIDI
    std::atomic<int> connectionMode { p2p };
    juce::CriticalSection daemonsLock;
    std::vector<juce::Uuid> daemons;

    bool isOurs (const juce::ValueTree& node) const;
    void noteDaemonConnected (const juce::Uuid& uuid, const gd_networking::PeerVersion& version);
    void noteDaemonDisconnected (const juce::Uuid& uuid);
    void notePluginPeerDisconnected (const juce::Uuid& uuid);
    void replaceMapContent (const juce::ValueTree& newContent);

    struct AloneTimer : juce::Timer
    {
        explicit AloneTimer (SystemicProcessor& p) : processor (p) {}
        void timerCallback() override    { processor.aloneTimerTick(); }
        SystemicProcessor& processor;
    };

    AloneTimer aloneTimer { *this };
    bool sessionEstablished = false;
    int requestCountdown = -1;
    InstrumentLevels instrumentLevels;
    bool lastLevelsWereActive = false;
    std::vector<std::unique_ptr<gd_networking::Peer::OSCMessageListener>> handlerRecords;

    juce::ValueTree map;
    SessionSyncNetwork syncNetwork { *this };
    gd_networking::ValueTreeSynchroniser synchroniser { syncNetwork, sessionSyncId, map };
    int sessionEditDepth = 0;
    bool rebuildPending = false;
    int numLoads = 0;
    juce::StringArray loggedMapProblems;        // message thread: what the last rebuild found wrong in the map
    juce::ListenerList<SessionEditListener> sessionEditListeners;

    // The graph's root stage passes both buffers on unchanged
    struct RootStage : public MidiProcessor
    {
        bool isAtRest() const noexcept override     { return true; }
    };

    // The graph: written only inside rebuildGraph, read by the audio thread and the handlers under a shared lock
    RootStage rootStage;
    std::vector<std::unique_ptr<ProcessingEntry>> processingOrder;
    std::vector<Edge> edges;
    std::map<int, std::unique_ptr<Pipeline>> pipelines;
    std::map<int, ProcessingEntry*> pipelineEntries;
    std::map<int, GroupNode*> groupNodes;
    std::vector<std::unique_ptr<GroupNode>> mergeNodes;
    std::map<int, int> notePipelines;
    std::map<int, int> controllerPipelines;
    std::map<int, juce::Uuid> pluginToPeer;
    std::map<int, int> noteWidgets, ccxWidgets, ccyWidgets;
    std::map<std::pair<int, int>, std::unique_ptr<Widget>> widgets;
    std::map<int, PipelineNode*> stepsOwners, shakeOwners;
    std::unique_ptr<ClockTimer> clockTimer;
    double sampleRate = 48000.0;
    int blockSize = 512;

    std::shared_mutex soundSourcesLock;     // exclusive: registration; shared try: deliveries
    std::unordered_map<juce::String, SoundSourceEntry> soundSources;

    // Graph deliveries that found the table busy: the audio thread offers them again in its next block.
    // The id is kept by its hash (made on the message thread), so that keeping it allocates nothing.
    struct RefusedDelivery
    {
        juce::uint64 soundSourceHash = 0;
        std::array<juce::uint8, 3> bytes {};
        int numBytes = 0;
    };

    static constexpr int refusedDeliveryCapacity = 1024;
    std::array<RefusedDelivery, refusedDeliveryCapacity> refusedDeliveries;
    int numRefusedDeliveries = 0;
    std::atomic<int> lostDeliveries { 0 };

    void keepRefusedDelivery (const juce::String& soundSourceId, const juce::MidiMessage& event) noexcept;

    // Notes the graph sent to other instances' sound sources and has not ended yet: a rebuild ends them too.
    // Audio thread inside the graph; a rebuild reads them holding the graph's lock. The id points into the
    // graph's own sends, which live until the rebuild has ended the notes.
    struct RemoteHeldNotes
    {
        juce::Uuid peer;
        const juce::String* soundSourceId = nullptr;
        std::bitset<16 * 128> notes;
    };

    static constexpr int remoteHeldCapacity = 64;
    std::array<RemoteHeldNotes, remoteHeldCapacity> remoteHeld;
    int numRemoteHeld = 0;

    struct OwedNotes;
    void releaseRemoteNotesHeldByGraph (const OwedNotes& owed);
    const juce::String& rememberRemoteId (const juce::String& id);
    std::vector<std::unique_ptr<juce::String>> remoteIds;

public:
    /** The graph run's thread: a note event sent to another instance's sound source, so that a rebuild can
        end what the graph leaves sounding there.
    */
    void trackRemoteNote (const juce::Uuid& peer, const juce::String& soundSourceId, const juce::uint8* bytes, int numBytes) noexcept;

private:
    void retryRefusedDeliveries() noexcept;
    bool buildGraph (const std::function<void()>& build);

    /** Marks the calling thread as running the graph (the audio thread inside processMidi). */
    struct GraphScope
    {
        GraphScope() noexcept;
        ~GraphScope();
    };
    void trackGraphNote (SoundSourceEntry& entry, const juce::uint8* bytes, int numBytes) noexcept;

    /** Notes a new node still has to end, by each sound source its events can reach: of this instance by id,
        of another by its owner and id. Those of a node that is not in the graph are owed to every sound source. */
    struct OwedNotes
    {
        std::map<juce::String, std::bitset<16 * 128>> bySoundSource;
        std::map<std::pair<juce::Uuid, juce::String>, std::bitset<16 * 128>> byRemoteSoundSource;
        std::bitset<16 * 128> everywhere;
    };

    void addOwedNotes (const MidiProcessor& stage, const std::bitset<16 * 128>& notes, OwedNotes& owed) const;
    void releaseNotesHeldByGraph (const OwedNotes& owed);

    // Actions from other threads that found the graph or the sound-source table busy: done, in order, as soon
    // as the lock is free (on the message thread, right after whatever held it)
    struct DeferredAction
    {
        enum class Kind { pipeline, group, widget, soundSource } kind = Kind::pipeline;
        int first = 0, second = 0;
        juce::String soundSourceId;
        std::unique_ptr<gd_networking::OSCMessage> message;
    };

    static constexpr size_t deferredActionCapacity = 4096;
    static constexpr std::chrono::milliseconds deferredPassBudget { 5 };     // of the message thread, per pass
    std::mutex deferredActionsLock;
    std::deque<DeferredAction> deferredActions;
    bool runningDeferredAction = false;     // under deferredActionsLock
    bool deferredPassPosted = false;        // under deferredActionsLock: a pass of runDeferredActions is on its way
    std::atomic<int> lostActions { 0 };

    void runOrDefer (DeferredAction action);
    bool tryRun (const DeferredAction& action);
    void runDeferredActions();
    /** Posts a pass of runDeferredActions unless one is on its way; nextPass: a pass's own follow-up, which waits
        for the next round of posted work. */
    void scheduleDeferredActions (bool nextPass = false);

    // The notes each peer holds on a node (pipeline, node index) or a sound source (by id) of ours, started by
    // its actions: they end when the peer goes, as its "/midi" notes do. A record per peer and target with a
    // note held, a bounded number of them and of each peer's; beyond that a note-on goes unrecorded. Socket and
    // message threads only: an action is recorded and handed on under the lock, so that the note-off made for
    // a departed peer never overtakes its note-on.
    struct ActionHeldNotes
    {
        juce::Uuid peer;
        DeferredAction::Kind kind = DeferredAction::Kind::pipeline;
        int first = 0, second = 0;
        juce::String soundSourceId;
        std::bitset<16 * 128> notes;
    };

    static constexpr size_t actionHeldNotesCapacity = 256;
    static constexpr size_t actionHeldNotesPerPeer = 32;
    std::mutex actionHeldNotesLock;
    std::vector<ActionHeldNotes> actionHeldNotes;

    void trackActionNote (const juce::Uuid& peer, DeferredAction::Kind kind, int first, int second,
                          const juce::String& soundSourceId, const gd_networking::OSCMessage& action);
    void releaseActionNotes (const juce::Uuid& peer);

    /** What a rebuild carried over from the old graph: the nodes (pipeline, index) that took over their old
        ones, those of step and shake branches among them when their owner took over too. */
    struct NodesCarriedOver
    {
        std::set<std::pair<int, int>> nodes;
    };

    void forgetActionNotesEndedByRebuild (const NodesCarriedOver& carried);

    // MIDI exchange: the queues have many producers; everything else belongs to the audio thread
    MidiInbox<IncomingMidiMessage> incomingMidi;    // pendingMidiCapacity events per sender
    moodycamel::ConcurrentQueue<PeerToRelease> peersToRelease;
    std::array<SenderSlot, maxSenders> senders;
    std::array<PendingMidi, pendingMidiCapacity> pendingMidi;
    int numPendingMidi = 0;
    std::atomic<int> droppedPendingMidi { 0 };
    int hostFloor = 0;      // the latest position given to host events that wait for a busy graph
    HeldNotes hostNotes;    // the host's held notes, by the host's own channel (the audio thread)
    juce::int64 sampleClock = 0;
    juce::int64 numBlocksAtRest = 0;
    juce::MidiBuffer scratch;
    juce::MidiBuffer blockMidi;

    juce::AbstractFifo actionLog { actionLogSize };
    std::array<ActionLogSlot, actionLogSize> actionLogEntries;

    // One producer (the graph run) and one drainer at a time, so a plain ring does: nothing to allocate
    Outbox outbox { outboxCapacityBytes };
    std::atomic<bool> audioWakeRequested { false };
    std::mutex outboxDrainLock;
    std::unique_ptr<OutboxThread> outboxThread;
};

} // namespace gd_touchfield
