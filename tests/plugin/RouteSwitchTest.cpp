/*
 * Drives the switch between DIRECT and DAW REC with a real processor on the private network,
 * bridge doubles as peers and small scripts as the bridge program. A click on DAW REC changes the
 * room's connection mode when a bridge runs on this computer; otherwise it opens a help box, whose
 * START launches the program and waits for a bridge to appear. Results are read from the tooltip,
 * the help's status, the map's "connection" property and the log. Peers and launches answer later,
 * so the tests run the message loop until a condition holds. The bridge program has to be set
 * before the click that opens the help.
 */
#include "ProcessorTestSupport.h"
#include "../gd_networking/PeerTestDoubles.h"

#include <NoThreads.h>

#include <tavoui/CallOut.h>
#include <ui/RouteSwitch.h>

#include <csignal>
#include <pthread.h>

using processor_test::ProcessorWorld;

namespace
{
    constexpr int routeMeetWaitMs = 15000;
    constexpr int routeSessionWaitMs = 10000;

    /** A bridge peer that says it runs on another computer */
    class DistantBridge final : public gd_networking::peertest::BridgePeerDouble
    {
    public:
        // Only the context differs from the plain double: with another host name, the switch must
        // not take this bridge for one of this computer.
        gd_networking::PeerContext getPeerContext() override
        {
            gd_networking::PeerContext c;
            c.hostName = "another-computer";
            c.dawName = "Standalone";
            return c;
        }
    };

    struct RouteSwitchFixture : ::testing::Test
    {
        void SetUp() override
        {
            TAVO_REQUIRE_PRIVATE_NETWORK();

            // A skip in SetUp still leads to TearDown, which therefore has to cope with members
            // that were not made yet.
            if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
                GTEST_SKIP() << "needs a display";

            // Holds for the whole process, so TearDown puts an empty function back. The answer is
            // yes whether or not the desktop gives the test run the focus.
            tavoui::setProcessInFrontCheck ([] { return true; });
            world = std::make_unique<ProcessorWorld>();
            // No bridge program is named to begin with. The roots are set before the processor is
            // made, so that lookups in the application folders lead into the test's own folder.
            useBridgeProgram ({});
            processor = std::make_unique<PluginProcessor>();
        }

        void TearDown() override
        {
            // A test may end with its help still open, in a box that is modal and not owned by the
            // fixture.
            if (routeSwitch != nullptr)
                if (auto* help = routeSwitch->getOpenHelp())
                    if (auto* box = help->findParentComponentOfClass<juce::CallOutBox>())
                        box->dismiss();

            // Dismissing a CallOutBox only posts a message, so the loop has to run for the box to
            // go while the switch still exists.
            tavo_test::runMessageLoopFor (100);
            // From here on users go before what they use: the switch refers to the processor, and
            // the world is the last to go.
            routeSwitch.reset();
            bridges.clear();
            processor.reset();
            world.reset();
            tavoui::setProcessInFrontCheck ({});
        }

        void useBridgeProgram (const juce::String& path)
        {
            ApplicationFolders::Roots roots;
            roots.userApplicationData = folder.getFile().getChildFile ("config");
            roots.commonApplicationData = folder.getFile().getChildFile ("common");
            // Takes the path by value, because the roots keep this function after the call has
            // returned. Settings other than the bridge program read as empty.
            roots.readSetting = [path] (const juce::String& name)
            {
                return name == ApplicationFolders::bridgeProgramSettingName ? path : juce::String();
            };
            ApplicationFolders::setRootsForTesting (roots);
        }

        /** A program of the given script in the test's folder, run directly as the bridge program */
        juce::File useBridgeScript (const juce::String& name, const juce::String& script)
        {
            const auto program = folder.getFile().getChildFile (name);
            // Plain LF and no byte order mark: a mark before "#!" would hide it from the kernel,
            // and a CR would become part of the interpreter's name or its last argument.
            EXPECT_TRUE (program.replaceWithText (script, false, false, "\n"));
            EXPECT_TRUE (program.setExecutePermission (true));
            useBridgeProgram (program.getFullPathName());
            return program;
        }

        // The returned peer stays where it is when more bridges are started, as the vector holds
        // pointers. It lives until TearDown clears the list.
        template <typename Bridge = gd_networking::peertest::BridgePeerDouble>
        gd_networking::Peer& startBridge()
        {
            bridges.push_back (std::make_unique<Bridge>());
            bridges.back()->start();
            return *bridges.back();
        }

