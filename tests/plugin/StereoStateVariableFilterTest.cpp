// The filter stepped six samples at a time against the filter stepped sample by sample: the same input, block
// sizes and coefficient moves must give the same output to within -100 dB, from the lowest cutoff a voice can
// reach to the highest (2 Hz below Nyquist) and at every resonance the sound's table allows; and so must the
// steps over 32-sample blocks held as quads, the form a voice hands its filtered blocks over in.
#include <core/ProcessorFeatures.h>
#include <core/StereoStateVariableFilter.h>
#include <core/StereoStateVariableFilterSteps.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace filter_steps
{
    constexpr double rate = 48000.0;

    struct FilterCase
    {
        std::string name;
        StereoStateVariableFilter::Type type = StereoStateVariableFilter::Type::lowPass;
        float cutoff = 1000.0f;
        float resonance = 1.0f;
        int blockSize = 32;
        bool gliding = false;   // the cutoff moves every block, as under a filter envelope
        int numSamples = 24000;
        bool baseline = false;  // without AVX2 and FMA, as on an older processor
    };

    std::ostream& operator<< (std::ostream& out, const FilterCase& c)   { return out << c.name; }

    /** Noise, a low and a high sine, and a step: every part of the spectrum and a jump for the resonance. */
    std::vector<float> input (int numSamples, int seed)
    {
        std::vector<float> samples ((size_t) numSamples);
        juce::Random random (seed);

        for (int i = 0; i < numSamples; ++i)
            samples[(size_t) i] = 0.3f * std::sin ((float) i * 0.004f) + 0.2f * std::sin ((float) i * 2.1f)
                                  + 0.2f * (random.nextFloat() - 0.5f) + (i > numSamples / 2 ? 0.25f : 0.0f);

        return samples;
    }

    enum class Path
    {
        sampleBySample,
        steps,
        quads
    };

    /** Four samples of the left channel, then the same four of the right, for a block of 32 of each. */
    struct alignas (32) QuadBlock
    {
        std::array<float, 2 * StereoStateVariableFilter::quadBlockSamples> samples {};

        void fill (const float* left, const float* right)
        {
            for (int i = 0; i < StereoStateVariableFilter::quadBlockSamples; ++i)
            {
                samples[(size_t) quadIndex (i)] = left[i];
                samples[(size_t) (quadIndex (i) + StereoStateVariableFilter::samplesPerQuad)] = right[i];
            }
        }

        void read (float* left, float* right) const
        {
            for (int i = 0; i < StereoStateVariableFilter::quadBlockSamples; ++i)
            {
                left[i] = samples[(size_t) quadIndex (i)];
                right[i] = samples[(size_t) (quadIndex (i) + StereoStateVariableFilter::samplesPerQuad)];
            }
        }

        static int quadIndex (int sample)
        {
            constexpr auto perQuad = StereoStateVariableFilter::samplesPerQuad;
            return (sample / perQuad) * 2 * perQuad + sample % perQuad;
        }
    };

   #if TAVO_FILTER_STEPS_AVX2
    /** A block of quads through the filter in place, the way a voice filters its block: the filter's columns and
        state, stepped over the quads. */
    TAVO_AVX2_FMA void stepQuadsAsAVoiceDoes (StereoStateVariableFilter& filter, float* quads)
    {
        constexpr auto quadFloats = 2 * StereoStateVariableFilter::samplesPerQuad;
        const auto steps = filter.beginQuadBlock();
        auto state = svf_steps::loadState (steps.state1, steps.state2);

        // Each pair goes back over quads that were read before it
        svf_steps::stepBlockOfQuads (steps.full, steps.tail, state,
                                     [quads] (int m) TAVO_AVX2_FMA { return _mm256_load_ps (quads + m * quadFloats); },
                                     [quads] (int p, __m256 first, __m256 second) TAVO_AVX2_FMA
                                     {
                                         _mm256_store_ps (quads + 2 * p * quadFloats, first);
                                         _mm256_store_ps (quads + (2 * p + 1) * quadFloats, second);
                                     });

        svf_steps::storeState (state, steps.state1, steps.state2);
    }
   #endif

    /** Runs the case through one filter along the path and returns both channels one after the other. */
    std::vector<float> run (const FilterCase& c, Path path)
    {
        const auto wasBaselineOnly = processor_features::baselineOnly.exchange (path != Path::sampleBySample && c.baseline);
        const juce::ScopeGuard restore { [wasBaselineOnly] { processor_features::baselineOnly = wasBaselineOnly; } };

        StereoStateVariableFilter filter;
        filter.setSampleRate (rate);
        filter.setType (c.type);
        filter.setCutoffAndResonance (c.cutoff, c.resonance);
        filter.reset();

        auto left = input (c.numSamples, 1);
        auto right = input (c.numSamples, 2);

        for (int start = 0, block = 0; start < c.numSamples; start += c.blockSize, ++block)
        {
            const auto length = juce::jmin (c.blockSize, c.numSamples - start);

            if (c.gliding)
                filter.setCutoffAndResonance (c.cutoff * std::exp2 (std::sin ((float) block * 0.05f)), c.resonance);

            if (path == Path::quads && filter.takesSteps())
            {
                EXPECT_EQ (length, StereoStateVariableFilter::quadBlockSamples);
               #if TAVO_FILTER_STEPS_AVX2
                QuadBlock block;
                block.fill (left.data() + start, right.data() + start);
                stepQuadsAsAVoiceDoes (filter, block.samples.data());
                block.read (left.data() + start, right.data() + start);
               #endif
            }
            else if (path != Path::sampleBySample)
            {
                filter.processInSteps (left.data() + start, right.data() + start, length);
            }
            else
            {
                float* channels[] { left.data() + start, right.data() + start };
                filter.process (channels, 2, length);
            }
        }

        left.insert (left.end(), right.begin(), right.end());
        return left;
    }

    /** Every case, or only those in blocks of the given size. */
    std::vector<FilterCase> makeCases (int onlyBlockSize = 0)
    {
        using Type = StereoStateVariableFilter::Type;
        std::vector<FilterCase> cases;

        const std::pair<Type, const char*> types[] { { Type::lowPass, "lowPass" }, { Type::highPass, "highPass" },
                                                     { Type::bandPass, "bandPass" } };

        for (const auto& [type, typeName] : types)
        {
            for (const auto cutoff : { 1.0f, 20.0f, 300.0f, 3000.0f, 15000.0f, 20000.0f, 22000.0f, 23000.0f, 23998.0f })
            {
                for (const auto resonance : { 0.5f, 1.0f, 4.0f, 20.0f })
                {
                    FilterCase c;
                    c.name = std::string (typeName) + "At" + std::to_string ((int) cutoff) + "HzResonance"
                             + std::to_string ((int) (resonance * 10.0f)) + "Tenths";
                    c.type = type;
                    c.cutoff = cutoff;
                    c.resonance = resonance;
                    cases.push_back (c);
                }
            }
        }

        for (const auto size : { 1, 2, 5, 6, 7, 8, 11, 12, 13, 31, 32, 33, 64, 480, 4096 })
        {
            FilterCase c;
            c.name = "lowPassInBlocksOf" + std::to_string (size);
            c.cutoff = 1500.0f;
            c.resonance = 3.0f;
            c.blockSize = size;
            cases.push_back (c);

            c.name = "glidingBandPassInBlocksOf" + std::to_string (size);
            c.type = Type::bandPass;
            c.gliding = true;
            cases.push_back (c);
        }

        for (const auto size : { 7, 32 })
        {
            FilterCase c;
            c.name = "lowPassInBlocksOf" + std::to_string (size) + "OnTheBaseline";
            c.cutoff = 1500.0f;
            c.resonance = 3.0f;
            c.blockSize = size;
            c.baseline = true;
            cases.push_back (c);
        }

        if (onlyBlockSize > 0)
            cases.erase (std::remove_if (cases.begin(), cases.end(), [onlyBlockSize] (const FilterCase& c) { return c.blockSize != onlyBlockSize; }),
                         cases.end());

        return cases;
    }
}

