/*
 * Runs a whole bridge against the scripted MIDI bus and checks its room choice, the life of its
 * MIDI port, which notes it forwards or drops, how held notes end, its report and where its logs
 * lie. A test sets the script or the settings first, then makes the bridge, because opening the
 * port reads them. The port opens on a thread of its own and peers meet over time, so the tests
 * run the message loop until a condition holds instead of checking at once.
 */
#include "BridgeFixture.h"
#include "../gd_networking/PeerTestDoubles.h"

#include <MainComponent.h>

#include <TestSupport.h>
#include <gd_networking/SessionRooms.h>

#include <gd_networking/Diagnostics.h>

#include <cstdlib>
#include <string>

using bridge_test::FakeMidiBusScript;
using bridge_test::FakeMidiDriver;

using bridge_test::BridgeFixture;

TEST_F (BridgeFixture, joinsTheSavedRoomOnlyWhileSessionRoomsAreOn)
{
    // A saved 0 means that no setting is written. A saved 7 gives room 7 with rooms on and room 1
    // with them off; with nothing saved the room is 1.
    struct RoomCase { bool roomsOn; int saved; int expected; };

    for (const auto& c : { RoomCase { true, 7, 7 }, RoomCase { false, 7, 1 }, RoomCase { true, 0, 1 } })
    {
        // Without this the 7 written for an earlier case would still be there for the last one,
        // which expects 1.
        MainComponent::getSettingsFile().deleteFile();
        gd_networking::SessionRooms::setEnabled (c.roomsOn);

        if (c.saved > 0)
            writeRoomSetting (c.saved);

        makeBridge();
        EXPECT_EQ (bridge->getRoom(), c.expected) << c.roomsOn << " " << c.saved;
        bridge.reset();
    }
}

TEST_F (BridgeFixture, switchingSessionRoomsOffMovesToRoomOneAndRemembersIt)
{
    gd_networking::SessionRooms::setEnabled (true);
    makeBridge();
    bridge->setRoom (5);
    // The setting is read without running the message loop, so setRoom has to write it before it
    // returns.
    EXPECT_EQ (readRoomSetting(), 5);

    bridge->sessionRoomsChanged (false);
    EXPECT_EQ (bridge->getRoom(), 1);
    // The 5 is overwritten too, not just left unused while rooms are off.
    EXPECT_EQ (readRoomSetting(), 1);
}

TEST_F (BridgeFixture, portHeldByAnotherProgramStopsThePeerWarnsAndQuitsOnDismissal)
{
    script->providedElsewhere = true;
    makeBridge();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([this] { return ! warnings.isEmpty(); }, 5000));

    EXPECT_EQ (warnings[0], "GLIMMERDOVE|Another program already provides the \"GLIMMERDOVE\" MIDI port.");
    EXPECT_FALSE (peerRunningWhenWarned);
    EXPECT_EQ (bridge->getPortStatus(), "unavailable: another program provides it");
    // Quitting waits for the user: no request while the warning is up, exactly one once it is
    // dismissed.
    EXPECT_EQ (quitRequests, 0);

    dismissWarning();
    EXPECT_EQ (quitRequests, 1);
}

TEST_F (BridgeFixture, withoutABusMidiIsDroppedAndTheOpenIsRetriedUntilTheBusComes)
{
    script->busInstalled = false;
    makeBridge();
    ASSERT_TRUE (waitForPortState());
    EXPECT_EQ (bridge->getPortStatus(), "unavailable: no JACK server is running, retrying every 5 s");

    // Handed over directly, so no peer has to be met; the drop must be counted before the call
    // returns.
    bridge->handleIncomingPeerMidi (gd_networking::MidiMessage (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 99), 0), juce::Uuid());
    EXPECT_EQ (bridge->getDroppedMidiCount(), 1);
    EXPECT_TRUE (bridge->makeDaemonText().contains ("Forwarding MIDI: no\n"));

    script->busInstalled = true;
    // The same bridge has to find the bus on one of its retries; nothing here asks it to open the
    // port.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([this] { return bridge->isForwardingMidi(); }, 5000));
    EXPECT_EQ (bridge->getPortStatus(), "open (JACK)");
}

