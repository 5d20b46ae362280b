#include <core/MapLookups.h>
#include <gd_touchfield/TouchFieldIds.h>

#include <gtest/gtest.h>

namespace
{
    namespace ids = gd_touchfield::TouchFieldIds;

    juce::ValueTree lookupTree (const char* xml)
    {
        return juce::ValueTree::fromXml (xml);
    }
}

TEST (MapLookups, findSoundSourceTakesTheNodeItselfOrTheFirstDepthFirst)
{
    const auto group = lookupTree (R"(<GROUP><PIPELINE pipelineId="1"><QUANTIZER/></PIPELINE>
                                       <PIPELINE pipelineId="2"><SOUND_SOURCE id="second"><SOUND_SOURCE id="inner"/></SOUND_SOURCE></PIPELINE>
                                       <SOUND_SOURCE id="third"/></GROUP>)");

    EXPECT_EQ (findSoundSource (group).getProperty (ids::id).toString(), "second");

    const auto second = group.getChild (1).getChild (0);
    EXPECT_EQ (findSoundSource (second), second) << "a SOUND_SOURCE is its own, whatever lies below it";
    EXPECT_FALSE (findSoundSource (group.getChild (0)).isValid());
    EXPECT_FALSE (findSoundSource ({}).isValid());
}

TEST (MapLookups, findSoundLooksOnlyAtTheKitsDirectSounds)
{
    const auto soundSource = lookupTree (R"(<SOUND_SOURCE><KIT><SOUND soundId="1"/><SOUND/><SOUND soundId="3" name="first"/>
                                              <SOUND soundId="3" name="second"/><GROUP><SOUND soundId="7"/></GROUP></KIT></SOUND_SOURCE>)");

    EXPECT_EQ (findSound (soundSource, 3).getProperty ("name").toString(), "first");
    EXPECT_EQ (findSound (soundSource, -1), soundSource.getChild (0).getChild (1)) << "a sound without soundId reads as -1";
    EXPECT_FALSE (findSound (soundSource, 7).isValid());
    EXPECT_FALSE (findSound (lookupTree ("<SOUND_SOURCE/>"), 1).isValid());
}

TEST (MapLookups, removeSoundSourceRoutingStripsWhatDependsOnThePlayground)
{
    struct Case
    {
        const char* name;
        const char* before;
        const char* after;
    };

    const Case cases[] {
        { "sound source routing",
          R"(<GROUP><SOUND_SOURCE id="a" outputBus="2" cuts="1:2" cutBlock="1" volume="3"/></GROUP>)",
          R"(<GROUP><SOUND_SOURCE id="a" volume="3"/></GROUP>)" },
        { "a choke beside another send keeps the action",
          R"(<GROUP><PAD><TOUCH><ACTION><SEND message="choke" destination="sound-source:b"/><SEND message="note-on"/></ACTION></TOUCH></PAD></GROUP>)",
          R"(<GROUP><PAD><TOUCH><ACTION><SEND message="note-on"/></ACTION></TOUCH></PAD></GROUP>)" },
        { "an action of chokes only goes",
          R"(<GROUP><PAD><TOUCH><ACTION><SEND message="choke"/><SEND message="choke"/></ACTION><NOTE note="1"/></TOUCH></PAD></GROUP>)",
          R"(<GROUP><PAD><TOUCH><NOTE note="1"/></TOUCH></PAD></GROUP>)" },
        { "the comparison is exact",
          R"(<GROUP><ACTION><SEND message="Choke"/></ACTION></GROUP>)",
          R"(<GROUP><ACTION><SEND message="Choke"/></ACTION></GROUP>)" },
        { "a sound source below another node",
          R"(<TAVO_INSTRUMENT><GROUP><PIPELINE><SOUND_SOURCE outputBus="1"/></PIPELINE></GROUP></TAVO_INSTRUMENT>)",
          R"(<TAVO_INSTRUMENT><GROUP><PIPELINE><SOUND_SOURCE/></PIPELINE></GROUP></TAVO_INSTRUMENT>)" },
    };

    for (const auto& c : cases)
    {
        auto node = lookupTree (c.before);
        removeSoundSourceRouting (node);
        EXPECT_TRUE (node.isEquivalentTo (lookupTree (c.after))) << c.name << ": " << node.toXmlString();
    }
}

