/*
 * Covers two conversions that end in plain data: lighting parameters written as one line of
 * name=value items, and a room map reduced to a flat tree of its visible pads. For the lighting,
 * the tests pin the order and number format of the text, the built-in look, and the ranges that
 * withinRanges applies to what readers get while the stored values stay as they are. For the
 * preview, they pin which pads and properties survive and the order in which they are stacked,
 * including numbers too large for an int.
 */
#include <gd_touchfield/PadLightingParams.h>
#include <gd_touchfield/RoomPreview.h>

#include <gtest/gtest.h>

#include <functional>

using namespace gd_touchfield;

// Fixes the first and last items in order, not just their presence, so moving a field shows up
// here. Colours are written as decimal numbers: 16772319 is 0xFFECDF and 8043519 is 0x7ABBFF.
TEST (PadLightingParams, writesTheDefaultLookAsOneLine)
{
    const auto text = padLightingToText (PadLightingParams {});
    const auto items = juce::StringArray::fromTokens (text, ";", "");

    EXPECT_EQ (items.size(), 61);
    EXPECT_TRUE (text.startsWith ("mode=0;idleIntensity=1.2;activeGain=12;bloomSpread=1;exposure=1;fogAmount=0;fogScale=3;"
                                  "fogSpeed=0.05;fogWarp=2.5;fogContrast=1;grainAmount=0;")) << text;
    EXPECT_TRUE (text.endsWith (";trailPadTint=0;trailSunTint=0;trailKeepHue=0.5")) << text;
    EXPECT_TRUE (items.contains ("alSunColour=16772319"));
    EXPECT_TRUE (items.contains ("alSkyColour=8043519"));
    EXPECT_TRUE (items.contains ("neonStartup=1"));
    EXPECT_FALSE (text.contains ("debugView"));
    EXPECT_FALSE (text.contains ("weatherSets"));
}

TEST (PadLightingParams, writesFloatsWithSixSignificantDigits)
{
    PadLightingParams params;
    params.mode = 2;
    params.alSunClockShiftHours = -2.5f;
    params.fogAmount = 1.0e-7f;
    params.fogScale = 4321987.0f;
    params.exposure = 1.0f / 3.0f;
    params.alSunClockLockedMinute = 29000000;

    juce::StringArray items;
    appendLightingParameters (params, items);
    // One fewer than the 61 of the full line: appendLightingParameters leaves out the mode, which
    // padLightingToText puts in front.
    EXPECT_EQ (items.size(), 60);
    EXPECT_EQ (items[0], "idleIntensity=1.2");
    EXPECT_TRUE (items.contains ("alSunClockShiftHours=-2.5"));
    EXPECT_TRUE (items.contains ("fogAmount=1e-07"));
    EXPECT_TRUE (items.contains ("fogScale=4.32199e+06"));
    EXPECT_TRUE (items.contains ("exposure=0.333333"));
    // Integers are written in full. Treated as a float, this one would shorten to 2.9e+07.
    EXPECT_TRUE (items.contains ("alSunClockLockedMinute=29000000"));
    EXPECT_TRUE (padLightingToText (params).startsWith ("mode=2;"));
}

TEST (PadLightingParams, theBuiltInLookIsTheEditorsStartingSet)
{
    const auto items = juce::StringArray::fromTokens (padLightingToText (PadLightingParams::builtInLook()), ";", "");

    for (const auto* expected : { "mode=3", "idleIntensity=0.1", "activeGain=1.1", "bloomSpread=0.79", "exposure=1.87",
                                  "fogScale=9.2", "fogSpeed=0.07", "fogWarp=1.6", "fogContrast=1.6", "grainAmount=0.11",
                                  "grainSpeed=0.13", "hazeAmount=0.71", "hazeSpread=1.6", "hazeNoise=0.37",
                                  "alCloudCover=0.36", "alCloudSize=2.6", "alCloudDarkness=0.6", "alFalloff=0.35",
                                  "alDownscale=4", "alBounce=0.99", "padBump=2", "triggerLight=0", "soundRipple=0.5",
                                  "rippleFrequency=0.5", "rippleTreble=1.5", "levelSpill=0", "alSunIntensity=0.12",
                                  "alSunSoftness=21.5", "alSunColour=6908265", "alSkyIntensity=0.06", "alSkyColour=13274448",
                                  "alSunFromClock=1", "alSunClockShiftHours=0", "alSunClockLockedMinute=0",
                                  "alSkyVariation=0.8", "alToneCurve=1", "alInkGlow=0", "trailEmission=1.6",
                                  "trailRadiusPx=8", "trailLag=0", "trailWarmth=0.52", "trailPadTint=1", "trailSunTint=1",
                                  "trailKeepHue=1" })
        EXPECT_TRUE (items.contains (expected)) << expected;

    EXPECT_EQ (items.size(), 61);
}

