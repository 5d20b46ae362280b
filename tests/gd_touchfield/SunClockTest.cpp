// The sun clock, the day's weather and the effective look of a moment, on held clocks and a fixed time zone.

#include <gd_touchfield/SunClock.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace
{
    using namespace gd_touchfield;

    // 2026-01-15 00:00:00 UTC, in milliseconds since the epoch
    constexpr std::int64_t sunTestMidnightUtcMs = 1768435200000LL;
    constexpr std::int64_t sunTestHourMs = 3600000LL;

    /** Local time one hour ahead of UTC, with no daylight saving, for the test's lifetime. */
    struct SunClockTest : testing::Test
    {
        void SetUp() override
        {
            // When TZ is not set, getenv returns null and savedZone stays empty, which TearDown
            // takes as the sign to unset it again.
            if (const auto* tz = std::getenv ("TZ"))
                savedZone = tz;

            // POSIX zone strings count the offset westwards, so -1 means one hour ahead of UTC.
            // Naming no summer zone rules out daylight saving.
            setenv ("TZ", "SUN-1", 1);
            // Makes the C library read the changed TZ; TearDown repeats it after restoring the old
            // value.
            tzset();
        }

        void TearDown() override
        {
            if (savedZone.isEmpty())
                unsetenv ("TZ");
            else
                setenv ("TZ", savedZone.toRawUTF8(), 1);

            tzset();
        }

        /** The UTC moment that reads as this local hour of 2026-01-15. */
        static std::int64_t localHour (double hour)
        {
            // Local time is an hour ahead, so local 1.0 is midnight UTC and 13.5 lies 12.5 hours
            // after it. Hours below 1 fall on the previous UTC day.
            return sunTestMidnightUtcMs + (std::int64_t) ((hour - 1.0) * (double) sunTestHourMs);
        }

        // Both intensities are 1, so the effective intensities read directly as the factors the
        // clock and weather apply.
        static PadLightingParams clockLook (float variation)
        {
            PadLightingParams p;
            p.mode = 3;
            p.alSunFromClock = 1;
            p.alSkyVariation = variation;
            p.alSunIntensity = 1.0f;
            p.alSkyIntensity = 1.0f;
            return p;
        }

        juce::String savedZone;
    };

    void expectNearColour (int actual, int expected, const char* what)
    {
        // Compares blue, green and red separately, each within 1 to allow for rounding; comparing
        // whole numbers would let a small red error look huge.
        for (int shift = 0; shift <= 16; shift += 8)
            EXPECT_NEAR ((actual >> shift) & 0xff, (expected >> shift) & 0xff, 1) << what << std::hex << " 0x" << actual << " vs 0x" << expected;
    }
}

TEST_F (SunClockTest, halfPastOneMixesTheOneAndTwoOClockKeysHalfAndHalf)
{
    const auto now = localHour (13.5);
    EXPECT_FLOAT_EQ (sunClockHourOfDay (0.0f, 0, now), 13.5f);

    const auto set = effectiveLighting (clockLook (0.0f), now);
    // The sun turns 360 / 24 = 15 degrees an hour: 13.5 * 15 = 202.5.
    EXPECT_FLOAT_EQ (set.alSunAngle, 202.5f);
    // Halfway between the two keys' factors: 0.985 for the sun, and 0.97 for the sky below.
    EXPECT_NEAR (set.alSunIntensity, (1.0f + 0.97f) / 2.0f, 1.0e-6f);
    EXPECT_NEAR (set.alSkyIntensity, (1.0f + 0.94f) / 2.0f, 1.0e-6f);
    expectNearColour (set.alSunColour, lerpColour (0xFFFAF3, 0xFFEEE0, 0.5f), "sun");
    expectNearColour (set.alSkyColour, lerpColour (0xC8D6EE, 0xD6C6D8, 0.5f), "sky");
}

TEST_F (SunClockTest, shiftingBackTwoHoursAtOneOClockShowsElevenOfThePreviousDay)
{
    const auto now = localHour (1.0);
    EXPECT_FLOAT_EQ (sunClockHourOfDay (0.0f, 0, now), 1.0f);
    // 1 - 2 = -1 wraps to 23, and the day number has to drop by one with it.
    EXPECT_FLOAT_EQ (sunClockHourOfDay (-2.0f, 0, now), 23.0f);
    EXPECT_EQ (sunClockDay (-2.0f, 0, now), sunClockDay (0.0f, 0, now) - 1);
}

