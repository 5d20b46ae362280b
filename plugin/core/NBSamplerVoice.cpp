#include "NBSamplerVoice.h"

#include "ProcessorFeatures.h"
#include "StereoStateVariableFilterSteps.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined (__SSE2__) || defined (_M_X64)
 #include <emmintrin.h>
#endif

#if defined (__x86_64__) && (defined (__clang__) || defined (__GNUC__))
 #include <immintrin.h>
#endif

namespace
{
    using Parameter = NBSamplerSound::Parameter;

    constexpr double defaultOutputRate = 44100.0;
    constexpr int minScratchSamples = 32;

    // The scratch holds the left and right channels, which the filter runs over, and the envelope gains.
    constexpr int numFilteredChannels = 2;
    constexpr int gainChannel = 2;
    constexpr int numScratchChannels = 3;

    // Independent sums of the meter.
    constexpr int meterLanes = 8;

    constexpr double gainRampSeconds = 0.01;

    // Below this the sum of the level values is silence: no gain at all rather than a denormal one. Above the
    // other bound, which levels from files and other peers may reach, it plays at that bound: a float holds the
    // gain, and every sample the voice makes stays a finite number.
    constexpr float silenceFloorDb = -100.0f;
    constexpr float loudestLevelDb = 100.0f;

    // The filter's cutoff and resonance glide over about 3 ms so that envelope and macro moves do not zip.
    constexpr double filterSmoothingSeconds = 0.003;
    constexpr float minCutoffHz = 1.0f;
    constexpr float nyquistMarginHz = 2.0f;
    constexpr float minResonance = 1.0f;

    constexpr float monoMixGain = 0.5f;

    std::atomic<juce::int64> noteOnCounter { 0 };

    /** Bit i set where sample i is not below zero (a -0 counts as not below, as does a +0), for up to 32 samples. */
    juce::uint32 positiveBits (const float* samples, int numSamples) noexcept
    {
        juce::uint32 bits = 0;
        auto i = 0;

       #if defined (__SSE2__) || defined (_M_X64)
        const auto zero = _mm_setzero_ps();

        for (; i + 4 <= numSamples; i += 4)
            bits |= (juce::uint32) _mm_movemask_ps (_mm_cmpge_ps (_mm_loadu_ps (samples + i), zero)) << i;
       #endif

        for (; i < numSamples; ++i)
            bits |= (samples[i] >= 0.0f ? 1u : 0u) << i;

        return bits;
    }

    /** Where a run of samples goes: the voice's own copy, and, when the block goes straight into the output,
        the output channels to add it into and the meter's sum of squares to add it to. None of the buffers
        overlaps another or the sample.
    */
    struct RunOutput
    {
        float* left;
        float* right;
        float* mixLeft;
        float* mixRight;
        float* sumOfSquares;
    };

   #if defined (__SSE2__) || defined (_M_X64)
    float sumOfLanes (__m128 v) noexcept
    {
        alignas (16) float lanes[4];
        _mm_store_ps (lanes, v);
        return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    }

    /** Stores four samples of each channel, adds them into the output when it is given and returns their squares. */
    __m128 putFour (const RunOutput& out, int k, __m128 l, __m128 r) noexcept
    {
        _mm_storeu_ps (out.left + k, l);
        _mm_storeu_ps (out.right + k, r);

        if (out.mixLeft == nullptr)
            return _mm_setzero_ps();

        _mm_storeu_ps (out.mixLeft + k, _mm_add_ps (_mm_loadu_ps (out.mixLeft + k), l));
        _mm_storeu_ps (out.mixRight + k, _mm_add_ps (_mm_loadu_ps (out.mixRight + k), r));
        return _mm_add_ps (_mm_mul_ps (l, l), _mm_mul_ps (r, r));
    }
   #endif

    float putOne (const RunOutput& out, int k, float l, float r) noexcept
    {
        out.left[k] = l;
        out.right[k] = r;

        if (out.mixLeft == nullptr)
            return 0.0f;

        out.mixLeft[k] += l;
        out.mixRight[k] += r;
        return l * l + r * r;
    }

    /** Plays a run of samples that all lie the same fraction past their frames: the sample at its own rate. */
    void playUnpitched (const float* __restrict left, const float* __restrict right, float fraction,
                        const float* __restrict gains, float gainLeft, float gainRight, const RunOutput& out,
                        int numSamples) noexcept
    {
        auto k = 0;
        auto sum = 0.0f;

       #if defined (__SSE2__) || defined (_M_X64)
        const auto fractions = _mm_set1_ps (fraction);
        const auto leftGain = _mm_set1_ps (gainLeft);
        const auto rightGain = _mm_set1_ps (gainRight);
        auto squares = _mm_setzero_ps();

        for (; k + 4 <= numSamples; k += 4)
        {
            const auto left0 = _mm_loadu_ps (left + k);
            const auto left1 = _mm_loadu_ps (left + k + 1);
            const auto right0 = _mm_loadu_ps (right + k);
            const auto right1 = _mm_loadu_ps (right + k + 1);
            const auto g = _mm_loadu_ps (gains + k);
            const auto l = _mm_mul_ps (_mm_add_ps (left0, _mm_mul_ps (fractions, _mm_sub_ps (left1, left0))), _mm_mul_ps (leftGain, g));
            const auto r = _mm_mul_ps (_mm_add_ps (right0, _mm_mul_ps (fractions, _mm_sub_ps (right1, right0))), _mm_mul_ps (rightGain, g));
            squares = _mm_add_ps (squares, putFour (out, k, l, r));
        }

        sum = sumOfLanes (squares);
       #endif

        for (; k < numSamples; ++k)
            sum += putOne (out, k, (left[k] + fraction * (left[k + 1] - left[k])) * (gainLeft * gains[k]),
                           (right[k] + fraction * (right[k + 1] - right[k])) * (gainRight * gains[k]));

        if (out.sumOfSquares != nullptr)
            *out.sumOfSquares += sum;
    }

