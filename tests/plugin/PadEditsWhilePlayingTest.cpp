// Pads edited while they are held: every instrument that sounds a held note gets its note-off, whatever the edit
// does to the pad that played it, also when another instrument's pad goes on holding the same note number.

#include "InstrumentTestSupport.h"

using namespace instrument_test;

namespace
{
    constexpr int blockSize = 480;
    constexpr int tenMs = 480;

    struct PadEditsWhilePlayingTest : public ::testing::Test
    {
        void SetUp() override
        {
            TAVO_REQUIRE_PRIVATE_NETWORK();
            tone = sampler_test::makeSample (world.file ("tone.wav"), "-r 48000 -c 1 -b 16", "synth 4 sine 440");
        }

        void startProcessor()
        {
            processor.reset();
            processor = std::make_unique<PluginProcessor>();
            processor->enableAllBuses();
            processor->prepareToPlay (sampleRate, blockSize);
        }

        bool waitForSounds (const juce::String& id, size_t count)     { return instrument_test::waitForSounds (*processor, id, count); }

        juce::AudioBuffer<float> render (int numSamples, const std::vector<juce::MidiMessage>& events = {})
        {
            return renderBlocks (*processor, numSamples, blockSize, events);
        }

        ProcessorWorld world;
        std::unique_ptr<PluginProcessor> processor;
        juce::File tone;
    };
}

// Every instrument's first sound lies on note 0, so pads of different instruments play one note number
TEST_F (PadEditsWhilePlayingTest, aHeldPadRemovedWhileAnotherInstrumentHoldsTheSameNoteEndsItsNote)
{
    struct Edit
    {
        const char* name;
        std::function<void (PluginProcessor&, juce::ValueTree&)> apply;
    };

    const std::vector<Edit> edits {
        { "the pad deleted", [] (PluginProcessor& p, juce::ValueTree&) { p.performSessionEdit ("Delete pad", [&] { EXPECT_TRUE (p.deletePad (2)); }); } },
        { "the pad's NOTE removed", [] (PluginProcessor&, juce::ValueTree& plugin)
          {
              auto touch = findPad (plugin, 2).getChildWithName (ids::TOUCH);
              touch.removeChild (touch.getChildWithName (ids::NOTE), nullptr);
          } },
    };

    for (const auto& edit : edits)
    {
        SCOPED_TRACE (edit.name);
        startProcessor();
        auto plugin = addPlugin (*processor, { makeInstrument ("inst_a", kitOf ({ { 60, tone } }), { { 1, 36, { 60 } } }),
                                               makeInstrument ("inst_b", kitOf ({ { 60, tone }, { 62, tone } }),
                                                               { { 2, 37, { 60 } }, { 3, 38, { 62 } } },
                                                               { { KitPadIds::outputBus, 1 } }) });
        ASSERT_TRUE (waitForSounds ("inst_a", 1) && waitForSounds ("inst_b", 2));

        auto held = render (4 * blockSize, { juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127),
                                             juce::MidiMessage::noteOn (1, 37, (juce::uint8) 127) });
        ASSERT_GT (held.getMagnitude (0, 2 * blockSize, 2 * blockSize), 0.1f) << "instrument A on channels 1-2";
        ASSERT_GT (held.getMagnitude (2, 2 * blockSize, 2 * blockSize), 0.1f) << "instrument B on channels 3-4";

        edit.apply (*processor, plugin);
        tavo_test::runMessageLoopFor (100);

        auto released = render (8 * blockSize, { juce::MidiMessage::noteOff (1, 36), juce::MidiMessage::noteOff (1, 37) });
        EXPECT_LE (soundingSamples (released, 0), tenMs) << "instrument A's note ends with its touch";
        EXPECT_LE (soundingSamples (released, 2), tenMs) << "instrument B's note ends with the edit";
    }
}
