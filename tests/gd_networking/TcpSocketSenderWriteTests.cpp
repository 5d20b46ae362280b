// A small message for an idle connection is written by the thread that sends it (a worker such as the
// one that drains the audio thread's queue, never the message thread); everything else goes through the
// socket's thread. These tests hold the two roads to one order per connection, and to the socket's
// behaviour when the other end reads slowly. The test's own thread is the message thread: what should
// take the first road is sent from other threads.

#include <gd_networking/JuceTcpSocket.h>
#include <gd_networking/TcpSocket.h>

#include "FakeTcpSocket.h"
#include "NetTestHelpers.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

using namespace gd_networking;

namespace
{
    std::unique_ptr<TcpSocketFactoryInterface> senderWriteTcpFactory()
    {
        return std::make_unique<TcpSocketFactory<JuceTcpSocket>>();
    }

    /** "<sender> <sequence> " padded with dots to numBytes. */
    juce::MemoryBlock numbered (const juce::String& sender, int sequence, size_t numBytes)
    {
        auto text = sender + " " + juce::String (sequence) + " ";
        text = text.paddedRight ('.', (int) juce::jmax (numBytes, (size_t) text.length()));
        return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    /** Runs f on a thread of its own, as a worker that sends, and waits for it. */
    template <typename Function>
    void onWorkerThread (Function&& f)
    {
        std::thread worker (std::forward<Function> (f));
        worker.join();
    }

    /** Message sizes of one sender's run: mostly notes, now and then one the socket's thread must write. */
    size_t sizeOfMessage (int sequence)
    {
        return sequence % 7 == 3 ? TcpSocket::directWriteMaxBytes * 3 : (size_t) (16 + sequence % 40);
    }

    /** Checks that every sender's messages arrive whole, once and in order. */
    struct OrderCheck
    {
        std::mutex lock;
        std::map<juce::String, int> next;
        juce::StringArray faults;
        std::atomic<int> received { 0 };

        void take (const juce::MemoryBlock& block)
        {
            const auto text = block.toString();
            const auto tokens = juce::StringArray::fromTokens (text, " ", "");
            const auto sequence = tokens[1].getIntValue();

            {
                std::lock_guard<std::mutex> guard (lock);
                auto& expected = next[tokens[0]];

                if (sequence != expected || block.getSize() != sizeOfMessage (sequence))
                    faults.add (tokens[0] + ": got " + juce::String (sequence) + " of " + juce::String ((int) block.getSize())
                                + " bytes, expected " + juce::String (expected));

                expected = sequence + 1;
            }

            received.fetch_add (1);
        }
    };

    /** A plain listener that accepts one connection and reads it only when told to: the slow peer. */
    struct SlowReader
    {
        SlowReader()
        {
            listener = ::socket (AF_INET, SOCK_STREAM, 0);
            const int one = 1;
            ::setsockopt (listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof (one));

            // A small window, inherited by the accepted connection: the sender's buffers fill sooner
            const int smallBufferBytes = 4096;
            ::setsockopt (listener, SOL_SOCKET, SO_RCVBUF, &smallBufferBytes, sizeof (smallBufferBytes));

            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
            ::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address));
            ::listen (listener, 1);
            socklen_t length = sizeof (address);
            ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length);
            port = ntohs (address.sin_port);
        }

        ~SlowReader()
        {
            if (connection >= 0)
                ::close (connection);

            ::close (listener);
        }

        /** Accepts, then waits for startReading, then reads until numFrames frames have come or timeoutMs passed. */
        std::vector<juce::MemoryBlock> readFrames (size_t numFrames, const std::atomic<bool>& startReading, int timeoutMs)
        {
            const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
            pollfd incoming { listener, POLLIN, 0 };

            if (::poll (&incoming, 1, timeoutMs) != 1)
                return {};

            connection = ::accept (listener, nullptr, nullptr);

            while (! startReading.load() && juce::Time::getMillisecondCounterHiRes() < end)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));

            // Small reads with pauses: the sender's buffer empties bit by bit while it still sends
            juce::MemoryBlock stream;
            std::vector<char> buffer (4096);
            timeval slice { 0, 100000 };
            ::setsockopt (connection, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof (slice));
            size_t parsedBytes = 0, framesSeen = 0;

            while (framesSeen < numFrames && juce::Time::getMillisecondCounterHiRes() < end)
            {
                const auto n = ::read (connection, buffer.data(), buffer.size());

                if (n == 0)
                    break;

                if (n < 0)
                    continue;

                stream.append (buffer.data(), (size_t) n);
                std::this_thread::sleep_for (std::chrono::microseconds (50));
                const auto* b = static_cast<const juce::uint8*> (stream.getData());

                while (stream.getSize() - parsedBytes >= 4)
                {
                    const auto length = ((size_t) b[parsedBytes] << 24) | ((size_t) b[parsedBytes + 1] << 16)
                                      | ((size_t) b[parsedBytes + 2] << 8) | b[parsedBytes + 3];

                    if (stream.getSize() - parsedBytes - 4 < length)
                        break;

                    parsedBytes += 4 + length;
                    ++framesSeen;
                }
            }

            return net_test::framesIn (stream);
        }

        int listener = -1, connection = -1, port = 0;
    };
}

