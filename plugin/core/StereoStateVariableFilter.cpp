#include "StereoStateVariableFilter.h"

#include "ProcessorFeatures.h"

#include <algorithm>

#if defined (__x86_64__) && (defined (__clang__) || defined (__GNUC__))
 #include <immintrin.h>
 #define TAVO_FILTER_STEPS_AVX2 1
#else
 #define TAVO_FILTER_STEPS_AVX2 0
#endif

namespace
{
    constexpr int fullStepSamples = StereoStateVariableFilter::samplesPerStep;
    constexpr int quadSamples = StereoStateVariableFilter::samplesPerQuad;
    constexpr int blockOfQuads = StereoStateVariableFilter::quadBlockSamples;

    // The first half of a step holds the outputs of samples 0 to 3; the second those of samples 4 and 5 and then
    // the change of each state.
    constexpr int firstHalfOutputs = 4;
    constexpr int state1Lane = 2;
    constexpr int state2Lane = 3;

    // Columns of each half: the two states, then the inputs.
    constexpr int firstInputColumn = 2;

    // A block of quads: five full steps and a last one of two samples.
    constexpr int quadBlockLastStep = blockOfQuads % fullStepSamples;
    static_assert (quadBlockLastStep == 2);

    // Above this share of the rate the sample-by-sample form runs instead. There the tangent grows without bound
    // and that form's own rounding departs from the exact filter by more than -100 dB (-4 dB 2 Hz below
    // Nyquist), while the steps stay close to the exact filter: they would sound different from it.
    constexpr double maxSteppedCutoffShare = 0.46;

    // Below this a state has decayed to denormal size and is flushed.
    constexpr float denormalFloor = 1.0e-15f;

    float flushDenormal (float x) noexcept
    {
        return std::abs (x) < denormalFloor ? 0.0f : x;
    }

   #if TAVO_FILTER_STEPS_AVX2
   #define TAVO_AVX2_FMA __attribute__ ((target ("avx2,fma")))

    using StepColumns = StereoStateVariableFilter::StepColumns;

    /** A column of four rows, the same for both channels: once in each half. */
    TAVO_AVX2_FMA inline __m256 bothHalves (const std::array<float, 4>& column) noexcept
    {
        return _mm256_broadcast_ps (reinterpret_cast<const __m128*> (column.data()));
    }

    /** Sample `lane` of a quad in every lane of its own half: the left sample below, the right above. */
    template <int lane>
    TAVO_AVX2_FMA inline __m256 spread (__m256 quad) noexcept
    {
        return _mm256_permute_ps (quad, _MM_SHUFFLE (lane, lane, lane, lane));
    }

    /** The state of both channels as a step holds it: the two states in lanes 2 and 3 of each half. */
    TAVO_AVX2_FMA inline __m256 loadState (const std::array<float, 2>& state1, const std::array<float, 2>& state2) noexcept
    {
        return _mm256_setr_ps (0.0f, 0.0f, state1[0], state2[0], 0.0f, 0.0f, state1[1], state2[1]);
    }

    TAVO_AVX2_FMA inline void storeState (__m256 state, std::array<float, 2>& state1, std::array<float, 2>& state2) noexcept
    {
        alignas (32) float lanes[8];
        _mm256_store_ps (lanes, state);
        state1[0] = flushDenormal (lanes[state1Lane]);
        state2[0] = flushDenormal (lanes[state2Lane]);
        state1[1] = flushDenormal (lanes[4 + state1Lane]);
        state2[1] = flushDenormal (lanes[4 + state2Lane]);
    }

    /** One step of `numInputs` samples: the inputs, each spread over its channel's half, give the outputs of
        samples 0 to 3 (first) and of samples 4 and 5 (lanes 0 and 1 of second), and the state moves on (lanes 2
        and 3 of second, which becomes the state).

        The inputs' part does not wait on the state and is summed in two chains. The state's change is kept apart
        from the state because at low cutoffs it is tiny beside it, and one added to it in the columns would lose
        its precision; the state itself is carried over in its lanes. On the state's path lie only an in-lane
        spread, one multiply-add and one addition.
    */
    using StepInputs = std::array<__m256, fullStepSamples>;