TEST_F (BridgeFixture, aPortThatStaysUnavailableIsLoggedOnceNotAtEveryRetry)
{
    // A bridge left running where no JACK server comes retries for days: a line at every retry filled its log
    gd_networking::Diagnostics::resetForTesting();
    script->busInstalled = false;
    makeBridge();
    ASSERT_TRUE (waitForPortState());
    // Two seconds with the bus still absent: a line logged again by a retry in this time would
    // bring the count above 1.
    tavo_test::runMessageLoopFor (20 * 100);

    script->busInstalled = true;
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([this] { return bridge->isForwardingMidi(); }, 5000));

    // Read before the bridge goes and the log is reset, so the counts cover the run up to the open
    // port.
    const auto text = gd_networking::Diagnostics::getCurrentLogFile().loadFileAsString();
    bridge.reset();
    gd_networking::Diagnostics::resetForTesting();

    const auto count = [&text] (const juce::String& s)
    {
        int n = 0;

        // Each search starts one character after the last hit, so a hit at 10 continues from 11; a
        // negative index ends the loop.
        for (auto at = text.indexOf (s); at >= 0; at = text.indexOf (at + 1, s))
            ++n;

        return n;
    };

    EXPECT_EQ (count ("MainComponent: MIDI port unavailable: no JACK server is running, retrying every 5 s"), 1) << text;
    EXPECT_EQ (count ("MainComponent: MIDI port open (JACK)"), 1) << text;
}

TEST_F (BridgeFixture, aBusThatGoesAwayUnderTheOpenPortIsOpenedAgainOnceItRuns)
{
    makeBridge();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([this] { return bridge->isForwardingMidi(); }, 5000));

    // The bus is marked absent before the loss is reported. The other way round, the bridge could
    // reopen the port at once and never show the status awaited below.
    script->busInstalled = false;
    script->busLost = true;
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([this] { return bridge->getPortStatus() == "unavailable: no JACK server is running, retrying every 5 s"; }, 5000))
        << bridge->getPortStatus();
    EXPECT_NE (std::find (script->calls.begin(), script->calls.end(), "disconnect 77"), script->calls.end());

    // The loss is cleared before the bus returns; otherwise the reopened port could count as lost
    // again and connectCalls would pass 2.
    script->busLost = false;
    script->busInstalled = true;
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([this] { return bridge->getPortStatus() == "open (JACK)"; }, 5000));
    // One connect for the first open and one for the reopen. Refused attempts count as well, so
    // the retries without a bus never got as far as connecting.
    EXPECT_EQ (script->connectCalls, 2);
    EXPECT_TRUE (bridge->isForwardingMidi());
}

TEST_F (BridgeFixture, playsMidiOnlyFromMetPlugInsOfItsRoom)
{
    makeBridge();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([this] { return bridge->isForwardingMidi(); }, 5000));

    gd_networking::peertest::PluginPeerDouble plugin;
    gd_networking::peertest::BridgePeerDouble otherBridge;
    plugin.start();
    otherBridge.start();

    // Both directions matter: the bridge must know what each sender is, and each sender must know
    // the bridge it sends to.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&]
    {
        return bridge->hasDefinitionOf (plugin.getUuid()) && bridge->hasDefinitionOf (otherBridge.getUuid())
            && plugin.hasDefinitionOf (bridge->getUuid()) && otherBridge.hasDefinitionOf (bridge->getUuid());
    }, 20000));

    otherBridge.sendTo (gd_networking::MidiMessage (juce::MidiMessage::noteOn (1, 50, (juce::uint8) 90), juce::Time::currentTimeMillis()),
                        bridge->getUuid());
    plugin.sendTo (gd_networking::MidiMessage (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 80), juce::Time::currentTimeMillis()),
                   bridge->getUuid());

    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([this] { return ! script->sentSoFar().empty(); }, 5000));
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([this] { return bridge->getDroppedMidiCount() == 1; }, 5000));
    // Gives a wrongly forwarded note time to appear before the exact comparison. 0x91 is a note-on
    // for channel 2, so only the plug-in's note got through.
    tavo_test::runMessageLoopFor (100);
    EXPECT_EQ (script->sentSoFar(), (std::vector<std::vector<juce::uint8>> { { 0x91, 60, 80 } }));

    // The plug-in leaves while its note sounds: the note ends
    plugin.stop();
    // The plug-in never sent a note-off, so the bridge must make this one itself when it notices
    // the departure.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([this] { return script->sentSoFar().size() == 2; }, 15000));
    EXPECT_EQ (script->sentSoFar()[1], (std::vector<juce::uint8> { 0x81, 60, 0 }));
}

