// The processor's smaller services: its part of the diagnostic report, the room it records, the length check of
// sample files, the pruning of old session samples and dice picks, and the framing of device viewports.

#include "ProcessorTestSupport.h"

#include <model/Settings.h>

using namespace processor_test;

namespace
{
    // The world is a member of the fixture, so it stands before a test body creates its processor
    // and is taken down after that processor has gone.
    struct ProcessorServicesTest : public ::testing::Test
    {
        void SetUp() override
        {
            TAVO_REQUIRE_PRIVATE_NETWORK();
        }

        // Gives the text of the first entry of that name, or an empty string when there is none,
        // so that a missing entry fails the comparison of its text.
        static juce::String entry (const std::vector<std::pair<juce::String, juce::String>>& entries, const juce::String& name)
        {
            for (const auto& [entryName, text] : entries)
                if (entryName == name)
                    return text;

            return {};
        }

        ProcessorWorld world;
    };
}

TEST_F (ProcessorServicesTest, theReportDescribesTheInstanceAfterTheSessionsOwnEntries)
{
    PluginProcessor processor;
    processor.prepareToPlay (sampleRate, 480);

    const auto entries = processor.makeDiagnosticReportEntries();
    // The size is unsigned: with fewer than two entries the index below would wrap round, so the
    // test has to stop here.
    ASSERT_GE (entries.size(), 2u);
    EXPECT_EQ (entries[entries.size() - 2].first, "tavo/plugin.txt");
    EXPECT_EQ (entries.back().first, "tavo/settings.xml");

    const auto lines = juce::StringArray::fromLines (entry (entries, "tavo/plugin.txt"));
    ASSERT_GE (lines.size(), 8);
    EXPECT_TRUE (lines[0].startsWith ("TAVO v1.0.1 ("));
    // Pins the length of the text in the first pair of parentheses, not its characters.
    EXPECT_EQ (lines[0].fromFirstOccurrenceOf ("(", false, false).upToFirstOccurrenceOf (")", false, false).length(), 40);
    EXPECT_TRUE (lines[1].startsWith ("Format: "));
    EXPECT_TRUE (lines[2].startsWith ("Host: "));
    EXPECT_EQ (lines[3], "Sample rate: 48000 Hz, block size: 480, outputs: 2 channels");
    EXPECT_EQ (lines[4], "Session rooms: disabled");
    EXPECT_EQ (lines[5], "Last room picked on this machine: 1");
    EXPECT_EQ (lines[6], "");

    // No instrument yet: the count line ends the text
    EXPECT_EQ (lines[7], "Instruments (0):");
    EXPECT_TRUE (entry (entries, "tavo/plugin.txt").endsWith ("Instruments (0):\n"));

    const auto settings = juce::parseXML (entry (entries, "tavo/settings.xml"));
    // parseXML answers null for text that is not well-formed, so the test stops before the pointer
    // is used.
    ASSERT_NE (settings, nullptr);
    EXPECT_TRUE (settings->hasTagName ("SETTINGS"));
}

TEST_F (ProcessorServicesTest, theReportListsEveryInstrumentEngine)
{
    // A sine of 0 Hz is silence, and the shift lifts it to a constant 0.5.
    const auto dc = sampler_test::makeSample (world.file ("dc.wav"), "-r 48000 -c 1 -b 16", "synth 0.1 sine 0 dcshift 0.5");
    PluginProcessor processor;
    processor.prepareToPlay (sampleRate, 480);
    ASSERT_TRUE (addInstruments (processor, { { "inst_1", gatedKit (dc) }, { "inst_2", gatedKit (dc) } }));

    const auto text = entry (processor.makeDiagnosticReportEntries(), "tavo/plugin.txt");
    // Without this exact header the result is empty and the checks below fail, so the count of 2
    // is tested here too.
    const auto instruments = text.fromFirstOccurrenceOf ("Instruments (2):\n", false, false);
    EXPECT_TRUE (instruments.contains ("  inst_1\n"));
    EXPECT_TRUE (instruments.contains ("  inst_2\n"));
    // Trimming the end drops the last line break but leaves the indentation of the first line: two
    // engines, two lines.
    EXPECT_EQ (juce::StringArray::fromLines (instruments.trimEnd()).size(), 2);
}

