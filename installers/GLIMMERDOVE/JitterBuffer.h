#pragma once

#include "MidiSink.h"

#include <gd_touchfield/HeldNotes.h>

#include <concurrentqueue/concurrentqueue.h>

#include <array>
#include <functional>
#include <limits>
#include <map>
#include <vector>

/** Evens out the network's delivery of each sender's /midi before it reaches the port: every message of a
    sender leaves with the worst lateness of that sender's last 16 (at most 250 ms extra), and no message
    overtakes an earlier one of its sender. Also ends the notes of senders that leave or change path, and
    drops note-ons that arrive after their own note-off.

    Producers (socket threads) push onto lock-free queues; everything else belongs to the timer thread,
    which alone writes to the sink.
*/
class JitterBuffer final : private juce::HighResolutionTimer
{
public:
    static constexpr int windowSize = 16;
    static constexpr juce::int64 maximumDelayMs = 250;     // later than this, an even beat is worth less than a prompt one
    static constexpr juce::int64 windowResetMs = 1000;     // a sender clock jump beyond this starts a fresh window
    static constexpr int tickIntervalMs = 1;
    static constexpr size_t queueCapacity = 4096;

    struct IncomingMidiMessage
    {
        juce::MidiMessage midi;
        juce::int64 senderTime = 0;
        juce::Uuid sender = juce::Uuid::null();
    };

    struct PeerToRelease
    {
        juce::Uuid peer = juce::Uuid::null();
        bool departed = false;      // false: only the peer's network path changed
    };

    /** One sender's window. */
    struct MidiSourceState
    {
        static constexpr juce::int64 none = std::numeric_limits<juce::int64>::min();

        std::array<juce::int64, windowSize> offsets;     // sender time - arrival of the last 16 messages
        int index = 0;
        juce::int64 lastRelease = none;

        MidiSourceState()                    { resetWindow(); }
        void resetWindow();
    };

    /** The bridge's clock in whole milliseconds; tests give their own. */
    using Clock = std::function<juce::int64()>;

    explicit JitterBuffer (MidiSink& sink, Clock clock = {});
    ~JitterBuffer() override;

    /** Starts the 1 ms timer. */
    void start()                                              { startTimer (tickIntervalMs); }

    /** Any thread; never blocks. */
    void push (IncomingMidiMessage message)                   { incoming.enqueue (std::move (message)); }
    void release (const PeerToRelease& peer)                  { releases.enqueue (peer); }

    /** Stops the timer, sends on what waits at once, in order, then a note-off for every note still held. For
        the owner, before the port goes: a note left sounding would hang in the DAW. */
    void endHeldNotes();

    /** One tick of the timer: takes in what arrived, releases what is due. Tests call it directly. */
    void tick();

    /** Timer thread (or a test between ticks). */
    size_t getNumPending() const noexcept                     { return pending.size(); }
    bool hasWindowFor (const juce::Uuid& sender) const        { return states.count (sender) > 0; }
    bool remembersNotesOf (const juce::Uuid& sender) const    { return heldNotes.count (sender) > 0; }

private:
    struct Pending
    {
        juce::MidiMessage midi;
        juce::int64 releaseTime = 0;
        juce::Uuid sender;
    };

    void hiResTimerCallback() override                        { tick(); }
    void takeIn (IncomingMidiMessage& item, juce::int64 now);
    void releasePeer (const PeerToRelease& item);
    void deliver (const juce::MidiMessage& message, const juce::Uuid& sender);

    MidiSink& sink;
    Clock clock;
    moodycamel::ConcurrentQueue<IncomingMidiMessage> incoming { queueCapacity };
    std::map<juce::Uuid, MidiSourceState> states;
    std::vector<Pending> pending;
    std::map<juce::Uuid, gd_touchfield::HeldNotes> heldNotes;
    moodycamel::ConcurrentQueue<PeerToRelease> releases { 64 };
};
