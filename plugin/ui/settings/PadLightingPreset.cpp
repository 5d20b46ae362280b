/*
 * Turns JSON text into lighting parameters and derives two looks from them: the one an editor
 * starts with and a frozen one for the backdrop. Text goes through readPadLightingPreset(), which
 * checks the format name and then lets readPadLightingFields() overwrite the fields it finds on
 * top of the defaults. Numbers travel as doubles and are narrowed with saturation, so an oversized
 * value in a preset cannot cause undefined behaviour. Mode and clock settings are applied after
 * the text has been read and so win over it.
 */
#include "PadLightingPreset.h"

#include <gd_networking/ReceivedJson.h>

#include <cmath>
#include <ctime>

namespace pad_lighting
{

namespace
{
    // The built-in lit look. Any JSON that reads to the same values serves; the order of the members is free.
    const juce::String builtInText { R"({
  "format": "TAVO pad lighting preset",
  "version": 1.0,
  "fields": {
    "idleIntensity": 0.1,
    "activeGain": 1.1,
    "bloomSpread": 0.79,
    "exposure": 1.87,
    "fogAmount": 0.0,
    "fogScale": 9.2,
    "fogSpeed": 0.07,
    "fogWarp": 1.6,
    "fogContrast": 1.6,
    "grainAmount": 0.11,
    "grainSizePx": 1.0,
    "grainSpeed": 0.13,
    "neonDepth": 0.2,
    "neonRate": 0.5,
    "neonStartup": 1.0,
    "hazeAmount": 0.71,
    "hazeSpread": 1.6,
    "hazeNoise": 0.37,
    "hazeFromFog": 0.0,
    "alCloudCover": 0.36,
    "alCloudSize": 2.6,
    "alCloudSpeed": 1.0,
    "alCloudDirection": 60.0,
    "alCloudDarkness": 0.6,
    "alFalloff": 0.35,
    "alDownscale": 4.0,
    "alBounce": 0.99,
    "padBump": 2.0,
    "bumpNoise": 1.0,
    "triggerLight": 0.0,
    "levelReact": 1.0,
    "soundRipple": 0.5,
    "rippleFrequency": 0.5,
    "rippleTreble": 1.5,
    "levelSpill": 0.0,
    "alSunIntensity": 0.12,
    "alSunAngle": 45.0,
    "alSunSoftness": 21.5,
    "alSunColour": "#696969",
    "alSkyIntensity": 0.06,
    "alSkyColour": "#ca8d50",
    "alSkyGradient": 0.5,
    "alSunFromClock": 1.0,
    "alSunClockShiftHours": 0.0,
    "alSunClockLockedMinute": 0.0,
    "alSkyVariation": 0.8,
    "alShadows": 1.0,
    "effectsOn": 1.0,
    "showGesturePictos": 1.0,
    "alToneCurve": 1.0,
    "alInkGlow": 0.0,
    "trailEmission": 1.6,
    "trailRadiusPx": 8.0,
    "trailLag": 0.0,
    "trailSource": 1.0,
    "trailInkFloor": 0.25,
    "trailWarmth": 0.52,
    "trailKeepHue": 1.0,
    "trailPadTint": 1.0,
    "trailSunTint": 1.0
  }
}
)" };

    constexpr int litMode = 3;
    // 16 digits of 4 bits each fill 64 bits.
    constexpr int maxHexDigits = 16;
    constexpr int frozenHour = 0;
    constexpr int frozenMinute = 30;

    /** A member's value as a double: "#" strings as hexadecimal, other strings as numbers (0 when not one) */
    double numberOf (const juce::var& value)
    {
        if (value.isString())
        {
            // Trimmed first, so that a "#" after leading spaces still counts: " #696969" reads as
            // 0x696969, which is 6908265.
            const auto text = value.toString().trim();

            // A colour has six hex digits; more than a 64-bit value holds reads as no number
            if (text.startsWithChar ('#'))
                return text.length() - 1 <= maxHexDigits ? (double) text.substring (1).getHexValue64() : 0.0;

            return received_json::readNumberText (text);
        }

        // Lets a preset write a switch as true or false as well as 1.0 or 0.0.
        if (value.isBool())
            return (bool) value ? 1.0 : 0.0;

        if (value.isInt() || value.isInt64() || value.isDouble())
            return (double) value;

        // Null, arrays and objects end here. Their member is present, so the field is set to 0,
        // unlike an absent one, which keeps its value.
        return 0.0;
    }

    /** A finite double beyond a float's range becomes the largest float of its sign, not undefined behaviour */
    float toFloat (double value)
    {
        // Converting a finite double outside the float range is undefined in C++, so it is limited
        // first: 1e40 becomes the largest float.
        if (std::isfinite (value))
            return (float) juce::jlimit ((double) std::numeric_limits<float>::lowest(),
                                         (double) std::numeric_limits<float>::max(), value);

        // Infinity and NaN exist as floats too, so they pass through as they are.
        return (float) value;
    }

