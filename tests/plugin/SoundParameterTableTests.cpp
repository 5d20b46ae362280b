/*
 * Checks the table of sound parameters against expected rows, and the arithmetic that turns a
 * value into a knob position and back or moves it by a macro amount. The parameterised suites each
 * take an id and its expected numbers, look the spec up through one helper and compare. The plain
 * tests cover what single rows cannot: the order and size of the sections, values beyond the
 * range, a range of no width, and ids without a row. The last one checks the hold times filled
 * into a sound's tree, which differ from the table's own defaults.
 */
#include <core/SoundIds.h>
#include <core/SoundParameterTable.h>

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

namespace
{
    // An unknown id fails the test, and the caller still gets a valid reference to an empty static
    // spec, so the comparisons that follow do not go through a null pointer.
    const SoundParameterSpec& spec (const char* id)
    {
        const auto* found = findSoundParameterSpec (juce::Identifier (id));
        EXPECT_NE (found, nullptr) << id;
        static const SoundParameterSpec none;
        return found != nullptr ? *found : none;
    }
}

TEST (SoundParameterTable, listsFourSectionsOfThirtyThreeParametersInOrder)
{
    const auto& sections = getSoundParameterSpecs();
    ASSERT_EQ (sections.size(), 4u);

    const char* names[] = { "Amp", "Pitch", "Filter", "Out" };
    const char* prefixes[] = { "gain", "pitch", "filter", "" };
    // 6 + 8 + 12 + 7 make the 33 parameters.
    const size_t counts[] = { 6, 8, 12, 7 };

    for (size_t i = 0; i < sections.size(); ++i)
    {
        EXPECT_STREQ (sections[i].name, names[i]);
        EXPECT_STREQ (sections[i].prefix, prefixes[i]);
        EXPECT_EQ (sections[i].specs.size(), counts[i]) << names[i];
    }

    EXPECT_STREQ (sections[0].specs.front().propertyId, "gainAttack");
    EXPECT_STREQ (sections[3].specs.back().propertyId, "chokeReleaseTime");
    // Each call gives the same object, so a reference or pointer into the table does not refer to
    // a temporary copy.
    EXPECT_EQ (&getSoundParameterSpecs(), &sections);
}

// The expected contents of one table row. kind, unit and skew are plain numbers compared with the
// spec's constants, so renumbering those constants fails here; null options stand for a parameter
// without named choices.
struct RowCase
{
    const char* id;
    const char* shortId;
    int kind;
    float minValue, maxValue, defaultValue;
    int unit;
    int skew;
    const char* options;
};

// GoogleTest prints a parameter through this operator, so a failure names the id and not the raw
// bytes of the struct.
std::ostream& operator<< (std::ostream& out, const RowCase& row)   { return out << row.id; }

class SoundParameterRow : public testing::TestWithParam<RowCase> {};

TEST_P (SoundParameterRow, holdsItsRangeDefaultUnitSkewAndOptions)
{
    const auto& row = GetParam();
    const auto& s = spec (row.id);

    EXPECT_STREQ (s.shortId, row.shortId);
    EXPECT_EQ (s.kind, row.kind);
    // Compared exactly, as both sides are written constants with no arithmetic between them.
    EXPECT_EQ (s.minValue, row.minValue);
    EXPECT_EQ (s.maxValue, row.maxValue);
    EXPECT_EQ (s.defaultValue, row.defaultValue);
    EXPECT_EQ (s.unit, row.unit);
    EXPECT_EQ (s.skew, row.skew);

    if (row.options == nullptr)
        EXPECT_EQ (s.options, nullptr);
    else
        EXPECT_STREQ (s.options, row.options);
}

