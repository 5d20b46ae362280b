// The DEVICES page with companion apps coming and going in the room: which device it picks, forgetting an offline
// one, and the DAW REC box and notices naming this track's channel.

#include "ShellTestSupport.h"
#include "../gd_networking/PeerTestDoubles.h"

#include <gd_touchfield/TouchFieldIds.h>
#include <ui/RouteSwitch.h>
#include <ui/shell/DevicesPanel.h>

using namespace processor_test;

namespace
{
    namespace dp_ids = gd_touchfield::TouchFieldIds;

    /** The panel beside the play surface and its overlay, as the main layer places them */
    struct DevicesPage final : juce::Component
    {
        // Children added later lie in front of earlier ones, so the overlay, which shares the
        // field's bounds, takes its place above the field.
        explicit DevicesPage (PluginProcessor& p) : field (p), overlay (p, field), panel (p, overlay)
        {
            addAndMakeVisible (field);
            addAndMakeVisible (overlay);
            addAndMakeVisible (panel);
            overlay.isActive = [] { return true; };
            overlay.devicesMode = true;
            // Clicking a device's frame in the overlay selects that device in the panel. The
            // callback keeps a pointer to this page, so the page must stay at one address for as
            // long as the overlay can call it.
            overlay.onDeviceClicked = [this] (const juce::Uuid& u) { panel.selectDevice (u); };
        }

        void resized() override
        {
            // removeFromRight cuts the strip off area itself, so the order counts: in a page 1000
            // wide the panel gets x 680 to 1000, and the field and overlay share the 680 that
            // remain. Both start at the page's origin, which makes overlay coordinates equal to
            // page coordinates.
            auto area = getLocalBounds();
            panel.setBounds (area.removeFromRight (320));
            field.setBounds (area);
            overlay.setBounds (area);
        }

        // The declaration order is the construction order: the overlay is built on the field and
        // the panel on the overlay. Destruction runs the other way, so neither outlives what it
        // refers to.
        gd_touchfield::TouchField field;
        ViewportOverlay overlay;
        DevicesPanel panel;
    };

    // Asks the processor, whose list changes as peers come and go while the message loop runs. The
    // panel may still know a device that is absent here.
    bool isConnected (PluginProcessor& p, const juce::Uuid& device)
    {
        for (const auto& d : p.getConnectedDevices())
            if (d.peerUuid == device)
                return true;

        return false;
    }

    // Asks the panel's own list, which also keeps devices that have gone offline until they are
    // forgotten.
    bool isListed (const DevicesPanel& panel, const juce::Uuid& device)
    {
        for (const auto& d : panel.getDevices())
            if (d.peerUuid == device)
                return true;

        return false;
    }

    // The row belongs to the panel and may be replaced when the rows are rebuilt, so look it up
    // again after a refresh instead of keeping the pointer. Null when no row shows the device.
    const DevicesPanel::Row* rowOf (const DevicesPanel& panel, const juce::Uuid& device)
    {
        for (auto* row : panel.getRows())
            if (row->getDevice().peerUuid == device)
                return row;

        return nullptr;
    }

    // Builds the page over one processor, with peers that join its room over the network. A test
    // fills either alone or room with its processors, then calls openPage, and starts phones or
    // the bridge as it needs them. The panel is mostly refreshed by hand, so that each check
    // follows a known refresh.
    struct DevicesPanelWindowTest : ::testing::Test
    {
        void SetUp() override
        {
            TAVO_REQUIRE_PRIVATE_NETWORK();

            // A skip here returns from SetUp before the world exists. GoogleTest then passes over
            // the test body but still calls TearDown, which copes because resetting an empty
            // pointer does nothing.
            if (! shell_test::hasDisplay())
                GTEST_SKIP() << "needs a display";

            world = std::make_unique<ProcessorWorld>();
        }

        void TearDown() override
        {
            // Users go before what they use: the window shows the page, and the page's parts refer
            // to a processor, so both must be gone before alone or room is reset.
            window.reset();
            page.reset();
            phones.clear();
            bridge.reset();
            alone.reset();
            room.reset();
            // Gives messages still queued by the peers and processors time to be delivered while
            // the world exists.
            tavo_test::runMessageLoopFor (100);
            world.reset();
        }

        // Opening a second page in one test needs window and then page reset first; otherwise
        // assigning page would destroy the old one while the old window still refers to it.
        void openPage (PluginProcessor& p)
        {
            page = std::make_unique<DevicesPage> (p);
            page->panel.onNotice = [this] (const juce::String& text) { notices.add (text); };
            window = std::make_unique<shell_test::ShellWindow> (*page, 1000, 640);
        }

