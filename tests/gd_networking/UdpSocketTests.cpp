/*
 * Tests a UDP socket class twice over: against a scripted fake network with fixed interfaces, and
 * against real sockets on a private network. The fake tests set the network's switches or queue
 * incoming datagrams, bind, send, and then compare the recorded writes or the messages and errors
 * gathered by callbacks. Callbacks can run on the socket's own thread, so results pass through
 * mutexes or atomics, and tests poll with a deadline before asserting. The interface list is set
 * through a free function rather than per socket, so whoever replaces it has to put it back.
 */
#include <gd_networking/JuceUdpSocket.h>
#include <gd_networking/UdpSocket.h>

#include "FakeUdpSocket.h"
#include "NetTestHelpers.h"


#include <atomic>
#include <mutex>

using namespace gd_networking;

namespace
{
    // Gathers what one socket reports. The mutex makes it neither copyable nor movable, which
    // suits callbacks that capture this.
    struct Received
    {
        std::mutex lock;
        std::vector<std::pair<juce::MemoryBlock, Address>> messages;
        std::vector<UdpSocketError> errors;

        // Takes the lock itself, so it can be polled while the socket's thread is still adding
        // messages. A caller that already holds the lock must read messages.size() directly,
        // because std::mutex is not recursive.
        size_t messageCount()
        {
            std::lock_guard<std::mutex> guard (lock);
            return messages.size();
        }

        size_t errorCount()
        {
            std::lock_guard<std::mutex> guard (lock);
            return errors.size();
        }

        // Overwrites both callbacks of the socket. A test that wants its own onMessage has to
        // assign it afterwards, and then messages stays empty.
        void attachTo (UdpSocket& socket)
        {
            socket.onMessage = [this] (juce::MemoryBlock&& block, const Address& from)
            {
                std::lock_guard<std::mutex> guard (lock);
                // The block arrives as an rvalue and is moved into the list, so a large payload is
                // not copied. The address is a const reference and is copied.
                messages.emplace_back (std::move (block), from);
            };

            socket.onError = [this] (const UdpSocketError& e)
            {
                std::lock_guard<std::mutex> guard (lock);
                errors.push_back (e);
            };
        }
    };

    // Gives the socket real system sockets to work with, so a test using it first requires the
    // private network.
    std::unique_ptr<UdpSocketFactoryInterface> standardUdpFactory()
    {
        return std::make_unique<UdpSocketFactory<JuceUdpSocketT<1>>>();
    }

    /** A plain socket that sends as an independent program would. */
    struct RawSender
    {
        // Never bound explicitly: the system picks a source port at the first send and keeps it,
        // so several datagrams from one RawSender share a sender port.
        int handle = ::socket (AF_INET, SOCK_DGRAM, 0);

        ~RawSender() { ::close (handle); }

        // Returns what ::sendto returns, the number of bytes accepted or -1, so a test can compare
        // it with the payload size.
        int sendTo (const char* host, int port, const juce::MemoryBlock& data, const char* multicastInterface = nullptr)
        {
            if (multicastInterface != nullptr)
            {
                // IP_MULTICAST_IF chooses the outgoing interface by its own address. Without it
                // the routing table decides, and the datagram could leave where no receiver has
                // joined.
                in_addr iface {};
                ::inet_pton (AF_INET, multicastInterface, &iface);
                ::setsockopt (handle, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof (iface));
            }

            sockaddr_in to {};
            to.sin_family = AF_INET;
            // sockaddr_in holds the port in network byte order, hence the narrowing to 16 bits and
            // htons.
            to.sin_port = htons ((uint16_t) port);
            ::inet_pton (AF_INET, host, &to.sin_addr);
            return (int) ::sendto (handle, data.getData(), data.getSize(), 0, reinterpret_cast<sockaddr*> (&to), sizeof (to));
        }
    };