using filter_steps::FilterCase;
using filter_steps::Path;

namespace filter_steps
{
    /** The level of the difference between a path's output and the sample-by-sample filter's, in dB. */
    double differenceFromSampleBySample (const FilterCase& c, Path path)
    {
        const auto reference = run (c, Path::sampleBySample);
        const auto other = run (c, path);

        double signal = 0.0, difference = 0.0;

        for (size_t i = 0; i < reference.size(); ++i)
        {
            signal += (double) reference[i] * reference[i];
            difference += ((double) other[i] - reference[i]) * ((double) other[i] - reference[i]);
        }

        EXPECT_GT (signal, 1.0e-6) << "the case must pass something to compare";
        return 10.0 * std::log10 (difference / signal + 1.0e-30);
    }
}

class FilterSteps : public testing::TestWithParam<FilterCase> {};

TEST_P (FilterSteps, sixSampleStepsMatchSampleBySampleWithinMinusOneHundredDecibels)
{
    EXPECT_LT (filter_steps::differenceFromSampleBySample (GetParam(), Path::steps), -100.0);
}

INSTANTIATE_TEST_SUITE_P (Cases, FilterSteps, testing::ValuesIn (filter_steps::makeCases()),
                          [] (const testing::TestParamInfo<FilterCase>& info) { return info.param.name; });

class FilterQuads : public testing::TestWithParam<FilterCase> {};

TEST_P (FilterQuads, blocksOfQuadsMatchSampleBySampleWithinMinusOneHundredDecibels)
{
    EXPECT_LT (filter_steps::differenceFromSampleBySample (GetParam(), Path::quads), -100.0);
}

// Every case that comes in blocks of 32: each type, cutoff and resonance, and the gliding cutoff.
INSTANTIATE_TEST_SUITE_P (Cases, FilterQuads, testing::ValuesIn (filter_steps::makeCases (StereoStateVariableFilter::quadBlockSamples)),
                          [] (const testing::TestParamInfo<FilterCase>& info) { return info.param.name; });