TEST_F (BridgeFixture, anEraePadPlayedInDawRecReachesThePort)
{
    makeBridge();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([this] { return bridge->isForwardingMidi(); }, 5000));

    gd_networking::peertest::PluginPeerDouble plugin;
    plugin.start();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return bridge->isMetPeer (plugin.getUuid()); }, 20000));

    // The plug-in's pad covers the whole surface; the room records through the bridge
    const auto xml = "<MAP connection=\"DAEMON\"><TOUCHFIELD><PLUGIN pluginId=\"0\" peerUuid=\"" + plugin.getUuid().toString() + "\">"
                     "<PAD widgetId=\"1\" x=\"0\" y=\"0\" width=\"1\" height=\"1\"><TOUCH note=\"36\" pipelineId=\"10\"/></PAD>"
                     "</PLUGIN></TOUCHFIELD></MAP>";
    // The connection mode follows the new map only after the message loop has run, hence the wait.
    bridge->getMap().copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (xml), nullptr);
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([this] { return bridge->getConnectionMode() == gd_touchfield::SystemicProcessor::daemon; }, 5000));

    const auto controller = midiBus->plug ("Erae Touch MIDI");
    // Finger reports start only once the one device is listed as ready and the controller has
    // received its 0x23 command.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return bridge->getEraeTouchFields().getDevices().size() == 1
                                                             && bridge->getEraeTouchFields().getDevices()[0].ready
                                                             && ! controller->receivedWithCommand (0x23).empty(); }, 5000));

    // Action 0 leads to the note-on and action 2 to the note-off checked below; running the loop
    // after each lets the first be handled before the second.
    for (const auto action : { 0, 2 })
    {
        midiBus->reportFrom (controller, bridge_test::fingerReport (action, 3, 21.0f, 12.0f, 0.8f));
        midiBus->flush();
        tavo_test::runMessageLoopFor (30);
    }

    // What the bridge's own surface plays goes out of its port, as the plug-in's pads do
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([this]
    {
        // Dropped notes count too, so a note that misses the port ends the wait and shows in the
        // drop count below, not as a timeout.
        return script->sentSoFar().size() + (size_t) bridge->getDroppedMidiCount() >= 2;
    }, 5000));
    tavo_test::runMessageLoopFor (100);
    EXPECT_EQ (bridge->getDroppedMidiCount(), 0);
    const auto sent = script->sentSoFar();
    ASSERT_EQ (sent.size(), 2u);
    EXPECT_EQ (sent[0][0], 0x90);
    EXPECT_EQ (sent[0][1], 36);
    EXPECT_EQ (sent[1], (std::vector<juce::uint8> { 0x80, 36, 0 }));
}

