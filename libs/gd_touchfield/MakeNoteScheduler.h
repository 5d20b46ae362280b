#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <concurrentqueue/concurrentqueue.h>

#include <optional>
#include <vector>

namespace gd_touchfield
{

/** Plays "/make-note" requests: a note-on at the requested position and its note-off after the requested
    duration, carried across blocks. Requests come from any thread; run belongs to the audio thread.
*/
class MakeNoteScheduler
{
public:
    struct Request
    {
        int velocity = 0;
        int samplePosition = 0;
        int durationMs = 0;
    };

    /** How the owning node turns a request into a note; no choice drops the request. */
    struct NoteChoice
    {
        int note = 0;
        int velocityOverride = -1;      // -1: the request's velocity
        int channelBits = 0;            // 0..15
    };

    /** A duration comes from the map or the network: beyond a minute it is an error, and a negative one
        would end the note before it starts.
    */
    static constexpr int maxDurationMs = 60000;

    /** Note-offs that can wait at once; a request beyond that plays nothing rather than hang. */
    static constexpr int maxPendingOffs = 256;

    MakeNoteScheduler();

    /** Audio thread, or while no block runs. The note-offs still owed keep their time at a new rate. */
    void prepare (double newSampleRate);

    /** Any thread. A request is dropped while maxPendingOffs wait for a block already; on the graph's thread
        also one beyond the storage the queue was made with: growing it there would allocate on the audio thread.
    */
    void push (const Request& request);

    /** Audio thread: adds this block's note-ons and due note-offs to the buffer. */
    void run (juce::MidiBuffer& buffer, int numSamples, std::optional<NoteChoice> choice);

    /** Audio thread: no request waits and no note-off is owed. A request pushed meanwhile is run by the next
        block that runs the scheduler, as one pushed just after this block's run would be.
    */
    bool isAtRest() const noexcept      { return pendingOffs.empty() && requests.size_approx() == 0; }

    static int toMidiVelocity (int velocity) noexcept;

    /** Message thread, while the graph's lock is held: takes over what a replaced node's scheduler still owes
        (requests not yet run, note-offs not yet due), so that a rebuild ends its notes at their time.
    */
    void takeOver (MakeNoteScheduler& replaced);

    /** Marks, at channel x 128 + note, the notes whose note-offs this scheduler still owes. */
    template <typename Bits>
    void markOwedNotes (Bits& notes) const
    {
        for (const auto& off : pendingOffs)
            notes.set ((size_t) ((off.bytes[0] & 0x0F) * 128 + (off.bytes[1] & 0x7F)));
    }

private:
    struct PendingOff
    {
        juce::uint8 bytes[3];
        juce::int64 position;
    };

    double sampleRate = 48000.0;
    moodycamel::ConcurrentQueue<Request> requests;

    // The graph's own thread pushes through a producer made with the scheduler: a thread's first enqueue
    // without one makes its producer on the heap, and every rebuild makes new schedulers
    moodycamel::ProducerToken graphProducer { requests };
    std::vector<PendingOff> pendingOffs;
};

} // namespace gd_touchfield
