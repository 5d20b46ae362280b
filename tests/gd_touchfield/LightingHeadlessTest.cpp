// The parts of the analytic lighting that need no OpenGL: cache file names and their header, the fog and cloud
// sizes and canvas, the animation clock's wrap, the grain offsets and the reach of a disc light.

#include <gd_touchfield/AnalyticLightPass.h>
#include <gd_touchfield/GrainTexture.h>
#include <gd_touchfield/ShaderCache.h>

#include <gtest/gtest.h>

namespace
{
    using namespace gd_touchfield;

    TEST (ShaderCacheNames, areSixteenLowerCaseHexDigitsEvenForSmallHashes)
    {
        // Published FNV-1a 64 values
        EXPECT_EQ (fnv1a64 ("", 0), 0xcbf29ce484222325ull);
        // The byte count is passed apart from the text, so the hash doesn't depend on a
        // terminator.
        EXPECT_EQ (fnv1a64 ("a", 1), 0xaf63dc4c8601ec8cull);
        // The name is the hash checked above written in hex, with .glbin after it.
        EXPECT_EQ (shaderCacheFileName ("a"), "af63dc4c8601ec8c.glbin");

        // A key whose hash is below 2^60 still gives sixteen digits, the first of them 0
        juce::String small;
        // An empty string marks "not found yet", which works because each key tried starts with
        // "key " and so is never empty. About one 64-bit hash in sixteen lies below 2^60, so a few
        // tries are normally enough.
        for (int i = 0; small.isEmpty(); ++i)
        {
            const auto key = "key " + juce::String (i);
            if (fnv1a64 (key.toRawUTF8(), key.getNumBytesAsUTF8()) < (1ull << 60))
                small = key;
        }
        const auto name = shaderCacheFileName (small);
        EXPECT_TRUE (name.startsWith ("0")) << name;
        EXPECT_TRUE (isShaderCacheFileName (name)) << name;
        // Sixteen digits and the six characters of .glbin make 22. Hex printed without padding
        // would come out shorter for this key.
        EXPECT_EQ (name.length(), 22);
        EXPECT_EQ (name, name.toLowerCase());
    }

    TEST (ShaderCacheEntries, acceptOnlyTheirOwnKeyAndAnIntactBinary)
    {
        const juce::String key ("vendor\nrenderer\nversion\nvertex\n--\nfragment");
        const juce::uint8 binary[] = { 1, 2, 3, 4, 5, 6, 7, 8, 9 };
        // The entry is the header with the nine binary bytes at its end, so the damage cases below
        // can hit the binary through the last byte.
        const auto good = makeShaderCacheEntry (0x8d64, binary, sizeof (binary), key);

        const auto entry = readShaderCacheEntry (good.getData(), good.getSize(), key);
        ASSERT_TRUE (entry.has_value());
        EXPECT_EQ (entry->binaryFormat, 0x8d64u);
        // This one is an ASSERT because the memcmp below reads sizeof (binary) bytes and must not
        // run on a shorter result.
        ASSERT_EQ (entry->binarySize, sizeof (binary));
        EXPECT_EQ (std::memcmp (entry->binary, binary, sizeof (binary)), 0);

        // XOR with 0x40 inverts one bit, so the byte differs from the original whatever its value
        // was. The change is made on a copy, which leaves good intact for the other cases.
        const auto flipped = [&] (size_t at)
        {
            juce::MemoryBlock copy (good);
            static_cast<juce::uint8*> (copy.getData())[at] ^= 0x40;
            return copy;
        };

        // The fixed seed gives the same noise in each run, so a failure can be repeated.
        juce::Random random (7);
        juce::MemoryBlock noise (4096);
        random.fillBitsRandomly (noise.getData(), noise.getSize());

        // The key travels with the bytes so that a case can pair an undamaged entry with the wrong
        // key, here one that differs by just a trailing space.
        struct Case { const char* what; juce::MemoryBlock bytes; juce::String key; };
        const Case cases[] = {
            { "empty", {}, key },
            { "four bytes", juce::MemoryBlock (good.getData(), 4), key },
            { "header only", juce::MemoryBlock (good.getData(), shaderCacheHeaderSize), key },
            { "truncated binary", juce::MemoryBlock (good.getData(), good.getSize() - 1), key },
            { "another key", good, key + " " },
            { "damaged format", flipped (1), key },
            { "damaged key hash", flipped (10), key },
            { "damaged binary hash", flipped (40), key },
            { "damaged binary", flipped (good.getSize() - 1), key },
            { "random bytes", noise, key },
        };

        for (const auto& c : cases)
            EXPECT_FALSE (readShaderCacheEntry (c.bytes.getData(), c.bytes.getSize(), c.key).has_value()) << c.what;
    }