        // The vector holds pointers, so the returned reference survives later calls that make the
        // vector grow. It ends when that phone's own entry is reset.
        shell_test::ProgramPeer& startPhone (const juce::String& name)
        {
            phones.push_back (std::make_unique<shell_test::ProgramPeer> ("Fingerloom", name, 1170, 2532));
            phones.back()->start();
            return *phones.back();
        }

        // The window's mouse calls take positions in the page, while the tests think in a row's or
        // button's own coordinates.
        juce::Point<float> inPage (const juce::Component& c, juce::Point<int> p) const
        {
            return page->getLocalPoint (&c, p).toFloat();
        }

        std::unique_ptr<ProcessorWorld> world;
        std::unique_ptr<shell_test::ThreeInstances> room;
        std::unique_ptr<PluginProcessor> alone;
        std::unique_ptr<gd_networking::peertest::BridgePeerDouble> bridge;
        std::vector<std::unique_ptr<shell_test::ProgramPeer>> phones;
        std::unique_ptr<DevicesPage> page;
        std::unique_ptr<shell_test::ShellWindow> window;
        // Oldest first. Repeated texts are kept, so the size alone shows whether a refresh gave
        // another notice.
        juce::StringArray notices;
    };
}

TEST (DevicesPanelLayoutTest, theInstallCardAt100PixelsHasItsSmallestCodesFlushLeftAndBadges13High)
{
    const auto layout = DevicesPanel::Install::layoutFor (100);
    // The two codes and the gap of 12 fill the width exactly: 44 + 12 + 44 = 100, which puts the
    // second code at 56.
    EXPECT_EQ (layout.codes[0].getWidth(), 44);
    EXPECT_EQ (layout.codes[0].getX(), 0);
    EXPECT_EQ (layout.codes[1].getX(), 56);
    EXPECT_EQ (layout.badges[0].getHeight(), 13);
    EXPECT_EQ (layout.badges[1].getY(), layout.codes[1].getBottom() + 6);

    // Wide enough, the codes stop at 120 and the pair is centred
    const auto wide = DevicesPanel::Install::layoutFor (400);
    EXPECT_EQ (wide.codes[0].getWidth(), 120);
    // The pair takes 2 * 120 + 12 = 252 of the 400, leaving 148, so the first code starts at 74.
    EXPECT_EQ (wide.codes[0].getX(), (400 - 240 - 12) / 2);
}