    // The terminating null is not counted, so "/announce" becomes exactly 9 bytes, the size the
    // fake network is later expected to have recorded.
    juce::MemoryBlock bytes (const juce::String& text)
    {
        return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    // The content depends on the size and index alone, so a test can rebuild the expected block by
    // calling this again instead of keeping the one it sent.
    juce::MemoryBlock patterned (size_t size)
    {
        juce::MemoryBlock block (size);

        // Byte i is (i * 7 + 3) modulo 256: 3, 10, 17 and so on, with index 37 wrapping to 6.
        // Neighbouring bytes differ, so shifted or zeroed content does not compare equal.
        for (size_t i = 0; i < size; ++i)
            block[i] = (char) (i * 7 + 3);

        return block;
    }

    // Runs a UdpSocket over a fake network with three made-up interfaces, chosen so that joining
    // and broadcasting each fail on a different one.
    class FakeNetworkUdp : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // A new network for each test, so recorded writes, queued datagrams and changed
            // switches do not carry over.
            network = std::make_shared<net_test::FakeUdpNetwork>();
            network->joinableInterfaces = { "192.168.1.20", "10.0.0.5" };

            // The prefixes matter: /24 has a broadcast address, /31 has none, and /20 has one but
            // belongs to the interface that cannot join. The addresses are not in text order, so
            // an ordered result shows that the socket sorted them.
            setNetworkInterfaceSource ([]
            {
                return std::vector<NetworkInterface> {
                    { "eth0", "", "192.168.1.20", 24, false },
                    { "usb0", "cdc_ncm", "10.0.0.5", 31, true },
                    { "wlan0", "", "172.16.5.9", 20, false },
                };
            });
        }

        void TearDown() override
        {
            // The source is not tied to the fixture, so without this the made-up interfaces would
            // still be listed in later tests of the same process.
            setNetworkInterfaceSource ({});
        }

        // The socket's factory shares the network with the fixture, so a test can flip switches
        // after the socket exists. The socket lives in the test body and is therefore destroyed
        // before received, which its callbacks point to.
        std::unique_ptr<UdpSocket> makeSocket()
        {
            auto s = std::make_unique<UdpSocket> (std::make_unique<net_test::FakeUdpSocketFactory> (network));
            received.attachTo (*s);
            return s;
        }

        std::shared_ptr<net_test::FakeUdpNetwork> network;
        Received received;
    };
}

TEST (UdpBroadcastAddress, setsTheHostBitsOfPrefixesOneToThirty)
{
    struct Case { const char* address; int prefix; const char* expected; };

    for (const auto& c : { Case { "192.168.1.20", 24, "192.168.1.255" },
                           Case { "192.168.1.20", 30, "192.168.1.23" },
                           Case { "10.1.2.3", 8, "10.255.255.255" },
                           Case { "172.16.5.9", 20, "172.16.15.255" },
                           Case { "198.18.0.1", 1, "255.255.255.255" },
                           Case { "192.168.1.20", 31, "" },
                           Case { "192.168.1.20", 32, "" },
                           Case { "192.168.1.20", 0, "" },
                           Case { "not an address", 24, "" } })
        EXPECT_EQ (directedBroadcastAddress (c.address, c.prefix), juce::String (c.expected)) << c.address << "/" << c.prefix;
}

TEST_F (FakeNetworkUdp, joinsEveryInterfaceThatTakesTheGroupAndBroadcastsOnlyWherePrefixAllows)
{
    auto socket = makeSocket();
    ASSERT_TRUE (socket->bind (17606));

    EXPECT_EQ (socket->getState(), UdpSocket::running);
    EXPECT_EQ (socket->getLocalAddresses(), juce::StringArray ("10.0.0.5", "172.16.5.9", "192.168.1.20"));
    EXPECT_EQ (socket->getJoinedInterfaces(), juce::StringArray ("10.0.0.5", "192.168.1.20"));
    EXPECT_EQ (socket->getBroadcastAddresses(), juce::StringArray ("192.168.1.255"));
}

