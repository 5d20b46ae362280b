/*
 * Checks the envelope sample by sample against levels worked out by hand. The helpers build
 * parameters from times in samples, start an envelope and collect its output, so an expected trace
 * can be read as plain steps. Later tests compare the quicker ways of moving on, a jump over a
 * block and a block taken as a straight line, with a second envelope stepped one sample at a time.
 * Both envelopes must get the same calls in the same blocks, or the comparison means nothing.
 */
#include <core/SamplerEnvelope.h>

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

namespace
{
    // Times of whole samples at a power-of-two rate are exact in float, which keeps the traces exact too.
    constexpr double traceRate = 1024.0;

    // Takes times in samples and stores seconds: 4 samples become 4 / 1024. Curves and hold tilt
    // keep their defaults, and the straight traces below rely on those.
    EnvelopeParameters adsr (float attackSamples, float decaySamples, float holdSamples, float sustain,
                             float releaseSamples, bool oneShot)
    {
        const auto seconds = [] (float samples) { return samples / (float) traceRate; };

        EnvelopeParameters p;
        p.attack = seconds (attackSamples);
        p.decay = seconds (decaySamples);
        p.hold = seconds (holdSamples);
        p.sustain = sustain;
        p.release = seconds (releaseSamples);
        p.oneShot = oneShot;
        return p;
    }

    // The start comes last because the parameters decide the opening stage: with no attack time
    // the envelope begins in the decay.
    SamplerEnvelope started (const EnvelopeParameters& parameters)
    {
        SamplerEnvelope envelope;
        envelope.setSampleRate (traceRate);
        envelope.setParameters (parameters);
        envelope.start();
        return envelope;
    }

    // Moves the envelope on by this many samples, so tests also call it just to reach a point and
    // drop the values. The first value is already one step in: 0.25 for an attack of 4 samples.
    std::vector<float> trace (SamplerEnvelope& envelope, int numSamples)
    {
        std::vector<float> values;

        for (int i = 0; i < numSamples; ++i)
            values.push_back (envelope.getNextSample());

        return values;
    }

    void expectTrace (const std::vector<float>& actual, const std::vector<float>& expected)
    {
        // The sizes must agree before the loop indexes both vectors.
        ASSERT_EQ (actual.size(), expected.size());

        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR (actual[i], expected[i], 1e-5) << "sample " << i;
    }
}

TEST (SamplerEnvelope, oneShotRunsAttackDecayHoldAndReleaseByItself)
{
    auto envelope = started (adsr (4, 4, 3, 0.5f, 4, true));

    // The hold of 3 samples fills four values: the sustain level itself, then three steps along
    // the hold.
    expectTrace (trace (envelope, 17), { 0.25f, 0.5f, 0.75f, 1.0f,
                                         0.875f, 0.75f, 0.625f, 0.5f,
                                         0.5f, 0.5f, 0.5f, 0.5f,
                                         0.375f, 0.25f, 0.125f, 0.0f,
                                         0.0f });
    EXPECT_TRUE (envelope.isIdle());
}

TEST (SamplerEnvelope, oneShotIgnoresTheNoteEnd)
{
    auto envelope = started (adsr (4, 4, 3, 0.5f, 4, true));
    trace (envelope, 2);
    envelope.requestRelease();

    EXPECT_EQ (envelope.getStage(), SamplerEnvelope::Stage::attack);
    EXPECT_NEAR (envelope.getNextSample(), 0.75f, 1e-6);
}

TEST (SamplerEnvelope, oneShotWithoutHoldReleasesRightAfterTheDecay)
{
    auto envelope = started (adsr (0, 2, 0, 0.5f, 2, true));

    // Even with no hold, one sample at the sustain level stands between the decay and the release,
    // hence the second 0.5.
    expectTrace (trace (envelope, 6), { 0.75f, 0.5f, 0.5f, 0.25f, 0.0f, 0.0f });
    EXPECT_TRUE (envelope.isIdle());
}