// Each row sets one field on default parameters and checks the copy that withinRanges returns. The
// limits are compared exactly, since an out-of-range value is replaced by the limit itself.
TEST (PadLightingParams, readersHoldEachFieldWithinItsRange)
{
    struct RangeCase
    {
        const char* name;
        std::function<void (PadLightingParams&)> set;
        std::function<bool (const PadLightingParams&)> holds;
    };

    const RangeCase cases[] = {
        { "mode 1 draws as 3", [] (auto& p) { p.mode = 1; }, [] (const auto& p) { return p.mode == 3; } },
        { "mode 2 draws as 3", [] (auto& p) { p.mode = 2; }, [] (const auto& p) { return p.mode == 3; } },
        { "mode 0 stays", [] (auto& p) { p.mode = 0; }, [] (const auto& p) { return p.mode == 0; } },
        { "fog scale floor", [] (auto& p) { p.fogScale = -1.0f; }, [] (const auto& p) { return p.fogScale == 0.001f; } },
        { "grain size low", [] (auto& p) { p.grainSizePx = 0.1f; }, [] (const auto& p) { return p.grainSizePx == 0.5f; } },
        { "grain size high", [] (auto& p) { p.grainSizePx = 500.0f; }, [] (const auto& p) { return p.grainSizePx == 128.0f; } },
        { "haze spread", [] (auto& p) { p.hazeSpread = 0.0f; }, [] (const auto& p) { return p.hazeSpread == 1.0f; } },
        { "falloff high", [] (auto& p) { p.alFalloff = 1000.0f; }, [] (const auto& p) { return p.alFalloff == 256.0f; } },
        { "sun softness", [] (auto& p) { p.alSunSoftness = 0.0f; }, [] (const auto& p) { return p.alSunSoftness == 0.25f; } },
        { "cloud size", [] (auto& p) { p.alCloudSize = 20.0f; }, [] (const auto& p) { return p.alCloudSize == 10.0f; } },
        { "bounce", [] (auto& p) { p.alBounce = 1.0f; }, [] (const auto& p) { return p.alBounce == 0.99f; } },
        { "tone curve", [] (auto& p) { p.alToneCurve = 7; }, [] (const auto& p) { return p.alToneCurve == 2; } },
        { "downscale", [] (auto& p) { p.alDownscale = 0; }, [] (const auto& p) { return p.alDownscale == 1; } },
        { "ink floor", [] (auto& p) { p.trailInkFloor = 1.0f; }, [] (const auto& p) { return p.trailInkFloor == 0.9f; } },
        { "colours lose their top byte", [] (auto& p) { p.alSkyColour = (juce::int32) 0xff123456; },
          [] (const auto& p) { return p.alSkyColour == 0x123456; } },
        { "in range stays", [] (auto& p) { p.neonDepth = 0.5f; }, [] (const auto& p) { return p.neonDepth == 0.5f; } },
    };

    for (const auto& c : cases)
    {
        PadLightingParams p;
        c.set (p);
        EXPECT_TRUE (c.holds (p.withinRanges())) << c.name;
    }

    // The text keeps what is stored
    PadLightingParams two;
    // Mode 2 reads as 3 through withinRanges, yet the text still says 2, so writing doesn't lose
    // the stored choice.
    two.mode = 2;
    EXPECT_TRUE (padLightingToText (two).startsWith ("mode=2;"));

    // Values read through a scale
    PadLightingParams scaled;
    // The spread is multiplied by 4 and held between 0.5 and 16: 0.79 gives 3.16, 0 gives the
    // floor, and 10 would give 40 but stops at 16. The brush scale is the radius / 40, at most 5,
    // and the follow is 1 - lag, at least 0.03.
    scaled.bloomSpread = 0.79f;
    EXPECT_FLOAT_EQ (scaled.bloomSigma(), 3.16f);
    scaled.bloomSpread = 0.0f;
    EXPECT_FLOAT_EQ (scaled.bloomSigma(), 0.5f);
    scaled.bloomSpread = 10.0f;
    EXPECT_FLOAT_EQ (scaled.bloomSigma(), 16.0f);
    scaled.trailRadiusPx = 8.0f;
    EXPECT_FLOAT_EQ (scaled.brushScale(), 0.2f);
    scaled.trailRadiusPx = 1000.0f;
    EXPECT_FLOAT_EQ (scaled.brushScale(), 5.0f);
    scaled.trailLag = 0.75f;
    EXPECT_FLOAT_EQ (scaled.trailFollow(), 0.25f);
    scaled.trailLag = 1.0f;
    EXPECT_FLOAT_EQ (scaled.trailFollow(), 0.03f);
}