TEST_F (FakeNetworkUdp, anEmptyHostGoesToTheGroupOncePerJoinedInterfaceAndToEachBroadcastAddress)
{
    auto socket = makeSocket();
    // Differs from the bound port 17607, so the port check at the end can tell the group port from
    // the socket's own.
    socket->setGroupPort (17606);
    ASSERT_TRUE (socket->bind (17607));

    std::atomic<int> completions { 0 };
    std::atomic<bool> reportedSent { false };
    socket->send (bytes ("/announce"), {}, [&] (bool sent, const UdpSocketError& e)
    {
        // The result is stored before the counter goes up, so once the wait sees a count of 1 the
        // result is already there.
        reportedSent = sent && e.kind == UdpSocketError::none;
        ++completions;
    });

    ASSERT_TRUE (net_test::waitUntil ([&] { return completions.load() == 1; }, 2000));
    EXPECT_TRUE (reportedSent.load());

    const auto writes = network->getWrites();
    // Two joined interfaces give two group writes and one broadcast address gives the third, yet
    // the completion above counts once for the whole send.
    ASSERT_EQ (writes.size(), 3u);
    EXPECT_EQ (writes[0].host, "239.255.42.1");
    EXPECT_EQ (writes[0].viaInterface, "10.0.0.5");
    EXPECT_EQ (writes[1].host, "239.255.42.1");
    EXPECT_EQ (writes[1].viaInterface, "192.168.1.20");
    EXPECT_EQ (writes[2].host, "192.168.1.255");

    for (const auto& w : writes)
    {
        EXPECT_EQ (w.port, 17606);
        EXPECT_EQ (w.numBytes, 9);
    }
}

// Port 0 in an address means "use the group port", here 17606. A port other than 0 is left as it
// is.
TEST_F (FakeNetworkUdp, aHostWithPortZeroIsSentToTheGroupPortAndOtherPortsAsGiven)
{
    auto socket = makeSocket();
    socket->setGroupPort (17606);
    ASSERT_TRUE (socket->bind (17610));

    socket->send (bytes ("a"), { "192.168.1.30", 0 });
    socket->send (bytes ("b"), { "192.168.1.31", 17700 });

    ASSERT_TRUE (net_test::waitUntil ([&] { return network->getWrites().size() == 2; }, 2000));
    const auto writes = network->getWrites();
    EXPECT_EQ (writes[0].host, "192.168.1.30");
    EXPECT_EQ (writes[0].port, 17606);
    EXPECT_EQ (writes[1].host, "192.168.1.31");
    EXPECT_EQ (writes[1].port, 17700);
}

// setGroupPort is not called here, so port 0 falls back to the port the socket was bound to.
TEST_F (FakeNetworkUdp, withoutAGroupPortTheSocketsOwnPortIsUsed)
{
    auto socket = makeSocket();
    ASSERT_TRUE (socket->bind (17606));
    socket->send (bytes ("a"), { "192.168.1.30", 0 });

    ASSERT_TRUE (net_test::waitUntil ([&] { return network->getWrites().size() == 1; }, 2000));
    EXPECT_EQ (network->getWrites()[0].port, 17606);
}

namespace
{
    // One row per setup step that can fail. Each row breaks a single thing, so the expected
    // message can come from that step alone.
    struct SetupCase
    {
        // Also becomes the suffix of the test's name, so it must be unique and made of letters,
        // digits or underscores.
        const char* name;
        int port;
        bool bindWorks, reuseWorks, anyJoin, loopbackWorks;
        const char* expected;
    };

    // GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
    // SetupCase. Without it a failing case would be printed as raw bytes.
    void PrintTo (const SetupCase& c, std::ostream* out)
    {
        *out << c.name;
    }
}

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class UdpSetupFailure : public FakeNetworkUdp, public ::testing::WithParamInterface<SetupCase>
{
};

