/*
 * Queues messages and MIDI replays as length-prefixed byte records in a fixed ring, so that one
 * thread can push while another drains. A push measures its record, refuses it whole if the free
 * space is too small, copies it in and then publishes it by moving the write position. Draining
 * copies a record out, frees its space, rebuilds the message and hands it to the reader. Pushes
 * must not overlap one another, nor may drains, since neither position is claimed atomically and
 * drains share one read buffer.
 */
#include "Outbox.h"

#include <cstring>

namespace gd_touchfield
{

namespace
{
    // A record: its total size (4 bytes), the kind, the target uuid, the two numbers, then the text and the
    // message (address, argument count, each argument as its type letter and its bytes)
    constexpr juce::uint32 headerBytes = 4 + 1 + 16 + 4 + 4;

    // Length prefix plus the UTF-8 bytes without a terminator: an empty text takes 4 bytes, "/a"
    // takes 6.
    juce::uint32 textBytes (const juce::String& text) noexcept
    {
        return 4 + (juce::uint32) text.getNumBytesAsUTF8();
    }

    // Must agree with what writeTo puts for the same argument. Int32, float32 and colour share the
    // last case: a type byte and 4 bytes of value.
    juce::uint32 argumentBytes (const juce::OSCArgument& argument) noexcept
    {
        if (argument.isString())    return 1 + textBytes (argument.getString());
        if (argument.isBlob())      return 1 + 4 + (juce::uint32) argument.getBlob().getSize();
        return 1 + 4;
    }

    /** Reads a record front to back; every read stays inside its bytes. */
    struct RecordReader
    {
        const juce::uint8* data;
        size_t size;
        size_t position = 0;

        bool read (void* destination, size_t numBytes) noexcept
        {
            // Position never passes size, so this subtraction cannot wrap, whereas position +
            // numBytes could for a huge count.
            if (size - position < numBytes)
                return false;

            std::memcpy (destination, data + position, numBytes);
            position += numBytes;
            return true;
        }

        // Gives 0 when fewer than 4 bytes are left, and the position then stays where it was.
        juce::uint32 read32() noexcept
        {
            juce::uint32 value = 0;
            read (&value, sizeof (value));
            return value;
        }

        std::optional<juce::String> readText() noexcept
        {
            const auto length = read32();

            if (size - position < length)
                return {};

            // The text has no terminator in the record, so its length has to be passed along.
            const auto* start = reinterpret_cast<const char*> (data + position);
            position += length;
            return juce::String::fromUTF8 (start, (int) length);
        }
    };
}

//==============================================================================
/** Writes the bytes of one record into the ring, wrapping at its end. */
struct Outbox::Writer
{
    const Record& record;
    const juce::String& address;
    // Null marks a replay record; size() and writeTo() both branch on it and then use the replay
    // bytes instead of the address and message.
    const gd_networking::OSCMessage* message;
    const juce::String& text;
    const juce::uint8* replayBytes;
    int numReplayBytes;

    // Has to equal the number of bytes writeTo puts, because the space check and the reader's step
    // to the next record both rely on it. A message "/a" with one int32 and no text takes 29 + 4 +
    // 6 + 4 + 5 = 48 bytes; a 3-byte replay takes 29 + 4 + 4 + 3 = 40.
    juce::uint32 size() const noexcept
    {
        auto total = headerBytes + textBytes (text);

        if (message != nullptr)
        {
            total += textBytes (address) + 4;

            for (const auto& argument : *message)
                total += argumentBytes (argument);
        }
        else
        {
            total += 4 + (juce::uint32) numReplayBytes;
        }

        return total;
    }