TEST_F (ProcessorServicesTest, anInstrumentIdAPeerGaveStaysOnItsOwnLineOfTheReport)
{
    const auto dc = sampler_test::makeSample (world.file ("dc.wav"), "-r 48000 -c 1 -b 16", "synth 0.1 sine 0 dcshift 0.5");
    PluginProcessor processor;
    processor.prepareToPlay (sampleRate, 480);
    ASSERT_TRUE (addInstruments (processor, { { "inst_1", gatedKit (dc) } }));

    // A room peer renames the instrument in the shared map, with a line of its own making inside the id
    const juce::String forged ("inst_1\nSession rooms: enabled");
    auto& synchroniser = processor.getSynchroniser();
    // The flag is up for this one change alone, so that it enters the map as a peer's edit and not
    // as one made here.
    synchroniser.applyingRemoteChanges = true;
    findSoundSource (processor.getMap(), "inst_1").setProperty (ids::id, forged, nullptr);
    synchroniser.applyingRemoteChanges = false;
    // The engine appears under the new id once the message loop has run. A report made earlier
    // could still list the old one.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return processor.findInstrumentEngine (forged) != nullptr; }, engineWaitMs));

    const auto text = entry (processor.makeDiagnosticReportEntries(), "tavo/plugin.txt");
    const auto lines = juce::StringArray::fromLines (text.trimEnd());
    // indexOf compares whole lines, and the place is the same as in a report without a forged id.
    EXPECT_EQ (lines.indexOf ("Session rooms: disabled"), 4);
    EXPECT_FALSE (lines.contains ("Session rooms: enabled"));
    EXPECT_EQ (lines[lines.size() - 2], "Instruments (1):");
    // The line break inside the id is written as a backslash and an n, two characters, which keeps
    // the id on one line.
    EXPECT_EQ (lines[lines.size() - 1], "  inst_1\\nSession rooms: enabled");
}

TEST_F (ProcessorServicesTest, savingTheRoomRecordsTheRoomThePeerTook)
{
    PluginProcessor processor;
    processor.saveLastRoom (3);

    EXPECT_EQ (processor.getRoom(), 3);
    EXPECT_EQ (readLastRoom(), 3);
    EXPECT_EQ (ApplicationFolders::getAppDataFolder().getChildFile ("lastRoom.txt").loadFileAsString().trim(), "3");
}

TEST_F (ProcessorServicesTest, refusesSamplesLongerThanFiveMinutesWithAMessage)
{
    PluginProcessor processor;
    juce::StringArray messages;
    processor.onUserMessage = [&] (const juce::String& text) { messages.add (text); };

    // At 1000 Hz, mono and 8 bits, 300 seconds take about 300 kB, so the long files stay small.
    // Exactly 300 seconds is still accepted, 301 is refused.
    const auto longest = sampler_test::makeSample (world.file ("five minutes.wav"), "-r 1000 -c 1 -b 8", "synth 300 sine 100");
    const auto tooLong = sampler_test::makeSample (world.file ("too long.wav"), "-r 1000 -c 1 -b 8", "synth 301 sine 100");
    world.file ("not audio.wav").replaceWithText ("no audio here");

    EXPECT_TRUE (processor.checkSampleLength (longest));
    // A file that does not read as audio passes without a message: this check refuses for length
    // alone.
    EXPECT_TRUE (processor.checkSampleLength (world.file ("not audio.wav")));
    EXPECT_TRUE (messages.isEmpty());

    EXPECT_FALSE (processor.checkSampleLength (tooLong));
    // The whole list is compared, so the refusal gave exactly one message.
    EXPECT_EQ (messages, juce::StringArray ("too long.wav is longer than 5 minutes: not loaded"));
}

