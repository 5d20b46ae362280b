/*
 * Checks when a NetworkWatchdog asks for a rebind and how its backoff grows, without sockets or
 * real time. WatchdogRig advances a clock of its own, hands out a diagnosis the test can change
 * and completes a rebind on the spot, so a test sets the diagnosis, runs some seconds and reads
 * the recorded times. The test of a rebind still under way uses a bare watchdog, since the rig
 * would finish it at once.
 */
#include <gd_networking/NetworkWatchdog.h>

#include <gtest/gtest.h>

using gd_networking::NetworkDiagnosis;
using gd_networking::NetworkWatchdog;

namespace
{
    /** Drives a watchdog with a fake clock: ticks every second and records
        when it rebinds. */
    struct WatchdogRig
    {
        NetworkWatchdog watchdog;
        juce::uint32 now = 50000;
        NetworkDiagnosis diagnosis;
        std::vector<juce::uint32> rebindTimes;
        std::vector<bool> rebindKinds;
        juce::StringArray logLines;

        NetworkWatchdog::Actions actions()
        {
            NetworkWatchdog::Actions a;
            a.diagnose = [this] { return diagnosis; };
            a.log = [this] (const juce::String& reason) { logLines.add (reason); };
            a.rebind = [this] (bool interfacesChanged)
            {
                rebindTimes.push_back (now);
                rebindKinds.push_back (interfacesChanged);
                // Both calls run inside tick, as if the rebind took no time. A diagnosis that
                // still reports a failing socket is what makes the backoff double here.
                watchdog.noteRebind (now);
                watchdog.rebindFinished (diagnosis);
            };
            return a;
        }

        void runSeconds (int seconds)
        {
            for (int i = 0; i < seconds; ++i)
            {
                now += 1000;
                watchdog.tick (now, actions());
            }
        }

        std::vector<juce::uint32> gaps() const
        {
            std::vector<juce::uint32> result;

            for (size_t i = 1; i < rebindTimes.size(); ++i)
                result.push_back (rebindTimes[i] - rebindTimes[i - 1]);

            return result;
        }
    };
}

TEST (PeerTestWatchdog, failingSocketIsReboundWithDoublingBackoffUpToThirtySeconds)
{
    WatchdogRig rig;
    rig.watchdog.noteRebind (rig.now);
    rig.diagnosis = { "a socket failed to bind", false, true };

    // Rebinds fall at 51000, 53000, 57000, 65000, 81000, 111000, 141000 and 171000: eight rebinds,
    // seven gaps, with the sixth wait capped at 30 seconds instead of 32.
    rig.runSeconds (1 + 2 + 4 + 8 + 16 + 30 + 30 + 30);

    const std::vector<juce::uint32> expected { 2000, 4000, 8000, 16000, 30000, 30000, 30000 };
    ASSERT_GE (rig.rebindTimes.size(), 1u);
    EXPECT_EQ (rig.rebindTimes.front(), 51000u);
    EXPECT_EQ (expected, rig.gaps());
    EXPECT_EQ (30000, rig.watchdog.getBackoffMs());
    EXPECT_EQ (juce::String ("a socket failed to bind"), rig.logLines[0]);
}

TEST (PeerTestWatchdog, cleanDiagnosisResetsBackoff)
{
    WatchdogRig rig;
    rig.watchdog.noteRebind (rig.now);
    rig.diagnosis = { "a socket keeps failing", false, true };
    rig.runSeconds (7);
    EXPECT_EQ (8000, rig.watchdog.getBackoffMs());

    rig.diagnosis = {};
    // This tick at 58000 falls inside the 8000 ms wait begun at 57000, so the reset must not
    // depend on the backoff having run out.
    rig.runSeconds (1);
    EXPECT_EQ (1000, rig.watchdog.getBackoffMs());
}

TEST (PeerTestWatchdog, changedInterfacesAreActedOnEverySecondAndOnlyRebindDiscovery)
{
    WatchdogRig rig;
    rig.watchdog.noteRebind (rig.now);
    rig.diagnosis = { "network interfaces changed (198.18.0.1 -> 10.0.0.1, 198.18.0.1)", true, true };
    rig.runSeconds (4);

    EXPECT_EQ ((std::vector<juce::uint32> { 1000, 1000, 1000 }), rig.gaps());

    for (auto kind : rig.rebindKinds)
        EXPECT_TRUE (kind);

    EXPECT_EQ (1000, rig.watchdog.getBackoffMs());
}

TEST (PeerTestWatchdog, noTickJudgesWhileARebindIsUnderWay)
{
    NetworkWatchdog watchdog;
    int rebinds = 0;
    NetworkWatchdog::Actions actions;
    actions.diagnose = [] { return NetworkDiagnosis { "a socket failed to bind", false, true }; };
    actions.rebind = [&] (bool) { ++rebinds; };

    watchdog.tick (5000, actions);
    // The ticks come 4000 and 11000 ms apart, longer than the starting backoff of 1000, so it is
    // the unfinished rebind that holds them back.
    watchdog.tick (9000, actions);
    watchdog.tick (20000, actions);
    EXPECT_EQ (1, rebinds);
    EXPECT_TRUE (watchdog.isAwaitingRebind());

    watchdog.rebindFinished (NetworkDiagnosis { "a socket failed to bind", false, true });
    EXPECT_EQ (2000, watchdog.getBackoffMs());
}

TEST (PeerTestWatchdog, counterWrapDoesNotStallTheWatchdog)
{
    WatchdogRig rig;
    rig.now = 0xffffff00u;
    rig.watchdog.noteRebind (rig.now);
    rig.diagnosis = { "a socket failed to bind", false, true };
    // The clock wraps from 0xffffff00 to 744; unsigned subtraction still gives 1000 ms elapsed.
    rig.runSeconds (1);
    EXPECT_EQ (1u, rig.rebindTimes.size());
}