    template <int numInputs>
    TAVO_AVX2_FMA inline void takeStep (const StepColumns& c, const StepInputs& in, __m256& state,
                                        __m256& first, __m256& second) noexcept
    {
        static_assert (numInputs >= 1 && numInputs <= fullStepSamples);

        auto firstA = _mm256_mul_ps (bothHalves (c.first[firstInputColumn]), in[0]);
        auto secondA = _mm256_mul_ps (bothHalves (c.second[firstInputColumn]), in[0]);
        auto firstB = _mm256_setzero_ps();
        auto secondB = _mm256_setzero_ps();

        if constexpr (numInputs > 1)
        {
            firstB = _mm256_mul_ps (bothHalves (c.first[firstInputColumn + 1]), in[1]);
            secondB = _mm256_mul_ps (bothHalves (c.second[firstInputColumn + 1]), in[1]);
        }

        if constexpr (numInputs > 2)
        {
            firstA = _mm256_fmadd_ps (bothHalves (c.first[firstInputColumn + 2]), in[2], firstA);
            secondA = _mm256_fmadd_ps (bothHalves (c.second[firstInputColumn + 2]), in[2], secondA);
        }

        if constexpr (numInputs > 3)
        {
            firstB = _mm256_fmadd_ps (bothHalves (c.first[firstInputColumn + 3]), in[3], firstB);
            secondB = _mm256_fmadd_ps (bothHalves (c.second[firstInputColumn + 3]), in[3], secondB);
        }

        if constexpr (numInputs > 4)
            secondA = _mm256_fmadd_ps (bothHalves (c.second[firstInputColumn + 4]), in[4], secondA);

        if constexpr (numInputs > 5)
            secondB = _mm256_fmadd_ps (bothHalves (c.second[firstInputColumn + 5]), in[5], secondB);

        const auto firstInputs = _mm256_add_ps (firstA, firstB);
        const auto secondInputs = _mm256_add_ps (secondA, secondB);

        const auto stateLanes = _mm256_castsi256_ps (_mm256_setr_epi32 (0, 0, -1, -1, 0, 0, -1, -1));
        const auto s1 = spread<state1Lane> (state);
        const auto s2 = spread<state2Lane> (state);

        first = _mm256_fmadd_ps (bothHalves (c.first[0]), s1, _mm256_fmadd_ps (bothHalves (c.first[1]), s2, firstInputs));
        const auto fromState1 = _mm256_fmadd_ps (bothHalves (c.second[0]), s1, _mm256_and_ps (state, stateLanes));
        const auto fromState2 = _mm256_fmadd_ps (bothHalves (c.second[1]), s2, secondInputs);
        second = state = _mm256_add_ps (fromState1, fromState2);
    }