    /** Plays a run of samples at a step other than one frame, from the position given. */
    void playPitched (const float* __restrict left, const float* __restrict right, double position, double step,
                      const float* __restrict gains, float gainLeft, float gainRight, const RunOutput& out,
                      int numSamples) noexcept
    {
        auto k = 0;
        auto sum = 0.0f;

       #if defined (__SSE2__) || defined (_M_X64)
        // Four samples at a time: each frame and the one after it come in one load, and the interpolation runs
        // on all four at once. The arithmetic is the same as the scalar loop's, so both give the same values.
        alignas (16) std::int32_t indices[4];

        const auto pairAt = [] (const float* data, const std::int32_t* at) noexcept
        {
            const auto low = _mm_loadh_pi (_mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (data + at[0]))),
                                           reinterpret_cast<const __m64*> (data + at[1]));
            const auto high = _mm_loadh_pi (_mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (data + at[2]))),
                                            reinterpret_cast<const __m64*> (data + at[3]));
            return std::make_pair (_mm_shuffle_ps (low, high, _MM_SHUFFLE (2, 0, 2, 0)),
                                   _mm_shuffle_ps (low, high, _MM_SHUFFLE (3, 1, 3, 1)));
        };

        const auto leftGain = _mm_set1_ps (gainLeft);
        const auto rightGain = _mm_set1_ps (gainRight);
        auto squares = _mm_setzero_ps();

        for (; k + 4 <= numSamples; k += 4)
        {
            const auto at01 = _mm_add_pd (_mm_set1_pd (position), _mm_mul_pd (_mm_setr_pd ((double) k, (double) k + 1.0), _mm_set1_pd (step)));
            const auto at23 = _mm_add_pd (_mm_set1_pd (position), _mm_mul_pd (_mm_setr_pd ((double) k + 2.0, (double) k + 3.0), _mm_set1_pd (step)));
            const auto index01 = _mm_cvttpd_epi32 (at01);
            const auto index23 = _mm_cvttpd_epi32 (at23);
            const auto fraction = _mm_movelh_ps (_mm_cvtpd_ps (_mm_sub_pd (at01, _mm_cvtepi32_pd (index01))),
                                                 _mm_cvtpd_ps (_mm_sub_pd (at23, _mm_cvtepi32_pd (index23))));
            _mm_store_si128 (reinterpret_cast<__m128i*> (indices), _mm_unpacklo_epi64 (index01, index23));

            const auto [left0, left1] = pairAt (left, indices);
            const auto [right0, right1] = pairAt (right, indices);
            const auto g = _mm_loadu_ps (gains + k);
            const auto l = _mm_mul_ps (_mm_add_ps (left0, _mm_mul_ps (fraction, _mm_sub_ps (left1, left0))), _mm_mul_ps (leftGain, g));
            const auto r = _mm_mul_ps (_mm_add_ps (right0, _mm_mul_ps (fraction, _mm_sub_ps (right1, right0))), _mm_mul_ps (rightGain, g));
            squares = _mm_add_ps (squares, putFour (out, k, l, r));
        }

        sum = sumOfLanes (squares);
       #endif

        for (; k < numSamples; ++k)
        {
            // Each position from the run's start, so that no sample waits for the one before.
            const auto at = position + (double) k * step;
            const auto index = (int) at;
            const auto fraction = (float) (at - (double) index);
            sum += putOne (out, k, (left[index] + fraction * (left[index + 1] - left[index])) * (gainLeft * gains[k]),
                           (right[index] + fraction * (right[index + 1] - right[index])) * (gainRight * gains[k]));
        }

        if (out.sumOfSquares != nullptr)
            *out.sumOfSquares += sum;
    }

    /** A straight piece of an envelope over a block: the first sample's value and the change per sample. */
    struct EnvelopeLine
    {
        float first = 0.0f;
        float slope = 0.0f;
    };

    /** What the meter takes from a block played in one pass: the sum of squares of both channels, bit i set
        where left sample i is not below zero, and the last left sample. */
    struct BlockMeter
    {
        float sumOfSquares = 0.0f;
        juce::uint32 positive = 0;
        float last = 0.0f;
    };

    /** A block of up to 32 samples in one pass straight into the output: the envelopes' lines (the lower of the
        two), the interpolation, one gain a channel, the output, the meter's sum and signs. No frame of the block
        reaches the loop end or the sample's end, and no output buffer overlaps the sample. The values are those
        of playUnpitched and playPitched with the gains that fillEnvelopeGains makes.
    */
    template <bool pitched, bool intoOutput = true>
    BlockMeter playDirectBlock (const float* __restrict left, const float* __restrict right, double position, double step,
                                EnvelopeLine choke, EnvelopeLine amp, float gainLeft, float gainRight,
                                float* __restrict mixLeft, float* __restrict mixRight, int numSamples) noexcept
    {
        jassert (numSamples <= 32);
        BlockMeter meter;
        auto k = 0;
        auto sum = 0.0f;

        // Unpitched, every sample lies the same fraction past its frame.
        const auto firstIndex = (int) position;
        const auto sameFraction = (float) (position - (double) firstIndex);
        const auto onFrames = ! pitched && sameFraction == 0.0f;

        const auto frameAt = [&] (int i, float& fraction) noexcept
        {
            if (! pitched)
            {
                fraction = sameFraction;
                return firstIndex + i;
            }

            const auto at = position + (double) i * step;
            const auto index = (int) at;
            fraction = (float) (at - (double) index);
            return index;
        };

       #if defined (__SSE2__) || defined (_M_X64)
        const auto leftGain = _mm_set1_ps (gainLeft);
        const auto rightGain = _mm_set1_ps (gainRight);
        const auto chokeFirst = _mm_set1_ps (choke.first), chokeSlope = _mm_set1_ps (choke.slope);
        const auto ampFirst = _mm_set1_ps (amp.first), ampSlope = _mm_set1_ps (amp.slope);
        const auto zero = _mm_setzero_ps();
        auto counts = _mm_setr_ps (0.0f, 1.0f, 2.0f, 3.0f);
        auto squares = _mm_setzero_ps();
        alignas (16) std::int32_t indices[4];

        for (; k + 4 <= numSamples; k += 4)
        {
            __m128 left0, left1, right0, right1, fraction;

            if constexpr (pitched)
            {
                const auto at01 = _mm_add_pd (_mm_set1_pd (position), _mm_mul_pd (_mm_setr_pd ((double) k, (double) k + 1.0), _mm_set1_pd (step)));
                const auto at23 = _mm_add_pd (_mm_set1_pd (position), _mm_mul_pd (_mm_setr_pd ((double) k + 2.0, (double) k + 3.0), _mm_set1_pd (step)));
                const auto index01 = _mm_cvttpd_epi32 (at01);
                const auto index23 = _mm_cvttpd_epi32 (at23);
                fraction = _mm_movelh_ps (_mm_cvtpd_ps (_mm_sub_pd (at01, _mm_cvtepi32_pd (index01))),
                                          _mm_cvtpd_ps (_mm_sub_pd (at23, _mm_cvtepi32_pd (index23))));
                _mm_store_si128 (reinterpret_cast<__m128i*> (indices), _mm_unpacklo_epi64 (index01, index23));

                const auto pairAt = [] (const float* data, const std::int32_t* at, __m128& first, __m128& next) noexcept
                {
                    const auto low = _mm_loadh_pi (_mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (data + at[0]))),
                                                   reinterpret_cast<const __m64*> (data + at[1]));
                    const auto high = _mm_loadh_pi (_mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (data + at[2]))),
                                                    reinterpret_cast<const __m64*> (data + at[3]));
                    first = _mm_shuffle_ps (low, high, _MM_SHUFFLE (2, 0, 2, 0));
                    next = _mm_shuffle_ps (low, high, _MM_SHUFFLE (3, 1, 3, 1));
                };

                pairAt (left, indices, left0, left1);
                pairAt (right, indices, right0, right1);
            }
            else
            {
                fraction = _mm_set1_ps (sameFraction);
                left0 = _mm_loadu_ps (left + firstIndex + k);
                right0 = _mm_loadu_ps (right + firstIndex + k);

                // On the frames themselves (a sample at its own rate from a whole frame) the frame after adds
                // nothing: a zero added keeps the value, down to the sign of a zero.
                if (onFrames)
                {
                    left1 = right1 = zero;
                }
                else
                {
                    left1 = _mm_loadu_ps (left + firstIndex + k + 1);
                    right1 = _mm_loadu_ps (right + firstIndex + k + 1);
                }
            }

            // The lower of the two, taken as juce::jmin takes it.
            const auto g = _mm_min_ps (_mm_add_ps (ampFirst, _mm_mul_ps (counts, ampSlope)),
                                       _mm_add_ps (chokeFirst, _mm_mul_ps (counts, chokeSlope)));
            counts = _mm_add_ps (counts, _mm_set1_ps (4.0f));

            const auto leftAt = ! pitched && onFrames ? _mm_add_ps (left0, zero) : _mm_add_ps (left0, _mm_mul_ps (fraction, _mm_sub_ps (left1, left0)));
            const auto rightAt = ! pitched && onFrames ? _mm_add_ps (right0, zero) : _mm_add_ps (right0, _mm_mul_ps (fraction, _mm_sub_ps (right1, right0)));
            const auto l = _mm_mul_ps (leftAt, _mm_mul_ps (leftGain, g));
            const auto r = _mm_mul_ps (rightAt, _mm_mul_ps (rightGain, g));
            if constexpr (! intoOutput)
            {
                // Into the voice's own copy, for the filter: the meter comes after it.
                _mm_storeu_ps (mixLeft + k, l);
                _mm_storeu_ps (mixRight + k, r);
                continue;
            }

            _mm_storeu_ps (mixLeft + k, _mm_add_ps (_mm_loadu_ps (mixLeft + k), l));
            _mm_storeu_ps (mixRight + k, _mm_add_ps (_mm_loadu_ps (mixRight + k), r));
            squares = _mm_add_ps (squares, _mm_add_ps (_mm_mul_ps (l, l), _mm_mul_ps (r, r)));
            meter.positive |= (juce::uint32) _mm_movemask_ps (_mm_cmpge_ps (l, zero)) << k;

            if (k + 4 == numSamples)
                meter.last = _mm_cvtss_f32 (_mm_shuffle_ps (l, l, _MM_SHUFFLE (3, 3, 3, 3)));
        }

        sum = sumOfLanes (squares);
       #endif

        for (; k < numSamples; ++k)
        {
            auto fraction = 0.0f;
            const auto index = frameAt (k, fraction);
            const auto g = juce::jmin (choke.first + (float) k * choke.slope, amp.first + (float) k * amp.slope);
            const auto l = (left[index] + fraction * (left[index + 1] - left[index])) * (gainLeft * g);
            const auto r = (right[index] + fraction * (right[index + 1] - right[index])) * (gainRight * g);
            if constexpr (! intoOutput)
            {
                mixLeft[k] = l;
                mixRight[k] = r;
                continue;
            }

            mixLeft[k] += l;
            mixRight[k] += r;
            sum += l * l + r * r;
            meter.positive |= (l >= 0.0f ? 1u : 0u) << k;
            meter.last = l;
        }

        meter.sumOfSquares = sum;
        return meter;
    }

    /** The filtered block from the voice's copy into the output with one gain a channel, taking the meter's sum
        and signs on the way (the copy keeps the samples before the gains). Up to 32 samples. */
    BlockMeter mixAndMeasure (const float* __restrict left, const float* __restrict right, float gainLeft, float gainRight,
                              float* __restrict mixLeft, float* __restrict mixRight, int numSamples) noexcept
    {
        jassert (numSamples <= 32);
        BlockMeter meter;
        auto k = 0;
        auto sum = 0.0f;

       #if defined (__SSE2__) || defined (_M_X64)
        const auto leftGain = _mm_set1_ps (gainLeft);
        const auto rightGain = _mm_set1_ps (gainRight);
        const auto zero = _mm_setzero_ps();
        auto squares = _mm_setzero_ps(), moreSquares = _mm_setzero_ps();

        for (; k + 8 <= numSamples; k += 8)
        {
            const auto l0 = _mm_mul_ps (_mm_loadu_ps (left + k), leftGain);
            const auto r0 = _mm_mul_ps (_mm_loadu_ps (right + k), rightGain);
            const auto l1 = _mm_mul_ps (_mm_loadu_ps (left + k + 4), leftGain);
            const auto r1 = _mm_mul_ps (_mm_loadu_ps (right + k + 4), rightGain);
            _mm_storeu_ps (mixLeft + k, _mm_add_ps (_mm_loadu_ps (mixLeft + k), l0));
            _mm_storeu_ps (mixRight + k, _mm_add_ps (_mm_loadu_ps (mixRight + k), r0));
            _mm_storeu_ps (mixLeft + k + 4, _mm_add_ps (_mm_loadu_ps (mixLeft + k + 4), l1));
            _mm_storeu_ps (mixRight + k + 4, _mm_add_ps (_mm_loadu_ps (mixRight + k + 4), r1));
            squares = _mm_add_ps (squares, _mm_add_ps (_mm_mul_ps (l0, l0), _mm_mul_ps (r0, r0)));
            moreSquares = _mm_add_ps (moreSquares, _mm_add_ps (_mm_mul_ps (l1, l1), _mm_mul_ps (r1, r1)));
            meter.positive |= ((juce::uint32) _mm_movemask_ps (_mm_cmpge_ps (l0, zero))
                                | ((juce::uint32) _mm_movemask_ps (_mm_cmpge_ps (l1, zero)) << 4)) << k;
        }

        sum = sumOfLanes (_mm_add_ps (squares, moreSquares));
       #endif

        for (; k < numSamples; ++k)
        {
            const auto l = left[k] * gainLeft;
            const auto r = right[k] * gainRight;
            mixLeft[k] += l;
            mixRight[k] += r;
            sum += l * l + r * r;
            meter.positive |= (l >= 0.0f ? 1u : 0u) << k;
        }

        meter.last = left[numSamples - 1] * gainLeft;
        meter.sumOfSquares = sum;
        return meter;
    }

   #if defined (__x86_64__) && (defined (__clang__) || defined (__GNUC__))
    /** The lanes summed in pairs, then the pairs, then the halves: ((0 + 1) + (2 + 3)) + ((4 + 5) + (6 + 7)). */
    __attribute__ ((target ("avx2,fma"))) inline float sumOfLanes (__m256 v) noexcept
    {
        const auto pairs = _mm256_hadd_ps (v, v);
        const auto quads = _mm256_hadd_ps (pairs, pairs);
        return _mm_cvtss_f32 (_mm_add_ss (_mm256_castps256_ps128 (quads), _mm256_extractf128_ps (quads, 1)));
    }

    /** The last lane. */
    __attribute__ ((target ("avx2,fma"))) inline float lastLane (__m256 v) noexcept
    {
        return _mm_cvtss_f32 (_mm_permute_ps (_mm256_extractf128_ps (v, 1), _MM_SHUFFLE (3, 3, 3, 3)));
    }

    /** The envelopes' gains at the sample counts: the lower of the two lines, taken as juce::jmin takes it. */
    __attribute__ ((target ("avx2"))) inline __m256 lowerOfLines (__m256 counts, __m256 ampFirst, __m256 ampSlope,
                                                                  __m256 chokeFirst, __m256 chokeSlope) noexcept
    {
        return _mm256_min_ps (_mm256_add_ps (ampFirst, _mm256_mul_ps (counts, ampSlope)),
                              _mm256_add_ps (chokeFirst, _mm256_mul_ps (counts, chokeSlope)));
    }

    /** Eight frames picked by their offsets (0 to 15) from the sixteen from `from`: the first eight where the
        offset is 7 or less, the second eight elsewhere. */
    __attribute__ ((target ("avx2"))) inline __m256 pickFromSixteen (const float* from, __m256i offsets, __m256 inSecondEight) noexcept
    {
        return _mm256_blendv_ps (_mm256_permutevar8x32_ps (_mm256_loadu_ps (from), offsets),
                                 _mm256_permutevar8x32_ps (_mm256_loadu_ps (from + 8), offsets), inSecondEight);
    }

    /** playDirectBlock<false> eight samples at a time, for processors with AVX2 and FMA: the same values, but for
        the rounding of the fused multiply-adds. */
    __attribute__ ((target ("avx2,fma")))
    BlockMeter playUnpitchedDirectBlockWide (const float* __restrict left, const float* __restrict right, double position,
                                             EnvelopeLine choke, EnvelopeLine amp, float gainLeft, float gainRight,
                                             float* __restrict mixLeft, float* __restrict mixRight, int numSamples) noexcept
    {
        jassert (numSamples <= 32);
        BlockMeter meter;
        const auto firstIndex = (int) position;
        const auto fraction = (float) (position - (double) firstIndex);
        const auto onFrames = fraction == 0.0f;
        left += firstIndex;
        right += firstIndex;

        const auto leftGain = _mm256_set1_ps (gainLeft);
        const auto rightGain = _mm256_set1_ps (gainRight);
        const auto chokeFirst = _mm256_set1_ps (choke.first), chokeSlope = _mm256_set1_ps (choke.slope);
        const auto ampFirst = _mm256_set1_ps (amp.first), ampSlope = _mm256_set1_ps (amp.slope);
        const auto fractions = _mm256_set1_ps (fraction);
        const auto zero = _mm256_setzero_ps();
        auto counts = _mm256_setr_ps (0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);
        auto squares = _mm256_setzero_ps();
        auto lastWide = zero;
        auto k = 0;

        for (; k + 8 <= numSamples; k += 8)
        {
            const auto left0 = _mm256_loadu_ps (left + k);
            const auto right0 = _mm256_loadu_ps (right + k);
            const auto leftAt = onFrames ? _mm256_add_ps (left0, zero)
                                         : _mm256_add_ps (left0, _mm256_mul_ps (fractions, _mm256_sub_ps (_mm256_loadu_ps (left + k + 1), left0)));
            const auto rightAt = onFrames ? _mm256_add_ps (right0, zero)
                                          : _mm256_add_ps (right0, _mm256_mul_ps (fractions, _mm256_sub_ps (_mm256_loadu_ps (right + k + 1), right0)));

            const auto g = _mm256_min_ps (_mm256_fmadd_ps (counts, ampSlope, ampFirst), _mm256_fmadd_ps (counts, chokeSlope, chokeFirst));
            counts = _mm256_add_ps (counts, _mm256_set1_ps (8.0f));

            const auto l = _mm256_mul_ps (leftAt, _mm256_mul_ps (leftGain, g));
            const auto r = _mm256_mul_ps (rightAt, _mm256_mul_ps (rightGain, g));
            _mm256_storeu_ps (mixLeft + k, _mm256_add_ps (_mm256_loadu_ps (mixLeft + k), l));
            _mm256_storeu_ps (mixRight + k, _mm256_add_ps (_mm256_loadu_ps (mixRight + k), r));
            squares = _mm256_fmadd_ps (l, l, _mm256_fmadd_ps (r, r, squares));
            meter.positive |= (juce::uint32) _mm256_movemask_ps (_mm256_cmp_ps (l, zero, _CMP_GE_OQ)) << k;
            lastWide = l;
        }

        auto sum = sumOfLanes (squares);
        auto lastLeft = k > 0 ? lastLane (lastWide) : 0.0f;

        for (; k < numSamples; ++k)
        {
            const auto g = juce::jmin (choke.first + (float) k * choke.slope, amp.first + (float) k * amp.slope);
            const auto l = (onFrames ? left[k] + 0.0f : left[k] + fraction * (left[k + 1] - left[k])) * (gainLeft * g);
            const auto r = (onFrames ? right[k] + 0.0f : right[k] + fraction * (right[k + 1] - right[k])) * (gainRight * g);
            mixLeft[k] += l;
            mixRight[k] += r;
            sum += l * l + r * r;
            meter.positive |= (l >= 0.0f ? 1u : 0u) << k;
            lastLeft = l;
        }

        meter.last = lastLeft;
        meter.sumOfSquares = sum;
        return meter;
    }
   #endif

   #if defined (__x86_64__) && (defined (__clang__) || defined (__GNUC__))
    /** playDirectBlock<true, intoOutput> eight samples at a time, for processors with AVX2: the same values.
        Each frame and the one after it come in one 64-bit gather. */
    template <bool intoOutput>
    __attribute__ ((target ("avx2")))
    BlockMeter playPitchedBlockWide (const float* __restrict left, const float* __restrict right, int numFrames,
                                     double position, double step, EnvelopeLine choke, EnvelopeLine amp, float gainLeft,
                                     float gainRight, float* __restrict mixLeft, float* __restrict mixRight, int numSamples) noexcept
    {
        jassert (numSamples <= 32);
        BlockMeter meter;

        const auto leftGain = _mm256_set1_ps (gainLeft);
        const auto rightGain = _mm256_set1_ps (gainRight);
        const auto chokeFirst = _mm256_set1_ps (choke.first), chokeSlope = _mm256_set1_ps (choke.slope);
        const auto ampFirst = _mm256_set1_ps (amp.first), ampSlope = _mm256_set1_ps (amp.slope);
        const auto zero = _mm256_setzero_ps();
        const auto start = _mm256_set1_pd (position);
        const auto steps = _mm256_set1_pd (step);
        const auto inOrder = _mm256_setr_epi32 (0, 1, 4, 5, 2, 3, 6, 7);
        auto counts = _mm256_setr_ps (0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);
        auto squares = _mm256_setzero_ps();
        auto k = 0;

        // Frames i and i + 1 of four positions: two floats each, one 64-bit element of the gather.
        const auto pairsAt = [] (const float* data, __m128i indices) __attribute__ ((target ("avx2")))
        {
            return _mm256_castpd_ps (_mm256_i32gather_pd (reinterpret_cast<const double*> (data), indices, 4));
        };

        for (; k + 8 <= numSamples; k += 8)
        {
            const auto at0 = _mm256_add_pd (start, _mm256_mul_pd (_mm256_setr_pd ((double) k, (double) k + 1.0, (double) k + 2.0, (double) k + 3.0), steps));
            const auto at1 = _mm256_add_pd (start, _mm256_mul_pd (_mm256_setr_pd ((double) k + 4.0, (double) k + 5.0, (double) k + 6.0, (double) k + 7.0), steps));
            const auto index0 = _mm256_cvttpd_epi32 (at0);
            const auto index1 = _mm256_cvttpd_epi32 (at1);
            const auto fraction = _mm256_set_m128 (_mm256_cvtpd_ps (_mm256_sub_pd (at1, _mm256_cvtepi32_pd (index1))),
                                                   _mm256_cvtpd_ps (_mm256_sub_pd (at0, _mm256_cvtepi32_pd (index0))));

            // At up to two frames a sample, the eight frames and the ones after them lie within 17 frames of the
            // first: two loads of eight and a pick among them instead of gathers, where all 17 may be read.
            const auto base = _mm_cvtsi128_si32 (index0);
            const auto nearby = step <= 2.0 && base + 17 <= numFrames;
            const auto offsets = _mm256_sub_epi32 (_mm256_set_m128i (index1, index0), _mm256_set1_epi32 (base));
            const auto inSecondEight = _mm256_castsi256_ps (_mm256_cmpgt_epi32 (offsets, _mm256_set1_epi32 (7)));

            const auto deinterleave = [&] (const float* data, __m256& first, __m256& next) __attribute__ ((target ("avx2")))
            {
                if (nearby)
                {
                    first = pickFromSixteen (data + base, offsets, inSecondEight);
                    next = pickFromSixteen (data + base + 1, offsets, inSecondEight);
                    return;
                }

                const auto low = pairsAt (data, index0);    // f0 n0 f1 n1 | f2 n2 f3 n3
                const auto high = pairsAt (data, index1);   // f4 n4 f5 n5 | f6 n6 f7 n7
                first = _mm256_permutevar8x32_ps (_mm256_shuffle_ps (low, high, _MM_SHUFFLE (2, 0, 2, 0)), inOrder);
                next = _mm256_permutevar8x32_ps (_mm256_shuffle_ps (low, high, _MM_SHUFFLE (3, 1, 3, 1)), inOrder);
            };

            __m256 left0, left1, right0, right1;
            deinterleave (left, left0, left1);
            deinterleave (right, right0, right1);

            const auto g = lowerOfLines (counts, ampFirst, ampSlope, chokeFirst, chokeSlope);
            counts = _mm256_add_ps (counts, _mm256_set1_ps (8.0f));

            const auto l = _mm256_mul_ps (_mm256_add_ps (left0, _mm256_mul_ps (fraction, _mm256_sub_ps (left1, left0))), _mm256_mul_ps (leftGain, g));
            const auto r = _mm256_mul_ps (_mm256_add_ps (right0, _mm256_mul_ps (fraction, _mm256_sub_ps (right1, right0))), _mm256_mul_ps (rightGain, g));

            if constexpr (! intoOutput)
            {
                _mm256_storeu_ps (mixLeft + k, l);
                _mm256_storeu_ps (mixRight + k, r);
                continue;
            }

            _mm256_storeu_ps (mixLeft + k, _mm256_add_ps (_mm256_loadu_ps (mixLeft + k), l));
            _mm256_storeu_ps (mixRight + k, _mm256_add_ps (_mm256_loadu_ps (mixRight + k), r));
            squares = _mm256_add_ps (squares, _mm256_add_ps (_mm256_mul_ps (l, l), _mm256_mul_ps (r, r)));
            meter.positive |= (juce::uint32) _mm256_movemask_ps (_mm256_cmp_ps (l, zero, _CMP_GE_OQ)) << k;
        }

        alignas (32) float lanes[8];
        _mm256_store_ps (lanes, squares);
        auto sum = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
        auto lastLeft = 0.0f;

        const auto sampleAt = [&] (int i, float& l, float& r)
        {
            const auto at = position + (double) i * step;
            const auto index = (int) at;
            const auto fraction = (float) (at - (double) index);
            const auto g = juce::jmin (choke.first + (float) i * choke.slope, amp.first + (float) i * amp.slope);
            l = (left[index] + fraction * (left[index + 1] - left[index])) * (gainLeft * g);
            r = (right[index] + fraction * (right[index + 1] - right[index])) * (gainRight * g);
        };

        if (intoOutput && k > 0)
        {
            // The last of the wide samples, again: cheaper than keeping it on every pass.
            auto r = 0.0f;
            sampleAt (k - 1, lastLeft, r);
        }

        for (; k < numSamples; ++k)
        {
            auto l = 0.0f, r = 0.0f;
            sampleAt (k, l, r);

            if constexpr (! intoOutput)
            {
                mixLeft[k] = l;
                mixRight[k] = r;
                continue;
            }

            mixLeft[k] += l;
            mixRight[k] += r;
            sum += l * l + r * r;
            meter.positive |= (l >= 0.0f ? 1u : 0u) << k;
            lastLeft = l;
        }

        meter.last = lastLeft;
        meter.sumOfSquares = sum;
        return meter;
    }
   #endif

    constexpr int quadBlockSamples = StereoStateVariableFilter::quadBlockSamples;

   #if TAVO_FILTER_STEPS_AVX2
    constexpr int samplesPerQuad = StereoStateVariableFilter::samplesPerQuad;

    /** Four frames of each channel from `frame` on: the left's below, the right's above. */
    TAVO_AVX2_FMA inline __m256 framesOfBoth (const float* left, const float* right, int frame) noexcept
    {
        return _mm256_loadu2_m128 (right + frame, left + frame);
    }

    // A pitched block reads each group of eight samples, and the frame after each, from the seventeen frames from
    // the group's first: at up to two frames a sample they all lie within them.
    constexpr double maxGroupStep = 2.0;
    constexpr int groupSamples = 8;
    constexpr int groupWindowFrames = 17;

    /** Whether a pitched block may be played group by group from `position`: at most two frames a sample, and
        every group's seventeen frames inside the decoded window. A group's first frame is worked out with a fused
        multiply-add, which can land on the next frame where this sum rounds just below it: one frame more is kept
        free for that. */
    inline bool groupsCanReach (double position, double step, int numFrames) noexcept
    {
        return step <= maxGroupStep
                && (int) (position + (double) (quadBlockSamples - groupSamples) * step) + groupWindowFrames + 1 <= numFrames;
    }

    /** Where the eight samples of a pitched group from sample `k` of the block lie: the group's first frame, each
        sample's frame counted from it and how far past that frame the sample lies. They lie less than fifteen
        frames from the first, and are taken in single precision from it. */
    struct GroupPositions
    {
        int base;
        __m256i index;
        __m256 fraction;
        __m256 inSecondEight;
    };

    TAVO_AVX2_FMA inline GroupPositions positionsOfGroup (double position, double step, int k) noexcept
    {
        const auto inOrder = _mm256_setr_ps (0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);
        const auto at = position + (double) k * step;
        const auto base = (int) at;
        const auto offsets = _mm256_fmadd_ps (inOrder, _mm256_set1_ps ((float) step), _mm256_set1_ps ((float) (at - (double) base)));
        const auto index = _mm256_cvttps_epi32 (offsets);
        return { base, index, _mm256_sub_ps (offsets, _mm256_cvtepi32_ps (index)),
                 _mm256_castsi256_ps (_mm256_cmpgt_epi32 (index, _mm256_set1_epi32 (7))) };
    }

    /** A channel's eight samples of a group: each frame from the eight it lies in, and the frame after it from the
        same eight a frame on. */
    TAVO_AVX2_FMA inline __m256 interpolateGroup (const float* data, const GroupPositions& at) noexcept
    {
        const auto frame = pickFromSixteen (data + at.base, at.index, at.inSecondEight);
        const auto next = pickFromSixteen (data + at.base + 1, at.index, at.inSecondEight);
        return _mm256_add_ps (frame, _mm256_mul_ps (at.fraction, _mm256_sub_ps (next, frame)));
    }

    /** A pitched block of 32 samples straight into the output, eight samples at a time, on envelope lines that
        hold still (flat) or move: the values of playPitchedBlockWide, but for rounding. Each group of eight takes
        its positions from its own first frame, in single precision: they lie less than fifteen frames from it. */
    template <bool flat>
    TAVO_AVX2_FMA BlockMeter playPitchedDirectBlock (const float* __restrict left, const float* __restrict right, double position,
                                                     double step, EnvelopeLine choke, EnvelopeLine amp, float gainLeft,
                                                     float gainRight, float* __restrict mixLeft, float* __restrict mixRight) noexcept
    {
        BlockMeter meter;
        const auto leftGain = _mm256_set1_ps (gainLeft);
        const auto rightGain = _mm256_set1_ps (gainRight);
        const auto heldLeft = _mm256_set1_ps (gainLeft * juce::jmin (choke.first, amp.first));
        const auto heldRight = _mm256_set1_ps (gainRight * juce::jmin (choke.first, amp.first));
        const auto chokeFirst = _mm256_set1_ps (choke.first), chokeSlope = _mm256_set1_ps (choke.slope);
        const auto ampFirst = _mm256_set1_ps (amp.first), ampSlope = _mm256_set1_ps (amp.slope);
        const auto inOrder = _mm256_setr_ps (0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);
        const auto zero = _mm256_setzero_ps();
        auto squares = zero;
        auto lastWide = zero;

        for (int k = 0; k < quadBlockSamples; k += groupSamples)
        {
            const auto at = positionsOfGroup (position, step, k);
            auto l = interpolateGroup (left, at);
            auto r = interpolateGroup (right, at);

            if constexpr (flat)
            {
                l = _mm256_mul_ps (l, heldLeft);
                r = _mm256_mul_ps (r, heldRight);
            }
            else
            {
                const auto counts = _mm256_add_ps (inOrder, _mm256_set1_ps ((float) k));
                const auto g = lowerOfLines (counts, ampFirst, ampSlope, chokeFirst, chokeSlope);
                l = _mm256_mul_ps (l, _mm256_mul_ps (leftGain, g));
                r = _mm256_mul_ps (r, _mm256_mul_ps (rightGain, g));
            }

            _mm256_storeu_ps (mixLeft + k, _mm256_add_ps (_mm256_loadu_ps (mixLeft + k), l));
            _mm256_storeu_ps (mixRight + k, _mm256_add_ps (_mm256_loadu_ps (mixRight + k), r));
            squares = _mm256_fmadd_ps (l, l, _mm256_fmadd_ps (r, r, squares));
            meter.positive |= (juce::uint32) _mm256_movemask_ps (_mm256_cmp_ps (l, zero, _CMP_GE_OQ)) << k;
            lastWide = l;
        }

        meter.sumOfSquares = sumOfLanes (squares);
        meter.last = lastLane (lastWide);
        return meter;
    }

    /** A block of 32 samples from the sample through the filter into the output, quad by quad: four samples of the
        left channel beside the same four of the right, interpolated, taken through the lower of the envelopes'
        lines (held still when flat) and the velocity, handed to the filter's steps as they are made and added into
        the output with the level and pan gains as the steps give them back, with the meter's sum and signs on the
        way. The values are those of playDirectBlock, the filter's steps and mixAndMeasure. No frame of the block
        reaches the loop end or the sample's end. Pitched, the quads are made eight samples at a time, as
        playPitchedDirectBlock makes them, each group's left and right halves then split into its two quads; the
        block must be one that groupsCanReach.
    */
    template <bool pitched, bool flat>
    TAVO_AVX2_FMA BlockMeter playFilteredQuadBlock (const float* __restrict left, const float* __restrict right, double position,
                                                    double step, EnvelopeLine choke, EnvelopeLine amp, float gainLeft,
                                                    float gainRight, const StereoStateVariableFilter::QuadBlockSteps& steps,
                                                    float levelLeft, float levelRight, float* __restrict mixLeft,
                                                    float* __restrict mixRight) noexcept
    {
        using namespace svf_steps;
        constexpr auto numQuads = quadBlockSamples / samplesPerQuad;

        const auto bothChannels = [] (float leftValue, float rightValue) TAVO_AVX2_FMA
        {
            return _mm256_setr_ps (leftValue, leftValue, leftValue, leftValue, rightValue, rightValue, rightValue, rightValue);
        };

        const auto gains = bothChannels (gainLeft, gainRight);
        const auto levels = bothChannels (levelLeft, levelRight);
        const auto held = bothChannels (gainLeft * juce::jmin (choke.first, amp.first), gainRight * juce::jmin (choke.first, amp.first));
        const auto chokeFirst = _mm256_set1_ps (choke.first), chokeSlope = _mm256_set1_ps (choke.slope);
        const auto ampFirst = _mm256_set1_ps (amp.first), ampSlope = _mm256_set1_ps (amp.slope);
        const auto inQuad = _mm256_setr_ps (0.0f, 1.0f, 2.0f, 3.0f, 0.0f, 1.0f, 2.0f, 3.0f);

        // Pitched: the block's quads, a group of eight samples of each channel at a time. The group's gains are
        // those of its two quads, lane by lane.
        std::array<__m256, (size_t) numQuads> pitchedQuads {};

        if constexpr (pitched)
        {
            const auto inOrder = _mm256_setr_ps (0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);
            const auto heldLeft = _mm256_set1_ps (gainLeft * juce::jmin (choke.first, amp.first));
            const auto heldRight = _mm256_set1_ps (gainRight * juce::jmin (choke.first, amp.first));

            for (int k = 0; k < quadBlockSamples; k += groupSamples)
            {
                const auto at = positionsOfGroup (position, step, k);
                auto l = interpolateGroup (left, at);
                auto r = interpolateGroup (right, at);

                if constexpr (flat)
                {
                    l = _mm256_mul_ps (l, heldLeft);
                    r = _mm256_mul_ps (r, heldRight);
                }
                else
                {
                    const auto counts = _mm256_add_ps (inOrder, _mm256_set1_ps ((float) k));
                    const auto g = lowerOfLines (counts, ampFirst, ampSlope, chokeFirst, chokeSlope);
                    l = _mm256_mul_ps (l, _mm256_mul_ps (_mm256_set1_ps (gainLeft), g));
                    r = _mm256_mul_ps (r, _mm256_mul_ps (_mm256_set1_ps (gainRight), g));
                }

                const auto m = (size_t) (k / samplesPerQuad);
                pitchedQuads[m] = _mm256_permute2f128_ps (l, r, 0x20);
                pitchedQuads[m + 1] = _mm256_permute2f128_ps (l, r, 0x31);
            }
        }

        const auto firstIndex = (int) position;
        const auto sameFraction = _mm256_set1_ps ((float) (position - (double) firstIndex));
        const auto onFrames = position == (double) firstIndex;

        const auto quadAt = [&] (int m) TAVO_AVX2_FMA
        {
            if constexpr (pitched)
                return pitchedQuads[(size_t) m];

            const auto frame = framesOfBoth (left, right, firstIndex + m * samplesPerQuad);

            // On the frames themselves the frame after adds nothing: a zero added keeps the value, down to the
            // sign of a zero.
            const auto x = onFrames ? _mm256_add_ps (frame, _mm256_setzero_ps())
                                    : _mm256_add_ps (frame, _mm256_mul_ps (sameFraction, _mm256_sub_ps (framesOfBoth (left, right, firstIndex + m * samplesPerQuad + 1), frame)));

            if constexpr (flat)
                return _mm256_mul_ps (x, held);

            const auto counts = _mm256_add_ps (inQuad, _mm256_set1_ps ((float) (m * samplesPerQuad)));
            const auto g = lowerOfLines (counts, ampFirst, ampSlope, chokeFirst, chokeSlope);
            return _mm256_mul_ps (x, _mm256_mul_ps (gains, g));
        };

        BlockMeter meter;
        const auto zero = _mm256_setzero_ps();
        auto squares = zero;
        auto lastLeft = zero;

        const auto takePair = [&] (int p, __m256 first, __m256 second) TAVO_AVX2_FMA
        {
            first = _mm256_mul_ps (first, levels);
            second = _mm256_mul_ps (second, levels);
            const auto l = _mm256_permute2f128_ps (first, second, 0x20);
            const auto r = _mm256_permute2f128_ps (first, second, 0x31);
            const auto k = p * 2 * samplesPerQuad;
            _mm256_storeu_ps (mixLeft + k, _mm256_add_ps (_mm256_loadu_ps (mixLeft + k), l));
            _mm256_storeu_ps (mixRight + k, _mm256_add_ps (_mm256_loadu_ps (mixRight + k), r));
            squares = _mm256_fmadd_ps (l, l, _mm256_fmadd_ps (r, r, squares));
            meter.positive |= (juce::uint32) _mm256_movemask_ps (_mm256_cmp_ps (l, zero, _CMP_GE_OQ)) << k;
            lastLeft = l;
        };

        auto state = loadState (steps.state1, steps.state2);
        stepBlockOfQuads (steps.full, steps.tail, state, quadAt, takePair);
        storeState (state, steps.state1, steps.state2);

        meter.sumOfSquares = sumOfLanes (squares);
        meter.last = lastLane (lastLeft);
        return meter;
    }
   #endif

   #if ! (defined (__x86_64__) && (defined (__clang__) || defined (__GNUC__)))
    // Without the wider instructions the baseline passes run; these are never called.
    BlockMeter playUnpitchedDirectBlockWide (const float*, const float*, double, EnvelopeLine, EnvelopeLine, float, float,
                                             float*, float*, int) noexcept { return {}; }

    template <bool intoOutput>
    BlockMeter playPitchedBlockWide (const float*, const float*, int, double, double, EnvelopeLine, EnvelopeLine, float, float,
                                     float*, float*, int) noexcept { return {}; }

    inline bool groupsCanReach (double, double, int) noexcept { return false; }

    template <bool flat>
    BlockMeter playPitchedDirectBlock (const float*, const float*, double, double, EnvelopeLine, EnvelopeLine, float, float,
                                       float*, float*) noexcept { return {}; }

    template <bool pitched, bool flat>
    BlockMeter playFilteredQuadBlock (const float*, const float*, double, double, EnvelopeLine, EnvelopeLine, float, float,
                                      const StereoStateVariableFilter::QuadBlockSteps&, float, float, float*, float*) noexcept { return {}; }
   #endif

    // Kits come from files and other peers: a pitch beyond a hundred octaves either way plays as a hundred octaves,
    // and one that is no number as none. The ratio, and with it a voice's step through its sample, stays a finite
    // number above zero, which the loop wrap and every read of a frame rely on.
    constexpr float maxPitchSemitones = 1200.0f;

    float semitonesToRatio (float semitones) noexcept
    {
        const auto bounded = std::isnan (semitones) ? 0.0f : juce::jlimit (-maxPitchSemitones, maxPitchSemitones, semitones);
        return std::exp2 (bounded / 12.0f);
    }
}