TEST_F (DevicesPanelWindowTest, picksNothingAtFirstThenTheDeviceThatConnectsAndFallsBackToTheNewestStillConnected)
{
    alone = std::make_unique<PluginProcessor>();
    auto& processor = *alone;
    processor.aloneTimerTick();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return processor.hasPlaceInRoom(); }, shell_test::shellNetworkWaitMs));

    // Nothing known: only the install card
    openPage (processor);
    auto& panel = page->panel;
    panel.shown = true;
    panel.rebuildRows();
    EXPECT_TRUE (panel.getInstallCard().isVisible());
    EXPECT_FALSE (panel.getConnectButton().isVisible());
    shell_test::keepScreenshot (panel, "devices-panel-install");

    auto& older = startPhone ("Older phone");
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return isConnected (processor, older.getUuid()); }, shell_test::shellNetworkWaitMs));

    // A fresh panel's first look picks nothing, connected devices or not
    window.reset();
    page.reset();
    openPage (processor);
    page->field.mapBounds = { -0.9f, -0.8f, 2.8f, 2.64f };
    page->field.refreshLayout();
    auto& fresh = page->panel;
    fresh.shown = true;
    // Without this check the empty selection below would prove little, as a panel that had not yet
    // heard of the phone would select nothing either.
    ASSERT_TRUE (isListed (fresh, older.getUuid()));
    EXPECT_TRUE (fresh.getSelected().isNull());

    auto& newer = startPhone ("Newer phone");
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return isConnected (processor, newer.getUuid()); }, shell_test::shellNetworkWaitMs));
    // Refreshing by hand makes the panel compare with its earlier look, in which only the older
    // phone was connected, so the newer one counts as just arrived.
    fresh.refresh();
    EXPECT_EQ (fresh.getSelected(), newer.getUuid());
    EXPECT_FALSE (fresh.getInstallCard().isVisible());
    EXPECT_TRUE (fresh.getHintLine().isVisible());

    // The selection brought the device a frame on the map, made by the overlay and still automatic
    const auto frame = page->overlay.findViewport (newer.getUuid());
    ASSERT_TRUE (frame.isValid());
    EXPECT_TRUE ((bool) frame["auto"]);
    EXPECT_EQ (frame[dp_ids::name].toString(), "Newer phone");
    tavo_test::runMessageLoopFor (100);
    shell_test::keepScreenshot (*page, "devices-panel-and-overlay");

    // The newer one leaves: back to the older one, the newest still connected
    const auto newerUuid = newer.getUuid();
    // This destroys the phone that newer refers to, which is why its uuid was copied first. An
    // empty entry stays at the end of the vector, and older remains valid.
    phones.back().reset();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return ! isConnected (processor, newerUuid); }, shell_test::shellNetworkWaitMs));
    fresh.refresh();
    EXPECT_EQ (fresh.getSelected(), older.getUuid());
    ASSERT_TRUE (isListed (fresh, newerUuid));

    // A right click on a connected device's row offers nothing
    const auto* olderRow = rowOf (fresh, older.getUuid());
    ASSERT_NE (olderRow, nullptr);
    window->rightClick (inPage (*olderRow, { 40, 10 }));
    // dismissAllActiveMenus returns true if a menu was open, so false shows that the right click
    // opened none.
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());

    // Picking the offline device shows FORGET; FORGET removes it from the list, its frame stays on the map
    const auto* offlineRow = rowOf (fresh, newerUuid);
    ASSERT_NE (offlineRow, nullptr);
    window->click (inPage (*offlineRow, { 40, 10 }));
    // The selection is awaited because the click may take effect only once the message loop runs.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return fresh.getSelected() == newerUuid; }, 1000));

    // The frames the selections made are in the list's summary now: no timer refresh rebuilds the rows mid-click
    fresh.refresh();
    // The refresh may have rebuilt the rows, so the pointer from before it can't be relied on.
    offlineRow = rowOf (fresh, newerUuid);
    ASSERT_NE (offlineRow, nullptr);
    ASSERT_TRUE (offlineRow->isSelected());
    auto& forget = const_cast<DevicesPanel::Row*> (offlineRow)->getForgetButton();
    ASSERT_TRUE (forget.isVisible());
    EXPECT_EQ (offlineRow->getHeight(), 102);
    shell_test::keepScreenshot (fresh, "devices-panel-offline-selected");

    // A row 40 px wide keeps FORGET inside it, 24 px wide
    auto& narrow = *const_cast<DevicesPanel::Row*> (offlineRow);
    const auto rowBounds = narrow.getBounds();
    // setSize lays the row out again at once, so the button's new bounds can be read on the next
    // line. With 8 px kept free on either side, 40 - 8 - 8 leaves 24; its bottom edge at 72 + 22 =
    // 94 leaves 8 of the row's 102.
    narrow.setSize (40, rowBounds.getHeight());
    EXPECT_EQ (forget.getBounds(), juce::Rectangle<int> (8, 72, 24, 22));
    // The row gets its real size back so that the click below lands on the button where a user
    // would find it.
    narrow.setBounds (rowBounds);

    window->click (inPage (forget, forget.getLocalBounds().getCentre()));
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return ! isListed (fresh, newerUuid); }, 2000));
    // Forgetting the selected device leaves nothing selected, unlike a disconnection, after which
    // the panel fell back to the older phone that is still connected.
    EXPECT_TRUE (fresh.getSelected().isNull());
    EXPECT_TRUE (isListed (fresh, older.getUuid()));
    EXPECT_TRUE (page->overlay.findViewport (newerUuid).isValid());
}

