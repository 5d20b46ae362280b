#pragma once

#include <gd_networking/OSCMessage.h>

#include <gd_networking/WakeSemaphore.h>

#include <atomic>
#include <functional>
#include <vector>

namespace gd_touchfield
{

/** What the audio thread sends, on its way to the thread that sends it: a preallocated ring of bytes with one
    producer (the graph run) and one consumer (the outbox thread) and no lock between them.

    A message is copied into the ring as flat bytes (address, then each argument with its type), so queuing
    it never allocates, whatever it carries; the consumer builds the message again, wraps it for its target
    and sends it. A record that finds no room is dropped and counted; nothing already queued is touched.
*/
class Outbox
{
public:
    enum class Kind : juce::uint8
    {
        toPeer,             // the message as it is, to the target peer
        replayToAll,        // MIDI bytes, sent to the room as "/replay"
        widgetAction,       // first: the widget's pluginId, second: its widgetId
        pipelineAction,     // to the target peer, wrapped for node second of pipeline first
        groupAction,        // to the target peer, wrapped for group first
        soundSourceAction,  // to the target peer, wrapped for the sound source named by the text
        localPipelineAction,        // for node second of pipeline first of this instance
        localGroupAction,           // for group first of this instance
        localSoundSourceAction      // for the sound source of this instance named by the text
    };

    /** What a record says besides its message. */
    struct Record
    {
        Kind kind = Kind::toPeer;
        juce::Uuid target = juce::Uuid::null();
        int first = 0;
        int second = 0;
    };

    explicit Outbox (int capacityBytes);

    /** Producer: queues a message with its address (given, because reading it from the message copies the
        framework's address pattern, which allocates); false (and counted) when it does not fit. Never
        allocates.
    */
    bool push (const Record& record, const juce::String& address, const gd_networking::OSCMessage& message,
               const juce::String& text = {}) noexcept;

    /** Producer: queues MIDI bytes to replay to the room. */
    bool pushReplay (const juce::uint8* bytes, int numBytes) noexcept;

    /** Consumer, one at a time: hands every queued record to the reader, oldest first; a message whose address
        cannot be made again is skipped. The reader gets the record, the message (empty for a replay), the
        text and the replay bytes. Returns how many records were read.
    */
    using Reader = std::function<void (const Record&, const gd_networking::OSCMessage*, const juce::String&, const juce::MidiMessage*)>;
    int drain (const Reader& reader);

    /** Consumer: sleeps until a record has been queued since the last call (at once if one has), or until
        wakeConsumer. One wake serves every record queued before it, so a drain should follow.
    */
    void waitForRecords() noexcept          { recordsQueued.wait(); }

    /** Ends the consumer's waitForRecords without a record (to stop its thread); any thread. */
    void wakeConsumer() noexcept            { recordsQueued.post(); }

    bool isEmpty() const noexcept;
    int getNumDropped() const noexcept      { return numDropped.load (std::memory_order_relaxed); }

private:
    struct Writer;

    std::vector<juce::uint8> ring;
    juce::uint64 mask = 0;
    std::atomic<juce::uint64> writePosition { 0 };
    std::atomic<juce::uint64> readPosition { 0 };
    std::atomic<int> numDropped { 0 };
    std::vector<juce::uint8> readBuffer;     // consumer only
    gd_networking::WakeSemaphore recordsQueued;

    JUCE_DECLARE_NON_COPYABLE (Outbox)

    juce::uint64 freeBytes() const noexcept;
    bool write (const Writer& writer, juce::uint32 numBytes) noexcept;
};

} // namespace gd_touchfield
