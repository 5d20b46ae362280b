/*
 * Turns a moment in time into lighting parameters by calculation alone: the same moment,
 * parameters and time zone give the same light. effectiveLighting is the main path. The shifted or
 * locked local day seeds hash01 for the day's weather, the minutes since the epoch drive timeNoise
 * for the slow drift, and skyLookAt lays both over two neighbouring rows of skyKeys. Haze, shadow
 * and effects rules follow, and their order matters because each works on what the step before
 * left. No state is kept between calls, so code that combines several clock values must pass the
 * same nowMs to each.
 */
#include "SunClock.h"

#include <juce_graphics/juce_graphics.h>

#include <chrono>
#include <cmath>
#include <ctime>

namespace gd_touchfield
{

// Hours must ascend from 0 to 24, since skyLookAt divides by the gap between neighbours. The last
// row repeats the first so that the light does not jump at midnight. The search there stops at
// index 21, the last row with a successor, so a change in the number of rows must change that
// bound too.
const std::array<SkyKey, numSkyKeys> skyKeys {{
    { 0.0f,   0x8AA6FF, 0.1f,  0x1A2C8C, 0.46f, 0.65f, 0.55f },
    { 2.0f,   0x8AA6FF, 0.07f, 0x162680, 0.4f,  0.65f, 0.55f },
    { 2.5f,   0x8AA6FF, 0.0f,  0x162680, 0.0f,  0.65f, 0.55f },
    { 3.5f,   0x8AA6FF, 0.0f,  0x162680, 0.0f,  0.65f, 0.55f },
    { 4.25f,  0x9AA6EF, 0.05f, 0x22307E, 0.4f,  0.65f, 0.55f },
    { 4.75f,  0x9AA6EF, 0.06f, 0x283682, 0.44f, 0.65f, 0.45f },
    { 5.4f,   0xFF9A70, 0.15f, 0x9A8CC0, 0.58f, 0.4f,  0.25f },
    { 6.0f,   0xFFA757, 0.35f, 0xF0B27C, 0.6f,  0.25f, 0.1f },
    { 7.0f,   0xFFB06B, 0.6f,  0xEEB49C, 0.7f,  0.1f,  0.0f },
    { 8.0f,   0xFFC595, 0.8f,  0xE6B6AE, 0.8f,  0.0f,  0.0f },
    { 9.0f,   0xFFDCBF, 0.92f, 0xDCBAC8, 0.88f, 0.0f,  0.0f },
    { 10.0f,  0xFFEEE0, 0.97f, 0xCCC4DE, 0.94f, 0.0f,  0.0f },
    { 11.0f,  0xFFFAF3, 1.0f,  0xC6D2EC, 1.0f,  0.0f,  0.0f },
    { 12.0f,  0xFFFEFA, 1.0f,  0xCADAF0, 1.0f,  0.0f,  0.0f },
    { 13.0f,  0xFFFAF3, 1.0f,  0xC8D6EE, 1.0f,  0.0f,  0.0f },
    { 14.0f,  0xFFEEE0, 0.97f, 0xD6C6D8, 0.94f, 0.0f,  0.0f },
    { 15.0f,  0xFFDCBF, 0.92f, 0xE2BEC8, 0.88f, 0.0f,  0.0f },
    { 16.0f,  0xFFC595, 0.82f, 0xEAB8B0, 0.8f,  0.0f,  0.0f },
    { 17.0f,  0xFFB06B, 0.62f, 0xEEB498, 0.72f, 0.1f,  0.0f },
    { 18.0f,  0xFFA757, 0.35f, 0xF0AE7A, 0.62f, 0.3f,  0.05f },
    { 18.75f, 0xF0947A, 0.12f, 0x7A6CB0, 0.6f,  0.5f,  0.18f },
    { 19.5f,  0x8AA6FF, 0.08f, 0x1E3496, 0.48f, 0.65f, 0.4f },
    { 24.0f,  0x8AA6FF, 0.1f,  0x1A2C8C, 0.46f, 0.65f, 0.55f },
}};

namespace
{
    constexpr std::int64_t msPerMinute = 60000;
    constexpr std::int64_t minutesPerDay = 1440;
    constexpr double msPerHour = 3600000.0;