TEST_F (SunClockTest, aLockedMinuteHoldsTheClockWhateverTheTime)
{
    constexpr std::int64_t locked = 29000000;
    // The locked value counts UTC minutes since the epoch. 29000060 mod 1440 = 1340, so the clock
    // reads 22:20 local, about 22.33 hours.
    const auto localMinute = locked + 60;   // the zone is an hour ahead

    for (const auto now : { localHour (3.0), localHour (17.25), (std::int64_t) (sunTestMidnightUtcMs + 400LL * 86400000LL) })
    {
        EXPECT_EQ (sunClockMinutes (0.0f, locked, now), localMinute);
        EXPECT_FLOAT_EQ (sunClockHourOfDay (0.0f, locked, now), (float) (localMinute % 1440) / 60.0f);
    }

    const auto hour = sunClockHourOfDay (0.0f, locked, 0);
    const auto shifted = sunClockHourOfDay (1.0f, locked, 0);
    // Adding 24 before the remainder keeps the difference at 1 even if the shifted hour had
    // wrapped past midnight.
    EXPECT_FLOAT_EQ (std::fmod (shifted - hour + 24.0f, 24.0f), 1.0f);
}

TEST_F (SunClockTest, nightGapsAtHalfPastTwoAndHalfPastThreeGiveNoLightAndNoDaylightWeather)
{
    // Goes through many days at full variation, since the weather differs by day and none may
    // bring light or clouds into the gaps.
    for (std::int64_t day = 0; day < 40; ++day)
    {
        for (const auto hour : { 2.5, 3.5 })
        {
            const auto now = localHour (hour) + day * 86400000LL;
            const auto set = effectiveLighting (clockLook (1.0f), now);
            EXPECT_EQ (set.alSunIntensity, 0.0f) << "day " << day << " hour " << hour;
            EXPECT_EQ (set.alSkyIntensity, 0.0f) << "day " << day << " hour " << hour;
            EXPECT_EQ (set.alCloudCover, 0.0f) << "day " << day << " hour " << hour;
        }
    }
}

TEST_F (SunClockTest, weatherKindsFollowTheirSharesOverManyDays)
{
    constexpr int numDays = 100000;
    const double shares[] = { 0.18, 0.22, 0.18, 0.18, 0.15, 0.09 };
    // Indexed directly by dayWeatherKind, so every kind has to lie in 0 to 5.
    int counts[6] {};

    for (std::int64_t day = 0; day < numDays; ++day)
        ++counts[dayWeatherKind (day + 20000)];

    // The tolerance of 0.01 is 1000 days out of 100000: a share of 0.18 passes with 17000 to 19000
    // days.
    for (int kind = 0; kind < 6; ++kind)
        EXPECT_NEAR ((double) counts[kind] / numDays, shares[kind], 0.01) << weatherKindText (kind);
}

TEST_F (SunClockTest, aDayAlwaysHasTheSameWeatherAndNoVariationIsNeutral)
{
    for (std::int64_t day = 20000; day < 20050; ++day)
    {
        const auto a = weatherLook (day, 1.0f), b = weatherLook (day, 1.0f);
        EXPECT_EQ (a.gloom, b.gloom);
        EXPECT_EQ (a.cloudCover, b.cloudCover);
        EXPECT_EQ (a.crisp, b.crisp);

        // Without variation every amount that is added is 0 and the factor warmKeep is 1, so the
        // look stays as it was set.
        const auto neutral = weatherLook (day, 0.0f);
        EXPECT_EQ (neutral.gloom, 0.0f);
        EXPECT_EQ (neutral.clarity, 0.0f);
        EXPECT_EQ (neutral.warmKeep, 1.0f);
        EXPECT_EQ (neutral.cloudCover, 0.0f);
    }

    const auto still = daylightLook (12.3, 0.0f, 0.0f);
    EXPECT_EQ (still.sunVisibility, 1.0f);
    EXPECT_EQ (still.hazeFactor, 1.0f);
    EXPECT_EQ (still.skyTint, 0.0f);
}

