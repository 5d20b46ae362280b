#include "SystemicProcessor.h"

#include "GroupActionMessage.h"
#include "InputNode.h"
#include "NoteOffMessage.h"
#include "PipelineActionMessage.h"
#include "ReplayMessage.h"
#include "SoundSourceActionMessage.h"
#include "SoundSourceNode.h"
#include "SystemicProcessorClockTimer.h"
#include "TouchFieldIds.h"
#include "Widget.h"

#include <gd_networking/Diagnostics.h>

#include <typeinfo>

namespace gd_touchfield
{

//==============================================================================
class SystemicProcessor::OutboxThread : public juce::Thread
{
public:
    explicit OutboxThread (SystemicProcessor& p)
        : juce::Thread ("SystemicProcessor outbox"), processor (p)
    {
        startThread();
    }

    ~OutboxThread() override
    {
        signalThreadShouldExit();
        processor.outbox.wakeConsumer();
        stopThread (stopTimeoutMs);
    }

    void run() override
    {
        // Every record the audio thread queues posts the outbox's semaphore, which this thread sleeps on
        while (! threadShouldExit())
        {
            processor.sendQueuedMessages();
            processor.outbox.waitForRecords();

            if (processor.audioWakeRequested.exchange (false, std::memory_order_acq_rel) && ! threadShouldExit())
                processor.audioThreadWoke();
        }
    }

private:
    static constexpr int stopTimeoutMs = 2000;
    SystemicProcessor& processor;
};

//==============================================================================
SystemicProcessor::ProcessingEntry::ProcessingEntry (MidiProcessor& s)
    : stage (&s)
{
    gestureBuffer.ensureSize (graphBufferBytes);
    outputBuffer.ensureSize (graphBufferBytes);
}

void SystemicProcessor::MidiSourceState::reset()
{
    offsets.fill (none);
    index = 0;
}

void SystemicProcessor::SenderSlot::clear()
{
    uuid = juce::Uuid::null();
    inUse = false;
    hasWindow = false;
    lastUsed = 0;
    notes.clear();
    window.reset();
    window.lastRelease = MidiSourceState::none;
}

//==============================================================================
SystemicProcessor::SystemicProcessor()
    : map (TouchFieldIds::MAP),
      incomingMidi (pendingMidiCapacity),
      peersToRelease (maxSenders)
{
    for (auto& slot : senders)
        slot.clear();

    scratch.ensureSize (graphBufferBytes);
    blockMidi.ensureSize (graphBufferBytes);

    rebuildGraph ([] {});
    outboxThread = std::make_unique<OutboxThread> (*this);

    if (gd_networking::Diagnostics::isEnabled())
        gd_networking::Diagnostics::log ("starting peer with uuid " + getUuid().toString());

    map.addListener (this);
    synchroniser.childOrder = [this] (const juce::ValueTree& node) { return getChildOrder (node); };
    addPeerConnectedListener (this);
    addPeerDisconnectedListener (this);
    addPeerPathChangedListener (this);
    registerHandlers();

    // The embedding class starts the peer once it is fully built: handlers call its virtuals
    aloneTimer.startTimer (aloneTimerFirstMs);
}

SystemicProcessor::~SystemicProcessor()
{
    callbackTimer.cancelAll();
    shutdownSession();

    for (auto it = handlerRecords.rbegin(); it != handlerRecords.rend(); ++it)
        removeOSCMessageListener (it->get());

    removePeerPathChangedListener (this);
    removePeerDisconnectedListener (this);
    removePeerConnectedListener (this);
    map.removeListener (this);

    std::unique_lock<std::shared_mutex> lock (pipelineLock);
    clockTimer.reset();
    widgets.clear();
    clearGraph();
}

//==============================================================================
void SystemicProcessor::addPipeline (int pipelineId, std::unique_ptr<Pipeline> pipeline)
{
    if (pipeline != nullptr)
        pipelines.emplace (pipelineId, std::move (pipeline));
}

Pipeline* SystemicProcessor::findPipeline (int pipelineId) const
{
    const auto found = pipelines.find (pipelineId);
    return found != pipelines.end() ? found->second.get() : nullptr;
}

GroupNode* SystemicProcessor::findGroupNode (int groupId) const
{
    const auto found = groupNodes.find (groupId);
    return found != groupNodes.end() ? found->second : nullptr;
}

std::optional<juce::Uuid> SystemicProcessor::findPeerOfPlugin (int targetPluginId) const
{
    const auto found = pluginToPeer.find (targetPluginId);

    if (found == pluginToPeer.end())
        return std::nullopt;

    return found->second;
}

//==============================================================================
namespace
{
    // Set while this thread runs the graph (the audio thread inside processMidi): deliveries made there are
    // the graph's own, whose notes a rebuild must end, and must never wait or allocate
    thread_local bool runningTheGraph = false;

