#include <gd_networking/DelayedCalls.h>

#include <TestSupport.h>

using gd_networking::DelayedCalls;

// The framework's timer thread wakes at its own pace: calls asked for at several moments between its wakes
TEST (PeerTestDelayedCalls, noCallRunsBeforeItsDelay)
{
    DelayedCalls delayedCalls;

    for (const int delayMs : { 20, 60, 150, 250 })
    {
        for (int run = 0; run < 4; ++run)
        {
            tavo_test::runMessageLoopFor (13 + 29 * run);

            const auto askedAt = juce::Time::getMillisecondCounterHiRes();
            double calledAt = 0.0;
            delayedCalls.callAfterDelay (delayMs, [&] { calledAt = juce::Time::getMillisecondCounterHiRes(); });

            ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return calledAt > 0.0; }, 5000));
            EXPECT_GE (calledAt - askedAt, (double) delayMs) << "delay " << delayMs << " ms, run " << run;
            EXPECT_EQ (0u, delayedCalls.getNumWaiting());
        }
    }
}
