#pragma once

#include <gd_networking/TcpSocketInterface.h>

#include <atomic>
#include <mutex>

namespace gd_networking
{

/** The standard stream socket. It talks to the OS directly, so that accepting, reading and
    writing never block the manager thread and a connect in progress can be called off. */
class JuceTcpSocket : public TcpSocketInterface
{
public:
    JuceTcpSocket();
    ~JuceTcpSocket() override;

    bool createListener (int port, const juce::String& localHostName) override;
    std::unique_ptr<TcpSocketInterface> waitForNextConnection() override;
    bool connect (const juce::String& host, int port, int timeoutMs) override;
    int write (const void* data, int numBytes) override;
    int read (void* buffer, int maxBytes, bool blockUntilAllArrived) override;
    int waitUntilReady (bool forReading, int timeoutMs) override;
    bool isConnected() const override;
    juce::String getHostName() const override;
    void close() override;
    int getRawSocketHandle() const override;

    /** The dotted IPv4 text of the remote end, empty when it is not IPv4 or unknown. */
    juce::String getPeerIPv4Address() const;

    /** The local port of a listener or connection, -1 when closed. */
    int getLocalPort() const;

private:
    JuceTcpSocket (int acceptedHandle, const juce::String& remoteHost);

    void closeHandle();

    std::atomic<int> handle { -1 };
    std::atomic<bool> connected { false };
    std::atomic<bool> connecting { false };
    std::atomic<bool> closeRequested { false };
    bool isListener = false;
    juce::String hostName;
    std::mutex handleLock;  // orders close() against a connect running on another thread

    JUCE_DECLARE_NON_COPYABLE (JuceTcpSocket)
};

} // namespace gd_networking