TEST_F (SunClockTest, effectiveSetRules)
{
    struct Case
    {
        const char* name;
        int mode, effectsOn, sunFromClock, shadows;
        float haze, fog, hazeFromFog, grain;
        float expectedHaze, expectedExposure, expectedGrain, expectedSun;
    };

    // Haze is the set haze, not below 0, plus fog times hazeFromFog: 0.1 + 0.4 * 0.5 = 0.3, and
    // with -0.4 only the 0.2 from fog remains. With effects off, haze and grain become 0, and in
    // mode 3 the lost haze of 0.5 lifts the exposure from 1 to 1.5.
    const Case cases[] = {
        { "effects off in mode 3 raise the exposure by the haze", 3, 0, 0, 1, 0.5f, 0.0f, 0.0f, 0.3f, 0.0f, 1.5f, 0.0f, 1.0f },
        { "effects off in mode 0 keep the exposure",             0, 0, 0, 1, 0.5f, 0.0f, 0.0f, 0.3f, 0.0f, 1.0f, 0.0f, 1.0f },
        { "fog adds to the haze",                                0, 1, 0, 1, 0.1f, 0.4f, 0.5f, 0.3f, 0.3f, 1.0f, 0.3f, 1.0f },
        { "a negative haze counts as none",                      0, 1, 0, 1, -0.4f, 0.4f, 0.5f, 0.0f, 0.2f, 1.0f, 0.0f, 1.0f },
        { "no shadows outside mode 3 change nothing",            0, 1, 1, 0, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f },
        { "no shadows in mode 3 move the sun into the sky",      3, 1, 0, 0, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        PadLightingParams p;
        p.mode = c.mode;
        p.effectsOn = c.effectsOn;
        p.alSunFromClock = c.sunFromClock;
        p.alShadows = c.shadows;
        p.hazeAmount = c.haze;
        p.fogAmount = c.fog;
        p.hazeFromFog = c.hazeFromFog;
        p.grainAmount = c.grain;
        p.alSunIntensity = 1.0f;
        p.alSkyIntensity = 0.5f;

        const auto set = effectiveLighting (p, localHour (12.0));
        EXPECT_NEAR (set.hazeAmount, c.expectedHaze, 1.0e-6f) << c.name;
        EXPECT_NEAR (set.exposure, c.expectedExposure, 1.0e-6f) << c.name;
        EXPECT_NEAR (set.grainAmount, c.expectedGrain, 1.0e-6f) << c.name;
        EXPECT_NEAR (set.alSunIntensity, c.expectedSun, 1.0e-6f) << c.name;
        // Sun and sky start at 1 + 0.5, and the sum has to stay 1.5: in the last case the sky must
        // gain the full 1 the sun loses.
        EXPECT_NEAR (set.alSkyIntensity + set.alSunIntensity, 1.5f, 1.0e-6f) << c.name;
    }
}

TEST_F (SunClockTest, theWeatherLeavesFogAndCloudsAloneWhenTheSetSaysSo)
{
    auto p = clockLook (1.0f);
    p.weatherSetsFog = 0;
    p.weatherSetsClouds = 0;
    // Unusual values compared exactly afterwards, so even a slight change by the weather would
    // show.
    p.fogAmount = 0.123f;
    p.fogScale = 2.5f;
    p.alCloudCover = 0.33f;
    p.alCloudDirection = 12.0f;

    const auto set = effectiveLighting (p, localHour (4.0));   // night mist would raise the fog
    EXPECT_EQ (set.fogAmount, 0.123f);
    EXPECT_EQ (set.fogScale, 2.5f);
    EXPECT_EQ (set.alCloudCover, 0.33f);
    EXPECT_EQ (set.alCloudDirection, 12.0f);

    // The same moment with only this flag changed: fog rises from 0.123 to above 0.5, which proves
    // the flag held it back before.
    p.weatherSetsFog = 1;
    EXPECT_GT (effectiveLighting (p, localHour (4.0)).fogAmount, 0.5f);
}

TEST_F (SunClockTest, theAnimationClockWrapsAndMovesTwentySecondsPerShiftedHour)
{
    PadLightingParams p;
    p.alSunFromClock = 1;
    // 12345678 ms is 12345.678 s, and the clock wraps at 10000 s, leaving 2345.678.
    EXPECT_NEAR (animationSecondsAt (p, 12345678.0, localHour (9.0)), 2345.678f, 1.0e-3f);

    p.alSunClockShiftHours = 2.0f;
    // Two hours of shift add 2 * 20 = 40 s.
    EXPECT_NEAR (animationSecondsAt (p, 12345678.0, localHour (9.0)), 2385.678f, 1.0e-3f);

    p.alSunClockShiftHours = -1.0f;
    // 5 - 20 = -15 wraps upwards to 9985, so the result never goes negative here.
    EXPECT_NEAR (animationSecondsAt (p, 5000.0, localHour (9.0)), 9985.0f, 1.0e-3f);

    p.alSunFromClock = 0;
    // The shift is still -1 but no longer counts once the sun does not follow the clock.
    EXPECT_NEAR (animationSecondsAt (p, 5000.0, localHour (9.0)), 5.0f, 1.0e-3f);
}
