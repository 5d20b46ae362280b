/*
 * Renders one engine through a fixed-block processor and checks that the sizes of the host's
 * blocks do not change a single sample. Two identical roads get the same note, one fed with even
 * blocks and the other with uneven ones, and the pitch of the result is then measured with SoX.
 */
#include "SamplerTestSupport.h"

#include <core/FixedBlockAudioProcessor.h>
#include <core/InstrumentBusMixer.h>

using namespace sampler_test;

namespace
{
    /** The audio road in small: fixed blocks of 32 in which one instrument engine renders onto its bus. */
    struct EngineRoad : FixedBlockAudioProcessor<float>
    {
        EngineRoad (const juce::File& sample)
        {
            engine.prepare (renderRate, 512);
            juce::ValueTree kit (SoundIds::KIT);
            kit.appendChild (makeSoundNode (sample.getFullPathName(), flatGated ({ { SoundIds::playbackRootNote, 60.0 } })), nullptr);
            engine.rebuild (kit, {});

            mixer.prepare (32);
            // Bus 0 starts at channel 0 and bus 1 at channel 2, while -1 marks a bus that is off.
            // The test plays on bus 1, which is why run copies channels 2 and 3.
            mixer.setBusFirstChannels ({ 0, 2, -1, -1, -1 });
            prepare (4096, 4);
        }

        void processFixedBlock (juce::AudioBuffer<float>& block, juce::MidiBuffer&) override
        {
            block.clear();
            mixer.renderEngine (engine, block, false, renderRate);
        }

        juce::AudioBuffer<float> run (const std::vector<int>& hostBlocks, int total)
        {
            juce::AudioBuffer<float> output (2, total);
            juce::MidiBuffer midi;
            int done = 0;

            for (size_t i = 0; done < total; ++i)
            {
                // The sizes repeat in a cycle, and the last block is cut so that the output ends
                // exactly at the total.
                const auto size = juce::jmin (hostBlocks[i % hostBlocks.size()], total - done);
                juce::AudioBuffer<float> host (4, size);
                host.clear();
                process (host, midi);
                output.copyFrom (0, done, host, 2, 0, size);
                output.copyFrom (1, done, host, 3, 0, size);
                done += size;
            }

            return output;
        }

        NBSamplerEngine engine;
        InstrumentBusMixer mixer;
    };
}

TEST (AudioRoad, anEngineSoundsTheSameWhateverTheHostBlockSizes)
{
    ScratchFolder scratch;
    const auto sample = makeSample (scratch.file ("sine440.wav"), "-r 48000 -c 1 -b 16", "synth 1 sine 440 gain -3");

    EngineRoad steady (sample), ragged (sample);
    steady.engine.outputBus = 1;
    ragged.engine.outputBus = 1;
    steady.engine.queueNote (juce::MidiMessage::noteOn (1, 72, 1.0f), 0);
    ragged.engine.queueNote (juce::MidiMessage::noteOn (1, 72, 1.0f), 0);

    const auto reference = steady.run ({ 32 }, 24000);
    // These sizes lie below, at and above the inner block of 32, up to the 4096 that the processor
    // was prepared for.
    const auto output = ragged.run ({ 100, 10, 1, 31, 33, 512, 4096, 28 }, 24000);

    for (int i = 0; i < 24000; ++i)
        ASSERT_EQ (output.getSample (0, i), reference.getSample (0, i)) << "sample " << i;

    const auto file = scratch.file ("road.wav");
    writeWav (file, output, renderRate);
    const auto measured = runSox ({ file.getFullPathName(), "-n", "remix", "1", "trim", "0.05", "0.4", "stat" });
    // Note 72 is an octave above the root note 60, so the 440 Hz sample sounds at 880 Hz. The
    // tolerance is one percent.
    EXPECT_NEAR (readSoxNumber (measured.output, "Rough   frequency"), 880.0, 8.8);
}
