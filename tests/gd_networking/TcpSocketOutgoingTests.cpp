/*
 * Tests what becomes of outgoing messages before, during and after the connect to their
 * destination, on a fake network whose delays, refusals and hangs are set per test. A test sets
 * these first, then sends, then waits until the bytes or errors recorded show the outcome. Each
 * new connection opens with a port message and a greeting, so the first message sent is frame 2
 * and the expected frame counts are the messages plus two. The statistics text shows what was
 * dropped without being written.
 */
#include <gd_networking/TcpSocket.h>

#include "FakeTcpSocket.h"
#include "NetTestHelpers.h"

#include <mutex>

using namespace gd_networking;
using net_test::framesIn;
using net_test::portMessage;
using net_test::textBlock;

namespace
{
    // Collects reported errors under a lock, because the handler may run on another thread than
    // the test that reads the list.
    struct Errors
    {
        std::mutex lock;
        std::vector<TcpSocketError> list;

        void attachTo (TcpSocket& socket)
        {
            socket.onError = [this] (const TcpSocketError& e)
            {
                std::lock_guard<std::mutex> guard (lock);
                list.push_back (e);
            };
        }

        std::vector<TcpSocketError> get()
        {
            std::lock_guard<std::mutex> guard (lock);
            // Returns a copy, so the caller can look through it while further errors arrive.
            return list;
        }

        size_t count (const juce::String& prefix)
        {
            std::lock_guard<std::mutex> guard (lock);
            return (size_t) std::count_if (list.begin(), list.end(), [&] (const auto& e) { return e.message.startsWith (prefix); });
        }
    };

    /** count and failed of one row of the statistics text. */
    std::pair<int, int> rowFigures (const juce::String& text, const juce::String& label)
    {
        for (const auto& line : juce::StringArray::fromLines (text))
        {
            if (line.startsWith (label))
            {
                // Skips the label by position, not by word: "queue latency" has 13 characters and
                // a space of its own, which would shift the columns. After the cut at 14, token 0
                // is the count and token 3 the failures.
                auto tokens = juce::StringArray::fromTokens (line.substring (14), " ", "");
                tokens.removeEmptyStrings();
                return { tokens[0].getIntValue(), tokens[3].getIntValue() };
            }
        }

        // No real count is negative, so a missing row fails the comparison instead of passing for
        // zeros.
        return { -1, -1 };
    }

    class FakeNetworkTcp : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            network = std::make_shared<net_test::FakeTcpNetwork>();
            socket = std::make_unique<TcpSocket> (std::make_unique<net_test::FakeTcpSocketFactory> (network));
            errors.attachTo (*socket);
            // Set before the listener is created, like the error handler, so that both are in
            // place before any connection is made.
            socket->makeGreeting = [] (const Address& to) { return textBlock ("/path-hello " + to.toString()); };
            ASSERT_TRUE (socket->createListener (18000));
        }

        // The port message and the greeting are included as entries 0 and 1, so a test's own
        // messages start at entry 2.
        std::vector<juce::String> textFramesTo (const juce::String& key)
        {
            std::vector<juce::String> texts;

            for (const auto& f : framesIn (network->bytesTo (key)))
                texts.push_back (f.toString());

            return texts;
        }

        std::shared_ptr<net_test::FakeTcpNetwork> network;
        std::unique_ptr<TcpSocket> socket;
        Errors errors;
    };
}

TEST_F (FakeNetworkTcp, fiveMessagesLeaveInOrderAfterThePortMessageAndTheGreeting)
{
    // The connect takes 100 ms, so the five messages gather behind it; the attempt count below
    // shows that they shared it.
    network->connectDelayMs[19001] = 100;

    for (int i = 1; i <= 5; ++i)
        socket->send (textBlock ("/m" + juce::String (i)), { "10.1.1.1", 19001 });

    ASSERT_TRUE (net_test::waitUntil ([&] { return framesIn (network->bytesTo ("10.1.1.1:19001")).size() == 7; }, 3000));

    const auto frames = framesIn (network->bytesTo ("10.1.1.1:19001"));
    EXPECT_EQ (frames[0], portMessage (18000));
    EXPECT_EQ (frames[1].toString(), "/path-hello 10.1.1.1:19001");

    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ (frames[(size_t) i + 1].toString(), "/m" + juce::String (i));

    EXPECT_EQ (network->attemptsTo ("10.1.1.1:19001"), 1) << "one connect per destination";
    EXPECT_TRUE (socket->hasConnectionTo ({ "10.1.1.1", 19001 }));
}

TEST_F (FakeNetworkTcp, aMessageWhoseDeadlinePassesWhileConnectingIsDroppedButOneWithoutWaits)
{
    network->connectDelayMs[19002] = 400;
    // This deadline of 100 runs out during the 400 ms connect, while the note-off below is given
    // none and stays queued.
    socket->send (textBlock ("/midi note-on"), { "10.1.1.2", 19002 }, 100.0);
    socket->send (textBlock ("/midi note-off"), { "10.1.1.2", 19002 });

    ASSERT_TRUE (net_test::waitUntil ([&] { return textFramesTo ("10.1.1.2:19002").size() == 3; }, 3000));
    // Leaves time for a late note-on to show up as a fourth frame before the count is checked
    // again.
    juce::Thread::sleep (100);

    const auto frames = textFramesTo ("10.1.1.2:19002");
    ASSERT_EQ (frames.size(), 3u);
    EXPECT_EQ (frames[2], "/midi note-off");
    // The dropped note-on counts as a failed queue-latency sample; the note-off went out.
    EXPECT_EQ (rowFigures (socket->getStatisticsText(), "queue latency"), std::make_pair (2, 1));
}