        // Refreshes the switch before each look at the condition, so routeSwitch has to be made
        // first.
        bool waitFor (const std::function<bool()>& condition, int timeoutMs = routeMeetWaitMs)
        {
            return tavo_test::runMessageLoopUntil ([&] { routeSwitch->refresh(); return condition(); }, timeoutMs);
        }

        // Flushes first, so that lines still waiting to be written are in the file. Only this
        // switch's lines are kept, without what precedes their text.
        juce::StringArray logLines()
        {
            gd_networking::Diagnostics::flush();
            juce::StringArray lines;

            for (const auto& line : juce::StringArray::fromLines (gd_networking::Diagnostics::getCurrentLogFile().loadFileAsString()))
                if (line.contains ("RouteSwitch: "))
                    lines.add (line.fromFirstOccurrenceOf ("RouteSwitch: ", false, false));

            return lines;
        }

        juce::String lastLogLine()
        {
            const auto lines = logLines();
            return lines.isEmpty() ? juce::String() : lines[lines.size() - 1];
        }

        // Declared first and so destroyed last, after the members that may still use paths inside
        // it.
        tavo_test::TemporaryFolder folder;
        std::unique_ptr<ProcessorWorld> world;
        std::unique_ptr<PluginProcessor> processor;
        std::unique_ptr<RouteSwitch> routeSwitch;
        std::vector<std::unique_ptr<gd_networking::Peer>> bridges;
    };

    const juce::String directNoBridge ("DIRECT: your pads play TAVO straight away. DAW REC lets your DAW record them as MIDI "
                                       "(needs the GLIMMERDOVE bridge: click it).");
    const juce::String directWithBridge ("DIRECT: your pads play TAVO straight away. DAW REC lets your DAW record them as MIDI.");
    const juce::String dawRecElsewhere ("DAW REC is on in this room, but the GLIMMERDOVE bridge isn't running on this computer: "
                                        "your pads don't reach this DAW. Click DAW REC to start it.");
}

TEST_F (RouteSwitchFixture, tooltipsAndLogLinesFollowTheFourRouteStates)
{
    // The channel in the DAW REC tooltip comes from the pluginId, which is below 0 until the
    // processor gets one.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([this] { return processor->getPluginId() >= 0; }, routeSessionWaitMs));
    routeSwitch = std::make_unique<RouteSwitch> (*processor);
    // MIDI channels count from 1 and pluginIds from 0, so pluginId 0 plays on channel 1.
    const auto channel = juce::String (processor->getPluginId() + 1);
    const auto dawRecHere = "DAW REC: your pads go through your DAW, which can record them as MIDI. "
                            "Set this track's MIDI input to GLIMMERDOVE, channel " + channel + ".";

    // Alone: DAW REC dimmed, and the first refresh tells nothing
    EXPECT_EQ (routeSwitch->getTooltip(), directNoBridge);
    // Segment 1 is DAW REC and segment 0 is DIRECT, as in the selected values further down.
    EXPECT_FALSE (routeSwitch->isSegmentEnabled (1));
    // The first refresh only takes in the state it finds; log lines are for changes after it.
    EXPECT_TRUE (logLines().isEmpty());

    // A bridge of this computer comes
    startBridge();
    ASSERT_TRUE (waitFor ([this] { return routeSwitch->isBridgeHere(); }));
    EXPECT_EQ (routeSwitch->getTooltip(), directWithBridge);
    EXPECT_TRUE (routeSwitch->isSegmentEnabled (1));
    EXPECT_TRUE (lastLogLine().startsWith ("Bridge on this computer found (this computer \"" + juce::SystemStats::getComputerName() + "\", room 1; 1 bridge: "))
        << lastLogLine();
    EXPECT_TRUE (lastLogLine().endsWith (" (here))")) << lastLogLine();

    routeSwitch->segmentClicked (true);
    EXPECT_TRUE (logLines().contains ("DAW REC clicked (" + routeSwitch->describeRoute() + "): turned on")) << logLines().joinIntoString ("\n");
    ASSERT_TRUE (waitFor ([this, &dawRecHere] { return routeSwitch->getTooltip() == dawRecHere; }, 5000)) << routeSwitch->getTooltip();
    // The mode lies in the room's map, as "DAEMON" for DAW REC and "P2P" for DIRECT, so it applies
    // to the whole room.
    EXPECT_EQ (processor->getMap().getProperty ("connection").toString(), "DAEMON");
    EXPECT_EQ (routeSwitch->selected, 1);
    EXPECT_TRUE (lastLogLine().startsWith ("Connection mode now DAW REC (")) << lastLogLine();

    routeSwitch->segmentClicked (true);
    EXPECT_TRUE (lastLogLine().endsWith ("): already on")) << lastLogLine();

    // The bridge of this computer goes while another computer's keeps the room in DAW REC
    startBridge<DistantBridge>();
    // The second bridge has to be in the room before the first one stops, so that the room is not
    // left without a bridge in between.
    ASSERT_TRUE (waitFor ([this] { return processor->getDaemonUuids().size() == 2; }));
    EXPECT_TRUE (routeSwitch->describeRoute().contains (" on \"another-computer\"")) << routeSwitch->describeRoute();
    // The front one is the bridge of this computer, as it was started first.
    bridges.front()->stop();
    ASSERT_TRUE (waitFor ([this] { return ! routeSwitch->isBridgeHere(); }));
    EXPECT_EQ (routeSwitch->getTooltip(), dawRecElsewhere);
    // The room stays in DAW REC although this computer's bridge has gone: selected follows the
    // room's mode, not the local bridge.
    EXPECT_EQ (routeSwitch->selected, 1);
    EXPECT_TRUE (lastLogLine().startsWith ("Bridge on this computer gone (")) << lastLogLine();

    // DIRECT turns the room's mode off
    routeSwitch->segmentClicked (false);
    EXPECT_TRUE (logLines().contains ("DIRECT clicked: DAW REC turned off"));
    ASSERT_TRUE (waitFor ([this] { return routeSwitch->selected == 0; }, 5000));
    EXPECT_EQ (processor->getMap().getProperty ("connection").toString(), "P2P");
    // The remaining bridge is on another computer, so the tooltip is the one for no bridge here.
    EXPECT_EQ (routeSwitch->getTooltip(), directNoBridge);
    routeSwitch->segmentClicked (false);
    EXPECT_EQ (lastLogLine(), "DIRECT clicked: already DIRECT");
}

