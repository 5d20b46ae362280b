/*
 * Exercises a message socket over real loopback connections, from framing and listener setup to
 * back-off, time limits and connection limits. The tests typically open sockets on free ports,
 * attach an inbox to their handlers, send, and then poll with waitUntil, because connecting and
 * delivery happen on the socket's own thread. Where a peer has to stay silent, stop reading or cut
 * its frames oddly, the test talks to the listener through the plain adapter or a raw descriptor.
 * Two tests cover the adapter alone, and one checks the frame header parser without a network.
 */
#include <gd_networking/JuceTcpSocket.h>
#include <gd_networking/TcpSocket.h>

#include "FakeTcpSocket.h"
#include "NetTestHelpers.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

using namespace gd_networking;
using net_test::textBlock;

namespace
{
    std::unique_ptr<TcpSocketFactoryInterface> standardTcpFactory()
    {
        return std::make_unique<TcpSocketFactory<JuceTcpSocket>>();
    }

    // Collects what a socket delivers. The handlers append while the test thread polls, so the
    // lock guards both lists; each list keeps the order in which its handler ran.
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

        // Returns a copy, so a caller can index and compare it while the handler goes on
        // appending.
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
    // Port -1 marks a connection whose peer has not named its listening port, so nothing may
    // remain filed there after the identification.
    EXPECT_FALSE (b.hasConnectionTo ({ "127.0.0.1", -1 }));

    b.send (textBlock ("/pong"), { "127.0.0.1", portA });
    ASSERT_TRUE (net_test::waitUntil ([&] { return inA.messageCount() == 1; }, 3000));
    EXPECT_EQ (inA.messages[0].first, "/pong");
    EXPECT_EQ (inA.messages[0].second, Address ("127.0.0.1", portB));

    // The reply used the connection a opened: b opened none of its own.
    EXPECT_TRUE (b.getStatisticsText().contains ("connect               0"));
}

TEST (TcpSocketOnTheNetwork, idleManagerThreadsSleepUntilAMessageComes)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    TcpSocket a (standardTcpFactory()), b (standardTcpFactory());
    Inbox inA, inB;
    inA.attachTo (a);
    inB.attachTo (b);
    const auto portB = net_test::findFreePort (SOCK_STREAM);
    ASSERT_TRUE (a.createListener (net_test::findFreePort (SOCK_STREAM)));
    ASSERT_TRUE (b.createListener (portB));

    a.send (textBlock ("/ping"), { "127.0.0.1", portB });
    ASSERT_TRUE (net_test::waitUntil ([&] { return inB.messageCount() == 1; }, 3000));

    // The connection is open and identified, nothing is queued and no frame is half read: no time limit runs
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    // The pause before this lets work left over from the message settle. At one look every 50 ms
    // the next 400 ms would add 400 / 50 = 8 passes; one is allowed for a late wake-up.
    const auto passesA = a.getNumLoopPasses(), passesB = b.getNumLoopPasses();
    std::this_thread::sleep_for (std::chrono::milliseconds (400));
    EXPECT_LE (a.getNumLoopPasses() - passesA, 1u) << "a thread that looked again every 50 ms would make 8";
    EXPECT_LE (b.getNumLoopPasses() - passesB, 1u);

    // And a sleeping thread still wakes for what comes
    a.send (textBlock ("/again"), { "127.0.0.1", portB });
    ASSERT_TRUE (net_test::waitUntil ([&] { return inB.messageCount() == 2; }, 1000));
}

