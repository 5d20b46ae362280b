// Pads edited while they are held: every instrument that sounds a held note gets its note-off, whatever the edit
// does to the pad that played it, also when another instrument's pad goes on holding the same note number.

#include "InstrumentTestSupport.h"

using namespace instrument_test;

namespace
{
    // Both constants are sample counts: at 48 kHz, 480 samples last ten milliseconds. They are
    // equal by value only; blockSize shapes the rendering while tenMs bounds how long a released
    // note may still sound.
    constexpr int blockSize = 480;
    constexpr int tenMs = 480;

    // The processor is not built in SetUp, because each edit in a test's table needs a fresh one.
    // The tests call startProcessor inside their loops, then add instruments, wait for the sounds
    // and only then render.
    struct PadEditsWhilePlayingTest : public ::testing::Test
    {
        void SetUp() override
        {
            TAVO_REQUIRE_PRIVATE_NETWORK();
            // The tone must outlast every render, or a note could fall silent by running out
            // instead of by its note-off. Four seconds at 48 kHz are 192000 samples; the longest
            // case here renders 5055 + 1440 + 5760 = 12255.
            tone = sampler_test::makeSample (world.file ("tone.wav"), "-r 48000 -c 1 -b 16", "synth 4 sine 440");
        }

        void startProcessor()
        {
            // make_unique runs before the assignment frees the old object, so without this reset
            // two processors would be alive at once.
            processor.reset();
            processor = std::make_unique<PluginProcessor>();
            // The buses are enabled before prepareToPlay, so the processor is prepared with its
            // final channel layout. The first test reads instrument B on channels 3-4, beyond the
            // first stereo pair.
            processor->enableAllBuses();
            processor->prepareToPlay (sampleRate, blockSize);
        }

        bool waitForSounds (const juce::String& id, size_t count)     { return instrument_test::waitForSounds (*processor, id, count); }

        juce::AudioBuffer<float> render (int numSamples, const std::vector<juce::MidiMessage>& events = {})
        {
            return renderBlocks (*processor, numSamples, blockSize, events);
        }

        // Declared before the processor so that it is destroyed after it: members go in reverse
        // order.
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

    // Both edits hit pad 2 while it is held, one through the processor's session edit and one
    // straight on the tree. Either way the later note-off for 37 no longer finds a NOTE on that
    // pad to release, so the edit itself has to end the sound.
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
        // A pad reads as widget id, gesture note, then the kit notes it plays: { 2, 37, { 60 } }
        // is pad 2, struck by host note 37, playing 60. Output bus 1 puts instrument B on channels
        // 3-4, so each instrument can be measured alone. Pad 3 keeps B from being left without
        // pads after the edit.
        auto plugin = addPlugin (*processor, { makeInstrument ("inst_a", kitOf ({ { 60, tone } }), { { 1, 36, { 60 } } }),
                                               makeInstrument ("inst_b", kitOf ({ { 60, tone }, { 62, tone } }),
                                                               { { 2, 37, { 60 } }, { 3, 38, { 62 } } },
                                                               { { KitPadIds::outputBus, 1 } }) });
        ASSERT_TRUE (waitForSounds ("inst_a", 1) && waitForSounds ("inst_b", 2));

        // Of the 1920 samples rendered, only the second half is measured, so the check shows notes
        // that are still held rather than just their attack.
        auto held = render (4 * blockSize, { juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127),
                                             juce::MidiMessage::noteOn (1, 37, (juce::uint8) 127) });
        ASSERT_GT (held.getMagnitude (0, 2 * blockSize, 2 * blockSize), 0.1f) << "instrument A on channels 1-2";
        ASSERT_GT (held.getMagnitude (2, 2 * blockSize, 2 * blockSize), 0.1f) << "instrument B on channels 3-4";

        edit.apply (*processor, plugin);
        // Lets messages posted by the edit be delivered before the next block is rendered.
        tavo_test::runMessageLoopFor (100);

        // The render is 3840 samples long, so a note left hanging would run far past the 480
        // allowed.
        auto released = render (8 * blockSize, { juce::MidiMessage::noteOff (1, 36), juce::MidiMessage::noteOff (1, 37) });
        EXPECT_LE (soundingSamples (released, 0), tenMs) << "instrument A's note ends with its touch";
        EXPECT_LE (soundingSamples (released, 2), tenMs) << "instrument B's note ends with the edit";
    }
}

