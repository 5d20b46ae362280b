/*
 * Runs whole PluginProcessor instances through their lives: start and close with log lines and
 * folders, meeting other instances of the same process as peers, track properties, device lists,
 * idle timers and an editor opened by message. ProcessorFixture points the process-wide folders,
 * rooms file and diagnostics into a temporary folder before a processor exists, and resets them
 * afterwards. Tests that need a peer wait for haveMet() before they send or set anything, then run
 * the message loop until the effect shows or a time limit ends the wait.
 */
#include <core/ApplicationFolders.h>
#include <core/PluginProcessor.h>
#include <gd_networking/Diagnostics.h>
#include <gd_networking/SessionRooms.h>
#include <gd_touchfield/ExternalDevicesMessage.h>
#include <gd_touchfield/WindowMessage.h>
#include <tavoui/TavoLookAndFeel.h>
#include <TestSupport.h>

#include <dirent.h>

#include <optional>
#include <thread>

namespace
{
    // Counts this process's threads by the entries of /proc/self/task, where Linux keeps one
    // directory per thread. The result is 0 if that folder cannot be opened.
    int countThreads()
    {
        int count = 0;

        if (auto* dir = opendir ("/proc/self/task"))
        {
            // readdir() also returns "." and "..", which are no threads. Thread entries are named
            // by their number, so looking at the first character is enough.
            while (auto* entry = readdir (dir))
                if (entry->d_name[0] != '.')
                    ++count;

            closedir (dir);
        }

        return count;
    }

    // Every instance of these tests keeps its files in a folder of its own
    struct ProcessorFixture : public ::testing::Test
    {
        // These settings belong to the process, not to an instance, so they must be in place
        // before a test body makes its first PluginProcessor. The fixture's constructor runs
        // before the body and ensures that.
        ProcessorFixture()
        {
            useRoots (temp.getFile().getChildFile ("config"));
            gd_networking::SessionRooms::setFlagFileForTesting (temp.getFile().getChildFile ("rooms.txt"));
            gd_networking::Diagnostics::resetForTesting();
        }

        // Processors are locals of the test bodies and are gone by now, so they could still use
        // the temporary folders while closing. The alert function has to go back too: tests
        // replace it with lambdas that capture their own locals by reference.
        ~ProcessorFixture() override
        {
            PluginProcessor::showAssetsError = savedAlert;
            gd_networking::SessionRooms::setFlagFileForTesting ({});
            ApplicationFolders::setRootsForTesting (std::nullopt);
            gd_networking::Diagnostics::resetForTesting();
        }

        // Replaces all roots at once, so a test may call it again with another user folder as long
        // as no processor has been made yet. The common folder is the same each time.
        void useRoots (const juce::File& userData)
        {
            ApplicationFolders::Roots roots;
            roots.userApplicationData = userData;
            roots.commonApplicationData = temp.getFile().getChildFile ("common");
            // Ignores the name it is asked for and gives the same answer each time, so the
            // settings of the machine running the tests have no say in where the folders go.
            roots.readSetting = [] (const juce::String&) { return juce::String(); };
            ApplicationFolders::setRootsForTesting (roots);
        }

        // Met, with the other's definition in hand: only then does a peer take messages that act from it
    static bool haveMet (const PluginProcessor& a, const PluginProcessor& b)
    {
        // The uuid alone is not enough: the entry must also carry the peer's name, which shows
        // that its definition has arrived. Both directions are asked because one side may know the
        // other before it is known itself.
        const auto knows = [] (const PluginProcessor& self, const PluginProcessor& other)
        {
            const auto met = self.getMetPeers();
            const auto found = met.find (other.getUuid());
            return found != met.end() && found->second.name == "TAVO";
        };

        return knows (a, b) && knows (b, a);
    }

    // Loads the file anew on each call, so it shows what has been written up to then. A closing
    // line can be found only after the processor has been destroyed.
    juce::String readLog() const
        {
            return gd_networking::Diagnostics::getCurrentLogFile().loadFileAsString();
        }

        // Members are destroyed after the destructor's body, so the folder goes only when the
        // global roots no longer point into it.
        tavo_test::TemporaryFolder temp;
        decltype (PluginProcessor::showAssetsError) savedAlert = PluginProcessor::showAssetsError;
    };
}