// Pads are ordered by plugin id, then by the zOrder of the pad or of the group around it, then
// within a group by the pad's own zOrder, with ties settled by widgetId. So plugin 0 comes first
// although it is second in the map, and in group 2 widget 8 (x = 3) precedes widget 9 (x = 2). The
// hidden pad and the one inside the pipeline are dropped.
TEST (RoomPreview, keepsOnlyVisiblePadsInStackingOrder)
{
    const auto map = juce::ValueTree::fromXml (R"(
        <MAP><TOUCHFIELD>
          <PLUGIN pluginId="1">
            <PAD widgetId="5" x="0.1" y="0.2" width="0.3" height="0.4" colour="ff00ff00" bgColour="ff000000" corner="0.1" border="0.01" note="36" svg="x"/>
          </PLUGIN>
          <PLUGIN pluginId="0">
            <GROUP groupId="1" zOrder="2"><PAD widgetId="1" x="1"/></GROUP>
            <GROUP groupId="2" zOrder="1"><PAD widgetId="9" x="2" zOrder="5"/><PAD widgetId="8" x="3" zOrder="5"/><PAD widgetId="7" x="4" visible="0"/>
              <PIPELINE pipelineId="3"><PAD widgetId="99" x="5"/></PIPELINE></GROUP>
            <PAD widgetId="3" x="6" zOrder="-1"/>
          </PLUGIN>
        </TOUCHFIELD></MAP>)");
    ASSERT_TRUE (map.isValid());

    const auto preview = makeRoomPreviewTree (map);
    EXPECT_EQ (preview.getType().toString(), "PADS");

    juce::StringArray xs;

    for (const auto& pad : preview)
        xs.add (pad["x"].toString());

    EXPECT_EQ (xs.joinIntoString (","), "6,3,2,1,0.1");

    const auto last = preview.getChild (4);
    // Of the eleven attributes in the map, eight remain. The pad checked below has x alone, so
    // absent properties aren't filled with defaults and zOrder isn't carried over.
    EXPECT_EQ (last.getNumProperties(), 8);
    EXPECT_FALSE (last.hasProperty ("widgetId"));
    EXPECT_FALSE (last.hasProperty ("note"));
    EXPECT_EQ (last["colour"].toString(), "ff00ff00");
    EXPECT_EQ (preview.getChild (0).getNumProperties(), 1);
}

// Limiting to the nearest int keeps the order, where wrapping would break it: 3000000000 would
// turn into -1294967296 and put widget 3 before widget 2, and plugin 4294967296 would become 0 and
// mix with the first plugin.
TEST (RoomPreview, ordersNumbersBeyondTheIntRangeAsTheNearestInt)
{
    const auto map = juce::ValueTree::fromXml (R"(
        <MAP><TOUCHFIELD>
          <PLUGIN pluginId="0">
            <GROUP groupId="1" zOrder="-3000000000"><PAD widgetId="1" x="1"/></GROUP>
            <PAD widgetId="2" x="2" zOrder="5"/>
            <PAD widgetId="3" x="3" zOrder="3000000000"/>
            <PAD widgetId="4" x="4" zOrder="7"/>
            <PAD widgetId="4294967297" x="5" zOrder="7"/>
          </PLUGIN>
          <PLUGIN pluginId="4294967296"><PAD widgetId="6" x="6"/></PLUGIN>
        </TOUCHFIELD></MAP>)");
    ASSERT_TRUE (map.isValid());

    // A peer's numbers come as doubles
    auto plugin = map.getChild (0).getChild (0);
    // A ValueTree is a handle to shared data, so this changes the map itself, replacing the 7 of
    // widget 4. Both 1.0e10 and the 3000000000 of widget 3 end at the largest int, and the tie is
    // settled by widgetId, 3 before 4.
    plugin.getChild (3).setProperty ("zOrder", 1.0e10, nullptr);

    juce::StringArray xs;

    for (const auto& pad : makeRoomPreviewTree (map))
        xs.add (pad["x"].toString());

    EXPECT_EQ (xs.joinIntoString (","), "1,2,5,3,4,6");
}
