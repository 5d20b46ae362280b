// The pads' per-frame animation on the OpenGL surface: trigger bump, levels, neon start-up, touch lights.

#include <gd_touchfield/FrameAnimation.h>

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace
{
    using namespace gd_touchfield;
    namespace fa = gd_touchfield::FrameAnimation;

    // Builds a level cell for a snapshot. updatedMs is on the same millisecond clock as the now
    // given to applyLevels, so a test makes a cell old by subtracting an age from now. In a
    // sound's cell aux carries the pitch in Hz.
    std::shared_ptr<InstrumentLevels::Cell> frameLevelCell (float level, float aux, double updatedMs)
    {
        auto cell = std::make_shared<InstrumentLevels::Cell>();
        cell->level = level;
        cell->aux = aux;
        cell->updatedMs = updatedMs;
        return cell;
    }
}

TEST (FrameAnimation, bumpCurve)
{
    // 0.04 s after the trigger: b about 0.768, so a pad with squash 1 is drawn at about 0.969 of its size
    EXPECT_NEAR (fa::bumpAmount (0.04f), 0.768f, 0.002f);
    EXPECT_NEAR (1.0f - 0.04f * fa::bumpAmount (0.04f), 0.969f, 0.0005f);
    // A negative amount means the bounce overshoots: 1 + 0.04 * 0.108 is about 1.004, so the pad
    // is briefly drawn a little larger than its size.
    EXPECT_NEAR (fa::bumpAmount (0.1f), -0.108f, 0.002f);

    // The bump must be exactly 0 from 0.24 s on and before the trigger, not merely small. 1003 is
    // what a frame time of 3 s gives against a trigger time of -1000.
    for (const auto e : { 0.24f, 0.3f, 5.0f, 1000.0f + 3.0f, -0.01f, -999.0f })
        EXPECT_EQ (fa::bumpAmount (e), 0.0f) << "e " << e;

    // A trigger just before the frame clock wrapped reads as a time far ahead of the frame: no bump
    const float frameTime = 0.01f, bumpTime = 999.99f;
    // 0.01 - 999.99 = -999.98, a negative time since the trigger.
    EXPECT_EQ (fa::bumpAmount (frameTime - bumpTime), 0.0f);
    // and a bumpTime of -1000 (none) lies at least 1000 s back
    EXPECT_EQ (fa::bumpAmount (frameTime - PadSnapshot::never), 0.0f);
}

