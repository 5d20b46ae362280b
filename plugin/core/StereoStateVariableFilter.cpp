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
    constexpr int stepSamples = StereoStateVariableFilter::samplesPerStep;
    constexpr int lanes = StereoStateVariableFilter::matrixLanes;

    // Rows of the step matrix: the outputs first, then the change of each state.
    constexpr int state1Row = stepSamples;
    constexpr int state2Row = stepSamples + 1;

    // Columns: the two states, then the inputs.
    constexpr int firstInputColumn = 2;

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

    struct Columns
    {
        __m256 s1, s2, u0, u1, u2, u3, u4, u5;
    };

    TAVO_AVX2_FMA inline Columns columnsOf (const float* matrix) noexcept
    {
        const auto column = [matrix] (int index) { return matrix + index * lanes; };
        return Columns { _mm256_load_ps (column (0)), _mm256_load_ps (column (1)), _mm256_load_ps (column (2)),
                         _mm256_load_ps (column (3)), _mm256_load_ps (column (4)), _mm256_load_ps (column (5)),
                         _mm256_load_ps (column (6)), _mm256_load_ps (column (7)) };
    }

    /** The inputs' part of a step, in two chains of three so that the products do not wait on one another. */
    TAVO_AVX2_FMA inline __m256 inputsOf (const Columns& c, const float* in) noexcept
    {
        auto a = _mm256_mul_ps (c.u0, _mm256_broadcast_ss (in));
        auto b = _mm256_mul_ps (c.u3, _mm256_broadcast_ss (in + 3));
        a = _mm256_fmadd_ps (c.u1, _mm256_broadcast_ss (in + 1), a);
        b = _mm256_fmadd_ps (c.u4, _mm256_broadcast_ss (in + 4), b);
        a = _mm256_fmadd_ps (c.u2, _mm256_broadcast_ss (in + 2), a);
        b = _mm256_fmadd_ps (c.u5, _mm256_broadcast_ss (in + 5), b);
        return _mm256_add_ps (a, b);
    }

    /** One step: the state's part added to the inputs', and the state itself carried over in its two lanes. */
    TAVO_AVX2_FMA inline __m256 advance (const Columns& c, __m256 step, __m256 inputs) noexcept
    {
        const auto stateLanes = _mm256_castsi256_ps (_mm256_setr_epi32 (0, 0, 0, 0, 0, 0, -1, -1));
        const auto fromState2 = _mm256_fmadd_ps (c.s2, _mm256_permutevar8x32_ps (step, _mm256_set1_epi32 (state2Row)), inputs);
        const auto fromState1 = _mm256_fmadd_ps (c.s1, _mm256_permutevar8x32_ps (step, _mm256_set1_epi32 (state1Row)),
                                                 _mm256_and_ps (step, stateLanes));
        return _mm256_add_ps (fromState1, fromState2);
    }

    /** Both channels through full steps and a last shorter one. A step multiplies the matrix's columns by the
        state (its last two lanes) and the step's inputs and adds the state itself back in: the state's change
        is kept apart from the state because at low cutoffs it is tiny beside it, and one added to it in the
        matrix would lose its precision.

        In place: a full step writes eight lanes, two of them over the next step's first inputs, so each step
        reads its inputs before the step before it writes, and the last step's inputs are copied first.
    */
    TAVO_AVX2_FMA void runSteps (const float* full, const float* tail, float* left, float* right, int numSamples,
                                 std::array<float, 2>& state1, std::array<float, 2>& state2) noexcept
    {
        const auto fullSteps = numSamples / stepSamples;
        const auto tailSamples = numSamples - fullSteps * stepSamples;

        alignas (32) float tailInputs[2][lanes] {};

        for (int i = 0; i < tailSamples; ++i)
        {
            tailInputs[0][i] = left[fullSteps * stepSamples + i];
            tailInputs[1][i] = right[fullSteps * stepSamples + i];
        }

        auto leftStep = _mm256_setr_ps (0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, state1[0], state2[0]);
        auto rightStep = _mm256_setr_ps (0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, state1[1], state2[1]);
        alignas (32) float last[2][lanes];

        if (fullSteps > 0)
        {
            const auto c = columnsOf (full);
            auto leftInputs = inputsOf (c, left);
            auto rightInputs = inputsOf (c, right);

            for (int s = 0; s < fullSteps; ++s)
            {
                const auto n = s * stepSamples;
                leftStep = advance (c, leftStep, leftInputs);
                rightStep = advance (c, rightStep, rightInputs);

                if (s + 1 < fullSteps)
                {
                    leftInputs = inputsOf (c, left + n + stepSamples);
                    rightInputs = inputsOf (c, right + n + stepSamples);
                }

                if (n + lanes <= numSamples)
                {
                    _mm256_storeu_ps (left + n, leftStep);
                    _mm256_storeu_ps (right + n, rightStep);
                }
                else
                {
                    _mm256_store_ps (last[0], leftStep);
                    _mm256_store_ps (last[1], rightStep);
                    for (int i = 0; i < stepSamples; ++i)
                    {
                        left[n + i] = last[0][i];
                        right[n + i] = last[1][i];
                    }
                }
            }
        }

        if (tailSamples > 0)
        {
            const auto c = columnsOf (tail);
            leftStep = advance (c, leftStep, inputsOf (c, tailInputs[0]));
            rightStep = advance (c, rightStep, inputsOf (c, tailInputs[1]));
            _mm256_store_ps (last[0], leftStep);
            _mm256_store_ps (last[1], rightStep);
            for (int i = 0; i < tailSamples; ++i)
            {
                left[numSamples - tailSamples + i] = last[0][i];
                right[numSamples - tailSamples + i] = last[1][i];
            }
        }

        _mm256_store_ps (last[0], leftStep);
        _mm256_store_ps (last[1], rightStep);
        state1[0] = flushDenormal (last[0][state1Row]);
        state2[0] = flushDenormal (last[0][state2Row]);
        state1[1] = flushDenormal (last[1][state1Row]);
        state2[1] = flushDenormal (last[1][state2Row]);
    }
   #endif
}