TEST (TcpSocketOnTheNetwork, injectedMessagesArriveThroughOnMessageInEachSendersOrder)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    TcpSocket socket (standardTcpFactory());
    Inbox inbox;
    inbox.attachTo (socket);
    ASSERT_TRUE (socket.createListener (net_test::findFreePort (SOCK_STREAM)));

    // Each thread numbers its messages 0 to 199 under its own host name. The two streams may
    // interleave freely; only the order within one sender is fixed.
    const auto injectFrom = [&socket] (const juce::String& sender)
    {
        for (int i = 0; i < 200; ++i)
            socket.inject (textBlock (juce::String (i)), { sender, 1 });
    };

    std::thread first (injectFrom, "first"), second (injectFrom, "second");
    first.join();
    second.join();

    ASSERT_TRUE (net_test::waitUntil ([&] { return inbox.messageCount() == 400; }, 3000));
    // Holds the number expected next from a sender. operator[] starts an unseen host at 0, and the
    // increment after the comparison makes a lost, repeated or swapped message show as a mismatch.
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
    // Nothing listens on this port, so connects to it are refused at once instead of running into
    // a time limit.
    const Address closed ("127.0.0.1", net_test::findFreePort (SOCK_STREAM));

    // Without a deadline the message waits out every back-off and so drives the attempts.
    socket.send (textBlock ("/note-off"), closed);

    // Five errors enclose four gaps. The expected waits add up to 500 + 1000 + 2000 + 4000 = 7500
    // ms, which leaves 4500 ms of the limit for a slow machine.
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