namespace
{
    /** Host blocks of changing sizes, with (sample, message) events at their host positions; every output channel. */
    juce::AudioBuffer<float> renderChangingBlocks (PluginProcessor& processor, int numSamples,
                                                   const std::vector<std::pair<int, juce::MidiMessage>>& events = {})
    {
        // The sizes repeat after 5252 samples and start over with every call. Blocks therefore
        // begin at 0, 1, 8, 39, 71, 104, 604, 1116 and so on; 500, 512 and 4096 exceed the block
        // size given to prepareToPlay.
        static const std::vector<int> sizes { 1, 7, 31, 32, 33, 500, 512, 4096, 33, 7 };
        const auto channels = processor.getTotalNumOutputChannels();
        juce::AudioBuffer<float> whole (channels, numSamples);
        juce::MidiBuffer midi;
        int done = 0;

        for (size_t i = 0; done < numSamples; ++i)
        {
            // The last block is cut to what remains: for 960 samples, the block at 604 gets 356
            // instead of 512.
            const auto size = juce::jmin (sizes[i % sizes.size()], numSamples - done);
            juce::AudioBuffer<float> block (channels, size);
            block.clear();
            // The buffer is reused, so events left in it would be played again in the next block.
            midi.clear();

            // The half-open range puts an event in exactly one block, at an offset from that
            // block's start: sample 511 lies in the block at 104, at offset 407. Events at or past
            // numSamples are not sent.
            for (const auto& [sample, event] : events)
                if (sample >= done && sample < done + size)
                    midi.addEvent (event, sample - done);

            processor.processBlock (block, midi);

            for (int ch = 0; ch < channels; ++ch)
                whole.copyFrom (ch, done, block, ch, 0, size);

            done += size;
        }

        return whole;
    }
}

