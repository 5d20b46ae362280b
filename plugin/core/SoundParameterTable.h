#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <vector>

/** One user-facing sound parameter: its range, default, unit and how a knob or a macro travels across it.

    The text fields point at constant text that lives for the whole process. The mapping operations work in
    double precision from the float fields and hand back floats.
*/
struct SoundParameterSpec
{
    enum Kind : int32_t
    {
        continuous = 0,
        toggle = 1,
        choice = 2,
        integer = 3,
        sampleTrim = 4
    };

    enum Unit : int32_t
    {
        decibels = 0,
        semitones = 1,
        semitonesFine = 2,
        milliseconds = 3,
        fraction = 4,
        hertz = 5,
        factor = 6,
        panPosition = 7,
        plain = 8
    };

    enum Skew : int32_t
    {
        linear = 0,
        logarithmic = 1,
        time = 2
    };

    const char* propertyId = "";
    const char* shortId = "";
    int32_t kind = continuous;
    float minValue = 0.0f;
    float maxValue = 1.0f;
    float defaultValue = 0.0f;
    int32_t unit = plain;
    int32_t skew = linear;
    const char* options = nullptr;

    /** The value a knob shows at its middle position. */
    float getCentreValue() const noexcept;

    /** The exponent that puts the centre value at the middle of the normalised range. */
    float getSkewExponent() const noexcept;

    float toNormalised (float value) const noexcept;
    float fromNormalised (float position) const noexcept;

    /** Moves a value by a normalised offset, as a macro does; an offset of exactly 0 leaves the value untouched. */
    float offsetValue (float value, float offset) const noexcept;

private:
    double centre() const noexcept;
    double exponent() const noexcept;
    double normalise (double value) const noexcept;
    double denormalise (double position) const noexcept;
};


/** One titled group of sound parameters, as the sound editor shows them. */
struct SoundParameterSection
{
    const char* name = "";
    const char* prefix = "";
    std::vector<SoundParameterSpec> specs;
};

/** The four sections Amp, Pitch, Filter and Out. Built once, on the first call from any thread. */
const std::vector<SoundParameterSection>& getSoundParameterSpecs();

/** The spec whose propertyId is the given identifier, or nullptr when no parameter has that name. */
const SoundParameterSpec* findSoundParameterSpec (const juce::Identifier& propertyId);

/** Gives a new SOUND the 25 ms hold of each envelope that it does not have yet (not undoable). */
void setHoldDefaults (juce::ValueTree& sound);
