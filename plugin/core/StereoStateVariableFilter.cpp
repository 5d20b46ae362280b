/*
 * Runs the filter over a stereo block six samples at a time by multiplying the state and the
 * inputs with a precomputed matrix. computeStepColumns derives the matrix by running the
 * sample-by-sample filter on unit inputs, prepareSteps keeps the result until a setter marks it
 * out of date, and runSteps applies it with AVX2. processInSteps ties these together and falls
 * back to process where steps cannot be taken. Both routes carry the same state1 and state2, so
 * blocks may alternate between them.
 */
#include "StereoStateVariableFilter.h"

#include "ProcessorFeatures.h"
#include "StereoStateVariableFilterSteps.h"

#include <algorithm>
#include <type_traits>

namespace
{
   #if TAVO_FILTER_STEPS_AVX2
    /** Two samples of each channel as the lower two lanes of each half. */
    inline TAVO_AVX2_FMA __m256 loadPairs (const float* left, const float* right) noexcept
    {
        const auto pairOf = [] (const float* from) TAVO_AVX2_FMA
        {
            // Loads 64 bits, that is two floats, without needing alignment, so nothing beyond the
            // step's sixth sample is read.
            return _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (from)));
        };

        // The intrinsic takes the upper half first, hence right before left.
        return _mm256_set_m128 (pairOf (right), pairOf (left));
    }

    /** Both channels through full steps, and a last shorter one from copies of its few samples. Each step reads
        its six inputs before it writes its six outputs, so it runs in place.
    */
    TAVO_AVX2_FMA void runSteps (const StereoStateVariableFilter::StepColumns& full, const StereoStateVariableFilter::StepColumns& tail,
                                 float* left, float* right, int numSamples, std::array<float, 2>& state1,
                                 std::array<float, 2>& state2) noexcept
    {
        using namespace svf_steps;
        // The state stays in a register for the whole block and goes back to the arrays only at
        // the end.
        auto state = loadState (state1, state2);
        __m256 first, second;
        auto n = 0;

        // A block of 32 samples takes five steps here, at n = 0 to 24, and leaves 2 samples from n
        // = 30 for the tail.
        for (; n + fullStepSamples <= numSamples; n += fullStepSamples)
        {
            const auto quad = _mm256_loadu2_m128 (right + n, left + n);
            const auto pairs = loadPairs (left + n + 4, right + n + 4);
            takeStep<fullStepSamples> (full, fromQuadStart (quad, pairs), state, first, second);

            _mm_storeu_ps (left + n, _mm256_castps256_ps128 (first));
            _mm_storeu_ps (right + n, _mm256_extractf128_ps (first, 1));
            // Only the low two lanes are outputs 4 and 5. The lanes above them belong to the
            // states, so a full-width store would write those into the audio.
            _mm_storel_pi (reinterpret_cast<__m64*> (left + n + 4), _mm256_castps256_ps128 (second));
            _mm_storel_pi (reinterpret_cast<__m64*> (right + n + 4), _mm256_extractf128_ps (second, 1));
        }

        const auto remaining = numSamples - n;

        if (remaining > 0)
        {
            // The 1 to 5 samples left go through zeroed copies, because a full step's loads would
            // run past the end of the caller's buffers.
            alignas (32) float lanes[2][2 * quadSamples] {};

            for (int i = 0; i < remaining; ++i)
            {
                lanes[0][i] = left[n + i];
                lanes[1][i] = right[n + i];
            }

            const auto quad = _mm256_loadu2_m128 (lanes[1], lanes[0]);
            const auto pairs = loadPairs (lanes[0] + 4, lanes[1] + 4);

            // Inputs past the last sample are zero, and so are their columns: a full step's work serves every
            // shorter step.
            takeStep<fullStepSamples> (tail, fromQuadStart (quad, pairs), state, first, second);

            alignas (32) float outputs[2][2 * quadSamples];
            _mm256_store_ps (outputs[0], first);
            _mm256_store_ps (outputs[1], second);

            for (int i = 0; i < remaining; ++i)
            {
                // Sample 4, for example, sits in lane 0 of the second half: the left comes from
                // outputs[1][0] and the right from outputs[1][4].
                const auto half = i < firstHalfOutputs ? 0 : 1;
                const auto lane = i < firstHalfOutputs ? i : i - firstHalfOutputs;
                left[n + i] = outputs[half][lane];
                right[n + i] = outputs[half][quadSamples + lane];
            }
        }

        storeState (state, state1, state2);
    }
   #endif
}