TEST (TcpSocketOnTheNetwork, destinationsThatFailedAndHoldNothingAreForgottenOnceTheirBackOffIsLongOver)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    // What announces from a stranger make us do: one message with a deadline to each of many closed ports, once.
    // Every failed connect is remembered for its back-off; kept for good, the memory of them would grow with
    // every address ever tried, and the socket's thread looks at all of it on every pass.
    TcpSocket socket (standardTcpFactory());
    Inbox inbox;
    inbox.attachTo (socket);
    ASSERT_TRUE (socket.createListener (net_test::findFreePort (SOCK_STREAM)));

    // A set, because findFreePort may hand out the same port again while nobody holds it; the loop
    // goes on until 40 different ones are found.
    std::set<int> closedPorts;

    while (closedPorts.size() < 40)
        closedPorts.insert (net_test::findFreePort (SOCK_STREAM));

    // With a 1000 ms deadline these messages lapse, which leaves destinations that hold nothing
    // but the memory of a failure.
    for (const auto port : closedPorts)
        socket.send (textBlock ("/getDefinition"), { "127.0.0.1", port }, 1000.0);

    ASSERT_TRUE (net_test::waitUntil ([&] { return inbox.getErrors().size() >= closedPorts.size(); }, 5000));
    // Without seeing a remembered destination first, the zero awaited below could be passed by a
    // socket that never kept count.
    ASSERT_TRUE (net_test::waitUntil ([&] { return socket.getNumFailedDestinations() > 0; }, 1000));

    // A message to another destination keeps the thread going meanwhile
    const auto waitMs = (int) (TcpSocket::firstBackOffMs + TcpSocket::failedDestinationMemoryMs) + 2000;
    // The wait is the first back-off plus the memory time, with 2000 ms to spare. The pings go to
    // the socket's own listener, so they wake its thread without adding a failed destination; an
    // idle thread would sleep on and might not get to the clean-up.
    EXPECT_TRUE (net_test::waitUntil ([&]
    {
        socket.send (textBlock ("/ping"), { "127.0.0.1", socket.getListenPort() }, 100.0);
        juce::Thread::sleep (100);
        return socket.getNumFailedDestinations() == 0;
    }, waitMs)) << socket.getNumFailedDestinations() << " failed destinations still remembered";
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

    // The 100 ms deadline ends inside the first back-off of 500 ms, so this message is gone before
    // the second attempt, while the note-off without a deadline stays queued.
    sender.send (textBlock ("/midi note-on"), { "127.0.0.1", receiverPort }, 100.0);
    sender.send (textBlock ("/midi note-off"), { "127.0.0.1", receiverPort });
    ASSERT_TRUE (net_test::waitUntil ([&] { return sent.getErrors().size() == 1; }, 3000));

    // Sent during the back-off: the one with a deadline is dropped, the other waits.
    sender.send (textBlock ("/midi note-on 2"), { "127.0.0.1", receiverPort }, 100.0);
    sender.send (textBlock ("/midi note-off 2"), { "127.0.0.1", receiverPort });

    ASSERT_TRUE (receiver.createListener (receiverPort));
    ASSERT_TRUE (net_test::waitUntil ([&] { return received.messageCount() == 2; }, 5000));
    // Leaves time for a message that should have lapsed to turn up as a third one, which the exact
    // count below would catch.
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
    // Longer than the 500 ms back-off: a retry would by now have reached the receiver and shown up
    // in its inbox, or failed and added a second error.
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

    // The error is read straight after the call, without waiting: with no manager thread running,
    // createListener has to report it before it returns.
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

    // Compared again after the inner scope has destroyed both sockets, so a descriptor left open
    // by shutdown, by the second listen or by a destructor shows up as a difference.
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
        // The port was read after shutdown, which therefore must not clear it. Binding it again
        // also needs the old listener to be closed.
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
    // The handshake can finish on the client's side before the listener shows the connection, and
    // waitForNextConnection does not block, so the test waits for readiness first.
    ASSERT_TRUE (net_test::waitUntil ([&] { return listener.waitUntilReady (true, 0) == 1; }, 2000));
    auto accepted = listener.waitForNextConnection();
    ASSERT_NE (accepted, nullptr);
    EXPECT_EQ (accepted->getHostName(), "127.0.0.1");

    // Nobody reads on the accepted side: the send buffer fills, then a write takes nothing.
    std::vector<char> chunk (65536, 'x');
    // write returns the bytes taken, 0 when the buffer is full and a negative value on failure.
    // Starting at 1 lets the loop run; 10000 chunks of 65536 bytes, about 655 MB, bound it should
    // the buffer never fill.
    int result = 1;

    for (int i = 0; i < 10000 && result > 0; ++i)
        result = client.write (chunk.data(), (int) chunk.size());

    EXPECT_EQ (result, 0);

    // A reset from the other side makes the next writes fail.
    const linger abort { 1, 0 };
    ::setsockopt (accepted->getRawSocketHandle(), SOL_SOCKET, SO_LINGER, &abort, sizeof (abort));
    // Destroying the adapter closes the descriptor. With lingering on and a time of 0 the close
    // sends a reset instead of an orderly end.
    accepted.reset();

    // The reset takes a moment to arrive; until then the buffer is still full and write returns 0,
    // so the test polls for the negative result.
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

    // Written on the manager thread and polled by the test: -1 until the handler has its answer,
    // then 1 or 0. A handler stuck on the connection lock would leave it at -1 and the wait would
    // run out.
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
    // Puts the 4-byte big-endian length in front of the payload. The shifts pick the bytes from
    // the top down, so the result does not depend on the host's byte order: "/ping" has 5 bytes
    // and becomes 0 0 0 5 and the text, 9 in total; an empty payload becomes four zeros.
    juce::MemoryBlock framed (const juce::MemoryBlock& payload)
    {
        const auto length = (juce::uint32) payload.getSize();
        const char header[4] = { (char) (length >> 24), (char) (length >> 16), (char) (length >> 8), (char) length };
        juce::MemoryBlock bytes (header, 4);
        bytes.append (payload.getData(), payload.getSize());
        return bytes;
    }

    // Writes through a socket that may take part of the bytes or none. done carries the progress
    // from one poll to the next, and a negative result ends the wait early; the comparison after
    // the wait then tells complete from failed or timed out.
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

    // A new socket and client per case keep half-read bytes and identification from carrying over.
    // As an example of the cuts, { 2, 2, 9, 3, 1, 0 } splits the first empty header 2 + 2, sends
    // "/ping" whole in 9, splits the second header 3 + 1 and leaves the 10 bytes of "/ping2" for
    // the 0.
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
            // The number is only what the client claims as its listening port; nothing needs to
            // listen there for messages to be filed under it. The wait makes sure the stream below
            // meets a connection that is already identified.
            ASSERT_TRUE (writeAll (client, framed (net_test::portMessage (4711))));
            ASSERT_TRUE (net_test::waitUntil ([&] { return socket.getState() == TcpSocket::peerIdentified; }, 3000));
        }
        else
        {
            // The 8 bytes are a 4-byte header and a 4-byte port. The framed block is a temporary
            // that lives to the end of the statement, long enough for append to copy from it.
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
            // The pause gives the socket a chance to read a piece before the next arrives; without
            // it neighbouring pieces could merge into one read and the cuts would go untested.
            juce::Thread::sleep (5);
        }

        ASSERT_EQ (offset, stream.getSize());
        EXPECT_TRUE (net_test::waitUntil ([&] { return inbox.messageCount() >= 4; }, 3000));
        // Waits for a surplus message, for example an empty frame delivered twice, which the exact
        // count would then reveal.
        juce::Thread::sleep (50);

        std::lock_guard<std::mutex> guard (inbox.lock);
        ASSERT_EQ (inbox.messages.size(), 4u);
        const char* expected[] { "", "/ping", "", "/ping2" };

        for (size_t i = 0; i < 4; ++i)
        {
            EXPECT_EQ (inbox.messages[i].first, expected[i]) << i;
            EXPECT_EQ (inbox.messages[i].second, Address ("127.0.0.1", 4711)) << i;
        }

        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty vector.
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

    // { 0, 0, 0, 2, 'x' } needs 4 + 2 = 6 bytes and has 5, so it is incomplete. The limit has to
    // be checked before 4 is added in 32 bits: for all ones, 0xffffffff + 4 wraps to 3, and the 7
    // bytes given would pass for a whole frame. A length read as signed would make the top-bit
    // case negative and so below the limit.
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
        // An empty input is passed as a null pointer with size 0, so the parser must look at the
        // size before it touches the bytes.
        const auto header = TcpSocket::readFrameHeader (c.bytes.empty() ? nullptr : c.bytes.data(), c.bytes.size());
        EXPECT_EQ (header.status, c.status);
        EXPECT_EQ (header.payloadBytes, c.payloadBytes);
    }
}

