#pragma once

#include <juce_core/juce_core.h>

#include <limits>
#include <optional>

namespace gd_networking
{

/** The change types that juce::ValueTreeSynchroniser writes as the first byte of a blob */
enum ChangeType : juce::uint8
{
    propertyChanged = 1,
    fullSync        = 2,
    childAdded      = 3,
    childRemoved    = 4,
    childMoved      = 5,
    propertyRemoved = 6
};

/** Reads the pieces of a value-tree change blob (compressed ints, zero-terminated texts, raw bytes) without
    ever reading past the end. Where juce::InputStream quietly hands out zeros for missing bytes, every read
    here fails instead, and the reader stays failed, so that a cut-short blob is never taken for a shorter
    valid one.
*/
class ChangeBlobReader
{
public:
    ChangeBlobReader (const void* data, size_t size) noexcept
        : bytes (static_cast<const juce::uint8*> (data)), numBytes (data != nullptr ? size : 0)
    {
    }

    bool hasFailed() const noexcept            { return failed; }
    size_t getRemaining() const noexcept       { return failed ? 0 : numBytes - position; }
    bool isExhausted() const noexcept          { return getRemaining() == 0; }

    std::optional<juce::uint8> readByte() noexcept
    {
        if (! require (1))
            return std::nullopt;

        return bytes[position++];
    }

    /** The counterpart of juce::OutputStream::writeCompressedInt: a size byte (bit 7 for the sign, then the
        number of magnitude bytes, at most 4) and the magnitude, least significant byte first. */
    std::optional<int> readCompressedInt() noexcept
    {
        const auto sizeByte = readByte();

        if (! sizeByte.has_value())
            return std::nullopt;

        const int count = *sizeByte & 0x7f;

        if (count > 4 || ! require ((size_t) count))
            return fail<int>();

        juce::uint32 magnitude = 0;

        for (int i = 0; i < count; ++i)
            magnitude |= (juce::uint32) bytes[position++] << (8 * i);

        if (magnitude > (juce::uint32) std::numeric_limits<int>::max())
            return fail<int>();

        return (*sizeByte & 0x80) != 0 ? -(int) magnitude : (int) magnitude;
    }

    /** A zero-terminated UTF-8 text; fails when the terminator is missing. */
    std::optional<juce::String> readString()
    {
        if (failed)
            return std::nullopt;

        for (auto end = position; end < numBytes; ++end)
        {
            if (bytes[end] == 0)
            {
                auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + position),
                                                    (int) (end - position));
                position = end + 1;
                return text;
            }
        }

        return fail<juce::String>();
    }

    bool skip (size_t count) noexcept
    {
        if (! require (count))
            return false;

        position += count;
        return true;
    }

private:
    bool require (size_t count) noexcept
    {
        if (failed || numBytes - position < count)
        {
            failed = true;
            return false;
        }

        return true;
    }

    template <typename Type>
    std::optional<Type> fail() noexcept
    {
        failed = true;
        return std::nullopt;
    }

    const juce::uint8* bytes;
    size_t numBytes;
    size_t position = 0;
    bool failed = false;
};

} // namespace gd_networking