TEST_P (UdpSetupFailure, reportsTheFailedStepAndLeavesNoThreadBehind)
{
    const auto& c = GetParam();
    // The switches have to be set before bind, which runs through the setup steps.
    network->bindWorks = c.bindWorks;
    network->reuseWorks = c.reuseWorks;
    network->loopbackWorks = c.loopbackWorks;

    if (! c.anyJoin)
        network->joinableInterfaces.clear();

    auto socket = makeSocket();
    EXPECT_FALSE (socket->bind (c.port));

    EXPECT_EQ (socket->getState(), UdpSocket::failed);
    EXPECT_FALSE (socket->isManagerThreadRunning());
    // The requested port is kept even when binding fails, including -1.
    EXPECT_EQ (socket->getPort(), c.port);
    // Checked without waiting, so the error must have been delivered by the time bind returns, and
    // just once.
    ASSERT_EQ (received.errorCount(), 1u);
    EXPECT_EQ (received.errors[0].kind, UdpSocketError::setupFailed);
    EXPECT_EQ (received.errors[0].message, juce::String (c.expected));
    // A setup failure concerns no remote host, so the address stays default-constructed.
    EXPECT_EQ (received.errors[0].address, Address());
    EXPECT_GT (received.errors[0].timeMs, 0);
}