NBSamplerVoice::NBSamplerVoice()
{
    prepare (defaultOutputRate, minScratchSamples);
}

void NBSamplerVoice::prepare (double sampleRate, int blockSize)
{
    outputRate = sampleRate > 0.0 ? sampleRate : defaultOutputRate;
    setCurrentPlaybackSampleRate (outputRate);

    const auto scratchSamples = juce::jmax (blockSize, minScratchSamples);

    filter.setSampleRate (outputRate);
    filter.reset();
    gain.reset (outputRate, gainRampSeconds);
    panner.setSampleRate (outputRate);

    for (auto* envelope : { &ampEnvelope, &chokeEnvelope, &pitchEnvelope, &filterEnvelope })
        envelope->setSampleRate (outputRate);

    nyquist = (float) (outputRate * 0.5);
    appliedResonance = -1.0f;
    sourceIsCurrent = false;
    settled = false;
    scratch.setSize (numScratchChannels, scratchSamples);
    scratch.clear();
}

bool NBSamplerVoice::canPlaySound (juce::SynthesiserSound* sound)
{
    return dynamic_cast<NBSamplerSound*> (sound) != nullptr;
}

float NBSamplerVoice::computeGainTarget (const BlockInputs& inputs) noexcept
{
    if (! inputs.audible)
        return 0.0f;

    const auto totalDb = inputs.gainDb + inputs.sampleGainDb + inputs.volumeDb;

    // The level rarely changes between blocks; the power is taken only when it does.
    if (totalDb != lastGainDb)
    {
        lastGainDb = totalDb;
        lastGainLinear = totalDb > silenceFloorDb ? juce::Decibels::decibelsToGain (juce::jmin (totalDb, loudestLevelDb), silenceFloorDb) : 0.0f;
    }

    return lastGainLinear;
}