void StereoStateVariableFilter::computeStepColumns (StepColumns& columns, int samples) const noexcept
{
    using namespace svf_steps;

    // The filter's own steps, with its own single-precision coefficients, in double precision: from each state
    // alone and from an input impulse alone. Linearity and time invariance give every column from these three.
    struct Run
    {
        double s1 = 0.0, s2 = 0.0;
        std::array<double, (size_t) fullStepSamples> outputs {};
        // Entry j is the state after j samples and entry 0 the starting state, hence one more
        // entry than there are outputs.
        std::array<double, (size_t) fullStepSamples + 1> state1After {}, state2After {};
    };

    // Summed in single precision and widened afterwards, as processPair forms it, so that the
    // columns describe the filter that process plays.
    const auto feedback = (double) (damping + g);

    const auto run = [&] (double s1, double s2, double impulse)
    {
        Run r;
        r.s1 = s1;
        r.s2 = s2;
        r.state1After[0] = s1;
        r.state2After[0] = s2;

        const auto step = [this, &r, feedback] (double in)
        {
            // Turns the run-time type into a template argument, since stepOnce chooses its output
            // at compile time.
            const auto one = [&] (auto mode)
            {
                constexpr auto m = decltype (mode)::value;
                return highCutoff ? stepOnce<m, true, double> (in, r.s1, r.s2, g, h, damping, feedback, gh, ggh)
                                  : stepOnce<m, false, double> (in, r.s1, r.s2, g, h, damping, feedback, gh, ggh);
            };

            switch (type)
            {
                case Type::lowPass:   return one (std::integral_constant<Type, Type::lowPass>());
                case Type::highPass:  return one (std::integral_constant<Type, Type::highPass>());
                case Type::bandPass:
                default:              return one (std::integral_constant<Type, Type::bandPass>());
            }
        };

        for (int j = 0; j < fullStepSamples; ++j)
        {
            // The impulse enters with the first sample only; after that the filter rings on zeros.
            r.outputs[(size_t) j] = step (j == 0 ? impulse : 0.0);
            r.state1After[(size_t) j + 1] = r.s1;
            r.state2After[(size_t) j + 1] = r.s2;
        }

        return r;
    };

    const auto fromState1 = run (1.0, 0.0, 0.0);
    const auto fromState2 = run (0.0, 1.0, 0.0);
    const auto fromInput = run (0.0, 0.0, 1.0);
    const auto after = (size_t) samples;

    // Output row r of the step: the first half holds rows 0 to 3, the second rows 4 and 5 in its lanes 0 and 1;
    // every value goes to the lanes of both channels.
    const auto set = [] (StepColumns::Column& column, int lane, double value)
    {
        column[(size_t) lane] = column[(size_t) (lane + quadSamples)] = (float) value;
    };

    const auto setOutput = [&columns, &set] (int column, int row, double value)
    {
        if (row < firstHalfOutputs)
            set (columns.first[(size_t) column], row, value);
        else
            set (columns.second[(size_t) column], row - firstHalfOutputs, value);
    };

    // Rows and input columns past `samples` must be zero, because a shorter step is run through
    // the arithmetic of a full one.
    columns = {};

    for (int row = 0; row < samples; ++row)
    {
        setOutput (0, row, fromState1.outputs[(size_t) row]);
        setOutput (1, row, fromState2.outputs[(size_t) row]);
    }

    // The second half stores how much each state changes, so a state's share of itself loses 1.
    // Subtracting in double, before set rounds to float, keeps the digits of a change that is tiny
    // at low cutoffs.
    set (columns.second[0], state1Lane, fromState1.state1After[after] - 1.0);
    set (columns.second[0], state2Lane, fromState1.state2After[after]);
    set (columns.second[1], state1Lane, fromState2.state1After[after]);
    set (columns.second[1], state2Lane, fromState2.state2After[after] - 1.0);

    for (int k = 0; k < samples; ++k)
    {
        const auto column = firstInputColumn + k;

        // Input k cannot affect earlier outputs, so rows start at k. This also keeps `first`
        // within its six columns: a row below 4 means k is at most 3.
        for (int row = k; row < samples; ++row)
            setOutput (column, row, fromInput.outputs[(size_t) (row - k)]);

        // Input k has samples - k samples left to act on the states. In a step of 6, input 4 fills
        // rows 4 and 5 from outputs 0 and 1 and takes the state after 2 samples.
        set (columns.second[(size_t) column], state1Lane, fromInput.state1After[(size_t) (samples - k)]);
        set (columns.second[(size_t) column], state2Lane, fromInput.state2After[(size_t) (samples - k)]);
    }
}

void StereoStateVariableFilter::prepareSteps (int lastStepSamples) noexcept
{
    constexpr auto fullStepSamples = samplesPerStep;

    if (stepSamples != fullStepSamples)
    {
        // A new full step also drops the tail, which was made from the earlier coefficients.
        computeStepColumns (fullStep, fullStepSamples);
        stepSamples = fullStepSamples;
        tailSamples = 0;
    }

    // The tail is cached by its length, so equal blocks compute it once. A length of 0 leaves it
    // alone, as no tail will then be run.
    if (lastStepSamples != 0 && lastStepSamples != tailSamples)
    {
        computeStepColumns (tailStep, lastStepSamples);
        tailSamples = lastStepSamples;
    }
}

void StereoStateVariableFilter::processInSteps (float* left, float* right, int numSamples) noexcept
{
   #if TAVO_FILTER_STEPS_AVX2
    // Both pointers must be valid here: the steps read `right` unchecked, whereas process accepts
    // a missing right channel.
    if (numSamples > 0 && takesSteps())
    {
        prepareSteps (numSamples % samplesPerStep);
        runSteps (fullStep, tailStep, left, right, numSamples, state1, state2);
        return;
    }
   #endif

    float* channels[] { left, right };
    process (channels, 2, numSamples);
}