TEST_F (DevicesPanelWindowTest, theDawRecNoticeNamesChannel3OnceAndThenTheNewChannelAfterAProjectMovesTheTrackTo5)
{
    room = std::make_unique<shell_test::ThreeInstances>();
    ASSERT_TRUE (room->ready) << room->state;
    auto& third = (*room)[2];

    openPage (third);
    auto& panel = page->panel;
    panel.shown = true;
    EXPECT_FALSE (panel.getDawRecBox().isVisible());
    EXPECT_TRUE (notices.isEmpty());

    // A bridge joins and the room goes to DAW REC
    bridge = std::make_unique<gd_networking::peertest::BridgePeerDouble>();
    bridge->start();
    // The bridge has to be known to this instance before the map asks for DAW REC. The mode itself
    // changes some time after the property does, hence the second wait.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return ! third.getDaemonUuids().empty(); }, shell_test::shellNetworkWaitMs));
    third.getMap().setProperty (dp_ids::connection, "DAEMON", nullptr);
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return third.getConnectionMode() == gd_touchfield::SystemicProcessor::daemon; }, 5000));

    panel.refresh();
    // The first notice is the instruction with "DAW REC: " before it; later ones, after a channel
    // change, are worded differently.
    ASSERT_EQ (notices.size(), 1);
    EXPECT_EQ (notices[0], "DAW REC: In your DAW, set this track's MIDI input to GLIMMERDOVE, channel 3.");
    EXPECT_TRUE (panel.getDawRecBox().isVisible());
    shell_test::keepScreenshot (panel, "devices-panel-daw-rec");

    panel.refresh();
    EXPECT_EQ (notices.size(), 1) << "the same channel again says nothing";

    // The DAW restores a project in which this track's instance had channel 5
    juce::MemoryBlock chunk;
    // The saved state is read back as XML text, edited and restored, so the new id arrives the way
    // a host's project would bring it.
    third.getStateInformation (chunk);
    auto state = juce::ValueTree::fromXml (chunk.toString());
    ASSERT_TRUE (state.isValid());
    auto ownPluginIn = [&] (juce::ValueTree tree)
    {
        // Searches depth first and stops at the first match. The uuid is compared as well as the
        // type, since the saved map can hold the PLUGIN of other instances in the room. A
        // std::function is used because a lambda cannot call itself by name.
        std::function<juce::ValueTree (juce::ValueTree)> find = [&] (juce::ValueTree t) -> juce::ValueTree
        {
            if (t.hasType (dp_ids::PLUGIN) && juce::Uuid (t[dp_ids::peerUuid].toString()) == third.getUuid())
                return t;

            for (auto child : t)
                if (auto found = find (child); found.isValid())
                    return found;

            return {};
        };

        return find (tree);
    };

    auto saved = ownPluginIn (state);
    ASSERT_TRUE (saved.isValid());
    // A ValueTree is a handle to shared data, so this changes state too, and the text made from it
    // below carries the new id. Channels are numbered one above plugin ids: id 4 is channel 5.
    saved.setProperty (dp_ids::pluginId, 4, nullptr);
    const auto text = state.toXmlString();
    third.setStateInformation (text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return third.getPluginId() == 4; }, shell_test::shellNetworkWaitMs));

    panel.refresh();
    ASSERT_EQ (notices.size(), 2);
    EXPECT_EQ (notices[1], "This track's channel is now 5: set its MIDI input in your DAW to GLIMMERDOVE, channel 5.");
    EXPECT_EQ (panel.dawRecInstruction(), "In your DAW, set this track's MIDI input to GLIMMERDOVE, channel 5.");
}

