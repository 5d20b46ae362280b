// The pad lighting preset's text form, the built-in look read from it, the start lighting of a touch field and
// the settings room's backdrop frozen at half past midnight.

#include "../gd_touchfield/SessionTestDoubles.h"

#include <gd_touchfield/TouchFieldIds.h>
#include <ui/settings/PadLightingPreset.h>

#include <gtest/gtest.h>

using gd_touchfield::PadLightingParams;

namespace
{
    /** Every named field of two records equal, with the name of the first that differs */
    ::testing::AssertionResult sameFields (const PadLightingParams& a, const PadLightingParams& b)
    {
        juce::StringArray differing;
        // The first pass files a's fields under their names and the second looks each of b's up by
        // name, so the order of the visits plays no part. A double holds 32-bit integers and
        // floats exactly, so the comparison loses nothing.
        std::map<juce::String, double> values;
        a.forEachField ([&values] (const char* name, const auto& field) { values[name] = (double) field; });
        b.forEachField ([&] (const char* name, const auto& field)
        {
            if (values[name] != (double) field)
                differing.add (juce::String (name) + " " + juce::String (values[name]) + " vs " + juce::String ((double) field));
        });

        if (differing.isEmpty())
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << differing.joinIntoString (", ");
    }

    // The text is pasted between the braces as it stands, so it has to be one or more complete
    // JSON members without a comma at the end.
    juce::String presetWith (const juce::String& fields)
    {
        return R"({ "format": "TAVO pad lighting preset", "version": 1, "fields": { )" + fields + " } }";
    }
}

TEST (PadLightingPreset, theBuiltInTextGivesTheLitLookInModeThree)
{
    const auto p = pad_lighting::builtInPadLighting();
    EXPECT_EQ (p.mode, 3);
    EXPECT_FLOAT_EQ (p.alFalloff, 0.35f);
    EXPECT_EQ (p.alSunColour, 0x696969);
    EXPECT_EQ (p.alSkyColour, 0xCA8D50);
    EXPECT_EQ (p.alDownscale, 4);
    EXPECT_EQ (p.trailSunTint, 1);

    // The text and the touch field's own built-in record describe the same look, field for field
    EXPECT_TRUE (sameFields (p, PadLightingParams::builtInLook()));
}

TEST (PadLightingPreset, aTextOfAnotherFormatGivesTheDefaultsInModeThree)
{
    // The added s leaves the right format name as a prefix, so a reader that compares the
    // beginning alone would fail here.
    auto corrupted = pad_lighting::builtInPresetText();
    corrupted = corrupted.replace ("TAVO pad lighting preset", "TAVO pad lighting presets");

    // After the near miss come text that does not parse, an array at the root, an object without a
    // format and a format that is a number. The last one carries an exposure of 3, which must not
    // reach the result.
    for (const auto& text : { corrupted, juce::String ("not json"), juce::String ("[1, 2]"), juce::String ("{}"),
                              juce::String (R"({ "format": 7, "fields": { "exposure": 3 } })") })
    {
        SCOPED_TRACE (text.substring (0, 40));
        EXPECT_FALSE (pad_lighting::readPadLightingPreset (text).valid);
        const auto p = pad_lighting::builtInPadLighting (text);
        EXPECT_EQ (p.mode, 3);
        EXPECT_TRUE (sameFields (p, PadLightingParams()));
    }
}

