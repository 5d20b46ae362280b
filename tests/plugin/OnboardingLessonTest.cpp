// The onboarding lesson on the real processor: it loads only over an empty playground or an untouched "WELCOME",
// waits for our PLUGIN when asked for too early, and once its last step marks it complete leaves the four
// instruments with no SEND aimed at a widget or pipeline that is gone.

#include "InstrumentTestSupport.h"

#include <core/MapLookups.h>
#include <model/FactoryPresets.h>
#include <model/OnboardingLesson.h>
#include <model/PlaygroundInstruments.h>
#include <model/Quantizers.h>

using namespace instrument_test;

namespace
{
    constexpr int lessonWaitMs = 10000;

    // With the variable unset this is an empty File, whose copy fails in SetUp, so the test stops
    // there instead of running without samples.
    juce::File lessonFactoryLibrary()
    {
        return juce::File (juce::SystemStats::getEnvironmentVariable ("TAVO_FACTORY_LIBRARY", {}));
    }

    struct OnboardingLessonTest : public ::testing::Test
    {
        // Copies the library before the processor is made, so the samples are in place from its
        // start. When the loading test calls this again for a row, a failed ASSERT leaves SetUp
        // but not the test body.
        void SetUp() override
        {
            TAVO_REQUIRE_PRIVATE_NETWORK();
            ASSERT_TRUE (lessonFactoryLibrary().copyDirectoryTo (ApplicationFolders::getFactoryLibraryFolder()));
            processor = std::make_unique<PluginProcessor>();
            processor->prepareToPlay (sampleRate, 480);
        }

        void addEmptyPlugin()
        {
            processor->addOwnPlugin (node (ids::PLUGIN, { { ids::pluginId, 0 } }));
            ASSERT_TRUE (processor->getOwnPlugin().isValid());
        }

        /** Our PLUGIN's children as "TYPE widgetId" */
        juce::String childTypes() const
        {
            // A child without a widgetId leaves a trailing space that trim removes, so a group
            // reads as plain "GROUP". While our PLUGIN does not exist yet, the loop runs over an
            // invalid tree and the result is empty.
            juce::StringArray types;

            for (const auto& child : processor->getOwnPlugin())
                types.add ((child.getType().toString() + " " + child.getProperty (ids::widgetId).toString()).trim());

            return types.joinIntoString (",");
        }

        // Walks the tree depth first and keeps duplicates, so comparing the list also checks how
        // many SENDs there are.
        static void collectSends (const juce::ValueTree& node, juce::StringArray& destinations)
        {
            for (const auto& child : node)
            {
                if (child.hasType (ids::SEND))
                    destinations.add (child.getProperty (ids::destination).toString());

                collectSends (child, destinations);
            }
        }

        // Declared before the processor, so it is built first and destroyed last.
        ProcessorWorld world;
        std::unique_ptr<PluginProcessor> processor;
    };

    // Written in child order, so the same widgets in another order fail too.
    const juce::String lessonChildTypes { "GROUP,GROUP,GROUP,GROUP,PAD 7,PAD 10,PROGRESS 8,SVG_WIDGET 4,SVG_WIDGET 5,SVG_WIDGET 6,"
                                         "TEXT_WIDGET 9,TEXT_WIDGET 11,TEXT_WIDGET 12" };
}

TEST_F (OnboardingLessonTest, theLessonLoadsOnlyOverAnEmptyPlaygroundOrAnUntouchedWelcome)
{
    struct Row
    {
        const char* name;
        juce::String presetToSelect;   // empty: none
        bool changeAfterwards;
        bool loads;
    };

    for (const auto& row : { Row { "empty playground", {}, false, true },
                             Row { "WELCOME as it came", "WELCOME", false, true },
                             Row { "WELCOME changed", "WELCOME", true, false },
                             Row { "another preset", "DRUM", false, false } })
    {
        SCOPED_TRACE (row.name);
        // The fixture has run SetUp once already; running it again per row gives each row a
        // processor of its own, while the world is shared by the rows.
        SetUp();
        addEmptyPlugin();

        if (row.presetToSelect.isNotEmpty())
            ASSERT_TRUE (FactoryPresets::selectFactoryPreset (*processor, row.presetToSelect));

        // The flag leaves the children as they were, so this row shows a refusal even though
        // WELCOME's widgets are unchanged.
        if (row.changeAfterwards)
            processor->setDirty (true);

        const auto before = childTypes();
        processor->startOnboardingLesson();

        if (row.loads)
        {
            EXPECT_EQ (childTypes(), lessonChildTypes);
            EXPECT_EQ (processor->getUndoManager().getUndoDescription(), "Onboarding lesson");
        }
        else
        {
            EXPECT_EQ (childTypes(), before);
            // With no children beforehand, the equality above could not tell a refusal from a
            // playground that was empty all along.
            EXPECT_TRUE (before.isNotEmpty());
        }

        // Without this, the next SetUp would build its processor while this one is still alive,
        // because the assignment destroys the old one last.
        processor.reset();
    }
}

