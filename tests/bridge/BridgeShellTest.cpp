/*
 * Tests the bridge's window layout, tray menu, tray icon, desktop theme check and room tiles. The
 * window and menu tests build a real MainComponent through BridgeFixture, set the rooms switch and
 * any stored room before makeBridge, and then compare areas, menu rows or pixels with tables of
 * expected values. The icon and theme tests need no bridge and call the static functions directly.
 * Menus are first flattened into MenuRow values, so that a whole menu can be compared at once.
 */
#include "BridgeFixture.h"

#include <FingerloomDaemonApplication.h>

#include <gd_networking/Diagnostics.h>

using bridge_test::BridgeFixture;

namespace
{
    // A plain copy of the parts of a menu item that the tests compare, in the order in which the
    // tables below list them.
    struct MenuRow
    {
        int id;
        juce::String text;
        bool enabled, ticked, hasSubMenu, separator;

        bool operator== (const MenuRow& o) const
        {
            return id == o.id && text == o.text && enabled == o.enabled && ticked == o.ticked
                   && hasSubMenu == o.hasSubMenu && separator == o.separator;
        }
    };

    // Lets GoogleTest print rows when a comparison fails. It has to be in MenuRow's own namespace
    // to be found.
    std::ostream& operator<< (std::ostream& os, const MenuRow& r)
    {
        return os << "{" << r.id << " \"" << r.text << "\" enabled " << r.enabled << " ticked " << r.ticked
                  << " sub " << r.hasSubMenu << " sep " << r.separator << "}";
    }

    std::vector<MenuRow> rowsOf (const juce::PopupMenu& menu)
    {
        std::vector<MenuRow> rows;

        // The iterator is not told to recurse, so the rows of a submenu are left out and have to
        // be read through subMenuOf.
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            rows.push_back ({ item.itemID, item.text, item.isEnabled, item.isTicked, item.subMenu != nullptr, item.isSeparator });
        }

        return rows;
    }

    // Returns the first submenu, or null if there is none. The menu owns it, so the menu passed in
    // must stay alive while the pointer is used.
    const juce::PopupMenu* subMenuOf (const juce::PopupMenu& menu)
    {
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().subMenu != nullptr)
                return it.getItem().subMenu.get();

        return nullptr;
    }

    juce::Rectangle<int> rect (int x, int y, int w, int h) { return { x, y, w, h }; }
}

TEST_F (BridgeFixture, windowRectanglesFollowTheRoomsSwitchAndTheHeight)
{
    struct LayoutCase
    {
        bool roomsOn;
        int height;
        juce::Rectangle<int> header, roomsPanel, tiles, diagnosticsPanel, diagnostics;
    };

    // The numbers follow from a margin of 8 px: 600 - 16 = 584 wide. With rooms on, the header
    // ends at 52, the rooms panel runs from 60 to 206 and the diagnostics panel from 214 to 392.
    // The tiles keep 6 px from the panel's sides and bottom and start 34 px below its top: 60 + 34
    // = 94. With rooms off the panel is 40 high and the diagnostics panel moves up to 108.
    const LayoutCase cases[] = {
        { true,  400, rect (8, 8, 584, 44), rect (8, 60, 584, 146), rect (14, 94, 572, 106), rect (8, 214, 584, 178), rect (14, 220, 572, 166) },
        { false, 400, rect (8, 8, 584, 44), rect (8, 60, 584, 40),  {},                       rect (8, 108, 584, 284), rect (14, 114, 572, 272) },
        // Under 60 pixels the header takes everything
        { true,  50,  rect (8, 8, 584, 34), rect (8, 50, 584, 0),   rect (14, 56, 572, 0),    rect (8, 50, 584, 0),    rect (14, 56, 572, 0) },
    };

    for (const auto& c : cases)
    {
        gd_networking::SessionRooms::setEnabled (c.roomsOn);
        makeBridge();
        bridge->setSize (600, c.height);
        // setSize calls resized only when the size changes, so this covers a bridge that already
        // has the size asked for.
        bridge->resized();

        const auto label = juce::String (c.roomsOn ? "rooms on, " : "rooms off, ") + juce::String (c.height);
        EXPECT_EQ (bridge->getHeaderArea(), c.header) << label;
        EXPECT_EQ (bridge->getRoomsPanelArea(), c.roomsPanel) << label;
        EXPECT_EQ (bridge->getRoomTiles().isVisible(), c.roomsOn) << label;

        // With rooms off the tiles are hidden and the table holds an empty rectangle, which is not
        // meant to be compared.
        if (c.roomsOn)
            EXPECT_EQ (bridge->getRoomTiles().getBounds(), c.tiles) << label;

        EXPECT_EQ (bridge->getDiagnosticsPanelArea(), c.diagnosticsPanel) << label;
        // The height is held at 0 or more, so that a window too low for the panel is judged by
        // position and width.
        EXPECT_EQ (bridge->getDiagnosticsPanel().getBounds().withHeight (std::max (0, bridge->getDiagnosticsPanel().getHeight())), c.diagnostics) << label;
        EXPECT_EQ (bridge->getSessionRoomsSwitch().getY(), c.roomsPanel.getY() + 8) << label;
        // makeBridge builds the new bridge before it lets go of the old one; without this, two
        // would exist at once.
        bridge.reset();
    }
}

