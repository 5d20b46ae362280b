#include "SystemicProcessor.h"

#include <gd_networking/Diagnostics.h>

namespace gd_touchfield
{

namespace
{
    constexpr size_t bytesPerEventHeader = sizeof (juce::int32) + sizeof (juce::uint16);   // a MIDI buffer's time and size

    bool isNoteOrController (juce::uint8 status) noexcept
    {
        return (status >= 0x80 && status <= 0x9F) || (status & 0xF0) == 0xB0;
    }

    /** Controller 120 (all sound off) or 123 (all notes off). */
    bool isAllNotesEnd (const juce::uint8* bytes, int numBytes) noexcept
    {
        return numBytes >= 2 && (bytes[0] & 0xF0) == 0xB0 && (bytes[1] == 120 || bytes[1] == 123);
    }

    bool fitsInBlockStorage (const juce::MidiBuffer& buffer, int numBytes) noexcept
    {
        return (size_t) buffer.data.size() + bytesPerEventHeader + (size_t) numBytes
                   <= (size_t) SystemicProcessor::graphBufferBytes;
    }
}

//==============================================================================
void SystemicProcessor::prepareMidi (double newSampleRate, int newBlockSize)
{
    std::unique_lock<std::shared_mutex> lock (pipelineLock);

    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    blockSize = juce::jlimit (1, maxBlockSize, newBlockSize);

    for (auto& entry : processingOrder)
        entry->stage->prepare (sampleRate, blockSize);

    // The windows' offsets are samples at the old rate and start afresh. The last release stays: it is a sample
    // of the clock, which runs on, and what a sender sent before still waits for it; a note-off that came after
    // the host prepared would otherwise play before the note-on it ends, and the note would sound on
    for (auto& slot : senders)
        slot.window.reset();
}

void SystemicProcessor::handleMidi (const gd_networking::MidiMessage& message, const juce::Uuid& sender)
{
    const auto& midi = message.getMidiMessage();
    const auto numBytes = midi.getRawDataSize();

    if (sender.isNull() || numBytes <= 0 || numBytes > maxMidiBytes)
        return;

    IncomingMidiMessage item;
    std::copy (midi.getRawData(), midi.getRawData() + numBytes, item.bytes.begin());
    item.numBytes = numBytes;
    item.senderTime = gd_networking::MidiMessage::boundedSenderTime (message.getSenderTime());
    item.sender = sender;

    // A sender that floods fills only its own queue; what it loses is counted and told here, off the audio thread
    const auto pushed = incomingMidi.push (item, (juce::int64) juce::Time::getMillisecondCounterHiRes());

    // What a full queue drops is lost, as on a path gone silent: a note-off among it would leave its note
    // sounding for good, so the sender's held notes end once what it queued before has played
    if (pushed.dropRun == 1)
        peersToRelease.enqueue ({ sender, false });

    // A sender that keeps its queue full would otherwise write two lines at every block and fill the log in minutes
    if (gd_networking::Diagnostics::isEnabled())
    {
        if (pushed.dropsToTell > 0)
            gd_networking::Diagnostics::log ("/midi queue of " + sender.toString() + " dropped "
                                             + juce::String (pushed.dropsToTell) + " events");

        if (pushed.tellFull)
            gd_networking::Diagnostics::log ("/midi queue of " + sender.toString() + " is full ("
                                             + juce::String (incomingMidi.getCapacityPerSender()) + " events): dropping");
    }
}

void SystemicProcessor::peerMessagesMayBeLost (const juce::Uuid& uuid)
{
    // A note-off lost in the silence would leave its note on: the peer's notes end, those of its actions too
    peersToRelease.enqueue ({ uuid, false });
    releaseActionNotes (uuid);
}

void SystemicProcessor::releaseDepartedPeer (const juce::Uuid& uuid)
{
    if (uuid != getUuid())
        peersToRelease.enqueue ({ uuid, true });
}

//==============================================================================
template <typename Visitor>
void SystemicProcessor::forEachHostEvent (const juce::MidiBuffer& midi, int numSamples, Visitor&& visit)
{
    // Every host channel message plays on our own channel; system messages have no place in a pad's stream.
    // An event a host puts outside its block plays on the block's nearest sample: past the end, the graph's
    // stages would pass it on to nobody
    const auto channelBits = (juce::uint8) (getPluginId() & 0x0F);
    const auto lastSample = juce::jmax (0, numSamples - 1);

    for (const auto event : midi)
    {
        if (event.numBytes <= 0 || event.numBytes > maxMidiBytes || (event.data[0] & 0xF0) == 0xF0)
            continue;

        const auto position = juce::jlimit (0, lastSample, event.samplePosition);

        // A host ends its notes with an all-notes-off or all-sound-off of their channel as well as with their
        // note-offs: the graph pairs note-offs with note-ons, so each note the host holds there gets its own
        if (isAllNotesEnd (event.data, event.numBytes))
        {
            hostNotes.releaseChannel (event.data[0] & 0x0F, [&] (const juce::uint8* noteOff, int numBytes)
            {
                const juce::uint8 ours[] = { (juce::uint8) (0x80 | channelBits), noteOff[1], noteOff[2] };
                visit (ours, numBytes, position);
            });
        }

        // Kept by the host's own channel, on which its note-offs and its all-notes-off come, whichever
        // channel we play on meanwhile
        if (event.numBytes < 2 || event.data[1] < 0x80)
            hostNotes.track (event.data, event.numBytes, 0, false);

        std::array<juce::uint8, maxMidiBytes> bytes;
        std::copy (event.data, event.data + event.numBytes, bytes.begin());
        bytes[0] = (juce::uint8) ((bytes[0] & 0xF0) | channelBits);
        visit (bytes.data(), event.numBytes, position);
    }
}

void SystemicProcessor::processMidi (juce::MidiBuffer& midi, int numSamples, juce::AudioPlayHead* playHead)
{
    if (getPluginId() < 0)
    {
        // Nothing of the host plays, but what it ends meanwhile is no longer its to end later
        for (const auto event : midi)
            if (HeldNotes::isNoteOff (event.data, event.numBytes))
                hostNotes.track (event.data, event.numBytes, 0, false);

        return;
    }

    if (numSamples <= 0)
    {
        // A block without samples, as some hosts flush with, has no place for its events: they wait for the
        // next block, after what waits already, so that a note-off among them is not lost
        forEachHostEvent (midi, numSamples, [this] (const juce::uint8* bytes, int numBytes, int)
        {
            appendPending (bytes, numBytes, hostFloor);
        });

        midi.clear();
        return;
    }

    const GraphScope runningTheGraph;
    std::shared_lock<std::shared_mutex> lock (pipelineLock, std::try_to_lock);

    if (! lock.owns_lock())
    {
        // The loader is rebuilding: the host's events wait for the next block the graph runs, at their own
        // positions but never before an event played earlier, and that block's own events follow them: no
        // note-off of theirs is lost and none overtakes its note-on. They pass on, on our channel, as far as
        // the block's storage holds them
        scratch.clear();

        forEachHostEvent (midi, numSamples, [this] (const juce::uint8* bytes, int numBytes, int position)
        {
            hostFloor = juce::jmax (hostFloor, position);
            appendPending (bytes, numBytes, hostFloor);

            if (fitsInBlockStorage (scratch, numBytes))
                scratch.addEvent (bytes, numBytes, position);
        });

        midi.clear();
        midi.addEvents (scratch, 0, -1, 0);
        return;
    }

    // What the sound sources refused while their table was being changed goes first. Only under the graph's
    // lock: a rebuild reads and ends the notes the graph holds on them, and a busy graph keeps them waiting
    retryRefusedDeliveries();

    blockMidi.clear();

    // A bounded share of the room's events per block, so that a burst fits the block's preallocated buffers;
    // the rest waits in the senders' queues for the next blocks, in order
    incomingMidi.take (maxIncomingMidiPerBlock, [this] (const IncomingMidiMessage& item)
    {
        auto* slot = findOrAddSender (item.sender);

        if (slot == nullptr)
        {
            // No room to follow this sender: its event plays at once rather than not at all
            appendPending (item.bytes.data(), item.numBytes, 0);
            return;
        }

        if (! trackHeldNotes (*slot, item.bytes.data(), item.numBytes, item.senderTime, true))
            return;

        slot->hasWindow = true;
        const auto offset = scheduleRelease (slot->window, item.senderTime);
        appendPending (item.bytes.data(), item.numBytes, offset);
    });

    PeerToRelease release;

    // A peer's held notes are released once everything it sent before has been taken in: a note-on of it still
    // queued would otherwise start after its release and never end
    while (incomingMidi.getNumWaiting() == 0 && peersToRelease.try_dequeue (release))
    {
        auto* slot = findSender (release.peer);

        if (slot == nullptr)
            continue;

        auto releaseAt = sampleClock;

        if (slot->hasWindow && slot->window.lastRelease != MidiSourceState::none)
            releaseAt = juce::jmax (sampleClock, slot->window.lastRelease);

        releaseHeldNotes (*slot, releaseAt - sampleClock);

        if (release.forget)
        {
            slot->hasWindow = false;
            slot->window.reset();
            slot->window.lastRelease = MidiSourceState::none;
        }
    }

    // An event that enters the block is replayed to the room; only one that feeds a pipeline takes the block's
    // storage. The others, a pitch bend, a pressure or a controller no pad uses, go no further: a host's dense
    // stream of them would otherwise fill a long block and push its notes into the next
    bool blockFull = false;

    auto enterBlock = [this, &blockFull] (const juce::uint8* bytes, int numBytes, int position)
    {
        auto* fed = findFedEntry (bytes, numBytes);
        blockFull = blockFull || (fed != nullptr && ! fitsInBlockStorage (blockMidi, numBytes));

        if (blockFull)
            return false;

        if (isNoteOrController (bytes[0]))
            queueReplay (bytes, numBytes);

        if (fed != nullptr)
            blockMidi.addEvent (bytes, numBytes, position);

        return true;
    };

    // What is due in this block plays now, as far as the block's storage holds it: from the first due event
    // that does not fit, the due events wait for the start of the next block, in order. What is not due moves
    // one block closer
    int numKept = 0;

    for (int i = 0; i < numPendingMidi; ++i)
    {
        auto& pending = pendingMidi[(size_t) i];
        const auto due = pending.offset < numSamples;

        if (due && enterBlock (pending.bytes.data(), pending.numBytes, juce::jmax (0, pending.offset)))
            continue;

        pending.offset = due ? 0 : pending.offset - numSamples;

        if (numKept != i)
            pendingMidi[(size_t) numKept] = pending;

        ++numKept;
    }

    numPendingMidi = numKept;

    // The host's events of this block follow whatever waited, also on the same sample; those the block cannot
    // hold wait, after everything that waits already, for the start of the next block. Host events that waited
    // for a busy block may lie beyond this one when it is shorter: they wait on, and this block's own events,
    // and the next block's, wait behind them
    forEachHostEvent (midi, numSamples, [this, &enterBlock, numSamples] (const juce::uint8* bytes, int numBytes, int position)
    {
        const auto at = juce::jmax (hostFloor, position);

        if (at >= numSamples)
            appendPending (bytes, numBytes, at - numSamples);
        else if (! enterBlock (bytes, numBytes, at))
            appendPending (bytes, numBytes, 0);
    });

    hostFloor = juce::jmax (0, hostFloor - numSamples);

    for (const auto event : blockMidi)
        if (auto* fed = findFedEntry (event.data, event.numBytes))
            fed->gestureBuffer.addEvent (event.data, event.numBytes, event.samplePosition);

    // A graph at rest with nothing entering it would make nothing and change nothing: its stages are asked, not
    // run, and their buffers are not touched. Every entry's buffers are empty here, as every block that runs
    // leaves them.
    if (blockMidi.isEmpty() && isGraphAtRest())
    {
        midi.clear();
        ++numBlocksAtRest;
        sampleClock += numSamples;
        return;
    }

    for (auto& entry : processingOrder)
    {
        entry->stage->process (entry->gestureBuffer, entry->outputBuffer, numSamples, playHead);

        for (auto* target : entry->flowTargets)
        {
            target->gestureBuffer.addEvents (entry->gestureBuffer, 0, numSamples, 0);
            target->outputBuffer.addEvents (entry->outputBuffer, 0, numSamples, 0);
        }
    }

    midi.clear();

    if (! processingOrder.empty())
        midi.addEvents (processingOrder.back()->outputBuffer, 0, -1, 0);

    for (auto& entry : processingOrder)
    {
        entry->gestureBuffer.clear();
        entry->outputBuffer.clear();
    }

    sampleClock += numSamples;
}

SystemicProcessor::ProcessingEntry* SystemicProcessor::findFedEntry (const juce::uint8* bytes, int numBytes) const noexcept
{
    if (numBytes < 2)
        return nullptr;

    const auto status = bytes[0];
    const auto* table = (status >= 0x80 && status <= 0x9F) ? &notePipelines
                      : (status & 0xF0) == 0xB0              ? &controllerPipelines
                                                             : nullptr;
    if (table == nullptr)
        return nullptr;

    const auto pipelineId = table->find (bytes[1]);

    if (pipelineId == table->end())
        return nullptr;

    const auto entry = pipelineEntries.find (pipelineId->second);
    return entry != pipelineEntries.end() ? entry->second : nullptr;
}

bool SystemicProcessor::isGraphAtRest() const noexcept
{
    for (auto& entry : processingOrder)
        if (! entry->stage->isAtRest())
            return false;

    return true;
}

//==============================================================================
juce::int64 SystemicProcessor::scheduleRelease (MidiSourceState& state, juce::int64 senderTime)
{
    constexpr auto none = MidiSourceState::none;

    const auto arrival = (juce::int64) std::llround ((double) senderTime * sampleRate / 1000.0);
    const auto offset = arrival - sampleClock;
    const auto resetSamples = (juce::int64) std::llround (sampleRate * windowResetMs / 1000.0);
    const auto maximumWait = (juce::int64) std::llround (sampleRate * maximumWaitMs / 1000.0);

    auto greatestOffset = [&state]
    {
        auto greatest = none;

        for (auto o : state.offsets)
            if (o != none && (greatest == none || o > greatest))
                greatest = o;

        return greatest;
    };

    // A sender clock that jumped (a restart, a clock change) makes the old offsets meaningless
    const auto before = greatestOffset();

    if (before != none && std::abs (offset - before) > resetSamples)
    {
        const auto lastRelease = state.lastRelease;
        state.reset();
        state.lastRelease = lastRelease;
    }

    state.offsets[(size_t) state.index] = offset;
    state.index = (state.index + 1) & (jitterWindowSize - 1);

    // Each event's delay behind the fastest event the window holds now, not behind the one it held when the
    // event came in: a path that turned slower for good would otherwise wait on behind fast events long gone
    const auto fastest = greatestOffset();
    const auto delay = fastest - offset;

    // The second greatest delay: one slow event alone does not hold the others back
    juce::int64 greatest = std::numeric_limits<juce::int64>::min();
    juce::int64 second = std::numeric_limits<juce::int64>::min();

    for (auto o : state.offsets)
    {
        const auto d = o == none ? 0 : fastest - o;

        if (d > greatest)
        {
            second = greatest;
            greatest = d;
        }
        else if (d > second)
        {
            second = d;
        }
    }

    const auto wait = juce::jlimit ((juce::int64) 0, maximumWait, second - delay);
    auto releaseAt = sampleClock + wait;

    // Never before an earlier event of the same sender
    if (state.lastRelease != none)
        releaseAt = juce::jmax (releaseAt, state.lastRelease);

    state.lastRelease = releaseAt;
    return releaseAt - sampleClock;
}

void SystemicProcessor::appendPending (const juce::uint8* bytes, int numBytes, juce::int64 offset)
{
    if (numBytes <= 0 || numBytes > maxMidiBytes)
        return;

    if (numPendingMidi >= pendingMidiCapacity && ! makeRoomForPendingNoteOff (bytes, numBytes))
    {
        droppedPendingMidi.fetch_add (1, std::memory_order_relaxed);
        return;
    }

    auto& pending = pendingMidi[(size_t) numPendingMidi++];
    std::copy (bytes, bytes + numBytes, pending.bytes.begin());
    pending.numBytes = numBytes;
    pending.offset = (int) juce::jlimit ((juce::int64) 0, (juce::int64) std::numeric_limits<int>::max(), offset);
}

bool SystemicProcessor::makeRoomForPendingNoteOff (const juce::uint8* bytes, int numBytes) noexcept
{
    // Only a lost note-off leaves a note sounding on: it takes the place of the newest waiting event that is
    // not one. A note-on dropped for it leaves at most a note-off that ends nothing
    if (! HeldNotes::isNoteOff (bytes, numBytes))
        return false;

    for (auto i = numPendingMidi - 1; i >= 0; --i)
    {
        const auto& waiting = pendingMidi[(size_t) i];

        if (! HeldNotes::isNoteOff (waiting.bytes.data(), waiting.numBytes))
        {
            std::move (pendingMidi.begin() + i + 1, pendingMidi.begin() + numPendingMidi, pendingMidi.begin() + i);
            --numPendingMidi;
            droppedPendingMidi.fetch_add (1, std::memory_order_relaxed);
            return true;
        }
    }

    return false;
}

//==============================================================================
bool SystemicProcessor::trackHeldNotes (SenderSlot& slot, const juce::uint8* bytes, int numBytes,
                                        juce::int64 senderTime, bool check)
{
    return slot.notes.track (bytes, numBytes, senderTime, check);
}

int SystemicProcessor::releaseHeldNotes (SenderSlot& slot, juce::int64 offset)
{
    return slot.notes.release ([this, offset] (const juce::uint8* noteOff, int numBytes)
    {
        appendPending (noteOff, numBytes, offset);
    });
}

SystemicProcessor::SenderSlot* SystemicProcessor::findSender (const juce::Uuid& uuid) noexcept
{
    for (auto& slot : senders)
        if (slot.inUse && slot.uuid == uuid)
            return &slot;

    return nullptr;
}

SystemicProcessor::SenderSlot* SystemicProcessor::findOrAddSender (const juce::Uuid& uuid) noexcept
{
    if (auto* existing = findSender (uuid))
    {
        existing->lastUsed = sampleClock;
        return existing;
    }

    SenderSlot* chosen = nullptr;

    for (auto& slot : senders)
    {
        if (! slot.inUse)
        {
            chosen = &slot;
            break;
        }
    }

    // All taken: the longest unused sender that holds no note makes way
    if (chosen == nullptr)
        for (auto& slot : senders)
            if (slot.notes.getNumHeld() == 0 && (chosen == nullptr || slot.lastUsed < chosen->lastUsed))
                chosen = &slot;

    if (chosen == nullptr)
        return nullptr;

    chosen->clear();
    chosen->inUse = true;
    chosen->uuid = uuid;
    chosen->lastUsed = sampleClock;
    return chosen;
}

} // namespace gd_touchfield
