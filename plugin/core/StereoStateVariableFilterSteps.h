#pragma once

#include "StereoStateVariableFilter.h"

#include <array>
#include <cmath>

/** The filter's steps over both channels side by side, where the processor has AVX2 and FMA: the left channel in
    the lower four lanes of a register, the right in the upper four.

    Shared by the filter's own passes and by a voice that makes its block quad by quad and filters it on the way
    into the output. Nothing here is reached unless processor_features::hasAvx2AndFma().
*/
namespace svf_steps
{
    using StepColumns = StereoStateVariableFilter::StepColumns;

    constexpr int fullStepSamples = StereoStateVariableFilter::samplesPerStep;
    constexpr int quadSamples = StereoStateVariableFilter::samplesPerQuad;

    // The first half of a step holds the outputs of samples 0 to 3; the second those of samples 4 and 5 and then
    // the change of each state, where the state itself is kept.
    constexpr int firstHalfOutputs = 4;
    constexpr int state1Lane = 2;
    constexpr int state2Lane = 3;

    // Columns of each half: the two states, then the inputs.
    constexpr int firstInputColumn = 2;

    // A block of quads: five full steps and a last one of two samples.
    constexpr int quadBlockLastStep = StereoStateVariableFilter::quadBlockLastStep;
    static_assert (quadBlockLastStep == 2);

    // Below this a state has decayed to denormal size and is flushed.
    constexpr float denormalFloor = 1.0e-15f;

    inline float flushDenormal (float x) noexcept
    {
        return std::abs (x) < denormalFloor ? 0.0f : x;
    }
}

#if defined (__x86_64__) && (defined (__clang__) || defined (__GNUC__))
 #include <immintrin.h>
 #define TAVO_FILTER_STEPS_AVX2 1
 #define TAVO_AVX2_FMA __attribute__ ((target ("avx2,fma")))

namespace svf_steps
{
    /** A column of four rows for each channel. */
    TAVO_AVX2_FMA inline __m256 bothHalves (const StepColumns::Column& column) noexcept
    {
        return _mm256_load_ps (column.data());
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
        state1[1] = flushDenormal (lanes[quadSamples + state1Lane]);
        state2[1] = flushDenormal (lanes[quadSamples + state2Lane]);
    }

    /** The inputs of a step, each sample spread over its channel's half. */
    using StepInputs = std::array<__m256, fullStepSamples>;

    /** One step of `numInputs` samples: the inputs give the outputs of samples 0 to 3 (first) and of samples 4 and
        5 (lanes 0 and 1 of second), and the state moves on (lanes 2 and 3 of second, which becomes the state).

        The inputs' part does not wait on the state, and is ready long before the state is. The state's change is
        kept apart from the state because at low cutoffs it is tiny beside it, and one added to it in the columns
        would lose its precision; the state itself is carried over in its lanes. On the state's path lie only an
        in-lane spread, one multiply-add and one addition.
    */
    template <int numInputs>
    TAVO_AVX2_FMA inline void takeStep (const StepColumns& c, const StepInputs& in, __m256& state,
                                        __m256& first, __m256& second) noexcept
    {
        static_assert (numInputs >= 1 && numInputs <= fullStepSamples);

        auto firstInputs = _mm256_mul_ps (bothHalves (c.first[firstInputColumn]), in[0]);
        auto secondInputs = _mm256_mul_ps (bothHalves (c.second[firstInputColumn]), in[0]);

        for (int j = 1; j < numInputs; ++j)
        {
            if (j < firstHalfOutputs)
                firstInputs = _mm256_fmadd_ps (bothHalves (c.first[(size_t) (firstInputColumn + j)]), in[(size_t) j], firstInputs);

            secondInputs = _mm256_fmadd_ps (bothHalves (c.second[(size_t) (firstInputColumn + j)]), in[(size_t) j], secondInputs);
        }

        const auto stateLanes = _mm256_castsi256_ps (_mm256_setr_epi32 (0, 0, -1, -1, 0, 0, -1, -1));
        const auto s1 = spread<state1Lane> (state);
        const auto s2 = spread<state2Lane> (state);

        first = _mm256_fmadd_ps (bothHalves (c.first[0]), s1, _mm256_fmadd_ps (bothHalves (c.first[1]), s2, firstInputs));
        const auto fromState1 = _mm256_fmadd_ps (bothHalves (c.second[0]), s1, _mm256_and_ps (state, stateLanes));
        const auto fromState2 = _mm256_fmadd_ps (bothHalves (c.second[1]), s2, secondInputs);
        second = state = _mm256_add_ps (fromState1, fromState2);
    }