TEST_F (RouteSwitchFixture, dawRecWithoutAnInstalledBridgeOpensTheHelpWithoutStart)
{
    // SetUp named no bridge program, so the help has nothing to start and shows no START.
    routeSwitch = std::make_unique<RouteSwitch> (*processor);
    routeSwitch->segmentClicked (true);

    auto* help = routeSwitch->getOpenHelp();
    ASSERT_NE (help, nullptr);
    EXPECT_EQ (help->getStatus(), RouteSwitch::installMissingText);
    EXPECT_FALSE (help->startButton.isVisible());
    EXPECT_EQ (help->getWidth(), RouteSwitch::BridgeHelp::widthPx);
    EXPECT_EQ (help->getHeight(), help->getPreferredHeight (false));
    EXPECT_TRUE (logLines().contains ("DAW REC help: GLIMMERDOVE is not installed at " + RouteSwitch::getBridgeProgramFile().getFullPathName()))
        << logLines().joinIntoString ("\n");
    // The click opened the help and nothing more: the room's mode is still DIRECT.
    EXPECT_EQ (processor->getConnectionMode(), gd_touchfield::SystemicProcessor::p2p);
}

TEST_F (RouteSwitchFixture, theHelpClosesWithTheSwitchThatOpenedIt)
{
    // The editor closes while the help is open: the box would float on over the host, modal, with a START
    // that reaches nothing any more
    routeSwitch = std::make_unique<RouteSwitch> (*processor);
    routeSwitch->segmentClicked (true);
    ASSERT_NE (routeSwitch->getOpenHelp(), nullptr);
    // A SafePointer turns null when its component is deleted, which lets the test see the help go
    // without touching a dead object.
    juce::Component::SafePointer<juce::Component> help (routeSwitch->getOpenHelp());
    // Makes sure that the box is modal to begin with; otherwise the count of 0 at the end would
    // prove nothing.
    ASSERT_GT (juce::Component::getNumCurrentlyModalComponents(), 0);

    routeSwitch.reset();
    // The box closes through a message, after the switch itself has gone, so the loop has to run.
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return help == nullptr; }, 2000));
    EXPECT_EQ (juce::Component::getNumCurrentlyModalComponents(), 0);
}