    TEST (ShaderCacheFolder, pruningKeepsTheNewestAndEveryCurrentFile)
    {
        // createTempFile only picks an unused name, so the folder still has to be created.
        const auto folder = juce::File::createTempFile ("cache-prune");
        ASSERT_TRUE (folder.createDirectory());

        // Files written in a quick loop could share a timestamp, and their age order would be
        // undefined. Explicit times one second apart, starting an hour back, settle it.
        const auto base = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);
        juce::StringArray names;
        for (int i = 0; i < maxShaderCacheFiles + 5; ++i)
        {
            const auto name = shaderCacheFileName ("key " + juce::String (i));
            const auto file = folder.getChildFile (name);
            ASSERT_TRUE (file.replaceWithText ("x"));
            // File 0 is the oldest
            file.setLastModificationTime (base + juce::RelativeTime::seconds (i));
            names.add (name);
        }
        // This file is newer than the cache files and has a foreign name. If pruning counted it
        // towards the limit, one more cache file would go and the checks below would fail.
        ASSERT_TRUE (folder.getChildFile ("notes.txt").replaceWithText ("not ours"));

        // The oldest file is named by a current key and stays; the next five oldest go
        pruneShaderCache (folder, { names[0] });

        EXPECT_TRUE (folder.getChildFile (names[0]).existsAsFile());
        for (int i = 1; i <= 5; ++i)
            EXPECT_FALSE (folder.getChildFile (names[i]).existsAsFile()) << i;
        for (int i = 6; i < names.size(); ++i)
            EXPECT_TRUE (folder.getChildFile (names[i]).existsAsFile()) << i;
        EXPECT_TRUE (folder.getChildFile ("notes.txt").existsAsFile());
        // The protected file counts towards the limit: of max + 5 files five go, leaving file 0
        // and the max - 1 newest.
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*.glbin"), maxShaderCacheFiles);