namespace
{
    /** A plain client socket, the way another host's program would talk to our listener. */
    struct RawClient
    {
        int fd = -1;

        RawClient() = default;
        // A copy would hold the same descriptor and close it twice, the second time perhaps after
        // the number has gone to another socket.
        RawClient (const RawClient&) = delete;
        RawClient& operator= (const RawClient&) = delete;
        ~RawClient() { close(); }

        void close()
        {
            if (fd >= 0)
                ::close (fd);

            fd = -1;
        }

        // Binds before connecting to choose the source address, so that one machine can pose as
        // several hosts. The local port stays 0, which lets the system pick one. fd is
        // overwritten, so the object must not hold a descriptor yet; after a failed bind or
        // connect the new one stays in fd until close.
        bool connectTo (int port, const char* fromHost = "127.0.0.1")
        {
            fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in local {};
            local.sin_family = AF_INET;
            ::inet_pton (AF_INET, fromHost, &local.sin_addr);
            sockaddr_in remote {};
            remote.sin_family = AF_INET;
            remote.sin_port = htons ((uint16_t) port);
            remote.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

            return fd >= 0
                && ::bind (fd, reinterpret_cast<sockaddr*> (&local), sizeof (local)) == 0
                && ::connect (fd, reinterpret_cast<sockaddr*> (&remote), sizeof (remote)) == 0;
        }

        bool sendBytes (const juce::MemoryBlock& bytes)
        {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
            // SIGPIPE that would end the test program. A short count is taken as failure and not
            // retried.
            return ::send (fd, bytes.getData(), bytes.getSize(), MSG_NOSIGNAL) == (ssize_t) bytes.getSize();
        }