TEST (PadLightingPreset, readsEachMemberAsItsFieldsTypeConvertsIt)
{
    struct Case
    {
        const char* member;
        const char* field;
        double expected;
    };

    // Integers are cut towards zero: -4.9 gives -4, where rounding down would give -5. Text after
    // # is read as hexadecimal even for a float field, so #10 gives 16. Words and arrays give 0,
    // not the default of 1 that the last row shows. Numbers out of range stop at the limit of the
    // field's type.
    const Case cases[] {
        { R"("alDownscale": 4.9)", "alDownscale", 4 },
        { R"("alDownscale": -4.9)", "alDownscale", -4 },
        { R"("alSunColour": "#ff0000")", "alSunColour", 0xFF0000 },
        { R"("exposure": "#10")", "exposure", 16 },
        { R"("exposure": "2.5")", "exposure", 2.5 },
        { R"("exposure": "bright")", "exposure", 0 },
        { R"("exposure": [1])", "exposure", 0 },
        { R"("alShadows": true)", "alShadows", 1 },
        { R"("neonStartup": 1e300)", "neonStartup", std::numeric_limits<juce::int32>::max() },
        { R"("neonStartup": -1e300)", "neonStartup", std::numeric_limits<juce::int32>::min() },
        { R"("exposure": -1e300)", "exposure", std::numeric_limits<float>::lowest() },
        { R"("mode": 1, "exposure": 1.5)", "exposure", 1.5 },
        { R"("unknownField": 3)", "exposure", 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.member);
        const auto preset = pad_lighting::readPadLightingPreset (presetWith (c.member));
        ASSERT_TRUE (preset.valid);
        EXPECT_EQ (preset.params.mode, 0);   // not part of a preset
        // Without this flag a field name that forEachField does not visit would compare nothing
        // and pass.
        auto found = false;
        preset.params.forEachField ([&] (const char* name, const auto& value)
        {
            if (juce::String (name) == c.field)
            {
                found = true;
                EXPECT_FLOAT_EQ ((float) value, (float) c.expected);
            }
        });
        EXPECT_TRUE (found);
    }

    // A number longer than the reader can add up makes the text unreadable, not a wrapped-around value
    EXPECT_FALSE (pad_lighting::readPadLightingPreset (presetWith (R"("alDownscale": 99999999999999999999)")).valid);

    // Only the format and no fields: the defaults; any version reads the same
    const auto bare = pad_lighting::readPadLightingPreset (R"({ "format": "TAVO pad lighting preset", "version": 7, "fields": {} })");
    ASSERT_TRUE (bare.valid);
    EXPECT_TRUE (sameFields (bare.params, PadLightingParams()));
}

TEST (PadLightingPreset, startLightingKeepsTheRoomsSharedTimeShift)
{
    session_test::RecordingProcessor session;
    // The shift is a property of the session's map, set before the field is built on that session.
    // The start lighting has to carry it over while the mode and the exposure come from the
    // built-in look.
    session.getMap().setProperty (gd_touchfield::TouchFieldIds::sunClockShiftHours, 2.0, nullptr);
    gd_touchfield::TouchField field (session);

    pad_lighting::applyStartLighting (field);
    const auto& p = field.getLightingParams();
    EXPECT_EQ (p.mode, 3);
    EXPECT_EQ (p.alSunFromClock, 1);
    EXPECT_FLOAT_EQ (p.alSunClockShiftHours, 2.0f);
    EXPECT_EQ (p.alSunClockLockedMinute, 0);
    EXPECT_FLOAT_EQ (p.exposure, 1.87f);
}

TEST (PadLightingPreset, theBackdropLooksTheSameAtAnyHourOfTheDay)
{
    const auto look = pad_lighting::builtInPadLighting();
    std::vector<juce::int64> minutesSeen;
    int timeOfDayCalls = 0;
    const pad_lighting::TimeOfDayLook timeOfDay = [&] (const PadLightingParams& p, float shift, juce::int64 minute)
    {
        ++timeOfDayCalls;
        EXPECT_EQ (shift, 0.0f);
        minutesSeen.push_back (minute);
        auto lit = p;
        lit.alSunAngle = (float) (minute % 1440) * 0.25f;
        return lit;
    };

    std::optional<PadLightingParams> first;

    for (const auto hour : { 0, 1, 6, 12, 18, 23 })
    {
        SCOPED_TRACE (hour);
        // Months count from 0 in juce::Time, so 5 is June. The constructor and the getters below
        // both use local time, so the expected 00:30 on the 14th holds in any ordinary time zone.
        const juce::Time now (2026, 5, 14, hour, 59, 10);
        const auto p = pad_lighting::backdropLook (look, now, 2.8f, timeOfDay);

        // Minutes since 1970 are about 29.7 million for this date. Times 60000 that exceeds 32
        // bits, hence the 64-bit factor.
        const juce::Time frozen (p.alSunClockLockedMinute * (juce::int64) 60000);
        EXPECT_EQ (frozen.getHours(), 0);
        EXPECT_EQ (frozen.getMinutes(), 30);
        EXPECT_EQ (frozen.getDayOfMonth(), 14);

        EXPECT_FLOAT_EQ (p.exposure, 1.87f * 2.8f);
        EXPECT_EQ (p.alSunFromClock, 0);
        EXPECT_EQ (p.alSkyIntensity, 0.0f);
        EXPECT_EQ (p.alSunIntensity, 0.0f);
        EXPECT_EQ (p.hazeAmount, 0.0f);
        EXPECT_EQ (p.alCloudCover, 0.0f);
        EXPECT_EQ (p.grainAmount, 0.0f);

        if (first.has_value())
            EXPECT_TRUE (sameFields (p, *first));
        else
            first = p;
    }

    EXPECT_EQ (timeOfDayCalls, 6);

    // Classic mode skips the time of day; the overrides still apply
    auto classic = look;
    classic.mode = 0;
    // The real clock is harmless here, because the checks below look at overrides that do not
    // depend on the time.
    const auto p = pad_lighting::backdropLook (classic, juce::Time::getCurrentTime(), 2.8f, timeOfDay);
    EXPECT_EQ (timeOfDayCalls, 6);
    EXPECT_EQ (p.grainAmount, 0.0f);
    EXPECT_FLOAT_EQ (p.exposure, 1.87f * 2.8f);
}