TEST_F (BridgeFixture, switchingRoomsOffHidesTheTilesAndShrinksTheRoomsPanel)
{
    gd_networking::SessionRooms::setEnabled (true);
    makeBridge();
    EXPECT_EQ (bridge->getRoomsPanelArea(), rect (8, 60, 584, 146));

    // Goes through the running bridge's own handler, so the setting, the switch, the tiles and the
    // layout all have to follow without a rebuild.
    bridge->onSessionRoomsSwitch (false);
    EXPECT_FALSE (gd_networking::SessionRooms::isEnabled());
    EXPECT_FALSE (bridge->getRoomTiles().isVisible());
    EXPECT_FALSE (bridge->getSessionRoomsSwitch().on);
    EXPECT_EQ (bridge->getRoomsPanelArea(), rect (8, 60, 584, 40));
    // No room was stored beforehand, so this is also the room that a bridge without a setting
    // uses.
    EXPECT_EQ (bridge->getRoom(), 1);
}

TEST_F (BridgeFixture, trayMenuHasTheRoomMenuOnlyWithRoomsOn)
{
    using Row = MenuRow;
    // The tick on the log item depends on the current state, so the expected row is built from
    // that state and not from a fixed value.
    const auto logOn = gd_networking::Diagnostics::isEnabled();
    const std::vector<Row> common {
        { 2, "Keep a diagnostics log", true, logOn, false, false },
        { 3, "Save diagnostic report...", true, false, false, false },
        { 0, "", true, false, false, true },
        { 1, "Quit", true, false, false, false },
    };

    gd_networking::SessionRooms::setEnabled (false);
    makeBridge();
    EXPECT_EQ (rowsOf (TrayMenu::build (bridge.get())), common);
    bridge.reset();

    gd_networking::SessionRooms::setEnabled (true);
    // Stored before makeBridge, because the bridge under test has to find the room when it starts.
    writeRoomSetting (3);
    makeBridge();

    // The room row that opens the submenu has id 0, like a separator, so it is not an action of
    // its own. These two rows stand in front of the ones both menus share.
    auto withRooms = std::vector<Row> { { 0, "Room 3", true, false, true, false }, { 0, "", true, false, false, true } };
    withRooms.insert (withRooms.end(), common.begin(), common.end());
    // Kept in a variable because the submenu read below belongs to it.
    const auto menu = TrayMenu::build (bridge.get());
    EXPECT_EQ (rowsOf (menu), withRooms);

    const auto* rooms = subMenuOf (menu);
    ASSERT_NE (rooms, nullptr);
    const auto roomRows = rowsOf (*rooms);
    ASSERT_EQ (roomRows.size(), 16u);

    for (int room = 1; room <= 16; ++room)
    {
        const auto& row = roomRows[(size_t) room - 1];
        // Room ids run from 101 to 116, which keeps them apart from the actions 1 to 3.
        EXPECT_EQ (row.id, 100 + room);
        EXPECT_TRUE (row.enabled);
        EXPECT_EQ (row.ticked, room == 3) << room;
        // Our own room's tile shows our own preview, whose only peer is the bridge; nobody is in the others
        EXPECT_EQ (row.text, room == 3 ? juce::String ("3 - GLIMMERDOVE") : juce::String (room) + " - empty") << room;
    }

    // Without a main component nothing can be saved
    EXPECT_FALSE (rowsOf (TrayMenu::build (nullptr))[1].enabled);
}

