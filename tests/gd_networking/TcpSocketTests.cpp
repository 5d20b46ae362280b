#include <gd_networking/JuceTcpSocket.h>
#include <gd_networking/TcpSocket.h>

#include "FakeTcpSocket.h"
#include "NetTestHelpers.h"

#include <netinet/tcp.h>

#include <mutex>
#include <thread>

using namespace gd_networking;
using net_test::textBlock;

namespace
{
    std::unique_ptr<TcpSocketFactoryInterface> standardTcpFactory()
    {
        return std::make_unique<TcpSocketFactory<JuceTcpSocket>>();
    }

    struct Inbox
    {
        std::mutex lock;
        std::vector<std::pair<juce::String, Address>> messages;
        std::vector<TcpSocketError> errors;

        void attachTo (TcpSocket& socket)
        {
            socket.onMessage = [this] (juce::MemoryBlock&& block, const Address& from)
            {
                std::lock_guard<std::mutex> guard (lock);
                messages.emplace_back (block.toString(), from);
            };

            socket.onError = [this] (const TcpSocketError& e)
            {
                std::lock_guard<std::mutex> guard (lock);
                errors.push_back (e);
            };
        }

        size_t messageCount()
        {
            std::lock_guard<std::mutex> guard (lock);
            return messages.size();
        }

        std::vector<TcpSocketError> getErrors()
        {
            std::lock_guard<std::mutex> guard (lock);
            return errors;
        }
    };

}

TEST (TcpSocketOnTheNetwork, twoPeersExchangeMessagesOverOneConnection)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    TcpSocket a (standardTcpFactory()), b (standardTcpFactory());
    Inbox inA, inB;
    inA.attachTo (a);
    inB.attachTo (b);
    const auto portA = net_test::findFreePort (SOCK_STREAM);
    const auto portB = net_test::findFreePort (SOCK_STREAM);
    ASSERT_TRUE (a.createListener (portA));
    ASSERT_TRUE (b.createListener (portB));
    EXPECT_EQ (a.getState(), TcpSocket::listening);

    a.send (textBlock ("/ping"), { "127.0.0.1", portB });
    ASSERT_TRUE (net_test::waitUntil ([&] { return inB.messageCount() == 1; }, 3000));
    EXPECT_EQ (inB.messages[0].first, "/ping");
    EXPECT_EQ (inB.messages[0].second, Address ("127.0.0.1", portA)) << "filed under the sender's listening port";
    EXPECT_EQ (b.getState(), TcpSocket::peerIdentified);
    EXPECT_TRUE (b.hasConnectionTo ({ "127.0.0.1", portA }));
    EXPECT_FALSE (b.hasConnectionTo ({ "127.0.0.1", -1 }));

    b.send (textBlock ("/pong"), { "127.0.0.1", portA });
    ASSERT_TRUE (net_test::waitUntil ([&] { return inA.messageCount() == 1; }, 3000));
    EXPECT_EQ (inA.messages[0].first, "/pong");
    EXPECT_EQ (inA.messages[0].second, Address ("127.0.0.1", portB));

    // The reply used the connection a opened: b opened none of its own.
    EXPECT_TRUE (b.getStatisticsText().contains ("connect               0"));
}

TEST (TcpSocketOnTheNetwork, injectedMessagesArriveThroughOnMessageInEachSendersOrder)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    TcpSocket socket (standardTcpFactory());
    Inbox inbox;
    inbox.attachTo (socket);
    ASSERT_TRUE (socket.createListener (net_test::findFreePort (SOCK_STREAM)));

    const auto injectFrom = [&socket] (const juce::String& sender)
    {
        for (int i = 0; i < 200; ++i)
            socket.inject (textBlock (juce::String (i)), { sender, 1 });
    };

    std::thread first (injectFrom, "first"), second (injectFrom, "second");
    first.join();
    second.join();

    ASSERT_TRUE (net_test::waitUntil ([&] { return inbox.messageCount() == 400; }, 3000));
    std::map<juce::String, int> next;

    for (const auto& [text, from] : inbox.messages)
        EXPECT_EQ (text.getIntValue(), next[from.host]++) << from.host;
}

