#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace gd_networking
{

/** One operating-system stream socket: a listener or a connection.

    TcpSocket talks to the network only through this, so that tests can put any
    behaviour under it.
*/
class TcpSocketInterface
{
public:
    /** Closes and frees the OS socket. */
    virtual ~TcpSocketInterface() = default;

    /** Listens on port (1 to 65535, or 0 for any) at localHostName ("0.0.0.0" for every address). */
    virtual bool createListener (int port, const juce::String& localHostName) = 0;

    /** The next accepted connection, owned by the caller; null when none is pending. Never blocks. */
    virtual std::unique_ptr<TcpSocketInterface> waitForNextConnection() = 0;

    /** Connects, waiting at most timeoutMs. */
    virtual bool connect (const juce::String& host, int port, int timeoutMs) = 0;

    /** Non-blocking send of as much as the OS takes: the count accepted, 0 when the send
        would block, -1 on failure or when not connected. */
    virtual int write (const void* data, int numBytes) = 0;

    /** Bytes read; 0 when the peer closed or nothing could be read without blocking;
        -1 when not connected or when this is a listener. */
    virtual int read (void* buffer, int maxBytes, bool blockUntilAllArrived) = 0;

    /** 1 ready, 0 timed out, -1 error or not connected. A timeout of 0 only polls. */
    virtual int waitUntilReady (bool forReading, int timeoutMs) = 0;

    virtual bool isConnected() const = 0;

    /** The host this socket was connected to or accepted from. */
    virtual juce::String getHostName() const = 0;

    /** Closes the OS socket; blocking calls on it return. */
    virtual void close() = 0;

    /** The OS handle, -1 when closed. */
    virtual int getRawSocketHandle() const = 0;
};

} // namespace gd_networking
