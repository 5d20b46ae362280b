/*
 * Checks how pads and instruments in a value tree are ordered, numbered and named. Each test
 * parses a small XML tree, hands it to the model functions and compares the resulting order or
 * names. Pads sort by zOrder, then by widgetId, then by their place in the tree, and a pad's
 * number and default name follow from that order. The functions that write take an undo manager,
 * so those tests also look at what was recorded or can be taken back.
 */
#include <gd_touchfield/TouchFieldIds.h>
#include <model/PadOrder.h>

#include <gtest/gtest.h>

using namespace PlaygroundModel;

namespace
{
    namespace ids = gd_touchfield::TouchFieldIds;

    // Properties parsed from XML are strings, so numbers in these trees need a cast before they
    // are compared as integers.
    juce::ValueTree padTree (const char* xml)
    {
        return juce::ValueTree::fromXml (xml);
    }

    // A pad without a widgetId appears as -1 instead of being left out, so positions in the list
    // still match.
    std::vector<int> widgetIdsOf (const std::vector<juce::ValueTree>& pads)
    {
        std::vector<int> found;

        for (const auto& pad : pads)
            found.push_back ((int) pad.getProperty (ids::widgetId, -1));

        return found;
    }

    // Looks at direct children alone and gives an invalid tree if none matches. The stored id is
    // text, but juce::var treats the integer 7 and the string "7" as equal.
    juce::ValueTree padWithWidgetId (const juce::ValueTree& parent, int widgetId)
    {
        return parent.getChildWithProperty (ids::widgetId, widgetId);
    }

    // The two bytes form one UTF-8 character. The String constructor for plain char text expects
    // ASCII, so the encoding is stated explicitly.
    const juce::String middleDot (juce::CharPointer_UTF8 ("\xc2\xb7"));
}

TEST (PadOrder, padsAreOrderedByStackingThenWidgetId)
{
    // The sort keys are (0, 7), (0, 3), (1, 1) and (0, 9), so widget 1 comes last in spite of its
    // low id.
    const auto group = padTree (R"(<GROUP><PAD widgetId="7" zOrder="0"/><PAD widgetId="3" zOrder="0"/><PAD widgetId="1" zOrder="1"/>
                                      <PIPELINE/><PAD widgetId="9"/><GROUP><PAD widgetId="0"/></GROUP></GROUP>)");

    // A missing zOrder reads as 0; the nested pad is not the group's
    EXPECT_EQ (widgetIdsOf (getPads (group)), (std::vector<int> { 3, 7, 9, 1 }));

    const auto equalKeys = padTree (R"(<GROUP><PAD name="a"/><PAD name="b"/><PAD name="c" zOrder="-1"/></GROUP>)");
    const auto pads = getPads (equalKeys);
    EXPECT_EQ (pads[0]["name"].toString(), "c");
    EXPECT_EQ (pads[1]["name"].toString(), "a") << "equal keys keep child order";
}

TEST (PadOrder, padsAreNumberedAndNamedByTheirOrder)
{
    const auto group = padTree (R"(<GROUP><PAD widgetId="7" zOrder="0" padName=" Snare "/><PAD widgetId="3" zOrder="0"/>
                                      <PAD widgetId="1" zOrder="1" padName="   "/><PAD widgetId="4" zOrder="2"/></GROUP>)");
    // Pads directly in a PLUGIN get the number 0, as does a pad without a parent. Their shown name
    // is then the bare name, or empty if they have none, with no default name in its place.
    const auto plugin = padTree (R"(<PLUGIN><PAD widgetId="5" padName="Loose"/><PAD widgetId="6"/></PLUGIN>)");

    struct Case { juce::ValueTree pad; int number; juce::String name, shown; };

    const Case cases[] {
        { padWithWidgetId (group, 3), 1, "", "PAD 1" },
        { padWithWidgetId (group, 7), 2, "Snare", "2 " + middleDot + " Snare" },
        { padWithWidgetId (group, 1), 3, "", "PAD 3" },     // a name of blanks is no name
        { padWithWidgetId (plugin, 5), 0, "Loose", "Loose" },
        { padWithWidgetId (plugin, 6), 0, "", "" },
        { padTree ("<PAD padName=\"Alone\"/>"), 0, "Alone", "Alone" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (getPadNumber (c.pad), c.number) << c.pad.toXmlString();
        EXPECT_EQ (getPadName (c.pad), c.name);
        EXPECT_EQ (getPadDisplayName (c.pad), c.shown);
    }

    EXPECT_EQ (makeDefaultPadName (12), "PAD 12");
}

TEST (PadOrder, renumberingWritesOnlyWhatDiffers)
{
    auto group = padTree (R"(<GROUP><PAD widgetId="1" zOrder="4"/><PAD widgetId="2" zOrder="1"/><PAD widgetId="3"/></GROUP>)");
    juce::UndoManager undo;

    // The list is in the wanted order: pad 3 (no zOrder) goes behind
    const std::vector<juce::ValueTree> wanted { padWithWidgetId (group, 3), padWithWidgetId (group, 2), padWithWidgetId (group, 1) };
    // The result is 3 for a list of three pads although two are written, so it is not the number
    // of changes.
    EXPECT_EQ (renumberPadZOrders (wanted, &undo), 3);
    EXPECT_EQ (widgetIdsOf (getPads (group)), (std::vector<int> { 3, 2, 1 }));
    // A missing zOrder would read as 0 here too. That pad 3 really got the property shows in the
    // count of two undo actions: pad 3 from nothing to 0 and pad 1 from 4 to 2.
    EXPECT_EQ ((int) padWithWidgetId (group, 3)[ids::zOrder], 0);
    EXPECT_EQ ((int) padWithWidgetId (group, 1)[ids::zOrder], 2);
    EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), 2) << "pad 2 kept its zOrder of 1";
}