TEST (SamplerEnvelope, gatedHoldsTheSustainUntilTheNoteEnds)
{
    auto envelope = started (adsr (2, 2, 0, 0.5f, 4, false));
    trace (envelope, 4);

    for (auto value : trace (envelope, 500))
        ASSERT_EQ (value, 0.5f);

    envelope.requestRelease();
    expectTrace (trace (envelope, 5), { 0.375f, 0.25f, 0.125f, 0.0f, 0.0f });
    EXPECT_TRUE (envelope.isIdle());
}

TEST (SamplerEnvelope, aReleaseFromTheAttackStartsAtTheCurrentLevel)
{
    auto envelope = started (adsr (4, 4, 0, 0.5f, 2, false));
    trace (envelope, 2);
    envelope.requestRelease();

    // After two of four attack samples the level is 0.5, and a release of 2 samples falls from
    // there in steps of 0.25.
    expectTrace (trace (envelope, 2), { 0.25f, 0.0f });
}

TEST (SamplerEnvelope, noReleaseTimeSilencesAtOnce)
{
    auto envelope = started (adsr (0, 0, 0, 0.8f, 0, false));
    EXPECT_NEAR (envelope.getNextSample(), 0.8f, 1e-6);

    envelope.requestRelease();

    // Asked before another sample is taken: the request itself must end the envelope.
    EXPECT_TRUE (envelope.isIdle());
    EXPECT_EQ (envelope.getNextSample(), 0.0f);
}

TEST (SamplerEnvelope, noAttackAndNoDecayStartAtTheSustainLevel)
{
    auto envelope = started (adsr (0, 0, 0, 0.3f, 10, false));
    EXPECT_NEAR (envelope.getNextSample(), 0.3f, 1e-6);
}

TEST (SamplerEnvelope, fullSustainIsPlayedJustBelowOneSoTheDecayStageExists)
{
    auto envelope = started (adsr (0, 4, 0, 1.0f, 10, false));

    EXPECT_EQ (envelope.getStage(), SamplerEnvelope::Stage::decay);
    EXPECT_FLOAT_EQ (envelope.getParameters().sustain, SamplerEnvelope::maxSustainLevel);
    trace (envelope, 10);
    // The decay of 4 samples is over by now. The comparison allows 4 float steps, and 1.0 is
    // further away than that, so an unclamped sustain would fail.
    EXPECT_FLOAT_EQ (envelope.getLevel(), 0.999999f);
}

TEST (SamplerEnvelope, holdTiltMovesTheLevelTowardSustainPlusTilt)
{
    auto p = adsr (0, 0, 4, 0.5f, 2, true);
    p.holdTilt = 0.5f;
    auto envelope = started (p);

    // The hold climbs from 0.5 to 0.5 + 0.5 in four steps of 0.125. The release then starts from
    // the tilted level, 1.0, and not from the sustain.
    expectTrace (trace (envelope, 7), { 0.5f, 0.625f, 0.75f, 0.875f, 1.0f, 0.5f, 0.0f });
}

TEST (SamplerEnvelope, holdTiltIsClampedToTheFullRange)
{
    auto p = adsr (0, 0, 2, 0.5f, 2, true);
    p.holdTilt = -3.0f;
    auto envelope = started (p);

    // Unclamped, the hold would head for 0.5 - 3 = -2.5 and be at -1 after its first step.
    expectTrace (trace (envelope, 3), { 0.5f, 0.25f, 0.0f });
}

TEST (SamplerEnvelope, curvedAttackIsExactEveryThirtyTwoSamplesAndStraightBetween)
{
    auto p = adsr (128, 0, 0, 1.0f, 10, false);
    p.attackCurve = 1.0f;
    auto envelope = started (p);
    const auto values = trace (envelope, 66);

    // An attack curve of 1 raises the phase to the power 0.25. Value i has phase (i + 1) / 128, so
    // the exact points 0, 32 and 64 lie at 1, 33 and 65 samples.
    const auto shape = [] (double phase) { return (float) std::pow (phase, 0.25); };
    const auto first = shape (1.0 / 128.0);
    const auto ahead = shape (33.0 / 128.0);

    EXPECT_NEAR (values[0], first, 1e-5);
    EXPECT_NEAR (values[1], first + (ahead - first) / 32.0f, 1e-5);
    EXPECT_NEAR (values[16], first + 16.0f * (ahead - first) / 32.0f, 1e-5);
    EXPECT_NEAR (values[32], ahead, 1e-5);
    EXPECT_NEAR (values[64], shape (65.0 / 128.0), 1e-5);
    // The straight piece gives about 0.505 here, where an attack without a curve would be at
    // 0.133.
    EXPECT_GT (values[16], 17.0f / 128.0f);
}