TEST_F (RouteSwitchFixture, startRunsTheProgramAndTheArrivingBridgeTurnsDawRecOnAndClosesTheHelp)
{
    // A program that leaves a mark of its own start: run directly, with no shell to expand its name
    const auto marker = folder.getFile().getChildFile ("started");
    // Writes the process id and the session id to the marker. The spaces in the program's name
    // would split it in two if it went through a shell unquoted.
    const auto program = useBridgeScript ("bridge with spaces", "#!/bin/sh\necho \"$$ $(ps -o sid= -p $$)\" > '" + marker.getFullPathName() + "'\n");

    routeSwitch = std::make_unique<RouteSwitch> (*processor);
    routeSwitch->segmentClicked (true);
    auto* help = routeSwitch->getOpenHelp();
    ASSERT_NE (help, nullptr);
    EXPECT_TRUE (help->startButton.isVisible());
    EXPECT_TRUE (help->getStatus().isEmpty());

    help->startButton.triggerClick();
    // The shell creates the file before echo writes to it, so the line end is what tells that the
    // text is complete.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return marker.loadFileAsString().endsWithChar ('\n'); }, 5000)) << logLines().joinIntoString ("\n");
    EXPECT_EQ (help->getStatus(), RouteSwitch::startingText);
    EXPECT_FALSE (help->startButton.isVisible());
    EXPECT_EQ (lastLogLine(), "DAW REC help: START GLIMMERDOVE -> " + program.getFullPathName() + ", launched");

    // Detached: in a session that is not the host's
    auto words = juce::StringArray::fromTokens (marker.loadFileAsString().trim(), " ", "");
    // ps pads the session id with spaces, which leave empty words between the two numbers.
    words.removeEmptyStrings();
    ASSERT_EQ (words.size(), 2) << marker.loadFileAsString();
    // getsid (0) is the session of the test itself, here in the host's place. A program in that
    // session would not be detached.
    EXPECT_NE (words[1].getIntValue(), (int) getsid (0));

    // The bridge shows up: DAW REC on, the help closed
    startBridge();
    // Unlike waitFor, this does not call refresh: the switch has to notice the bridge by itself
    // while the help is open.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([this] { return routeSwitch->getOpenHelp() == nullptr; }, routeMeetWaitMs));
    EXPECT_TRUE (logLines()[logLines().size() - 2].startsWith ("DAW REC help: the bridge is here (")) << logLines().joinIntoString ("\n");
    EXPECT_EQ (processor->getMap().getProperty ("connection").toString(), "DAEMON");
}

TEST_F (RouteSwitchFixture, theStartedProgramTakesNoneOfTheHostsBlockedOrIgnoredSignals)
{
    // A host that keeps signals for a thread of its own blocks them in its other threads, and may ignore some:
    // a bridge that took that over would not end on the session's SIGTERM at log-out, nor on SIGINT or SIGHUP.
    // No shell between: a shell clears the blocked signals itself. The copy of its own status tells what it took.
    const auto copies = folder.getFile().getChildFile ("copies");
    const auto marker = copies.getChildFile ("status");
    ASSERT_TRUE (copies.createDirectory());
    // The kernel passes all that follows env as one argument, which -S splits into words, and adds
    // the script's path at the end. With -t naming the target first, that path is just one more
    // file to copy. env becomes cp in the same process, so the copied status shows the signals
    // that the launch handed over.
    useBridgeScript ("bridge", "#!/usr/bin/env -S cp -t " + copies.getFullPathName() + " /proc/self/status\n");

    sigset_t blocked, previousMask;
    sigemptyset (&blocked);
    sigaddset (&blocked, SIGTERM);
    sigaddset (&blocked, SIGINT);
    // A new process inherits the blocked signals of the thread that forks it, and running another
    // program keeps them.
    ASSERT_EQ (pthread_sigmask (SIG_BLOCK, &blocked, &previousMask), 0);
    // Ignored signals stay ignored when a process runs another program, while handlers are reset.
    const auto previousHangUp = std::signal (SIGHUP, SIG_IGN);

    routeSwitch = std::make_unique<RouteSwitch> (*processor);
    routeSwitch->segmentClicked (true);
    ASSERT_NE (routeSwitch->getOpenHelp(), nullptr);
    routeSwitch->getOpenHelp()->startButton.triggerClick();
    // SigCgt comes after SigBlk and SigIgn in the status, so once it is there the two lines read
    // below are complete.
    const auto started = tavo_test::runMessageLoopUntil ([&] { return marker.loadFileAsString().contains ("\nSigCgt:"); }, 5000);

    // Both are put back before the ASSERT, which leaves the test when it fails and would otherwise
    // pass this signal state on to later tests.
    std::signal (SIGHUP, previousHangUp);
    pthread_sigmask (SIG_SETMASK, &previousMask, nullptr);
    ASSERT_TRUE (started) << logLines().joinIntoString ("\n");

    juce::StringPairArray masks;

    for (const auto& line : juce::StringArray::fromLines (marker.loadFileAsString().trim()))
        if (line.startsWith ("SigBlk:") || line.startsWith ("SigIgn:"))
            masks.set (line.upToFirstOccurrenceOf (":", false, false), line.fromFirstOccurrenceOf (":", false, false).trim());

    ASSERT_EQ (masks.size(), 2) << marker.loadFileAsString();

    for (const auto& [name, signal] : { std::pair<const char*, int> { "SigBlk", SIGTERM }, { "SigBlk", SIGINT }, { "SigIgn", SIGHUP } })
    {
        const auto bits = (juce::uint64) masks[name].getHexValue64();
        // Signal n is bit n - 1 of the mask: SIGTERM, 15, is bit 14 or hex 4000, and SIGHUP, 1, is
        // the lowest bit.
        EXPECT_EQ (bits & ((juce::uint64) 1 << (signal - 1)), 0u) << name << " " << masks[name] << " signal " << signal;
    }
}

