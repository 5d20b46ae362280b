// The tabs of the TAVO instances that share a session map: one per instance, flashing on that instance's pad hits,
// and opening another instance's editor with a /window message when clicked.

#include "ShellTestSupport.h"

#include <gd_touchfield/TouchFieldIds.h>
#include <gd_touchfield/Pad.h>
#include <gd_touchfield/WindowMessage.h>
#include <ui/shell/InstanceTabs.h>

using namespace processor_test;

namespace
{
    namespace it_ids = gd_touchfield::TouchFieldIds;

    // The tabs, the touchfield and the window all belong to the first of the three instances; the
    // other two are only looked at or written to by the tests. Indexes into room count from 0 and
    // channels from 1, so channel 3 is (*room)[2] and tab 2.
    struct InstanceTabsWindowTest : ::testing::Test
    {
        void SetUp() override
        {
            TAVO_REQUIRE_PRIVATE_NETWORK();

            // A skip or a failed ASSERT returns from here. GoogleTest then leaves out the test
            // body but still calls TearDown, so the later members can be null there.
            if (! shell_test::hasDisplay())
                GTEST_SKIP() << "needs a display";

            world = std::make_unique<ProcessorWorld>();
            room = std::make_unique<shell_test::ThreeInstances>();
            ASSERT_TRUE (room->ready) << room->state;

            // A pad of the third instance, seen on the first one's play surface
            auto third = (*room)[2].findOwnPlugin();
            third.appendChild (node (it_ids::PAD, { { it_ids::widgetId, 7 }, { it_ids::x, 0.6 }, { it_ids::y, 0.6 },
                                                    { it_ids::width, 0.2 }, { it_ids::height, 0.2 } }), nullptr);

            // Each object is built on the ones before it: the field on the first instance, the
            // tabs on that instance and the field, the window on the field.
            field = std::make_unique<gd_touchfield::TouchField> ((*room)[0]);
            tabs = std::make_unique<InstanceTabs> ((*room)[0], *field);
            // addChildComponent() does not show the child, so the tests wait for isVisible() as
            // well as for the number of tabs.
            field->addChildComponent (*tabs);
            window = std::make_unique<shell_test::ShellWindow> (*field, 800, 600);
            tabs->parentSizeChanged();

            // A click is recorded on the clicking side first and then sent to that one peer. This
            // lets a test tell "nothing was asked for" (opened is empty) from "nothing was opened"
            // (hasDetachedEditor() is false).
            tabs->onOpenEditor = [this] (const juce::Uuid& peer)
            {
                opened.push_back (peer);
                (*room)[0].sendTo (gd_touchfield::WindowMessage (gd_touchfield::WindowMessage::show), peer);
            };
        }

        void TearDown() override
        {
            // Taken down in the reverse order of SetUp, so that nothing outlives what it was built
            // on. reset() on a null pointer does nothing, which covers a SetUp that ended early.
            window.reset();
            tabs.reset();
            field.reset();
            room.reset();
            // Callbacks still queued when the room goes are delivered here, while the world still
            // exists.
            tavo_test::runMessageLoopFor (100);
            world.reset();
        }

        juce::Point<float> tabCentre (int i) const
        {
            // tabBounds() counts from the corner of the tabs component, the mouse calls from that
            // of the field. With the tabs at (8, 8), a tab centre at (20, 11) becomes (28, 19).
            return (tabs->getPosition() + tabs->tabBounds (i).getCentre()).toFloat();
        }

        gd_touchfield::Pad* thirdInstancePad() const
        {
            // Looked up again on each call, because the component appears only some time after its
            // PAD node. The 7 is the widgetId from SetUp. The result is null while there is no
            // such component, or if it is not a Pad.
            const auto& components = field->getComponents();
            const auto found = components.find ({ 2, 7 });
            return found == components.end() ? nullptr : dynamic_cast<gd_touchfield::Pad*> (found->second.get());
        }