TEST_F (ProcessorFixture, logsItsStartAndClosingLinesWithItsUuid)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    // Lives outside the block because the closing line is written while the processor is destroyed
    // and is checked after that.
    juce::String uuid;
    {
        PluginProcessor processor;
        uuid = processor.getUuid().toString();
        EXPECT_TRUE (processor.makeStartLine().startsWith ("TAVO v1.0.1 ("));
        EXPECT_TRUE (processor.makeStartLine().endsWith (": instance " + uuid + " started"));
    }

    const auto log = readLog();
    EXPECT_TRUE (log.contains ("TAVO v1.0.1 (")) << log;
    EXPECT_TRUE (log.contains (": instance " + uuid + " started")) << log;
    EXPECT_TRUE (log.contains ("TAVO instance " + uuid + " closed")) << log;
    // indexOf() gives -1 for a text it does not find, which would count as earlier, so the order
    // means something only together with the contains() checks above.
    EXPECT_LT (log.indexOf ("started"), log.indexOf ("TAVO instance " + uuid + " closed"));
}

TEST_F (ProcessorFixture, createsItsFoldersUnderTheUsersConfigurationFolder)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    // Constructing the processor is enough: the folders are expected without prepareToPlay() and
    // without running the message loop.
    PluginProcessor processor;
    const auto appData = temp.getFile().getChildFile ("config/Glimmerdove/TAVO");
    EXPECT_TRUE (appData.getChildFile ("User Presets").isDirectory());
    EXPECT_TRUE (appData.getChildFile ("User Instruments").isDirectory());
    EXPECT_TRUE (appData.getChildFile ("Diagnostics").isDirectory());
    EXPECT_TRUE (temp.getFile().getChildFile ("common/Glimmerdove/TAVO/Factory Presets").isDirectory());
}

TEST_F (ProcessorFixture, saysAssetsErrorWhenItsUserFoldersCannotBeMade)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    // A plain file where the configuration folder should be: nothing can be made below it
    const auto blocker = temp.getFile().getChildFile ("blocked");
    blocker.replaceWithText ("not a folder");
    // Has to come before the processor is made, as its constructor is what tries to create the
    // folders.
    useRoots (blocker);

    juce::StringArray shown;
    // Collects the alerts instead of showing them. The whole list is compared at the end, so a
    // second alert fails the test just as a missing one does.
    PluginProcessor::showAssetsError = [&shown] (const juce::String& title, const juce::String& text)
    {
        shown.add (title + "|" + text);
    };

    PluginProcessor processor;
    EXPECT_EQ (shown, juce::StringArray { "Assets Error|Failed to initialize assets." });
}

TEST_F (ProcessorFixture, showsNoAlertWhenTheFoldersAreThere)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    int alerts = 0;
    PluginProcessor::showAssetsError = [&alerts] (const juce::String&, const juce::String&) { ++alerts; };

    PluginProcessor processor;
    EXPECT_EQ (alerts, 0);
}

TEST_F (ProcessorFixture, twentyInstancesComeAndGoLeavingNoThreadBehind)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    // The first instance starts the process-wide helpers (message thread timers, the pruning thread)
    {
        PluginProcessor warmUp;
        tavo_test::runMessageLoopFor (100);
    }
    // Gives the threads that belonged to the warm-up instance time to end. A baseline taken too
    // early would be too high and could hide as many leaked threads later.
    tavo_test::runMessageLoopFor (300);
    const auto baseline = countThreads();

    for (int i = 0; i < 20; ++i)
    {
        // Each instance is destroyed at the end of its round, so the twenty never live side by
        // side. If each left one thread behind, the count would end about 20 above the baseline.
        auto processor = std::make_unique<PluginProcessor>();
        processor->prepareToPlay (48000.0, 512);
        tavo_test::runMessageLoopFor (20);
        processor->releaseResources();
    }

    // Thread pools of the libraries wind down on their own; give them a moment
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return countThreads() <= baseline; }, 5000))
        << countThreads() << " threads against " << baseline;
}

TEST_F (ProcessorFixture, twoInstancesInOneProcessMeetAsPeers)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    PluginProcessor first, second;

    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return haveMet (first, second); }, 10000));

    // Read from first's entry for second: in first's eyes it is the instance made later that holds
    // a session.
    EXPECT_TRUE (first.getMetPeers()[second.getUuid()].isSessionHolder);
}

