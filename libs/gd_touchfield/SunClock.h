#pragma once

#include "PadLightingParams.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

namespace gd_touchfield
{

/*  The sun clock and the weather of the play surface: the local time of day turns the sun and the sky, each
    calendar day has its own weather and the light drifts slowly within the day. All pure and free of state; the
    functions without a time argument read the system clock. Any thread.

    Colours are 0xRRGGBB in an int; hue, saturation and brightness are juce::Colour's (each 0..1).
*/

/** The look of one day. */
struct WeatherLook
{
    float warmKeep = 1.0f;
    float duskHue = 0.72f;
    float gloom = 0.0f;
    float clarity = 0.0f;
    float mist = 0.0f;
    float cloudCover = 0.0f;
    float cloudDirection = 60.0f;
    float cloudDarkness = 0.7f;
    float cloudSizeFactor = 1.0f;
    float cloudSpeedFactor = 1.0f;
    bool crisp = false;
};

/** The slow drift of the light within a day. */
struct DaylightLook
{
    float skyHue = 0.0f;
    float skyTint = 0.0f;
    float sunHue = 0.0f;
    float sunTint = 0.0f;
    float exchange = 0.0f;
    float skySaturation = 1.0f;
    float sunVisibility = 1.0f;
    float hazeFactor = 1.0f;
    float bounceTarget = 0.5f;
    float bounceBlend = 0.0f;
    float fogWarpBase = 0.85f;
    float fogScaleBlend = 0.5f;
};

/** One key of the 24-hour table. */
struct SkyKey
{
    float hour;
    int sunColour;
    float sunIntensity;
    int skyColour;
    float skyIntensity;
    float hazeNoise;
    float mistFloor;
};

constexpr int numSkyKeys = 23;
extern const std::array<SkyKey, numSkyKeys> skyKeys;

/** How far the sun clock is shifted at most, one year each way: the time-of-day dial writes no more, and the touch
    field reads a larger shift from the room as this one. */
constexpr float maximumSunClockShiftHours = 8760.0f;

/** Milliseconds since 1970-01-01 UTC, as the sun clock reads the system clock. */
std::int64_t sunClockNowMs();

/** The local minutes since the epoch that the sun clock shows. lockedMinute (minutes since the epoch, UTC) holds
    the clock when not 0; nowMs is the current time in milliseconds since the epoch.
*/
std::int64_t sunClockMinutes (float shiftHours, std::int64_t lockedMinute, std::int64_t nowMs);
std::int64_t sunClockMinutes (float shiftHours, std::int64_t lockedMinute);

/** The hour of the local day, 0 to under 24, in steps of a minute. */
float sunClockHourOfDay (float shiftHours, std::int64_t lockedMinute, std::int64_t nowMs);
float sunClockHourOfDay (float shiftHours, std::int64_t lockedMinute);

/** The local day since the epoch, rounded down. */
std::int64_t sunClockDay (float shiftHours, std::int64_t lockedMinute, std::int64_t nowMs);
std::int64_t sunClockDay (float shiftHours, std::int64_t lockedMinute);

/** A repeatable number in [0, 1): the top 24 bits of a SplitMix64-style mix of n and salt. */
double hash01 (std::int64_t n, std::uint32_t salt) noexcept;

/** A smooth value in [-1, 1] that changes over about one period. */
double timeNoise (double t, double period, std::uint32_t salt) noexcept;

/** The weather kind of a day, 0 to 5 (classic, clear, violet dusk, cloudy, overcast, misty). */
int dayWeatherKind (std::int64_t day) noexcept;

/** The dial's name of a weather kind, such as "a clear day". */
juce::String weatherKindText (int kind);

WeatherLook weatherLook (std::int64_t day, float amount) noexcept;
float dayJitter (std::int64_t day, float amount) noexcept;
DaylightLook daylightLook (double hours, float drift, float variation) noexcept;

int lerpColour (int a, int b, float t) noexcept;
int recolour (int colour, float hue, float saturation) noexcept;
int desaturateBrighten (int colour, float desaturate, float brighten) noexcept;

void applyWeather (const WeatherLook& weather, float dayFactor, int& sunColour, int& skyColour, float& sunIntensity,
                   float& skyIntensity, float& mist) noexcept;

/** Moves the hidden share (1 - visibility) of the sun light into the sky light. */
void sunIntoSky (PadLightingParams& params, float visibility) noexcept;

/** The set with the sun, sky, fog, haze, clouds, bounce and exposure of that hour of the day. */
PadLightingParams skyLookAt (PadLightingParams params, float hourOfDay, const DaylightLook& daylight,
                             const WeatherLook& weather) noexcept;

/** The effective set of a moment (the renderer's frame set): the sun clock's look, the shadows, haze and effects
    rules applied to a copy of params. nowMs is the time in milliseconds since the epoch.
*/
PadLightingParams effectiveLighting (const PadLightingParams& params, std::int64_t nowMs);

/** The fog and cloud animation clock in seconds, 0 to under 10000: the high-resolution clock (hiResMs), moved by
    20 seconds per hour that the sun clock is shifted or held away from now (nowMs, since the epoch).
*/
float animationSecondsAt (const PadLightingParams& params, double hiResMs, std::int64_t nowMs);

} // namespace gd_touchfield