TEST (SamplerEnvelope, positiveDecayAndReleaseCurvesStartTheFallSlowly)
{
    auto p = adsr (0, 64, 0, 0.0f, 64, true);
    p.decayCurve = 1.0f;
    p.releaseCurve = 1.0f;
    auto envelope = started (p);
    const auto decay = trace (envelope, 64);

    // Halfway the curve gives 1 - 0.5^4 = 0.9375, while a straight decay would be at 0.5. The
    // tolerance is wider because this sample lies on a straight piece between exact points.
    EXPECT_NEAR (decay[31], 1.0f - (float) std::pow (32.0 / 64.0, 4.0), 0.01f);
    EXPECT_GT (decay[31], 0.5f);

    auto gated = adsr (0, 0, 0, 0.8f, 64, false);
    gated.releaseCurve = 1.0f;
    auto releasing = started (gated);
    // One sample is played before the release, which then falls from 0.8.
    releasing.getNextSample();
    releasing.requestRelease();
    const auto release = trace (releasing, 64);

    EXPECT_NEAR (release[0], 0.8f * (1.0f - (float) std::pow (1.0 / 64.0, 4.0)), 1e-5);
    EXPECT_GT (release[31], 0.4f);
}

TEST (SamplerEnvelope, snapshotReportsStageAndProgress)
{
    auto envelope = started (adsr (4, 4, 4, 0.5f, 4, true));
    EXPECT_EQ (envelope.getSnapshot().stage, 0);

    trace (envelope, 2);
    EXPECT_EQ (envelope.getSnapshot().stage, 0);
    EXPECT_FLOAT_EQ (envelope.getSnapshot().progress, 0.5f);

    trace (envelope, 4);
    EXPECT_EQ (envelope.getSnapshot().stage, 1);

    trace (envelope, 4);
    EXPECT_EQ (envelope.getSnapshot().stage, 2);
    // The first hold sample is the sustain level at progress 0, so two samples into the hold only
    // one of its four steps is done.
    EXPECT_FLOAT_EQ (envelope.getSnapshot().progress, 0.25f);

    trace (envelope, 3);
    // 4 attack, 4 decay and 5 hold samples make 13, and the stage has already changed once the
    // last of them is taken.
    EXPECT_EQ (envelope.getSnapshot().stage, 3);

    trace (envelope, 10);
    EXPECT_EQ (envelope.getSnapshot().stage, -1);
}

TEST (SamplerEnvelope, advancingABlockAtOnceMatchesStepping)
{
    for (const auto oneShot : { true, false })
    {
        // The attack ends at sample 100, inside the block from 96 to 127, so a jump has to carry
        // on into the next stage. At block 20 the one-shot must ignore the release request, while
        // the gated envelope leaves its sustain.
        auto p = adsr (100, 300, 50, 0.4f, 200, oneShot);
        auto stepped = started (p);
        auto jumped = started (p);

        for (int block = 0; block < 40; ++block)
        {
            if (block == 20)
            {
                stepped.requestRelease();
                jumped.requestRelease();
            }

            const auto expected = trace (stepped, 32).back();
            ASSERT_NEAR (jumped.advance (32), expected, 1e-5) << "block " << block;
            ASSERT_EQ (jumped.getStage(), stepped.getStage()) << "block " << block;
        }
    }
}

// One row of the block test below. A releaseAtBlock of -1 matches no block, so no release is
// requested.
struct LineCase
{
    const char* name;
    EnvelopeParameters parameters;
    int blockSize;
    int releaseAtBlock;
};

