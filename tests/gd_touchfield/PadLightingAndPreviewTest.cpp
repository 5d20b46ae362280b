#include <gd_touchfield/PadLightingParams.h>
#include <gd_touchfield/RoomPreview.h>

#include <gtest/gtest.h>

using namespace gd_touchfield;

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
    EXPECT_EQ (items.size(), 60);
    EXPECT_EQ (items[0], "idleIntensity=1.2");
    EXPECT_TRUE (items.contains ("alSunClockShiftHours=-2.5"));
    EXPECT_TRUE (items.contains ("fogAmount=1e-07"));
    EXPECT_TRUE (items.contains ("fogScale=4.32199e+06"));
    EXPECT_TRUE (items.contains ("exposure=0.333333"));
    EXPECT_TRUE (items.contains ("alSunClockLockedMinute=29000000"));
    EXPECT_TRUE (padLightingToText (params).startsWith ("mode=2;"));
}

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
    EXPECT_EQ (last.getNumProperties(), 8);
    EXPECT_FALSE (last.hasProperty ("widgetId"));
    EXPECT_FALSE (last.hasProperty ("note"));
    EXPECT_EQ (last["colour"].toString(), "ff00ff00");
    EXPECT_EQ (preview.getChild (0).getNumProperties(), 1);
}
