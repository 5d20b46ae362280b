#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace gd_networking
{

/** One message on a USB relay link, which carries a peer's traffic through a relay that owns real sockets on the
    LAN. The first byte is the kind.

    Traffic (kinds 1 to 3): the kind, the length n of the address text (0 to 255), the IPv4 address text without a
    terminator, the port (unsigned 16-bit, big-endian), then the payload: one datagram, or one packet without the
    TCP length prefix. From the peer the address and port say where it goes (empty and 0 for a broadcast on every
    interface); from the relay they say who sent it.

    Ports (kind 4, relay to peer, 5 bytes): the kind, the UDP port and the TCP port the relay opened for the peer,
    each unsigned 16-bit big-endian.

    Identity (kind 5, peer to relay, 17 bytes): the kind and the peer's 16 uuid bytes.
*/
struct RelayFrame
{
    enum Kind : juce::uint8
    {
        broadcastDatagram = 1,
        unicastDatagram = 2,
        tcpMessage = 3,
        ports = 4,
        identity = 5
    };

    static constexpr int maxAddressBytes = 255;

    juce::uint8 kind = broadcastDatagram;

    // Traffic
    juce::String address;
    int port = 0;
    juce::MemoryBlock payload;

    // Ports
    int udpPort = -1;
    int tcpPort = -1;

    // Identity
    juce::Uuid uuid = juce::Uuid::null();

    bool isTraffic() const noexcept     { return kind >= broadcastDatagram && kind <= tcpMessage; }

    static RelayFrame traffic (Kind kind, const juce::String& address, int port, juce::MemoryBlock payload);
    static RelayFrame portsFrame (int udpPort, int tcpPort);
    static RelayFrame identityFrame (const juce::Uuid& uuid);
};

/** The frame's bytes. An address longer than 255 bytes is cut to its first 255; a port outside 0 to 65535 is
    written as 0; the ports of kind 4 are written as the low 16 bits of each. */
juce::MemoryBlock encodeRelayFrame (const RelayFrame& frame);

/** Empty for a frame a receiver must ignore: no bytes, an unknown kind, traffic shorter than its address says,
    a kind 4 of other than 5 bytes or a kind 5 of other than 17. */
std::optional<RelayFrame> decodeRelayFrame (const void* data, size_t numBytes);

/** What a peer hands its relay. The peer neither waits for nor checks a result. */
class RelayLink
{
public:
    virtual ~RelayLink() = default;

    /** Called on the sender's thread, any thread but the audio thread. */
    virtual void sendFrame (const juce::MemoryBlock& frame) = 0;
};

} // namespace gd_networking
