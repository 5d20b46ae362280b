#pragma once

#include <gd_networking/Address.h>

namespace gd_networking
{

/** A failure of a UDP socket, handed to the owner's onError and to send completions.
    A record with kind none is what a completion gets for a datagram that was sent. */
struct UdpSocketError
{
    enum Kind
    {
        none = 0,
        setupFailed = 1,
        readFailed = 2,
        writeFailed = 3,
        shuttingDown = 4
    };

    int kind = none;
    juce::String message;
    juce::int64 timeMs = 0;  // wall clock, ms since 1970
    int osError = 0;         // errno when the record was built; 0 for the shutdown record
    Address address;         // empty host and port 0 when no peer is concerned
};

} // namespace gd_networking