TEST_F (BridgeFixture, trayMenuItemsActAsTheTableSays)
{
    gd_networking::SessionRooms::setEnabled (true);
    makeBridge();
    auto quits = 0;
    const std::function<void()> quit = [&quits] { ++quits; };

    // 105 is room 5, which has to be both current and stored after the call. Of the ids tried
    // next, 100 and 117 lie just outside the room range of 101 to 116.
    TrayMenu::handleResult (105, bridge.get(), quit);
    EXPECT_EQ (bridge->getRoom(), 5);
    EXPECT_EQ (readRoomSetting(), 5);

    // Dismissed, unknown, and rooms without a main component: nothing
    for (const auto id : { 0, 4, 100, 117 })
        TrayMenu::handleResult (id, bridge.get(), quit);

    // 107 would be a valid room, but there is no bridge to move, so the existing one has to stay
    // in room 5.
    TrayMenu::handleResult (107, nullptr, quit);
    EXPECT_EQ (bridge->getRoom(), 5);
    EXPECT_EQ (quits, 0);

    TrayMenu::handleResult (1, bridge.get(), quit);
    EXPECT_EQ (quits, 1);

    // The item is chosen twice, so the log setting is checked in both directions and left as it
    // was found.
    const auto wasOn = gd_networking::Diagnostics::isEnabled();
    TrayMenu::handleResult (2, bridge.get(), quit);
    EXPECT_NE (gd_networking::Diagnostics::isEnabled(), wasOn);
    TrayMenu::handleResult (2, bridge.get(), quit);
    EXPECT_EQ (gd_networking::Diagnostics::isEnabled(), wasOn);
}

TEST (BridgeTrayIcon, iconIsSixteenTimesTheScaleWhiteOnDarkBlackOnLight)
{
    struct IconCase { double scale; bool light; int size; juce::Colour tint; };
    const auto source = FingerloomDaemonApplication::TaskbarIcon::makeSourceImage();
    ASSERT_EQ (source.getWidth(), 512);

    // The size is 16 times the scale, so 1.5 gives 24. A scale of 0.75 would give 12, but the icon
    // is expected to stay at 16.
    for (const auto& c : { IconCase { 1.0, false, 16, juce::Colours::white }, IconCase { 1.5, false, 24, juce::Colours::white },
                           IconCase { 1.5, true, 24, juce::Colours::black }, IconCase { 2.0, true, 32, juce::Colours::black },
                           IconCase { 0.75, false, 16, juce::Colours::white } })
    {
        const auto icon = FingerloomDaemonApplication::TaskbarIcon::makeIconImage (source, c.scale, c.light);
        ASSERT_EQ (icon.getWidth(), c.size) << c.scale;
        ASSERT_EQ (icon.getHeight(), c.size) << c.scale;

        auto opaque = 0, clear = 0;

        for (int y = 0; y < c.size; ++y)
        {
            for (int x = 0; x < c.size; ++x)
            {
                const auto pixel = icon.getPixelAt (x, y);

                // A fully transparent pixel carries no colour to compare, so it is just counted.
                if (pixel.getAlpha() == 0)
                {
                    ++clear;
                    continue;
                }

                // Counts the fully covered pixels. The colour check that follows leaves out faint
                // ones: JUCE keeps ARGB pixels premultiplied, and at a low alpha too little of the
                // colour is left to compare closely.
                opaque += pixel.getAlpha() == 255 ? 1 : 0;

                // Every visible pixel is the tint, whatever its coverage
                if (pixel.getAlpha() > 64)
                    EXPECT_LE (std::abs (pixel.getBrightness() - c.tint.getBrightness()), 0.02f) << c.scale << " " << x << "," << y;
            }
        }

        // The shape survives the scaling: some pixels fully covered, some empty
        EXPECT_GT (opaque, 0) << c.scale;
        EXPECT_GT (clear, 0) << c.scale;
    }
}

TEST (BridgeTrayIcon, onlyAnExplicitLightPreferenceMakesTheDesktopLight)
{
    struct SchemeCase { const char* setting; bool light; };

    // The quoted values ending in a line break have the form in which gsettings prints a string,
    // and the bare one has to be understood too. An empty answer and an error message count as
    // dark, just as an explicit default does.
    for (const auto& c : { SchemeCase { "'prefer-light'\n", true }, SchemeCase { "prefer-light", true },
                           SchemeCase { "'prefer-dark'\n", false }, SchemeCase { "'default'\n", false },
                           SchemeCase { "", false }, SchemeCase { "No such key \"color-scheme\"", false } })
        EXPECT_EQ (DesktopTheme::isLightScheme (c.setting), c.light) << c.setting;
}