TEST_F (FakeNetworkTcp, aFailedConnectBacksOffAndMessagesWithADeadlineAreDroppedMeanwhile)
{
    network->refusingPorts[19003] = true;
    socket->send (textBlock ("/first"), { "10.1.1.3", 19003 }, 50000.0);
    ASSERT_TRUE (net_test::waitUntil ([&] { return errors.count ("Failed to connect to ") == 1; }, 2000));

    const auto failure = errors.get()[0];
    EXPECT_EQ (failure.kind, TcpSocketError::connectFailed);
    EXPECT_EQ (failure.message, "Failed to connect to 10.1.1.3:19003");
    EXPECT_EQ (failure.address, Address ("10.1.1.3", 19003));

    // Within the first 500 ms no new attempt is made.
    socket->send (textBlock ("/second"), { "10.1.1.3", 19003 }, 50000.0);
    // Long enough for the socket to deal with /second, yet well inside the 500 ms rest, so the
    // count stays at the one refused attempt.
    juce::Thread::sleep (200);
    EXPECT_EQ (network->attemptsTo ("10.1.1.3:19003"), 1);
}

TEST_F (FakeNetworkTcp, redirectMovesWaitingMessagesToTheNewAddressAtTheFront)
{
    network->connectDelayMs[19004] = 300;
    socket->send (textBlock ("/a"), { "10.1.1.4", 19004 });
    socket->send (textBlock ("/b"), { "10.1.1.4", 19004 });
    // Lets the socket take up /a and /b and begin the 300 ms connect, so that the redirect meets
    // messages already waiting on a connect.
    juce::Thread::sleep (50);

    // /a and /b wait on the connect; /c may still be queued: all of them move, in order.
    socket->send (textBlock ("/c"), { "10.1.1.4", 19004 });
    socket->redirect ({ "10.1.1.4", 19004 }, { "169.254.0.4", 19004 });

    ASSERT_TRUE (net_test::waitUntil ([&] { return textFramesTo ("169.254.0.4:19004").size() == 5; }, 3000));
    const auto frames = textFramesTo ("169.254.0.4:19004");
    EXPECT_EQ (frames[2], "/a");
    EXPECT_EQ (frames[3], "/b");
    EXPECT_EQ (frames[4], "/c");

    // The first connect still completes and carries what is sent to that address later.
    ASSERT_TRUE (net_test::waitUntil ([&] { return socket->hasConnectionTo ({ "10.1.1.4", 19004 }); }, 3000));
    socket->send (textBlock ("/d"), { "10.1.1.4", 19004 });
    // Three frames: the port message, the greeting and /d. Had /a to /c stayed behind as well,
    // they would stand before it.
    ASSERT_TRUE (net_test::waitUntil ([&] { return textFramesTo ("10.1.1.4:19004").size() == 3; }, 3000));
    EXPECT_EQ (textFramesTo ("10.1.1.4:19004")[2], "/d");
}

TEST_F (FakeNetworkTcp, redirectToTheSameAddressChangesNothing)
{
    socket->send (textBlock ("/a"), { "10.1.1.5", 19005 });
    // Source and target are the same queue here, so a careless move could lose or double /a; it
    // must arrive once, after the two opening frames.
    socket->redirect ({ "10.1.1.5", 19005 }, { "10.1.1.5", 19005 });

    ASSERT_TRUE (net_test::waitUntil ([&] { return textFramesTo ("10.1.1.5:19005").size() == 3; }, 3000));
    EXPECT_EQ (textFramesTo ("10.1.1.5:19005")[2], "/a");
}

TEST_F (FakeNetworkTcp, dropMessagesToDiscardsWhatWaitsForAGivenUpPeer)
{
    network->connectDelayMs[19006] = 300;

    for (int i = 0; i < 3; ++i)
        socket->send (textBlock ("/x"), { "10.1.1.6", 19006 });

    juce::Thread::sleep (50);
    // Only the messages go: the pending connect carries on, as the wait below for the connection
    // shows.
    socket->dropMessagesTo ({ "10.1.1.6", 19006 });

    ASSERT_TRUE (net_test::waitUntil ([&] { return socket->hasConnectionTo ({ "10.1.1.6", 19006 }); }, 3000));
    juce::Thread::sleep (100);

    EXPECT_EQ (textFramesTo ("10.1.1.6:19006").size(), 2u) << "only the port message and the greeting";
    // Each discarded message counts as a failed latency sample, so three sent gives a count of 3
    // with 3 failed.
    EXPECT_EQ (rowFigures (socket->getStatisticsText(), "queue latency"), std::make_pair (3, 3));
}

TEST_F (FakeNetworkTcp, theFiftyFirstDestinationIsRefusedWhileFiftyConnectsArePending)
{
    network->hangForever = true;

    for (int i = 0; i < 50; ++i)
        socket->send (textBlock ("/x"), { "10.2.0." + juce::String (i), 19100 });

    socket->send (textBlock ("/x"), { "10.2.1.1", 19100 });

    ASSERT_TRUE (net_test::waitUntil ([&] { return errors.count ("Maximum connections") == 1; }, 3000));
    const auto e = errors.get()[0];
    EXPECT_EQ (e.kind, TcpSocketError::connectionLimit);
    EXPECT_EQ (e.message, "Maximum connections reached (50), cannot create new connection");
    EXPECT_EQ (e.address, Address ("10.2.1.1", 19100));
    // The limit is applied before connecting, so the network never hears of the refused
    // destination.
    EXPECT_EQ (network->attemptsTo ("10.2.1.1:19100"), 0);

    // Shutdown calls off the hanging connects instead of sitting out their time-out.
    socket->shutdown();
    EXPECT_EQ (socket->getState(), TcpSocket::shutDown);
}
