// The saved session state coming back into a new instance: the whole map into an empty room, a copy beside a
// saver that still runs, the PLUGIN a departed saver left behind; and the room's connection mode with its bridges, and
// the diagnostic report that tells the session.

#include "OwnPluginTestSupport.h"

#include <gd_networking/DiagnosticReport.h>
#include <gd_networking/Diagnostics.h>
#include <gd_networking/SyncIds.h>

using namespace session_test;
using Processor = gd_touchfield::SystemicProcessor;

namespace
{
    /** The state a saver left: its PLUGIN 3 with pad 31, and another instance's PLUGIN 0 with pad 1. */
    struct SavedSessionOfAnotherInstance
    {
        // The saver gets both PLUGINs before getState is called, so the snapshot holds them both.
        // The saver itself lives on as a member. Whether a test treats it as running or departed
        // depends on whether the test lists its UUID among the session's metPeers.
        SavedSessionOfAnotherInstance()
        {
            saver.getMap().appendChild (mapNode (ids::TOUCHFIELD), nullptr);
            saver.touchfield().appendChild (pluginOf (other, 0, 1), nullptr);
            // Pad 31 is the mark of the saved PLUGIN: the tests look for widget 31 to tell
            // restored content from a placeholder that merely has the right id.
            auto own = pluginOf (saver.getOwnUuid(), 3, 31);
            saver.addOwnPlugin (own);
            state = saver.getState();
        }

        PluginSession saver;
        const juce::Uuid other { "20202020202020202020202020202020" };
        juce::ValueTree state;
    };
}

TEST (SavedSessionStateTest, theStateNamesItsSaverAndRoomAndHoldsTheSynchronisedMap)
{
    SavedSessionOfAnotherInstance saved;
    const auto& state = saved.state;

    ASSERT_TRUE (state.hasType (ids::SYSTEMIC_PROCESSOR));
    EXPECT_EQ (state[ids::peerUuid].toString(), saved.saver.getOwnUuid().toString());
    EXPECT_EQ ((int) state[ids::room], 1);

    const auto sync = state.getChildWithName (SyncIds::VT_SYNC_STATE);
    EXPECT_EQ (sync[SyncIds::identifier].toString(), "session-state");
    EXPECT_TRUE (sync.getChildWithName (SyncIds::VECTOR_CLOCK).isValid());
    // isEquivalentTo compares types, properties and children in depth, so a separate copy of the
    // map passes as long as its content is the same.
    EXPECT_TRUE (sync.getChildWithName (SyncIds::STATE).getChildWithName (ids::MAP).isEquivalentTo (saved.saver.getMap()));
    // The state holds two PLUGINs, 0 and 3. Getting 3 shows that the lookup picks the saver's one
    // and not simply the first child.
    EXPECT_EQ (Processor::findOwnPluginInSavedState (state)[ids::pluginId].toString(), "3");
}

// Before the session is established, setState only keeps the state pending and leaves the map
// empty. Establishing the session then applies it: PLUGIN 3 changes from the saver's UUID to this
// instance's, while PLUGIN 0 stays with the other instance.
TEST (SavedSessionStateTest, aLoneInstanceWaitsForItsSessionThenRestoresTheWholeMapUnderItsOwnUuid)
{
    SavedSessionOfAnotherInstance saved;
    PluginSession session;

    session.setState (saved.state);
    EXPECT_TRUE (session.hasPendingSavedState());
    EXPECT_EQ (session.getMap().getNumChildren(), 0);

    session.establishAlone();

    EXPECT_FALSE (session.hasPendingSavedState());
    EXPECT_EQ (session.getPluginId(), 3);
    EXPECT_EQ (pluginIdsOf (session.touchfield(), session.getOwnUuid()), std::vector<int> { 3 });
    EXPECT_TRUE (session.findOwnPlugin().getChildWithProperty (ids::widgetId, 31).isValid());
    EXPECT_EQ (pluginIdsOf (session.touchfield(), saved.other), std::vector<int> { 0 });
    // Nothing may remain under the saver's UUID, or the restored PLUGIN would be there twice, once
    // for each owner.
    EXPECT_TRUE (pluginIdsOf (session.touchfield(), saved.saver.getOwnUuid()).empty());
}