        folder.deleteRecursively();
    }

    TEST (NoiseFields, drawAtAQuarterAndAnEighthOfTheFrame)
    {
        // Sizes round down but never below 1: 900 / 8 = 112.5 gives 112, and 3 / 4 = 0 gives 1. An
        // empty frame thus still gets a 1 x 1 target.
        struct Case { int w, h; juce::Point<int> fog, clouds; };
        const Case cases[] = {
            { 7, 3, { 1, 1 }, { 1, 1 } },
            { 1600, 900, { 400, 225 }, { 200, 112 } },
            { 0, 0, { 1, 1 }, { 1, 1 } },
        };

        for (const auto& c : cases)
        {
            EXPECT_EQ (NoiseField::targetSize (c.w, c.h, FogField::divisor), c.fog) << c.w << " x " << c.h;
            EXPECT_EQ (NoiseField::targetSize (c.w, c.h, CloudField::divisor), c.clouds) << c.w << " x " << c.h;
        }
    }

    TEST (NoiseFields, canvasCoversTheVisibleMapArea)
    {
        // The expected width of 9 equals the area's height, not its width of 16. The other side
        // follows the frame's shape: 9 * 900 / 1600 = 5.0625.
        const auto canvas = CanvasMapping::of ({ 1600.0f, 900.0f }, { 0.0f, 0.0f, 16.0f, 9.0f });
        EXPECT_FLOAT_EQ (canvas.origin.x, 0.0f);
        EXPECT_FLOAT_EQ (canvas.origin.y, 0.0f);
        EXPECT_FLOAT_EQ (canvas.span.x, 9.0f);
        EXPECT_FLOAT_EQ (canvas.span.y, 5.0625f);

        // Without an area, the canvas is the unit square over the larger side
        const auto whole = CanvasMapping::of ({ 1600.0f, 900.0f }, {});
        EXPECT_FLOAT_EQ (whole.span.x, 1.0f);
        EXPECT_FLOAT_EQ (whole.span.y, 0.5625f);
    }

    TEST (NoiseFields, fogMovesOnWhenTheAnimationClockWraps)
    {
        // The context is never attached to a component. It is only needed to construct the field,
        // and advance has to work without a current GL context.
        juce::OpenGLContext context;
        FogField fog (context);
        PadLightingParams params;
        params.fogSpeed = 0.5f;

        fog.advance (params, 9999.9);
        const auto before = fog.getTime();
        fog.advance (params, 0.1);
        // From 9999.9 to 0.1 counts as 0.2 s across a wrap at 10000, so the time grows by 0.5 *
        // 0.2 = 0.1. A plain difference would throw it back by about 4999.9.
        EXPECT_NEAR (fog.getTime() - before, params.fogSpeed * 0.2, 1e-3);
    }

    TEST (NoiseFields, cloudsTravelWithTheirDirection)
    {
        juce::OpenGLContext context;
        struct Case { float direction; juce::Point<double> sign; };
        // Direction is in degrees, with 90 along positive x and 0 along negative y.
        for (const auto& c : { Case { 90.0f, { 1.0, 0.0 } }, Case { 0.0f, { 0.0, -1.0 } } })
        {
            // Each case needs a fresh field, since wind adds up over calls.
            CloudField clouds (context);
            PadLightingParams params;
            params.alCloudDirection = c.direction;
            params.alCloudSpeed = 6.0f;
            // The first call only sets the starting time. If it counted ten seconds of its own,
            // the wind would end at 2 instead of 1.
            clouds.advance (params, 10.0);
            clouds.advance (params, 20.0);
            // 6 / 60 map units a second for 10 s
            EXPECT_NEAR (clouds.getWind().x, c.sign.x, 1e-6) << c.direction;
            EXPECT_NEAR (clouds.getWind().y, c.sign.y, 1e-6) << c.direction;
        }
    }

    TEST (Grain, offsetsChangeSixtyTimesASecondAtFullSpeedAndNeverAtRest)
    {
        EXPECT_EQ (grain::offsetAt (0.0f, 1234.5), juce::Point<int> (0, 0));

        // At full speed 10 s is frame 600. Half a frame later is still frame 600, and a whole
        // frame later is 601 with another offset.
        const auto first = grain::offsetAt (1.0f, 10.0);
        EXPECT_EQ (grain::offsetAt (1.0f, 10.0 + 0.5 / 60.0), first);
        EXPECT_NE (grain::offsetAt (1.0f, 10.0 + 1.0 / 60.0), first);
        // Frame 1: 2654435761 wraps to itself; its low 9 bits and the next 9
        EXPECT_EQ (grain::offsetAt (1.0f, 1.0 / 60.0), juce::Point<int> ((int) (2654435761u & 511u), (int) ((2654435761u >> 9) & 511u)));
    }

    // The diagonal of 300 by 400 is 500, so the cap is 1000. By the formula in weightAt, the
    // bright disc still weighs about 0.3 at that distance, far above 1e-5.
    TEST (DiscLights, reachTwiceTheDiagonalWhenStillBrightThere)
    {
        // A bright disc with no falloff is still above the threshold at the far corner
        EXPECT_FLOAT_EQ (AnalyticLightPass::discReach (10.0f, 100.0f, 300.0f, 400.0f, 0.0f, 1.0f), 1000.0f);

        // A faint one is cut where its weight falls to 1e-5
        const auto reach = AnalyticLightPass::discReach (2.0f, 0.01f, 300.0f, 400.0f, 0.01f, 1.0f);
        EXPECT_GT (reach, 0.0f);
        EXPECT_LT (reach, 500.0f);
        // An independent copy of the weight at distance d from the rim of a disc of radius 2: the
        // angle the disc fills as seen from there, as a share of the full circle, times the
        // brightness 0.01 and the exponential falloff. It starts at 0.005 on the rim and reaches
        // 1e-5 at about 146.
        const auto weightAt = [] (float d)
        {
            return std::exp (-0.01f * d) * 2.0f * std::asin (2.0f / (2.0f + d)) * 0.01f / juce::MathConstants<float>::twoPi;
        };
        EXPECT_LE (weightAt (reach), 1e-5f);
        // Together the two checks bracket the crossing: the reach may overshoot it by less than
        // 0.01 but must not stop short, which would cut off light still above the threshold.
        EXPECT_GT (weightAt (reach - 0.01f), 1e-5f);
    }

    TEST (DiscLights, coloursDecodeWithTheSrgbCurve)
    {
        const auto white = AnalyticLightPass::srgbToLinear (0xffffffffu);
        EXPECT_FLOAT_EQ (white.x, 1.0f);
        // The alpha byte is 0 here and the colour still decodes in full, so alpha doesn't scale
        // the result.
        const auto grey = AnalyticLightPass::srgbToLinear (0x00808080u);
        EXPECT_NEAR (grey.y, 0.2158605f, 1e-5f);
        const auto dark = AnalyticLightPass::srgbToLinear (0x00000a00u);
        // 10 / 255 is about 0.039, below the sRGB curve's 0.04045 knee, so this value takes the
        // linear branch, while the grey above takes the power branch.
        EXPECT_NEAR (dark.y, 10.0f / 255.0f / 12.92f, 1e-7f);
    }
}
