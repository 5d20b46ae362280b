#pragma once

#include <juce_core/juce_core.h>

namespace gd_networking
{

/** One operating-system datagram socket. UdpSocket reaches the network only through this. */
class UdpSocketInterface
{
public:
    /** Closes and frees the OS socket. */
    virtual ~UdpSocketInterface() = default;

    /** Binds to port (0 to 65535) on localAddress; an empty text means every local address. */
    virtual bool bindToPort (int port, const juce::String& localAddress) = 0;
    virtual bool bindToPort (int port) = 0;

    /** Reads one datagram and tells its sender.

        Without blocking this returns 0 when nothing is queued, and then leaves senderHost and
        senderPort as they were. Otherwise it returns the datagram's full length, which is more
        than maxBytes when the datagram did not fit: only maxBytes of it are in the buffer and
        the rest is lost. -1 on failure or when not open or not bound.
    */
    virtual int read (void* buffer, int maxBytes, bool block, juce::String& senderHost, int& senderPort) = 0;

    /** Like the other read, without the sender. */
    virtual int read (void* buffer, int maxBytes, bool block) = 0;

    /** Bytes sent, -1 on failure. */
    virtual int write (const juce::String& host, int port, const void* data, int numBytes) = 0;

    /** 1 ready, 0 timed out, -1 error or not open. */
    virtual int waitUntilReady (bool forReading, int timeoutMs) = 0;

    /** Closes the OS socket; a blocked read returns. */
    virtual void shutdown() = 0;

    virtual bool setEnablePortReuse (bool enable) = 0;

    /** Joins a multicast group on the interface with the given address. Needs no bind. */
    virtual bool joinMulticast (const juce::String& groupAddress, const juce::String& interfaceAddress) = 0;

    /** Joins a multicast group on the address the socket is bound to. */
    virtual bool joinMulticast (const juce::String& groupAddress) = 0;

    /** The interface that outgoing multicast leaves by. */
    virtual bool setMulticastInterface (const juce::String& interfaceAddress) = 0;

    /** False when not bound. */
    virtual bool setMulticastLoopbackEnabled (bool enable) = 0;

    /** -1 when not open or not bound. */
    virtual int getBoundPort() const = 0;

    /** The OS handle, -1 when closed. */
    virtual int getRawSocketHandle() const = 0;
};

} // namespace gd_networking