// Runs both orders in which a state and a session can meet: the state given to an established
// session, and the state given first and applied once the room's map arrives. Both must end with
// the same map.
TEST (SavedSessionStateTest, aDuplicateOfARunningSaverAddsACopyUnderTheSmallestFreeIdAndLeavesTheSaversPlugin)
{
    for (const auto establishedFirst : { true, false })
    {
        SCOPED_TRACE (establishedFirst ? "session already established" : "state given before the session");
        SavedSessionOfAnotherInstance saved;
        PluginSession session;
        // A ValueTree node can have only one parent, so the room's map is given as a copy and the
        // saver's own map keeps its TOUCHFIELD.
        const auto roomsMap = saved.saver.getMap().getChildWithName (ids::TOUCHFIELD).createCopy();

        if (establishedFirst)
        {
            session.getMap().appendChild (roomsMap, nullptr);
            session.establishAlone();
        }

        // Listing the saver as a met peer is what makes this a copy: its PLUGIN is still in use
        // and must not be taken over. The adoption test below lists only the other instance.
        session.metPeers = { { saved.saver.getOwnUuid(), "TAVO", true } };
        session.setState (saved.state);

        if (! establishedFirst)
        {
            EXPECT_TRUE (session.hasPendingSavedState());

            // The room's map arrives and starts the session
            session.getMap().appendChild (roomsMap, nullptr);
            EXPECT_TRUE (session.isSessionEstablished());
            // The session counts as established as soon as the map is there, but the pending state
            // is checked only after the message loop has had time to run. In the other order
            // setState has its effect before it returns.
            tavo_test::runMessageLoopFor (300);
        }

        // Id 0 belongs to the other instance and 3 to the saver, so the smallest free id is 1,
        // although the state was saved with 3.
        EXPECT_EQ (session.getPluginId(), 1);
        EXPECT_EQ (pluginIdsOf (session.touchfield(), session.getOwnUuid()), std::vector<int> { 1 });
        EXPECT_TRUE (session.findOwnPlugin().getChildWithProperty (ids::widgetId, 31).isValid());
        EXPECT_EQ (pluginIdsOf (session.touchfield(), saved.saver.getOwnUuid()), std::vector<int> { 3 });
    }
}

// The room holds the saver's PLUGIN under id 2 while the saved state says 3. The room wins: the
// session takes over the node found there with its id 2, and its own placeholder is removed.
TEST (SavedSessionStateTest, theSaversLeftBehindPluginIsAdoptedAndOurPlaceholderGoes)
{
    SavedSessionOfAnotherInstance saved;
    PluginSession session;
    session.getMap().appendChild (mapNode (ids::TOUCHFIELD), nullptr);
    session.touchfield().appendChild (pluginOf (saved.saver.getOwnUuid(), 2, 31), nullptr);
    session.establishAlone();
    // Only id 2 is taken, so the placeholder gets 0. This makes sure that there is a placeholder
    // to remove before the state is given.
    ASSERT_EQ (session.getPluginId(), 0);

    // Another instance is in the room; the saver is not
    session.metPeers = { { saved.other, "TAVO", true } };
    session.setState (saved.state);

    EXPECT_EQ (session.getPluginId(), 2);
    EXPECT_EQ (pluginIdsOf (session.touchfield(), session.getOwnUuid()), std::vector<int> { 2 });
    EXPECT_TRUE (session.findOwnPlugin().getChildWithProperty (ids::widgetId, 31).isValid());
    EXPECT_TRUE (pluginIdsOf (session.touchfield(), saved.saver.getOwnUuid()).empty());
    // One child means that the placeholder is gone, and also that the other instance's PLUGIN 0
    // was not brought in from the saved map.
    EXPECT_EQ (session.touchfield().getNumChildren(), 1);
}

TEST (SavedSessionStateTest, aStateFromAnotherRoomMovesThereWithoutCarryingAndWaits)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    SavedSessionOfAnotherInstance saved;
    // The saver wrote room 1, as the first test checks, so the property is overwritten to make the
    // state come from elsewhere.
    saved.state.setProperty (ids::room, 3, nullptr);
    StartedPluginSession session;
    session.start();
    session.establishAlone();
    ASSERT_EQ (session.getPluginId(), 0);

    session.setState (saved.state);

    EXPECT_EQ (session.getRoom(), 3);
    // The move leaves the session without a PLUGIN, which is id -1, and with an empty map until
    // the new room's session is established.
    EXPECT_EQ (session.getPluginId(), -1);
    EXPECT_EQ (session.getMap().getNumChildren(), 0);
    ASSERT_TRUE (session.hasPendingSavedState());

    // What waits is the saved state itself, not our placeholder carried along
    session.establishAlone();
    // The placeholder had id 0, so 3 together with pad 31 can only come from the saved state.
    EXPECT_EQ (session.getPluginId(), 3);
    EXPECT_TRUE (session.findOwnPlugin().getChildWithProperty (ids::widgetId, 31).isValid());
}

