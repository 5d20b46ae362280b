#pragma once

#include <juce_core/juce_core.h>

namespace gd_touchfield
{

/** The look of the play surface: pad light, analytic lighting, atmosphere, neon flicker and the ink trail.
    A plain value record; every field is 32 bits. Colours are 0xRRGGBB in an int, flags 0 or 1 in an int.
    The record stores any value: its readers apply their own limits.
*/
struct PadLightingParams
{
    juce::int32 mode                   = 0;
    juce::int32 debugView              = 0;
    float       idleIntensity          = 1.2f;
    float       activeGain             = 12.0f;
    float       bloomSpread            = 1.0f;
    float       exposure               = 1.0f;
    float       fogAmount              = 0.0f;
    float       fogScale               = 3.0f;
    float       fogSpeed               = 0.05f;
    float       fogContrast            = 1.0f;
    float       fogWarp                = 2.5f;
    float       grainAmount            = 0.0f;
    float       grainSizePx            = 1.0f;
    float       grainSpeed             = 0.0f;
    float       neonDepth              = 0.2f;
    float       neonRate               = 0.5f;
    juce::int32 neonStartup            = 1;
    float       hazeAmount             = 0.0f;
    float       hazeSpread             = 3.0f;
    float       hazeNoise              = 1.0f;
    float       hazeFromFog            = 0.0f;
    float       alFalloff              = 8.0f;
    float       alSunIntensity         = 0.0f;
    float       alSunAngle             = 45.0f;
    float       alSunSoftness          = 6.0f;
    float       alSkyIntensity         = 0.0f;
    juce::int32 alSkyColour            = 0x7abbff;
    float       alSkyGradient          = 0.5f;
    juce::int32 alSunFromClock         = 1;
    float       alSunClockShiftHours   = 0.0f;
    juce::int32 alSunClockLockedMinute = 0;
    float       alSkyVariation         = 1.0f;
    juce::int32 weatherSetsFog         = 1;
    float       alCloudCover           = 0.0f;
    float       alCloudSize            = 0.8f;
    float       alCloudSpeed           = 1.0f;
    float       alCloudDirection       = 60.0f;
    float       alCloudDarkness        = 0.7f;
    juce::int32 weatherSetsClouds      = 1;
    juce::int32 alShadows              = 1;
    juce::int32 effectsOn              = 1;
    juce::int32 showGesturePictos      = 1;
    juce::int32 alToneCurve            = 0;
    float       alInkGlow              = 0.1f;
    juce::int32 alSunColour            = 0xffecdf;
    juce::int32 alDownscale            = 2;
    float       alBounce               = 0.5f;
    float       padBump                = 1.0f;
    float       bumpNoise              = 1.0f;
    float       triggerLight           = 1.0f;
    float       levelReact             = 1.0f;
    float       soundRipple            = 1.0f;
    float       rippleFrequency        = 1.0f;
    float       rippleTreble           = 2.5f;
    float       levelSpill             = 0.5f;
    float       trailEmission          = 1.0f;
    float       trailRadiusPx          = 40.0f;
    float       trailLag               = 0.75f;
    juce::int32 trailSource            = 1;
    float       trailInkFloor          = 0.25f;
    float       trailWarmth            = 0.55f;
    juce::int32 trailPadTint           = 0;
    juce::int32 trailSunTint           = 0;
    float       trailKeepHue           = 0.5f;

    /** The look the editor starts with: the built-in values, drawn with the analytic lighting and the sun clock
        following local time.
    */
    static PadLightingParams builtInLook();

    /** A copy with each field held within the range its readers apply: modes 1 and 2 draw as 3, colours keep
        their low 24 bits, and the limited fields are clamped. The three values read through a scale are left as
        stored; bloomSigma, brushScale and trailFollow give what they become.
    */
    PadLightingParams withinRanges() const;

    /** The ink glow's blur width: four times bloomSpread, within 0.5..16. */
    float bloomSigma() const noexcept;

    /** The fog and cloud animation clock, seconds 0 to under 10000 (see animationSecondsAt in SunClock.h). */
    float animationSeconds() const;

    /** The ink brush's scale: trailRadiusPx / 40, within 0.05..5. */
    float brushScale() const noexcept;