TEST_F (ProcessorFixture, theTrackNameAndColourTheHostGivesReachTheRoomAndChangeWithTheTrack)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    PluginProcessor first, second;

    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return haveMet (first, second); }, 10000));

    struct Case
    {
        juce::String name;
        juce::Colour colour;                        // transparent black: the host knows no colour
        std::optional<juce::uint32> expectedColour;
    };

    // The rows build on each other, since all go to the same instance: the third has to take away
    // a colour that the peer already knows, and the last a name as well.
    const Case cases[] = {
        { "Drums", juce::Colour (0xff2080c0), 0xff2080c0 },
        { "Drums", juce::Colour (0xffc02020), 0xffc02020 },     // the colour alone changed
        { "Percussion 2", {}, std::nullopt },
        { {}, {}, std::nullopt },                               // a track the host no longer names
    };

    for (const auto& c : cases)
    {
        // Hosts tell from a thread of their choice
        juce::AudioProcessor::TrackProperties properties;
        properties.name = c.name;
        properties.colour = c.colour;
        // Calls from outside the message thread, yet join() ensures that the call has returned
        // before the checks begin and before properties goes out of scope.
        std::thread host ([&] { first.updateTrackProperties (properties); });
        host.join();

        // Name and colour must match in one and the same context, so the wait does not end on a
        // new name with the previous row's colour.
        const auto seenBySecond = [&]
        {
            const auto context = second.getContextOf (first.getUuid());
            return context.trackName == c.name && context.trackColour == c.expectedColour;
        };

        EXPECT_TRUE (tavo_test::runMessageLoopUntil (seenBySecond, 5000)) << c.name;
        EXPECT_EQ (first.getPeerContext().trackName, c.name);
        EXPECT_EQ (first.getPeerContext().trackColour, c.expectedColour) << c.name;
    }
}

TEST_F (ProcessorFixture, aTrackNameLongerThanAPeerTakesReachesTheRoomCutToWholeCharacters)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    PluginProcessor first, second;

    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return haveMet (first, second); }, 10000));

    // A peer takes a context's texts up to 1024 bytes each
    const juce::String drum (juce::CharPointer_UTF8 ("\xe9\xbc\x93"));           // three bytes
    const juce::String drumEmoji (juce::CharPointer_UTF8 ("\xf0\x9f\xa5\x81"));  // four bytes

    struct Case
    {
        juce::String name, expectedName;
        juce::uint32 colour;
    };

    // The cut keeps to 1024 bytes without splitting a character. 400 three-byte characters take
    // 1200 bytes; 341 of them fit with 1023 bytes, as one more would need 1026. 300 four-byte
    // characters also take 1200 bytes, and 256 fill the 1024 exactly. 1024 single-byte letters are
    // just at the limit and stay whole.
    const Case cases[] = {
        { juce::String::repeatedString (drum, 400), juce::String::repeatedString (drum, 341), 0xff2080c0 },
        { juce::String::repeatedString (drumEmoji, 300), juce::String::repeatedString (drumEmoji, 256), 0xffc02020 },
        { juce::String::repeatedString ("x", 1024), juce::String::repeatedString ("x", 1024), 0xff20c020 },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::TrackProperties properties;
        properties.name = c.name;
        properties.colour = juce::Colour (c.colour);
        first.updateTrackProperties (properties);

        const auto seenBySecond = [&]
        {
            const auto context = second.getContextOf (first.getUuid());
            return context.trackName == c.expectedName && context.trackColour == c.colour;
        };

        EXPECT_TRUE (tavo_test::runMessageLoopUntil (seenBySecond, 5000))
            << c.name.getNumBytesAsUTF8() << " bytes, seen as " << second.getContextOf (first.getUuid()).trackName.getNumBytesAsUTF8();
        // Only what goes to the room is cut: the sender's own context keeps the name as the host
        // gave it.
        EXPECT_EQ (first.getPeerContext().trackName, c.name);
    }
}

TEST_F (ProcessorFixture, keepsTheDeviceListsOfMetPeersAndDropsThemWhenThePeerLeaves)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    PluginProcessor first;
    // On the heap, so that the test can end this instance while first lives on.
    auto second = std::make_unique<PluginProcessor>();
    const auto secondUuid = second->getUuid();

    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return haveMet (first, *second); }, 10000));

    // No phone is needed: for first, a device exists as soon as a met peer lists it in a message.
    gd_touchfield::ExternalDevice phone;
    phone.deviceId = juce::Uuid();
    phone.name = "Phone";
    second->sendTo (gd_touchfield::ExternalDevicesMessage ({ phone }), first.getUuid());

    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return first.getExternalDevices().count (secondUuid) == 1; }, 5000));
    EXPECT_EQ (first.getExternalDevices()[secondUuid].front().name, "Phone");

    // Destroying the peer is all that happens here; first has to notice that it left and drop its
    // list unasked.
    second.reset();

    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return first.getExternalDevices().empty(); }, 10000));
}