void NBSamplerVoice::updateLevelAndPan (const BlockInputs& inputs) noexcept
{
    gain.setTargetValue (computeGainTarget (inputs));
    panner.setPan (inputs.pan);
}

void NBSamplerVoice::startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound* sound, int)
{
    auto* samplerSound = dynamic_cast<NBSamplerSound*> (sound);

    if (samplerSound == nullptr || ! samplerSound->hasSample())
    {
        stopNow();
        return;
    }

    playingSound = samplerSound;

    const auto transpose = mixSettings != nullptr ? mixSettings->transpose.load (std::memory_order_relaxed) : 0.0f;
    playedNote = (float) midiNoteNumber + samplerSound->getValue (Parameter::samplePitch)
                   + samplerSound->getValue (Parameter::pitchFinetune) + transpose;
    noteFrequency = 440.0f * semitonesToRatio (playedNote - 69.0f);

    const auto inputs = readBlockInputs (*samplerSound);
    gain.setCurrentAndTargetValue (computeGainTarget (inputs));
    panner.setPan (inputs.pan);
    panner.jumpToTarget();

    filterBypassed = ! samplerSound->isOn (Parameter::filterEnabled);

    // The type is a whole number already, but a file or another peer may give one far outside an int: it is
    // compared as it is, never converted, and anything other than low-pass or high-pass is band-pass.
    const auto filterType = samplerSound->getValue (Parameter::filterType);

    if (filterType == 0.0f)
        filter.setType (StereoStateVariableFilter::Type::lowPass);
    else if (filterType == 1.0f)
        filter.setType (StereoStateVariableFilter::Type::highPass);
    else
        filter.setType (StereoStateVariableFilter::Type::bandPass);

    filter.reset();
    firstBlock = true;
    appliedResonance = -1.0f;
    settled = false;

    // Positions are frames of the whole file, inside the decoded window [windowStart, end].
    const auto length = samplerSound->getLength();
    const auto windowStart = (double) samplerSound->getWindowStart();
    const auto end = (double) samplerSound->getPlayEnd();
    const auto trimStart = samplerSound->getTrimStart();
    auto start = std::floor (trimStart + samplerSound->getValue (Parameter::playStart) * juce::jmax (end - trimStart, 0.0));
    start = std::isfinite (start) ? juce::jlimit (windowStart, juce::jmax (end, windowStart), start) : trimStart;

    position = start;
    displayScale = 1.0 / (length < 2 ? 1.0 : (double) length);
    sourceIsCurrent = false;
    startPositionFraction.store (length < 1 ? -1.0f : (float) (start / length), std::memory_order_relaxed);
    displayNote.store (midiNoteNumber, std::memory_order_relaxed);
    noteOnOrder.store (++noteOnCounter, std::memory_order_relaxed);

    velocityLeft = velocity;
    velocityRight = velocity;
    rateRatio = samplerSound->getSampleRate() / outputRate;
    increment = semitonesToRatio (playedNote - samplerSound->getValue (Parameter::playbackRootNote)) * rateRatio;

    ampEnvelope.setParameters (samplerSound->getGainEnvelope());
    chokeEnvelope.setParameters (samplerSound->getChokeEnvelope());
    pitchEnvelope.setParameters (samplerSound->getPitchEnvelope());
    filterEnvelope.setParameters (samplerSound->getFilterEnvelope());

    for (auto* envelope : { &ampEnvelope, &chokeEnvelope, &pitchEnvelope, &filterEnvelope })
        envelope->start();

    publishDisplay();
}