    /** How far the touch-track lights follow the pointer each frame: 1 - trailLag, within 0.03..1. */
    float trailFollow() const noexcept;

    /** Calls visitor (name, field) for each named field in the order of the text form; float and int fields
        go to two overloads. mode, debugView and the two weather flags are not visited.
    */
    template <typename Visitor>
    void forEachField (Visitor&& visitor)
    {
        visitor ("idleIntensity", idleIntensity);
        visitor ("activeGain", activeGain);
        visitor ("bloomSpread", bloomSpread);
        visitor ("exposure", exposure);
        visitor ("fogAmount", fogAmount);
        visitor ("fogScale", fogScale);
        visitor ("fogSpeed", fogSpeed);
        visitor ("fogWarp", fogWarp);
        visitor ("fogContrast", fogContrast);
        visitor ("grainAmount", grainAmount);
        visitor ("grainSizePx", grainSizePx);
        visitor ("grainSpeed", grainSpeed);
        visitor ("neonDepth", neonDepth);
        visitor ("neonRate", neonRate);
        visitor ("neonStartup", neonStartup);
        visitor ("hazeAmount", hazeAmount);
        visitor ("hazeSpread", hazeSpread);
        visitor ("hazeNoise", hazeNoise);
        visitor ("hazeFromFog", hazeFromFog);
        visitor ("alCloudCover", alCloudCover);
        visitor ("alCloudSize", alCloudSize);
        visitor ("alCloudSpeed", alCloudSpeed);
        visitor ("alCloudDirection", alCloudDirection);
        visitor ("alCloudDarkness", alCloudDarkness);
        visitor ("alFalloff", alFalloff);
        visitor ("alDownscale", alDownscale);
        visitor ("alBounce", alBounce);
        visitor ("padBump", padBump);
        visitor ("bumpNoise", bumpNoise);
        visitor ("triggerLight", triggerLight);
        visitor ("levelReact", levelReact);
        visitor ("soundRipple", soundRipple);
        visitor ("rippleFrequency", rippleFrequency);
        visitor ("rippleTreble", rippleTreble);
        visitor ("levelSpill", levelSpill);
        visitor ("alSunIntensity", alSunIntensity);
        visitor ("alSunAngle", alSunAngle);
        visitor ("alSunSoftness", alSunSoftness);
        visitor ("alSunColour", alSunColour);
        visitor ("alSkyIntensity", alSkyIntensity);
        visitor ("alSkyColour", alSkyColour);
        visitor ("alSkyGradient", alSkyGradient);
        visitor ("alSunFromClock", alSunFromClock);
        visitor ("alSunClockShiftHours", alSunClockShiftHours);
        visitor ("alSunClockLockedMinute", alSunClockLockedMinute);
        visitor ("alSkyVariation", alSkyVariation);
        visitor ("alShadows", alShadows);
        visitor ("effectsOn", effectsOn);
        visitor ("showGesturePictos", showGesturePictos);
        visitor ("alToneCurve", alToneCurve);
        visitor ("alInkGlow", alInkGlow);
        visitor ("trailEmission", trailEmission);
        visitor ("trailRadiusPx", trailRadiusPx);
        visitor ("trailLag", trailLag);
        visitor ("trailSource", trailSource);
        visitor ("trailInkFloor", trailInkFloor);
        visitor ("trailWarmth", trailWarmth);
        visitor ("trailPadTint", trailPadTint);
        visitor ("trailSunTint", trailSunTint);
        visitor ("trailKeepHue", trailKeepHue);
    }

    template <typename Visitor>
    void forEachField (Visitor&& visitor) const
    {
        const_cast<PadLightingParams&> (*this).forEachField ([&visitor] (const char* fieldName, auto& field)
        {
            visitor (fieldName, static_cast<const std::remove_reference_t<decltype (field)>&> (field));
        });
    }
};

/** Appends "name=value" for each named field, in the text order: ints as exact decimals, floats with six
    significant digits without trailing zeros.
*/
void appendLightingParameters (const PadLightingParams& params, juce::StringArray& items);

/** "mode=<mode>;" followed by the items of appendLightingParameters joined with ";". */
juce::String padLightingToText (const PadLightingParams& params);

} // namespace gd_touchfield