    // Rounds towards minus infinity, where C++ division rounds towards zero. For a = -1 and b =
    // 1440 the quotient is 0 with remainder -1; the signs differ, so the result is -1, the day
    // before the epoch.
    std::int64_t floorDiv (std::int64_t a, std::int64_t b) noexcept
    {
        const auto q = a / b;
        return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
    }

    /** The local zone's offset from UTC at that moment, daylight saving included. */
    std::int64_t utcOffsetSecondsAt (std::int64_t ms)
    {
        const auto seconds = (std::time_t) floorDiv (ms, 1000);
        std::tm local {};

        // localtime_r fills the caller's own struct, so threads do not share a result as they
        // would with localtime. If the conversion fails, the clock runs on UTC.
        if (localtime_r (&seconds, &local) == nullptr)
            return 0;

        return (std::int64_t) local.tm_gmtoff;
    }

    std::int64_t sunClockMomentMs (float shiftHours, std::int64_t lockedMinute, std::int64_t nowMs) noexcept
    {
        // 0 means "not locked", so the epoch minute itself cannot be held. The shift is added to a
        // locked moment as well.
        const auto base = lockedMinute != 0 ? lockedMinute * msPerMinute : nowMs;
        // The product is formed in double because a float cannot hold every millisecond count of
        // this size: 1.5 hours gives exactly 5400000.
        return base + (std::int64_t) std::llround ((double) shiftHours * msPerHour);
    }

    juce::Colour colourOf (int rgb) noexcept       { return juce::Colour (0xff000000u | ((juce::uint32) rgb & 0xffffffu)); }
    int rgbOf (juce::Colour c) noexcept             { return (int) (c.getARGB() & 0xffffffu); }

    int fromHsb (float hue, float saturation, float brightness) noexcept
    {
        return rgbOf (juce::Colour (hue, juce::jlimit (0.0f, 1.0f, saturation), juce::jlimit (0.0f, 1.0f, brightness), (juce::uint8) 255));
    }

    // Hue and brightness are read back from the colour. A grey has no hue to read, but both
    // callers scale the colour's own saturation, so a grey stays grey.
    int withSaturation (int colour, float saturation) noexcept
    {
        const auto c = colourOf (colour);
        return fromHsb (c.getHue(), saturation, c.getBrightness());
    }