TEST (TcpSocketOnTheNetwork, backOffAgainstAClosedPortDoublesUpToFourSeconds)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    TcpSocket socket (standardTcpFactory());
    Inbox inbox;
    inbox.attachTo (socket);
    ASSERT_TRUE (socket.createListener (net_test::findFreePort (SOCK_STREAM)));
    const Address closed ("127.0.0.1", net_test::findFreePort (SOCK_STREAM));

    // Without a deadline the message waits out every back-off and so drives the attempts.
    socket.send (textBlock ("/note-off"), closed);

    ASSERT_TRUE (net_test::waitUntil ([&] { return inbox.getErrors().size() >= 5; }, 12000));
    const auto errors = inbox.getErrors();
    const double expectedGapsMs[] = { 500, 1000, 2000, 4000 };

    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (errors[i].message, "Failed to connect to " + closed.toString());
        const auto gap = (double) (errors[i + 1].timeMs - errors[i].timeMs);
        EXPECT_GE (gap, expectedGapsMs[i] - 5) << "attempt " << i + 1;
        // The upper bound only says the attempt came, with room for a loaded machine or a sanitizer build
        EXPECT_LT (gap, expectedGapsMs[i] * 1.5 + 1500) << "attempt " << i + 1;
    }
}

TEST (TcpSocketOnTheNetwork, aNoteOffWaitsOutTheBackOffAndArrivesWhenThePeerComesUp)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    TcpSocket sender (standardTcpFactory()), receiver (standardTcpFactory());
    Inbox sent, received;
    sent.attachTo (sender);
    received.attachTo (receiver);
    ASSERT_TRUE (sender.createListener (net_test::findFreePort (SOCK_STREAM)));
    const auto receiverPort = net_test::findFreePort (SOCK_STREAM);

    sender.send (textBlock ("/midi note-on"), { "127.0.0.1", receiverPort }, 100.0);
    sender.send (textBlock ("/midi note-off"), { "127.0.0.1", receiverPort });
    ASSERT_TRUE (net_test::waitUntil ([&] { return sent.getErrors().size() == 1; }, 3000));

    // Sent during the back-off: the one with a deadline is dropped, the other waits.
    sender.send (textBlock ("/midi note-on 2"), { "127.0.0.1", receiverPort }, 100.0);
    sender.send (textBlock ("/midi note-off 2"), { "127.0.0.1", receiverPort });

    ASSERT_TRUE (receiver.createListener (receiverPort));
    ASSERT_TRUE (net_test::waitUntil ([&] { return received.messageCount() == 2; }, 5000));
    juce::Thread::sleep (100);

    std::lock_guard<std::mutex> guard (received.lock);
    ASSERT_EQ (received.messages.size(), 2u);
    EXPECT_EQ (received.messages[0].first, "/midi note-off");
    EXPECT_EQ (received.messages[1].first, "/midi note-off 2");
}

TEST (TcpSocketOnTheNetwork, droppingADestinationEndsItsBackOffWait)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    TcpSocket sender (standardTcpFactory()), receiver (standardTcpFactory());
    Inbox sent, received;
    sent.attachTo (sender);
    received.attachTo (receiver);
    ASSERT_TRUE (sender.createListener (net_test::findFreePort (SOCK_STREAM)));
    const Address gone ("127.0.0.1", net_test::findFreePort (SOCK_STREAM));

    sender.send (textBlock ("/held"), gone);
    ASSERT_TRUE (net_test::waitUntil ([&] { return sent.getErrors().size() == 1; }, 3000));
    sender.dropMessagesTo (gone);

    ASSERT_TRUE (receiver.createListener (gone.port));
    juce::Thread::sleep (1200);
    EXPECT_EQ (received.messageCount(), 0u);
    EXPECT_EQ (sent.getErrors().size(), 1u) << "nothing left to retry for";
}