        // Declared in the order of building, so that C++'s own destruction, last member first,
        // follows the same order as TearDown.
        std::unique_ptr<ProcessorWorld> world;
        std::unique_ptr<shell_test::ThreeInstances> room;
        std::unique_ptr<gd_touchfield::TouchField> field;
        std::unique_ptr<InstanceTabs> tabs;
        std::unique_ptr<shell_test::ShellWindow> window;
        std::vector<juce::Uuid> opened;
    };

    /** OSC "/window" with the int 0, as any program on the network could send it */
    juce::MemoryBlock rawWindowMessage()
    {
        juce::MemoryOutputStream out;
        // OSC pads its strings with zeros to a multiple of four bytes: 7 characters and 1 zero
        // make 8, ",i" and 2 zeros make 4. With the big-endian int that is 16 bytes. The lengths
        // are given by hand because the zeros must be written too.
        out.write ("/window\0", 8);
        out.write (",i\0\0", 4);
        out.writeIntBigEndian (0);
        return out.getMemoryBlock();
    }
}

TEST (InstanceTabsLayoutTest, rowsShrinkWithMoreInstancesBetween14And22Pixels)
{
    // A plain division of 300 px by 16 tabs gives 18, more than the 15 expected here. 600 px for 3
    // tabs would give 200 each and is held at 22, 100 px for 16 would give 6 and is held at 14. No
    // tabs at all must still give a height, without a division by zero.
    struct Case { int parentHeight, tabs, rowHeight; };

    for (const auto& c : { Case { 300, 16, 15 }, Case { 600, 3, 22 }, Case { 100, 16, 14 }, Case { 300, 0, 22 } })
        EXPECT_EQ (InstanceTabs::rowHeightFor (c.parentHeight, c.tabs), c.rowHeight) << c.parentHeight << " px, " << c.tabs << " tabs";
}

TEST_F (InstanceTabsWindowTest, showsATabPerInstanceFlashesChannel3OnItsPadHitAndOpensThatInstancesEditorOnly)
{
    // The list fills while the message loop runs. An ASSERT, because the lines below index into
    // it.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return tabs->getTabs().size() == 3 && tabs->isVisible(); }, shell_test::shellNetworkWaitMs));

    const auto& list = tabs->getTabs();
    EXPECT_EQ (list[0].channel, 1);
    EXPECT_EQ (list[1].channel, 2);
    EXPECT_EQ (list[2].channel, 3);
    EXPECT_TRUE (list[0].isOwn);
    EXPECT_FALSE (list[2].isOwn);
    EXPECT_EQ (list[2].peerUuid, (*room)[2].getUuid());
    EXPECT_EQ (tabs->getPosition(), juce::Point<int> (8, 8));

    // The pad has been seen (its baseline) before it is hit
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return thirdInstancePad() != nullptr && thirdInstancePad()->getWidth() > 0; }, 5000));
    tavo_test::runMessageLoopFor (150);
    EXPECT_FALSE (tabs->isFlashing (3));

    auto* pad = thirdInstancePad();
    // touchDown() is called on the field, so the middle of the pad is converted from the pad's
    // coordinates to the field's.
    const auto at = field->getLocalPoint (pad, pad->getLocalBounds().getCentre().toFloat());
    field->touchDown (0, at, 1.0f, juce::Time::getCurrentTime());
    field->touchUp (0, at, juce::Time::getCurrentTime());

    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return tabs->isFlashing (3); }, 200));
    // Read once the poll has seen the flash, so the time measured can be a little shorter than the
    // flash itself. The bounds of 200 and 700 ms leave room for that and for a slow timer.
    const auto flashStart = juce::Time::getMillisecondCounterHiRes();
    EXPECT_FALSE (tabs->isFlashing (1));
    EXPECT_FALSE (tabs->isFlashing (2));
    shell_test::keepScreenshot (*tabs, "instance-tabs-flash");

    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return ! tabs->isFlashing (3); }, 1000));
    const auto flashMs = juce::Time::getMillisecondCounterHiRes() - flashStart;
    EXPECT_GT (flashMs, 200.0);
    EXPECT_LT (flashMs, 700.0);

    // The own tab, and a press that ends on another tab, do nothing
    window->click (tabCentre (0));
    window->press (tabCentre (1));
    window->release (tabCentre (2));
    // A window opens only after a message has reached the other instance, so a wrong one needs
    // some time to show up before its absence means anything.
    tavo_test::runMessageLoopFor (300);
    EXPECT_TRUE (opened.empty());
    EXPECT_FALSE ((*room)[0].hasDetachedEditor());
    EXPECT_FALSE ((*room)[1].hasDetachedEditor());

    // Hovering another instance's tab names its channel
    window->mouse (tabCentre (2));
    EXPECT_EQ (tabs->getHoveredTab(), 2);
    EXPECT_EQ (tabs->getTooltip(), "Another TAVO in this room (another track), channel 3: click to open its editor");
    window->mouse (tabCentre (0));
    EXPECT_EQ (tabs->getTooltip(), "This TAVO: its pads play and record on channel 1");

    // A /window from a program that is no peer of the room opens nothing
    juce::DatagramSocket stranger;
    // Port 0 lets the system choose a free port.
    ASSERT_TRUE (stranger.bindToPort (0, "198.18.0.2"));
    const auto bytes = rawWindowMessage();
    // The whole datagram must have left; otherwise the check for no window would pass merely
    // because nothing was sent.
    EXPECT_EQ (stranger.write ("198.18.0.1", (*room)[2].getUnicastPort(), bytes.getData(), (int) bytes.getSize()), (int) bytes.getSize());
    tavo_test::runMessageLoopFor (500);
    EXPECT_FALSE ((*room)[2].hasDetachedEditor());

    // CH 3 opens the third instance's editor in a window of its own
    window->click (tabCentre (2));
    ASSERT_EQ (opened.size(), 1u);
    EXPECT_EQ (opened[0], (*room)[2].getUuid());
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return (*room)[2].hasDetachedEditor(); }, 5000));
    EXPECT_EQ ((*room)[2].getDetachedEditorWindow()->getName(), "TAVO - CH 3");
    EXPECT_FALSE ((*room)[1].hasDetachedEditor());
}