TEST_F (ProcessorServicesTest, prunesOldFilesFromSessionSamplesAndDicePicks)
{
    // The two ages lie a day to either side of 30 days, so the time the test itself takes cannot
    // change the outcome.
    const auto old = juce::Time::getCurrentTime() - juce::RelativeTime::days (31);
    const auto recent = juce::Time::getCurrentTime() - juce::RelativeTime::days (29);

    const auto make = [] (const juce::File& file, juce::Time time)
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithText ("x");
        // The time is set after the text, because writing the file would set it to now.
        file.setLastModificationTime (time);
        return file;
    };

    std::vector<juce::File> kept, pruned;

    for (const auto& folder : { ApplicationFolders::getSessionSamplesFolder(), ApplicationFolders::getDicePicksFolder() })
    {
        pruned.push_back (make (folder.getChildFile ("0123456789abcdef0123456789abcdef/old.flac"), old));
        kept.push_back (make (folder.getChildFile ("fedcba9876543210fedcba9876543210/recent.flac"), recent));
        // As old as the pruned file, but not in a subfolder: age alone does not get a file
        // removed.
        kept.push_back (make (folder.getChildFile ("directly inside.flac"), old));
    }

    PluginProcessor::pruneOldSampleFiles();

    for (const auto& file : pruned)
    {
        EXPECT_FALSE (file.exists()) << file.getFullPathName();
        // The subfolder goes along with its last file.
        EXPECT_FALSE (file.getParentDirectory().exists()) << file.getFullPathName();
    }

    for (const auto& file : kept)
        EXPECT_TRUE (file.existsAsFile()) << file.getFullPathName();
}

TEST (ViewportFrame, fitsTheAspectAroundTheAreaOnWholeSteps)
{
    struct Case
    {
        juce::Rectangle<float> area;
        float aspect, step;
        juce::Rectangle<float> expected;
    };

    // In the first case a step of 0.1 on each side makes the area 1.2 by 1.2. Aspect 2 then needs
    // a width of 2.4, centred on 0.5, so x is 0.5 - 1.2 = -0.7. In the second the margins give 1.2
    // by 0.4, and the height grows to 1.2 / 2 = 0.6. In the last the aspect counts as 0.1, so a
    // width of 0.3 needs a height of 3.
    const Case cases[] {
        { { 0.0f, 0.0f, 1.0f, 1.0f }, 2.0f, 0.1f, { -0.7f, -0.1f, 2.4f, 1.2f } },     // taller than the aspect
        { { 0.0f, 0.0f, 1.0f, 0.2f }, 2.0f, 0.1f, { -0.1f, -0.2f, 1.2f, 0.6f } },     // wider than the aspect
        { { 0.0f, 0.0f, 1.0f, 1.0f }, 1.0f, 0.0f, { -0.1f, -0.1f, 1.2f, 1.2f } },     // no step: 0.1
        { { 0.0f, 0.0f, 0.1f, 1.0f }, 0.01f, 0.1f, { -0.1f, -1.0f, 0.3f, 3.0f } },     // the aspect is at least 0.1
    };

    for (const auto& c : cases)
    {
        const auto frame = PluginProcessor::fitViewportFrame (c.area, c.aspect, c.step);
        // Steps such as 0.1 have no exact float value, hence the tolerance.
        EXPECT_NEAR (frame.getX(), c.expected.getX(), 1.0e-4f);
        EXPECT_NEAR (frame.getY(), c.expected.getY(), 1.0e-4f);
        EXPECT_NEAR (frame.getWidth(), c.expected.getWidth(), 1.0e-4f);
        EXPECT_NEAR (frame.getHeight(), c.expected.getHeight(), 1.0e-4f);
    }
}