TEST_F (DevicesPanelWindowTest, aFrameBeingDraggedWhenAnotherDeviceConnectsAndIsPickedStaysTheDraggedDevicesOwn)
{
    alone = std::make_unique<PluginProcessor>();
    auto& processor = *alone;
    processor.aloneTimerTick();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return processor.hasPlaceInRoom(); }, shell_test::shellNetworkWaitMs));

    openPage (processor);
    page->field.mapBounds = { -0.9f, -0.8f, 2.8f, 2.64f };
    page->field.refreshLayout();
    auto& panel = page->panel;
    panel.shown = true;

    // Reads the frame from the map afresh at each call, in map units. A device without a frame
    // gives a rectangle of zeros, as missing properties convert to 0.
    const auto frameOf = [&] (const juce::Uuid& device)
    {
        const auto v = page->overlay.findViewport (device);
        return juce::Rectangle<float> ((float) v[dp_ids::x], (float) v[dp_ids::y], (float) v[dp_ids::width], (float) v[dp_ids::height]);
    };

    auto& first = startPhone ("First phone");
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return isConnected (processor, first.getUuid()); }, shell_test::shellNetworkWaitMs));
    panel.refresh();
    ASSERT_EQ (panel.getSelected(), first.getUuid());
    const auto firstStart = frameOf (first.getUuid());

    // The user grabs the picked frame and moves it
    const auto grabbed = page->overlay.mapToOverlay (firstStart).getCentre();
    // The point is in overlay coordinates and goes to the window unconverted, which works because
    // the overlay sits at the page's top left corner.
    window->press (grabbed);
    ASSERT_TRUE (page->overlay.isDragging());
    window->drag (grabbed + juce::Point<float> (30.0f, 20.0f));

    // Mid-drag another device connects, and the panel picks it
    auto& second = startPhone ("Second phone");
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return isConnected (processor, second.getUuid()); }, shell_test::shellNetworkWaitMs));
    panel.refresh();
    // The selection has now left the device whose frame is held, so a drag that followed the
    // selection would move the wrong frame from here on.
    ASSERT_EQ (panel.getSelected(), second.getUuid());
    const auto secondStart = frameOf (second.getUuid());

    const auto target = grabbed + juce::Point<float> (120.0f, 80.0f);
    // The target is measured from the grabbed point, not from the earlier move, so the whole drag
    // comes to 120 by 80 pixels.
    window->drag (target);
    window->release (target);
    tavo_test::runMessageLoopFor (100);

    // The drag went on moving the frame it grabbed, to where it was let go; the new device's frame is untouched
    const auto firstEnd = frameOf (first.getUuid());
    EXPECT_EQ (frameOf (second.getUuid()), secondStart);
    EXPECT_NEAR (firstEnd.getWidth(), firstStart.getWidth(), 1.0e-3);
    EXPECT_GT (firstEnd.getX(), firstStart.getX());
    // The frame was grabbed at its centre, so the centre's shift is the frame's travel: it should
    // match the pointer's 120 pixels, with up to 20 either way accepted.
    EXPECT_NEAR (page->overlay.mapToOverlay (firstEnd).getCentreX() - grabbed.getX(), 120.0f, 20.0f);
}

TEST_F (DevicesPanelWindowTest, aTrackRestoredAtTheLastPluginIdIsNamedTheChannelAfterItInTheDawRecBoxNoticeAndRouteSwitch)
{
    room = std::make_unique<shell_test::ThreeInstances>();
    ASSERT_TRUE (room->ready) << room->state;
    auto& third = (*room)[2];

    openPage (third);
    auto& panel = page->panel;
    panel.shown = true;
    // Stands outside the page and follows the same processor, so it has to be refreshed separately
    // from the panel.
    RouteSwitch routeSwitch (third);

    bridge = std::make_unique<gd_networking::peertest::BridgePeerDouble>();
    bridge->start();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return routeSwitch.isBridgeHere(); }, shell_test::shellNetworkWaitMs));
    third.getMap().setProperty (dp_ids::connection, "DAEMON", nullptr);
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return third.getConnectionMode() == gd_touchfield::SystemicProcessor::daemon; }, 5000));
    panel.refresh();
    // Uses up the first notice, so that the restores below produce the wording for a changed
    // channel.
    ASSERT_EQ (notices.size(), 1);

    // A project that a peer's PLUGIN at the last int was saved in
    constexpr auto lastId = std::numeric_limits<int>::max();
    shell_test::restoreWithPluginId (third, lastId);

    // One above the largest int, 2147483647. The sum does not fit in an int, so the expected
    // channel is written out as text instead of computed from lastId.
    const juce::String channel ("2147483648");
    panel.refresh();
    ASSERT_EQ (notices.size(), 2);
    EXPECT_EQ (notices[1], "This track's channel is now " + channel + ": set its MIDI input in your DAW to GLIMMERDOVE, channel " + channel + ".");
    EXPECT_EQ (panel.dawRecInstruction(), "In your DAW, set this track's MIDI input to GLIMMERDOVE, channel " + channel + ".");
    EXPECT_TRUE (panel.getDawRecBox().isVisible());

    routeSwitch.refresh();
    EXPECT_EQ (routeSwitch.getTooltip(), "DAW REC: your pads go through your DAW, which can record them as MIDI. "
                                         "Set this track's MIDI input to GLIMMERDOVE, channel " + channel + ".");

    // Back to a channel of the sixteen: the notice and the switch follow again
    shell_test::restoreWithPluginId (third, 4);
    panel.refresh();
    routeSwitch.refresh();
    ASSERT_EQ (notices.size(), 3);
    EXPECT_EQ (notices[2], "This track's channel is now 5: set its MIDI input in your DAW to GLIMMERDOVE, channel 5.");
    // Id 4 gives channel 5 again, which shows that the switch does not hold on to the large
    // number.
    EXPECT_TRUE (routeSwitch.getTooltip().endsWith ("channel 5.")) << routeSwitch.getTooltip();
}
