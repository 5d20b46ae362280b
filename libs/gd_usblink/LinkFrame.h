#pragma once

#include <gd_networking/Utf8Text.h>

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace gd_usblink
{

/** The frames both ends of a link speak: 0xB5 0x1C, the length L (32-bit big-endian: the kind byte and the
    payload), the kind byte, the payload. */
struct Frame
{
    enum Kind : juce::uint8
    {
        hello = 1,
        ping = 2,
        pong = 3,
        data = 4,
        echoRequest = 5,
        echoReply = 6,
        filler = 127
    };

    juce::uint8 kind = 0;
    juce::MemoryBlock payload;
};

constexpr juce::uint8 frameMarker0 = 0xB5;
constexpr juce::uint8 frameMarker1 = 0x1C;
constexpr int frameHeaderBytes = 7;
constexpr size_t maxPayloadBytes = 16777216;                 // 16 MiB
constexpr juce::uint32 maxFrameLength = maxPayloadBytes + 1;  // the kind byte counts
// A hello a resynchronising reader will look for: a payload of 1 to 64 KiB
constexpr juce::uint32 maxResyncHelloLength = 65537;

using gd_networking::isWellFormedUtf8;

/** Text from a device's bytes: empty unless they are well-formed UTF-8, which the framework's text handling
    assumes. */
juce::String textFromUtf8 (const void* data, size_t numBytes);

/** The frame's bytes, followed by the 7-byte filler frame when their count is a multiple of 64 (some device-side
    USB stacks hold back a transfer of whole packets until the next one). */
std::vector<juce::uint8> encodeLinkFrame (juce::uint8 kind, const void* payload, size_t payloadSize);

/** Splits a byte stream into frames, skipping garbage and false markers, and drops an incomplete frame when a
    fresh hello follows it (the far end restarted in the middle of a frame). Reader thread only. */
class FrameReader
{
public:
    using Deliver = std::function<void (Frame&&)>;

    void feed (const void* bytes, size_t count, const Deliver& deliver);

    size_t getBufferedSize() const noexcept     { return filled; }

private:
    bool findFreshHello (size_t i, size_t& found);
    juce::uint32 lengthAt (size_t i) const noexcept;

    juce::HeapBlock<juce::uint8> buffer;
    size_t capacity = 0, filled = 0, lookAhead = 0;
};

} // namespace gd_usblink