        /** True once the other end has closed; bytes waiting to be read don't count. */
        bool closedByPeer()
        {
            pollfd p { fd, POLLIN, 0 };

            if (::poll (&p, 1, 0) != 1)
                return false;

            char c;
            // MSG_PEEK leaves the byte in place for a later readFrame. 0 is an orderly close, an
            // error other than would-block, such as a reset, counts as closed too, and 1 means
            // unread bytes stand first and gives false.
            const auto n = ::recv (fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
            return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        }

        /** The payload of the next whole frame, or nothing within timeoutMs. */
        std::optional<juce::MemoryBlock> readFrame (int timeoutMs)
        {
            // Bytes pile up here until framesIn finds a whole frame, so a frame may arrive in many
            // pieces. The buffer is local: whatever was read behind the first frame is lost when
            // the call returns.
            juce::MemoryBlock bytes;
            const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

            while (juce::Time::getMillisecondCounterHiRes() < end)
            {
                const auto frames = net_test::framesIn (bytes);

                if (! frames.empty())
                    return frames.front();

                pollfd p { fd, POLLIN, 0 };

                if (::poll (&p, 1, 20) == 1)
                {
                    char chunk[4096];
                    const auto n = ::recv (fd, chunk, sizeof (chunk), MSG_DONTWAIT);

                    // Closed or failed: no further bytes can complete the frame, so the rest of
                    // the time is not waited out.
                    if (n <= 0)
                        return std::nullopt;

                    bytes.append (chunk, (size_t) n);
                }
            }

            return std::nullopt;
        }
    };