TEST (MapLookups, countPadsCountsDirectPadsOnly)
{
    EXPECT_EQ (countPads (lookupTree ("<GROUP><PAD/><PIPELINE/><PAD><PAD/></PAD><GROUP><PAD/></GROUP></GROUP>")), 2);
    EXPECT_EQ (countPads (lookupTree ("<GROUP/>")), 0);
}

TEST (MapLookups, takeFreeIdTakesTheLowestGapAndRemembersIt)
{
    std::set<int> ids { 0, 1, 3 };
    EXPECT_EQ (takeFreeId (ids), 2);
    EXPECT_EQ (takeFreeId (ids), 4);
    EXPECT_EQ (ids, (std::set<int> { 0, 1, 2, 3, 4 }));

    std::set<int> negatives { -3, -1, 1 };
    EXPECT_EQ (takeFreeId (negatives), 0) << "numbers below 0 are never handed out";

    std::set<int> empty;
    EXPECT_EQ (takeFreeId (empty), 0);
}

TEST (MapLookups, mapIdSetsCollectTheNumbersThatAPluginUses)
{
    const auto plugin = lookupTree (R"(<PLUGIN pipelineId="99" widgetId="500" groupId="501">
            <GROUP groupId="4">
              <PAD widgetId="1"><TOUCH note="36" ccx="1" pipelineId="10"><NOTE note="60" pipelineId="11"/>
                  <SHAKE_X><UP note="90" ccx="90"/></SHAKE_X></TOUCH></PAD>
              <PAD widgetId="2"><LEFT note="38" ccy="7"/><SHAKE note="91"/></PAD>
              <PIPELINE pipelineId="12"><SOUND_SOURCE id="inst_1"/></PIPELINE>
            </GROUP>
            <TEXT_WIDGET widgetId="3"/><SVG_WIDGET widgetId="5"/><PROGRESS widgetId="6"/><PROGRESS/>
            <TOUCH note="50"/>
          </PLUGIN>)");

    const MapIdSets sets (plugin);
    EXPECT_EQ (sets.widgetIds, (std::set<int> { 1, 2, 3, 5, 6 })) << "the root's own type is not looked at";
    EXPECT_EQ (sets.groupIds, (std::set<int> { 4 }));
    EXPECT_EQ (sets.notes, (std::set<int> { 36, 38 })) << "only a PAD's direct inputs hold gesture notes";
    EXPECT_EQ (sets.controllers, (std::set<int> { 1, 7 }));
    EXPECT_EQ (sets.pipelineIds, (std::set<int> { 10, 11, 12, 99 })) << "the root's pipelineId counts";

    // A snapshot: later edits of the map do not reach it
    auto copy = sets;
    plugin.getChild (0).getChild (0).getChild (0).setProperty (ids::note, 0, nullptr);
    EXPECT_EQ (copy.notes, sets.notes);
}

TEST (MapLookups, makeTouchInputHoldsItsPipelineAndNoteOnly)
{
    const auto touch = makeTouchInput (12, 40);
    EXPECT_TRUE (touch.hasType (ids::TOUCH));
    EXPECT_EQ (touch.getNumProperties(), 2);
    EXPECT_EQ ((int) touch[ids::pipelineId], 12);
    EXPECT_EQ ((int) touch[ids::note], 40);
    EXPECT_FALSE (touch.getParent().isValid());
}

TEST (MapLookups, readPadRectReadsDefaults)
{
    EXPECT_EQ (readPadRect (lookupTree (R"(<PAD/>)")), juce::Rectangle<float> (0.0f, 0.0f, 0.15f, 0.15f));
    EXPECT_EQ (readPadRect (lookupTree (R"(<PAD x="0.25" y="-0.5" width="0.3" height="0.1"/>)")),
               juce::Rectangle<float> (0.25f, -0.5f, 0.3f, 0.1f));
}

TEST (MapLookups, applyQuantizeSpeedDoublesOrHalvesWithinLimits)
{
    struct Case { int grid, speed, expected; };

    const Case cases[] { { 48, 1, 96 }, { 64, 1, 96 }, { 16, -1, 8 }, { 5, -1, 3 }, { 3, -1, 2 }, { 16, 0, 16 },
                         { -1, 1, -1 }, { 0, -1, 0 }, { -2, -1, -2 }, { 16, 5, 32 }, { 16, -7, 8 } };

    for (const auto& c : cases)
        EXPECT_EQ (applyQuantizeSpeed (c.grid, c.speed), c.expected) << c.grid << " at speed " << c.speed;
}