// The portMinusOne row leaves each switch on, so the port number itself has to cause the refusal.
// The last argument turns the row's name into the test name, which then ends in "/bindRefused",
// for example.
INSTANTIATE_TEST_SUITE_P (Steps, UdpSetupFailure,
    ::testing::Values (SetupCase { "portMinusOne", -1, true, true, true, true, "Couldn't bind socket to port -1" },
                       SetupCase { "bindRefused", 17606, false, true, true, true, "Couldn't bind socket to port 17606" },
                       SetupCase { "reuseRefused", 17606, true, false, true, true, "Couldn't enable port reuse on 17606" },
                       SetupCase { "noInterfaceJoins", 17606, true, true, false, true, "Couldn't join multicast on any interface for port 17606" },
                       SetupCase { "loopbackRefused", 17606, true, true, true, false, "Couldn't set multicast loopback 17606" }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (FakeNetworkUdp, writeFailuresReachOnErrorAndTheCompletion)
{
    // The fake fails writes to this port. The later sends use 9000, so there the readiness result
    // alone decides the outcome.
    network->failWritesTo = 9999;
    auto socket = makeSocket();
    ASSERT_TRUE (socket->bind (17606));

    std::mutex lock;
    std::vector<std::pair<bool, UdpSocketError>> results;
    // Shared by the three sends; the waits make sure that results[0] to results[2] stand in the
    // order sent.
    const auto record = [&] (bool sent, const UdpSocketError& e)
    {
        std::lock_guard<std::mutex> guard (lock);
        results.emplace_back (sent, e);
    };

    socket->send (bytes ("x"), { "192.168.1.40", 9999 }, record);
    ASSERT_TRUE (net_test::waitUntil ([&] { std::lock_guard<std::mutex> g (lock); return results.size() == 1; }, 2000));

    // From here on waiting for write readiness ends without the socket becoming ready, which is a
    // timeout. The earlier wait matters: flipping the switch sooner could affect the first send as
    // well.
    network->readinessForWrite = 0;
    socket->send (bytes ("y"), { "192.168.1.40", 9000 }, record);
    ASSERT_TRUE (net_test::waitUntil ([&] { std::lock_guard<std::mutex> g (lock); return results.size() == 2; }, 2000));

    // A negative readiness is an error of the wait itself and has its own message, separate from
    // the timeout.
    network->readinessForWrite = -1;
    socket->send (bytes ("z"), { "192.168.1.40", 9000 }, record);
    ASSERT_TRUE (net_test::waitUntil ([&] { std::lock_guard<std::mutex> g (lock); return results.size() == 3; }, 2000));

    std::lock_guard<std::mutex> g (lock);
    EXPECT_FALSE (results[0].first);
    EXPECT_EQ (results[0].second.kind, UdpSocketError::writeFailed);
    // A failed write carries no text; its kind tells it apart. The two readiness failures do have
    // text.
    EXPECT_EQ (results[0].second.message, "");
    EXPECT_EQ (results[1].second.message, "Write timeout.");
    EXPECT_EQ (results[2].second.message, "Error waiting for write.");
    // Read right after the last completion with no further wait, so onError has to be called
    // before the completion.
    EXPECT_EQ (received.errorCount(), 3u);
}

TEST_F (FakeNetworkUdp, aFailedReadIsReportedAndACutDatagramIsDroppedAndCounted)
{
    auto socket = makeSocket();
    // Set before bind, because reading can start as soon as the socket is bound.
    socket->setMaximumDatagramSize (1024);

    {
        // Queued before bind, so the three entries are waiting in a known order: a failed read, a
        // datagram of 1500 bytes against the limit of 1024, and one of exactly 1024, which still
        // fits.
        std::lock_guard<std::mutex> guard (network->lock);
        network->incoming.push_back ({ "", 0, -1 });
        network->incoming.push_back ({ "192.168.1.50", 4000, 1500 });
        network->incoming.push_back ({ "192.168.1.50", 4000, 1024 });
    }

    ASSERT_TRUE (socket->bind (17606));
    // The good datagram is last in the queue, so once it has arrived the failed read and the cut
    // datagram have been dealt with.
    ASSERT_TRUE (net_test::waitUntil ([&] { return received.messageCount() == 1; }, 2000));

    EXPECT_EQ (socket->getTruncatedDatagramCount(), 1u);
    std::lock_guard<std::mutex> guard (received.lock);
    EXPECT_EQ (received.messages[0].first.getSize(), 1024u);
    EXPECT_EQ (received.messages[0].second, Address ("192.168.1.50", 4000));
    // Reads the vector directly, since errorCount() would lock the mutex that this scope already
    // holds.
    ASSERT_EQ (received.errors.size(), 1u);
    EXPECT_EQ (received.errors[0].kind, UdpSocketError::readFailed);
    EXPECT_EQ (received.errors[0].message, "Error reading bytes from socket.");
}

TEST_F (FakeNetworkUdp, aFailedReadinessPollIsReportedAndReadingGoesOn)
{
    // One poll fails and later ones work, so the queued datagram can arrive only if the read loop
    // carries on after the error.
    network->failingReadPolls = 1;

    {
        std::lock_guard<std::mutex> guard (network->lock);
        network->incoming.push_back ({ "192.168.1.50", 4000, 3 });
    }

    auto socket = makeSocket();
    ASSERT_TRUE (socket->bind (17606));
    ASSERT_TRUE (net_test::waitUntil ([&] { return received.messageCount() == 1; }, 2000));

    std::lock_guard<std::mutex> guard (received.lock);
    ASSERT_EQ (received.errors.size(), 1u);
    EXPECT_EQ (received.errors[0].kind, UdpSocketError::readFailed);
    // The comparison is exact, including the space at the end.
    EXPECT_EQ (received.errors[0].message, "Error waiting for read. ");
}

TEST_F (FakeNetworkUdp, shutdownTellsQueuedCompletionsAndAThrowingOneDoesNotStopTheRest)
{
    auto socket = makeSocket();
    // Has no lock, and its size is checked straight after shutdown() returns, so the completions
    // must have been told by then.
    std::vector<UdpSocketError> told;

    // Not bound: nothing sends, so all three are still queued at shutdown.
    socket->send (bytes ("1"), {}, [&] (bool sent, const UdpSocketError& e) { EXPECT_FALSE (sent); told.push_back (e); });
    // Stands in the middle so that the third completion proves the exception was caught and the
    // queue worked through to its end.
    socket->send (bytes ("2"), {}, [] (bool, const UdpSocketError&) { throw std::runtime_error ("from a callback"); });
    socket->send (bytes ("3"), {}, [&] (bool sent, const UdpSocketError& e) { EXPECT_FALSE (sent); told.push_back (e); });

    socket->shutdown();

    ASSERT_EQ (told.size(), 2u);

    for (const auto& e : told)
    {
        EXPECT_EQ (e.kind, UdpSocketError::shuttingDown);
        EXPECT_EQ (e.message, "UdpSocket shutting down");
        EXPECT_EQ (e.osError, 0);
        EXPECT_EQ (e.address, Address());
    }

    EXPECT_EQ (socket->getState(), UdpSocket::shutDown);
}

TEST_F (FakeNetworkUdp, bindingAgainShutsDownFirstAndRunsAgain)
{
    auto socket = makeSocket();
    ASSERT_TRUE (socket->bind (17606));
    // No shutdown() in between: bind has to end the first run itself, and the port and thread
    // checked below belong to the second.
    ASSERT_TRUE (socket->bind (17620));

    EXPECT_EQ (socket->getState(), UdpSocket::running);
    EXPECT_EQ (socket->getPort(), 17620);
    EXPECT_TRUE (socket->isManagerThreadRunning());

    socket->shutdown();
    EXPECT_FALSE (socket->isManagerThreadRunning());
    EXPECT_EQ (socket->getLocalAddresses().size(), 3) << "the local addresses stay after shutdown";
    // Joined interfaces and broadcast addresses describe a running socket and are cleared, unlike
    // the local addresses.
    EXPECT_TRUE (socket->getJoinedInterfaces().isEmpty());
    EXPECT_TRUE (socket->getBroadcastAddresses().isEmpty());
}

TEST_F (FakeNetworkUdp, anExceptionFromOnMessageDoesNotEndTheThread)
{
    auto socket = makeSocket();
    std::atomic<int> calls { 0 };
    // Replaces the handler that makeSocket attached.
    socket->onMessage = [&] (juce::MemoryBlock&&, const Address&)
    {
        if (++calls == 1)
            throw std::runtime_error ("handler failed");
    };

    {
        std::lock_guard<std::mutex> guard (network->lock);
        // Two datagrams are needed: the first makes the handler throw, and the second shows that
        // the thread still reads and calls it.
        network->incoming.push_back ({ "192.168.1.50", 4000, 10 });
        network->incoming.push_back ({ "192.168.1.50", 4000, 10 });
    }

    ASSERT_TRUE (socket->bind (17606));
    EXPECT_TRUE (net_test::waitUntil ([&] { return calls.load() == 2; }, 2000));
}

//==============================================================================
// Real sockets, in the private network only.

TEST (UdpSocketOnTheNetwork, twoSocketsOnOnePortBothReceiveAMulticastDatagram)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    const auto port = net_test::findFreePort (SOCK_DGRAM);
    // Neither socket has the port to itself, so the second bind succeeds only with port reuse
    // enabled on both.
    UdpSocket first (standardUdpFactory()), second (standardUdpFactory());
    Received a, b;
    a.attachTo (first);
    b.attachTo (second);

    ASSERT_TRUE (first.bind (port));
    ASSERT_TRUE (second.bind (port));
    EXPECT_EQ (first.getState(), UdpSocket::running);
    EXPECT_EQ (second.getState(), UdpSocket::running);
    EXPECT_TRUE (first.getJoinedInterfaces().contains ("198.18.0.1"));

    RawSender sender;
    // Sent from the interface that both sockets joined, whose address then shows up as the
    // sender's host in each message.
    ASSERT_GT (sender.sendTo ("239.255.42.1", port, bytes ("/announce hello"), "198.18.0.1"), 0);

    ASSERT_TRUE (net_test::waitUntil ([&] { return a.messageCount() >= 1 && b.messageCount() >= 1; }, 2000));

    for (auto* r : { &a, &b })
    {
        std::lock_guard<std::mutex> guard (r->lock);
        EXPECT_EQ (r->messages[0].first, bytes ("/announce hello"));
        EXPECT_EQ (r->messages[0].second.host, "198.18.0.1");
        // The system chose the sender's port, so its exact value can't be known here.
        EXPECT_GT (r->messages[0].second.port, 0);
    }
}

TEST (UdpSocketOnTheNetwork, anEmptyHostSendReachesTheGroupAndTheBroadcastAddress)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    const auto port = net_test::findFreePort (SOCK_DGRAM);
    UdpSocket listener (standardUdpFactory()), announcer (standardUdpFactory());
    Received heard;
    heard.attachTo (listener);
    ASSERT_TRUE (listener.bind (port));
    // No group port is set, so the announcer's own port is also the destination port and has to be
    // the listener's.
    ASSERT_TRUE (announcer.bind (port));
    EXPECT_EQ (announcer.getBroadcastAddresses(), juce::StringArray ("198.18.0.255"));

    std::atomic<bool> sent { false };
    announcer.send (bytes ("/announce"), {}, [&] (bool ok, const UdpSocketError&) { sent = ok; });

    // One copy through the group on the one joined interface, one through its broadcast address.
    ASSERT_TRUE (net_test::waitUntil ([&] { return heard.messageCount() >= 2; }, 2000));
    // The wait ends at the second copy. This pause gives an unwanted third one time to arrive, so
    // the exact count below means something.
    juce::Thread::sleep (100);
    EXPECT_EQ (heard.messageCount(), 2u);
    EXPECT_TRUE (sent.load());
}