TEST (TcpSocketSenderWrites, messagesOfManySendersAndSizesArriveInEachSendersOrderOverSeveralConnections)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    constexpr int numSockets = 3, threadsPerSocket = 2, messagesPerThread = 400;

    TcpSocket receiver (senderWriteTcpFactory());
    OrderCheck check;
    receiver.onMessage = [&check] (juce::MemoryBlock&& block, const Address&) { check.take (block); };
    const auto receiverPort = net_test::findFreePort (SOCK_STREAM);
    ASSERT_TRUE (receiver.createListener (receiverPort));
    const Address to { "127.0.0.1", receiverPort };

    std::vector<std::unique_ptr<TcpSocket>> senders;

    for (int s = 0; s < numSockets; ++s)
    {
        senders.push_back (std::make_unique<TcpSocket> (senderWriteTcpFactory()));
        ASSERT_TRUE (senders.back()->createListener (net_test::findFreePort (SOCK_STREAM)));

        // Each connection is open and idle before the run, so that small messages may leave from the senders' threads
        senders.back()->send (numbered ("open" + juce::String (s), 0, sizeOfMessage (0)), to);
    }

    ASSERT_TRUE (net_test::waitUntil ([&] { return check.received.load() == numSockets; }, 5000));
    std::this_thread::sleep_for (std::chrono::milliseconds (50));

    std::vector<std::thread> threads;

    for (int s = 0; s < numSockets; ++s)
    {
        for (int t = 0; t < threadsPerSocket; ++t)
        {
            threads.emplace_back ([&, s, t]
            {
                const auto name = "s" + juce::String (s) + "t" + juce::String (t);

                for (int i = 0; i < messagesPerThread; ++i)
                {
                    senders[(size_t) s]->send (numbered (name, i, sizeOfMessage (i)), to);

                    // Now and then a pause, so that connections fall idle again in the middle of the run
                    if (i % 50 == 49)
                        std::this_thread::sleep_for (std::chrono::milliseconds (2));
                }
            });
        }
    }

    for (auto& t : threads)
        t.join();

    const auto total = numSockets + numSockets * threadsPerSocket * messagesPerThread;
    EXPECT_TRUE (net_test::waitUntil ([&] { return check.received.load() == total; }, 10000))
        << check.received.load() << " of " << total;

    std::lock_guard<std::mutex> guard (check.lock);
    EXPECT_TRUE (check.faults.isEmpty()) << check.faults.joinIntoString ("\n");
}