TEST (SavedSessionStateTest, treesThatAreNoSavedStateOrLackTheSaversPluginChangeNothing)
{
    SavedSessionOfAnotherInstance saved;
    LogCapture log;
    PluginSession session;
    session.establishAlone();
    // getMap gives a handle to the live tree, so a deep copy is needed to have something unchanged
    // to compare with later.
    const auto before = session.getMap().createCopy();

    // A bare PLUGIN node is a valid tree of the wrong type: a saved state has SYSTEMIC_PROCESSOR
    // as its root.
    session.setStateAsync (Processor::findOwnPluginInSavedState (saved.state).createCopy());

    auto withoutPlugin = saved.state.createCopy();
    // The handle shares its node with withoutPlugin, so removing a child through it changes that
    // tree. The copy made before keeps saved.state whole.
    auto touchfield = withoutPlugin.getChild (0).getChildWithName (SyncIds::STATE).getChildWithName (ids::MAP)
                                   .getChildWithName (ids::TOUCHFIELD);
    // PLUGIN 0 of the other instance stays, so the state is refused because the saver's own PLUGIN
    // is missing and not because the map is empty.
    touchfield.removeChild (touchfield.getChildWithProperty (ids::pluginId, 3), nullptr);
    session.setStateAsync (withoutPlugin);
    // Without running the message loop, the map could be unchanged merely because the asynchronous
    // calls had not been handled yet.
    tavo_test::runMessageLoopFor (200);

    EXPECT_TRUE (session.getMap().isEquivalentTo (before));
    // The log line proves that the second state was looked at and turned down, which an unchanged
    // map alone would not show.
    EXPECT_TRUE (log.text().contains ("setState: own PLUGIN (" + saved.saver.getOwnUuid().toString() + ") missing in saved state, bailing"));
}

//==============================================================================
TEST (ConnectionModeTest, aDaemonRoomPlaysDaemonOnlyWhileABridgeIsThereAndRebuildsOnTheFirstAndTheLast)
{
    PluginSession session;
    session.establishAlone();
    // The map asks for DAEMON, yet the mode stays p2p as long as no bridge is connected.
    session.getMap().setProperty (ids::connection, "DAEMON", nullptr);
    EXPECT_EQ (session.getConnectionMode(), Processor::p2p);

    const juce::Uuid bridge1 ("a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1"), bridge2 ("b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2");
    const gd_networking::PeerVersion bridgeVersion { Processor::daemonName, 1, 0, 0, false };

    // A name that differs in letter case only is no bridge
    session.peerConnected (juce::Uuid(), { "Glimmerdove", 1, 0, 0, false });
    tavo_test::runMessageLoopFor (100);
    EXPECT_FALSE (session.hasDaemon());

    // The count is read just before the bridge connects, so the wait below ends on a load that
    // comes after it.
    auto loads = session.getNumLoads();
    session.peerConnected (bridge1, bridgeVersion);
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return session.getNumLoads() > loads; }, ownPluginSettleMs));
    EXPECT_EQ (session.getConnectionMode(), Processor::daemon);

    loads = session.getNumLoads();
    session.peerConnected (bridge2, bridgeVersion);
    tavo_test::runMessageLoopFor (200);
    // The mode is already daemon, so a second bridge only joins the list and causes no load. The
    // same holds when one of two bridges leaves.
    EXPECT_EQ (session.getNumLoads(), loads);
    EXPECT_EQ (session.getDaemonUuids(), (std::vector<juce::Uuid> { bridge1, bridge2 }));

    session.peerDisconnected (bridge1);
    tavo_test::runMessageLoopFor (200);
    EXPECT_EQ (session.getNumLoads(), loads);
    EXPECT_EQ (session.getConnectionMode(), Processor::daemon);

    session.peerDisconnected (bridge2);
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return session.getNumLoads() > loads; }, ownPluginSettleMs));
    EXPECT_EQ (session.getConnectionMode(), Processor::p2p);

    // DIRECT is never kept
    session.setConnectionMode (Processor::direct);
    EXPECT_EQ (session.getConnectionMode(), Processor::p2p);
}