TEST_F (BridgeFixture, quittingWhileAPlugInHoldsANoteEndsTheNoteOnThePort)
{
    makeBridge();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([this] { return bridge->isForwardingMidi(); }, 5000));

    gd_networking::peertest::PluginPeerDouble plugin;
    plugin.start();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&]
    {
        return bridge->hasDefinitionOf (plugin.getUuid()) && plugin.hasDefinitionOf (bridge->getUuid());
    }, 20000));

    plugin.sendTo (gd_networking::MidiMessage (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 80), juce::Time::currentTimeMillis()),
                   bridge->getUuid());
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([this] { return ! script->sentSoFar().empty(); }, 5000));

    // The bridge quits with the pad still down: the DAW hears the note end before the port goes
    bridge.reset();
    // Checked without running the message loop, so the note-off must have been sent by the time
    // the destructor returns. The script is still readable because the fixture shares it.
    EXPECT_EQ (script->sentSoFar(), (std::vector<std::vector<juce::uint8>> { { 0x91, 60, 80 }, { 0x81, 60, 0 } }));
    // Stopped only after the check, so the note-off cannot have come from the plug-in's departure.
    plugin.stop();
}

TEST_F (BridgeFixture, reportCarriesTheDaemonPageOfFourLines)
{
    gd_networking::SessionRooms::setEnabled (true);
    makeBridge();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([this] { return bridge->isForwardingMidi(); }, 5000));

    const auto zip = folder.getFile().getChildFile ("report.zip");
    ASSERT_TRUE (bridge->saveDiagnosticReport (zip));

    // The page is compared as a whole, version included, so a new version number means changing
    // this text as well.
    const auto expected = juce::String ("GLIMMERDOVE v0.8.3\n")
                        + "MIDI port \"GLIMMERDOVE\": open (JACK)\n"
                        + "Forwarding MIDI: yes\n"
                        + "Session rooms: enabled\n";

    juce::ChildProcess unzip;

    // The text is compared only where unzip is installed; the presence of both entries is checked
    // everywhere.
    if (juce::File ("/usr/bin/unzip").existsAsFile())
    {
        ASSERT_TRUE (unzip.start (juce::StringArray { "/usr/bin/unzip", "-p", zip.getFullPathName(), "daemon/daemon.txt" },
                                  juce::ChildProcess::wantStdOut));
        EXPECT_EQ (unzip.readAllProcessOutput(), expected);
    }

    juce::ZipFile archive (zip);
    ASSERT_NE (archive.getEntry ("daemon/daemon.txt"), nullptr);
    EXPECT_NE (archive.getEntry ("network/peers.txt"), nullptr);
}

TEST_F (BridgeFixture, withoutAHomeFolderKeepsNoLogAtTheFileSystemsRoot)
{
    // Neither HOME nor XDG_CONFIG_HOME names a folder: there is no settings file, and the logs folder beside it
    // became "/Diagnostics"
    const juce::File rootLogs ("/Diagnostics");
    // Noted first, so a folder that was already there neither fails the test nor gets deleted.
    const auto existed = rootLogs.exists();

    // Keeps whether the variable was set apart from its value, so one that was set but empty comes
    // back empty, not unset.
    struct Unset
    {
        explicit Unset (const char* n)
            : name (n), saved (std::getenv (n) != nullptr ? std::getenv (n) : ""), was (std::getenv (n) != nullptr)
        {
            ::unsetenv (name);
        }

        ~Unset()
        {
            if (was)
                ::setenv (name, saved.c_str(), 1);
        }

        const char* name;
        std::string saved;
        bool was;
    };

    {
        const Unset home ("HOME"), config ("XDG_CONFIG_HOME");
        // Makes the bridge settle the logs folder anew, while neither variable is set.
        gd_networking::Diagnostics::resetForTesting();
        makeBridge();

        EXPECT_EQ (MainComponent::getLogsFolder().getFullPathName().toStdString(), "");
        EXPECT_EQ (gd_networking::Diagnostics::getLogsFolder().getFullPathName().toStdString(), "");
        EXPECT_EQ (gd_networking::Diagnostics::getCurrentLogFile().getFullPathName().toStdString(), "");
        // The bridge goes while the variables are still unset; they return at the end of this
        // block.
        bridge.reset();
    }

    gd_networking::Diagnostics::resetForTesting();

    if (! existed)
    {
        EXPECT_FALSE (rootLogs.exists());
        // A failed EXPECT does not end the test, so a folder made by mistake is still removed and
        // the next run starts without it.
        rootLogs.deleteRecursively();
    }
}