TEST (UdpSocketOnTheNetwork, readsTheWholeLargestDatagramAndDropsOneThatDoesNotFit)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    const auto port = net_test::findFreePort (SOCK_DGRAM);
    // whole keeps the default maximum size, which has to be enough for the largest datagram IPv4
    // allows.
    UdpSocket whole (standardUdpFactory()), small (standardUdpFactory());
    Received w, s;
    w.attachTo (whole);
    s.attachTo (small);
    small.setMaximumDatagramSize (1024);
    ASSERT_TRUE (whole.bind (port));
    ASSERT_TRUE (small.bind (port));

    RawSender sender;
    // 65507 is the IPv4 limit for a UDP payload: 65535 less 20 bytes of IP header and 8 of UDP
    // header.
    const auto largest = patterned (65507);
    ASSERT_EQ (sender.sendTo ("239.255.42.1", port, largest, "198.18.0.1"), 65507);
    ASSERT_EQ (sender.sendTo ("239.255.42.1", port, patterned (1500), "198.18.0.1"), 1500);
    // Exactly the limit of small, and sent last, so its arrival there comes after the two larger
    // ones were dropped.
    ASSERT_EQ (sender.sendTo ("239.255.42.1", port, patterned (1024), "198.18.0.1"), 1024);

    ASSERT_TRUE (net_test::waitUntil ([&] { return w.messageCount() == 3 && s.messageCount() == 1; }, 2000));

    {
        std::lock_guard<std::mutex> guard (w.lock);
        EXPECT_EQ (w.messages[0].first, largest);
        EXPECT_EQ (w.messages[1].first, patterned (1500));
    }

    {
        std::lock_guard<std::mutex> guard (s.lock);
        EXPECT_EQ (s.messages[0].first, patterned (1024));
    }

    // The datagrams of 65507 and 1500 bytes. Dropped ones are counted instead of being delivered
    // cut short.
    EXPECT_EQ (small.getTruncatedDatagramCount(), 2u);
    EXPECT_EQ (whole.getTruncatedDatagramCount(), 0u);
}