    /** Truncation toward zero that stays defined for any double: out-of-range values saturate, NaN reads as 0 */
    juce::int32 toInt (double value)
    {
        // NaN has to go first: it compares false with both limits below and would reach the cast.
        if (std::isnan (value))
            return 0;

        // The limits are tested as doubles, which hold every 32-bit integer exactly. 3e9 gives
        // 2147483647, while 2.9 and -2.9 reach the cast and give 2 and -2.
        if (value >= (double) std::numeric_limits<juce::int32>::max())
            return std::numeric_limits<juce::int32>::max();

        if (value <= (double) std::numeric_limits<juce::int32>::min())
            return std::numeric_limits<juce::int32>::min();

        return (juce::int32) value;
    }
}

void readPadLightingFields (gd_touchfield::PadLightingParams& params, const juce::var& fields)
{
    auto* object = fields.getDynamicObject();

    // Anything but an object leaves params untouched, so a preset without "fields" is still valid
    // and holds the defaults.
    if (object == nullptr)
        return;

    // The generic lambda is compiled for each field type, so the constexpr test below picks the
    // float or the integer conversion without a table of types.
    params.forEachField ([object] (const char* name, auto& field)
    {
        const juce::Identifier id (name);

        if (! object->hasProperty (id))
            return;

        const auto value = numberOf (object->getProperty (id));

        if constexpr (std::is_same_v<std::decay_t<decltype (field)>, float>)
            field = toFloat (value);
        else
            field = toInt (value);
    });
}

Preset readPadLightingPreset (const juce::String& text)
{
    juce::var parsed;

    if (received_json::parse (text, parsed).failed() || parsed.getDynamicObject() == nullptr)
        return {};

    const auto format = parsed.getProperty ("format", {});

    // The comparison is exact and respects case. It is this name that decides whether the text
    // counts as a preset; "version" is not consulted.
    if (! format.isString() || format.toString() != formatName)
        return {};

    Preset preset;
    // Set before the fields are read: a field with an unreadable value becomes 0 and does not make
    // the preset invalid.
    preset.valid = true;
    readPadLightingFields (preset.params, parsed.getProperty ("fields", {}));
    return preset;
}

const juce::String& builtInPresetText()
{
    return builtInText;
}

gd_touchfield::PadLightingParams builtInPadLighting()
{
    return builtInPadLighting (builtInText);
}

gd_touchfield::PadLightingParams builtInPadLighting (const juce::String& presetText)
{
    const auto preset = readPadLightingPreset (presetText);
    auto params = preset.valid ? preset.params : gd_touchfield::PadLightingParams();
    // Set after the text is read, so the result is in mode 3 whatever the text holds.
    params.mode = litMode;
    return params;
}

void applyStartLighting (gd_touchfield::TouchField& field)
{
    auto params = builtInPadLighting();
    params.mode = litMode;
    // These three replace what the text said about the clock: the sun runs from it, with no shift
    // and no locked minute.
    params.alSunFromClock = 1;
    params.alSunClockShiftHours = 0.0f;
    params.alSunClockLockedMinute = 0;
    field.setLightingParams (params);
}

juce::int64 halfPastMidnightMinute (juce::Time now)
{
    const auto seconds = (std::time_t) (now.toMilliseconds() / 1000);
    // Goes by calendar fields rather than by subtracting hours, since a local day may last 23 or
    // 25 hours when summer time changes.
    std::tm local {};

    if (localtime_r (&seconds, &local) == nullptr)
        local = {};

    local.tm_hour = frozenHour;
    local.tm_min = frozenMinute;
    local.tm_sec = 0;
    local.tm_isdst = -1;    // the system knows whether that hour is summer time
    const auto frozen = std::mktime (&local);
    // Seconds to minutes by way of milliseconds. In a zone at UTC, any time on 2 January 1970
    // gives 88200 s, so 88200000 / 60000 = 1470, one day of 1440 minutes plus 30.
    return (juce::int64) frozen * 1000 / 60000;
}

gd_touchfield::PadLightingParams backdropLook (gd_touchfield::PadLightingParams p, juce::Time now, float exposureFactor,
                                                const TimeOfDayLook& timeOfDay)
{
    // The clock is switched on and locked to the frozen minute before timeOfDay is called, so the
    // record it receives agrees with the minute passed beside it.
    p.alSunFromClock = 1;
    const auto minute = halfPastMidnightMinute (now);
    p.alSunClockShiftHours = 0.0f;
    p.alSunClockLockedMinute = (juce::int32) minute;

    // An empty function or a mode outside 1 to 3 skips this, and the look goes on with its own
    // values.
    if (p.mode >= 1 && p.mode <= 3 && timeOfDay)
        p = timeOfDay (p, 0.0f, minute);

    // Everything from here on has to follow timeOfDay, which returns a whole new record and could
    // bring back what was cleared earlier. The factor scales the exposure that look ended up with:
    // 1.87 with a factor of 2 gives 3.74.
    p.exposure *= exposureFactor;
    // The clock has done its work in timeOfDay; with it off, the returned look no longer asks for
    // a sun that follows the time.
    p.alSunFromClock = 0;
    p.alSkyIntensity = 0.0f;
    p.alSunIntensity = 0.0f;
    p.hazeFromFog = 0.0f;
    p.hazeAmount = 0.0f;
    p.fogAmount = 0.0f;
    p.alCloudCover = 0.0f;
    p.grainAmount = 0.0f;
    return p;
}

} // namespace pad_lighting
