#include "JitterBuffer.h"

#include <gd_networking/MidiMessage.h>

namespace
{
    juce::int64 largestOf (const std::array<juce::int64, JitterBuffer::windowSize>& values)
    {
        return *std::max_element (values.begin(), values.end());
    }

    // The window's slowest offset; empty slots, marked none, count as none of them
    juce::int64 smallestOf (const std::array<juce::int64, JitterBuffer::windowSize>& values)
    {
        auto smallest = std::numeric_limits<juce::int64>::max();

        for (const auto value : values)
            if (value != JitterBuffer::MidiSourceState::none)
                smallest = juce::jmin (smallest, value);

        return smallest;
    }
}

void JitterBuffer::MidiSourceState::resetWindow()
{
    offsets.fill (none);
    index = 0;
}

JitterBuffer::JitterBuffer (MidiSink& s, Clock c)
    : sink (s), clock (std::move (c))
{
    if (! clock)
        clock = [] { return (juce::int64) juce::Time::getMillisecondCounterHiRes(); };

    pending.reserve (queueCapacity);
}

JitterBuffer::~JitterBuffer()
{
    // Whatever still waits is dropped unsent: the port may already be going
    stopTimer();
}

void JitterBuffer::endHeldNotes()
{
    stopTimer();

    const auto now = clock();
    IncomingMidiMessage item;

    while (incoming.try_dequeue (item))
        takeIn (item, now);

    // What waits leaves now, in order: a note-off among it ends a note that already sounded
    for (const auto& entry : pending)
        deliver (entry.midi, entry.sender);

    pending.clear();

    for (auto& [sender, notes] : heldNotes)
        notes.release ([this, &peer = sender] (const juce::uint8* bytes, int numBytes)
        {
            deliver (juce::MidiMessage (bytes, numBytes), peer);
        });

    heldNotes.clear();
}

void JitterBuffer::tick()
{
    const auto now = clock();

    IncomingMidiMessage item;

    while (incoming.try_dequeue (item))
        takeIn (item, now);

    PeerToRelease peer;

    while (releases.try_dequeue (peer))
        releasePeer (peer);

    // Due entries leave in list order, so equal release times keep their arrival order
    auto kept = pending.begin();

    for (auto it = pending.begin(); it != pending.end(); ++it)
    {
        if (it->releaseTime <= now)
            deliver (it->midi, it->sender);
        else if (kept++ != it)
            *std::prev (kept) = std::move (*it);
    }

    pending.erase (kept, pending.end());

    if (pending.capacity() > 4 * queueCapacity && pending.size() < queueCapacity)
        pending.shrink_to_fit();
}

void JitterBuffer::takeIn (IncomingMidiMessage& item, juce::int64 now)
{
    const auto senderTime = gd_networking::MidiMessage::boundedSenderTime (item.senderTime);
    auto& notes = heldNotes[item.sender];

    if (! notes.track (item.midi.getRawData(), item.midi.getRawDataSize(), senderTime, true))
        return;

    auto& state = states[item.sender];
    const auto d = senderTime - now;
    const auto best = largestOf (state.offsets);

    if (best != MidiSourceState::none && std::abs (d - best) > windowResetMs)
        state.resetWindow();

    state.offsets[(size_t) state.index] = d;
    state.index = (state.index + 1) % windowSize;

    // It waits for as long as it came sooner than the window's slowest, so that it leaves as late as the worst
    // of the window does. Measured against the offsets the window holds now, not against the fastest one of
    // the time each came: a path that turned slower for good holds nothing back once its faster messages left
    const auto delay = juce::jmin (d - smallestOf (state.offsets), maximumDelayMs);
    auto releaseTime = now + delay;

    if (state.lastRelease != MidiSourceState::none && releaseTime < state.lastRelease)
        releaseTime = state.lastRelease;

    state.lastRelease = releaseTime;
    pending.push_back ({ std::move (item.midi), releaseTime, item.sender });
}

void JitterBuffer::releasePeer (const PeerToRelease& item)
{
    bool hasPending = false;
    juce::int64 last = 0;

    for (const auto& entry : pending)
    {
        if (entry.sender == item.peer)
        {
            last = hasPending ? juce::jmax (last, entry.releaseTime) : entry.releaseTime;
            hasPending = true;
        }
    }

    if (auto found = heldNotes.find (item.peer); found != heldNotes.end())
    {
        found->second.release ([&] (const juce::uint8* bytes, int numBytes)
        {
            juce::MidiMessage noteOff (bytes, numBytes);

            // Behind the peer's last waiting message, so that no note-on of it starts after its release
            if (hasPending)
                pending.push_back ({ noteOff, last, item.peer });
            else
                deliver (noteOff, item.peer);
        });
    }

    // A departed peer's window and notes go with it: instances come and go all session long
    if (item.departed)
    {
        states.erase (item.peer);
        heldNotes.erase (item.peer);
    }
}

void JitterBuffer::deliver (const juce::MidiMessage& message, const juce::Uuid&)
{
    sink.send (message);
}
