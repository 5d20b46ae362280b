/*
 * Turns sRGB colours into OKLab and back, and uses that to lighten dark colours for legibility.
 * Channels are decoded to linear light, mixed by a matrix, cube-rooted and mixed again; the way
 * back cubes and then encodes. liftedTint raises the lightness, cuts chroma until inSrgbGamut
 * accepts the result and converts it back, while readableTint puts a cache per thread in front of
 * it.
 */
#include "Oklab.h"

#include <array>
#include <cmath>
#include <unordered_map>

namespace tavoui
{
    namespace
    {
        // The sRGB curve is a straight line near black and a power above it: channel 10 (0.0392)
        // is divided to about 0.0030, channel 11 (0.0431) takes the power.
        float decode (juce::uint8 channel)
        {
            const auto c = (float) channel / 255.0f;
            return c <= 0.04045f ? c / 12.92f : std::pow ((c + 0.055f) / 1.055f, 2.4f);
        }

        float encode (float linear)
        {
            return linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow (linear, 1.0f / 2.4f) - 0.055f;
        }

        // The results are left unclamped, since inSrgbGamut needs to see values below 0 or above
        // 1.
        std::array<float, 3> toLinearSrgb (float L, float a, float b)
        {
            const auto l = L + 0.3963377774f * a + 0.2158037573f * b;
            const auto m = L - 0.1055613458f * a - 0.0638541728f * b;
            const auto s = L - 0.0894841775f * a - 1.2914855480f * b;
            const auto l3 = l * l * l, m3 = m * m * m, s3 = s * s * s;

            return { 4.0767416621f * l3 - 3.3077115913f * m3 + 0.2309699292f * s3,
                     -1.2684380046f * l3 + 2.6097574011f * m3 - 0.3413193965f * s3,
                     -0.0041960863f * l3 - 0.7034186147f * m3 + 1.7076147010f * s3 };
        }

        constexpr float readableLightness = 0.65f;
        constexpr float liftShare = 0.85f;
        constexpr int chromaSearchSteps = 18;
        constexpr size_t tintCacheLimit = 512;

        // 64-bit FNV-1a over the colour's four bytes, lowest first
        struct ArgbHash
        {
            size_t operator() (juce::uint32 argb) const noexcept
            {
                auto hash = (juce::uint64) 14695981039346656037ull;
                for (int i = 0; i < 4; ++i)
                {
                    hash ^= (argb >> (8 * i)) & 0xffu;
                    hash *= 1099511628211ull;
                }
                return (size_t) hash;
            }
        };

        using TintCache = std::unordered_map<juce::uint32, juce::uint32, ArgbHash>;

        TintCache makeTintCache()
        {
            TintCache cache (8);
            cache.max_load_factor (1.0f);
            return cache;
        }
    }

    Oklab toOklab (juce::Colour colour)
    {
        const auto r = decode (colour.getRed());
        const auto g = decode (colour.getGreen());
        const auto b = decode (colour.getBlue());

        const auto l = std::cbrt (0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
        const auto m = std::cbrt (0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
        const auto s = std::cbrt (0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);

        return { 0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
                 1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
                 0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s };
    }

    bool inSrgbGamut (float L, float a, float b)
    {
        // Absorbs rounding in single precision, which could otherwise reject colours on the
        // gamut's edge such as white.
        constexpr float tolerance = 0.0001f;
        for (const auto c : toLinearSrgb (L, a, b))
            if (c < -tolerance || c > 1.0f + tolerance)
                return false;
        return true;
    }

    juce::Colour fromOklab (float L, float a, float b, juce::uint8 alpha)
    {
        const auto rgb = toLinearSrgb (L, a, b);
        const auto channel = [] (float linear) { return encode (juce::jlimit (0.0f, 1.0f, linear)); };
        // withAlpha puts the exact 8-bit alpha back after the trip through float.
        return juce::Colour::fromFloatRGBA (channel (rgb[0]), channel (rgb[1]), channel (rgb[2]), (float) alpha / 255.0f)
            .withAlpha (alpha);
    }

    juce::Colour liftedTint (juce::Colour colour)
    {
        const auto lab = toOklab (colour);

        if (lab.L >= readableLightness)
            return colour;

        // Moves 85% of the way to 0.65, so darker inputs stay darker than lighter ones: L 0.25
        // becomes 0.59 and black 0.5525.
        const auto L = lab.L + liftShare * (readableLightness - lab.L);
        auto f = 1.0f;

        if (! inSrgbGamut (L, lab.a, lab.b))
        {
            // Bisects for the largest share of chroma that fits. low stays inside the gamut,
            // because a share of 0 is a plain grey, and high stays outside; 18 halvings narrow the
            // gap to 1/262144. Scaling a and b by the same share keeps the hue.
            auto low = 0.0f, high = 1.0f;
            for (int i = 0; i < chromaSearchSteps; ++i)
            {
                const auto mid = (low + high) / 2.0f;
                if (inSrgbGamut (L, lab.a * mid, lab.b * mid))
                    low = mid;
                else
                    high = mid;
            }
            f = low;
        }

        return fromOklab (L, lab.a * f, lab.b * f, colour.getAlpha());
    }

    juce::Colour readableTint (juce::Colour colour)
    {
        // Only transparent black leaves here; other colours with zero alpha are still lifted.
        if (colour.getARGB() == 0)
            return colour;

        // One cache per thread needs no lock. The key includes alpha, so one RGB value with two
        // alphas takes two entries.
        thread_local TintCache cache = makeTintCache();
        const auto key = colour.getARGB();

        if (const auto found = cache.find (key); found != cache.end())
            return juce::Colour (found->second);

        // Checked before the insert, so the cache can reach 513 entries; the next miss then
        // empties it and starts again with one.
        if (cache.size() > tintCacheLimit)
            cache.clear();

        const auto lifted = liftedTint (colour);
        cache.emplace (key, lifted.getARGB());
        return lifted;
    }
}