    juce::MemoryBlock rawPortMessage (juce::int32 port)
    {
        return framed (net_test::portMessage (port));
    }
}

TEST (TcpSocketOnTheNetwork, anAcceptedConnectionWithoutAValidPortMessageIn5000MsIsClosed)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;  // what the client sends
        int sendAfterMs;          // when it sends them; with dripMs, when the first byte goes
        int dripMs;               // > 0: one byte every dripMs
        int closedAfterMinMs;     // -1: stays open
        int closedAfterMaxMs;
    };

    // The socket thread looks at least every 50 ms; the margins are for a loaded machine.
    std::vector<Case> cases {
        { "silent", {}, 0, 0, 4950, 6500 },
        { "three header bytes", juce::MemoryBlock ("\0\0\0", 3), 0, 0, 4950, 6500 },
        { "a byte every 900 ms keeps the stall check quiet", rawPortMessage (4711), 0, 900, 4950, 6500 },
        { "port message after 4000 ms", rawPortMessage (4712), 4000, 0, -1, -1 },
        { "port message at once", rawPortMessage (65535), 0, 0, -1, -1 },
        { "port 0", rawPortMessage (0), 0, 0, 0, 1000 },
        { "port -1", rawPortMessage (-1), 0, 0, 0, 1000 },
        { "port 65536", rawPortMessage (65536), 0, 0, 0, 1000 },
    };

    TcpSocket socket (standardTcpFactory());
    Inbox inbox;
    inbox.attachTo (socket);
    const auto port = net_test::findFreePort (SOCK_STREAM);
    ASSERT_TRUE (socket.createListener (port));

    std::vector<std::unique_ptr<RawClient>> clients;
    std::vector<size_t> sent (cases.size(), 0);
    std::vector<double> closedAt (cases.size(), -1.0);

    // The clients connect up front and are watched side by side, so the 5000 ms limit is waited
    // out once and not once per case.
    for (size_t i = 0; i < cases.size(); ++i)
    {
        clients.push_back (std::make_unique<RawClient>());
        ASSERT_TRUE (clients.back()->connectTo (port)) << cases[i].name;
    }

    // The socket may accept a connection slightly before this moment, and its limit runs from
    // then, so a close can be measured a little under 5000 ms; the minimum of 4950 allows for it.
    const auto start = juce::Time::getMillisecondCounterHiRes();

    // Watched until every connection due to close has closed, and past the limit for those that stay.
    const auto watching = [&] (double elapsed)
    {
        // An open connection that is due to close keeps the loop going up to 7500 ms, past the
        // latest allowed 6500, so a late close is still measured. Otherwise 5600 ms is enough to
        // show that the identified ones outlive the 5000 ms limit.
        for (size_t i = 0; i < cases.size(); ++i)
            if (cases[i].closedAfterMinMs >= 0 && closedAt[i] < 0.0)
                return elapsed < 7500.0;

        return elapsed < 5600.0;
    };

    for (auto elapsed = 0.0; watching (elapsed); elapsed = juce::Time::getMillisecondCounterHiRes() - start)
    {
        for (size_t i = 0; i < cases.size(); ++i)
        {
            const auto& c = cases[i];
            auto& client = *clients[i];

            if (closedAt[i] >= 0.0)
                continue;

            if (client.closedByPeer())
            {
                closedAt[i] = elapsed;
                continue;
            }

            // In the drip case byte k, counted from 0, goes at k * 900 ms: six are out by 4500 ms
            // and the last would go at 6300, so the limit of 5000 strikes while the 8-byte message
            // is incomplete. With dripMs 0 the whole message goes at sendAfterMs; the silent case
            // has size 0 and never sends.
            if (sent[i] < c.bytes.getSize() && elapsed >= c.sendAfterMs + (double) sent[i] * c.dripMs)
            {
                const auto n = c.dripMs > 0 ? (size_t) 1 : c.bytes.getSize();
                client.sendBytes (juce::MemoryBlock (static_cast<const char*> (c.bytes.getData()) + sent[i], n));
                sent[i] += n;
            }
        }

        juce::Thread::sleep (10);
    }

    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE (cases[i].name);

        if (cases[i].closedAfterMinMs < 0)
        {
            EXPECT_LT (closedAt[i], 0.0) << "closed after " << closedAt[i] << " ms";
        }
        else
        {
            EXPECT_GE (closedAt[i], cases[i].closedAfterMinMs);
            EXPECT_LE (closedAt[i], cases[i].closedAfterMaxMs);
        }
    }

    EXPECT_TRUE (socket.hasConnectionTo ({ "127.0.0.1", 4712 }));
    EXPECT_TRUE (socket.hasConnectionTo ({ "127.0.0.1", 65535 }));
    // The silent client, the one with three header bytes and the dripping one. The three bad port
    // numbers are turned down at once and not counted here.
    EXPECT_EQ (socket.getSilentConnectionsClosed(), 3u);

    int timeOuts = 0, badPorts = 0;

    for (const auto& e : inbox.getErrors())
    {
        // Only the start is compared, since the text goes on with a part in brackets. Port -1 in
        // the address shows that the peer never named its own.
        if (e.message.startsWith ("No port message within 5000 ms ("))
        {
            ++timeOuts;
            EXPECT_EQ (e.kind, TcpSocketError::protocolError);
            EXPECT_EQ (e.address, Address ("127.0.0.1", -1));
        }
        else if (e.message == "Failed to read port number from connection")
        {
            ++badPorts;
        }
        else
        {
            ADD_FAILURE() << e.message;
        }
    }

    EXPECT_EQ (timeOuts, 3);
    EXPECT_EQ (badPorts, 3);
}