TEST_F (OnboardingLessonTest, aLessonAskedForBeforeThePlaygroundExistsStartsWhenItComes)
{
    ASSERT_FALSE (processor->getOwnPlugin().isValid());
    // With no PLUGIN to load into, the request is kept in lessonPending rather than dropped, and
    // the flag falls once the lesson has loaded.
    processor->startOnboardingLesson();
    EXPECT_TRUE (processor->lessonPending.load());

    // The session puts our PLUGIN into the map, with the first-run preset; the untouched WELCOME gives way
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return childTypes() == lessonChildTypes; }, lessonWaitMs))
        << childTypes();
    EXPECT_FALSE (processor->lessonPending.load());
}

TEST_F (OnboardingLessonTest, theLastStepLeavesTheFourInstrumentsAndNoSendAimedAtWhatIsGone)
{
    addEmptyPlugin();
    processor->startOnboardingLesson();
    ASSERT_EQ (childTypes(), lessonChildTypes);

    // Every lesson sample is in the factory library
    for (const auto& instrument : PlaygroundModel::listPlaygroundInstruments (processor->getOwnPlugin()))
    {
        const auto sound = PlaygroundModel::findInstrumentGroup (processor->getOwnPlugin(), instrument.soundSourceId);
        // Takes the first sound of the kit. A missing node yields invalid trees down the chain and
        // so an empty path, which the prefix check below reports.
        const auto path = ::findSoundSource (sound).getChildWithName (SoundIds::KIT).getChild (0).getProperty (SoundIds::samplePath).toString();
        EXPECT_TRUE (path.startsWith ("FACTORY_LIB/Onboarding/")) << path;
        EXPECT_TRUE (ApplicationFolders::resolveSessionSamplePath (path, {}).existsAsFile()) << path;
    }

    // The last step, as the session plays it: the hidden text's cue becomes "complete"
    auto cueWidget = processor->getOwnPlugin().getChildWithProperty (ids::widgetId, 11);
    ASSERT_TRUE (cueWidget.hasType (ids::TEXT_WIDGET));
    // Written without the undo manager, so the cue adds no undo step. The processor reacts during
    // this call: lessonFinished is read right after it, before the message loop runs, whereas the
    // removal of the widgets is waited for.
    cueWidget.setProperty (OnboardingLesson::cue, OnboardingLesson::completeCue, nullptr);
    EXPECT_TRUE (processor->lessonFinished.load());

    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return childTypes() == "GROUP,GROUP,GROUP,GROUP"; }, lessonWaitMs))
        << childTypes();

    juce::StringArray destinations;
    collectSends (processor->getOwnPlugin(), destinations);
    // Clearing up must spare a SEND whose target remains: the one to lesson_kick is still there,
    // exactly once.
    EXPECT_EQ (destinations, juce::StringArray ({ "sound-source:lesson_kick" }));

    std::set<int> pipelineIds;
    collectPipelineIds (processor->getOwnPlugin(), pipelineIds);
    EXPECT_TRUE (PlaygroundModel::collectDanglingSends (processor->getOwnPlugin(), pipelineIds,
                                                        PlaygroundModel::collectWidgetIds (processor->getOwnPlugin())).empty());

    // No ACTION is left empty; the finish is one undo step that brings the lesson back
    std::function<int (const juce::ValueTree&)> emptyActions = [&] (const juce::ValueTree& n)
    {
        // Counts this node if it is an ACTION without children, then adds its subtree. A SEND
        // removed without the ACTION around it would show up here.
        auto count = n.hasType (ids::ACTION) && n.getNumChildren() == 0 ? 1 : 0;

        for (const auto& child : n)
            count += emptyActions (child);

        return count;
    };

    EXPECT_EQ (emptyActions (processor->getOwnPlugin()), 0);
    EXPECT_EQ (processor->getUndoManager().getUndoDescription(), "Finish onboarding lesson");
    ASSERT_TRUE (processor->getUndoManager().undo());
    EXPECT_EQ (childTypes(), lessonChildTypes);
}

TEST (DanglingDestinationTest, onlyPipelineAndWidgetNumbersThatAreGoneDangle)
{
    const std::set<int> pipelines { 10, 30 };
    const std::set<int> widgets { 0, 1 };

    // The number after the first colon decides: "pipeline:11:0" dangles because 11 is not in {10,
    // 30}, "widget:12:value" because 12 is not in {0, 1}. "pipeline:1a:0" has no proper number and
    // "sound-source:11" is of another kind, so neither dangles.
    const std::vector<std::pair<const char*, bool>> cases {
        { "pipeline:10:2", false },
        { "pipeline:11:0", true },
        { "pipeline:30", false },
        { "widget:1", false },
        { "widget:11", true },
        { "widget:12:value", true },
        { "sound-source:lesson_kick", false },
        { "sound-source:11", false },
        { "pipeline:1a:0", false },
        { "pipeline", false },
        { "widget:", false },
        { "", false },
    };

    for (const auto& [destination, dangling] : cases)
    {
        juce::ValueTree send (gd_touchfield::TouchFieldIds::SEND);
        send.setProperty (gd_touchfield::TouchFieldIds::destination, destination, nullptr);
        EXPECT_EQ (PlaygroundModel::isDanglingDestination (send, pipelines, widgets), dangling) << destination;
    }
}