// Each row gives applyLevels one instrument cell and two sound cells and checks which of them sets
// the level and the ripple pitch. The ages 299 and 301 bracket the 300 ms after which a cell no
// longer counts.
TEST (FrameAnimation, levelsComeFromCurrentCellsOnly)
{
    constexpr double now = 100000.0;

    // Levels a peer sent as it liked
    constexpr auto inf = std::numeric_limits<float>::infinity();
    // A NaN compares false with every number, so it could slip through a maximum or a limit. The
    // rows that use it check that the valid sound still wins.
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();

    struct Case
    {
        const char* name;
        // The ages are milliseconds before now. The rows that leave the second sound at zero give
        // it a current cell with level 0.
        float instrument; double instrumentAge;
        float soundA; float hzA; double ageA;
        float soundB; float hzB; double ageB;
        float react;
        // An expected pitch of 7 means that no sound won and the snapshot kept the pitch it
        // started with.
        float expectedLevel; float expectedHz;
    };

    // Traced for two rows: an instrument level of 2 spills 2 * 0.5 = 1, and a sound of 0.5 with
    // react 4 gives 0.5 * 4 = 2, still under the limit of 3.
    const Case cases[] = {
        { "an old instrument cell is ignored", 2.0f, 301.0, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 7.0f },
        { "a current instrument cell spills half", 2.0f, 299.0, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 7.0f },
        { "the loudest current sound gives level and pitch", 0.0f, 0.0, 0.4f, 220.0f, 10.0f, 0.6f, 880.0f, 20.0f, 1.0f, 0.6f, 880.0f },
        { "an old loud sound is ignored", 0.0f, 0.0, 0.4f, 220.0f, 10.0f, 0.9f, 880.0f, 400.0f, 1.0f, 0.4f, 220.0f },
        { "the first of equal sounds wins", 0.0f, 0.0, 0.5f, 110.0f, 10.0f, 0.5f, 330.0f, 10.0f, 1.0f, 0.5f, 110.0f },
        { "a level of 5 draws as 3", 0.0f, 0.0, 5.0f, 100.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 3.0f, 100.0f },
        { "react scales before the limit", 0.0f, 0.0, 0.5f, 100.0f, 0.0f, 0.0f, 0.0f, 0.0f, 4.0f, 2.0f, 100.0f },
        { "an endless sound level draws as 3", 0.0f, 0.0, inf, 100.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 3.0f, 100.0f },
        { "an endless instrument level draws as 3", inf, 0.0, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 3.0f, 7.0f },
        { "an instrument level that is no number leaves the sounds theirs", nan, 0.0, 0.4f, 220.0f, 10.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.4f, 220.0f },
        { "a sound level that is no number leaves the others theirs", 0.0f, 0.0, nan, 110.0f, 10.0f, 0.6f, 880.0f, 10.0f, 1.0f, 0.6f, 880.0f },
    };

    for (const auto& c : cases)
    {
        PadSnapshot s;
        // None of the sounds has 7 Hz, so a changed value shows that a sound's pitch was taken
        // over.
        s.rippleHz = 7.0f;
        s.instrumentLevel = frameLevelCell (c.instrument, 0.0f, now - c.instrumentAge);
        s.soundLevels = std::make_shared<std::vector<PadSnapshot::LevelCell>>();
        s.soundLevels->push_back (frameLevelCell (c.soundA, c.hzA, now - c.ageA));
        s.soundLevels->push_back (frameLevelCell (c.soundB, c.hzB, now - c.ageB));

        // The 0.5 is the share of the instrument's level that spills into the pad. The sounds'
        // levels are not halved by it.
        fa::applyLevels (s, now, 0.5f, c.react);
        EXPECT_FLOAT_EQ (s.level, c.expectedLevel) << c.name;
        EXPECT_FLOAT_EQ (s.rippleHz, c.expectedHz) << c.name;
    }
}

// A pad stays dark for its own delay, may then flicker, and must be fully lit once the common
// length is over. The length is 0.35 s at scale 0, 0.625 s at 1 and 0.9 s at 2.
TEST (FrameAnimation, neonStartUpLightsEveryPadWithinItsLength)
{
    for (const auto scale : { 0.0f, 1.0f, 2.0f })
    {
        const auto length = fa::startupLength (scale);
        EXPECT_FLOAT_EQ (length, 0.275f * scale + 0.35f);

        for (std::uint64_t seed = 1; seed < 200; ++seed)
        {
            // Recomputes the delay that startupFactor draws from the seed, below 0.35 s whatever
            // the scale. The 91 has to agree with the one used there, or the check at 99 % of the
            // delay fails.
            const auto delay = fa::unitHash (seed, 91) * 0.35;
            EXPECT_EQ (fa::startupFactor (seed, 0.0, scale), delay > 0.0 ? 0.0f : 1.0f);
            EXPECT_EQ (fa::startupFactor (seed, delay * 0.99, scale), delay > 0.0 ? 0.0f : 1.0f);
            EXPECT_EQ (fa::startupFactor (seed, (double) length, scale), 1.0f) << "seed " << seed;

            // Walks the whole start-up in 10 ms steps: a pad is off, at 8 % or fully on, with no
            // values between.
            for (double d = 0.0; d < length; d += 0.01)
            {
                const auto f = fa::startupFactor (seed, d, scale);
                EXPECT_TRUE (f == 0.0f || f == 0.08f || f == 1.0f);
            }
        }
    }
}

