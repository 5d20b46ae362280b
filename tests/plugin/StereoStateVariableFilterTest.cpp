// The filter stepped six samples at a time against the filter stepped sample by sample: the same input, block
// sizes and coefficient moves must give the same output to within -100 dB, from the lowest cutoff a voice can
// reach to the highest (2 Hz below Nyquist) and at every resonance the sound's table allows.
#include <core/StereoStateVariableFilter.h>

#include <gtest/gtest.h>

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

    /** Runs the case through one filter, stepped or not, and returns both channels one after the other. */
    std::vector<float> run (const FilterCase& c, bool inSteps)
    {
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

            if (inSteps)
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

    std::vector<FilterCase> makeCases()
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

        return cases;
    }
}

using filter_steps::FilterCase;

class FilterSteps : public testing::TestWithParam<FilterCase> {};

TEST_P (FilterSteps, sixSampleStepsMatchSampleBySampleWithinMinusOneHundredDecibels)
{
    const auto& c = GetParam();
    const auto reference = filter_steps::run (c, false);
    const auto stepped = filter_steps::run (c, true);

    double signal = 0.0, difference = 0.0;

    for (size_t i = 0; i < reference.size(); ++i)
    {
        signal += (double) reference[i] * reference[i];
        difference += ((double) stepped[i] - reference[i]) * ((double) stepped[i] - reference[i]);
    }

    ASSERT_GT (signal, 1.0e-6) << "the case must pass something to compare";
    EXPECT_LT (10.0 * std::log10 (difference / signal + 1.0e-30), -100.0);
}

INSTANTIATE_TEST_SUITE_P (Cases, FilterSteps, testing::ValuesIn (filter_steps::makeCases()),
                          [] (const testing::TestParamInfo<FilterCase>& info) { return info.param.name; });
