#pragma once

#include <gd_networking/Address.h>

namespace gd_networking
{

/** A failure of the TCP socket or one of its connections, handed to the owner's onError. */
struct TcpSocketError
{
    enum Kind
    {
        none = 0,
        listenFailed = 1,
        connectFailed = 2,
        writeFailed = 3,
        protocolError = 4,
        connectionLost = 5,
        connectionLimit = 7
    };

    int kind = none;
    juce::String message;
    juce::int64 timeMs = 0;  // wall clock, ms since 1970
    int osError = 0;         // errno when the record was built
    Address address;         // empty host and port 0 when no peer is concerned
};

/** Builds a record stamped with the current wall-clock time. */
TcpSocketError makeTcpSocketError (int kind, const juce::String& message, int osError, const Address& address);

/** The current system error code (errno), read where a record is built. */
int lastSocketErrorCode() noexcept;

} // namespace gd_networking