// One row for each of the 33 parameters, so a new parameter needs a row here and a new count in
// the test above. The upper end of chokeGroup is 2 to the power 31, because a float cannot hold
// 2147483647 and rounds it to that.
INSTANTIATE_TEST_SUITE_P (Table, SoundParameterRow, testing::Values (
    RowCase { "gainAttack", "attack", 0, 0, 2000, 1, 3, 2, nullptr },
    RowCase { "gainDecay", "decay", 0, 0, 2000, 200, 3, 2, nullptr },
    RowCase { "gainHold", "hold", 0, 0, 2000, 0, 3, 2, nullptr },
    RowCase { "gainSustain", "sustain", 0, 0, 1, 0.5f, 4, 0, nullptr },
    RowCase { "gainRelease", "release", 0, 0, 2000, 200, 3, 2, nullptr },
    RowCase { "gainEnvTrigger", "mode", 1, 0, 1, 1, 8, 0, "1-shot|gated" },
    RowCase { "pitchFinetune", "transp", 0, -24, 24, 0, 1, 0, nullptr },
    RowCase { "pitchEnvAmount", "env", 0, -24, 24, 0, 1, 0, nullptr },
    RowCase { "pitchAttack", "attack", 0, 0, 2000, 1, 3, 2, nullptr },
    RowCase { "pitchDecay", "decay", 0, 0, 2000, 100, 3, 2, nullptr },
    RowCase { "pitchHold", "hold", 0, 0, 2000, 0, 3, 2, nullptr },
    RowCase { "pitchSustain", "sustain", 0, 0, 1, 0, 4, 0, nullptr },
    RowCase { "pitchRelease", "release", 0, 0, 2000, 100, 3, 2, nullptr },
    RowCase { "pitchEnvTrigger", "mode", 1, 0, 1, 1, 8, 0, "1-shot|gated" },
    RowCase { "filterCutoff", "cutoff", 0, 20, 20000, 20000, 5, 1, nullptr },
    RowCase { "filterResonance", "reso", 0, 0.5f, 20, 1, 6, 1, nullptr },
    RowCase { "filterType", "type", 2, 0, 2, 0, 8, 0, "LP|HP|BP" },
    RowCase { "filterKeyTracking", "keytrk", 0, 0, 1, 0, 4, 0, nullptr },
    RowCase { "filterEnvAmount", "env", 0, -60, 60, 0, 2, 0, nullptr },
    RowCase { "filterEnabled", "on", 1, 0, 1, 0, 8, 0, "on|off" },
    RowCase { "filterAttack", "attack", 0, 0, 2000, 1, 3, 2, nullptr },
    RowCase { "filterDecay", "decay", 0, 0, 2000, 100, 3, 2, nullptr },
    RowCase { "filterHold", "hold", 0, 0, 2000, 0, 3, 2, nullptr },
    RowCase { "filterSustain", "sustain", 0, 0, 1, 0, 4, 0, nullptr },
    RowCase { "filterRelease", "release", 0, 0, 2000, 100, 3, 2, nullptr },
    RowCase { "filterEnvTrigger", "mode", 1, 0, 1, 1, 8, 0, "1-shot|gated" },
    RowCase { "gainDb", "level", 0, -60, 12, 0, 0, 0, nullptr },
    RowCase { "playStart", "start", 0, 0, 1, 0, 4, 0, nullptr },
    RowCase { "sampleGainDb", "gain", 4, -24, 24, 0, 0, 0, nullptr },
    RowCase { "samplePitch", "pitch", 4, -12, 12, 0, 1, 0, nullptr },
    RowCase { "pan", "pan", 0, -1, 1, 0, 7, 0, nullptr },
    RowCase { "chokeGroup", "choke", 3, 0, 2147483648.0f, 0, 8, 0, nullptr },
    RowCase { "chokeReleaseTime", "fade", 0, 0, 500, 8, 3, 2, nullptr }));

struct MappingCase
{
    const char* id;
    double centre;
    double exponent;
};

std::ostream& operator<< (std::ostream& out, const MappingCase& row)   { return out << row.id; }

class SoundParameterSkew : public testing::TestWithParam<MappingCase> {};

TEST_P (SoundParameterSkew, putsTheCentreValueAtTheMiddleOfTheKnob)
{
    const auto& row = GetParam();
    const auto& s = spec (row.id);

    EXPECT_NEAR (s.getCentreValue(), row.centre, 0.01);
    EXPECT_NEAR (s.getSkewExponent(), row.exponent, 0.001);
    // The centre must come back as one half through the exponent. For gainDecay, 250 of 2000 is
    // 0.125, and its cube root is 0.5.
    EXPECT_NEAR (s.toNormalised (s.getCentreValue()), 0.5, 1e-5);
}

// The centre of the two filter rows is the geometric mean of the range: the root of 20 * 20000 is
// 632.46. The time rows have theirs at an eighth of the range, and the rows with exponent 1
// halfway.
INSTANTIATE_TEST_SUITE_P (Table, SoundParameterSkew, testing::Values (
    MappingCase { "gainDecay", 250.0, 1.0 / 3.0 },
    MappingCase { "chokeReleaseTime", 62.5, 1.0 / 3.0 },
    MappingCase { "filterCutoff", 632.46, 0.1989 },
    MappingCase { "filterResonance", 3.162, 0.348 },
    MappingCase { "pan", 0.0, 1.0 },
    MappingCase { "gainSustain", 0.5, 1.0 }));

struct OffsetCase
{
    const char* id;
    float value;
    float offset;
    float expected;
    float tolerance;
};

std::ostream& operator<< (std::ostream& out, const OffsetCase& row)
{
    return out << row.id << " " << row.value << " by " << row.offset;
}

class SoundParameterOffset : public testing::TestWithParam<OffsetCase> {};

TEST_P (SoundParameterOffset, movesAValueByAMacroAmount)
{
    const auto& row = GetParam();
    EXPECT_NEAR (spec (row.id).offsetValue (row.value, row.offset), row.expected, row.tolerance);
}