TEST_F (InstanceTabsWindowTest, aTabPressedWhenItsInstanceLeavesOpensNoOtherInstanceThatTakesItsPlace)
{
    // Row 1 holds channel 2 at the press and channel 3 at the release. Judged by row alone this
    // would be a complete click, and it would open the third instance's editor.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return tabs->getTabs().size() == 3 && tabs->isVisible(); }, shell_test::shellNetworkWaitMs));
    ASSERT_EQ (tabs->getTabs()[1].peerUuid, (*room)[1].getUuid());

    // CH 2 pressed; before the release its instance leaves the map and CH 3 moves up into its row
    window->press (tabCentre (1));
    auto touchfield = (*room)[0].getMap().getChildWithName (it_ids::TOUCHFIELD);
    auto second = (*room)[1].findOwnPlugin();
    ASSERT_TRUE (second.isValid());

    // second comes from the other instance, so its PLUGIN in the first instance's map is found by
    // the pluginId they share.
    const auto leaving = touchfield.getChildWithProperty (it_ids::pluginId, second.getProperty (it_ids::pluginId));
    ASSERT_TRUE (leaving.isValid());
    touchfield.removeChild (leaving, nullptr);

    // Called directly, with no message loop in between, so that the list changes exactly between
    // press and release.
    tabs->rebuildTabs();
    ASSERT_EQ (tabs->getTabs().size(), 2u);
    ASSERT_EQ (tabs->getTabs()[1].peerUuid, (*room)[2].getUuid());
    // tabAt() takes a point relative to the tabs, so their position comes off again. The point
    // pressed before now lies on the third instance's tab.
    ASSERT_EQ (tabs->tabAt (tabCentre (1).toInt() - tabs->getPosition()), 1);

    window->release (tabCentre (1));
    tavo_test::runMessageLoopFor (100);
    EXPECT_TRUE (opened.empty());
}

