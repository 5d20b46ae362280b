#pragma once

#include <gd_networking/UdpSocketInterface.h>

#include <atomic>

namespace gd_networking
{

/** The standard datagram socket. It talks to the OS directly so that a non-blocking read can
    tell the sender and notice a datagram that did not fit the buffer. Address reuse is set on
    the new socket before any bind. */
class JuceUdpSocket : public UdpSocketInterface
{
public:
    explicit JuceUdpSocket (bool enableBroadcasting);
    ~JuceUdpSocket() override;

    bool bindToPort (int port, const juce::String& localAddress) override;
    bool bindToPort (int port) override;
    int read (void* buffer, int maxBytes, bool block, juce::String& senderHost, int& senderPort) override;
    int read (void* buffer, int maxBytes, bool block) override;
    int write (const juce::String& host, int port, const void* data, int numBytes) override;
    int waitUntilReady (bool forReading, int timeoutMs) override;
    void shutdown() override;
    bool setEnablePortReuse (bool enable) override;
    bool joinMulticast (const juce::String& groupAddress, const juce::String& interfaceAddress) override;
    bool joinMulticast (const juce::String& groupAddress) override;
    bool setMulticastInterface (const juce::String& interfaceAddress) override;
    bool setMulticastLoopbackEnabled (bool enable) override;
    int getBoundPort() const override;
    int getRawSocketHandle() const override;

private:
    int receive (void* buffer, int maxBytes, bool block, juce::String* senderHost, int* senderPort);

    std::atomic<int> handle { -1 };
    std::atomic<bool> bound { false };
    juce::String boundAddress;

    JUCE_DECLARE_NON_COPYABLE (JuceUdpSocket)
};

/** The variant the factory makes; the argument 1 enables broadcasting. */
template <int broadcasting>
class JuceUdpSocketT : public JuceUdpSocket
{
public:
    JuceUdpSocketT() : JuceUdpSocket (broadcasting != 0) {}
};

} // namespace gd_networking