TEST (UdpSocketOnTheNetwork, aSendToAnUnknownHostFailsWithTheCompletionTold)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    UdpSocket socket (standardUdpFactory());
    Received r;
    r.attachTo (socket);
    ASSERT_TRUE (socket.bind (net_test::findFreePort (SOCK_DGRAM)));

    // -1 means the completion has not run yet; afterwards it is 1 for the expected failure and 0
    // for anything else.
    std::atomic<int> result { -1 };
    // The .invalid top-level domain is reserved and does not resolve, so the failure needs no real
    // host.
    socket.send (bytes ("x"), { "no-such-host.invalid", 4000 }, [&] (bool sent, const UdpSocketError& e)
    {
        result = (! sent && e.kind == UdpSocketError::writeFailed && e.message.isEmpty()) ? 1 : 0;
    });

    ASSERT_TRUE (net_test::waitUntil ([&] { return result.load() != -1; }, 3000));
    EXPECT_EQ (result.load(), 1);
    EXPECT_EQ (r.errorCount(), 1u);
}

TEST (UdpSocketOnTheNetwork, shutdownStopsTheThreadAndClosesEverything)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    // Taken before the socket exists. The inner scope makes its destructor run before the second
    // count, so a descriptor left open shows as a difference.
    const auto before = net_test::countOpenFiles();

    {
        UdpSocket socket (standardUdpFactory());
        ASSERT_TRUE (socket.bind (net_test::findFreePort (SOCK_DGRAM)));
        EXPECT_TRUE (socket.isManagerThreadRunning());

        socket.shutdown();
        EXPECT_FALSE (socket.isManagerThreadRunning());
        EXPECT_EQ (socket.getState(), UdpSocket::shutDown);
    }

    EXPECT_EQ (net_test::countOpenFiles(), before);
}

