// The ROOMS view: the tiles' layout numbers, another room's preview reaching its tile, and a click that moves this
// instance to that room and records it in "lastRoom.txt".

#include "ShellTestSupport.h"

#include <gd_touchfield/TouchFieldIds.h>
#include <model/Settings.h>
#include <ui/shell/RoomsPanel.h>

using namespace processor_test;

namespace
{
    namespace rp_ids = gd_touchfield::TouchFieldIds;
}

TEST (RoomsPanelLayoutTest, tilesAre94WideAnd325HighIn448PixelsAndNeverBelowOnePixelHigh)
{
    EXPECT_NEAR (tavo::ui::RoomsPanel::tileWidthFor (448), 94.0f, 1.0e-4);
    EXPECT_EQ (tavo::ui::RoomsPanel::tilesHeightFor (448), 325);
    EXPECT_EQ (tavo::ui::RoomsPanel::tilesHeightFor (72), 24);
    // A panel without any width still gets a height of 1, so the result is not zero or negative.
    EXPECT_EQ (tavo::ui::RoomsPanel::tilesHeightFor (0), 1);
}

TEST (RoomsPanelWindowTest, showsTheOtherRoomsPreviewAndAClickMovesThisInstanceThereAndRecordsIt)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    if (! shell_test::hasDisplay())
        GTEST_SKIP() << "needs a display";

    ProcessorWorld world;
    PluginProcessor here, there;
    here.aloneTimerTick();
    // A place in the room and a PLUGIN of its own come over the network, so both are waited for
    // before the instances are made to meet.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return here.hasPlaceInRoom() && here.findOwnPlugin().isValid(); }, shell_test::shellNetworkWaitMs));
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return shell_test::haveMet (here, there) && there.findOwnPlugin().isValid(); },
                                                 shell_test::shellNetworkWaitMs));

    // The other instance goes to room 2 and plays a pad there
    there.setRoom (2);
    // Changing rooms takes time as well. The pad below goes into the PLUGIN that the instance
    // holds in room 2, and an invalid tree would take no child.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return there.getRoom() == 2 && there.hasPlaceInRoom() && there.findOwnPlugin().isValid(); },
                                                 shell_test::shellNetworkWaitMs));
    there.findOwnPlugin().appendChild (node (rp_ids::PAD, { { rp_ids::widgetId, 3 }, { rp_ids::x, 0.1 }, { rp_ids::y, 0.1 },
                                                             { rp_ids::width, 0.5 }, { rp_ids::height, 0.5 } }), nullptr);

    tavo::ui::RoomsPanel panel (here);
    std::vector<int> picked;
    int closes = 0;
    // Notes the pick and records the room through saveLastRoom, whose file is read back at the end
    // of the test.
    panel.onRoomPicked = [&] (int room) { picked.push_back (room); here.saveLastRoom (room); };
    panel.onClose = [&] { ++closes; };
    // Declared after the panel, so it is destroyed before the panel it shows, and the panel before
    // the processors.
    shell_test::ShellWindow window (panel, 448, 480);

    auto& tiles = panel.getTiles();
    // The tiles are 325 high at a panel width of 448, plus 16, and 416 wide, the panel's width
    // less 32.
    EXPECT_EQ (tiles.getHeight(), 325 + 16);
    EXPECT_EQ (tiles.getWidth(), 448 - 32);
    EXPECT_NEAR (tiles.tileBounds (1).getWidth(), 94.0f, 1.0e-3);

    // The preview of a room this instance is not in arrives over the network, so the tile's kind
    // is polled until the pad shows up in it.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&]
    {
        return gd_touchfield::makeRoomTile (here, 2).kind == gd_touchfield::RoomTile::previewWithPads;
    }, shell_test::shellNetworkWaitMs));
    EXPECT_TRUE (tiles.isWatching());
    // No instance has gone to room 3, so its tile has nothing to preview.
    EXPECT_EQ (gd_touchfield::makeRoomTile (here, 3).kind, gd_touchfield::RoomTile::empty);
    panel.repaint();
    tavo_test::runMessageLoopFor (100);
    shell_test::keepScreenshot (panel, "rooms-panel");

    // CLOSE, then room 2's tile
    auto& close = panel.getCloseButton();
    // The button's centre is turned into the panel's coordinates before the click. Closing must
    // not count as picking a room.
    window.click (panel.getLocalPoint (&close, close.getLocalBounds().getCentre()).toFloat());
    EXPECT_EQ (closes, 1);
    EXPECT_TRUE (picked.empty());

    // Tile bounds are asked for by room number, so 2 is room 2 and not the third tile.
    window.click (panel.getLocalPoint (&tiles, tiles.tileBounds (2).getCentre()));
    ASSERT_EQ (picked, std::vector<int> { 2 });
    EXPECT_EQ (here.getRoom(), 2);
    // Checks the recorded room twice, as the text in the file and through the function that reads
    // it back.
    EXPECT_EQ (getLastRoomFile().loadFileAsString().trim(), "2");
    EXPECT_EQ (readLastRoom(), 2);
}
