// A kit at its voice limit, played through the processor: which sounding note a new one takes the voice of.

#include "InstrumentTestSupport.h"

namespace voice_limit_test
{
using namespace instrument_test;

namespace
{
    constexpr int blockSize = 480;
    constexpr int tenMs = 480;

    // Sounds by note; the sound ids follow kitOf's order, from 1
    constexpr int heldNote = 52;        // the note that must go on sounding, alone on the left channel
    constexpr int chokedNote = 50;      // sound id 2, cut by the cutter
    constexpr int lowNote = 48;
    constexpr int cutterNote = 55;
    constexpr int newNote = 57;

    struct VoiceLimitTest : public ::testing::Test
    {
        void SetUp() override
        {
            TAVO_REQUIRE_PRIVATE_NETWORK();
            tone = sampler_test::makeSample (world.file ("tone.wav"), "-r 48000 -c 1 -b 16", "synth 4 sine 440");
        }

        /** An instrument of four voices with one pad per sound, each pad touched by its own note; the held note
            plays on the left only, every other note on the right only. */
        void startInstrument (const std::map<int, std::map<juce::Identifier, juce::var>>& propertiesByNote)
        {
            processor = std::make_unique<PluginProcessor>();
            processor->enableAllBuses();
            processor->prepareToPlay (sampleRate, blockSize);

            auto kit = kitOf ({ { lowNote, tone }, { chokedNote, tone }, { heldNote, tone }, { cutterNote, tone }, { newNote, tone } });
            kit.setProperty (SoundIds::numVoices, 4, nullptr);

            for (auto sound : kit)
            {
                const auto note = (int) sound[SoundIds::minNote];
                sound.setProperty (SoundIds::pan, note == heldNote ? -1.0 : 1.0, nullptr);
                sound.setProperty (SoundIds::chokeReleaseTime, 400.0, nullptr);

                if (const auto found = propertiesByNote.find (note); found != propertiesByNote.end())
                    for (const auto& [name, value] : found->second)
                        sound.setProperty (name, value, nullptr);
            }

            std::vector<PadSpec> pads;
            float x = 0.0f;

            for (auto note : { lowNote, chokedNote, heldNote, cutterNote, newNote })
            {
                pads.push_back ({ note, note, { note }, x });
                x += 0.17f;
            }

            addPlugin (*processor, { makeInstrument ("inst", kit, pads) });
            ASSERT_TRUE (waitForSounds (*processor, "inst", 5));
        }

        juce::AudioBuffer<float> render (int numSamples, const std::vector<juce::MidiMessage>& events = {})
        {
            return renderBlocks (*processor, numSamples, blockSize, events);
        }

        ProcessorWorld world;
        std::unique_ptr<PluginProcessor> processor;
        juce::File tone;
    };
}

// Four voices: the held note, the choked note fading over 400 ms, the lowest and the highest held notes. The
// choked note is on its way out; the new note takes its voice, not that of a note whose key is still down.
TEST_F (VoiceLimitTest, aNewNoteAtTheLimitTakesTheVoiceOfAChokedNoteBeforeAHeldOne)
{
    struct ChokedSound
    {
        const char* name;
        std::map<juce::Identifier, juce::var> properties;
    };

    // Either way the choke fade is what ends the choked note, not its own envelope
    const std::vector<ChokedSound> cases {
        { "gated, with a release as long as the fade", { { SoundIds::gainRelease, 400.0 } } },
        { "one-shot, held for seconds", { { SoundIds::gainEnvTrigger, true }, { SoundIds::gainHold, 3000.0 } } },
    };

    for (const auto& row : cases)
    {
        SCOPED_TRACE (row.name);
        startInstrument ({ { chokedNote, row.properties }, { cutterNote, { { SoundIds::cuts, "2" } } } });

        // The held note is the oldest: the choked one is younger, and both lie between the lowest and the
        // highest, so neither is protected as an outer note.
        for (auto note : { heldNote, chokedNote, lowNote, cutterNote })
            render (2 * blockSize, { juce::MidiMessage::noteOn (1, note, (juce::uint8) 127) });

        const auto before = render (4 * blockSize);
        ASSERT_GT (before.getMagnitude (0, 0, before.getNumSamples()), 0.2f) << "the held note sounds on the left";
        ASSERT_GT (before.getMagnitude (1, 0, before.getNumSamples()), 0.2f) << "the others sound on the right";

        const auto after = render (20 * blockSize, { juce::MidiMessage::noteOn (1, newNote, (juce::uint8) 127) });
        EXPECT_GT (after.getMagnitude (0, after.getNumSamples() - 4 * blockSize, 4 * blockSize), 0.2f)
            << "the held note goes on sounding after the new note starts";
        EXPECT_GT (after.getMagnitude (1, after.getNumSamples() - 4 * blockSize, 4 * blockSize), 0.2f)
            << "the new note sounds";

        const auto released = render (8 * blockSize, { juce::MidiMessage::noteOff (1, heldNote), juce::MidiMessage::noteOff (1, chokedNote),
                                                       juce::MidiMessage::noteOff (1, lowNote), juce::MidiMessage::noteOff (1, cutterNote),
                                                       juce::MidiMessage::noteOff (1, newNote) });
        EXPECT_LE (soundingSamples (released, 0), tenMs) << "the held note ends with its key";
        processor.reset();
    }
}

// Four voices held: the held note (the oldest), the note to be cut, the lowest and the highest. A note that
// cuts one of them ends that one anyway; it takes its voice rather than end a second, held note as well.
TEST_F (VoiceLimitTest, aNoteAtTheLimitThatCutsASoundingNoteTakesItsVoice)
{
    startInstrument ({ { newNote, { { SoundIds::cuts, "2" } } } });

    for (auto note : { heldNote, chokedNote, lowNote, cutterNote })
        render (2 * blockSize, { juce::MidiMessage::noteOn (1, note, (juce::uint8) 127) });

    const auto before = render (4 * blockSize);
    ASSERT_GT (before.getMagnitude (0, 0, before.getNumSamples()), 0.2f) << "the held note sounds on the left";

    // The highest note now: the cut note's voice is neither the lowest nor the highest
    const auto after = render (20 * blockSize, { juce::MidiMessage::noteOn (1, newNote, (juce::uint8) 127) });
    EXPECT_GT (after.getMagnitude (0, after.getNumSamples() - 4 * blockSize, 4 * blockSize), 0.2f)
        << "the held note goes on sounding after the cutting note starts";
    EXPECT_GT (after.getMagnitude (1, after.getNumSamples() - 4 * blockSize, 4 * blockSize), 0.2f)
        << "the cutting note sounds";
}
}
