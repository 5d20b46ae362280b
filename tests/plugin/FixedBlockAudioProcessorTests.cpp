/*
 * Checks that host blocks of changing sizes are cut into fixed blocks of 32 samples with a
 * constant delay of 32 samples. PassThrough leaves the audio as it is and logs on one running time
 * line where fixed blocks and MIDI events fall. runImpulses feeds single non-zero samples through
 * a list of host block sizes and joins the output, so a test can compare positions before and
 * after. The processor is prepared with a largest block size and a channel count before the first
 * block is processed.
 */
#include <core/FixedBlockAudioProcessor.h>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace
{
    constexpr int fixedBlock = 32;

    /** Passes its delayed input through and notes where each fixed block and each MIDI event fell. */
    struct PassThrough : FixedBlockAudioProcessor<float>
    {
        // An event's position is relative to its fixed block, so the events are logged before
        // blockStart moves on: one at 12 in the third block is noted as 64 + 12 = 76. The
        // parameter hides the constant of the same name, so blockStart advances by the length
        // really received.
        void processFixedBlock (juce::AudioBuffer<float>& fixedBlock, juce::MidiBuffer& midi) override
        {
            for (const auto metadata : midi)
                eventTimes.push_back (blockStart + metadata.samplePosition);

            blockStarts.push_back (blockStart);
            blockStart += fixedBlock.getNumSamples();
        }

        std::vector<long> blockStarts;
        std::vector<long> eventTimes;
        long blockStart = 0;
    };

    struct SizeCase
    {
        const char* name;
        std::vector<int> hostBlocks;
    };

    // gtest uses this operator to print a parameter, so a failing case shows its name instead of
    // raw bytes.
    std::ostream& operator<< (std::ostream& out, const SizeCase& row)   { return out << row.name; }

    /** Feeds impulses through host blocks of the given sizes; returns the output. */
    std::vector<float> runImpulses (PassThrough& processor, const std::vector<int>& sizes, const std::vector<long>& impulses,
                                    int channels = 2)
    {
        std::vector<float> output;
        // Position of the current host block's first sample, counted from the start of the run.
        long time = 0;
        juce::MidiBuffer midi;

        for (auto size : sizes)
        {
            juce::AudioBuffer<float> buffer (channels, size);
            buffer.clear();

            // The range is half open, so an impulse on the border of two host blocks is set once.
            // One at 103 lands at index 3 of a block that starts at 100. Channels get 1, 2 and so
            // on, which makes swapped or copied channels show up.
            for (auto impulse : impulses)
                if (impulse >= time && impulse < time + size)
                    for (int channel = 0; channel < channels; ++channel)
                        buffer.setSample (channel, (int) (impulse - time), 1.0f + (float) channel);

            processor.process (buffer, midi);

            for (int i = 0; i < size; ++i)
            {
                output.push_back (buffer.getSample (0, i));
                // With two channels the last must hold twice the first, in silence as well; with
                // one channel the sample is compared with itself.
                EXPECT_EQ (buffer.getSample (channels - 1, i), buffer.getSample (0, i) * (float) channels) << "channel mismatch";
            }

            time += size;
        }

        return output;
    }
}

class FixedBlockSizes : public testing::TestWithParam<SizeCase> {};

TEST_P (FixedBlockSizes, anImpulseComesOutExactlyThirtyTwoSamplesLater)
{
    const auto& row = GetParam();
    PassThrough processor;
    processor.prepare (4096, 2);

    std::vector<int> sizes;

    for (int repeat = 0; repeat < 12; ++repeat)
        sizes.insert (sizes.end(), row.hostBlocks.begin(), row.hostBlocks.end());

    long total = 0;

    for (auto size : sizes)
        total += size;

    std::vector<long> impulses;

    // Impulses end early enough for their delayed copies to come out within the run. As 97 shares
    // no factor with 32, they fall at changing places in the fixed blocks. Twelve blocks of 100
    // give impulses from 3 to 1167, the last heard at 1199, the final sample.
    for (long t = 3; t + fixedBlock < total; t += 97)
        impulses.push_back (t);

    const auto output = runImpulses (processor, sizes, impulses);

    std::vector<long> heard;

    for (size_t i = 0; i < output.size(); ++i)
        if (output[i] != 0.0f)
            heard.push_back ((long) i);

    // Equal sizes have to be asserted first, because the loop below uses the impulse index on both
    // lists.
    ASSERT_EQ (heard.size(), impulses.size());

    for (size_t i = 0; i < impulses.size(); ++i)
        EXPECT_EQ (heard[i], impulses[i] + fixedBlock);

    // blockStart grows by the length of each block received, so multiples of 32 here show that no
    // earlier block was shorter or longer.
    for (size_t i = 0; i < processor.blockStarts.size(); ++i)
        EXPECT_EQ (processor.blockStarts[i], (long) i * fixedBlock);

    EXPECT_EQ (processor.getFixedBlockLatency(), 32);
}