// Lets GoogleTest print the row's name instead of its raw bytes.
std::ostream& operator<< (std::ostream& out, const LineCase& row)   { return out << row.name; }

class EnvelopeLines : public testing::TestWithParam<LineCase> {};

// A block taken along a line gives, sample by sample, the values the envelope gives when stepped, and leaves the
// envelope where stepping leaves it: through every stage, straight or curved, and a release that reaches silence.
// A curve's block of 32 always holds one of its exact points, so curves are taken in shorter blocks.
TEST_P (EnvelopeLines, aBlockAlongALineMatchesSteppingSampleBySample)
{
    const auto& row = GetParam();
    auto stepped = started (row.parameters);
    auto alongLines = started (row.parameters);
    auto blocksOnLines = 0;

    // The limit ends the loop if the envelope never falls silent; the last check then reports it.
    for (int block = 0; block < 400 && ! stepped.isIdle(); ++block)
    {
        if (block == row.releaseAtBlock)
        {
            stepped.requestRelease();
            alongLines.requestRelease();
        }

        auto first = 0.0f, slope = 0.0f;
        // On success first is the level of the block's first sample and slope the change per
        // sample, and the envelope has moved past the block.
        const auto onLine = alongLines.advanceAlongLine (row.blockSize, first, slope);
        const auto expected = trace (stepped, row.blockSize);

        if (! onLine)
        {
            // A refused block must leave the envelope where it was, so it is stepped by hand here
            // to stay level with the other one.
            trace (alongLines, row.blockSize);
            continue;
        }

        ++blocksOnLines;

        for (int i = 0; i < row.blockSize; ++i)
            ASSERT_NEAR (first + (float) i * slope, expected[(size_t) i], 1e-5) << "block " << block << ", sample " << i;

        ASSERT_EQ (alongLines.getStage(), stepped.getStage()) << "block " << block;
        ASSERT_NEAR (alongLines.getLevel(), stepped.getLevel(), 1e-5) << "block " << block;
    }

    // Without this the test would pass if every block were refused.
    EXPECT_GT (blocksOnLines, 0);
    EXPECT_TRUE (stepped.isIdle());
}

namespace
{
    // The decay gets the opposite sign, so one row runs curves of both directions.
    EnvelopeParameters curvedAdsr (float attackSamples, float decaySamples, float holdSamples, float sustain,
                                   float releaseSamples, bool oneShot, float curve)
    {
        auto p = adsr (attackSamples, decaySamples, holdSamples, sustain, releaseSamples, oneShot);
        p.attackCurve = curve;
        p.decayCurve = -curve;
        p.releaseCurve = curve;
        return p;
    }
}

// Blocks of 7 put stage ends in the middle of a block. The release blocks are chosen by stage: 8 *
// 32 = 256 samples lie in the decay from 100 to 700, 10 * 32 = 320 are past the decay's end at
// 100, and 10 * 16 = 160 are within the attack of 400.
INSTANTIATE_TEST_SUITE_P (Stages, EnvelopeLines, testing::Values (
    LineCase { "straightOneShot", adsr (100, 300, 50, 0.4f, 200, true), 32, -1 },
    LineCase { "straightOneShotInBlocksOf7", adsr (100, 300, 50, 0.4f, 200, true), 7, -1 },
    LineCase { "straightGatedReleasedInTheDecay", adsr (100, 600, 0, 0.4f, 200, false), 32, 8 },
    LineCase { "straightGatedReleasedInTheSustain", adsr (40, 60, 0, 0.7f, 300, false), 32, 10 },
    LineCase { "curvedOneShotInBlocksOf16", curvedAdsr (100, 300, 50, 0.4f, 200, true, 0.7f), 16, -1 },
    LineCase { "curvedGatedReleasedInTheAttack", curvedAdsr (400, 300, 0, 0.4f, 200, false, -0.5f), 16, 10 },
    LineCase { "curvedOneShotInBlocksOf7", curvedAdsr (100, 300, 50, 0.4f, 200, true, 0.7f), 7, -1 }));