TEST (BridgeTrayIcon, aDesktopThatTakesTooLongToAnswerCountsAsDarkWithinTheReadTime)
{
    // The desktop's settings tool as PATH finds it: one that answers at once, one that answers and then hangs on
    // with its output open, one that hangs without a word
    struct ToolCase { const char* name; const char* script; bool light; };

    tavo_test::TemporaryFolder folder;
    const auto tool = folder.getFile().getChildFile ("gsettings");

    struct PathFor
    {
        // Members are initialised before this body runs, so previous already holds the old PATH
        // when it is replaced.
        explicit PathFor (const juce::File& f) { setenv ("PATH", f.getFullPathName().toRawUTF8(), 1); }
        // Restores PATH even when an ASSERT leaves the test early, and before the temporary folder
        // is removed, because path is declared after folder.
        ~PathFor()                             { setenv ("PATH", previous.toRawUTF8(), 1); }
        const juce::String previous { std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "" };
    } path (folder.getFile());

    // PATH now holds nothing but the temporary folder, so sleep is named by its full path. exec
    // makes the sleeping program take the shell's place, so the tool stays a single process. The
    // second case shows that the right answer does not count while the tool has not ended.
    for (const auto& c : { ToolCase { "answers", "echo \"'prefer-light'\"\n", true },
                           ToolCase { "answers and hangs", "echo \"'prefer-light'\"\nexec /bin/sleep 8\n", false },
                           ToolCase { "hangs", "exec /bin/sleep 8\n", false } })
    {
        SCOPED_TRACE (c.name);
        // Written without a byte order mark and with plain line feeds; either of the two could
        // keep the system from running the script by its first line.
        ASSERT_TRUE (tool.replaceWithText (juce::String ("#!/bin/sh\n") + c.script, false, false, "\n"));
        ASSERT_TRUE (tool.setExecutePermission (true));

        const auto started = juce::Time::getMillisecondCounterHiRes();
        EXPECT_EQ (DesktopTheme::isSystemLightTheme(), c.light);
        // Well under the 8 seconds the hanging tools sleep, so a call that waited for them to end
        // would fail here.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 3000.0);
    }
}