TEST_F (InstanceTabsWindowTest, anInstanceAtTheLastPluginIdHasTheChannelAfterIt)
{
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return tabs->getTabs().size() == 3 && tabs->isVisible(); }, shell_test::shellNetworkWaitMs));

    // A PLUGIN that a peer put at the last int, as text
    constexpr auto lastId = std::numeric_limits<int>::max();
    (*room)[0].getMap().getChildWithName (it_ids::TOUCHFIELD)
        .appendChild (node (it_ids::PLUGIN, { { it_ids::pluginId, juce::String (lastId) },
                                              { it_ids::peerUuid, juce::Uuid().toDashedString() } }), nullptr);
    // The new PLUGIN carries a fresh Uuid that belongs to none of the three instances; it exists
    // only as a node in this map.
    tabs->rebuildTabs();

    const auto& list = tabs->getTabs();
    ASSERT_EQ (list.size(), 4u);
    EXPECT_EQ (list[0].channel, 1);
    EXPECT_EQ (list[2].channel, 3);
    // Widened to 64 bits before the addition: 2147483647 + 1 would overflow an int, while the
    // channel must be 2147483648 and sort last.
    EXPECT_EQ (list[3].channel, (juce::int64) lastId + 1) << "the last tab, after CH 3";
    EXPECT_EQ (tabs->tabLabel (3), "CH 2147483648");
}

TEST_F (InstanceTabsWindowTest, aHoveredTabWhoseTrackIsRenamedWidensToTheNewNameAndBackWhenTheNameGoes)
{
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return tabs->getTabs().size() == 3 && tabs->isVisible(); }, shell_test::shellNetworkWaitMs));
    auto& third = (*room)[2];

    const auto rename = [&] (const juce::String& name)
    {
        // The name is set on the third instance but awaited in the first one's context, which is
        // where the tabs are. False means that it did not arrive in time.
        juce::AudioProcessor::TrackProperties properties;
        properties.name = name;
        third.updateTrackProperties (properties);
        return tavo_test::runMessageLoopUntil ([&] { return (*room)[0].getContextOf (third.getUuid()).trackName == name; },
                                               shell_test::shellNetworkWaitMs);
    };

    ASSERT_TRUE (rename ("Toms"));
    // The pointer is not moved again in this test, so each later change of width comes from the
    // new name alone.
    window->mouse (tabCentre (2));
    ASSERT_EQ (tabs->getHoveredTab(), 2);
    ASSERT_EQ (tabs->tabTitle (2), "CH 3  Toms");

    // The empty name stands between two others, so the tab has to shrink and then widen again, the
    // last time for a short name.
    struct Case { const char* name; bool expanded; };

    // Renamed by its host while the pointer rests on the tab: the tab and the column around it follow the name
    for (const auto& c : { Case { "Toms and the long overhead room bus", true }, Case { "", false }, Case { "Toms", true } })
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (rename (c.name));

        // The rebuild of every few ticks lays the tabs out again; a busy machine may take longer than two
        const auto expectedWidth = [&]
        {
            // Worked out again at each poll, since the layout may change in between. With a label
            // width of 40 and a hovered tab ending at 150, the column is max (44, 152) = 152;
            // without a name it is 44.
            const auto column = tabs->getLabelWidth() + 4;
            return c.expanded ? juce::jmax (column, tabs->tabBounds (2).getRight() + 2) : column;
        };
        // The result is not checked here: after a timeout the EXPECTs below fail and print the
        // widths.
        tavo_test::runMessageLoopUntil ([&] { return tabs->getWidth() == expectedWidth()
                                                     && (tabs->tabBounds (2).getWidth() > tabs->getLabelWidth()) == c.expanded; },
                                        shell_test::shellNetworkWaitMs);

        const auto hovered = tabs->tabBounds (2);
        EXPECT_EQ (tabs->getWidth(), expectedWidth());
        EXPECT_EQ (hovered.getWidth() > tabs->getLabelWidth(), c.expanded);
    }
}