    float mixf (float a, float b, float t) noexcept     { return a + (b - a) * t; }
}

std::int64_t sunClockNowMs()
{
    return (std::int64_t) std::chrono::duration_cast<std::chrono::milliseconds> (
               std::chrono::system_clock::now().time_since_epoch()).count();
}

std::int64_t sunClockMinutes (float shiftHours, std::int64_t lockedMinute, std::int64_t nowMs)
{
    // The zone offset is looked up at the shifted or locked moment, not at the present one, so a
    // shift from winter into summer shows summer time.
    const auto ms = sunClockMomentMs (shiftHours, lockedMinute, nowMs);
    // The offset is whole seconds: adding it before one floor division equals the sum of the two quotients
    return floorDiv (ms + utcOffsetSecondsAt (ms) * 1000, msPerMinute);
}

std::int64_t sunClockMinutes (float shiftHours, std::int64_t lockedMinute)
{
    return sunClockMinutes (shiftHours, lockedMinute, sunClockNowMs());
}

float sunClockHourOfDay (float shiftHours, std::int64_t lockedMinute, std::int64_t nowMs)
{
    const auto m = sunClockMinutes (shiftHours, lockedMinute, nowMs);
    // The remainder of a negative count is negative, hence the second step: -30 minutes gives -30,
    // then 1410, which is 23.5 hours.
    return (float) (((m % minutesPerDay) + minutesPerDay) % minutesPerDay) / 60.0f;
}

float sunClockHourOfDay (float shiftHours, std::int64_t lockedMinute)
{
    return sunClockHourOfDay (shiftHours, lockedMinute, sunClockNowMs());
}

std::int64_t sunClockDay (float shiftHours, std::int64_t lockedMinute, std::int64_t nowMs)
{
    return floorDiv (sunClockMinutes (shiftHours, lockedMinute, nowMs), minutesPerDay);
}

std::int64_t sunClockDay (float shiftHours, std::int64_t lockedMinute)
{
    return sunClockDay (shiftHours, lockedMinute, sunClockNowMs());
}

// Unsigned arithmetic wraps by definition, so negative and huge n are valid. The 24 bits kept fit
// a float exactly, so a caller's cast to float still stays below 1. Changing a constant here
// changes the weather of every day.
double hash01 (std::int64_t n, std::uint32_t salt) noexcept
{
    auto z = (std::uint64_t) n * 0x9E3779B97F4A7C15ull + (std::uint64_t) salt * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return (double) (z >> 40) / 16777216.0;
}

// Each whole multiple of the period has a fixed random value, and the curve eases between
// neighbours with zero slope at both ends, so the pieces join without a kink. For t = 6 and period
// 4, u is 1.5: the result lies halfway between the values of points 1 and 2.
double timeNoise (double t, double period, std::uint32_t salt) noexcept
{
    const auto u = t / period;
    const auto fl = std::floor (u);
    // Beyond the 64-bit range the noise has no meaning left; the clamp keeps the conversion defined
    const auto i = (std::int64_t) juce::jlimit (-9.0e18, 9.0e18, std::isfinite (fl) ? fl : 0.0);
    const auto f = std::isfinite (u) ? u - fl : 0.0;
    const auto a = 2.0 * hash01 (i, salt) - 1.0;
    const auto b = 2.0 * hash01 (i + 1, salt) - 1.0;
    return a + (b - a) * f * f * (3.0 - 2.0 * f);
}

// The limits are cumulative, so each kind's share is the gap to the limit before it: clear has 22
// %, classic, violet dusk and cloudy 18 % each, overcast 15 % and misty 9 %. A draw of 0.45 passes
// the first two limits and gives kind 2.
int dayWeatherKind (std::int64_t day) noexcept
{
    const auto u = hash01 (day, 83);

    if (u < 0.22) return 1;
    if (u < 0.40) return 0;
    if (u < 0.58) return 2;
    if (u < 0.76) return 3;
    if (u < 0.91) return 4;
    return 5;
}

juce::String weatherKindText (int kind)
{
    switch (kind)
    {
        case 0: return "a classic day";
        case 1: return "a clear day";
        case 2: return "a violet-dusk day";
        case 3: return "a cloudy day";
        case 4: return "an overcast day";
        case 5: return "a misty day";
        default: return {};
    }
}

WeatherLook weatherLook (std::int64_t day, float amount) noexcept
{
    WeatherLook look;
    const auto b = juce::jlimit (0.0f, 1.0f, amount);

    // Written as a negation so that a NaN amount also ends in the neutral look.
    if (! (b > 0.0f))
        return look;

    // Each salt gives its own number for the day, whatever the order of the calls. Reusing a salt
    // for a second property would tie the two together.
    const auto h = [day] (std::uint32_t salt) { return (float) hash01 (day, salt); };

    look.duskHue = 0.6f + 0.22f * h (97);
    auto g = 0.5f + 0.5f * h (89);
    auto w = h (101) < 0.2f ? 0.6f : 1.0f;
    auto gloom = 0.0f, mist = 0.0f;

    // Gives 45 % of the days that call it a thin cover of 0.25 to 0.4. The cloud fields are not
    // scaled by amount, unlike clarity, gloom and mist below.
    const auto lightClouds = [&]
    {
        if (h (173) < 0.45f)
        {
            look.cloudCover = 0.25f + 0.15f * h (179);
            look.cloudDirection = 360.0f * h (181);
            look.cloudDarkness = 0.5f + 0.2f * h (191);
        }
    };

    switch (dayWeatherKind (day))
    {
        case 0:  g = 0.0f; lightClouds(); break;
        case 1:  lightClouds(); break;
        // w must be taken from g before g is cleared. With g = 0.8 it is 0.03, so nearly all the
        // warm colour gives way to the dusk hue.
        case 2:  w = 0.15f * (1.0f - g); g = 0.0f; lightClouds(); break;
        case 3:
            look.cloudCover = 0.55f + 0.25f * h (179);
            look.cloudDirection = 360.0f * h (181);
            look.cloudDarkness = 0.6f + 0.2f * h (191);
            look.cloudSizeFactor = 1.2f + 0.3f * h (193);
            look.cloudSpeedFactor = 1.5f + 0.5f * h (197);
            // Uses the day's own g, so it has to come before g is set to the fixed 0.3.
            gloom = 0.15f * g;
            g = 0.3f;
            break;
        case 4:  gloom = 0.45f + 0.45f * g; g = 0.0f; break;
        default: gloom = 0.3f * g; mist = 0.2f + 0.2f * g; g = 0.0f; break;
    }

    look.clarity = g * b;
    look.gloom = gloom * b;
    look.mist = mist * b;
    // Blends from 1 (no change) to w as the amount grows: w = 0.03 at amount 0.5 gives 0.515.
    look.warmKeep = 1.0f - (1.0f - w) * b;
    // The amount sets the odds, not the strength: a quarter of the days at 1, a tenth at 0.4.
    look.crisp = b * 0.25f > h (131);
    return look;
}

// Even the calmest day keeps a tenth of the amount, so days differ in how far their colours drift
// but none stands still unless the amount is 0.
float dayJitter (std::int64_t day, float amount) noexcept
{
    return (0.1f + 0.9f * (float) hash01 (day, 71)) * juce::jlimit (0.0f, 1.0f, amount);
}

DaylightLook daylightLook (double hours, float drift, float variation) noexcept
{
    DaylightLook look;
    const auto d = juce::jlimit (0.0f, 1.0f, drift);
    // drift scales the colour changes; variation scales haze, sun visibility, bounce and fog. A
    // negative variation makes the second group follow drift.
    const auto e = variation < 0.0f ? d : juce::jlimit (0.0f, 1.0f, variation);

    if (! (d > 0.0f) && ! (e > 0.0f))
        return look;

    const auto n = [hours] (double period, std::uint32_t salt) { return (float) timeNoise (hours, period, salt); };
    const auto wrap = [] (float x) { return x - std::floor (x); };
    const auto slowFast = [&] (double p1, std::uint32_t s1, double p2, std::uint32_t s2)
    {
        return 0.5f + 0.5f * (0.25f * n (p1, s1) + 0.75f * n (p2, s2));
    };

    look.skyHue = wrap (0.2f * n (1.3, 23) + 0.42f * n (4.0, 11) + 0.66f + 1.0f);
    look.skyTint = (0.25f + 0.45f * (0.5f + 0.5f * n (2.7, 31))) * d;
    look.sunHue = wrap (look.skyHue + 0.5f * (0.5f + 0.5f * n (5.0, 43)));
    look.sunTint = (0.12f + 0.3f * (0.5f + 0.5f * n (3.3, 53))) * d;
    // Only the positive half of the noise counts, so there are stretches with no exchange at all,
    // and it never exceeds one half.
    look.exchange = std::max (n (3.1, 61), 0.0f) * 0.5f * d;
    look.skySaturation = 1.0f + 0.45f * d * n (3.5, 37);

    const auto a = slowFast (1.1, 89, 3.7, 83);
    // Below 0.3 the haze goes entirely; above, it climbs to 1.6 times the set amount. a = 0.65
    // gives 0.8.
    const auto r = a < 0.3f ? 0.0f : (a - 0.3f) * 1.6f / 0.7f;
    look.hazeFactor = 1.0f + e * (r - 1.0f);

    const auto b = slowFast (1.7, 79, 4.6, 71);
    // The sun is fully hidden up to b = 0.4 and fully out from 0.6, so it changes quickly between
    // two steady states. e fades the effect: b = 0.5 leaves half the sun at e = 1 and three
    // quarters at e = 0.5.
    look.sunVisibility = 1.0f - e * (1.0f - juce::jlimit (0.0f, 1.0f, (b - 0.4f) / 0.2f));

    look.bounceTarget = 0.15f + 0.8f * slowFast (1.9, 139, 5.3, 137);
    look.bounceBlend = e;

    const auto f = slowFast (1.4, 151, 4.2, 149);
    look.fogWarpBase = 0.85f + e * (0.5f + 0.7f * f - 0.85f);

    const auto g = slowFast (1.2, 163, 3.9, 157);
    look.fogScaleBlend = 0.5f + e * (g - 0.5f);

    // Reached when only variation is above 0. A drift of 0 gives these values already; the reset
    // keeps a NaN drift out of the colours.
    if (! (d > 0.0f))
    {
        look.skyTint = look.sunTint = look.exchange = 0.0f;
        look.skySaturation = 1.0f;
    }

    return look;
}

int lerpColour (int a, int b, float t) noexcept
{
    int result = 0;

    for (int shift = 16; shift >= 0; shift -= 8)
    {
        const auto ca = (float) ((a >> shift) & 0xff);
        const auto cb = (float) ((b >> shift) & 0xff);
        // Rounds instead of truncating, and the clamp keeps a t outside 0 to 1 from spilling into
        // the next channel.
        const auto v = juce::jlimit (0, 255, (int) std::nearbyint (ca + (cb - ca) * t));
        result |= v << shift;
    }

    return result;
}

int recolour (int colour, float hue, float saturation) noexcept
{
    return fromHsb (hue, saturation, colourOf (colour).getBrightness());
}

int desaturateBrighten (int colour, float desaturate, float brighten) noexcept
{
    const auto c = colourOf (colour);
    return fromHsb (c.getHue(), c.getSaturation() * (1.0f - desaturate), std::min ((1.0f + brighten) * c.getBrightness(), 1.0f));
}

void applyWeather (const WeatherLook& weather, float dayFactor, int& sunColour, int& skyColour, float& sunIntensity,
                   float& skyIntensity, float& mist) noexcept
{
    // Runs before the daylight test below, so dusk colours change even when dayFactor is 0.
    if (weather.warmKeep < 1.0f)
    {
        for (auto* colour : { &sunColour, &skyColour })
        {
            const auto c = colourOf (*colour);
            const auto hue = c.getHue(), sat = c.getSaturation();
            const auto target = recolour (*colour, weather.duskHue, std::max (sat, 0.3f));
            // Hue is a circle, so the distance from the warm hue 0.07 is taken the shorter way
            // round: hue 0.97 is 0.9 away directly but 0.1 across the wrap. The weight is full up
            // to 0.1 and gone at 0.2, and fades out for pale colours.
            const auto away = std::abs (hue - 0.07f);
            const auto dh = std::min (away, 1.0f - away);
            const auto weight = juce::jlimit (0.0f, 1.0f, (sat - 0.08f) / 0.3f)
                              * juce::jlimit (0.0f, 1.0f, (0.2f - dh) / 0.1f) * (1.0f - weather.warmKeep);
            *colour = lerpColour (*colour, target, weight);
        }
    }

    const auto x = dayFactor;

    if (! (x > 0.0f))
        return;

    const auto k = x * weather.gloom;
    const auto c = x * weather.clarity;

    sunColour = desaturateBrighten (sunColour, 0.6f * k, 0.0f);
    skyColour = desaturateBrighten (skyColour, 0.8f * k, 0.12f * k);
    // Gloom moves the balance from sun to sky: k = 0.9 leaves 0.325 of the sun and raises the sky
    // to 1.315 times.
    sunIntensity *= (1.0f - 0.75f * k) * (1.0f + 0.35f * c);
    skyIntensity *= 1.0f + 0.35f * k;

    if (c > 0.0f)
        skyColour = withSaturation (skyColour, std::min (colourOf (skyColour).getSaturation() * (1.0f + 0.6f * c), 1.0f));

    // Clarity thins the mist already there, but the day's own mist remains a lower limit.
    mist = std::max (x * weather.mist, (1.0f - 0.6f * c) * mist);
}

void sunIntoSky (PadLightingParams& params, float visibility) noexcept
{
    const auto v = juce::jlimit (0.0f, 1.0f, visibility);

    if (v >= 1.0f || ! (params.alSunIntensity > 0.0f))
        return;

    // Taken before alSunIntensity is reduced. Sun 0.8, sky 0.6 and visibility 0.25 move 0.6: the
    // sky becomes 1.2 with its colour halfway to the sun's, and the sun keeps 0.2, so the sum
    // stays 1.4. The early return guarantees moved > 0, so the division is defined.
    const auto moved = (1.0f - v) * params.alSunIntensity;
    const auto sky = std::max (params.alSkyIntensity, 0.0f) + moved;
    params.alSkyColour = lerpColour (params.alSkyColour, params.alSunColour, moved / sky);
    params.alSkyIntensity = sky;
    params.alSunIntensity *= v;
    params.hazeAmount *= 0.5f + 0.5f * v;
}

PadLightingParams skyLookAt (PadLightingParams params, float hourOfDay, const DaylightLook& daylight,
                             const WeatherLook& weather) noexcept
{
    // The second fmod brings negative hours into range: -1 becomes 23.
    const auto a = std::isfinite (hourOfDay) ? std::fmod (std::fmod (hourOfDay, 24.0f) + 24.0f, 24.0f) : 0.0f;

    int i = 0;
    // The last row at or before the hour wins. 6.5 finds the row of 6.0 with t = 0.5, which mixes
    // sun intensities 0.35 and 0.6 to 0.475.
    for (int k = 1; k <= 21; ++k)
        if (skyKeys[(size_t) k].hour <= a)
            i = k;

    const auto& k0 = skyKeys[(size_t) i];
    const auto& k1 = skyKeys[(size_t) i + 1];
    const auto t = juce::jlimit (0.0f, 1.0f, (a - k0.hour) / (k1.hour - k0.hour));

    auto sun = lerpColour (k0.sunColour, k1.sunColour, t);
    auto sky = lerpColour (k0.skyColour, k1.skyColour, t);
    auto sunIntensity = mixf (k0.sunIntensity, k1.sunIntensity, t);
    auto skyIntensity = mixf (k0.skyIntensity, k1.skyIntensity, t);
    auto mist = mixf (k0.mistFloor, k1.mistFloor, t);

    // How much it is day: 0 up to sun intensity 0.1 and 1 from 0.5, so 0.475 gives 0.9375. Taken
    // before applyWeather dims the sun, so that a gloomy noon still counts as day.
    const auto x = juce::jlimit (0.0f, 1.0f, (sunIntensity - 0.1f) / 0.4f);
    applyWeather (weather, x, sun, sky, sunIntensity, skyIntensity, mist);

    const auto tint = 1.0f - 0.6f * weather.gloom * x;
    // Both colours are kept as they are before the drift tints them, so the exchange below gives
    // each the other's undrifted hue.
    const auto sunC = colourOf (sun), skyC = colourOf (sky);

    params.alSunAngle = 15.0f * a;

    const auto s1 = lerpColour (sun, recolour (sun, daylight.sunHue, 0.5f), tint * daylight.sunTint);
    params.alSunColour = lerpColour (s1, recolour (s1, skyC.getHue(), std::max (skyC.getSaturation(), 0.3f)), daylight.exchange);

    const auto k1c = lerpColour (sky, recolour (sky, daylight.skyHue, 0.7f), tint * daylight.skyTint);
    const auto k2c = lerpColour (k1c, recolour (k1c, sunC.getHue(), std::max (sunC.getSaturation(), 0.35f)), daylight.exchange);
    params.alSkyColour = withSaturation (k2c, juce::jlimit (0.0f, 1.0f, colourOf (k2c).getSaturation() * daylight.skySaturation));

    // The table's intensities scale those of the caller, whereas the colours replace the caller's.
    params.alSunIntensity *= sunIntensity;
    params.alSkyIntensity *= skyIntensity;
    params.hazeNoise = mixf (k0.hazeNoise, k1.hazeNoise, t);
    params.alCloudDirection = weather.cloudDirection;
    params.alCloudDarkness = weather.cloudDarkness;
    // Mist can only add to the caller's fog. The same mist counts 1.6 times at night and once in
    // full day.
    params.fogAmount = std::max (params.fogAmount, std::min ((1.6f - 0.6f * x) * mist, 1.0f));
    params.fogWarp = std::min ((1.0f - x) * 0.5f + daylight.fogWarpBase, 1.2f);

    const auto smallScale = 1.2f - 0.2f * x, largeScale = 2.5f - 0.5f * x;
    params.fogScale = smallScale + (largeScale - smallScale) * daylight.fogScaleBlend;
    params.fogSpeed *= 0.6f + 0.4f * x;
    params.alCloudCover = x * weather.cloudCover;
    params.alCloudSpeed *= weather.cloudSpeedFactor;
    params.alCloudSize *= weather.cloudSizeFactor;

    const auto h = std::max (params.hazeAmount, 0.0f);
    params.hazeAmount = h * daylight.hazeFactor;
    // Keeps exposure * (1 + haze) constant: haze 1 with factor 1.6 becomes 1.6, and exposure is
    // multiplied by 2 / 2.6.
    params.exposure *= (h + 1.0f) / (h * daylight.hazeFactor + 1.0f);

    sunIntoSky (params, daylight.sunVisibility);
    params.alBounce = params.alBounce + (daylight.bounceTarget - params.alBounce) * daylight.bounceBlend;

    if (weather.crisp)
    {
        // Read after sunIntoSky, which may have lowered the haze. Exposure takes over the factor
        // that the removed haze had.
        const auto haze = std::max (params.hazeAmount, 0.0f);
        params.hazeAmount = 0.0f;
        params.grainAmount = 0.0f;
        params.exposure *= haze + 1.0f;
    }

    return params;
}

PadLightingParams effectiveLighting (const PadLightingParams& params, std::int64_t nowMs)
{
    auto set = params;

    if (set.alSunFromClock != 0 && set.mode == 3)
    {
        // Taken before skyLookAt overwrites the set, so that the caller's fog and clouds can be
        // put back below.
        const auto kept = set;
        const auto shift = set.alSunClockShiftHours;
        const auto lock = (std::int64_t) set.alSunClockLockedMinute;
        const auto variation = set.alSkyVariation;

        const auto day = sunClockDay (shift, lock, nowMs);
        const auto weather = weatherLook (day, variation);
        // Hours since the epoch, not of the day, so the noise runs on through midnight without a
        // restart.
        const auto hours = (double) sunClockMinutes (shift, lock, nowMs) / 60.0;
        const auto drift = dayJitter (day, variation);
        const auto daylight = daylightLook (hours, drift, variation);
        set = skyLookAt (set, sunClockHourOfDay (shift, lock, nowMs), daylight, weather);

        if (set.weatherSetsFog == 0)
        {
            set.fogAmount = kept.fogAmount;
            set.fogScale = kept.fogScale;
            set.fogSpeed = kept.fogSpeed;
            set.fogWarp = kept.fogWarp;
        }

        if (set.weatherSetsClouds == 0)
        {
            set.alCloudCover = kept.alCloudCover;
            set.alCloudSize = kept.alCloudSize;
            set.alCloudSpeed = kept.alCloudSpeed;
            set.alCloudDirection = kept.alCloudDirection;
            set.alCloudDarkness = kept.alCloudDarkness;
        }
    }

    // With shadows off, all of the sun's light goes into the sky and the set's haze is halved,
    // before fog adds its share below.
    if (set.alShadows == 0 && set.mode == 3)
        sunIntoSky (set, 0.0f);

    // Uses the fog that is finally in force, the caller's or the weather's. Fog 0.4 with
    // hazeFromFog 0.5 and haze 0.1 gives 0.3; negative inputs count as 0.
    const auto haze = std::max (set.fogAmount, 0.0f) * std::max (set.hazeFromFog, 0.0f) + std::max (set.hazeAmount, 0.0f);
    set.hazeAmount = haze;

    if (set.effectsOn == 0)
    {
        if (set.mode == 3)
            set.exposure *= 1.0f + haze;

        set.grainAmount = 0.0f;
        set.hazeAmount = 0.0f;
    }

    return set;
}

float animationSecondsAt (const PadLightingParams& params, double hiResMs, std::int64_t nowMs)
{
    auto s = hiResMs * 0.001;
    const auto shift = params.alSunClockShiftHours;
    const auto lock = (std::int64_t) params.alSunClockLockedMinute;

    // A shift of 2 hours moves the animation by 40 seconds, so turning the clock also moves fog
    // and clouds.
    if (params.alSunFromClock != 0 && (shift != 0.0f || lock != 0))
        s += (double) (sunClockMomentMs (shift, lock, nowMs) - nowMs) / msPerHour * 20.0;

    // Wrapped in double before the cast: a float just below 10000 still resolves about a
    // millisecond, which a long uptime would lose. -5 becomes 9995.
    const auto wrapped = std::fmod (std::fmod (s, 10000.0) + 10000.0, 10000.0);
    return std::isfinite (wrapped) ? (float) wrapped : 0.0f;
}

float PadLightingParams::animationSeconds() const
{
    return animationSecondsAt (*this, juce::Time::getMillisecondCounterHiRes(), sunClockNowMs());
}

} // namespace gd_touchfield
