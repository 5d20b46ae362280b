#pragma once

#include "MakeNoteScheduler.h"
#include "PipelineNode.h"

#include <array>
#include <atomic>
#include <optional>

namespace gd_touchfield
{

/** Turns a pad input's gesture note into the note, velocity and channel of the map's NOTE node, and plays
    the notes that "/note-on", "/note-off" and "/make-note" actions ask for.
*/
class NoteNode : public PipelineNode
{
public:
    NoteNode (SystemicProcessor& owner, const juce::ValueTree& mapNode, std::optional<int> gestureNote);

    void prepare (double sampleRate, int blockSize) override;
    void process (juce::MidiBuffer& gestureBuffer, juce::MidiBuffer& outputBuffer, int numSamples, juce::AudioPlayHead*) override;
    bool isAtRest() const noexcept override;

    /** A "/note-on" or "/note-off" action as a bare event, queued as its handler queues it; any thread. */
    bool acceptMidiEvent (const juce::MidiMessage& event, int samplePosition) override;

    /** A replaced NOTE's held note, queued actions and owed make-note note-offs: this node ends them. */
    void takeOver (PipelineNode& replaced) override;
    void markOwedNotes (std::bitset<16 * 128>& notes) const override;

    /** Audio thread: the note, channel and velocity of this node applied to an event. */
    juce::MidiMessage transform (const juce::MidiMessage& event);

    /** Actions that wait for the audio thread; a fixed size keeps the handlers from allocating per action. */
    static constexpr int actionQueueCapacity = 256;

    /** Actions taken per block, the rest waiting in order for the next blocks: 128 events are a small share of
        the block's preallocated buffers, which a peer's flood would otherwise grow on the audio thread. */
    static constexpr int maxActionsPerBlock = 128;

    /** Actions that may wait while no block runs: beyond it a note-on is dropped, a note-off, which may end a
        held note, only beyond twice as many. 4096 are some 32 blocks of 512 samples' share. A note-off
        dropped all the same ends what its note number plays once the actions queued before it have played. */
    static constexpr int maxWaitingActions = 4096;

    /** Actions dropped because too many waited; any thread. */
    int getNumDroppedActions() const noexcept   { return droppedActions.load(); }

private:
    struct QueuedEvent
    {
        juce::uint8 bytes[3] {};
        int numBytes = 0;
        int samplePosition = 0;
    };

    void queueAction (const juce::MidiMessage& event, int samplePosition);
    void dropAction (const juce::uint8* bytes, int numBytes) noexcept;

    /** Audio thread: note-offs, at most budget of them, for what the note numbers whose note-off was dropped
        play; what the budget leaves waits for the next block. */
    void endNotesOfDroppedNoteOffs (juce::MidiBuffer& outputBuffer, int samplePosition, int budget) noexcept;

    const std::optional<int> gestureNote;
    std::atomic<int> note, velocity, channel;       // "/set-attribute" writes them from any thread

    // Only the audio thread transforms, so the pairing of a note-off with its note-on never races. For each
    // note number taken in, the channels and notes (channel * 128 + note) that its note-ons not yet ended
    // played, the latest last: overlapping touches of one pad, with the note or channel changed between them,
    // each end what they played. Beyond the capacity the oldest is forgotten.
    struct PlayedKeys
    {
        static constexpr int capacity = 16;

        std::array<juce::int16, capacity> keys {};
        int count = 0;
    };

    std::array<PlayedKeys, 128> played {};

    moodycamel::ConcurrentQueue<QueuedEvent> actionQueue;

    // The graph's own thread queues through a producer made with the node: a thread's first enqueue without
    // one makes its producer on the heap, which the audio thread must not, and every rebuild makes new queues
    moodycamel::ProducerToken graphProducer { actionQueue };
    std::atomic<int> droppedActions { 0 };

    // The note numbers taken in whose note-off was dropped; the audio thread ends what they play once the
    // queue has drained. Set by any thread that queues, cleared by the audio thread
    std::array<std::atomic<bool>, 128> noteOffsDropped {};
    std::atomic<bool> anyNoteOffDropped { false };

    MakeNoteScheduler scheduler;
};

} // namespace gd_touchfield