TEST (TcpSocketOnTheNetwork, fiftySilentConnectionsFromOneHostLeaveRoomForAPeerFromAnother)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    TcpSocket socket (standardTcpFactory()), peer (standardTcpFactory());
    Inbox inbox, inPeer;
    inbox.attachTo (socket);
    inPeer.attachTo (peer);
    const auto port = net_test::findFreePort (SOCK_STREAM);
    const auto peerPort = net_test::findFreePort (SOCK_STREAM);
    ASSERT_TRUE (socket.createListener (port));
    ASSERT_TRUE (peer.createListener (peerPort));

    // The stranger's connections come from another address of this machine.
    std::vector<std::unique_ptr<RawClient>> stranger;

    for (int i = 0; i < TcpSocket::connectionLimit; ++i)
    {
        stranger.push_back (std::make_unique<RawClient>());
        ASSERT_TRUE (stranger.back()->connectTo (port, "127.0.0.2"));
    }

    // The stranger sends no port message, so it may keep only unidentifiedConnectionLimit
    // connections and the surplus is closed. Waiting for this number ensures that its share is
    // full before the peer tries to get in.
    const auto turnedAway = (juce::uint64) (TcpSocket::connectionLimit - TcpSocket::unidentifiedConnectionLimit);
    EXPECT_TRUE (net_test::waitUntil ([&] { return socket.getUnidentifiedConnectionsTurnedAway() == turnedAway; }, 3000));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    peer.send (textBlock ("/hello"), { "127.0.0.1", port });
    ASSERT_TRUE (net_test::waitUntil ([&] { return inbox.messageCount() == 1; }, 2000));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1000.0) << "the peer got in at its first attempt";
    EXPECT_EQ (inbox.messages[0].second, Address ("127.0.0.1", peerPort));

    socket.send (textBlock ("/welcome"), { "127.0.0.1", peerPort });
    ASSERT_TRUE (net_test::waitUntil ([&] { return inPeer.messageCount() == 1; }, 2000));
    EXPECT_EQ (inPeer.messages[0].first, "/welcome");

    // The peer's arrival cost the stranger its oldest waiting connection; the rest of its share waits.
    EXPECT_TRUE (net_test::waitUntil ([&] { return stranger.front()->closedByPeer(); }, 1000));
    // closedByPeer only peeks, so asking again changes nothing. One less than the share is left,
    // because the peer's connection, itself unidentified at first, took a place.
    const auto stillOpen = std::count_if (stranger.begin(), stranger.end(), [] (const auto& c) { return ! c->closedByPeer(); });
    EXPECT_EQ (stillOpen, TcpSocket::unidentifiedConnectionLimit - 1);
    EXPECT_EQ (socket.getUnidentifiedConnectionsTurnedAway(), turnedAway + 1);
    EXPECT_TRUE (inPeer.getErrors().empty()) << inPeer.getErrors().front().message;

    for (const auto& e : inbox.getErrors())
        EXPECT_EQ (e.address.host, "127.0.0.2") << e.message;
}

