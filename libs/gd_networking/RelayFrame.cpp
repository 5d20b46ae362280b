/*
 * Turns relay frames into bytes and back. The factories fill just the fields their kind uses;
 * encodeRelayFrame writes the kind byte and then the layout that kind selects, and
 * decodeRelayFrame checks the length against the same layout before it reads any field. Both
 * directions go through one pair of port helpers, so their byte order stays in step. Nothing is
 * shared between calls.
 */
#include <gd_networking/RelayFrame.h>

namespace gd_networking
{

namespace
{
    constexpr size_t relayPortsFrameBytes = 5;
    constexpr size_t relayIdentityFrameBytes = 17;
    constexpr size_t relayUuidBytes = 16;

    void appendRelayPort (juce::MemoryOutputStream& out, int port)
    {
        // High byte first: port 9000 is 0x2328, so 0x23 goes out before 0x28. The masks drop
        // higher bits, so -1 becomes two 0xff bytes and reads back as 65535.
        out.writeByte ((char) ((port >> 8) & 0xff));
        out.writeByte ((char) (port & 0xff));
    }

    int readRelayPort (const juce::uint8* bytes)
    {
        return (bytes[0] << 8) | bytes[1];
    }
}

RelayFrame RelayFrame::traffic (Kind kind, const juce::String& address, int port, juce::MemoryBlock payload)
{
    RelayFrame frame;
    frame.kind = kind;
    frame.address = address;
    frame.port = port;
    frame.payload = std::move (payload);
    return frame;
}

RelayFrame RelayFrame::portsFrame (int udpPort, int tcpPort)
{
    RelayFrame frame;
    frame.kind = ports;
    frame.udpPort = udpPort;
    frame.tcpPort = tcpPort;
    return frame;
}

RelayFrame RelayFrame::identityFrame (const juce::Uuid& uuid)
{
    RelayFrame frame;
    frame.kind = identity;
    frame.uuid = uuid;
    return frame;
}

juce::MemoryBlock encodeRelayFrame (const RelayFrame& frame)
{
    juce::MemoryOutputStream out;
    out.writeByte ((char) frame.kind);

    if (frame.kind == RelayFrame::ports)
    {
        appendRelayPort (out, frame.udpPort);
        appendRelayPort (out, frame.tcpPort);
    }
    else if (frame.kind == RelayFrame::identity)
    {
        out.write (frame.uuid.getRawData(), relayUuidBytes);
    }
    else
    {
        // The length has to fit the single byte written next, and it counts UTF-8 bytes, not
        // characters.
        const auto numAddressBytes = std::min ((size_t) RelayFrame::maxAddressBytes, frame.address.getNumBytesAsUTF8());
        out.writeByte ((char) numAddressBytes);
        out.write (frame.address.toRawUTF8(), numAddressBytes);
        appendRelayPort (out, frame.port >= 0 && frame.port <= 65535 ? frame.port : 0);
        out.write (frame.payload.getData(), frame.payload.getSize());
    }

    return out.getMemoryBlock();
}

std::optional<RelayFrame> decodeRelayFrame (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0)
        return {};

    const auto* bytes = static_cast<const juce::uint8*> (data);
    RelayFrame frame;
    frame.kind = bytes[0];

    switch (frame.kind)
    {
        case RelayFrame::broadcastDatagram:
        case RelayFrame::unicastDatagram:
        case RelayFrame::tcpMessage:
        {
            if (numBytes < 2)
                return {};

            const size_t numAddressBytes = bytes[1];

            // The 4 are the kind, the length and two port bytes. With an 8-byte address the port
            // sits at offset 10 and the payload at 12, so 12 bytes is the shortest frame and
            // carries an empty payload. Without this check the payload size below would wrap
            // around, being unsigned.
            if (numBytes < numAddressBytes + 4)
                return {};

            frame.address = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 2), (int) numAddressBytes);
            frame.port = readRelayPort (bytes + 2 + numAddressBytes);
            frame.payload = juce::MemoryBlock (bytes + 4 + numAddressBytes, numBytes - 4 - numAddressBytes);
            return frame;
        }

        case RelayFrame::ports:
            // An exact match, so trailing bytes are refused too, unlike in traffic, where the rest
            // is payload.
            if (numBytes != relayPortsFrameBytes)
                return {};

            frame.udpPort = readRelayPort (bytes + 1);
            frame.tcpPort = readRelayPort (bytes + 3);
            return frame;

        case RelayFrame::identity:
            if (numBytes != relayIdentityFrameBytes)
                return {};

            frame.uuid = juce::Uuid (bytes + 1);
            return frame;

        default:
            return {};
    }
}

} // namespace gd_networking