    bool isNoteOnBytes (const juce::uint8* d, int n) noexcept    { return n >= 3 && (d[0] & 0xF0) == 0x90 && d[2] != 0; }
    bool isNoteOffBytes (const juce::uint8* d, int n) noexcept   { return n >= 3 && ((d[0] & 0xF0) == 0x80 || ((d[0] & 0xF0) == 0x90 && d[2] == 0)); }
}

bool SystemicProcessor::isRunningTheGraph() noexcept     { return runningTheGraph; }
SystemicProcessor::GraphScope::GraphScope() noexcept     { runningTheGraph = true; }
SystemicProcessor::GraphScope::~GraphScope()             { runningTheGraph = false; }

void SystemicProcessor::trackGraphNote (SoundSourceEntry& entry, const juce::uint8* bytes, int numBytes) noexcept
{
    if (! runningTheGraph || entry.heldByGraph == nullptr)
        return;

    const auto key = (size_t) ((bytes[0] & 0x0F) * 128 + (bytes[1] & 0x7F));

    if (isNoteOnBytes (bytes, numBytes))
        entry.heldByGraph->set (key);
    else if (isNoteOffBytes (bytes, numBytes))
        entry.heldByGraph->reset (key);
}

void SystemicProcessor::deliverToSoundSource (const juce::String& soundSourceId, const gd_networking::OSCMessage& message)
{
    if (! runningTheGraph)
    {
        // Another thread's delivery goes behind the actions that wait already, as every action does: a note-off
        // that found the table free must not overtake its note-on that found it busy
        bool othersWait = false;

        {
            const std::lock_guard<std::mutex> waiting (deferredActionsLock);
            othersWait = ! deferredActions.empty() || runningDeferredAction;
        }

        if (othersWait)
        {
            runOrDefer ({ DeferredAction::Kind::soundSource, 0, 0, soundSourceId, std::make_unique<gd_networking::OSCMessage> (message) });
            return;
        }
    }

    std::shared_lock<std::shared_mutex> lock (soundSourcesLock, std::try_to_lock);

    if (! lock.owns_lock())
    {
        // The table is being changed. The graph's notes never come this way (deliverMidiToSoundSource keeps
        // them for the next block); another of its messages is lost and counted. Another thread's delivery
        // waits for the change to end.
        if (runningTheGraph)
            lostDeliveries.fetch_add (1, std::memory_order_relaxed);
        else
            runOrDefer ({ DeferredAction::Kind::soundSource, 0, 0, soundSourceId, std::make_unique<gd_networking::OSCMessage> (message) });

        return;
    }

    const auto found = soundSources.find (soundSourceId);

    if (found == soundSources.end() || found->second.soundSource == nullptr)
        return;

    // A sound source that takes events directly gets them the same way from a message as from a node of
    // this instance, so that all its notes meet in one queue. Only an event that stands for exactly this
    // address goes that way; anything else reaches the handlers as it was sent. The graph has offered its
    // events directly already.
    if (! runningTheGraph)
        if (const auto event = SoundSourceNode::readMidiEvent (message))
            if (found->second.soundSource->acceptMidiEvent (event->midi, event->samplePosition))
                return;

    found->second.soundSource->handleAction (message);
}

bool SystemicProcessor::deliverMidiToSoundSource (const juce::String& soundSourceId, const juce::MidiMessage& event, int samplePosition)
{
    std::shared_lock<std::shared_mutex> lock (soundSourcesLock, std::try_to_lock);

    if (! lock.owns_lock())
    {
        keepRefusedDelivery (soundSourceId, event);
        return true;
    }

    const auto found = soundSources.find (soundSourceId);

    if (found == soundSources.end() || found->second.soundSource == nullptr)
        return true;

    trackGraphNote (found->second, event.getRawData(), event.getRawDataSize());
    return found->second.soundSource->acceptMidiEvent (event, samplePosition);
}

bool SystemicProcessor::deliverTimedActionToSoundSource (const juce::String& soundSourceId, const juce::String& address,
                                                         int samplePosition)
{
    std::shared_lock<std::shared_mutex> lock (soundSourcesLock, std::try_to_lock);

    if (! lock.owns_lock())
        return false;

    const auto found = soundSources.find (soundSourceId);

    return found != soundSources.end() && found->second.soundSource != nullptr
            && found->second.soundSource->acceptTimedAction (address, samplePosition);
}

void SystemicProcessor::keepRefusedDelivery (const juce::String& soundSourceId, const juce::MidiMessage& event) noexcept
{
    const auto numBytes = event.getRawDataSize();

    if (numRefusedDeliveries >= refusedDeliveryCapacity || numBytes <= 0 || numBytes > 3)
    {
        lostDeliveries.fetch_add (1, std::memory_order_relaxed);
        return;
    }

    auto& kept = refusedDeliveries[(size_t) numRefusedDeliveries++];
    kept.soundSourceHash = (juce::uint64) soundSourceId.hashCode64();
    std::copy (event.getRawData(), event.getRawData() + numBytes, kept.bytes.begin());
    kept.numBytes = numBytes;
}

void SystemicProcessor::retryRefusedDeliveries() noexcept
{
    if (numRefusedDeliveries == 0)
        return;

    std::shared_lock<std::shared_mutex> lock (soundSourcesLock, std::try_to_lock);

    if (! lock.owns_lock())
        return;

    // In the order they were refused, at the start of this block
    for (int i = 0; i < numRefusedDeliveries; ++i)
    {
        const auto& kept = refusedDeliveries[(size_t) i];

        for (auto& [id, entry] : soundSources)
        {
            if ((juce::uint64) id.hashCode64() != kept.soundSourceHash || entry.soundSource == nullptr)
                continue;

            const juce::MidiMessage event (kept.bytes.data(), kept.numBytes);
            trackGraphNote (entry, kept.bytes.data(), kept.numBytes);

            // A sound source that takes only messages would need one built here: it is lost, and counted
            if (! entry.soundSource->acceptMidiEvent (event, 0))
                lostDeliveries.fetch_add (1, std::memory_order_relaxed);

            break;
        }
    }

    numRefusedDeliveries = 0;
}

void SystemicProcessor::addOwedNotes (const MidiProcessor& stage, const std::bitset<16 * 128>& notes, OwedNotes& owed) const
{
    // Message thread, inside a rebuild. Instruments share note numbers (each kit starts on note 0): a note a
    // node owes is owed only to the sound sources its events flow or are sent to, along the graph's edges and
    // by the sends of every node on the way, and another sound source holding the same number still gets its
    // note-off here.
    auto* start = findEntryOfStage (&stage);

    if (start == nullptr)
    {
        owed.everywhere |= notes;
        return;
    }

    std::vector<const ProcessingEntry*> toVisit { start };
    std::set<const ProcessingEntry*> visited { start };

    while (! toVisit.empty())
    {
        const auto* entry = toVisit.back();
        toVisit.pop_back();

        // A sound source node names its own; any node may also send to one by name, past the edges, of this
        // instance or of another
        if (auto* node = dynamic_cast<const PipelineNode*> (entry->stage))
        {
            std::set<SoundSourceAddress> reached;
            node->addSoundSourcesReached (reached);

            for (const auto& address : reached)
            {
                if (address.pluginId == -1 || address.pluginId == getPluginId())
                    owed.bySoundSource[address.id] |= notes;
                else if (const auto peer = findPeerOfPlugin (address.pluginId))
                    owed.byRemoteSoundSource[{ *peer, address.id }] |= notes;
            }
        }

        for (const auto& edge : edges)
            if (edge.from == entry && edge.to != nullptr && visited.insert (edge.to).second)
                toVisit.push_back (edge.to);
    }
}

void SystemicProcessor::releaseNotesHeldByGraph (const OwedNotes& owed)
{
    // Message thread, inside a rebuild: the old graph goes with whatever it would still have ended (pending
    // note-offs, the held notes of nodes that change or vanish), so every note it left on ends here
    std::shared_lock<std::shared_mutex> lock (soundSourcesLock);

    for (auto& [id, entry] : soundSources)
    {
        if (entry.soundSource == nullptr || entry.heldByGraph == nullptr || entry.heldByGraph->none())
            continue;

        const auto ownOwed = owed.bySoundSource.find (id);
        auto owedHere = owed.everywhere;

        if (ownOwed != owed.bySoundSource.end())
            owedHere |= ownOwed->second;

        for (size_t key = 0; key < entry.heldByGraph->size(); ++key)
        {
            if (! entry.heldByGraph->test (key) || owedHere.test (key))
                continue;

            const auto noteOff = juce::MidiMessage::noteOff ((int) key / 128 + 1, (int) key % 128);

            if (! entry.soundSource->acceptMidiEvent (noteOff, 0))
                entry.soundSource->handleAction (NoteOffMessage (noteOff, 0));

            entry.heldByGraph->reset (key);
        }
    }
}

void SystemicProcessor::trackRemoteNote (const juce::Uuid& peer, const juce::String& soundSourceId,
                                         const juce::uint8* bytes, int numBytes) noexcept
{
    const auto on = isNoteOnBytes (bytes, numBytes);

    if (! runningTheGraph || (! on && ! isNoteOffBytes (bytes, numBytes)))
        return;

    RemoteHeldNotes* entry = nullptr;

    for (int i = 0; i < numRemoteHeld && entry == nullptr; ++i)
        if (remoteHeld[(size_t) i].peer == peer && *remoteHeld[(size_t) i].soundSourceId == soundSourceId)
            entry = &remoteHeld[(size_t) i];

    if (entry == nullptr)
    {
        // A note-off for nothing held needs no record; with no room left a note-on goes unrecorded
        if (! on || numRemoteHeld >= remoteHeldCapacity)
            return;

        entry = &remoteHeld[(size_t) numRemoteHeld++];
        entry->peer = peer;
        entry->soundSourceId = &soundSourceId;
        entry->notes.reset();
    }

    const auto key = (size_t) ((bytes[0] & 0x0F) * 128 + (bytes[1] & 0x7F));

    if (on)
        entry->notes.set (key);
    else
        entry->notes.reset (key);
}

void SystemicProcessor::releaseRemoteNotesHeldByGraph (const OwedNotes& owed)
{
    // Message thread, inside a rebuild, before the old graph (which owns the ids) goes. Notes that a new node
    // still owes stay on record under a copy of the id that the new graph holds.
    int kept = 0;

    for (int i = 0; i < numRemoteHeld; ++i)
    {
        auto& entry = remoteHeld[(size_t) i];
        const auto ownOwed = owed.byRemoteSoundSource.find ({ entry.peer, *entry.soundSourceId });
        auto owedHere = owed.everywhere;

        if (ownOwed != owed.byRemoteSoundSource.end())
            owedHere |= ownOwed->second;

        for (size_t key = 0; key < entry.notes.size(); ++key)
        {
            if (! entry.notes.test (key) || owedHere.test (key))
                continue;

            sendToPeer (SoundSourceActionMessage (*entry.soundSourceId,
                                                  NoteOffMessage (juce::MidiMessage::noteOff ((int) key / 128 + 1, (int) key % 128), 0)),
                        entry.peer);
            entry.notes.reset (key);
        }

        if (entry.notes.none())
            continue;

        entry.soundSourceId = &rememberRemoteId (*entry.soundSourceId);
        remoteHeld[(size_t) kept++] = entry;
    }

    numRemoteHeld = kept;
}

const juce::String& SystemicProcessor::rememberRemoteId (const juce::String& id)
{
    // Message thread: ids of remote sound sources, kept for good (a session names few)
    for (const auto& known : remoteIds)
        if (*known == id)
            return *known;

    remoteIds.push_back (std::make_unique<juce::String> (id));
    return *remoteIds.back();
}

void SystemicProcessor::registerSoundSource (const juce::String& soundSourceId, Actionable* soundSource)
{
    {
        std::unique_lock<std::shared_mutex> lock (soundSourcesLock);
        soundSources[soundSourceId] = { soundSource };
    }

    scheduleDeferredActions();
}

void SystemicProcessor::unregisterSoundSource (const juce::String& soundSourceId)
{
    {
        std::unique_lock<std::shared_mutex> lock (soundSourcesLock);
        soundSources.erase (soundSourceId);
    }

    scheduleDeferredActions();
}

void SystemicProcessor::changeSoundSources (const std::function<void (SoundSourceTable&)>& change)
{
    {
        std::unique_lock<std::shared_mutex> lock (soundSourcesLock);
        SoundSourceTable table (soundSources);
        change (table);
    }

    scheduleDeferredActions();
}

//==============================================================================
void SystemicProcessor::runOrDefer (DeferredAction action)
{
    // Behind actions that wait already, the one being run included, so that they keep their order. The action
    // runs without the queue's lock held: what its handler does may itself lead here.
    bool othersWait = false;

    {
        const std::lock_guard<std::mutex> lock (deferredActionsLock);
        othersWait = ! deferredActions.empty() || runningDeferredAction;
    }

    if (! othersWait && tryRun (action))
        return;

    {
        const std::lock_guard<std::mutex> lock (deferredActionsLock);

        if (deferredActions.size() >= deferredActionCapacity)
        {
            lostActions.fetch_add (1, std::memory_order_relaxed);
            return;
        }

        deferredActions.push_back (std::move (action));
    }

    scheduleDeferredActions();
}

bool SystemicProcessor::tryRun (const DeferredAction& action)
{
    if (action.kind == DeferredAction::Kind::soundSource)
    {
        std::shared_lock<std::shared_mutex> lock (soundSourcesLock, std::try_to_lock);

        if (! lock.owns_lock())
            return false;

        const auto found = soundSources.find (action.soundSourceId);

        if (found == soundSources.end() || found->second.soundSource == nullptr)
            return true;

        if (const auto event = SoundSourceNode::readMidiEvent (*action.message))
            if (found->second.soundSource->acceptMidiEvent (event->midi, event->samplePosition))
                return true;

        found->second.soundSource->handleAction (*action.message);
        return true;
    }

    std::shared_lock<std::shared_mutex> lock (pipelineLock, std::try_to_lock);

    if (! lock.owns_lock())
        return false;

    switch (action.kind)
    {
        case DeferredAction::Kind::pipeline:
            if (auto* pipeline = findPipeline (action.first))
                if (auto* node = pipeline->getNode (action.second))
                    node->handleAction (*action.message);
            break;

        case DeferredAction::Kind::group:
            if (auto* group = findGroupNode (action.first))
                group->handleAction (*action.message);
            break;

        case DeferredAction::Kind::widget:
            if (auto* widget = findWidget (action.first, action.second))
                widget->handleAction (*action.message);
            break;

        case DeferredAction::Kind::soundSource:
            break;
    }

    return true;
}

void SystemicProcessor::runDeferredActions()
{
    // The message thread alone runs what waits, one action at a time, without the queue's lock held. A pass runs
    // what waited when it began: actions that other threads add as fast as it runs them wait for the next pass, so
    // that a peer sending without pause cannot hold the message thread for as long as it sends. A pass also ends
    // once it has run for deferredPassBudget: as many as the queue holds can wait, and where each takes long (a
    // busy machine, a checked build) running all of them held the thread for seconds
    const auto passEnds = std::chrono::steady_clock::now() + deferredPassBudget;
    size_t ofThisPass = 0;

    {
        const std::lock_guard<std::mutex> lock (deferredActionsLock);
        deferredPassPosted = false;
        ofThisPass = deferredActions.size();
    }

    for (; ofThisPass > 0; --ofThisPass)
    {
        DeferredAction action;

        {
            const std::lock_guard<std::mutex> lock (deferredActionsLock);

            if (deferredActions.empty())
                return;

            action = std::move (deferredActions.front());
            deferredActions.pop_front();

            // Out of the queue but not yet handed over: an action that comes now still waits behind it
            runningDeferredAction = true;
        }

        const auto ran = tryRun (action);

        {
            const std::lock_guard<std::mutex> lock (deferredActionsLock);
            runningDeferredAction = false;

            // Still busy: the next pass tries again
            if (! ran)
                deferredActions.push_front (std::move (action));
        }

        if (! ran || std::chrono::steady_clock::now() >= passEnds)
            break;
    }

    scheduleDeferredActions (true);
}

void SystemicProcessor::scheduleDeferredActions (bool nextPass)
{
    // Whatever holds a lock now is done soon, on the message thread: the actions follow it there, in one pass
    {
        const std::lock_guard<std::mutex> lock (deferredActionsLock);

        if (deferredActions.empty() || deferredPassPosted)
            return;

        deferredPassPosted = true;
    }

    if (nextPass)
        callbackTimer.enqueueForNextPass ([this] { runDeferredActions(); });
    else
        callbackTimer.enqueue ([this] { runDeferredActions(); });
}

//==============================================================================
namespace
{
    /** Copies text into a fixed buffer, cut at a character boundary when it is longer; no allocation. */
    template <size_t size>
    void copyCut (const char* text, std::array<char, size>& into) noexcept
    {
        size_t length = 0;

        while (length < size - 1 && text[length] != 0)
            ++length;

        // Never half a UTF-8 sequence
        if (text[length] != 0)
            while (length > 0 && (((juce::uint8) text[length]) & 0xC0) == 0x80)
                --length;

        std::copy (text, text + length, into.begin());
        into[length] = 0;
    }
}

void SystemicProcessor::logAction (const Actionable* node,
                                   const juce::String& destination,
                                   const juce::String& address,
                                   const gd_networking::OSCMessage& sent) noexcept
{
    const auto scope = actionLog.write (1);

    if (scope.blockSize1 + scope.blockSize2 == 0)
        return;

    auto& entry = actionLogEntries[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];
    entry.node = node;
    copyCut (destination.toRawUTF8(), entry.destination);

    // The address without its leading "/"
    const auto* addressText = address.toRawUTF8();
    copyCut (addressText[0] == '/' ? addressText + 1 : addressText, entry.address);

    entry.numArguments = sent.size();
    int index = 0;

    for (const auto& argument : sent)
    {
        if (index >= ActionLogSlot::maxArguments)
            break;

        auto& logged = entry.arguments[(size_t) index++];
        logged.type = 0;
        logged.text[0] = 0;

        if (argument.isInt32())
        {
            logged.type = 'i';
            logged.intValue = argument.getInt32();
        }
        else if (argument.isFloat32())
        {
            logged.type = 'f';
            logged.floatValue = argument.getFloat32();
        }
        else if (argument.isString())
        {
            logged.type = 's';
            copyCut (argument.getString().toRawUTF8(), logged.text);
        }
    }
}

int SystemicProcessor::readActionLog (const std::function<void (const ActionLogEntry&)>& reader)
{
    int numRead = 0;

    while (actionLog.getNumReady() > 0)
    {
        const auto scope = actionLog.read (1);
        const auto& slot = actionLogEntries[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];

        // The texts are made here, off the audio thread: numbers as numbers, other types as empty text
        ActionLogEntry entry;
        entry.node = slot.node;
        entry.destination = juce::String::fromUTF8 (slot.destination.data());
        entry.address = juce::String::fromUTF8 (slot.address.data());

        for (int i = 0; i < juce::jmin (slot.numArguments, ActionLogSlot::maxArguments); ++i)
        {
            const auto& argument = slot.arguments[(size_t) i];

            switch (argument.type)
            {
                case 'i':   entry.arguments.add (juce::String (argument.intValue)); break;
                case 'f':   entry.arguments.add (juce::String (argument.floatValue)); break;
                case 's':   entry.arguments.add (juce::String::fromUTF8 (argument.text.data())); break;
                default:    entry.arguments.add ({}); break;
            }
        }

        if (reader != nullptr)
            reader (entry);

        ++numRead;
    }

    return numRead;
}

//==============================================================================
bool SystemicProcessor::queueMessageTo (const gd_networking::OSCMessage& message, const juce::Uuid& target)
{
    Outbox::Record record;
    record.kind = Outbox::Kind::toPeer;
    record.target = target;
    return outbox.push (record, message.getAddressText(), message);
}

bool SystemicProcessor::queueWidgetAction (int targetPluginId, int widgetId, const gd_networking::OSCMessage& inner)
{
    return queueWidgetAction (targetPluginId, widgetId, inner.getAddressText(), inner);
}

bool SystemicProcessor::queueWidgetAction (int targetPluginId, int widgetId, const juce::String& address,
                                           const gd_networking::OSCMessage& inner) noexcept
{
    Outbox::Record record;
    record.kind = Outbox::Kind::widgetAction;
    record.first = targetPluginId;
    record.second = widgetId;
    return outbox.push (record, address, inner);
}

bool SystemicProcessor::queueWrappedAction (const Outbox::Record& record, const juce::String& address,
                                            const gd_networking::OSCMessage& inner, const juce::String& soundSourceId) noexcept
{
    return outbox.push (record, address, inner, soundSourceId);
}

void SystemicProcessor::queueReplay (const juce::uint8* bytes, int numBytes)
{
    // A full outbox drops the replay, never the note
    outbox.pushReplay (bytes, numBytes);
}

void SystemicProcessor::wakeFromAudioThread() noexcept
{
    audioWakeRequested.store (true, std::memory_order_release);
    outbox.wakeConsumer();
}

void SystemicProcessor::shutdownSession()
{
    aloneTimer.stopTimer();
    departedPluginsTimer.stopTimer();
    outboxThread.reset();

    std::unique_lock<std::shared_mutex> lock (pipelineLock);
    clockTimer.reset();
}

void SystemicProcessor::sendQueuedMessages()
{
    std::lock_guard<std::mutex> drain (outboxDrainLock);

    // The outbox thread: messages are made again here, and wrapped for their targets, where allocating is fine
    outbox.drain ([this] (const Outbox::Record& record, const gd_networking::OSCMessage* message,
                          const juce::String& soundSourceId, const juce::MidiMessage* replay)
    {
        switch (record.kind)
        {
            case Outbox::Kind::toPeer:
                sendToPeer (*message, record.target);
                break;

            case Outbox::Kind::widgetAction:
                handleWidgetAction (record.first, record.second, *message);
                break;

            case Outbox::Kind::replayToAll:
                sendToAllPeers (ReplayMessage (*replay));
                break;

            case Outbox::Kind::pipelineAction:
                if (const PipelineActionMessage wrapped (record.first, record.second, *message); wrapped.isValid())
                    sendToPeer (wrapped, record.target);
                break;

            case Outbox::Kind::groupAction:
                if (const GroupActionMessage wrapped (record.first, *message); wrapped.isValid())
                    sendToPeer (wrapped, record.target);
                break;

            case Outbox::Kind::soundSourceAction:
                // An id that cannot stand in an address is not sent at all
                if (const auto wrapped = SoundSourceActionMessage::create (soundSourceId, *message))
                    sendToPeer (*wrapped, record.target);
                break;

            // Our own graph's actions that its thread could not hand over without allocating
            case Outbox::Kind::localPipelineAction:
                runOrDefer ({ DeferredAction::Kind::pipeline, record.first, record.second, {}, std::make_unique<gd_networking::OSCMessage> (*message) });
                break;

            case Outbox::Kind::localGroupAction:
                runOrDefer ({ DeferredAction::Kind::group, record.first, 0, {}, std::make_unique<gd_networking::OSCMessage> (*message) });
                break;

            case Outbox::Kind::localSoundSourceAction:
                deliverToSoundSource (soundSourceId, *message);
                break;
        }
    });
}

void SystemicProcessor::sendToPeer (const gd_networking::OSCMessage& message, const juce::Uuid& target)
{
    sendTo (message, target);
}

void SystemicProcessor::sendToAllPeers (const gd_networking::OSCMessage& message)
{
    sendToAll (message);
}

std::vector<SystemicProcessor::MetPeer> SystemicProcessor::getRoomPeers() const
{
    std::vector<MetPeer> peers;

    for (const auto& [uuid, version] : getMetPeers())
        if (uuid != getUuid())
            peers.push_back ({ uuid, version.name, version.isSessionHolder });

    return peers;
}

bool SystemicProcessor::isOwnSessionHolder()
{
    return getPeerVersion().isSessionHolder;
}

juce::int64 SystemicProcessor::getWallClockMs() const
{
    return wallClock();
}

void SystemicProcessor::handleWidgetAction (int targetPluginId, int widgetId, const gd_networking::OSCMessage& inner)
{
    // While the loader replaces the widgets, the action waits for it
    runOrDefer ({ DeferredAction::Kind::widget, targetPluginId, widgetId, {}, std::make_unique<gd_networking::OSCMessage> (inner) });
}

//==============================================================================
namespace
{
    /** True when the replaced input holds a touch whose gesture note no longer enters the new one: its note-off
        would go elsewhere or nowhere, so nothing the new pipeline took over would ever be ended by it. The note
        enters only the pipeline it is routed to: another input given the same note takes it from this one. */
    bool losesHeldTouch (const Pipeline& replaced, const Pipeline& made, int pipelineId, const std::map<int, int>& notePipelines)
    {
        const auto* oldInput = dynamic_cast<const InputNode*> (replaced.getNode (0));

        if (oldInput == nullptr || ! oldInput->holdsTouch())
            return false;

        const auto* newInput = dynamic_cast<const InputNode*> (made.getNode (0));

        if (newInput == nullptr || newInput->getNote() != oldInput->getNote())
            return true;

        if (! newInput->getNote().has_value())
            return false;

        const auto route = notePipelines.find (*newInput->getNote());
        return route == notePipelines.end() || route->second != pipelineId;
    }
}

bool SystemicProcessor::rebuildGraph (const std::function<void()>& build)
{
    const auto sorted = [&]
    {
        std::unique_lock<std::shared_mutex> lock (pipelineLock);

        // The old nodes live until the new ones have taken over what they still have to end
        auto replaced = std::move (pipelines);
        pipelines.clear();
        const auto built = buildGraph (build);

        OwedNotes owed;
        NodesCarriedOver carried;

        for (auto& [pipelineId, pipeline] : pipelines)
        {
            // A step or shake branch is taken over by its node, with it or not at all
            if (stepsOwners.count (pipelineId) > 0 || shakeOwners.count (pipelineId) > 0)
                continue;

            const auto old = replaced.find (pipelineId);

            // A pad whose gesture note changed under a held touch starts afresh: what it held ends with the edit
            if (old == replaced.end() || losesHeldTouch (*old->second, *pipeline, pipelineId, notePipelines))
                continue;

            for (int i = 0; i < juce::jmin (pipeline->getNumNodes(), old->second->getNumNodes()); ++i)
            {
                auto* node = pipeline->getNode (i);
                auto* oldNode = old->second->getNode (i);

                if (node != nullptr && oldNode != nullptr && typeid (*node) == typeid (*oldNode))
                {
                    node->takeOver (*oldNode);
                    carried.nodes.insert ({ pipelineId, i });
                    node->addNodesCarriedOver (carried.nodes);

                    std::bitset<16 * 128> nodeOwed;
                    node->markOwedNotes (nodeOwed);

                    if (nodeOwed.any())
                        addOwedNotes (*node, nodeOwed, owed);
                }
            }
        }

        // Whatever no new node will end is ended now
        releaseNotesHeldByGraph (owed);
        releaseRemoteNotesHeldByGraph (owed);
        forgetActionNotesEndedByRebuild (carried);
        return built;
    }();

    scheduleDeferredActions();
    return sorted;
}

bool SystemicProcessor::buildGraph (const std::function<void()>& build)
{
    clearGraph();
    processingOrder.push_back (std::make_unique<ProcessingEntry> (rootStage));

    if (build != nullptr)
        build();

    const auto sorted = sortProcessingOrder();

    for (auto& entry : processingOrder)
        entry->flowTargets.clear();

    for (auto& edge : edges)
        if (edge.kind == EdgeKind::flow && edge.from != nullptr && edge.to != nullptr)
            edge.from->flowTargets.push_back (edge.to);

    return sorted;
}

void SystemicProcessor::clearGraph()
{
    processingOrder.clear();
    edges.clear();
    pipelines.clear();
    pipelineEntries.clear();
    groupNodes.clear();
    mergeNodes.clear();
    notePipelines.clear();
    controllerPipelines.clear();
    pluginToPeer.clear();
}

SystemicProcessor::ProcessingEntry* SystemicProcessor::addProcessingEntry (MidiProcessor& stage)
{
    processingOrder.push_back (std::make_unique<ProcessingEntry> (stage));
    return processingOrder.back().get();
}

void SystemicProcessor::addEdge (ProcessingEntry* from, ProcessingEntry* to, EdgeKind kind)
{
    if (from != nullptr && to != nullptr)
        edges.push_back ({ from, to, kind });
}

GroupNode* SystemicProcessor::makeMergeNode()
{
    mergeNodes.push_back (std::make_unique<GroupNode> (*this));
    return mergeNodes.back().get();
}

void SystemicProcessor::enterGroupNode (int groupId, GroupNode* node)
{
    if (node != nullptr)
        groupNodes.emplace (groupId, node);
}

void SystemicProcessor::enterPipelineEntry (int pipelineId, ProcessingEntry* entry)
{
    if (entry != nullptr)
        pipelineEntries.emplace (pipelineId, entry);
}

void SystemicProcessor::setNotePipeline (int note, int pipelineId)                { notePipelines[note] = pipelineId; }
void SystemicProcessor::setControllerPipeline (int controller, int pipelineId)    { controllerPipelines[controller] = pipelineId; }
void SystemicProcessor::setPeerOfPlugin (int targetPluginId, const juce::Uuid& uuid) { pluginToPeer[targetPluginId] = uuid; }

SystemicProcessor::ProcessingEntry* SystemicProcessor::getRootEntry() const noexcept
{
    for (auto& entry : processingOrder)
        if (entry->stage == &rootStage)
            return entry.get();

    return nullptr;
}

bool SystemicProcessor::sortProcessingOrder()
{
    const auto numEntries = processingOrder.size();
    std::map<const ProcessingEntry*, size_t> indexOf;

    for (size_t i = 0; i < numEntries; ++i)
        indexOf[processingOrder[i].get()] = i;

    std::vector<int> inCount (numEntries, 0);
    std::vector<std::vector<size_t>> targets (numEntries);

    for (auto& edge : edges)
    {
        const auto from = indexOf.find (edge.from);
        const auto to = indexOf.find (edge.to);

        if (from == indexOf.end() || to == indexOf.end())
            continue;

        ++inCount[to->second];
        targets[from->second].push_back (to->second);
    }

    // Among ready entries the earliest built goes first, so that independent chains keep their map order
    std::vector<size_t> order;
    std::vector<bool> taken (numEntries, false);

    while (order.size() < numEntries)
    {
        auto picked = numEntries;

        for (size_t i = 0; i < numEntries; ++i)
        {
            if (! taken[i] && inCount[i] == 0)
            {
                picked = i;
                break;
            }
        }

        if (picked == numEntries)
            return false;

        taken[picked] = true;
        order.push_back (picked);

        for (auto target : targets[picked])
            --inCount[target];
    }

    std::vector<std::unique_ptr<ProcessingEntry>> sorted;
    sorted.reserve (numEntries);

    for (auto i : order)
        sorted.push_back (std::move (processingOrder[i]));

    processingOrder = std::move (sorted);
    return true;
}

} // namespace gd_touchfield