TEST (PadOrder, instrumentsAreOrderedByStackingThenTheirTopPad)
{
    const auto plugin = padTree (R"(<PLUGIN>
        <GROUP zOrder="1"><PAD widgetId="20"/><PIPELINE><SOUND_SOURCE id="front"/></PIPELINE></GROUP>
        <GROUP zOrder="0"><PAD widgetId="4"/><PAD widgetId="9"/><PIPELINE><SOUND_SOURCE id="high"/></PIPELINE></GROUP>
        <GROUP zOrder="0"><PAD widgetId="5"/><PIPELINE><SOUND_SOURCE id="low"/></PIPELINE></GROUP>
        <GROUP zOrder="0"><PIPELINE><SOUND_SOURCE id="empty"/></PIPELINE></GROUP>
        <GROUP zOrder="-1"><PAD/><PIPELINE><SOUND_SOURCE/></PIPELINE></GROUP>
        <GROUP zOrder="-9"><PAD widgetId="1"/></GROUP>
        <PIPELINE><SOUND_SOURCE id="notAnInstrument"/></PIPELINE>
      </PLUGIN>)");

    const auto items = collectZOrderItems (plugin);
    std::vector<juce::String> order;

    for (const auto& item : items)
        order.push_back (item.id);

    // Without pads an instrument comes first among equals; a GROUP without a sound source is none
    EXPECT_EQ (order, (std::vector<juce::String> { "", "empty", "low", "high", "front" }));
    EXPECT_EQ (items[0].topPadWidgetId, -1) << "a pad without widgetId counts as -1";
    // Neither pad of this group has a zOrder, so the widgetId decides and 9 lies on top of 4. That
    // 9 is also why "high" comes after "low", whose top pad is 5.
    EXPECT_EQ (items[3].topPadWidgetId, 9);
    EXPECT_EQ (items[3].group, plugin.getChild (1));
    EXPECT_FALSE (hasDistinctZOrders (plugin));

    // The last GROUP repeats the 3 but has no sound source, so it does not count as a duplicate.
    EXPECT_TRUE (hasDistinctZOrders (padTree (R"(<PLUGIN><GROUP zOrder="3"><SOUND_SOURCE/></GROUP><GROUP zOrder="1"><SOUND_SOURCE/></GROUP>
                                               <GROUP zOrder="3"/></PLUGIN>)")));
    EXPECT_FALSE (hasDistinctZOrders (padTree (R"(<PLUGIN><GROUP zOrder="0"><SOUND_SOURCE/></GROUP><GROUP><SOUND_SOURCE/></GROUP></PLUGIN>)")))
        << "a missing zOrder is not distinct";
}

TEST (PadOrder, typedNamesDropTheDefaultAndTheBlanksUndoably)
{
    auto group = padTree (R"(<GROUP><PAD widgetId="1" zOrder="0"/><PAD widgetId="2" zOrder="1"/><PAD widgetId="3" zOrder="2" padName="Tom"/></GROUP>)");
    auto third = group.getChild (2);
    juce::UndoManager undo;

    struct Case { const char* typed; bool hasName; const char* stored; };
    // The pad has the highest zOrder of three, so its default name is PAD 3. Blanks are trimmed
    // before that comparison, which is why the last row is dropped as well.
    const Case cases[] {
        { "PAD 3", false, "" },         // the pad's own default name
        { "  Floor tom ", true, "Floor tom" },
        { "PAD 2", true, "PAD 2" },     // another pad's default is a name like any other
        { "   ", false, "" },
        { " PAD 3\t", false, "" },
    };

    for (const auto& c : cases)
    {
        // The reset bypasses the undo manager and a new transaction follows, so the undo below
        // takes back what setPadName did and nothing else.
        third.setProperty ("padName", "Tom", nullptr);
        undo.beginNewTransaction();
        setPadName (third, c.typed, &undo);
        EXPECT_EQ (third.hasProperty ("padName"), c.hasName) << c.typed;
        EXPECT_EQ (third["padName"].toString(), juce::String (c.stored)) << c.typed;

        undo.undo();
        EXPECT_EQ (third["padName"].toString(), "Tom") << c.typed;
    }
}
