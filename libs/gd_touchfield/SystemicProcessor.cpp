#include "SystemicProcessor.h"

#include "ReplayMessage.h"
#include "SoundSourceNode.h"
#include "SystemicProcessorClockTimer.h"
#include "TouchFieldIds.h"
#include "Widget.h"

#include <gd_networking/Diagnostics.h>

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
        stopThread (stopTimeoutMs);
    }

    void run() override
    {
        // Polled rather than signalled: the audio thread may not make the system call a wake-up needs
        while (! threadShouldExit())
        {
            processor.sendQueuedMessages();
            wait (outboxDrainIntervalMs);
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
    delays.fill (0);
    index = 0;
}

void SystemicProcessor::SenderSlot::clear()
{
    uuid = juce::Uuid::null();
    inUse = false;
    hasWindow = false;
    lastUsed = 0;
    numHeld = 0;
    held.reset();
    lastOff.fill (MidiSourceState::none);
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
void SystemicProcessor::deliverToSoundSource (const juce::String& soundSourceId, const gd_networking::OSCMessage& message)
{
    std::shared_lock<std::shared_mutex> lock (soundSourcesLock, std::try_to_lock);

    if (! lock.owns_lock())
        return;

    const auto found = soundSources.find (soundSourceId);

    if (found == soundSources.end() || found->second == nullptr)
        return;

    // A sound source that takes events directly gets them the same way from a message as from a node of
    // this instance, so that all its notes meet in one queue. Only an event that stands for exactly this
    // address goes that way; anything else reaches the handlers as it was sent.
    if (const auto event = SoundSourceNode::readMidiEvent (message))
        if (found->second->acceptMidiEvent (event->midi, event->samplePosition))
            return;

    found->second->handleAction (message);
}

bool SystemicProcessor::deliverMidiToSoundSource (const juce::String& soundSourceId, const juce::MidiMessage& event, int samplePosition)
{
    std::shared_lock<std::shared_mutex> lock (soundSourcesLock, std::try_to_lock);

    if (! lock.owns_lock())
        return true;

    const auto found = soundSources.find (soundSourceId);

    if (found == soundSources.end() || found->second == nullptr)
        return true;

    return found->second->acceptMidiEvent (event, samplePosition);
}

void SystemicProcessor::registerSoundSource (const juce::String& soundSourceId, Actionable* soundSource)
{
    std::unique_lock<std::shared_mutex> lock (soundSourcesLock);
    soundSources[soundSourceId] = soundSource;
}

void SystemicProcessor::unregisterSoundSource (const juce::String& soundSourceId)
{
    std::unique_lock<std::shared_mutex> lock (soundSourcesLock);
    soundSources.erase (soundSourceId);
}

void SystemicProcessor::changeSoundSources (const std::function<void (SoundSourceTable&)>& change)
{
    std::unique_lock<std::shared_mutex> lock (soundSourcesLock);
    SoundSourceTable table (soundSources);
    change (table);
}

//==============================================================================
void SystemicProcessor::logAction (const Actionable* node,
                                   const juce::String& destination,
                                   const juce::String& address,
                                   const juce::StringArray& arguments)
{
    const auto scope = actionLog.write (1);

    if (scope.blockSize1 + scope.blockSize2 == 0)
        return;

    auto& entry = actionLogEntries[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];
    entry.node = node;
    entry.destination = destination;
    entry.address = address;
    entry.arguments = arguments;
}

int SystemicProcessor::readActionLog (const std::function<void (const ActionLogEntry&)>& reader)
{
    int numRead = 0;

    while (actionLog.getNumReady() > 0)
    {
        const auto scope = actionLog.read (1);
        const auto index = scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2;

        if (reader != nullptr)
            reader (actionLogEntries[(size_t) index]);

        ++numRead;
    }

    return numRead;
}

//==============================================================================
void SystemicProcessor::queueMessageTo (std::unique_ptr<gd_networking::OSCMessage> message, const juce::Uuid& target)
{
    if (message == nullptr)
        return;

    OutgoingMessage item;
    item.kind = OutgoingKind::toPeer;
    item.target = target;
    item.message = std::move (message);
    pushOutgoing (std::move (item));
}

void SystemicProcessor::queueWidgetAction (int targetPluginId, int widgetId, std::unique_ptr<gd_networking::OSCMessage> inner)
{
    if (inner == nullptr)
        return;

    OutgoingMessage item;
    item.kind = OutgoingKind::widgetAction;
    item.targetPluginId = targetPluginId;
    item.widgetId = widgetId;
    item.message = std::move (inner);
    pushOutgoing (std::move (item));
}

void SystemicProcessor::queueReplay (const juce::MidiMessageMetadata& event)
{
    OutgoingMessage item;
    item.kind = OutgoingKind::replayToAll;
    item.replaySize = juce::jmin (event.numBytes, (int) item.replayBytes.size());
    std::copy (event.data, event.data + item.replaySize, item.replayBytes.begin());

    // A full outbox drops the replay, never the note
    pushOutgoing (std::move (item));
}

bool SystemicProcessor::pushOutgoing (OutgoingMessage&& item)
{
    const auto scope = outbox.write (1);

    if (scope.blockSize1 + scope.blockSize2 == 0)
        return false;

    outboxSlots[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)] = std::move (item);
    return true;
}

void SystemicProcessor::shutdownSession()
{
    aloneTimer.stopTimer();
    outboxThread.reset();

    std::unique_lock<std::shared_mutex> lock (pipelineLock);
    clockTimer.reset();
}

void SystemicProcessor::sendQueuedMessages()
{
    std::lock_guard<std::mutex> drain (outboxDrainLock);

    while (outbox.getNumReady() > 0)
    {
        OutgoingMessage item;

        {
            const auto scope = outbox.read (1);
            item = std::move (outboxSlots[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)]);
        }

        switch (item.kind)
        {
            case OutgoingKind::toPeer:
                if (item.message != nullptr)
                    sendToPeer (*item.message, item.target);
                break;

            case OutgoingKind::widgetAction:
                if (item.message != nullptr)
                    handleWidgetAction (item.targetPluginId, item.widgetId, *item.message);
                break;

            case OutgoingKind::replayToAll:
                if (item.replaySize > 0)
                    sendToAllPeers (ReplayMessage (juce::MidiMessage (item.replayBytes.data(), item.replaySize)));
                break;
        }

        item.message.reset();
    }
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
    // The loader may be replacing the widgets: then the action is dropped rather than waited for
    std::shared_lock<std::shared_mutex> lock (pipelineLock, std::try_to_lock);

    if (! lock.owns_lock())
        return;

    if (auto* widget = findWidget (targetPluginId, widgetId))
        widget->handleAction (inner);
}

bool SystemicProcessor::playsTheClock() const
{
    const auto* own = getOwnUuid().getRawData();

    for (const auto& peer : getRoomPeers())
    {
        const auto live = peer.isSessionHolder || peer.name == TouchFieldIds::waitingPeerName;

        if (live && std::memcmp (peer.uuid.getRawData(), own, 16) > 0)
            return false;
    }

    return true;
}

//==============================================================================
bool SystemicProcessor::rebuildGraph (const std::function<void()>& build)
{
    std::unique_lock<std::shared_mutex> lock (pipelineLock);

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