// The millisecond rows agree with (value + 10) * 8^offset - 10, held to the range: 200 by -1 is
// 210 / 8 - 10 = 16.25, and 0 by -1 would be -8.75 and stops at 0. For the cutoff the offset is
// added to the knob position: 0.549 + 0.25 = 0.799, about 6486 Hz. A linear row moves by its share
// of the range, so pan by 0.5 goes 1 up.
INSTANTIATE_TEST_SUITE_P (Table, SoundParameterOffset, testing::Values (
    OffsetCase { "gainDecay", 200.0f, 0.5f, 583.97f, 0.01f },
    OffsetCase { "gainDecay", 200.0f, -1.0f, 16.25f, 0.001f },
    OffsetCase { "gainDecay", 200.0f, 3.0f, 2000.0f, 0.0f },
    OffsetCase { "gainAttack", 0.0f, -1.0f, 0.0f, 0.0f },
    OffsetCase { "chokeReleaseTime", 8.0f, 1.0f, 134.0f, 0.001f },
    OffsetCase { "filterCutoff", 1000.0f, 0.25f, 6486.0f, 5.0f },
    OffsetCase { "pan", 0.0f, 0.5f, 1.0f, 1e-6f },
    OffsetCase { "pan", 0.0f, -2.0f, -1.0f, 0.0f },
    OffsetCase { "gainSustain", 0.5f, 0.25f, 0.75f, 1e-6f }));

TEST (SoundParameterTable, zeroOffsetReturnsTheStoredValueEvenOutsideTheRange)
{
    EXPECT_EQ (spec ("gainDb").offsetValue (40.0f, 0.0f), 40.0f);
    EXPECT_EQ (spec ("gainDecay").offsetValue (-5.0f, 0.0f), -5.0f);
    // The smallest real offset brings the range back: 40 dB is held to the maximum of 12.
    EXPECT_EQ (spec ("gainDb").offsetValue (40.0f, 0.01f), 12.0f);
    EXPECT_EQ (spec ("gainDecay").offsetValue (5000.0f, 0.01f), 2000.0f);
}

TEST (SoundParameterTable, normalisesWithinTheRangeAndHitsBothEndsExactly)
{
    for (const auto& section : getSoundParameterSpecs())
    {
        for (const auto& s : section.specs)
        {
            EXPECT_EQ (s.toNormalised (s.minValue - 1000.0f), 0.0f) << s.propertyId;
            // The extra 1000 still counts at the top of chokeGroup, where neighbouring floats are
            // 256 apart.
            EXPECT_EQ (s.toNormalised (s.maxValue + 1000.0f), 1.0f) << s.propertyId;
            // Exact equality, so a rounding error in the power function must not show at either
            // end of a knob.
            EXPECT_EQ (s.fromNormalised (0.0f), s.minValue) << s.propertyId;
            EXPECT_EQ (s.fromNormalised (1.0f), s.maxValue) << s.propertyId;
            EXPECT_EQ (s.fromNormalised (-0.5f), s.minValue) << s.propertyId;
        }
    }

    // 980 / 19980 is 0.04905, and raised to 0.1989 it gives 0.549.
    EXPECT_NEAR (spec ("filterCutoff").toNormalised (1000.0f), 0.549, 0.001);
}

TEST (SoundParameterTable, aSpecWithoutARangeHasNoSkewAndNormalisesToZero)
{
    // Equal ends would mean a division by zero, so the logarithmic skew asked for here gives way
    // to an exponent of 1. Even 7, above the range, normalises to 0 and not to 1.
    SoundParameterSpec flat { "flat", "flat", SoundParameterSpec::continuous, 5.0f, 5.0f, 5.0f,
                              SoundParameterSpec::hertz, SoundParameterSpec::logarithmic, nullptr };

    EXPECT_EQ (flat.getSkewExponent(), 1.0f);
    EXPECT_EQ (flat.toNormalised (5.0f), 0.0f);
    EXPECT_EQ (flat.toNormalised (7.0f), 0.0f);
}

TEST (SoundParameterTable, findsNoSpecForPropertiesSetElsewhere)
{
    EXPECT_EQ (findSoundParameterSpec (juce::Identifier ("gainHoldTilt")), nullptr);
    EXPECT_EQ (findSoundParameterSpec (juce::Identifier ("sampleStart")), nullptr);
    EXPECT_EQ (findSoundParameterSpec (juce::Identifier ("loopEnabled")), nullptr);
    EXPECT_NE (findSoundParameterSpec (SoundIds::chokeReleaseTime), nullptr);
}

TEST (SoundParameterTable, holdDefaultsFillOnlyMissingHoldTimes)
{
    juce::ValueTree sound (SoundIds::SOUND);
    // A stored 0 counts as present and must survive, although the same time, if missing, would be
    // filled with 25.
    sound.setProperty (SoundIds::gainHold, 0.0, nullptr);

    setHoldDefaults (sound);

    EXPECT_EQ ((double) sound[SoundIds::gainHold], 0.0);
    // The filled value has to be a double like other stored times, not an integer 25.
    EXPECT_TRUE (sound[SoundIds::pitchHold].isDouble());
    EXPECT_EQ ((double) sound[SoundIds::pitchHold], 25.0);
    EXPECT_EQ ((double) sound[SoundIds::filterHold], 25.0);
    // The one hold time set above and the two filled in; nothing else is added to the sound.
    EXPECT_EQ (sound.getNumProperties(), 3);
}