void NBSamplerVoice::stopNote (float, bool allowTailOff)
{
    if (! allowTailOff)
    {
        stopNow();
        return;
    }

    ampEnvelope.requestRelease();
    pitchEnvelope.requestRelease();
    filterEnvelope.requestRelease();
}

void NBSamplerVoice::choke() noexcept
{
    chokeEnvelope.requestRelease();
}

void NBSamplerVoice::chokeWithFade (float fadeSeconds) noexcept
{
    auto parameters = chokeEnvelope.getParameters();
    parameters.release = fadeSeconds;
    parameters.sustain = juce::jmin (parameters.sustain, SamplerEnvelope::maxSustainLevel);
    chokeEnvelope.setParameters (parameters);
    chokeEnvelope.requestRelease();
}

void NBSamplerVoice::stopNow() noexcept
{
    clearCurrentNote();
    playingSound = nullptr;
    settled = false;

    for (auto* envelope : { &ampEnvelope, &chokeEnvelope, &pitchEnvelope, &filterEnvelope })
        envelope->reset();
}

void NBSamplerVoice::pitchWheelMoved (int) {}
void NBSamplerVoice::controllerMoved (int, int) {}

NBSamplerVoice::MeterReading NBSamplerVoice::takeMeterReading() noexcept
{
    const MeterReading reading { meterSumOfSquares, meterZeroCrossings, meterSamples, meterNote };
    meterSumOfSquares = 0.0f;
    meterZeroCrossings = 0;
    meterSamples = 0;
    meterNote = -1;
    return reading;
}

void NBSamplerVoice::renderNextBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples)
{
    // The engine asks for at most 32 samples; a direct caller may ask for more, which goes in scratch-sized steps.
    while (numSamples > 0 && playingSound != nullptr)
    {
        const auto chunk = juce::jmin (numSamples, scratch.getNumSamples());
        renderChunk (outputBuffer, startSample, chunk);
        startSample += chunk;
        numSamples -= chunk;
    }
}