INSTANTIATE_TEST_SUITE_P (HostBlocks, FixedBlockSizes, testing::Values (
    SizeCase { "one", { 1 } },
    SizeCase { "ten", { 10 } },
    SizeCase { "twentyEight", { 28 } },
    SizeCase { "thirtyOne", { 31 } },
    SizeCase { "thirtyTwo", { 32 } },
    SizeCase { "thirtyThree", { 33 } },
    SizeCase { "hundred", { 100 } },
    SizeCase { "fourThousand", { 4096 } },
    SizeCase { "changing", { 100, 10, 1, 31, 33, 4096, 28, 7, 64, 65, 2 } }));

TEST (FixedBlockAudioProcessor, keepsTheTailOfAHundredSampleBlockForTheNextHostBlock)
{
    PassThrough processor;
    processor.prepare (512, 2);
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> first (2, 100);
    first.clear();
    processor.process (first, midi);

    // Serving 100 samples takes four fixed blocks, 4 * 32 = 128, which leaves 28 finished samples
    // for the next calls.
    EXPECT_EQ (processor.blockStarts, (std::vector<long> { 0, 32, 64, 96 }));

    juce::AudioBuffer<float> second (2, 10);
    second.clear();
    processor.process (second, midi);

    EXPECT_EQ (processor.blockStarts.size(), 4u) << "10 samples come from the 28 kept back: no new fixed block";

    // After the 10 samples above, 28 - 10 = 18 are left. This block uses them up exactly, so the
    // single sample that follows has to start the fifth fixed block.
    juce::AudioBuffer<float> third (2, 18);
    third.clear();
    processor.process (third, midi);
    EXPECT_EQ (processor.blockStarts.size(), 4u);

    juce::AudioBuffer<float> fourth (2, 1);
    fourth.clear();
    processor.process (fourth, midi);
    EXPECT_EQ (processor.blockStarts.size(), 5u);
}

TEST (FixedBlockAudioProcessor, midiReachesTheFixedBlockHoldingItsHostSample)
{
    PassThrough processor;
    processor.prepare (512, 2);

    const std::vector<int> sizes { 100, 50, 7, 300 };
    const std::vector<long> noteTimes { 5, 40, 99, 110, 140, 180, 400 };
    long time = 0;

    for (auto size : sizes)
    {
        juce::AudioBuffer<float> buffer (2, size);
        buffer.clear();
        juce::MidiBuffer midi;

        // Events are handed in relative to their host block: the one at 180 belongs to the fourth,
        // which starts at 100 + 50 + 7 = 157, and goes in at 23.
        for (auto t : noteTimes)
            if (t >= time && t < time + size)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), (int) (t - time));

        processor.process (buffer, midi);
        time += size;
    }

    // Samples 100 to 127 were rendered with the first host block; a note at 110 plays at the start of the next
    // fixed block, 128. Every other note keeps its sample.
    EXPECT_EQ (processor.eventTimes, (std::vector<long> { 5, 40, 99, 128, 140, 180, 400 }));
}

TEST (FixedBlockAudioProcessor, aBufferOfAnotherChannelCountIsSilenced)
{
    PassThrough processor;
    processor.prepare (512, 10);

    juce::AudioBuffer<float> buffer (4, 64);
    buffer.clear();
    // Without this sample the buffer would be silent from the start and the magnitude check would
    // prove nothing.
    buffer.setSample (0, 3, 1.0f);
    juce::MidiBuffer midi;
    processor.process (buffer, midi);

    EXPECT_EQ (buffer.getMagnitude (0, 64), 0.0f);
    EXPECT_TRUE (processor.blockStarts.empty());
}

TEST (FixedBlockAudioProcessor, aHostBlockLongerThanPreparedIsServedInPieces)
{
    PassThrough processor;
    processor.prepare (64, 1);

    // Both host blocks are longer than the 64 samples prepared for. The delay must stay 32 even
    // so: 10 comes out at 42, 500 at 532, and 999 at 1031, which is already in the second host
    // block.
    const auto output = runImpulses (processor, { 1000, 70 }, { 10, 500, 999 }, 1);

    std::vector<long> heard;

    for (size_t i = 0; i < output.size(); ++i)
        if (output[i] != 0.0f)
            heard.push_back ((long) i);

    EXPECT_EQ (heard, (std::vector<long> { 42, 532, 1031 }));
}
