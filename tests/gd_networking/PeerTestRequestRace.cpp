// A definition answering a request at the moment its 2000 ms run out: exactly one of the reply and the
// time-out acts, the request's record outlives every call of it and leaves the handler list.
//
// The test moves the clock of the request time-outs itself: in each round the time-out comes due at 2000 ms
// on the message thread while a socket thread delivers the answer at 1990 to 2010 ms, the ten milliseconds on
// either side each mapped onto the time one delivery takes on this machine (and in this build), so that the two
// really meet: the earliest answers come in before the time-out, the latest after it, and those between land in
// the middle of it.

#include "PeerTestDoubles.h"
#include "PeerTestSupport.h"

#include <algorithm>
#include <random>
#include <thread>

using namespace gd_networking;

namespace
{
    class RacePeer : public peertest::PluginPeerDouble
    {
    public:
        using Peer::getPendingRequests;
        using Peer::handleTcpMessage;
    };

    using Clock = std::chrono::steady_clock;

    constexpr int rounds = 1000;

    void spinUntil (Clock::time_point t)
    {
        while (Clock::now() < t)
        {
        }
    }
}

TEST (PeerTestRequestRace, aDefinitionAtTheTimeOutIsTakenOnceAndLeavesNoHandlerBehind)
{
    RacePeer peer;
    std::atomic<double> virtualMs { 0.0 };
    peer.getPendingRequests().setClock ([&] { return virtualMs.load(); });

    // The answering peer, heard in our room and greeting us over its connection, so that its answers are known to
    // come from it
    const juce::Uuid other;
    const Address otherTcp ("198.18.0.5", 18607);
    peer.handleAnnounce (other, otherTcp.host, 17607, otherTcp.port, 1, 1000, false);
    peer.handleTcpMessage (PathHelloMessage (other, false).toBytes(), otherTcp);
    ASSERT_TRUE (peer.isKnownPeer (other));
    ASSERT_EQ (other, peer.findPeerByAddress (otherTcp, Peer::Protocol::tcp));

    PeerVersion version;
    version.name = "TAVO";
    version.major = 1;
    const auto answer = DefinitionMessage (version, 1).toBytes();
    const auto handlersBefore = peer.getNumOSCMessageListeners();

    // What one delivery of the answer takes here, with no request waiting for it
    std::vector<Clock::duration> deliveries;

    for (int i = 0; i < 51; ++i)
    {
        const auto before = Clock::now();
        peer.handleTcpMessage (answer, otherTcp);
        deliveries.push_back (Clock::now() - before);
    }

    std::sort (deliveries.begin(), deliveries.end());
    auto realPerVirtualMs = deliveries[deliveries.size() / 2];

    // The socket thread's side: one answer per round, at the moment it is given. Both sides spin rather than
    // sleep from the moment a round is set up, so that neither is still waking when its moment comes.
    std::atomic<int> roundToAnswer { -1 }, roundReady { -1 }, roundAnswered { -1 };
    std::atomic<juce::int64> answerAtNs { 0 };
    std::atomic<bool> finished { false };

    std::thread socketThread ([&]
    {
        for (int answering = 0; answering < rounds && ! finished.load(); ++answering)
        {
            while (roundToAnswer.load() != answering && ! finished.load())
                std::this_thread::yield();

            answerAtNs = 0;
            roundReady = answering;

            juce::int64 at = 0;

            while ((at = answerAtNs.load()) == 0 && ! finished.load())
            {
            }

            spinUntil (Clock::time_point (Clock::duration (at)));
            peer.handleTcpMessage (answer, otherTcp);
            roundAnswered = answering;
        }
    });

    std::mt19937 random (20);
    std::uniform_real_distribution<double> answerMs (1990.0, 2010.0);
    int replies = 0, timeOuts = 0, bothOrNeither = 0, leftBehind = 0;

    for (int round = 0; round < rounds; ++round)
    {
        // On a busy machine (two cores, a sanitizer, other tests beside this one) a thread may lose its core for
        // longer than the whole window: when one side has not won once in a hundred rounds, the window widens,
        // so that the rounds go on meeting at the time-out rather than all falling on one side of it
        if (round > 0 && round % 100 == 0 && (replies == 0 || timeOuts == 0))
            realPerVirtualMs = std::min<Clock::duration> (realPerVirtualMs * 4, std::chrono::milliseconds (2));

        std::atomic<int> replied { 0 }, timedOut { 0 };
        const auto requestedAt = virtualMs.load();

        peer.requestWithTimeout (GetDefinitionMessage(), other,
                                 [&] (const DefinitionMessage&, const juce::Uuid& from) { if (from == other) ++replied; },
                                 [&] { ++timedOut; });

        roundToAnswer = round;

        while (roundReady.load() != round)
        {
        }

        // Far enough ahead that the earliest answer still lies in the future
        const auto start = Clock::now() + std::chrono::microseconds (20) + 10 * realPerVirtualMs;
        const auto offset = std::chrono::duration_cast<Clock::duration> ((answerMs (random) - Peer::definitionTimeoutMs) * realPerVirtualMs);
        answerAtNs = (start + offset).time_since_epoch().count();

        // The message thread's side: the time-out comes due at 2000 ms
        spinUntil (start);
        virtualMs = requestedAt + Peer::definitionTimeoutMs;
        peer.getPendingRequests().fireDue();

        while (roundAnswered.load() != round)
            std::this_thread::yield();

        replies += replied.load();
        timeOuts += timedOut.load();

        if (replied.load() + timedOut.load() != 1)
            ++bothOrNeither;

        if (peer.getNumOSCMessageListeners() != handlersBefore || ! peer.getPendingRequests().empty())
            ++leftBehind;
    }

    finished = true;
    socketThread.join();

    EXPECT_EQ (0, bothOrNeither);
    EXPECT_EQ (0, leftBehind);
    EXPECT_EQ (rounds, replies + timeOuts);

    // Both sides must have won some rounds, or the rounds never met at the time-out
    EXPECT_GT (replies, 0);
    EXPECT_GT (timeOuts, 0);

    // A late answer finds no record of any round
    peer.handleTcpMessage (answer, otherTcp);
    EXPECT_EQ (handlersBefore, peer.getNumOSCMessageListeners());
}