namespace
{
    /** Non-zero where the two differ in any bit: a value that is not a number is the same as itself, which only
        says that nothing was set since; the work skipped would give the same again. */
    std::uint32_t differs (float a, float b) noexcept
    {
        std::uint32_t x, y;
        std::memcpy (&x, &a, sizeof (x));
        std::memcpy (&y, &b, sizeof (y));
        return x ^ y;
    }
}

bool NBSamplerVoice::BlockInputs::operator== (const BlockInputs& other) const noexcept
{
    // The same bits, value by value, all at once.
    return (differs (trimStart, other.trimStart) | differs (lengthRatio, other.lengthRatio) | differs (loop, other.loop)
            | differs (pitchEnvAmount, other.pitchEnvAmount) | differs (rootNote, other.rootNote) | differs (cutoff, other.cutoff)
            | differs (keyTracking, other.keyTracking) | differs (filterEnvAmount, other.filterEnvAmount)
            | differs (resonance, other.resonance) | differs (gainDb, other.gainDb) | differs (sampleGainDb, other.sampleGainDb)
            | differs (pan, other.pan) | differs (volumeDb, other.volumeDb) | (audible != other.audible ? 1u : 0u)) == 0;
}

bool NBSamplerVoice::BlockInputs::hasSameMixAs (const BlockInputs& other) const noexcept
{
    return (differs (volumeDb, other.volumeDb) | (audible != other.audible ? 1u : 0u)) == 0;
}

NBSamplerVoice::BlockInputs NBSamplerVoice::readBlockInputs (const NBSamplerSound& sound) const noexcept
{
    BlockInputs inputs;
    inputs.trimStart = sound.getValue (Parameter::sampleStart);
    inputs.lengthRatio = sound.getValue (Parameter::sampleLengthRatio);
    inputs.loop = sound.getValue (Parameter::loopEnabled);
    inputs.pitchEnvAmount = sound.getValue (Parameter::pitchEnvAmount);
    inputs.rootNote = sound.getValue (Parameter::playbackRootNote);
    inputs.cutoff = sound.getValue (Parameter::filterCutoff);
    inputs.keyTracking = sound.getValue (Parameter::filterKeyTracking);
    inputs.filterEnvAmount = sound.getValue (Parameter::filterEnvAmount);
    inputs.resonance = sound.getValue (Parameter::filterResonance);
    inputs.gainDb = sound.getValue (Parameter::gainDb);
    inputs.sampleGainDb = sound.getValue (Parameter::sampleGainDb);
    inputs.pan = sound.getValue (Parameter::pan);
    readMixInputs (inputs);
    return inputs;
}

void NBSamplerVoice::readMixInputs (BlockInputs& inputs) const noexcept
{
    inputs.volumeDb = mixSettings != nullptr ? mixSettings->volumeDb.load (std::memory_order_relaxed) : 0.0f;
    inputs.audible = mixSettings == nullptr || mixSettings->audible.load (std::memory_order_relaxed);
}

void NBSamplerVoice::updateBlockValues (const NBSamplerSound& sound, const BlockInputs& inputs, int numSamples) noexcept
{
    const auto* decoded = sound.getSample();

    // Positions below count frames of the decoded window, whose frame 0 is frame `windowStart` of the file;
    // `position` keeps counting frames of the file.
    const auto windowStart = (double) decoded->firstFrame;

    // The play range and the loop are worked out again only when the trim or the loop switch moves.
    const auto trimStartValue = inputs.trimStart;
    const auto lengthRatioValue = inputs.lengthRatio;
    const auto loopOn = inputs.loop != 0.0f;

    if (! sourceIsCurrent || trimStartValue != sourceTrimStart || lengthRatioValue != sourceLengthRatio || loopOn != sourceLoops)
    {
        sourceIsCurrent = true;
        sourceTrimStart = trimStartValue;
        sourceLengthRatio = lengthRatioValue;
        sourceLoops = loopOn;

        auto& block = source;
        block.endFrame = sound.getPlayEnd() - decoded->firstFrame;
        block.end = (double) block.endFrame;
        block.loopStart = juce::jlimit (0.0, block.end, sound.getTrimStart() - windowStart);
        block.loopLength = block.end - block.loopStart;
        block.wraps = loopOn && block.loopLength > 0.0;
        block.fadeLength = juce::jmax (outputRate * endFadeSeconds, 1.0);
        block.left = decoded->audio.getReadPointer (0);
        block.right = decoded->audio.getNumChannels() > 1 ? decoded->audio.getReadPointer (1) : block.left;
        block.numFrames = decoded->audio.getNumSamples();

        // In a loop the frame after the last one before the loop end is the loop start: interpolation there
        // leans toward the loop start's value, not toward the audio after the end.
        if (block.wraps)
        {
            const auto index = (int) block.loopStart;
            const auto fraction = (float) (block.loopStart - (double) index);
            block.loopStartLeft = block.left[index] + fraction * (block.left[index + 1] - block.left[index]);
            block.loopStartRight = block.right[index] + fraction * (block.right[index + 1] - block.right[index]);
        }
    }

    source.gainLeft = velocityLeft;
    source.gainRight = velocityRight;

    const auto followsPitchEnvelope = inputs.pitchEnvAmount != 0.0f;
    const auto basePitch = playedNote - inputs.rootNote;

    if (basePitch != cachedPitchSemitones)
    {
        cachedPitchSemitones = basePitch;
        cachedPitchRatio = (double) semitonesToRatio (basePitch);
    }

    // Without a pitch envelope the step is the same for the whole block; the envelope itself still runs for
    // the display.
    if (! followsPitchEnvelope)
    {
        increment = cachedPitchRatio * rateRatio;
        pitchEnvelope.advance (numSamples);
    }

    // Level, pan and filter are set once per block, before the block plays.
    updateFilter (inputs, numSamples);
    updateLevelAndPan (inputs);

    // Settled: nothing of the above would move at the next block with the same inputs. The filter's cutoff must
    // not follow its envelope and its glide must have arrived.
    lastInputs = inputs;
    settled = ! followsPitchEnvelope && ! gain.isSmoothing() && ! panner.isSmoothing()
               && (filterBypassed || (inputs.filterEnvAmount == 0.0f && filterSettled));
}

void NBSamplerVoice::renderChunk (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples)
{
    auto* sound = playingSound;

    if (sound == nullptr || numSamples <= 0)
        return;

    const auto blockNote = getCurrentlyPlayingNote();

    // Settled, with no value of the sound set since the last block: the sound's inputs are the last block's, and
    // only the instrument's mix is read again. The stamp is read before the values it stands for.
    const auto stamp = sound->getValuesStamp();
    const auto soundUnchanged = fastPathEnabled && settled && stamp == lastValuesStamp;
    auto inputs = lastInputs;

    if (soundUnchanged)
        readMixInputs (inputs);
    else
        inputs = readBlockInputs (*sound);

    lastValuesStamp = stamp;

    // The same inputs as the last block, with everything settled: only the envelopes move on. The per-sample
    // path, which the others are held to, works everything out every block.
    if (soundUnchanged ? inputs.hasSameMixAs (lastInputs) : (fastPathEnabled && settled && inputs == lastInputs))
    {
        pitchEnvelope.advance (numSamples);
        filterEnvelope.advance (numSamples);
    }
    else
    {
        updateBlockValues (*sound, inputs, numSamples);
    }

    const auto& block = source;
    const auto followsPitchEnvelope = inputs.pitchEnvAmount != 0.0f;
    const auto blockwise = fastPathEnabled && ! followsPitchEnvelope;
    const auto numOutputChannels = outputBuffer.getNumChannels();
    const EnvelopeLines lines = blockwise ? takeEnvelopeLines (numSamples) : EnvelopeLines();

    // Most blocks: both envelopes on a line, level and pan settled, no end in reach: from the sample into the
    // output in one pass, through the filter on the way when it is on.
    if (blockwise && lines.chokeAlongLine && lines.ampAlongLine && numSamples == quadBlockSamples && numOutputChannels >= 2
         && ! gain.isSmoothing() && ! panner.isSmoothing() && processor_features::hasAvx2AndFma()
         && playSteadyBlock (outputBuffer, startSample, lines))
    {
        playPositionFraction.store ((float) (position * displayScale), std::memory_order_relaxed);
        publishDisplay();
        meterNote = blockNote;
        return;
    }

    // Without a filter between them, and with level and pan settled, the voice's gains make one factor a
    // channel and the block goes straight into the output in the same pass that reads the sample.
    const auto direct = blockwise && filterBypassed && numOutputChannels >= 2 && ! gain.isSmoothing() && ! panner.isSmoothing();

    MixTarget target;

    if (direct)
    {
        target.left = outputBuffer.getWritePointer (0, startSample);
        target.right = outputBuffer.getWritePointer (1, startSample);
        target.leftGain = gain.getTargetValue() * panner.getLeftGain();
        target.rightGain = gain.getTargetValue() * panner.getRightGain();
    }

    // Straight into the output, the block's sum of squares is taken on the way.
    MeterTaken taken;
    const auto rendered = blockwise ? renderSourceBlockwise (block, numSamples, target, taken, lines)
                                    : renderSourcePerSample (block, numSamples, inputs.pitchEnvAmount);

    if (rendered < numSamples)
    {
        scratch.clear (0, rendered, numSamples - rendered);
        scratch.clear (1, rendered, numSamples - rendered);
    }

    playPositionFraction.store ((float) (position * displayScale), std::memory_order_relaxed);
    publishDisplay();

    if (! direct)
    {
        if (filterBypassed)
            ;
        else if (blockwise)
            filter.processInSteps (scratch.getWritePointer (0), scratch.getWritePointer (1), numSamples);
        else
            filter.process (scratch.getArrayOfWritePointers(), numFilteredChannels, numSamples);

        // Level and pan settled: the block goes into the output with the meter taken on the way.
        if (blockwise && numOutputChannels >= 2 && numSamples <= 32 && ! gain.isSmoothing() && ! panner.isSmoothing())
        {
            const auto played = mixAndMeasure (scratch.getReadPointer (0), scratch.getReadPointer (1),
                                               gain.getTargetValue() * panner.getLeftGain(),
                                               gain.getTargetValue() * panner.getRightGain(),
                                               outputBuffer.getWritePointer (0, startSample),
                                               outputBuffer.getWritePointer (1, startSample), numSamples);
            taken.sumOfSquares = played.sumOfSquares;
            taken.hasSigns = true;
            taken.positive = played.positive;
            taken.lastLeft = played.last;
            measureBlock (numSamples, &taken);
            meterNote = blockNote;
            return;
        }

        mixIntoOutput (outputBuffer, startSample, numSamples);
    }

    measureBlock (numSamples, direct ? &taken : nullptr);
    meterNote = blockNote;
}