TEST (TcpSocketOnTheNetwork, aFailedDuplicateConnectionIsRemovedAloneAndTheOtherCarriesOn)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    TcpSocket socket (standardTcpFactory());
    Inbox inbox;
    inbox.attachTo (socket);
    const auto port = net_test::findFreePort (SOCK_STREAM);
    ASSERT_TRUE (socket.createListener (port));

    // The other peer: a listener whose connections take almost nothing in, and a connection of its own.
    const auto otherPort = net_test::findFreePort (SOCK_STREAM);
    const int otherListener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set on the listener because accepted connections inherit it; a small receive buffer makes
    // the sender stall soon.
    const int smallBuffer = 4096;
    ::setsockopt (otherListener, SOL_SOCKET, SO_RCVBUF, &smallBuffer, sizeof (smallBuffer));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) otherPort);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ASSERT_EQ (::bind (otherListener, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
    ASSERT_EQ (::listen (otherListener, 4), 0);

    // Both ends connect at once: the other's connection is accepted first, and ours is opened
    // before its port message says who it is.
    RawClient healthy;
    ASSERT_TRUE (healthy.connectTo (port));
    // Time to be accepted while still nameless. Without a port message the socket cannot tell that
    // this connection leads to otherPort, so the send below opens a second one.
    juce::Thread::sleep (100);

    // 9 MiB, that is 9437184 bytes, stays under the frame limit of 0x00a00000 = 10485760 and is
    // meant to exceed what an unread connection buffers, so that the write gets stuck partway.
    socket.send (juce::MemoryBlock ((size_t) 9 * 1024 * 1024, true), { "127.0.0.1", otherPort });
    pollfd p { otherListener, POLLIN, 0 };
    ASSERT_EQ (::poll (&p, 1, 3000), 1);
    const int stuck = ::accept (otherListener, nullptr, nullptr);  // never read: this one fails
    ASSERT_GE (stuck, 0);

    // The big message is on its way through this connection before the other end says who it is: on a busy
    // machine the socket may not have taken the connection as open yet, and would send over the other one
    pollfd firstBytes { stuck, POLLIN, 0 };
    ASSERT_EQ (::poll (&firstBytes, 1, 3000), 1);

    ASSERT_TRUE (healthy.sendBytes (rawPortMessage (otherPort)));
    ASSERT_TRUE (net_test::waitUntil ([&] { return socket.getState() == TcpSocket::peerIdentified; }, 2000));

    ASSERT_TRUE (net_test::waitUntil ([&] { return ! inbox.getErrors().empty(); }, 8000));
    const auto failure = inbox.getErrors().front();
    EXPECT_EQ (failure.message, "Nothing written for 5000 ms, the peer doesn't read");
    EXPECT_EQ (failure.address, Address ("127.0.0.1", otherPort));

    socket.send (textBlock ("/after"), { "127.0.0.1", otherPort });
    const auto frame = healthy.readFrame (2000);
    ASSERT_TRUE (frame.has_value()) << "the healthy connection was closed";
    EXPECT_EQ (frame->toString(), "/after");
    EXPECT_FALSE (healthy.closedByPeer());
    // The failed connection was reported once, and the healthy one was not reported along with it.
    EXPECT_EQ (inbox.getErrors().size(), 1u);

    ::close (stuck);
    ::close (otherListener);
}

TEST (TcpSocketOnTheNetwork, messagesWaitingOnAConnectGoFirstWhenThePeersOwnConnectionSaysWhoItIs)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    TcpSocket socket (standardTcpFactory());
    Inbox inbox;
    inbox.attachTo (socket);
    socket.makeGreeting = [] (const Address&) { return textBlock ("/hello"); };
    const auto port = net_test::findFreePort (SOCK_STREAM);
    ASSERT_TRUE (socket.createListener (port));

    // The other peer's listener is slow to take connections: its queue is full, and the system drops our
    // connect's handshakes, so the connect is still under way when the other peer's own connection reaches us
    const auto otherPort = net_test::findFreePort (SOCK_STREAM);
    const int otherListener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) otherPort);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ASSERT_EQ (::bind (otherListener, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
    // On Linux a backlog of 0 still lets one finished connection wait. The filler below takes that
    // place and nothing is ever accepted, so the socket's own connect cannot complete.
    ASSERT_EQ (::listen (otherListener, 0), 0);
    const int filler = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ (::connect (filler, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);

    const Address other ("127.0.0.1", otherPort);
    socket.send (textBlock ("/first"), other);
    socket.send (textBlock ("/second"), other);
    // Gives the socket time to start its connect with both messages waiting on it, before the
    // peer's connection offers another way.
    juce::Thread::sleep (100);

    RawClient fromOther;
    ASSERT_TRUE (fromOther.connectTo (port));
    ASSERT_TRUE (fromOther.sendBytes (rawPortMessage (otherPort)));
    ASSERT_TRUE (net_test::waitUntil ([&] { return socket.hasConnectionTo (other); }, 2000));

    // Sent when a usable connection already exists, so it would overtake the two earlier ones if
    // they stayed with the pending connect.
    socket.send (textBlock ("/third"), other);

    // After the greeting: the three in the order they were sent, over the one connection
    juce::MemoryBlock stream;
    std::vector<juce::String> received;

    net_test::waitUntil ([&]
    {
        char chunk[4096];
        // MSG_DONTWAIT keeps the poll from blocking; -1 then usually means nothing yet, and 0 that
        // the connection was closed, which ends the wait below.
        const auto n = ::recv (fromOther.fd, chunk, sizeof (chunk), MSG_DONTWAIT);

        if (n > 0)
            stream.append (chunk, (size_t) n);

        // The frames are taken anew from the whole stream in each round, so the list has to start
        // empty or earlier ones would appear twice.
        received.clear();

        for (const auto& frame : net_test::framesIn (stream))
            if (frame.toString() != "/hello")
                received.push_back (frame.toString());

        return received.size() >= 3 || n == 0;
    }, 5000);

    EXPECT_EQ (received, (std::vector<juce::String> { "/first", "/second", "/third" }));

    ::close (filler);
    ::close (otherListener);
}
