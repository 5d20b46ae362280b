#pragma once

#include <juce_core/juce_core.h>

namespace gd_networking
{

/** Where a peer can be reached: host text and port.

    The port is -1 on an accepted TCP connection until the connecting side has told
    its listening port, and 0 in error records that concern no peer.
*/
struct Address
{
    juce::String host;
    int port = 0;

    Address() = default;
    Address (juce::String hostText, int portNumber) : host (std::move (hostText)), port (portNumber) {}

    /** "host:port", the port in decimal. */
    juce::String toString() const;

    bool operator== (const Address& other) const noexcept { return port == other.port && host == other.host; }
    bool operator!= (const Address& other) const noexcept { return ! operator== (other); }

    /** Host text first, then port, so that addresses can key a sorted map. */
    bool operator< (const Address& other) const noexcept
    {
        const auto c = host.compare (other.host);
        return c != 0 ? c < 0 : port < other.port;
    }
};

} // namespace gd_networking
