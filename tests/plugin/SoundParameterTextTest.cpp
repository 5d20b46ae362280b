// Sound parameter values as knobs and tooltips show them, typed texts read back into values, the labels of the
// parameters, the knobs' nudges and the envelope segment's shape.

#include <core/ShapeCurve.h>
#include <core/SoundIds.h>
#include <core/SoundParameterTable.h>
#include <model/SoundParameterText.h>

#include <gtest/gtest.h>

#include <limits>

namespace
{
    using Unit = SoundParameterSpec::Unit;
}

// One table covers each unit, and its rows fix the edges of the format. Rounding comes after the
// choice of unit, so 999.6 ms reads "1000ms" while 1000 ms reads "1.00s". The sign comes from the
// unrounded value in decibels, so 0.04 gives "+0.0dB", yet -0.3 ms shows no minus.
TEST (SoundParameterText, formatsEachUnitKindAsItsDisplayShowsIt)
{
    struct Case
    {
        int unit;
        float value;
        const char* shown;
    };

    // Halves go to the even digit where no decimals are shown: 2.5 reads "2", 3.5 reads "4" and
    // 0.125 reads "12%". Whole semitones drop their decimals, but 3.004 keeps three. Pan reads "C"
    // at 0.004 on either side, while 0.005 already has a side and reads "R0". A unit outside the
    // enum, such as 42 or -1, gets two decimals and no suffix.
    const Case cases[] {
        { Unit::decibels, 3.5f, "+3.5dB" },       { Unit::decibels, -6.0f, "-6.0dB" },
        { Unit::decibels, 0.0f, "0.0dB" },        { Unit::decibels, 0.04f, "+0.0dB" },
        { Unit::semitones, 3.004f, "+3.004st" },  { Unit::semitones, 3.0f, "+3st" },
        { Unit::semitones, -2.5f, "-2.50st" },    { Unit::semitones, 0.0f, "0st" },
        { Unit::semitonesFine, 3.0f, "+3.00st" }, { Unit::semitonesFine, -0.126f, "-0.13st" },
        { Unit::milliseconds, 999.6f, "1000ms" }, { Unit::milliseconds, 1000.0f, "1.00s" },
        { Unit::milliseconds, 250.0f, "250ms" },  { Unit::milliseconds, 2.5f, "2ms" },
        { Unit::milliseconds, 1500.0f, "1.50s" }, { Unit::milliseconds, -0.3f, "0ms" },
        { Unit::fraction, 0.5f, "50%" },          { Unit::fraction, 0.125f, "12%" },
        { Unit::hertz, 20000.0f, "20000Hz" },     { Unit::hertz, 440.5f, "440Hz" },
        { Unit::factor, 1.0f, "1.00" },           { Unit::factor, 0.707f, "0.71" },
        { Unit::panPosition, 0.004f, "C" },       { Unit::panPosition, -0.004f, "C" },
        { Unit::panPosition, -0.5f, "L50" },      { Unit::panPosition, 1.0f, "R100" },
        { Unit::panPosition, 0.005f, "R0" },
        { Unit::plain, 2.0f, "2" },               { Unit::plain, 2.5f, "2" },   { Unit::plain, 3.5f, "4" },
        { 42, 1.0f, "1.00" },                     { -1, 0.333f, "0.33" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (formatParameterValue (c.unit, c.value), c.shown) << "unit " << c.unit << ", value " << c.value;
}

TEST (SoundParameterText, readsTypedTextsInTheirUnit)
{
    struct Case
    {
        int unit;
        const char* typed;
        // An empty optional means that the text must be refused, which is not the same as being
        // read as 0.
        std::optional<float> value;
    };

    // The table keeps only a pointer into this string, so it has to outlive the table. A number of
    // 400 nines is beyond float and double alike and must be refused, not read as infinity.
    static const std::string longDigits (400, '9');

    // A bare number is in the parameter's own unit, and a suffix scales it: "1.5" is 1.5 ms, "1.5
    // s" is 1500. For pan a letter decides the side and the number's sign is dropped, so "R-30" is
    // 0.3; "30" and "0.3" mean the same place. Exponents are not read: "1e400" stops after the 1.
    const Case cases[] {
        { Unit::milliseconds, "1.5 s", 1500.0f },  { Unit::milliseconds, "1.5", 1.5f },
        { Unit::milliseconds, "250ms", 250.0f },   { Unit::milliseconds, " 2 S ", 2000.0f },
        { Unit::hertz, "2k", 2000.0f },            { Unit::hertz, "2 kHz", 2000.0f },   { Unit::hertz, "440hz", 440.0f },
        { Unit::fraction, "50", 0.5f },            { Unit::fraction, "50%", 0.5f },
        { Unit::decibels, "-6 dB", -6.0f },        { Unit::decibels, "+3.5", 3.5f },    { Unit::semitones, "-12st", -12.0f },
        { Unit::panPosition, "L30", -0.3f },       { Unit::panPosition, "l 30", -0.3f },
        { Unit::panPosition, "R-30", 0.3f },       { Unit::panPosition, "30", 0.3f },
        { Unit::panPosition, "0.3", 0.3f },        { Unit::panPosition, "-50", -0.5f },
        { Unit::panPosition, "C", 0.0f },          { Unit::panPosition, "L", std::nullopt },
        { Unit::panPosition, "center", std::nullopt },
        { Unit::decibels, "", std::nullopt },      { Unit::decibels, "   ", std::nullopt },
        { Unit::decibels, "abc", std::nullopt },   { Unit::decibels, "dB", std::nullopt },
        { Unit::decibels, "1e400", 1.0f },
        { Unit::hertz, longDigits.c_str(), std::nullopt },
    };

    for (const auto& c : cases)
    {
        const auto read = parseParameterValue (c.unit, c.typed);
        // This has to come before the dereferences below. Once both optionals agree, testing one
        // of them is enough to read both.
        ASSERT_EQ (read.has_value(), c.value.has_value()) << "unit " << c.unit << ", text '" << c.typed << "'";

        if (read.has_value())
            EXPECT_FLOAT_EQ (*read, *c.value) << "unit " << c.unit << ", text '" << c.typed << "'";
    }

    // The loop relies on the units being consecutive numbers from decibels to plain; a unit added
    // outside these two would not be tried. Pan is skipped, so its answer to a lone sign is not
    // fixed here.
    for (int unit = Unit::decibels; unit <= Unit::plain; ++unit)
        for (auto onlySigns : { "-", ".", "+", "-.", "+-." })
            if (unit != Unit::panPosition)
                EXPECT_FALSE (parseParameterValue (unit, onlySigns).has_value()) << unit << " '" << onlySigns << "'";
}

TEST (SoundParameterText, formattedValuesReadBackInTheirUnit)
{
    // These values survive the rounding of their display: 1250 ms is shown as "1.25s" and read
    // back times 1000. A fraction of 0.125 would not do, as it is shown as "12%" and would come
    // back as 0.12.
    const std::pair<int, float> cases[] {
        { Unit::decibels, -6.5f }, { Unit::milliseconds, 1250.0f }, { Unit::milliseconds, 40.0f },
        { Unit::fraction, 0.25f }, { Unit::hertz, 1200.0f },        { Unit::panPosition, -0.25f },
        { Unit::panPosition, 0.75f }, { Unit::semitonesFine, -7.25f }, { Unit::factor, 2.5f },
    };

    for (const auto& [unit, value] : cases)
    {
        const auto read = parseParameterValue (unit, formatParameterValue (unit, value));
        ASSERT_TRUE (read.has_value());
        EXPECT_FLOAT_EQ (*read, value) << formatParameterValue (unit, value);
    }
}

TEST (SoundParameterText, labelsComeFromTheSectionAndTheShortId)
{
    // The label's first word need not be the start of the id: "gainAttack" belongs to "Amp" and
    // "gainDb" to "Out". An id the table does not know, the empty one included, comes back
    // unchanged.
    EXPECT_EQ (getParameterLabel ("gainAttack"), "Amp Attack");
    EXPECT_EQ (getParameterLabel ("gainDb"), "Out Level");
    EXPECT_EQ (getParameterLabel ("filterCutoff"), "Filter Cutoff");
    EXPECT_EQ (getParameterLabel ("notAParameter"), "notAParameter");
    EXPECT_EQ (getParameterLabel (""), "");

    // Every parameter of the table has a label of its own
    juce::StringArray labels;

    for (const auto& section : getSoundParameterSpecs())
        for (const auto& spec : section.specs)
            labels.add (getParameterLabel (spec.propertyId));

    auto distinct = labels;
    // False keeps the comparison case-sensitive, so labels that differ only in case count as
    // distinct. The copy is reduced, not the original, so a failure can print the full list with
    // its duplicates.
    distinct.removeDuplicates (false);
    EXPECT_EQ (distinct.size(), labels.size()) << labels.joinIntoString (", ").toStdString();
}

// A nudge of 1 is three octaves for this time: 70 ms counts as 80, a third of a nudge doubles that
// to 160, and taking the 10 off again gives 150.
TEST (SoundParameterText, nudgesMoveAsTheSpecMovesAndUnknownIdsStay)
{
    // A time moves by octaves of (value + 10 ms), clamped to its range
    EXPECT_NEAR (nudgeParameterValue ("gainDecay", 70.0f, 1.0f / 3.0f), 150.0f, 1.0e-3f);
    // Unclamped this would be 2000 times 8 less 10, which is 15990 ms; the result stops at the end
    // of the range.
    EXPECT_FLOAT_EQ (nudgeParameterValue ("gainDecay", 1990.0f, 1.0f), 2000.0f);
    EXPECT_FLOAT_EQ (nudgeParameterValue ("gainDecay", 70.0f, 0.0f), 70.0f);

    // Linear ones move through the normalised range
    EXPECT_NEAR (nudgeParameterValue ("pan", 0.0f, 0.25f), 0.5f, 1.0e-5f);
    // The amount is a share of the range's width: sustain spans 1, so -0.1 takes off 0.1, while
    // pan spans 2 and 0.25 moves it by 0.5.
    EXPECT_NEAR (nudgeParameterValue ("gainSustain", 0.5f, -0.1f), 0.4f, 1.0e-5f);

    EXPECT_FLOAT_EQ (nudgeParameterValue ("notAParameter", 3.0f, 0.5f), 3.0f);
}

TEST (SoundParameterText, aParameterRefNamesTheSoundByItsId)
{
    // A sound that has no id yet is named by -1.
    juce::ValueTree sound (SoundIds::SOUND);
    EXPECT_EQ (makeSoundParameterRef (sound, "pan"), (SoundParameterRef { -1, "pan" }));

    sound.setProperty (SoundIds::soundId, 7, nullptr);
    EXPECT_EQ (makeSoundParameterRef (sound, "gainDb"), (SoundParameterRef { 7, "gainDb" }));
}

TEST (SoundParameterText, anEnvelopeSegmentBendsByFourToTheCurve)
{
    struct Case
    {
        float x, curve;
        bool invert;
        float shaped;
    };

    // The result is x to the power of 4^curve, and invert flips the curve's sign. With x at 0.5, a
    // curve of 0.5 squares it to 0.25, or takes the root, 0.7071, when inverted. Curve 1 gives the
    // fourth power, 0.0625, as does -1 inverted. An x outside 0 to 1 gives the result of the
    // nearer end.
    const Case cases[] {
        { 0.5f, 0.0f, false, 0.5f },     { 0.5f, 0.0f, true, 0.5f },
        { 0.5f, 0.5f, false, 0.25f },    { 0.5f, 0.5f, true, 0.70710678f },
        { 0.5f, 1.0f, false, 0.0625f },  { 0.5f, -1.0f, true, 0.0625f },
        { -0.5f, 1.0f, false, 0.0f },    { 1.5f, 1.0f, true, 1.0f },   { 2.0f, 0.0f, false, 1.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (shapeCurve (c.x, c.curve, c.invert), c.shaped, 1.0e-6f) << c.x << " " << c.curve << " " << c.invert;
}