TEST_F (BridgeFixture, windowPaintsItsPanelsOnTheBackground)
{
    gd_networking::SessionRooms::setEnabled (true);
    makeBridge();
    // At scale 1 the picture's pixels are the bridge's own coordinates, which the table below
    // relies on.
    const auto image = bridge->createComponentSnapshot (bridge->getLocalBounds(), true, 1.0f);

    // TAVO_SNAPSHOT_DIR keeps the picture for a look
    if (const auto folder = juce::SystemStats::getEnvironmentVariable ("TAVO_SNAPSHOT_DIR", {}); folder.isNotEmpty())
    {
        juce::FileOutputStream out (juce::File (folder).getChildFile ("bridge-window.png"));
        // JUCE opens an existing file for appending, so the stream has to go back to the start and
        // cut off the old picture.
        out.setPosition (0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    // The points fit the layout 600 wide and 400 high: the rooms panel ends at 206 and the
    // diagnostics panel spans 214 to 392, so y 210 falls into the gap and 390 just inside the
    // lower panel.
    struct PixelCase { int x, y; juce::uint32 argb; };

    for (const auto& c : { PixelCase { 2, 2, 0xff0f0f10 },       // background
                           PixelCase { 4, 100, 0xff0f0f10 },     // left of the rooms panel
                           PixelCase { 300, 62, 0xff18181a },    // rooms panel, above the switch
                           PixelCase { 300, 390, 0xff18181a },   // diagnostics panel, its bottom edge
                           PixelCase { 300, 210, 0xff0f0f10 },   // the gap between the panels
                           PixelCase { 18, 120, 0xfff3f3f5 },    // room 1's tile, ours: its outline
                           PixelCase { 93, 120, 0xff0f0f10 } })  // room 2's tile, empty
        EXPECT_EQ (image.getPixelAt (c.x, c.y).getARGB(), c.argb) << c.x << "," << c.y;
}

TEST_F (BridgeFixture, roomTilesDrawEmptyHoveredAndOwnRoomsInTheBridgesColours)
{
    using gd_touchfield::RoomTile;
    gd_networking::SessionRooms::setEnabled (true);
    makeBridge();

    struct TileCase { const char* label; int kind; bool isCurrent, hovered; juce::uint32 fill, edge; };

    // Hovering changes the fill and leaves the outline alone, so the own room keeps its bright
    // edge under the pointer. For the other rooms the edge is the same colour as the fill.
    const TileCase cases[] = {
        { "empty",                RoomTile::empty,           false, false, RoomTiles::emptyColour,   RoomTiles::emptyColour },
        { "empty, hovered",       RoomTile::empty,           false, true,  RoomTiles::hoveredColour, RoomTiles::hoveredColour },
        { "peers",                RoomTile::peersOnly,       false, false, RoomTiles::filledColour,  RoomTiles::filledColour },
        { "peers, hovered",       RoomTile::peersOnly,       false, true,  RoomTiles::hoveredColour, RoomTiles::hoveredColour },
        { "own room",             RoomTile::peersOnly,       true,  false, RoomTiles::filledColour,  RoomTiles::brightTextColour },
        { "own room, hovered",    RoomTile::peersOnly,       true,  true,  RoomTiles::hoveredColour, RoomTiles::brightTextColour },
        { "own room, no map",     RoomTile::previewWithoutPads, true, false, RoomTiles::filledColour, RoomTiles::brightTextColour },
    };

    auto& tiles = bridge->getRoomTiles();
    const juce::Rectangle<float> area (0.0f, 0.0f, 67.0f, 47.0f);

    for (const auto& c : cases)
    {
        RoomTile tile;
        tile.room = 7;
        tile.kind = c.kind;
        tile.isCurrent = c.isCurrent;
        // An empty room gets no text, so what is found in its label strip must come from paintTile
        // itself.
        tile.text = c.kind == RoomTile::empty ? juce::String() : juce::String ("2 peers");

        juce::Image image (juce::Image::ARGB, 67, 47, true);
        {
            // The Graphics goes out of scope before the pixels are read, so the drawing is
            // complete by then.
            juce::Graphics g (image);
            tiles.paintTile (g, tile, area, c.hovered);
        }

        // Left of the texts, halfway down: the fill; the outermost column: the own room's outline or the fill
        EXPECT_EQ (image.getPixelAt (4, 23).getARGB(), c.fill) << c.label;
        EXPECT_EQ (image.getPixelAt (0, 23).getARGB(), c.edge) << c.label;

        // The label strip holds text: "EMPTY" for an empty room, the label otherwise
        auto textPixels = 0;

        // The strip is 13 px high and ends 6 px above the bottom edge: rows 28 to 40, and columns
        // 6 to 60. A pixel that differs from the expected fill counts as text, which also works on
        // hovered tiles.
        for (int y = 47 - 6 - 13; y < 47 - 6; ++y)
            for (int x = 6; x < 61; ++x)
                textPixels += image.getPixelAt (x, y).getARGB() != c.fill ? 1 : 0;

        EXPECT_GT (textPixels, 10) << c.label;
    }
}

TEST_F (BridgeFixture, aClickOnARoomTileMovesTheBridgeThereAndTheMenuLabelsItsRooms)
{
    gd_networking::SessionRooms::setEnabled (true);
    // Starts from a stored room 1, so that both the unchanged room after the first gesture and the
    // move after the second can be told apart.
    writeRoomSetting (1);
    makeBridge();
    bridge->setSize (600, 400);
    bridge->resized();

    auto& tiles = bridge->getRoomTiles();
    // The presses below aim at tile centres, so the test stops here if the tiles are not where the
    // layout puts them.
    ASSERT_EQ (tiles.getBounds(), rect (14, 94, 572, 106));

    // A press on 3 released on 4 chooses nothing; a click on 5 moves there
    tiles.pressAt (tiles.tileBounds (3).getCentre());
    tiles.releaseAt (tiles.tileBounds (4).getCentre(), true, false);
    EXPECT_EQ (bridge->getRoom(), 1);

    // Press and release on the same tile make a click, and the new room has to reach the settings
    // file as well as the bridge.
    tiles.pressAt (tiles.tileBounds (5).getCentre());
    tiles.releaseAt (tiles.tileBounds (5).getCentre(), false, false);
    EXPECT_EQ (bridge->getRoom(), 5);
    EXPECT_EQ (readRoomSetting(), 5);

    // The menu's label of a room is its tile's: empty, or the tile's text
    EXPECT_EQ (bridge->roomMenuLabel (2), "2 - empty");
    EXPECT_EQ (bridge->roomMenuLabel (5), "5 - " + gd_touchfield::makeRoomTile (*bridge, 5).text);
    // Without this, the comparison above would also pass with an empty text on both sides.
    EXPECT_TRUE (gd_touchfield::makeRoomTile (*bridge, 5).text.isNotEmpty());
}