int NBSamplerVoice::renderSourcePerSample (const SourceBlock& block, int numSamples, float pitchEnvAmount) noexcept
{
    auto* outLeft = scratch.getWritePointer (0);
    auto* outRight = scratch.getWritePointer (1);
    const auto* left = block.left;
    const auto* right = block.right;
    const auto end = block.end;
    const auto wraps = block.wraps;
    const auto fadeLength = block.fadeLength;

    const auto followsPitchEnvelope = pitchEnvAmount != 0.0f;
    const auto basePitch = cachedPitchSemitones;
    const auto fadeStartPosition = end - fadeLength * cachedPitchRatio * rateRatio;

    // Locals, so that the compiler need not write them back after every store into the scratch buffer.
    const auto windowStart = (double) playingSound->getWindowStart();
    auto pos = position - windowStart;
    auto step = increment;
    auto renderedSamples = 0;

    for (; renderedSamples < numSamples; ++renderedSamples)
    {
        const auto i = renderedSamples;
        const auto index = (int) pos;
        const auto fraction = (float) (pos - (double) index);
        const auto atLoopEnd = wraps && index + 1 >= block.endFrame;
        const auto nextLeft = atLoopEnd ? block.loopStartLeft : left[index + 1];
        const auto nextRight = atLoopEnd ? block.loopStartRight : right[index + 1];
        const auto l = left[index] + fraction * (nextLeft - left[index]);
        const auto r = right[index] + fraction * (nextRight - right[index]);

        const auto c = chokeEnvelope.getNextSample();
        const auto a = ampEnvelope.getNextSample();

        if (chokeEnvelope.isIdle() || ampEnvelope.isIdle())
        {
            stopNow();
            break;
        }

        auto g = juce::jmin (c, a);

        if (! wraps && step > 0.0 && (followsPitchEnvelope || pos > fadeStartPosition))
        {
            const auto remaining = (end - pos) / step;

            if (remaining < fadeLength)
                g *= (float) juce::jmax (remaining / fadeLength, 0.0);
        }

        outLeft[i] = l * block.gainLeft * g;
        outRight[i] = r * block.gainRight * g;

        if (followsPitchEnvelope)
            step = (double) semitonesToRatio (pitchEnvelope.getNextSample() * pitchEnvAmount + basePitch) * rateRatio;

        pos += step;

        // A loop's end is its start again; without a loop the frame at the end still plays.
        if (wraps ? pos >= end : pos > end)
        {
            if (wraps)
            {
                // The loop stays inside the trimmed part: the audio trimmed away at the front is never heard.
                pos = block.loopStart + std::fmod (pos - block.loopStart, block.loopLength);
            }
            else
            {
                stopNow();
                ++renderedSamples;
                break;
            }
        }
    }

    position = pos + windowStart;
    increment = step;
    return renderedSamples;
}

int NBSamplerVoice::fillEnvelopeGains (float* gains, int numSamples, bool chokeAlongLine, float chokeFirst, float chokeSlope,
                                       bool ampAlongLine, float ampFirst, float ampSlope) noexcept
{
    if (chokeAlongLine && ampAlongLine)
    {
        for (int i = 0; i < numSamples; ++i)
            gains[i] = juce::jmin (chokeFirst + (float) i * chokeSlope, ampFirst + (float) i * ampSlope);

        return numSamples;
    }

    // A stage ends in this block: the envelope that cannot jump steps sample by sample, and an envelope
    // that goes idle ends the voice before that sample.
    for (int i = 0; i < numSamples; ++i)
    {
        const auto c = chokeAlongLine ? chokeFirst + (float) i * chokeSlope : chokeEnvelope.getNextSample();
        const auto a = ampAlongLine ? ampFirst + (float) i * ampSlope : ampEnvelope.getNextSample();

        if (chokeEnvelope.isIdle() || ampEnvelope.isIdle())
            return i;

        gains[i] = juce::jmin (c, a);
    }

    return numSamples;
}

// Run once a block for every voice, as are playSteadyBlock, addTakenToMeter and publishDisplay: kept where the
// render inlines them, since a call's saving and restoring of registers costs about as much as their work.
[[gnu::always_inline]] inline NBSamplerVoice::EnvelopeLines NBSamplerVoice::takeEnvelopeLines (int numSamples) noexcept
{
    EnvelopeLines lines;
    lines.chokeAlongLine = chokeEnvelope.advanceAlongLine (numSamples, lines.chokeFirst, lines.chokeSlope);
    lines.ampAlongLine = ampEnvelope.advanceAlongLine (numSamples, lines.ampFirst, lines.ampSlope);
    return lines;
}

[[gnu::always_inline]] inline bool NBSamplerVoice::playSteadyBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, const EnvelopeLines& lines) noexcept
{
    const auto& block = source;
    const auto step = increment;
    const auto windowStart = (double) playingSound->getWindowStart();
    const auto start = position - windowStart;
    const auto end = block.end;

    // The block reads the frame after each of its own freely: clear of the loop end, of the sample's end and of
    // its fade (as renderSourceBlockwise takes them).
    const auto clearBefore = block.wraps ? juce::jmin (end - 1.0, end - step) : end - step;
    const auto reachesEndFade = ! block.wraps && step > 0.0 && start + quadBlockSamples * step > end - block.fadeLength * step;

    if (reachesEndFade || ! (start + (double) (quadBlockSamples - 1) * step < clearBefore))
        return false;

    const auto throughFilter = ! filterBypassed;

    if (throughFilter && ! (filter.takesSteps() && (step == 1.0 || groupsCanReach (start, step, block.numFrames))))
        return false;

    const EnvelopeLine choke { lines.chokeFirst, lines.chokeSlope };
    const EnvelopeLine amp { lines.ampFirst, lines.ampSlope };
    const auto levelLeft = gain.getTargetValue() * panner.getLeftGain();
    const auto levelRight = gain.getTargetValue() * panner.getRightGain();
    auto* outLeft = outputBuffer.getWritePointer (0, startSample);
    auto* outRight = outputBuffer.getWritePointer (1, startSample);
    BlockMeter played;

    if (throughFilter)
    {
        // From the sample through the filter's steps into the output, quad by quad.
        const auto steps = filter.beginQuadBlock();
        const auto flat = choke.slope == 0.0f && amp.slope == 0.0f;
        const auto play = step == 1.0 ? (flat ? playFilteredQuadBlock<false, true> : playFilteredQuadBlock<false, false>)
                                      : (flat ? playFilteredQuadBlock<true, true> : playFilteredQuadBlock<true, false>);
        played = play (block.left, block.right, start, step, choke, amp, block.gainLeft, block.gainRight, steps,
                       levelLeft, levelRight, outLeft, outRight);
    }
    else if (step == 1.0)
    {
        played = playUnpitchedDirectBlockWide (block.left, block.right, start, choke, amp, block.gainLeft * levelLeft,
                                               block.gainRight * levelRight, outLeft, outRight, quadBlockSamples);
    }
    else if (groupsCanReach (start, step, block.numFrames))
    {
        const auto play = choke.slope == 0.0f && amp.slope == 0.0f ? playPitchedDirectBlock<true> : playPitchedDirectBlock<false>;
        played = play (block.left, block.right, start, step, choke, amp, block.gainLeft * levelLeft,
                       block.gainRight * levelRight, outLeft, outRight);
    }
    else
    {
        played = playPitchedBlockWide<true> (block.left, block.right, block.numFrames, start, step, choke, amp, block.gainLeft * levelLeft,
                                             block.gainRight * levelRight, outLeft, outRight, quadBlockSamples);
    }

    position = start + (double) quadBlockSamples * step + windowStart;

    addTakenToMeter (quadBlockSamples, { played.sumOfSquares, true, played.positive, played.last });
    return true;
}

