// A definition answering a request at the moment its 2000 ms run out: exactly one of the reply and the
// time-out acts, the request's record outlives every call of it and leaves the handler list.
//
// The test moves the clock of the request time-outs itself: in each round the time-out comes due at 2000 ms
// on the message thread while a socket thread delivers the answer at 1990 to 2010 ms, the ten milliseconds on
// either side mapped onto a few tens of microseconds of real time, so that the two really meet.

#include "PeerTestDoubles.h"
#include "PeerTestSupport.h"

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

    // 4 µs of real time for each millisecond the answer comes before or after the time-out
    constexpr auto realPerVirtualMs = std::chrono::microseconds (4);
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

    // The answering peer, heard in our room, so that its answers are known to come from it
    const juce::Uuid other;
    const Address otherTcp ("198.18.0.5", 18607);
    peer.handleAnnounce (other, otherTcp.host, 17607, otherTcp.port, 1, 1000, false);
    ASSERT_TRUE (peer.isKnownPeer (other));

    PeerVersion version;
    version.name = "TAVO";
    version.major = 1;
    const auto answer = DefinitionMessage (version, 1).toBytes();
    const auto handlersBefore = peer.getNumOSCMessageListeners();

    // The socket thread's side: one answer per round, at the moment it is given
    std::atomic<int> roundToAnswer { -1 }, roundAnswered { -1 };
    std::atomic<juce::int64> answerAtNs { 0 };
    std::atomic<bool> finished { false };

    std::thread socketThread ([&]
    {
        for (int answered = 0; answered < rounds && ! finished.load();)
        {
            if (roundToAnswer.load() != answered)
            {
                std::this_thread::yield();
                continue;
            }

            spinUntil (Clock::time_point (Clock::duration (answerAtNs.load())));
            peer.handleTcpMessage (answer, otherTcp);
            roundAnswered = answered++;
        }
    });

    std::mt19937 random (20);
    std::uniform_real_distribution<double> answerMs (1990.0, 2010.0);
    int replies = 0, timeOuts = 0, bothOrNeither = 0, leftBehind = 0;

    for (int round = 0; round < rounds; ++round)
    {
        std::atomic<int> replied { 0 }, timedOut { 0 };
        const auto requestedAt = virtualMs.load();

        peer.requestWithTimeout (GetDefinitionMessage(), other,
                                 [&] (const DefinitionMessage&, const juce::Uuid& from) { if (from == other) ++replied; },
                                 [&] { ++timedOut; });

        const auto start = Clock::now() + std::chrono::microseconds (100);
        const auto offset = std::chrono::duration_cast<Clock::duration> ((answerMs (random) - Peer::definitionTimeoutMs) * realPerVirtualMs);
        answerAtNs = (start + offset).time_since_epoch().count();
        roundToAnswer = round;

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