TEST (FrameAnimation, neonFlickerDimsOnlyByItsDepth)
{
    // Either a depth of 0 or a rate of 0 switches the flicker off, and the result is then exactly
    // 1.
    EXPECT_EQ (fa::neonFlicker (42, 12.0, 0.0f, 0.5f), 1.0f);
    EXPECT_EQ (fa::neonFlicker (42, 12.0, 0.5f, 0.0f), 1.0f);

    int dimmed = 0, total = 0;

    for (std::uint64_t seed = 1; seed < 20; ++seed)
    {
        for (double t = 0.0; t < 240.0; t += 0.02, ++total)
        {
            const auto l = fa::neonFlicker (seed, t, 0.4f, 6.0f);
            // With a depth of 0.4 a dim step takes off the whole depth (1 - 0.4 = 0.6) or half of
            // it (1 - 0.2 = 0.8).
            EXPECT_TRUE (l == 1.0f || l == 0.6f || l == 0.8f) << l;
            dimmed += l < 1.0f ? 1 : 0;
        }
    }

    // Seven of ten cycles flicker for 0.1..0.5 s of a 10 s period, dim in 60 % of their 40 ms steps
    EXPECT_GT (dimmed, 0);
    // Even if each burst had the longest 0.5 s, the dim share would be 0.7 * 0.5 / 10 * 0.6 =
    // 0.021, so 0.05 leaves room for the spread between seeds.
    EXPECT_LT ((double) dimmed / total, 0.05);
}

TEST (FrameAnimation, aLiftedTouchLightKeepsSeventyPercentEachFrameUntilItIsRemoved)
{
    std::map<int, fa::TouchTrack> tracks;
    std::map<int, juce::Point<float>> touches { { 3, { 10.0f, 20.0f } } };

    // Thirty frames with the touch held let the intensity settle at 1, so the fade below starts
    // from a known value.
    for (int i = 0; i < 30; ++i)
        fa::stepTouchTracks (tracks, touches, 0.25f);

    ASSERT_EQ (tracks.size(), 1u);
    auto intensity = tracks[3].intensity;
    EXPECT_NEAR (intensity, 1.0f, 1.0e-5f);
    EXPECT_EQ (tracks[3].hold, 1.0f);
    EXPECT_EQ (tracks[3].position, juce::Point<float> (10.0f, 20.0f));

    touches.clear();
    int frames = 0;

    // The cap of 100 frames ends the loop if the track is never removed. The count at the end then
    // fails.
    while (! tracks.empty() && frames < 100)
    {
        fa::stepTouchTracks (tracks, touches, 0.25f);
        ++frames;
        intensity *= 0.7f;

        // Indexing the map after the track was removed would insert a fresh one, and the loop
        // would not see it as empty.
        if (! tracks.empty())
        {
            EXPECT_NEAR (tracks[3].intensity, intensity, 1.0e-6f);
            EXPECT_GE (tracks[3].intensity, fa::trackGoneIntensity);
        }
    }

    // 0.7^12 = 0.0138 still shows, 0.7^13 = 0.0097 is gone
    EXPECT_EQ (frames, 13);
}

TEST (FrameAnimation, aNewTouchLightStartsWhereTheTouchIs)
{
    std::map<int, fa::TouchTrack> tracks;
    // The first step puts the light right on the touch instead of gliding there from the origin,
    // while the intensity already rises gradually.
    fa::stepTouchTracks (tracks, { { 1, { 50.0f, 60.0f } } }, 0.25f);
    EXPECT_EQ (tracks[1].position, juce::Point<float> (50.0f, 60.0f));
    EXPECT_NEAR (tracks[1].intensity, 0.4f, 1.0e-6f);

    fa::stepTouchTracks (tracks, { { 1, { 90.0f, 60.0f } } }, 0.25f);
    // A known track moves a quarter of the way each frame: 50 + 0.25 * (90 - 50) = 60.
    EXPECT_NEAR (tracks[1].position.x, 60.0f, 1.0e-4f);
}