int NBSamplerVoice::renderSourceBlockwise (const SourceBlock& block, int numSamples, const MixTarget& target,
                                           MeterTaken& meter, const EnvelopeLines& lines) noexcept
{
    auto* outLeft = scratch.getWritePointer (0);
    auto* outRight = scratch.getWritePointer (1);
    auto* gains = scratch.getWritePointer (gainChannel);

    const auto step = increment;
    const auto windowStart = (double) playingSound->getWindowStart();
    const auto start = position - windowStart;
    const auto end = block.end;

    // The envelopes once for the block: a ramp while they stay on one straight piece, else step by step.
    const EnvelopeLine choke { lines.chokeFirst, lines.chokeSlope };
    const EnvelopeLine amp { lines.ampFirst, lines.ampSlope };
    const auto chokeAlongLine = lines.chokeAlongLine;
    const auto ampAlongLine = lines.ampAlongLine;

    // A run of samples may read the frame after its own freely: its positions, and the next, stay clear of
    // the loop end (a loop's last frame leans toward the loop start) and of the sample's end (which stops the
    // voice). The samples at those places are played one by one.
    const auto clearBefore = block.wraps ? juce::jmin (end - 1.0, end - step) : end - step;
    const auto reachesEndFade = ! block.wraps && step > 0.0 && start + numSamples * step > end - block.fadeLength * step;

    const auto onLines = chokeAlongLine && ampAlongLine && numSamples <= 32 && ! reachesEndFade
                          && start + (double) (numSamples - 1) * step < clearBefore;

    // The same through the filter: one pass into the voice's copy.
    if (onLines && target.left == nullptr)
    {
        if (step == 1.0)
            playDirectBlock<false, false> (block.left, block.right, start, step, choke, amp, block.gainLeft, block.gainRight, outLeft, outRight, numSamples);
        else if (processor_features::hasAvx2AndFma())
            playPitchedBlockWide<false> (block.left, block.right, block.numFrames, start, step, choke, amp, block.gainLeft, block.gainRight, outLeft, outRight, numSamples);
        else
            playDirectBlock<true, false> (block.left, block.right, start, step, choke, amp, block.gainLeft, block.gainRight, outLeft, outRight, numSamples);

        position = start + (double) numSamples * step + windowStart;
        return numSamples;
    }

    // Most blocks: both envelopes on a line, no end or fade in reach, straight into the output. One pass.
    if (onLines)
    {
        const auto gainLeft = block.gainLeft * target.leftGain;
        const auto gainRight = block.gainRight * target.rightGain;
        const auto useWide = processor_features::hasAvx2AndFma();
        const auto played = step == 1.0
            ? (useWide ? playUnpitchedDirectBlockWide (block.left, block.right, start, choke, amp, gainLeft, gainRight, target.left, target.right, numSamples)
                       : playDirectBlock<false> (block.left, block.right, start, step, choke, amp, gainLeft, gainRight, target.left, target.right, numSamples))
            : (useWide ? playPitchedBlockWide<true> (block.left, block.right, block.numFrames, start, step, choke, amp, gainLeft, gainRight, target.left, target.right, numSamples)
                       : playDirectBlock<true> (block.left, block.right, start, step, choke, amp, gainLeft, gainRight, target.left, target.right, numSamples));

        meter.sumOfSquares += played.sumOfSquares;
        meter.hasSigns = true;
        meter.positive = played.positive;
        meter.lastLeft = played.last;
        position = start + (double) numSamples * step + windowStart;
        return numSamples;
    }

    const auto available = fillEnvelopeGains (gains, numSamples, chokeAlongLine, choke.first, choke.slope,
                                              ampAlongLine, amp.first, amp.slope);
    auto& sumOfSquares = meter.sumOfSquares;

    // The end fade, where the block reaches it: the samples left to play fall by one a sample.
    if (! block.wraps && step > 0.0 && start + available * step > end - block.fadeLength * step)
    {
        for (int i = 0; i < available; ++i)
        {
            const auto remaining = (end - (start + (double) i * step)) / step;

            if (remaining < block.fadeLength)
                gains[i] *= (float) juce::jmax (remaining / block.fadeLength, 0.0);
        }
    }

    const auto* left = block.left;
    const auto* right = block.right;
    auto* mixLeft = target.left;
    auto* mixRight = target.right;

    // Velocity and, going straight into the output, level and pan: one factor a channel on top of the
    // envelope's gain.
    const auto gainLeft = block.gainLeft * (mixLeft != nullptr ? target.leftGain : 1.0f);
    const auto gainRight = block.gainRight * (mixRight != nullptr ? target.rightGain : 1.0f);

    const auto outputFrom = [&] (int i) noexcept
    {
        return RunOutput { outLeft + i, outRight + i, mixLeft != nullptr ? mixLeft + i : nullptr,
                           mixRight != nullptr ? mixRight + i : nullptr, mixLeft != nullptr ? &sumOfSquares : nullptr };
    };

    auto pos = start;
    auto i = 0;
    auto ended = false;

    while (i < available)
    {
        auto run = available - i;

        if (pos + (double) (run - 1) * step >= clearBefore)
        {
            run = 0;

            while (i + run < available && pos + (double) run * step < clearBefore)
                ++run;
        }

        if (run > 0)
        {
            if (step == 1.0)
            {
                // Unpitched: every sample lies the same fraction past its frame.
                const auto index = (int) pos;
                const auto fraction = (float) (pos - (double) index);
                playUnpitched (left + index, right + index, fraction, gains + i, gainLeft, gainRight, outputFrom (i), run);
            }
            else
            {
                playPitched (left, right, pos, step, gains + i, gainLeft, gainRight, outputFrom (i), run);
            }

            i += run;
            pos += (double) run * step;
        }

        if (i >= available)
            break;

        const auto index = (int) pos;
        const auto fraction = (float) (pos - (double) index);
        const auto atLoopEnd = block.wraps && index + 1 >= block.endFrame;
        const auto nextLeft = atLoopEnd ? block.loopStartLeft : left[index + 1];
        const auto nextRight = atLoopEnd ? block.loopStartRight : right[index + 1];
        const auto one = putOne (outputFrom (i), 0, (left[index] + fraction * (nextLeft - left[index])) * (gainLeft * gains[i]),
                                 (right[index] + fraction * (nextRight - right[index])) * (gainRight * gains[i]));

        if (mixLeft != nullptr)
            sumOfSquares += one;
        ++i;
        pos += step;

        if (block.wraps ? pos >= end : pos > end)
        {
            if (! block.wraps)
            {
                ended = true;
                break;
            }

            pos = block.loopStart + std::fmod (pos - block.loopStart, block.loopLength);
        }
    }

    position = pos + windowStart;

    if (ended || available < numSamples)
        stopNow();

    return i;
}

void NBSamplerVoice::mixIntoOutput (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples) noexcept
{
    auto* left = scratch.getWritePointer (0);
    auto* right = scratch.getWritePointer (1);

    if (! gain.isSmoothing() && ! panner.isSmoothing())
    {
        // Settled gain and pan: one factor a channel.
        const auto leftGain = gain.getTargetValue() * panner.getLeftGain();
        const auto rightGain = gain.getTargetValue() * panner.getRightGain();

        for (int i = 0; i < numSamples; ++i)
        {
            left[i] *= leftGain;
            right[i] *= rightGain;
        }
    }
    else
    {
        applyGain (left, right, numSamples);
        panner.process (left, right, numSamples);
    }

    const auto numOutputChannels = outputBuffer.getNumChannels();

    if (numOutputChannels >= 2)
    {
        auto* outLeft = outputBuffer.getWritePointer (0, startSample);
        auto* outRight = outputBuffer.getWritePointer (1, startSample);

        for (int i = 0; i < numSamples; ++i)
        {
            outLeft[i] += left[i];
            outRight[i] += right[i];
        }
    }
    else if (numOutputChannels == 1)
    {
        auto* out = outputBuffer.getWritePointer (0, startSample);

        for (int i = 0; i < numSamples; ++i)
            out[i] = out[i] + monoMixGain * left[i] + monoMixGain * right[i];
    }
}

[[gnu::always_inline]] inline void NBSamplerVoice::addTakenToMeter (int numSamples, const MeterTaken& taken) noexcept
{
    // One word of signs, each compared with the one before it.
    const auto wasPositive = lastMeterSample >= 0.0f ? 1u : 0u;
    const auto previous = (taken.positive << 1) | wasPositive;
    const auto mask = numSamples >= 32 ? 0xffffffffu : ((1u << numSamples) - 1u);
    meterZeroCrossings += juce::countNumberOfBits ((taken.positive ^ previous) & mask);
    lastMeterSample = taken.lastLeft;
    meterSumOfSquares += taken.sumOfSquares;
    meterSamples += numSamples;
}

void NBSamplerVoice::measureBlock (int numSamples, const MeterTaken* taken) noexcept
{
    const auto* left = scratch.getReadPointer (0);
    const auto* right = scratch.getReadPointer (1);
    auto sumOfSquares = 0.0f;

    if (taken != nullptr && taken->hasSigns)
    {
        addTakenToMeter (numSamples, *taken);
        return;
    }

    if (taken != nullptr)
    {
        sumOfSquares = taken->sumOfSquares;
    }
    else
    {
        // Sums on independent accumulators, so that no addition waits for the one before.
        std::array<float, (size_t) meterLanes> sums {};
        auto i = 0;

        for (; i + meterLanes <= numSamples; i += meterLanes)
            for (int k = 0; k < meterLanes; ++k)
                sums[(size_t) k] += left[i + k] * left[i + k] + right[i + k] * right[i + k];

        for (; i < numSamples; ++i)
            sumOfSquares += left[i] * left[i] + right[i] * right[i];

        for (const auto sum : sums)
            sumOfSquares += sum;
    }

    // Sign changes: one bit a sample for "not below zero", 32 samples to a word, each compared with the one
    // before it.
    auto crossings = 0;
    auto wasPositive = lastMeterSample >= 0.0f ? 1u : 0u;

    for (int first = 0; first < numSamples; first += 32)
    {
        const auto count = juce::jmin (32, numSamples - first);
        const auto positive = positiveBits (left + first, count);
        const auto previous = (positive << 1) | wasPositive;
        const auto changed = (positive ^ previous) & (count == 32 ? 0xffffffffu : ((1u << count) - 1u));
        crossings += juce::countNumberOfBits (changed);
        wasPositive = (positive >> (count - 1)) & 1u;
    }

    lastMeterSample = left[numSamples - 1];
    meterZeroCrossings += crossings;
    meterSumOfSquares += sumOfSquares;
    meterSamples += numSamples;
}

void NBSamplerVoice::updateFilter (const BlockInputs& inputs, int numSamples) noexcept
{
    const auto envelopeValue = filterEnvelope.advance (numSamples);

    // The filter switch is taken at note start, so a bypassed filter stays bypassed for the whole note.
    if (filterBypassed)
        return;
    const auto maxCutoff = juce::jmax (minCutoffHz, nyquist - nyquistMarginHz);

    auto cutoff = inputs.cutoff + inputs.keyTracking * noteFrequency;
    const auto envelopeSemitones = envelopeValue * inputs.filterEnvAmount;

    if (envelopeSemitones != 0.0f)
        cutoff *= semitonesToRatio (envelopeSemitones);

    cutoff = std::isfinite (cutoff) ? juce::jlimit (minCutoffHz, maxCutoff, cutoff) : maxCutoff;

    if (cutoff != cachedTargetCutoff)
    {
        cachedTargetCutoff = cutoff;
        cachedTargetLogCutoff = std::log (cutoff);
    }

    auto logCutoff = cachedTargetLogCutoff;
    auto resonance = juce::jmax (inputs.resonance, minResonance);

    if (! std::isfinite (resonance))
        resonance = minResonance;

    if (! firstBlock)
    {
        if (numSamples != cachedSmoothingSamples)
        {
            cachedSmoothingSamples = numSamples;
            cachedSmoothingCoefficient = (float) std::exp (-numSamples / (outputRate * filterSmoothingSeconds));
        }

        const auto k = cachedSmoothingCoefficient;
        logCutoff = smoothedLogCutoff + (logCutoff - smoothedLogCutoff) * (1.0f - k);
        resonance = smoothedResonance + (resonance - smoothedResonance) * (1.0f - k);
    }

    // The glide has arrived, or moves no more in single precision: the same inputs give the same values again.
    filterSettled = ! firstBlock && logCutoff == smoothedLogCutoff && resonance == smoothedResonance;
    firstBlock = false;
    smoothedLogCutoff = logCutoff;
    smoothedResonance = resonance;

    // Once the glide has settled the coefficients stay as they are.
    if (logCutoff != appliedLogCutoff || resonance != appliedResonance)
    {
        appliedLogCutoff = logCutoff;
        appliedResonance = resonance;
        filter.setCutoffAndResonance (juce::jlimit (minCutoffHz, maxCutoff, std::exp (logCutoff)), resonance);
    }
}

void NBSamplerVoice::applyGain (float* left, float* right, int numSamples) noexcept
{
    if (! gain.isSmoothing())
    {
        const auto value = gain.getTargetValue();
        juce::FloatVectorOperations::multiply (left, value, numSamples);
        juce::FloatVectorOperations::multiply (right, value, numSamples);
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        const auto value = gain.getNextValue();
        left[i] *= value;
        right[i] *= value;
    }
}

[[gnu::always_inline]] inline void NBSamplerVoice::publishDisplay() noexcept
{
    const auto publish = [] (EnvelopeDisplay& display, const SamplerEnvelope& envelope)
    {
        const auto snapshot = envelope.getSnapshot();
        display.stage.store (snapshot.stage, std::memory_order_relaxed);
        display.progress.store (snapshot.progress, std::memory_order_relaxed);
        display.level.store (snapshot.level, std::memory_order_relaxed);
    };

    publish (ampDisplay, ampEnvelope);
    publish (pitchDisplay, pitchEnvelope);
    publish (filterDisplay, filterEnvelope);
}