// Whatever the edit does to the pad a host note holds, that note ends when the host lets go of it, or before
TEST_F (PadEditsWhilePlayingTest, aHostNoteHeldThroughAMapEditEndsWhenTheHostLetsGo)
{
    struct Edit
    {
        const char* name;
        std::function<void (PluginProcessor&, juce::ValueTree&)> apply;
    };

    // A ValueTree refers to shared data, so changing the returned copy changes the plugin's own
    // tree. The edits capture this lambda by reference, so it has to live as long as their table.
    const auto touchOf = [] (juce::ValueTree& plugin, int widgetId) { return findPad (plugin, widgetId).getChildWithName (ids::TOUCH); };

    const std::vector<Edit> edits {
        { "the NOTE's number changed", [&] (PluginProcessor&, juce::ValueTree& plugin)
          { touchOf (plugin, 1).getChildWithName (ids::NOTE).setProperty (ids::note, 62, nullptr); } },
        { "the NOTE's velocity changed", [&] (PluginProcessor&, juce::ValueTree& plugin)
          { touchOf (plugin, 1).getChildWithName (ids::NOTE).setProperty (ids::velocity, 40, nullptr); } },
        { "the pad's gesture note changed", [&] (PluginProcessor&, juce::ValueTree& plugin)
          { touchOf (plugin, 1).setProperty (ids::note, 40, nullptr); } },
        { "the pad's gesture note taken by the other pad", [&] (PluginProcessor& p, juce::ValueTree& plugin)
          {
              // After the swap, the host's note-off for 36 matches pad 2, which never started a
              // note, while the sounding pad 1 answers to 40. The release has to follow the note
              // that was started, not the current map.
              p.performSessionEdit ("Swap notes", [&]
              {
                  touchOf (plugin, 1).setProperty (ids::note, 40, nullptr);
                  touchOf (plugin, 2).setProperty (ids::note, 36, nullptr);
              });
          } },
        { "the pad's gesture note given to a pad of the other instrument as well", [&] (PluginProcessor&, juce::ValueTree& plugin)
          { touchOf (plugin, 3).setProperty (ids::note, 36, nullptr); } },
        { "a pad with the pad's gesture note added to the other instrument", [&] (PluginProcessor&, juce::ValueTree& plugin)
          { findPad (plugin, 3).getParent().appendChild (makePad ({ 4, 36, { 64 } }), nullptr); } },
        { "the pad's gesture note removed", [&] (PluginProcessor&, juce::ValueTree& plugin)
          { touchOf (plugin, 1).removeProperty (ids::note, nullptr); } },
        { "a second NOTE added to the pad", [&] (PluginProcessor&, juce::ValueTree& plugin)
          { touchOf (plugin, 1).appendChild (node (ids::NOTE, { { ids::note, 62 }, { ids::velocity, 127 } }), nullptr); } },
        { "the pad deleted and the delete undone", [] (PluginProcessor& p, juce::ValueTree&)
          {
              p.performSessionEdit ("Delete pad", [&] { EXPECT_TRUE (p.deletePad (1)); });
              // The pad is back with gesture note 36, but its note began before the delete.
              EXPECT_TRUE (p.getUndoManager().undo());
          } },
        { "the pad's pipeline renumbered", [&] (PluginProcessor&, juce::ValueTree& plugin)
          { touchOf (plugin, 1).setProperty (ids::pipelineId, 999, nullptr); } },
        { "the pad hidden", [] (PluginProcessor&, juce::ValueTree& plugin)
          { findPad (plugin, 1).setProperty (ids::visible, false, nullptr); } },
        { "the pad moved in its group", [] (PluginProcessor& p, juce::ValueTree&) { p.movePad (1, 1); } },
        { "the pad duplicated", [] (PluginProcessor& p, juce::ValueTree&) { EXPECT_GE (p.duplicatePad (1), 0); } },
        { "the pad grouped into the other instrument", [] (PluginProcessor& p, juce::ValueTree&)
          { EXPECT_EQ (p.groupPads ({ 3, 1 }), "inst_b"); } },
        { "the instrument removed and the removal undone", [] (PluginProcessor& p, juce::ValueTree&)
          {
              EXPECT_TRUE (p.removeInstrument ("inst_a"));
              EXPECT_TRUE (p.getUndoManager().undo());
          } },
        { "the instrument's sound source renamed", [] (PluginProcessor&, juce::ValueTree& plugin)
          { findSoundSource (plugin, "inst_a").setProperty (ids::id, "inst_c", nullptr); } },
    };

    for (const auto& edit : edits)
    {
        // With the block starts above, these positions fall on a block's first sample (0 and 1)
        // and inside blocks: 31 at offset 23, 4095 at offset 2979 of the 4096-sample block.
        for (const auto onAt : { 0, 1, 31, 32, 33, 511, 4095 })
        {
            SCOPED_TRACE (juce::String (edit.name) + ", note-on at sample " + juce::String (onAt));
            startProcessor();
            auto plugin = addPlugin (*processor, { makeInstrument ("inst_a", kitOf ({ { 60, tone }, { 62, tone } }),
                                                                   { { 1, 36, { 60 } }, { 2, 37, { 62 } } }),
                                                   makeInstrument ("inst_b", kitOf ({ { 64, tone } }), { { 3, 38, { 64 } } }) });
            ASSERT_TRUE (waitForSounds ("inst_a", 2) && waitForSounds ("inst_b", 1));

            auto held = renderChangingBlocks (*processor, onAt + 2 * blockSize,
                                              { { onAt, juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127) } });
            ASSERT_GT (held.getMagnitude (0, onAt + blockSize, blockSize), 0.1f) << "the pad sounds before the edit";

            edit.apply (*processor, plugin);
            tavo_test::runMessageLoopFor (50);
            // An edit that changes a kit ends the old kit's notes once the new kit is in, which it is before the
            // host lets go (the kits load on the loader's thread, however long that takes)
            ASSERT_TRUE (processor->waitForPendingLoads (engineWaitMs)) << "the edit's kits are in";
            // This output is discarded, since the note may either sound on or have been ended by
            // the edit; both are allowed until the note-off.
            renderChangingBlocks (*processor, 3 * blockSize);

            // Positions count from the start of this call, so the note-off comes at onAt again.
            // The 5760 samples must exceed the limit of onAt + 960, or a hanging note could pass:
            // at onAt 4095 the limit is 5055, leaving 705 samples to expose it.
            auto released = renderChangingBlocks (*processor, 12 * blockSize,
                                                  { { onAt, juce::MidiMessage::noteOff (1, 36) } });
            EXPECT_LE (soundingSamples (released, 0), onAt + 2 * tenMs) << "the note ends with the host's note-off";
        }
    }
}
