/*
 * Provides the built-in lighting look, brings a look into its permitted ranges and writes one out
 * as text. Each step works on values and leaves its input look alone. The text takes the values as
 * they stand, so a look from elsewhere goes through withinRanges first if the limits matter. A few
 * derived quantities apply limits of their own when they are read.
 */
#include "PadLightingParams.h"

#include <charconv>
#include <limits>

namespace gd_touchfield
{

namespace
{
    /** Like "%g": six significant digits, no trailing zeros; but never with a locale's decimal comma. */
    juce::String floatText (float value)
    {
        // Hides the noise of the float: 0.1f is written as 0.1 and 45.0f as 45. The longest
        // result, such as -1.23457e+38, fits the buffer easily.
        constexpr int significantDigits = 6;
        char buffer[32];
        const auto result = std::to_chars (buffer, buffer + sizeof (buffer), (double) value,
                                           std::chars_format::general, significantDigits);
        // to_chars writes no terminating zero, so the length has to be passed along.
        return juce::String (buffer, (size_t) (result.ptr - buffer));
    }
}

// Every value here lies within the limits of withinRanges, some right on them (alBounce 0.99,
// alDownscale 4), so that call returns this look unchanged. Keep this in mind when changing either
// function.
PadLightingParams PadLightingParams::builtInLook()
{
    PadLightingParams p;
    p.idleIntensity = 0.1f;
    p.activeGain = 1.1f;
    p.bloomSpread = 0.79f;
    p.exposure = 1.87f;
    p.fogAmount = 0.0f;
    p.fogScale = 9.2f;
    p.fogSpeed = 0.07f;
    p.fogContrast = 1.6f;
    p.fogWarp = 1.6f;
    p.grainAmount = 0.11f;
    p.grainSizePx = 1.0f;
    p.grainSpeed = 0.13f;
    p.neonDepth = 0.2f;
    p.neonRate = 0.5f;
    p.neonStartup = 1;
    p.hazeAmount = 0.71f;
    p.hazeSpread = 1.6f;
    p.hazeNoise = 0.37f;
    p.hazeFromFog = 0.0f;
    p.alFalloff = 0.35f;
    p.alSunIntensity = 0.12f;
    p.alSunAngle = 45.0f;
    p.alSunSoftness = 21.5f;
    p.alSkyIntensity = 0.06f;
    p.alSkyColour = 0xca8d50;
    p.alSkyGradient = 0.5f;
    p.alSkyVariation = 0.8f;
    p.weatherSetsFog = 1;
    p.alCloudCover = 0.36f;
    p.alCloudSize = 2.6f;
    p.alCloudSpeed = 1.0f;
    p.alCloudDirection = 60.0f;
    p.alCloudDarkness = 0.6f;
    p.weatherSetsClouds = 1;
    p.alShadows = 1;
    p.effectsOn = 1;
    p.showGesturePictos = 1;
    p.alToneCurve = 1;
    p.alInkGlow = 0.0f;
    p.alSunColour = 0x696969;
    p.alDownscale = 4;
    p.alBounce = 0.99f;
    p.padBump = 2.0f;
    p.bumpNoise = 1.0f;
    p.triggerLight = 0.0f;
    p.levelReact = 1.0f;
    p.soundRipple = 0.5f;
    p.rippleFrequency = 0.5f;
    p.rippleTreble = 1.5f;
    p.levelSpill = 0.0f;
    p.trailEmission = 1.6f;
    p.trailRadiusPx = 8.0f;
    p.trailLag = 0.0f;
    p.trailSource = 1;
    p.trailInkFloor = 0.25f;
    p.trailWarmth = 0.52f;
    p.trailPadTint = 1;
    p.trailSunTint = 1;
    p.trailKeepHue = 1.0f;

    // What the editor applies on top of the stored look
    p.mode = 3;
    p.alSunFromClock = 1;
    p.alSunClockShiftHours = 0.0f;
    p.alSunClockLockedMinute = 0;
    return p;
}

PadLightingParams PadLightingParams::withinRanges() const
{
    constexpr auto unlimited = std::numeric_limits<float>::max();
    constexpr juce::int32 rgbMask = 0xffffff;
    auto p = *this;

    // Changes the field of the copy in place. With unlimited as the upper bound only the lower one
    // matters in practice, though an infinite value becomes the largest finite float.
    const auto hold = [] (float& v, float low, float high) { v = juce::jlimit (low, high, v); };

    // Modes 1 and 2 are folded into 3; any other mode passes through unchecked.
    if (p.mode == 1 || p.mode == 2)
        p.mode = 3;

    hold (p.fogScale, 0.001f, unlimited);
    hold (p.fogContrast, 0.0f, unlimited);
    hold (p.grainAmount, 0.0f, unlimited);
    hold (p.grainSizePx, 0.5f, 128.0f);
    hold (p.grainSpeed, 0.0f, 1.0f);
    hold (p.neonDepth, 0.0f, 1.0f);
    hold (p.neonRate, 0.0f, unlimited);
    hold (p.hazeSpread, 1.0f, 8.0f);
    hold (p.hazeNoise, 0.0f, 1.0f);
    hold (p.hazeFromFog, 0.0f, unlimited);
    hold (p.alFalloff, 0.1f, 256.0f);
    hold (p.alSunIntensity, 0.0f, unlimited);
    hold (p.alSunSoftness, 0.25f, 60.0f);
    hold (p.alSkyIntensity, 0.0f, unlimited);
    hold (p.alSkyGradient, 0.0f, 1.0f);
    hold (p.alSkyVariation, 0.0f, 1.0f);
    hold (p.alCloudCover, 0.0f, 1.0f);
    hold (p.alCloudSize, 0.05f, 10.0f);
    hold (p.alCloudSpeed, 0.0f, unlimited);
    hold (p.alCloudDarkness, 0.0f, 1.0f);
    hold (p.alInkGlow, 0.0f, unlimited);
    hold (p.alBounce, 0.0f, 0.99f);
    hold (p.trailInkFloor, 0.0f, 0.9f);
    hold (p.trailWarmth, 0.0f, 1.0f);
    hold (p.trailKeepHue, 0.0f, 1.0f);

    p.alToneCurve = juce::jlimit (0, 2, p.alToneCurve);
    p.alDownscale = juce::jlimit (1, 4, p.alDownscale);
    // Masked instead of clamped: a colour with an alpha byte, such as 0xff696969, is negative as
    // an int32 and clamping would turn it into 0, while the mask keeps 0x696969.
    p.alSkyColour &= rgbMask;
    p.alSunColour &= rgbMask;
    return p;
}

// These three limit their own results, as withinRanges leaves bloomSpread, trailRadiusPx and
// trailLag alone. The built-in look gives 4 * 0.79 = 3.16, 8 / 40 = 0.2 and 1. In trailFollow the
// floor of 0.03 keeps a lag of 1 from yielding 0.
float PadLightingParams::bloomSigma() const noexcept     { return juce::jlimit (0.5f, 16.0f, 4.0f * bloomSpread); }
float PadLightingParams::brushScale() const noexcept     { return juce::jlimit (0.05f, 5.0f, trailRadiusPx / 40.0f); }
float PadLightingParams::trailFollow() const noexcept    { return juce::jlimit (0.03f, 1.0f, 1.0f - trailLag); }

void appendLightingParameters (const PadLightingParams& params, juce::StringArray& items)
{
    struct Writer
    {
        // A reference, so that even a copied Writer appends to the caller's list.
        juce::StringArray& items;

        // The overloads pick the format by field type. Without this one a float would convert
        // silently to int32 and lose its fraction.
        void operator() (const char* name, const float& value) const         { items.add (juce::String (name) + "=" + floatText (value)); }
        // Integers are written in decimal, so 0x696969 becomes 6908265.
        void operator() (const char* name, const juce::int32& value) const   { items.add (juce::String (name) + "=" + juce::String (value)); }
    };

    params.forEachField (Writer { items });
}

juce::String padLightingToText (const PadLightingParams& params)
{
    juce::StringArray items;
    // The mode goes in first, ahead of the fields, so the built-in look begins with "mode=3;".
    items.add ("mode=" + juce::String (params.mode));
    appendLightingParameters (params, items);
    return items.joinIntoString (";");
}

} // namespace gd_touchfield
