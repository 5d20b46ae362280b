/*
 * Writes and reads 32- and 64-bit numbers byte by byte, lowest byte first, so the result does not
 * depend on the machine's own byte order. The append functions grow a block. The free read
 * functions leave the length check to their caller, whereas Reader compares each read with what
 * remains. Reader only points at its bytes, so that memory must outlive it.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

namespace gd_networking
{

/** Least-significant-byte-first numbers inside blobs, read and written without alignment. Readers never
    look past the end they are given.
*/
namespace LittleEndianBytes
{
    // The value 0x12345678 is appended as 78 56 34 12.
    inline void appendUint32 (juce::MemoryBlock& block, uint32_t value)
    {
        const uint8_t bytes[] { (uint8_t) value, (uint8_t) (value >> 8), (uint8_t) (value >> 16), (uint8_t) (value >> 24) };
        block.append (bytes, sizeof (bytes));
    }

    inline void appendUint64 (juce::MemoryBlock& block, uint64_t value)
    {
        appendUint32 (block, (uint32_t) value);
        appendUint32 (block, (uint32_t) (value >> 32));
    }

    inline uint32_t readUint32 (const uint8_t* bytes) noexcept
    {
        // Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or
        // more would be shifted into the sign bit.
        return (uint32_t) bytes[0] | ((uint32_t) bytes[1] << 8) | ((uint32_t) bytes[2] << 16) | ((uint32_t) bytes[3] << 24);
    }

    inline uint64_t readUint64 (const uint8_t* bytes) noexcept
    {
        return (uint64_t) readUint32 (bytes) | ((uint64_t) readUint32 (bytes + 4) << 32);
    }

    inline juce::MemoryBlock uint64Blob (uint64_t value)
    {
        juce::MemoryBlock block;
        appendUint64 (block, value);
        return block;
    }

    /** A cursor over received bytes; a read that does not fit reports failure and leaves the cursor at
        the end.
    */
    struct Reader
    {
        const uint8_t* data = nullptr;
        size_t size = 0;
        size_t position = 0;

        // A null pointer gives size 0, so later reads find the end at once and never touch data.
        Reader (const void* bytes, size_t numBytes) noexcept
            : data (static_cast<const uint8_t*> (bytes)), size (bytes != nullptr ? numBytes : 0) {}

        explicit Reader (const juce::MemoryBlock& block) noexcept
            : Reader (block.getData(), block.getSize()) {}

        // position never passes size, so this unsigned subtraction cannot wrap.
        size_t remaining() const noexcept   { return size - position; }

        bool readUint32 (uint32_t& value) noexcept
        {
            if (remaining() < 4)
            {
                // Up to 3 leftover bytes are skipped, so that later reads fail as well instead of
                // picking up the tail of a broken number.
                position = size;
                return false;
            }

            value = LittleEndianBytes::readUint32 (data + position);
            position += 4;
            return true;
        }

        bool readInt32 (juce::int32& value) noexcept
        {
            uint32_t raw = 0;
            const auto ok = readUint32 (raw);
            // After a failed read raw is still 0, so value becomes 0, whereas readUint32 leaves
            // its argument untouched.
            value = (juce::int32) raw;
            return ok;
        }

        bool readByte (uint8_t& value) noexcept
        {
            if (remaining() < 1)
                return false;

            value = data[position++];
            return true;
        }

        /** Bytes up to the next 0 byte (consumed) or to the end. */
        void readZeroTerminated (const char*& text, size_t& length) noexcept
        {
            // The text is not copied, and without a 0 byte before the end it is not terminated, so
            // callers must go by length.
            text = reinterpret_cast<const char*> (data + position);
            length = 0;

            while (position < size && data[position] != 0)
            {
                ++position;
                ++length;
            }

            if (position < size)
                ++position;
        }
    };
}

} // namespace gd_networking