TEST (TcpSocketOnTheNetwork, aListenerOnATakenPortFailsWithTheTextAndNoThread)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    TcpSocket first (standardTcpFactory()), second (standardTcpFactory());
    Inbox inbox;
    inbox.attachTo (second);
    const auto port = net_test::findFreePort (SOCK_STREAM);
    ASSERT_TRUE (first.createListener (port));

    EXPECT_FALSE (second.createListener (port));
    EXPECT_EQ (second.getState(), TcpSocket::listenFailed);
    EXPECT_FALSE (second.isManagerThreadRunning());
    ASSERT_EQ (inbox.getErrors().size(), 1u);
    EXPECT_EQ (inbox.getErrors()[0].kind, TcpSocketError::listenFailed);
    EXPECT_EQ (inbox.getErrors()[0].message, "Couldn't create listener on port " + juce::String (port));
    EXPECT_EQ (inbox.getErrors()[0].address, Address());

    second.createListener (-1);
    EXPECT_EQ (inbox.getErrors().back().message, "Couldn't create listener on port -1");
}

TEST (TcpSocketOnTheNetwork, shutdownStopsTheThreadClosesEverythingAndCanListenAgain)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    const auto before = net_test::countOpenFiles();

    {
        TcpSocket a (standardTcpFactory()), b (standardTcpFactory());
        Inbox inB;
        inB.attachTo (b);
        const auto portB = net_test::findFreePort (SOCK_STREAM);
        ASSERT_TRUE (a.createListener (net_test::findFreePort (SOCK_STREAM)));
        ASSERT_TRUE (b.createListener (portB));
        a.send (textBlock ("/hello"), { "127.0.0.1", portB });
        ASSERT_TRUE (net_test::waitUntil ([&] { return inB.messageCount() == 1; }, 3000));

        a.shutdown();
        EXPECT_EQ (a.getState(), TcpSocket::shutDown);
        EXPECT_FALSE (a.isManagerThreadRunning());

        // Listening again, on the same port, works.
        const auto port = a.getListenPort();
        ASSERT_TRUE (a.createListener (port));
        EXPECT_EQ (a.getState(), TcpSocket::listening);
    }

    EXPECT_EQ (net_test::countOpenFiles(), before);
}

TEST (JuceTcpSocketAdapter, aFullSendBufferTakesNothingAndAResetConnectionFails)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    JuceTcpSocket listener;
    const auto port = net_test::findFreePort (SOCK_STREAM);
    ASSERT_TRUE (listener.createListener (port, "0.0.0.0"));

    JuceTcpSocket client;
    ASSERT_TRUE (client.connect ("127.0.0.1", port, 2000));
    ASSERT_TRUE (net_test::waitUntil ([&] { return listener.waitUntilReady (true, 0) == 1; }, 2000));
    auto accepted = listener.waitForNextConnection();
    ASSERT_NE (accepted, nullptr);
    EXPECT_EQ (accepted->getHostName(), "127.0.0.1");

    // Nobody reads on the accepted side: the send buffer fills, then a write takes nothing.
    std::vector<char> chunk (65536, 'x');
    int result = 1;

    for (int i = 0; i < 10000 && result > 0; ++i)
        result = client.write (chunk.data(), (int) chunk.size());

    EXPECT_EQ (result, 0);

    // A reset from the other side makes the next writes fail.
    const linger abort { 1, 0 };
    ::setsockopt (accepted->getRawSocketHandle(), SOL_SOCKET, SO_LINGER, &abort, sizeof (abort));
    accepted.reset();

    EXPECT_TRUE (net_test::waitUntil ([&] { return client.write (chunk.data(), 1) < 0; }, 2000));
}

