/*
 * Checks that a one-shot timer runs its callback a single time, whether its period runs out on the
 * message loop or the pending list is flushed early, and that it is off the list afterwards.
 * Callbacks capture the list and counters by reference, so each test runs the loop while they are
 * in scope.
 */
#include <gd_networking/OneShotTimer.h>

#include <TestSupport.h>

using gd_networking::OneShotTimer;

TEST (PeerTestOneShotTimer, firesOnceAfterItsPeriodAndLeavesTheList)
{
    OneShotTimer::PendingList pending;
    int calls = 0;
    OneShotTimer::create (pending, 50, [&] { ++calls; });

    EXPECT_EQ (1u, pending.size());
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return calls > 0; }, 2000));
    // Three more periods of 50 ms, in which a repeating timer would push the count past 1.
    tavo_test::runMessageLoopFor (150);

    EXPECT_EQ (1, calls);
    EXPECT_TRUE (pending.empty());
}

TEST (PeerTestOneShotTimer, flushRunsEveryOutstandingCallbackExactlyOnce)
{
    OneShotTimer::PendingList pending;
    int calls = 0;

    for (int i = 0; i < 3; ++i)
        OneShotTimer::create (pending, 60000, [&] { ++calls; });

    OneShotTimer::flush (pending);
    EXPECT_EQ (3, calls);
    EXPECT_TRUE (pending.empty());

    tavo_test::runMessageLoopFor (100);
    EXPECT_EQ (3, calls);
}

TEST (PeerTestOneShotTimer, callbackMayStartAnotherTimerWhileTheListIsFlushed)
{
    OneShotTimer::PendingList pending;
    int followUps = 0;

    // The timer made inside the callback must outlive the flush: one entry stays listed and the
    // loop fires it.
    OneShotTimer::create (pending, 60000, [&]
    {
        OneShotTimer::create (pending, 20, [&] { ++followUps; });
    });

    OneShotTimer::flush (pending);
    ASSERT_EQ (1u, pending.size());
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return followUps == 1; }, 2000));
    EXPECT_TRUE (pending.empty());
}

TEST (PeerTestOneShotTimer, callbackMayStartAnotherTimerWhenItFires)
{
    OneShotTimer::PendingList pending;
    int generations = 0;
    // Generations 1 and 2 each start a successor, the third does not, so the list ends empty.
    std::function<void()> again = [&]
    {
        if (++generations < 3)
            OneShotTimer::create (pending, 10, again);
    };

    OneShotTimer::create (pending, 10, again);
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return generations == 3; }, 3000));
    EXPECT_TRUE (pending.empty());
}