TEST (ConnectionModeTest, theBridgeListsItselfFirstAndTheReportTellsTheSession)
{
    BridgeSession bridge;

    // A bridge counts itself as a daemon of the room, with no peer connected. The report below
    // still says P2P, so a daemon being present does not set the mode by itself.
    EXPECT_EQ (bridge.getDaemonUuids(), std::vector<juce::Uuid> { bridge.getOwnUuid() });
    EXPECT_TRUE (bridge.hasDaemon());

    const auto entries = bridge.makeSessionReportEntries();
    ASSERT_EQ (entries.size(), 2u);
    EXPECT_EQ (entries[0].first, "session/session.txt");
    // The comparison stops at the sync clock, whose value is not fixed; the parts after it are
    // checked separately.
    EXPECT_TRUE (entries[0].second.startsWith ("Session holder: no\nOur pluginId: -1\nConnection mode: P2P\n"
                                               "Daemons in the room: " + bridge.getOwnUuid().toString() + "\n\nSync clock: "));
    EXPECT_TRUE (entries[0].second.contains ("\nPipelines: "));
    EXPECT_TRUE (entries[0].second.endsWith ("\nMap validity problems: none\n"));
    EXPECT_EQ (entries[1].first, "session/map.xml");
    EXPECT_TRUE (entries[1].second.startsWith ("<?xml"));

    // A full room says so
    PluginSession full;
    // The TOUCHFIELD is filled while detached, so the map receives the full room in one change.
    auto touchfield = mapNode (ids::TOUCHFIELD);

    for (int i = 0; i < Processor::maxPlugins; ++i)
        touchfield.appendChild (pluginOf (juce::Uuid(), i), nullptr);

    full.getMap().appendChild (touchfield, nullptr);
    // Ids 0 to maxPlugins - 1 are all taken, so this PLUGIN gets none, and the report gives the
    // reason next to the -1.
    full.addOwnPlugin (mapNode (ids::PLUGIN));
    EXPECT_TRUE (full.makeSessionReportEntries()[0].second.contains ("Our pluginId: -1 (the room is full)\n"));
}

//==============================================================================
// The session's diagnostic report as one ZIP: the summary, the logs, the peer's network files and the session's own,
// in the order of their paths, as unzip lists them.
namespace
{
    // Reads the archive with the system's unzip, independently of the code that wrote it. If unzip
    // cannot be started, the result is empty and the comparisons fail.
    juce::String runUnzipForSessionReport (const juce::StringArray& arguments)
    {
        juce::ChildProcess unzip;
        auto command = arguments;
        command.insert (0, "unzip");

        if (! unzip.start (command))
            return {};

        // The output is read before waiting for the exit, because a process whose output pipe is
        // full would block and not finish.
        const auto output = unzip.readAllProcessOutput();
        unzip.waitForProcessToFinish (10000);
        return output;
    }
}

TEST (ConnectionModeTest, theDiagnosticReportZipHoldsEveryLayersEntriesInPathOrder)
{
    using gd_networking::Diagnostics;

    tavo_test::TemporaryFolder folder;
    // Diagnostics keeps its state in statics shared by the whole test program, so it is reset
    // before use and again at the end.
    Diagnostics::resetForTesting();
    Diagnostics::initialise ("TAVO", folder.getFile().getChildFile ("logs"));
    Diagnostics::log ("a line that makes the log");
    // The line must have reached the file before the report is built, since the log is expected
    // among the entries.
    Diagnostics::flush();
    const auto log = Diagnostics::getCurrentLogFile();

    PluginSession session;
    const auto report = gd_networking::buildDiagnosticReport (session);
    const auto zip = folder.getFile().getChildFile ("report.zip");
    ASSERT_TRUE (gd_networking::writeReportZip (*report, zip));

    // The session hands over session.txt before map.xml, so this order can only come from sorting
    // by path.
    const juce::StringArray expected { "logs/" + log.getFileName(), "network/peers.txt", "network/tcp-stats.txt",
                                       "report.txt", "session/map.xml", "session/session.txt" };
    // The -Z1 option lists bare names, one to a line. The final newline is trimmed so that it does
    // not yield an empty extra entry.
    EXPECT_EQ (juce::StringArray::fromLines (runUnzipForSessionReport ({ "-Z1", zip.getFullPathName() }).trimEnd()), expected);

    const auto summary = runUnzipForSessionReport ({ "-p", zip.getFullPathName(), "report.txt" });
    // The contents list names every entry but report.txt, which is the summary itself.
    EXPECT_TRUE (summary.endsWith ("Contents:\n  logs/" + log.getFileName() + "\n  network/peers.txt\n  network/tcp-stats.txt\n"
                                   "  session/map.xml\n  session/session.txt\n")) << summary;
    EXPECT_TRUE (runUnzipForSessionReport ({ "-p", zip.getFullPathName(), "session/session.txt" }).startsWith ("Session holder: yes\n"));

    Diagnostics::resetForTesting();
}