    /** Two samples of each channel as the lower two lanes of each half. */
    TAVO_AVX2_FMA inline __m256 loadPairs (const float* left, const float* right) noexcept
    {
        const auto pairOf = [] (const float* from) TAVO_AVX2_FMA
        {
            return _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (from)));
        };

        return _mm256_set_m128 (pairOf (right), pairOf (left));
    }

    /** Both channels through full steps, and a last shorter one from copies of its few samples. Each step reads
        its six inputs before it writes its six outputs, so it runs in place.
    */
    TAVO_AVX2_FMA void runSteps (const StepColumns& full, const StepColumns& tail, float* left, float* right,
                                 int numSamples, std::array<float, 2>& state1, std::array<float, 2>& state2) noexcept
    {
        auto state = loadState (state1, state2);
        __m256 first, second;
        auto n = 0;

        for (; n + fullStepSamples <= numSamples; n += fullStepSamples)
        {
            const auto quad = _mm256_loadu2_m128 (right + n, left + n);
            const auto pairs = loadPairs (left + n + 4, right + n + 4);
            const StepInputs in { spread<0> (quad), spread<1> (quad), spread<2> (quad), spread<3> (quad),
                                  spread<0> (pairs), spread<1> (pairs) };
            takeStep<fullStepSamples> (full, in, state, first, second);

            _mm_storeu_ps (left + n, _mm256_castps256_ps128 (first));
            _mm_storeu_ps (right + n, _mm256_extractf128_ps (first, 1));
            _mm_storel_pi (reinterpret_cast<__m64*> (left + n + 4), _mm256_castps256_ps128 (second));
            _mm_storel_pi (reinterpret_cast<__m64*> (right + n + 4), _mm256_extractf128_ps (second, 1));
        }

        const auto remaining = numSamples - n;

        if (remaining > 0)
        {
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
            const StepInputs in { spread<0> (quad), spread<1> (quad), spread<2> (quad), spread<3> (quad),
                                  spread<0> (pairs), spread<1> (pairs) };
            takeStep<fullStepSamples> (tail, in, state, first, second);

            alignas (32) float outputs[2][2 * quadSamples];
            _mm256_store_ps (outputs[0], first);
            _mm256_store_ps (outputs[1], second);

            for (int i = 0; i < remaining; ++i)
            {
                const auto half = i < firstHalfOutputs ? 0 : 1;
                const auto lane = i < firstHalfOutputs ? i : i - firstHalfOutputs;
                left[n + i] = outputs[half][lane];
                right[n + i] = outputs[half][quadSamples + lane];
            }
        }

        storeState (state, state1, state2);
    }

    /** A block of eight quads in place: five full steps and one of two samples. Steps start every six samples and
        quads every four, so every other step starts in the middle of a quad; the outputs are put back together
        into quads from the halves the steps give.
    */
    TAVO_AVX2_FMA void runQuadSteps (const StepColumns& full, const StepColumns& tail, float* quads,
                                     std::array<float, 2>& state1, std::array<float, 2>& state2) noexcept
    {
        constexpr auto quadFloats = 2 * quadSamples;
        __m256 q[blockOfQuads / quadSamples];

        for (int i = 0; i < blockOfQuads / quadSamples; ++i)
            q[i] = _mm256_load_ps (quads + i * quadFloats);

        auto state = loadState (state1, state2);
        __m256 first[6], second[6];

        // A step that starts with a quad takes it and half the next; one that starts half way through a quad takes
        // that half and the next quad.
        const auto fromQuadStart = [] (__m256 quad, __m256 next) TAVO_AVX2_FMA
        {
            return std::array<__m256, fullStepSamples> { spread<0> (quad), spread<1> (quad), spread<2> (quad),
                                                         spread<3> (quad), spread<0> (next), spread<1> (next) };
        };

        const auto fromQuadMiddle = [] (__m256 quad, __m256 next) TAVO_AVX2_FMA
        {
            return std::array<__m256, fullStepSamples> { spread<2> (quad), spread<3> (quad), spread<0> (next),
                                                         spread<1> (next), spread<2> (next), spread<3> (next) };
        };

        takeStep<fullStepSamples> (full, fromQuadStart (q[0], q[1]), state, first[0], second[0]);
        takeStep<fullStepSamples> (full, fromQuadMiddle (q[1], q[2]), state, first[1], second[1]);
        takeStep<fullStepSamples> (full, fromQuadStart (q[3], q[4]), state, first[2], second[2]);
        takeStep<fullStepSamples> (full, fromQuadMiddle (q[4], q[5]), state, first[3], second[3]);
        takeStep<fullStepSamples> (full, fromQuadStart (q[6], q[7]), state, first[4], second[4]);
        takeStep<quadBlockLastStep> (tail, fromQuadMiddle (q[7], q[7]), state, first[5], second[5]);

        // A step's first half is four samples; its second gives two more, which share a quad with two of the
        // next step's.
        const auto joinPairs = [] (__m256 low, __m256 high) TAVO_AVX2_FMA
        {
            return _mm256_shuffle_ps (low, high, _MM_SHUFFLE (1, 0, 1, 0));
        };

        const auto joinOffset = [] (__m256 low, __m256 high) TAVO_AVX2_FMA
        {
            return _mm256_shuffle_ps (low, high, _MM_SHUFFLE (1, 0, 3, 2));
        };

        const __m256 out[blockOfQuads / quadSamples] { first[0], joinPairs (second[0], first[1]), joinOffset (first[1], second[1]),
                                                       first[2], joinPairs (second[2], first[3]), joinOffset (first[3], second[3]),
                                                       first[4], joinPairs (second[4], first[5]) };

        for (int i = 0; i < blockOfQuads / quadSamples; ++i)
            _mm256_store_ps (quads + i * quadFloats, out[i]);

        storeState (state, state1, state2);
    }
   #endif
}