TEST (JuceTcpSocketAdapter, aListenerCannotBeReadAndAClosedSocketHasNoHandle)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    JuceTcpSocket listener;
    ASSERT_TRUE (listener.createListener (net_test::findFreePort (SOCK_STREAM), "0.0.0.0"));
    char buffer[4];
    EXPECT_EQ (listener.read (buffer, 4, false), -1);
    EXPECT_EQ (listener.waitForNextConnection(), nullptr) << "nothing pending, and no blocking";

    listener.close();
    EXPECT_EQ (listener.getRawSocketHandle(), -1);

    JuceTcpSocket unconnected;
    EXPECT_EQ (unconnected.write (buffer, 4), -1);
    EXPECT_FALSE (unconnected.connect ("127.0.0.1", net_test::findFreePort (SOCK_STREAM), 500));
}

TEST (TcpSocketOnTheNetwork, aHandlerMayAskAboutConnectionsWhileItRuns)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    TcpSocket a (standardTcpFactory()), b (standardTcpFactory());
    const auto portA = net_test::findFreePort (SOCK_STREAM);
    const auto portB = net_test::findFreePort (SOCK_STREAM);
    ASSERT_TRUE (a.createListener (portA));
    ASSERT_TRUE (b.createListener (portB));

    std::atomic<int> answer { -1 };
    b.onMessage = [&b, &answer] (juce::MemoryBlock&&, const Address& from)
    {
        // The connection lock is not held here, so this does not wait on the manager itself.
        answer = b.hasConnectionTo (from) ? 1 : 0;
    };

    b.onError = [&b, &answer] (const TcpSocketError&) { b.hasConnectionTo ({ "127.0.0.1", 1 }); };

    a.send (textBlock ("/status"), { "127.0.0.1", portB });
    ASSERT_TRUE (net_test::waitUntil ([&] { return answer.load() != -1; }, 3000));
    EXPECT_EQ (answer.load(), 1);
}

namespace
{
    juce::MemoryBlock framed (const juce::MemoryBlock& payload)
    {
        const auto length = (juce::uint32) payload.getSize();
        const char header[4] = { (char) (length >> 24), (char) (length >> 16), (char) (length >> 8), (char) length };
        juce::MemoryBlock bytes (header, 4);
        bytes.append (payload.getData(), payload.getSize());
        return bytes;
    }

    bool writeAll (JuceTcpSocket& socket, const juce::MemoryBlock& bytes)
    {
        size_t done = 0;

        return net_test::waitUntil ([&]
        {
            const auto n = socket.write (static_cast<const char*> (bytes.getData()) + done, (int) (bytes.getSize() - done));

            if (n > 0)
                done += (size_t) n;

            return n < 0 || done == bytes.getSize();
        }, 2000) && done == bytes.getSize();
    }
}