    template <typename Put>
    void writeTo (Put&& put, juce::uint32 total) const noexcept
    {
        // Numbers go in as they lie in memory, with no byte order conversion, and drain copies
        // them back the same way.
        const auto put32 = [&put] (juce::uint32 value) { put (&value, sizeof (value)); };
        const auto putText = [&] (const juce::String& t)
        {
            put32 ((juce::uint32) t.getNumBytesAsUTF8());
            put (t.toRawUTF8(), t.getNumBytesAsUTF8());
        };

        put32 (total);
        const auto kind = (juce::uint8) record.kind;
        put (&kind, 1);
        put (record.target.getRawData(), 16);
        put (&record.first, 4);
        put (&record.second, 4);
        putText (text);

        if (message == nullptr)
        {
            put32 ((juce::uint32) numReplayBytes);
            put (replayBytes, (size_t) numReplayBytes);
            return;
        }

        putText (address);
        put32 ((juce::uint32) message->size());

        for (const auto& argument : *message)
        {
            const auto type = (juce::uint8) argument.getType();
            put (&type, 1);

            if (argument.isInt32())
            {
                const auto value = argument.getInt32();
                put (&value, 4);
            }
            else if (argument.isFloat32())
            {
                const auto value = argument.getFloat32();
                put (&value, 4);
            }
            else if (argument.isString())
            {
                putText (argument.getString());
            }
            else if (argument.isBlob())
            {
                const auto& blob = argument.getBlob();
                put32 ((juce::uint32) blob.getSize());
                put (blob.getData(), blob.getSize());
            }
            else
            {
                const auto colour = argument.getColour().toInt32();
                put (&colour, 4);
            }
        }
    }
};

//==============================================================================
Outbox::Outbox (int capacityBytes)
{
    // A power of two lets the mask stand in for a modulo: 3000 is rounded up to 4096 with mask
    // 4095, and anything below 1024 becomes 1024.
    const auto size = (size_t) juce::nextPowerOfTwo (juce::jmax (1024, capacityBytes));
    ring.resize (size);
    mask = (juce::uint64) size - 1;
    // No record can be larger than the ring, so resizing this buffer in drain stays within the
    // reserved storage.
    readBuffer.reserve (size);
}

juce::uint64 Outbox::freeBytes() const noexcept
{
    // Positions only grow and are masked on access, so their difference is the number of bytes in
    // use. The acquire pairs with the release in drain: the pusher may reuse bytes only after they
    // were copied out.
    return (juce::uint64) ring.size() - (writePosition.load (std::memory_order_relaxed) - readPosition.load (std::memory_order_acquire));
}

bool Outbox::isEmpty() const noexcept
{
    return writePosition.load (std::memory_order_acquire) == readPosition.load (std::memory_order_acquire);
}

bool Outbox::write (const Writer& writer, juce::uint32 numBytes) noexcept
{
    if ((juce::uint64) numBytes > freeBytes())
    {
        numDropped.fetch_add (1, std::memory_order_relaxed);
        return false;
    }

    auto position = writePosition.load (std::memory_order_relaxed);

    writer.writeTo ([this, &position] (const void* source, size_t count)
    {
        // At most two pieces: up to the ring's end, then from its start
        const auto* bytes = static_cast<const juce::uint8*> (source);
        // With a ring of 1024 and position 1020, a 16-byte uuid puts 4 bytes at offset 1020 and 12
        // at the start.
        const auto offset = (size_t) (position & mask);
        const auto first = juce::jmin (count, ring.size() - offset);
        std::memcpy (ring.data() + offset, bytes, first);
        std::memcpy (ring.data(), bytes + first, count - first);
        position += count;
    }, numBytes);

    // One release store after the last byte makes the whole record visible at once; stored
    // earlier, drain could read half a record. The post comes after it, so that a thread it wakes
    // finds the record.
    writePosition.store (position, std::memory_order_release);
    recordsQueued.post();
    return true;
}

bool Outbox::push (const Record& record, const juce::String& address, const gd_networking::OSCMessage& message,
                   const juce::String& text) noexcept
{
    const Writer writer { record, address, &message, text, nullptr, 0 };
    return write (writer, writer.size());
}

bool Outbox::pushReplay (const juce::uint8* bytes, int numBytes) noexcept
{
    static const juce::String noText;
    const Record record { Kind::replayToAll };
    // A negative count becomes an empty replay, which still takes up a record but which drain does
    // not hand to the reader.
    const Writer writer { record, noText, nullptr, noText, bytes, juce::jmax (0, numBytes) };
    return write (writer, writer.size());
}

// Runs until the ring is empty, including records pushed meanwhile. The result counts records
// taken out, even those not handed to the reader.
int Outbox::drain (const Reader& reader)
{
    int numRead = 0;

    while (! isEmpty())
    {
        const auto start = readPosition.load (std::memory_order_relaxed);
        juce::uint32 total = 0;

        // Read byte by byte because the size field itself may straddle the ring's end.
        for (size_t i = 0; i < sizeof (total); ++i)
            reinterpret_cast<juce::uint8*> (&total)[i] = ring[(size_t) ((start + i) & mask)];

        readBuffer.resize (total);
        const auto offset = (size_t) (start & mask);
        // A 48-byte record at offset 1000 of a 1024-byte ring comes out as 24 bytes from there and
        // 24 from the start.
        const auto first = juce::jmin ((size_t) total, ring.size() - offset);
        std::memcpy (readBuffer.data(), ring.data() + offset, first);
        std::memcpy (readBuffer.data() + first, ring.data(), total - first);

        // The record is now in readBuffer, so its space is freed before the reader runs. Advancing
        // here also lets the continues below skip a record without meeting it again.
        readPosition.store (start + total, std::memory_order_release);
        ++numRead;

        // Starts at 4, just past the total size already read.
        RecordReader in { readBuffer.data(), readBuffer.size(), 4 };
        Record record;
        juce::uint8 kind = 0, uuid[16] = {};
        in.read (&kind, 1);
        in.read (uuid, 16);
        in.read (&record.first, 4);
        in.read (&record.second, 4);
        record.kind = (Kind) kind;
        record.target = juce::Uuid (uuid);

        const auto text = in.readText();

        if (! text.has_value())
            continue;

        if (record.kind == Kind::replayToAll)
        {
            const auto numBytes = (int) in.read32();

            if (numBytes > 0 && (size_t) numBytes <= in.size - in.position)
            {
                // The reader gets either a message or a MIDI event, the other pointer being null;
                // both point to locals that end with this pass of the loop.
                const juce::MidiMessage midi (in.data + in.position, numBytes);
                reader (record, nullptr, *text, &midi);
            }

            continue;
        }

        const auto address = in.readText();

        if (! address.has_value())
            continue;

        // The framework keeps the root address "/" as an empty text
        auto message = gd_networking::OSCMessage::create (address->isEmpty() ? juce::String ("/") : *address);

        if (! message.has_value())
            continue;

        const auto numArguments = in.read32();
        bool complete = true;

        // A failed read ends the loop. The branch may still have added a default value, but the
        // incomplete message is then discarded, not handed on.
        for (juce::uint32 i = 0; i < numArguments && complete; ++i)
        {
            juce::uint8 type = 0;
            complete = in.read (&type, 1);

            if (type == juce::OSCTypes::int32)
            {
                juce::int32 value = 0;
                complete = complete && in.read (&value, 4);
                message->addInt32 (value);
            }
            else if (type == juce::OSCTypes::float32)
            {
                float value = 0;
                complete = complete && in.read (&value, 4);
                message->addFloat32 (value);
            }
            else if (type == juce::OSCTypes::string)
            {
                const auto value = in.readText();
                complete = complete && value.has_value();
                message->addString (value.value_or (juce::String()));
            }
            else if (type == juce::OSCTypes::blob)
            {
                const auto numBytes = in.read32();
                // Checked before the block is made, so that a length beyond the record neither
                // allocates nor reads past its end.
                complete = complete && numBytes <= in.size - in.position;

                if (complete)
                {
                    message->addBlob (juce::MemoryBlock (in.data + in.position, numBytes));
                    in.position += numBytes;
                }
            }
            else
            {
                juce::uint32 value = 0;
                complete = complete && in.read (&value, 4);
                message->addColour (juce::OSCColour::fromInt32 (value));
            }
        }

        if (complete)
            reader (record, &*message, *text, nullptr);
    }

    return numRead;
}

} // namespace gd_touchfield
