#include <gd_networking/JuceTcpSocket.h>
#include <gd_networking/TcpSocket.h>

#include "FakeTcpSocket.h"
#include "NetTestHelpers.h"

#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <vector>

using namespace gd_networking;
using net_test::textBlock;

namespace
{
    /** A real socket that counts how often the manager asks the system, socket by socket, whether an accepted
        connection has something to read. */
    class ReadinessCountingSocket : public TcpSocketInterface
    {
    public:
        ReadinessCountingSocket (std::unique_ptr<TcpSocketInterface> s, std::atomic<int>& counter, bool isAccepted)
            : socket (std::move (s)), asked (counter), accepted (isAccepted) {}

        bool createListener (int port, const juce::String& host) override      { return socket->createListener (port, host); }
        bool connect (const juce::String& host, int port, int timeoutMs) override { return socket->connect (host, port, timeoutMs); }
        int write (const void* data, int numBytes) override                      { return socket->write (data, numBytes); }
        int read (void* buffer, int maxBytes, bool all) override                 { return socket->read (buffer, maxBytes, all); }
        bool isConnected() const override                                        { return socket->isConnected(); }
        juce::String getHostName() const override                                { return socket->getHostName(); }
        void close() override                                                    { socket->close(); }
        int getRawSocketHandle() const override                                  { return socket->getRawSocketHandle(); }

        std::unique_ptr<TcpSocketInterface> waitForNextConnection() override
        {
            auto next = socket->waitForNextConnection();
            return next == nullptr ? nullptr : std::make_unique<ReadinessCountingSocket> (std::move (next), asked, true);
        }

        int waitUntilReady (bool forReading, int timeoutMs) override
        {
            if (accepted && forReading)
                ++asked;

            return socket->waitUntilReady (forReading, timeoutMs);
        }

    private:
        std::unique_ptr<TcpSocketInterface> socket;
        std::atomic<int>& asked;
        bool accepted;
    };

    struct CountingFactory : TcpSocketFactoryInterface
    {
        std::atomic<int> asked { 0 };

        std::unique_ptr<TcpSocketInterface>& create (std::unique_ptr<TcpSocketInterface>& socket) override
        {
            socket = std::make_unique<ReadinessCountingSocket> (std::make_unique<JuceTcpSocket>(), asked, false);
            return socket;
        }
    };
}

// Many peers talking at once keep a manager busy: it runs pass after pass without sleeping. Each such pass learns
// from one look at all its sockets which connections have something, instead of asking the system about every
// connection in turn, which cost a system call per connection per pass.
TEST (TcpSocketOnTheNetwork, aBusyManagerLearnsWhichConnectionsHaveSomethingFromOneLookAPass)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    constexpr int numSenders = 8;
    constexpr int messagesEach = 400;

    auto factory = std::make_unique<CountingFactory>();
    auto& asked = factory->asked;
    TcpSocket receiver (std::move (factory));
    std::atomic<int> received { 0 };
    receiver.onMessage = [&] (juce::MemoryBlock&&, const Address&) { ++received; };

    const auto port = net_test::findFreePort (SOCK_STREAM);
    ASSERT_TRUE (receiver.createListener (port));

    std::vector<std::unique_ptr<TcpSocket>> senders;

    for (int i = 0; i < numSenders; ++i)
    {
        senders.push_back (std::make_unique<TcpSocket> (std::make_unique<TcpSocketFactory<JuceTcpSocket>>()));
        ASSERT_TRUE (senders.back()->createListener (net_test::findFreePort (SOCK_STREAM)));
    }

    const auto passesBefore = receiver.getNumLoopPasses();

    for (int m = 0; m < messagesEach; ++m)
        for (auto& sender : senders)
            sender->send (textBlock ("/beat " + juce::String (m)), { "127.0.0.1", port });

    ASSERT_TRUE (net_test::waitUntil ([&] { return received.load() == numSenders * messagesEach; }, 10000))
        << received.load() << " of " << numSenders * messagesEach << " arrived";

    const auto passes = receiver.getNumLoopPasses() - passesBefore;

    // Every message arrived, over many passes; a connection is asked about on its own only in the pass that
    // accepts it, before the next look includes it
    EXPECT_GT (passes, (juce::uint64) numSenders);
    EXPECT_LE (asked.load(), 2 * numSenders) << "over " << passes << " passes";
}