TEST (TcpSocketOnTheNetwork, anEmptyFrameIsDeliveredEmptyAndTheFramesAfterItStillArrive)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    struct Case
    {
        const char* name;
        bool portMessageFirstOnItsOwn;   // else it leads the stream below
        std::vector<size_t> chunkSizes;  // how the stream is cut into writes; 0: the rest
    };

    // The stream: an empty frame, "/ping", another empty frame, "/ping2" (4 + 9 + 4 + 10 bytes), behind the
    // port message (8 bytes) when that is not sent first.
    const std::vector<Case> cases {
        { "all in one write", true, { 0 } },
        { "each frame on its own", true, { 4, 9, 4, 0 } },
        { "empty header cut in two", true, { 2, 2, 9, 3, 1, 0 } },
        { "byte by byte", true, std::vector<size_t> (27, 1) },
        { "empty frame closes a write", true, { 13, 4, 0 } },
        { "port message and all frames in one write", false, { 0 } },
        { "port message and the empty frame in one write", false, { 12, 0 } },
        { "port message, then the empty frame alone", false, { 8, 4, 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        TcpSocket socket (standardTcpFactory());
        Inbox inbox;
        inbox.attachTo (socket);
        socket.makeGreeting = [] (const Address&) { return textBlock ("/hello"); };
        const auto port = net_test::findFreePort (SOCK_STREAM);
        ASSERT_TRUE (socket.createListener (port));

        JuceTcpSocket client;
        ASSERT_TRUE (client.connect ("127.0.0.1", port, 2000));
        juce::MemoryBlock stream;

        if (c.portMessageFirstOnItsOwn)
        {
            ASSERT_TRUE (writeAll (client, framed (net_test::portMessage (4711))));
            ASSERT_TRUE (net_test::waitUntil ([&] { return socket.getState() == TcpSocket::peerIdentified; }, 3000));
        }
        else
        {
            stream.append (framed (net_test::portMessage (4711)).getData(), 8);
        }

        for (const auto* text : { "", "/ping", "", "/ping2" })
        {
            const auto frame = framed (textBlock (text));
            stream.append (frame.getData(), frame.getSize());
        }

        size_t offset = 0;

        for (const auto size : c.chunkSizes)
        {
            const auto n = size == 0 ? stream.getSize() - offset : size;
            ASSERT_TRUE (writeAll (client, juce::MemoryBlock (static_cast<const char*> (stream.getData()) + offset, n)));
            offset += n;
            juce::Thread::sleep (5);
        }

        ASSERT_EQ (offset, stream.getSize());
        EXPECT_TRUE (net_test::waitUntil ([&] { return inbox.messageCount() >= 4; }, 3000));
        juce::Thread::sleep (50);

        std::lock_guard<std::mutex> guard (inbox.lock);
        ASSERT_EQ (inbox.messages.size(), 4u);
        const char* expected[] { "", "/ping", "", "/ping2" };

        for (size_t i = 0; i < 4; ++i)
        {
            EXPECT_EQ (inbox.messages[i].first, expected[i]) << i;
            EXPECT_EQ (inbox.messages[i].second, Address ("127.0.0.1", 4711)) << i;
        }

        EXPECT_TRUE (inbox.errors.empty()) << inbox.errors.front().message;
        EXPECT_TRUE (socket.hasConnectionTo ({ "127.0.0.1", 4711 })) << "the connection carries on";
    }
}

TEST (TcpSocketFrames, theHeaderSaysWhetherAWholeFrameLeadsTheBytes)
{
    using Status = TcpSocket::FrameHeader::Status;

    struct Case
    {
        const char* name;
        std::vector<juce::uint8> bytes;
        Status status;
        juce::uint32 payloadBytes;
    };

    const std::vector<Case> cases {
        { "nothing", {}, Status::incomplete, 0 },
        { "three prefix bytes", { 0, 0, 0 }, Status::incomplete, 0 },
        { "an empty frame", { 0, 0, 0, 0 }, Status::complete, 0 },
        { "an empty frame before another", { 0, 0, 0, 0, 0, 0, 0, 1, 'x' }, Status::complete, 0 },
        { "one payload byte", { 0, 0, 0, 1, 'x' }, Status::complete, 1 },
        { "one payload byte missing", { 0, 0, 0, 2, 'x' }, Status::incomplete, 2 },
        { "big-endian length", { 0, 0, 1, 0 }, Status::incomplete, 256 },
        { "the largest length", { 0x00, 0xa0, 0x00, 0x00 }, Status::incomplete, TcpSocket::maxFrameBytes },
        { "one above the largest", { 0x00, 0xa0, 0x00, 0x01 }, Status::tooLarge, TcpSocket::maxFrameBytes + 1 },
        { "the top bit set", { 0x80, 0, 0, 0 }, Status::tooLarge, 0x80000000u },
        { "all ones", { 0xff, 0xff, 0xff, 0xff, 1, 2, 3 }, Status::tooLarge, 0xffffffffu },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto header = TcpSocket::readFrameHeader (c.bytes.empty() ? nullptr : c.bytes.data(), c.bytes.size());
        EXPECT_EQ (header.status, c.status);
        EXPECT_EQ (header.payloadBytes, c.payloadBytes);
    }
}
