/*
 * Feeds a statistics object timed samples and compares the text it prints with golden files or
 * exact lines. Samples go in through record and recordLoopPass and come out through getText and
 * getRecentStalls. The fixture owns the clock and pins the time zone, so printed times do not
 * depend on the machine or the moment of the run.
 */
#include <gd_networking/TcpSocketStatistics.h>

#include <TestSupport.h>

#include <cstdlib>
#include <ctime>

using gd_networking::Address;
using gd_networking::TcpSocketStatistics;

namespace
{
    // 2025-03-04 17:05:09.042 UTC
    constexpr juce::int64 startMs = 1741107909042LL;

    class TcpStatistics : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ::setenv ("TZ", "UTC", 1);
            ::tzset();
        }

        void TearDown() override
        {
            ::unsetenv ("TZ");
            ::tzset();
        }

        // Declared before statistics, whose clock lambda reads it at call time, so a test moves
        // time by adding to it.
        juce::int64 clockMs = startMs;
        TcpSocketStatistics statistics { [this] { return clockMs; } };
    };

    juce::String golden (const char* name)
    {
        return tavo_test::sourceFolder().getChildFile ("tests/gd_networking/golden").getChildFile (name).loadFileAsString();
    }
}

TEST_F (TcpStatistics, withNoSamplesEveryRowIsZeroAndThereIsNoStallSection)
{
    EXPECT_EQ (statistics.getText(), golden ("tcp-stats-empty.txt"));
}

TEST_F (TcpStatistics, theTextMatchesTheLayoutWithRowsAndRecentStalls)
{
    const Address peer ("198.18.0.7", 18607);

    clockMs += 1000;
    statistics.record (TcpSocketStatistics::connectRow, peer, 2000.4, false);
    statistics.record (TcpSocketStatistics::connectRow, peer, 12.5, true);
    statistics.record (TcpSocketStatistics::writeRow, peer, 0.25, true);
    statistics.record (TcpSocketStatistics::writeRow, peer, -3.0, true);
    clockMs += 61234;
    // The clock now stands at 17:06:11.276, that is 17:05:09.042 plus 1 s and 61.234 s. 100.0 and
    // 99.9 lie on either side of the 100.0 ms stall limit.
    statistics.record (TcpSocketStatistics::readRow, { "198.18.0.8", -1 }, 100.0, true);
    statistics.record (TcpSocketStatistics::readRow, peer, 99.9, true);
    statistics.record (TcpSocketStatistics::queueLatencyRow, peer, 5.0, false);
    statistics.recordLoopPass (1.0);
    statistics.recordLoopPass (3.0);
    statistics.recordLoopPass (250.0);

    EXPECT_EQ (statistics.getText(), golden ("tcp-stats-busy.txt"));
}

TEST_F (TcpStatistics, theRingKeepsTheLastTwoHundredStallsWhileTheCountGoesOn)
{
    for (int i = 0; i < 250; ++i)
        statistics.record (TcpSocketStatistics::writeRow, { "198.18.0.9", i }, 100.0 + i, true);

    // Ports 0 to 249 went in and the first 50 were pushed out, so 50 to 249 remain; port 50 took
    // 100 + 50 = 150.0 ms.
    const auto stalls = statistics.getRecentStalls();
    ASSERT_EQ (stalls.size(), 200u);
    EXPECT_EQ (stalls.front().port, 50);
    EXPECT_EQ (stalls.back().port, 249);

    const auto text = statistics.getText();
    EXPECT_TRUE (text.contains ("stalls >= 100.0 ms: 250\n"));
    EXPECT_TRUE (text.contains ("\nrecent stalls (oldest first):\n17:05:09.042 write 198.18.0.9:50 150.0 ms\n"));
    EXPECT_TRUE (text.endsWith ("17:05:09.042 write 198.18.0.9:249 349.0 ms\n"));
}