TEST (TcpSocketSenderWrites, aPeerThatReadsLateGetsEverythingInOrderAndNoSendWaitsForIt)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    // Several megabytes: far more than the two ends' buffers hold while nobody reads
    constexpr int numMessages = 2000;

    SlowReader peer;
    TcpSocket sender (senderWriteTcpFactory());
    const auto senderPort = net_test::findFreePort (SOCK_STREAM);
    ASSERT_TRUE (sender.createListener (senderPort));
    const Address to { "127.0.0.1", peer.port };

    std::atomic<bool> halfSent { false };
    std::vector<juce::MemoryBlock> frames;

    // Reads only once half the messages are sent, and slowly; a send that waited for the reader would be let
    // go after 3 s
    std::thread reader ([&] { frames = peer.readFrames (1 + 1 + numMessages, halfSent, 3000 + 20000); });

    sender.send (numbered ("first", 0, sizeOfMessage (0)), to);
    ASSERT_TRUE (net_test::waitUntil ([&] { return sender.hasConnectionTo (to); }, 5000));
    std::this_thread::sleep_for (std::chrono::milliseconds (50));

    double longestSendMs = 0.0;

    onWorkerThread ([&]
    {
        for (int i = 1; i <= numMessages; ++i)
        {
            const auto size = i % 2 == 0 ? (size_t) 1000 : sizeOfMessage (i);
            const auto start = juce::Time::getMillisecondCounterHiRes();
            sender.send (numbered ("run", i, size), to);
            longestSendMs = juce::jmax (longestSendMs, juce::Time::getMillisecondCounterHiRes() - start);

            if (i == numMessages / 2)
                halfSent = true;

            // The second half in bursts, while the reader makes room: the connection's output runs dry and
            // fills again many times
            if (i > numMessages / 2 && i % 8 == 0)
                std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    halfSent = true;
    reader.join();

    EXPECT_LT (longestSendMs, 1000.0) << "a send waited for the peer to read";
    ASSERT_EQ (frames.size(), (size_t) (1 + 1 + numMessages)) << "the port message, the first message and the run";
    EXPECT_EQ (frames[0], net_test::portMessage (senderPort));

    for (int i = 0; i <= numMessages; ++i)
    {
        const auto text = frames[(size_t) i + 1].toString();
        const auto tokens = juce::StringArray::fromTokens (text, " ", "");
        ASSERT_EQ (tokens[1].getIntValue(), i) << "frame " << (i + 1) << " is out of order";
        ASSERT_EQ (frames[(size_t) i + 1].getSize(), i > 0 && i % 2 == 0 ? (size_t) 1000 : sizeOfMessage (i));
    }

    EXPECT_TRUE (sender.hasConnectionTo (to)) << "a slow reader is not a lost one";
}

TEST (TcpSocketSenderWrites, aSmallMessageOnAnIdleConnectionLeavesWithoutWakingTheSocketThread)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    TcpSocket a (senderWriteTcpFactory()), b (senderWriteTcpFactory());
    std::atomic<int> received { 0 };
    b.onMessage = [&received] (juce::MemoryBlock&&, const Address&) { received.fetch_add (1); };
    const auto portB = net_test::findFreePort (SOCK_STREAM);
    ASSERT_TRUE (a.createListener (net_test::findFreePort (SOCK_STREAM)));
    ASSERT_TRUE (b.createListener (portB));
    const Address to { "127.0.0.1", portB };

    a.send (net_test::textBlock ("/open"), to);
    ASSERT_TRUE (net_test::waitUntil ([&] { return received.load() == 1; }, 3000));
    std::this_thread::sleep_for (std::chrono::milliseconds (100));

    // One hop from the sending worker to the wire: a's own thread sleeps through it
    const auto passesBefore = a.getNumLoopPasses();

    onWorkerThread ([&]
    {
        for (int i = 1; i <= 20; ++i)
        {
            a.send (net_test::textBlock ("/note " + juce::String (i)), to);
            ASSERT_TRUE (net_test::waitUntil ([&] { return received.load() == i + 1; }, 3000));
        }
    });

    EXPECT_EQ (a.getNumLoopPasses(), passesBefore);

    // A message too large for that road wakes it, and so does any message of the message thread
    onWorkerThread ([&] { a.send (juce::MemoryBlock (TcpSocket::directWriteMaxBytes + 1, true), to); });
    ASSERT_TRUE (net_test::waitUntil ([&] { return received.load() == 22; }, 3000));

    // The pass is counted once it ends, after its write: the receiver can have the message first
    EXPECT_TRUE (net_test::waitUntil ([&] { return a.getNumLoopPasses() > passesBefore; }, 3000));

    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    const auto passesBeforeMessageThread = a.getNumLoopPasses();
    a.send (net_test::textBlock ("/from the message thread"), to);
    ASSERT_TRUE (net_test::waitUntil ([&] { return received.load() == 23; }, 3000));
    EXPECT_TRUE (net_test::waitUntil ([&] { return a.getNumLoopPasses() > passesBeforeMessageThread; }, 3000));
}

TEST (TcpSocketSenderWrites, whatASocketTookOnlyInPartIsFinishedBeforeAnyLaterMessage)
{
    auto network = std::make_shared<net_test::FakeTcpNetwork>();
    TcpSocket socket (std::make_unique<net_test::FakeTcpSocketFactory> (network));
    ASSERT_TRUE (socket.createListener (18000));
    const Address to { "10.1.1.1", 19001 };
    const auto framesWritten = [&] { return net_test::framesIn (network->bytesTo ("10.1.1.1:19001")); };
    const auto setBudget = [&] (std::optional<size_t> bytes)
    {
        std::lock_guard<std::mutex> guard (network->lock);
        network->writeBudget = bytes;
    };

    socket.send (net_test::textBlock ("/open"), to);
    ASSERT_TRUE (net_test::waitUntil ([&] { return framesWritten().size() == 2; }, 3000)) << "the port message and /open";

    // A large message meets a nearly full socket: part of its frame goes out, the rest waits with the socket's thread
    setBudget (1000);
    juce::MemoryBlock large (TcpSocket::directWriteMaxBytes * 3);
    large.fillWith ('L');
    socket.send (juce::MemoryBlock (large), to);
    ASSERT_TRUE (net_test::waitUntil ([&] { std::lock_guard<std::mutex> g (network->lock); return *network->writeBudget == 0; }, 3000));
    std::this_thread::sleep_for (std::chrono::milliseconds (10));

    // Room for a little: a note must not slip in ahead of the rest of the frame
    setBudget (100);
    onWorkerThread ([&] { socket.send (net_test::textBlock ("/note 1"), to); });
    setBudget (std::nullopt);
    ASSERT_TRUE (net_test::waitUntil ([&] { return framesWritten().size() == 4; }, 3000));

    // A note that the socket takes only the start of, while the connection was idle, and one more behind it
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    setBudget (6);

    onWorkerThread ([&]
    {
        socket.send (net_test::textBlock ("/note 2"), to);
        socket.send (net_test::textBlock ("/note 3"), to);
    });

    setBudget (std::nullopt);
    ASSERT_TRUE (net_test::waitUntil ([&] { return framesWritten().size() == 6; }, 3000));
    const auto frames = framesWritten();
    EXPECT_EQ (frames[2], large);
    EXPECT_EQ (frames[3].toString(), "/note 1");
    EXPECT_EQ (frames[4].toString(), "/note 2");
    EXPECT_EQ (frames[5].toString(), "/note 3");
    EXPECT_EQ (network->bytesTo ("10.1.1.1:19001").getSize(), 4 + 4 + 4 + 5 + 4 + large.getSize() + 3 * (4 + 7)) << "nothing more";
}