void StereoStateVariableFilter::computeStepColumns (StepColumns& columns, int samples) const noexcept
{
    // The filter's own steps, with its own single-precision coefficients, in double precision: from each state
    // alone and from an input impulse alone. Linearity and time invariance give every column from these three.
    struct Run
    {
        double s1 = 0.0, s2 = 0.0;
        std::array<double, (size_t) fullStepSamples> outputs {};
        std::array<double, (size_t) fullStepSamples + 1> state1After {}, state2After {};
    };

    const auto gain = (double) g;
    const auto normaliser = (double) h;
    const auto feedback = (double) (damping + g);

    const auto run = [&] (double s1, double s2, double impulse)
    {
        Run r;
        r.s1 = s1;
        r.s2 = s2;
        r.state1After[0] = s1;
        r.state2After[0] = s2;

        for (int j = 0; j < fullStepSamples; ++j)
        {
            const auto in = j == 0 ? impulse : 0.0;
            const auto highPass = normaliser * (in - r.s1 * feedback - r.s2);
            const auto bandPass = highPass * gain + r.s1;
            r.s1 = highPass * gain + bandPass;
            const auto lowPass = bandPass * gain + r.s2;
            r.s2 = bandPass * gain + lowPass;
            r.outputs[(size_t) j] = type == Type::lowPass ? lowPass : (type == Type::highPass ? highPass : bandPass);
            r.state1After[(size_t) j + 1] = r.s1;
            r.state2After[(size_t) j + 1] = r.s2;
        }

        return r;
    };

    const auto fromState1 = run (1.0, 0.0, 0.0);
    const auto fromState2 = run (0.0, 1.0, 0.0);
    const auto fromInput = run (0.0, 0.0, 1.0);
    const auto after = (size_t) samples;

    // Output row r of the step: the first half holds rows 0 to 3, the second rows 4 and 5 in its lanes 0 and 1.
    const auto outputAt = [&columns] (int column, int row) -> float&
    {
        return row < firstHalfOutputs ? columns.first[(size_t) column][(size_t) row]
                                      : columns.second[(size_t) column][(size_t) (row - firstHalfOutputs)];
    };

    columns = {};

    for (int row = 0; row < samples; ++row)
    {
        outputAt (0, row) = (float) fromState1.outputs[(size_t) row];
        outputAt (1, row) = (float) fromState2.outputs[(size_t) row];
    }

    columns.second[0][state1Lane] = (float) (fromState1.state1After[after] - 1.0);
    columns.second[0][state2Lane] = (float) fromState1.state2After[after];
    columns.second[1][state1Lane] = (float) fromState2.state1After[after];
    columns.second[1][state2Lane] = (float) (fromState2.state2After[after] - 1.0);

    for (int k = 0; k < samples; ++k)
    {
        const auto column = firstInputColumn + k;

        for (int row = k; row < samples; ++row)
            outputAt (column, row) = (float) fromInput.outputs[(size_t) (row - k)];

        columns.second[(size_t) column][state1Lane] = (float) fromInput.state1After[(size_t) (samples - k)];
        columns.second[(size_t) column][state2Lane] = (float) fromInput.state2After[(size_t) (samples - k)];
    }
}

void StereoStateVariableFilter::prepareSteps (int lastStepSamples) noexcept
{
    if (stepSamples != fullStepSamples)
    {
        computeStepColumns (fullStep, fullStepSamples);
        stepSamples = fullStepSamples;
        tailSamples = 0;
    }

    if (lastStepSamples != 0 && lastStepSamples != tailSamples)
    {
        computeStepColumns (tailStep, lastStepSamples);
        tailSamples = lastStepSamples;
    }
}

bool StereoStateVariableFilter::takesSteps() const noexcept
{
   #if TAVO_FILTER_STEPS_AVX2
    return processor_features::hasAvx2AndFma() && (double) cutoff <= maxSteppedCutoffShare * sampleRate;
   #else
    return false;
   #endif
}

void StereoStateVariableFilter::processInSteps (float* left, float* right, int numSamples) noexcept
{
   #if TAVO_FILTER_STEPS_AVX2
    if (numSamples > 0 && takesSteps())
    {
        prepareSteps (numSamples % fullStepSamples);
        runSteps (fullStep, tailStep, left, right, numSamples, state1, state2);
        return;
    }
   #endif

    float* channels[] { left, right };
    process (channels, 2, numSamples);
}

void StereoStateVariableFilter::processQuads (float* quads) noexcept
{
    constexpr auto numQuads = quadBlockSamples / samplesPerQuad;

   #if TAVO_FILTER_STEPS_AVX2
    if (takesSteps())
    {
        prepareSteps (quadBlockLastStep);
        runQuadSteps (fullStep, tailStep, quads, state1, state2);
        return;
    }
   #endif

    float left[quadBlockSamples], right[quadBlockSamples];

    for (int i = 0; i < numQuads; ++i)
    {
        for (int k = 0; k < samplesPerQuad; ++k)
        {
            left[i * samplesPerQuad + k] = quads[i * 2 * samplesPerQuad + k];
            right[i * samplesPerQuad + k] = quads[i * 2 * samplesPerQuad + samplesPerQuad + k];
        }
    }

    float* channels[] { left, right };
    process (channels, 2, quadBlockSamples);

    for (int i = 0; i < numQuads; ++i)
    {
        for (int k = 0; k < samplesPerQuad; ++k)
        {
            quads[i * 2 * samplesPerQuad + k] = left[i * samplesPerQuad + k];
            quads[i * 2 * samplesPerQuad + samplesPerQuad + k] = right[i * samplesPerQuad + k];
        }
    }
}