TEST_F (ProcessorFixture, anIdleInstanceInAPlayingHostRunsNoUpkeepTimer)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    PluginProcessor processor;
    processor.aloneTimerTick();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return processor.hasPlaceInRoom(); }, 10000));

    constexpr int blockSize = 256;
    processor.prepareToPlay (48000.0, blockSize);
    juce::AudioBuffer<float> block (processor.getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;

    // About a second and a half of a host playing it, its message loop running between the blocks: whatever the
    // start handed to the engines has been taken and freed by then
    for (int i = 0; i < 250; ++i)
    {
        // The buffer is reused, so it is cleared to keep the last output from coming back as
        // input. A block of 256 samples at 48 kHz lasts 5.3 ms, close to the 5 ms the loop runs,
        // so the 250 rounds play 1.3 seconds of audio at roughly real speed.
        block.clear();
        processor.processBlock (block, midi);
        tavo_test::runMessageLoopFor (5);
    }

    // Without this, the three checks below could also pass on an instance whose announces never
    // got through.
    EXPECT_TRUE (processor.ownAnnouncesHeard.load());
    EXPECT_FALSE (processor.isLayingOutDevices());
    EXPECT_FALSE (processor.isCollectingKits());
    EXPECT_FALSE (processor.isCheckingPaths());
    processor.releaseResources();
}

TEST_F (ProcessorFixture, theDeviceLayouterRunsOnlyWhileAMetPeerReportsADevice)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    PluginProcessor first;
    auto second = std::make_unique<PluginProcessor>();
    // A copy, as it is still needed after second has been destroyed.
    const auto secondUuid = second->getUuid();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return haveMet (first, *second); }, 10000));

    // Another instance is no device: a look when it arrives, then the layouter rests
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return ! first.isLayingOutDevices(); }, 3000));

    gd_touchfield::ExternalDevice phone;
    phone.deviceId = juce::Uuid();
    phone.name = "Phone";
    second->sendTo (gd_touchfield::ExternalDevicesMessage ({ phone }), first.getUuid());
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return first.getConnectedDevices().size() == 1; }, 5000));
    EXPECT_TRUE (first.isLayingOutDevices());

    // Its period is a second: it keeps running while the device is there
    tavo_test::runMessageLoopFor (1300);
    // At least one full period has passed by now, so a layouter that stops after a single run
    // would be caught here.
    EXPECT_TRUE (first.isLayingOutDevices());

    second.reset();
    // Two waits, one after the other: first the peer's list has to go, and only then can the
    // layouter find that nothing is left to lay out.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return first.getExternalDevices().empty(); }, 10000));
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return ! first.isLayingOutDevices(); }, 3000));
    EXPECT_EQ (0, (int) first.getExternalDevices().count (secondUuid));
}

TEST_F (ProcessorFixture, aWindowMessageFromAMetPeerOpensOneDetachedEditorAndHideClosesIt)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display";

    PluginProcessor first, second;

    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return haveMet (first, second); }, 10000));

    // Sent twice on purpose: the second show must find the editor already open and not add
    // another.
    second.sendTo (gd_touchfield::WindowMessage (gd_touchfield::WindowMessage::show), first.getUuid());
    second.sendTo (gd_touchfield::WindowMessage (gd_touchfield::WindowMessage::show), first.getUuid());
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return first.hasDetachedEditor(); }, 5000));
    // hasDetachedEditor() is true from the first show on, so the second message gets a little more
    // time to arrive before the windows are counted.
    tavo_test::runMessageLoopFor (200);

    // Counts the desktop windows of the whole process, so it would also notice one opened by
    // second.
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), 1);
    const auto title = first.getDetachedEditorWindow()->getName();
    EXPECT_TRUE (title == "TAVO" || title.startsWith ("TAVO - CH ")) << title;

    // The editor paints in the toolkit's theme
    auto* editor = first.getDetachedEditorWindow()->getContentComponent();
    ASSERT_NE (editor, nullptr);
    EXPECT_NE (dynamic_cast<tavoui::TavoLookAndFeel*> (&editor->getLookAndFeel()), nullptr);

    second.sendTo (gd_touchfield::WindowMessage (gd_touchfield::WindowMessage::hide), first.getUuid());
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return ! first.hasDetachedEditor(); }, 5000));
}