TEST (UdpSocketOnTheNetwork, withOnlyLoopbackBindingFailsForLackOfAnInterface)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    // An empty list stands for a machine with nothing but loopback, although the private network
    // does have an interface.
    setNetworkInterfaceSource ([] { return std::vector<NetworkInterface>(); });
    UdpSocket socket (standardUdpFactory());
    Received r;
    r.attachTo (socket);
    const auto port = net_test::findFreePort (SOCK_DGRAM);
    socket.bind (port);
    // Put back before the assertions, because a failing ASSERT returns from the test at once and
    // would leave the empty list in place.
    setNetworkInterfaceSource ({});

    EXPECT_EQ (socket.getState(), UdpSocket::failed);
    ASSERT_EQ (r.errorCount(), 1u);
    EXPECT_EQ (r.errors[0].message, "Couldn't join multicast on any interface for port " + juce::String (port));
}

TEST (NetworkInterfaces, listsTheUpNonLoopbackIPv4InterfacesWithPrefixLengths)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    const auto interfaces = listNetworkInterfaces();
    // Loopback exists too but is not listed, so exactly one interface remains.
    ASSERT_EQ (interfaces.size(), 1u);
    EXPECT_EQ (interfaces[0].address, "198.18.0.1");
    EXPECT_EQ (interfaces[0].prefixLength, 24);
    EXPECT_TRUE (interfaces[0].friendlyName.isNotEmpty());
    EXPECT_FALSE (interfaces[0].isUsbAdapter);
    EXPECT_EQ (getLocalIPv4Addresses(), juce::StringArray ("198.18.0.1"));
}

TEST (JuceUdpSocketAdapter, aNonBlockingReadWithNothingQueuedLeavesTheSenderAlone)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    JuceUdpSocketT<1> socket;
    EXPECT_FALSE (socket.setMulticastLoopbackEnabled (true)) << "not bound yet";
    EXPECT_EQ (socket.getBoundPort(), -1);

    const auto port = net_test::findFreePort (SOCK_DGRAM);
    ASSERT_TRUE (socket.bindToPort (port));
    EXPECT_EQ (socket.getBoundPort(), port);
    EXPECT_TRUE (socket.setMulticastLoopbackEnabled (true));

    char buffer[16];
    // Values that a read would overwrite with the sender's, so the checks below can show that an
    // empty read touches neither.
    juce::String host ("unchanged");
    int senderPort = 1234;
    // 0 means nothing was queued. It differs from the -1 that the same call returns once the
    // socket is shut down.
    EXPECT_EQ (socket.read (buffer, sizeof (buffer), false, host, senderPort), 0);
    EXPECT_EQ (host, "unchanged");
    EXPECT_EQ (senderPort, 1234);

    EXPECT_FALSE (socket.bindToPort (-1));
    EXPECT_EQ (socket.write ("127.0.0.1", 0, buffer, 1), -1) << "port 0 is no destination";

    socket.shutdown();
    EXPECT_EQ (socket.getRawSocketHandle(), -1);
    EXPECT_EQ (socket.read (buffer, sizeof (buffer), false, host, senderPort), -1);
}
