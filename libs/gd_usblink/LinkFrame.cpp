/*
 * Packs payloads into marked, length-prefixed frames and finds them again in a stream cut at
 * arbitrary points. The reader collects bytes in one growing buffer, delivers each complete frame
 * in order and keeps the unfinished rest for the next call. It recovers from stray bytes by
 * searching for the next marker, and from a frame that was broken off by looking for a new hello
 * inside the data it is still waiting for.
 */
#include <gd_usblink/LinkFrame.h>

#include <gd_networking/ReceivedJson.h>

namespace gd_usblink
{

juce::String textFromUtf8 (const void* data, size_t numBytes)
{
    if (numBytes == 0 || numBytes > (size_t) std::numeric_limits<int>::max() || ! isWellFormedUtf8 (data, numBytes))
        return {};

    return juce::String::fromUTF8 (static_cast<const char*> (data), (int) numBytes);
}

std::vector<juce::uint8> encodeLinkFrame (juce::uint8 kind, const void* payload, size_t payloadSize)
{
    // The length counts the kind byte as well: a payload of 300 bytes gives 301, written as 00 00
    // 01 2D, and 307 bytes in all.
    const auto length = (juce::uint32) (payloadSize + 1);
    std::vector<juce::uint8> bytes;
    bytes.reserve (frameHeaderBytes + payloadSize + frameHeaderBytes);

    bytes.push_back (frameMarker0);
    bytes.push_back (frameMarker1);
    bytes.push_back ((juce::uint8) (length >> 24));
    bytes.push_back ((juce::uint8) (length >> 16));
    bytes.push_back ((juce::uint8) (length >> 8));
    bytes.push_back ((juce::uint8) length);
    bytes.push_back (kind);

    if (payloadSize > 0)
        bytes.insert (bytes.end(), static_cast<const juce::uint8*> (payload), static_cast<const juce::uint8*> (payload) + payloadSize);

    // Keeps the result from being a multiple of 64 bytes: a payload of 57 makes 64, and the
    // seven-byte filler frame brings it to 71. The reserve above leaves room for it.
    if (bytes.size() % 64 == 0)
        bytes.insert (bytes.end(), { frameMarker0, frameMarker1, 0, 0, 0, 1, Frame::filler });

    return bytes;
}

//==============================================================================
juce::uint32 FrameReader::lengthAt (size_t i) const noexcept
{
    return ((juce::uint32) buffer[i + 2] << 24) | ((juce::uint32) buffer[i + 3] << 16)
         | ((juce::uint32) buffer[i + 4] << 8) | (juce::uint32) buffer[i + 5];
}

void FrameReader::feed (const void* bytes, size_t count, const Deliver& deliver)
{
    if (count > 0)
    {
        if (filled + count > capacity)
        {
            // At least doubles, so that many small chunks do not each cause a copy: with 3000
            // bytes held in 4096, another 2000 give 8192.
            const auto newCapacity = juce::jmax ((size_t) 4096, capacity * 2, filled + count);
            juce::HeapBlock<juce::uint8> grown (newCapacity);

            if (filled > 0)
                std::memcpy (grown.get(), buffer.get(), filled);

            buffer.swapWith (grown);
            capacity = newCapacity;
        }

        std::memcpy (buffer.get() + filled, bytes, count);
        filled += count;
    }

    // The search for a marker starts at g; i is where the bytes worth keeping begin. With no
    // marker found, i equals filled and all is dropped.
    size_t g = 0, i = 0;

    for (;;)
    {
        // The next marker at or after g; a last byte 0xB5 may begin one and stays
        i = filled;

        for (size_t p = g; p < filled; ++p)
        {
            if (buffer[p] != frameMarker0)
                continue;

            if (p + 1 == filled || buffer[p + 1] == frameMarker1)
            {
                i = p;
                break;
            }
        }

        if (filled - i < (size_t) frameHeaderBytes)
            break;

        const auto length = lengthAt (i);

        if (length == 0 || length > maxFrameLength)
        {
            // An impossible length means that the marker was chance data, so the search resumes
            // one byte further on.
            g = i + 1;
            continue;
        }

        // The length leaves out the marker and itself, hence the 6. While the frame is incomplete,
        // a far end that restarted in the middle of it would otherwise have its new hello
        // swallowed as payload.
        if (filled - i < (size_t) length + 6)
        {
            size_t h = 0;

            if (findFreshHello (i, h))
            {
                g = h;
                continue;
            }

            break;
        }

        Frame frame;
        frame.kind = buffer[i + 6];
        frame.payload.append (buffer.get() + i + 7, length - 1);
        g = i + length + 6;
        // A search ahead belonged to the frame that has now arrived whole
        lookAhead = 0;

        // A filler is consumed silently. The buffer is still being walked here, so deliver must
        // not call feed on this reader.
        if (frame.kind != Frame::filler)
            deliver (std::move (frame));
    }

    if (i > 0)
    {
        std::memmove (buffer.get(), buffer.get() + i, filled - i);
        filled -= i;
        // The search position moves with the bytes: 500 with i at 200 becomes 300.
        lookAhead = lookAhead > i ? lookAhead - i : 0;
    }
}

// Accepts a hello inside an unfinished frame only if it is complete, short enough and holds a JSON
// object with "protocol", so that marker bytes in ordinary payload do not break up a good frame.
// lookAhead remembers how far the search got, which spares rescanning a large frame on each call.
bool FrameReader::findFreshHello (size_t i, size_t& found)
{
    auto r = juce::jmax (lookAhead, i + frameHeaderBytes);

    for (; r < filled; ++r)
    {
        if (buffer[r] != frameMarker0)
            continue;

        // A marker or header cut off by the end of the data is looked at again once more bytes are in
        if (r + 1 >= filled)
            break;

        if (buffer[r + 1] != frameMarker1)
            continue;

        if (filled - r < (size_t) frameHeaderBytes)
            break;

        const auto length = lengthAt (r);

        if (buffer[r + 6] != Frame::hello || length < 2 || length > maxResyncHelloLength)
            continue;

        if (filled - r < (size_t) length + 6)
        {
            // This may be a hello still arriving, so the next search starts here again.
            lookAhead = r;
            return false;
        }

        juce::var json;
        const auto read = received_json::parse (textFromUtf8 (buffer.get() + r + 7, length - 1), json).wasOk();

        if (auto* object = json.getDynamicObject(); read && object != nullptr && object->hasProperty ("protocol"))
        {
            lookAhead = r;
            found = r;
            return true;
        }
    }

    lookAhead = r;
    return false;
}

} // namespace gd_usblink