TEST_F (RouteSwitchFixture, aProgramThatNeverJoinsGivesNoAnswerAndStartAgain)
{
    // Launches without trouble and ends at once, so the launch counts as done but no bridge joins.
    const auto program = useBridgeScript ("silent", "#!/bin/sh\nexit 0\n");

    routeSwitch = std::make_unique<RouteSwitch> (*processor);
    // Shortens the wait for a bridge to 600 ms, which the log line further down gives in whole
    // seconds as 1 s.
    routeSwitch->startWatchMs = 600.0;
    routeSwitch->segmentClicked (true);
    auto* help = routeSwitch->getOpenHelp();
    ASSERT_NE (help, nullptr);

    help->startButton.triggerClick();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return help->getStatus() == RouteSwitch::startingText; }, 2000));
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return help->getStatus() == RouteSwitch::noAnswerText; }, 5000));
    // After no answer START comes back, so the user can try again; the rest of the test uses it
    // for a second launch.
    EXPECT_TRUE (help->startButton.isVisible());
    EXPECT_TRUE (lastLogLine().startsWith ("DAW REC help: no bridge on this computer 1 s after START (")) << lastLogLine();

    // A program that can't be run
    ASSERT_TRUE (program.setExecutePermission (false));
    help->startButton.triggerClick();
    // Without the execute permission the launch itself fails, which is told at once and not after
    // the wait for a bridge. START stays hidden this time.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return help->getStatus() == RouteSwitch::wouldNotStartText; }, 2000));
    EXPECT_FALSE (help->startButton.isVisible());
    EXPECT_TRUE (lastLogLine().endsWith (", would not launch")) << lastLogLine();
}

TEST_F (RouteSwitchFixture, aStartForWhichTheHostCanMakeNoProcessSaysTheBridgeWouldNotStart)
{
    TAVO_REQUIRE_PROCESS_REFUSAL();

    const auto marker = folder.getFile().getChildFile ("started");
    useBridgeScript ("bridge", "#!/bin/sh\necho ran > '" + marker.getFullPathName() + "'\n");

    routeSwitch = std::make_unique<RouteSwitch> (*processor);
    routeSwitch->segmentClicked (true);
    auto* help = routeSwitch->getOpenHelp();
    ASSERT_NE (help, nullptr);

    // The host at its process limit: the launcher's own fork is the last one it is given
    {
        // Allows one more process. The launcher's fork uses it up, so the failure comes in a step
        // after that fork and still has to reach the help as a status. The limit ends with this
        // block.
        const tavo_test::NoProcessesToBeHad refusal (1);
        help->startButton.triggerClick();
        // The result is not checked here: the block should end first, and the status is compared
        // right after it.
        tavo_test::runMessageLoopUntil ([&] { return help->getStatus().isNotEmpty(); }, 2000);
    }

    EXPECT_EQ (help->getStatus(), RouteSwitch::wouldNotStartText);
    EXPECT_TRUE (lastLogLine().endsWith (", would not launch")) << lastLogLine();
    // Goes on looking for half a second, as a program that was started after all could leave its
    // mark late.
    EXPECT_FALSE (tavo_test::runMessageLoopUntil ([&] { return marker.existsAsFile(); }, 500));
}