    /** A step that starts with a quad takes it and half the next; one that starts half way through a quad takes
        that half and the next quad. */
    TAVO_AVX2_FMA inline StepInputs fromQuadStart (__m256 quad, __m256 next) noexcept
    {
        return { spread<0> (quad), spread<1> (quad), spread<2> (quad), spread<3> (quad), spread<0> (next), spread<1> (next) };
    }

    TAVO_AVX2_FMA inline StepInputs fromQuadMiddle (__m256 quad, __m256 next) noexcept
    {
        return { spread<2> (quad), spread<3> (quad), spread<0> (next), spread<1> (next), spread<2> (next), spread<3> (next) };
    }

    /** A step's first half is four samples; its second gives two more, which share a quad with two of the next
        step's: the second's two and the next first's first two, or the first's last two and the second's two. */
    TAVO_AVX2_FMA inline __m256 joinPairs (__m256 low, __m256 high) noexcept
    {
        return _mm256_shuffle_ps (low, high, _MM_SHUFFLE (1, 0, 1, 0));
    }

    TAVO_AVX2_FMA inline __m256 joinOffset (__m256 low, __m256 high) noexcept
    {
        return _mm256_shuffle_ps (low, high, _MM_SHUFFLE (1, 0, 3, 2));
    }

    /** Steps the state over a block of eight quads, which `quadAt (m)` gives in order, 0 to 7, and hands the
        filtered block on in four pairs of quads, `takePair (p, first, second)` for samples 8p to 8p + 7, each as
        soon as it is ready, so that making the quads, the steps and the use of their outputs overlap. Steps start
        every six samples and quads every four: every other step starts half way through a quad.
    */
    template <typename QuadAt, typename TakePair>
    TAVO_AVX2_FMA inline void stepBlockOfQuads (const StepColumns& full, const StepColumns& tail, __m256& state,
                                                QuadAt&& quadAt, TakePair&& takePair) noexcept
    {
        __m256 first0, second0, first1, second1;

        const auto q0 = quadAt (0);
        const auto q1 = quadAt (1);
        takeStep<fullStepSamples> (full, fromQuadStart (q0, q1), state, first0, second0);
        const auto q2 = quadAt (2);
        takeStep<fullStepSamples> (full, fromQuadMiddle (q1, q2), state, first1, second1);
        takePair (0, first0, joinPairs (second0, first1));
        const auto samples8To11 = joinOffset (first1, second1);

        const auto q3 = quadAt (3);
        const auto q4 = quadAt (4);
        takeStep<fullStepSamples> (full, fromQuadStart (q3, q4), state, first0, second0);
        takePair (1, samples8To11, first0);
        const auto q5 = quadAt (5);
        takeStep<fullStepSamples> (full, fromQuadMiddle (q4, q5), state, first1, second1);
        takePair (2, joinPairs (second0, first1), joinOffset (first1, second1));

        const auto q6 = quadAt (6);
        const auto q7 = quadAt (7);
        takeStep<fullStepSamples> (full, fromQuadStart (q6, q7), state, first0, second0);
        takeStep<quadBlockLastStep> (tail, fromQuadMiddle (q7, q7), state, first1, second1);
        takePair (3, first0, joinPairs (second0, first1));
    }
}
#else
 #define TAVO_FILTER_STEPS_AVX2 0
#endif