void StereoStateVariableFilter::computeStepMatrix (StepMatrix& matrix, int samples) const noexcept
{
    // The filter's own steps, with its own single-precision coefficients, in double precision: from each state
    // alone and from an input impulse alone. Linearity and time invariance give every column from these three.
    struct Run
    {
        double s1 = 0.0, s2 = 0.0;
        std::array<double, (size_t) stepSamples> outputs {};
        std::array<double, (size_t) stepSamples + 1> state1After {}, state2After {};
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

        for (int j = 0; j < stepSamples; ++j)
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
    const auto at = [&matrix] (int columnIndex, int row) -> float& { return matrix[(size_t) (columnIndex * lanes + row)]; };
    const auto after = (size_t) samples;

    for (int row = 0; row < stepSamples; ++row)
    {
        at (0, row) = (float) fromState1.outputs[(size_t) row];
        at (1, row) = (float) fromState2.outputs[(size_t) row];
    }

    at (0, state1Row) = (float) (fromState1.state1After[after] - 1.0);
    at (0, state2Row) = (float) fromState1.state2After[after];
    at (1, state1Row) = (float) fromState2.state1After[after];
    at (1, state2Row) = (float) (fromState2.state2After[after] - 1.0);

    for (int k = 0; k < stepSamples; ++k)
    {
        const auto columnIndex = firstInputColumn + k;

        for (int row = 0; row < stepSamples; ++row)
            at (columnIndex, row) = row >= k ? (float) fromInput.outputs[(size_t) (row - k)] : 0.0f;

        const auto reaches = k < samples;
        at (columnIndex, state1Row) = reaches ? (float) fromInput.state1After[(size_t) (samples - k)] : 0.0f;
        at (columnIndex, state2Row) = reaches ? (float) fromInput.state2After[(size_t) (samples - k)] : 0.0f;
    }
}

void StereoStateVariableFilter::processInSteps (float* left, float* right, int numSamples) noexcept
{
   #if TAVO_FILTER_STEPS_AVX2
    if (numSamples > 0 && processor_features::hasAvx2AndFma() && (double) cutoff <= maxSteppedCutoffShare * sampleRate)
    {
        if (stepMatrixSamples != stepSamples)
        {
            computeStepMatrix (stepMatrix, stepSamples);
            stepMatrixSamples = stepSamples;
            tailMatrixSamples = 0;
        }

        const auto tailSamples = numSamples % stepSamples;

        if (tailSamples != 0 && tailSamples != tailMatrixSamples)
        {
            computeStepMatrix (tailMatrix, tailSamples);
            tailMatrixSamples = tailSamples;
        }

        runSteps (stepMatrix.data(), tailMatrix.data(), left, right, numSamples, state1, state2);
        return;
    }
   #endif

    float* channels[] { left, right };
    process (channels, 2, numSamples);
}
