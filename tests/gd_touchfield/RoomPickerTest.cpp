// The room picker: its grid, the tiles it makes of the peer's rooms, the miniatures it draws of previews (from
// well-formed ones to hostile ones), and, in a real window, the mouse and touch rules and the preview watching
// that follows whether the picker shows.

#include <gd_touchfield/RoomPicker.h>
#include <gd_touchfield/RoomPreview.h>

#include <TestSupport.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace room_picker_test
{
    using gd_touchfield::RoomPicker;
    using gd_touchfield::RoomTile;

    // A peer whose preview is whatever tree the test last put into content, so a test sets content
    // and then asks the picker code for a tile. None of the tests here starts it; they just set
    // its room or let pickers watch through it.
    class TilePeer : public gd_networking::Peer
    {
    public:
        // Both calls run while content and the overrides below still exist. Once the base
        // destructor runs, virtual calls no longer reach this class.
        ~TilePeer() override    { stopWatchingRooms(); stop(); }

        // The name "Picker" matters: it comes back as the text of the own room's tile.
        gd_networking::PeerVersion getPeerVersion() override  { return { "Picker", 1, 0, 1, false }; }
        gd_networking::PeerContext getPeerContext() override  { return {}; }
        juce::ValueTree getRoomPreviewContent() override      { return content; }

        juce::ValueTree content;
    };

    // Makes one PAD in map units. The properties in more are set last, so they add to the four of
    // the geometry or replace one of the same name.
    juce::ValueTree previewPad (float x, float y, float w, float h, std::initializer_list<std::pair<const char*, juce::var>> more = {})
    {
        juce::ValueTree made ("PAD", { { "x", x }, { "y", y }, { "width", w }, { "height", h } });

        for (const auto& [name, value] : more)
            made.setProperty (name, value, nullptr);

        return made;
    }

    // The list's order becomes the child order, which decides which pads come first when a preview
    // is cut off. A ValueTree node has one parent at most, so each call needs freshly made pads.
    juce::ValueTree previewPads (std::initializer_list<juce::ValueTree> children)
    {
        juce::ValueTree made ("PADS");

        for (const auto& child : children)
            made.appendChild (child, nullptr);

        return made;
    }

    juce::ValueTree previewPeer (const juce::String& name, const juce::String& host, bool holder)
    {
        return juce::ValueTree ("PEER", { { "name", name }, { "hostName", host }, { "isSessionHolder", holder } });
    }

    juce::Image paintedPreview (const juce::ValueTree& content, int width, int height)
    {
        // The last argument clears the image, so a pixel nobody painted reads as 0x00000000 and
        // the tests can tell bare ground from drawn pads.
        juce::Image image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (image);
        gd_touchfield::paintMapPreview (g, content, { 0.0f, 0.0f, (float) width, (float) height });
        return image;
    }

    RoomPicker::Style styleWithColumns (int columns)
    {
        RoomPicker::Style style;
        style.columns = columns;
        return style;
    }
}

using namespace room_picker_test;

//==============================================================================
TEST (RoomPicker, laysTheSixteenTilesOutInItsGrid)
{
    // The expected values follow from a gap of 8 around and between the tiles. With 4 columns in
    // 400 x 300, a tile is (400 - 5 x 8) / 4 = 90 wide and (300 - 5 x 8) / 4 = 65 high. Room 6
    // lies in the second column and second row, so at x = 8 + 98 = 106 and y = 8 + 73 = 81.
    struct Case { int columns; int room; juce::Rectangle<float> expected; };
    // Rooms count from 1 to 16; 0 and 17 lie just outside and give an empty rectangle.
    const Case cases[] {
        { 4, 1, { 8.0f, 8.0f, 90.0f, 65.0f } },
        { 4, 6, { 106.0f, 81.0f, 90.0f, 65.0f } },
        { 4, 16, { 302.0f, 227.0f, 90.0f, 65.0f } },
        // Below two columns, one: 16 rows of (300 - 17 x 8) / 16 = 10.25
        { 1, 1, { 8.0f, 8.0f, 384.0f, 10.25f } },
        { 0, 16, { 8.0f, 8.0f + 15.0f * 18.25f, 384.0f, 10.25f } },
        { -3, 2, { 8.0f, 26.25f, 384.0f, 10.25f } },
        // 5 columns need 4 rows, the last one holds room 16 alone
        { 5, 16, { 8.0f, 227.0f, (400.0f - 48.0f) / 5.0f, 65.0f } },
        { 4, 0, {} },
        { 4, 17, {} },
    };

    TilePeer peer;

    for (const auto& c : cases)
    {
        // The column count goes in through the style at construction, so each case gets its own
        // picker. It needs its size before it is asked for tile bounds.
        RoomPicker picker (peer, styleWithColumns (c.columns));
        picker.setSize (400, 300);
        const auto got = picker.tileBounds (c.room);
        // An exact comparison of floats: steps such as 10.25 and 18.25 have exact binary values,
        // and the width of 70.4 is written as the division that yields it.
        EXPECT_EQ (got, c.expected) << c.columns << " columns, room " << c.room << ": " << got.toString();
    }
}

TEST (RoomPicker, findsTheRoomUnderAPointAndNoneInTheGaps)
{
    TilePeer peer;
    RoomPicker picker (peer, styleWithColumns (4));
    picker.setSize (400, 300);

    // Room 1 covers x from 8 up to but not including 98, and y from 8 up to 73. The next column
    // begins at 106, so x = 98 falls into the gap. Points in the outer margin or beyond the
    // component give 0, the value for no room.
    const std::pair<juce::Point<float>, int> cases[] {
        { { 8.0f, 8.0f }, 1 },          // a tile's left and top edges belong to it
        { { 97.9f, 72.9f }, 1 },
        { { 98.0f, 40.0f }, 0 },        // its right edge does not: the gap
        { { 110.0f, 100.0f }, 6 },
        { { 391.0f, 291.0f }, 16 },
        { { 4.0f, 4.0f }, 0 },
        { { 500.0f, 100.0f }, 0 },
    };

    for (const auto& [point, room] : cases)
        EXPECT_EQ (picker.roomAt (point), room) << point.toString();
}

TEST (RoomPicker, describesPeersWithTheSessionHolderFirstAndSharedNamesCounted)
{
    // Builds the PEERS tree in the order given, so that a case can put the session holder anywhere
    // but first.
    const auto describe = [] (std::initializer_list<juce::ValueTree> entries)
    {
        juce::ValueTree peers ("PEERS");

        for (const auto& entry : entries)
            peers.appendChild (entry, nullptr);

        return gd_touchfield::describePeers (peers);
    };

    // TAVO comes second but moves to the front as the holder, with its host name after "on". The
    // two Fingerlooms merge at the place of the first one, and an empty host name adds nothing.
    EXPECT_EQ (describe ({ previewPeer ("Fingerloom", "", false), previewPeer ("TAVO", "studio", true),
                           previewPeer ("Fingerloom", "", false), previewPeer ("Erae", "", false) }),
               "TAVO on studio, Fingerloom x2, Erae");
    // The holder keeps an entry of its own: a peer of the same name is listed beside it, not
    // counted into "TAVO x2".
    EXPECT_EQ (describe ({ previewPeer ("TAVO", "", true), previewPeer ("TAVO", "", false) }), "TAVO, TAVO");
    // Without a holder nothing moves to the front, and equal names merge even when others stand
    // between them.
    EXPECT_EQ (describe ({ previewPeer ("a", "", false), previewPeer ("b", "", false), previewPeer ("a", "", false),
                           previewPeer ("c", "", false), previewPeer ("b", "", false), previewPeer ("a", "", false) }),
               "a x3, b x2, c");
    EXPECT_EQ (describe ({}), "");
}

TEST (RoomPicker, fitsAndCentresAPreviewsPads)
{
    // Each pad has the same colour for outline and background, so a sample near an edge gives the
    // same value whether it hits the line or the fill.
    const auto content = previewPads ({ previewPad (0, 0, 1, 1, { { "bgColour", "ffff0000" }, { "colour", "ffff0000" } }),
                                 previewPad (1, 0, 1, 1, { { "bgColour", "ff0000ff" }, { "colour", "ff0000ff" } }) });
    // The pads span 2 x 1 map units. In 100 x 100 pixels the smaller of 100 / 2 and 100 / 1 is the
    // scale, 50, and the 50 pixels of height left over are split into 25 above and 25 below.
    EXPECT_EQ (gd_touchfield::previewBounds (content), juce::Rectangle<float> (0.0f, 0.0f, 2.0f, 1.0f));

    // Scale 50: the pads lie at (0, 25, 50, 50) and (50, 25, 50, 50), inset by half their 1 px line
    const auto image = paintedPreview (content, 100, 100);
    // The pairs at y = 24 and 26, and at 73 and 75, straddle the top and bottom edges at 25 and
    // 75, so a picture that is off centre by a few pixels fails.
    const std::pair<juce::Point<int>, juce::uint32> cases[] {
        { { 25, 50 }, 0xffff0000 },
        { { 75, 50 }, 0xff0000ff },
        { { 25, 24 }, 0x00000000 },
        { { 75, 75 }, 0x00000000 },
        { { 25, 26 }, 0xffff0000 },
        { { 75, 73 }, 0xff0000ff },
    };

    for (const auto& [at, argb] : cases)
        EXPECT_EQ (image.getPixelAt (at.x, at.y).getARGB(), argb) << at.toString();
}

TEST (RoomPicker, fillsAPadWithoutBackgroundWithItsColourAtAQuarterAlpha)
{
    // The background has an alpha of zero, which counts as no background although its green
    // channel is full. Its green must not show up in the fill.
    const auto image = paintedPreview (previewPads ({ previewPad (0, 0, 1, 1, { { "colour", "ff20c040" }, { "bgColour", "0000ff00" } }) }), 40, 40);
    const auto inside = image.getPixelAt (20, 20);

    EXPECT_EQ (inside.getAlpha(), 0x40);
    // ARGB images hold colours multiplied by alpha. At alpha 0x40 a channel has about 65 levels
    // left, so reading one back moves in steps of about 4, hence the tolerance.
    EXPECT_NEAR (inside.getRed(), 0x20, 4);
    EXPECT_NEAR (inside.getGreen(), 0xc0, 4);
    EXPECT_NEAR (inside.getBlue(), 0x40, 4);
    // The outline in the opaque colour
    EXPECT_EQ (image.getPixelAt (20, 0).getARGB(), 0xff20c040u);
}

TEST (RoomPicker, drawsNothingForAPreviewWithoutSizeOrAnEmptyArea)
{
    const juce::ValueTree cases[] {
        // No pads, a pad without width, pads with negative or zero sizes, and an invalid tree:
        // none of them leaves an extent to divide the area by.
        previewPads ({}),
        previewPads ({ previewPad (0, 0, 0, 1) }),
        previewPads ({ previewPad (0, 0, -1, 1), previewPad (2, 2, 0, 0) }),
        juce::ValueTree(),
    };

    for (const auto& content : cases)
    {
        const auto image = paintedPreview (content, 20, 20);
        EXPECT_TRUE (image.getPixelAt (10, 10).isTransparent()) << content.toXmlString();
    }

    juce::Image image (juce::Image::ARGB, 20, 20, true);
    juce::Graphics g (image);
    // Here the pad is a normal one and the area has no width, so the scale would come out as zero.
    // The pixel tested is well inside the image, where stray drawing would show.
    gd_touchfield::paintMapPreview (g, previewPads ({ previewPad (0, 0, 1, 1) }), { 0.0f, 0.0f, 0.0f, 20.0f });
    EXPECT_TRUE (image.getPixelAt (10, 10).isTransparent());
}

TEST (RoomPicker, sizelessPadsFarFromTheDrawnOnesStayOutOfThePicture)
{
    // Pads without size don't count for the bounds, so at scale 64 their huge but finite corners would
    // reach the renderer's integer coordinates far beyond their range
    const auto content = previewPads ({ previewPad (0, 0, 1, 1, { { "bgColour", "ff808080" } }),
                                        previewPad (1e13f, 0.5f, 0, 1),
                                        previewPad (-1e13f, 2, 2e13f, -1),
                                        previewPad (-1e13f, -1e13f, -1, -1),
                                        previewPad (0.5f, 3e13f, 1, 0, { { "border", 1e30 }, { "corner", 1e30 } }) });

    // Both samples are grey only if the bounds stay at the first pad's 1 x 1, which then fills all
    // 64 pixels. Had a far pad counted, the scale would have shrunk that pad to far less than a
    // pixel.
    const auto image = paintedPreview (content, 64, 64);
    EXPECT_EQ (image.getPixelAt (32, 32).getARGB(), 0xff808080u);
    EXPECT_EQ (image.getPixelAt (2, 2).getARGB(), 0xff808080u);
}

TEST (RoomPicker, aHostilePreviewIsDrawnFromItsFirstPadsOnlyAndItsTextIsShortened)
{
    // 10,000 pads: the first 256 span (0, 0, 1, 1), those beyond would widen the bounds to (0, 0, 1000, 1000);
    // pads with NaN or infinite sizes and a negative border or corner are among the first ones
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    juce::ValueTree hostile ("PADS");
    // This pad fills the whole unit square and is the one the pixel tests look for, so its
    // negative border and corner must not keep it from being drawn.
    hostile.appendChild (previewPad (0, 0, 1, 1, { { "border", -5.0 }, { "corner", -3.0 }, { "bgColour", "ff808080" } }), nullptr);
    // This pad and the next are built directly, because previewPad takes floats and 1e300 is
    // beyond what a float can hold.
    hostile.appendChild (juce::ValueTree ("PAD", { { "x", nan }, { "y", 0 }, { "width", nan }, { "height", 1 } }), nullptr);
    hostile.appendChild (juce::ValueTree ("PAD", { { "x", 0 }, { "y", 0 }, { "width", inf }, { "height", 1e300 } }), nullptr);

    // Fills the list up to the limit with pads inside the unit square, which leave the bounds
    // alone. They cover the middle from 0.25 to 0.75, so at 64 pixels the sample at (2, 2) stays
    // clear of them.
    while (hostile.getNumChildren() < gd_touchfield::maximumPreviewPads)
        hostile.appendChild (previewPad (0.25f, 0.25f, 0.5f, 0.5f), nullptr);

    // The total must stay above maximumPreviewPads, or this loop adds nothing and the cut-off goes
    // untested.
    while (hostile.getNumChildren() < 10000)
        hostile.appendChild (previewPad (999, 999, 1, 1), nullptr);

    EXPECT_EQ (gd_touchfield::previewBounds (hostile), juce::Rectangle<float> (0.0f, 0.0f, 1.0f, 1.0f));

    const auto image = paintedPreview (hostile, 64, 64);
    // If the pads beyond the limit counted, the scale would be 64 / 1000 and the first pad about
    // 0.06 pixels wide, leaving this pixel empty.
    EXPECT_EQ (image.getPixelAt (2, 2).getARGB(), 0xff808080u);

    // Four peers with 10 kB names
    juce::ValueTree peers ("PEERS");

    // The names run from 'a' to 'd' and so differ, which keeps them from merging into one counted
    // entry. The first peer is the session holder.
    for (int i = 0; i < 4; ++i)
        peers.appendChild (previewPeer (juce::String::repeatedString (juce::String::charToString ('a' + i), 10000), "", i == 0), nullptr);

    const auto text = gd_touchfield::describePeers (peers);
    // The shortened text has exactly the maximum length with the ellipsis (0x2026) included, not
    // added on top.
    EXPECT_EQ (text.length(), gd_touchfield::maximumTileTextLength);
    EXPECT_EQ (text.getLastCharacter(), (juce::juce_wchar) 0x2026);

    // The whole tile paints, with both
    TilePeer peer;
    RoomPicker picker (peer, {});
    juce::Image tileImage (juce::Image::ARGB, 200, 150, true);
    juce::Graphics g (tileImage);
    // The tile is filled in by hand instead of through makeRoomTile, so that the oversized preview
    // and the shortened text both reach paintTile without any real peers in the room.
    RoomTile tile { 3, RoomTile::previewWithPads, false, 4, text, hostile };
    picker.paintTile (g, tile, { 0.0f, 0.0f, 200.0f, 150.0f }, false);
    // The sample lies off the tile's middle, where the smaller pads are drawn over the first one.
    EXPECT_EQ (tileImage.getPixelAt (60, 35).getARGB(), 0xff808080u);
}

TEST (RoomPicker, theMiniatureOfAFullRoomDrawsThePadsOfEveryInstance)
{
    // Sixteen instances of 64 pads each, side by side: instance i's pads fill the column x = i .. i + 1, each pad
    // coloured after its instance
    juce::ValueTree touchField ("TOUCHFIELD");

    for (int pluginId = 0; pluginId < 16; ++pluginId)
    {
        juce::ValueTree plugin ("PLUGIN", { { "pluginId", pluginId } });
        // Each instance gets a grey of its own: instance 0 has 0x0f in every channel, instance 15
        // has 16 x 0x0f = 0xf0. No channel overflows into the next, and the alpha stays at 0xff.
        const auto colour = juce::String::toHexString ((int) (0xff000000u | (juce::uint32) (pluginId + 1) * 0x0f0f0fu));

        // The 64 pads form an 8 x 8 block of one map unit: the remainder gives the column and the
        // whole-number division the row. Pad 10 is in column 2, row 1, so at x = pluginId + 0.25,
        // y = 0.125.
        for (int i = 0; i < 64; ++i)
            plugin.appendChild (previewPad ((float) pluginId + (float) (i % 8) * 0.125f, (float) (i / 8) * 0.125f, 0.125f, 0.125f,
                                            { { "widgetId", i }, { "colour", colour }, { "bgColour", colour } }), nullptr);

        touchField.appendChild (plugin, nullptr);
    }

    juce::ValueTree map ("MAP");
    map.appendChild (touchField, nullptr);
    const auto content = gd_touchfield::makeRoomPreviewTree (map);
    // The pads sit two levels down, under TOUCHFIELD and PLUGIN, and must come out as one flat
    // list. The bounds and pixels below mean nothing if some are lost, hence the ASSERT.
    ASSERT_EQ (content.getNumChildren(), 16 * 64);
    EXPECT_EQ (gd_touchfield::previewBounds (content), juce::Rectangle<float> (0.0f, 0.0f, 16.0f, 1.0f));

    // At 20 px a map unit, each instance's column is 20 px wide, centred in a tile 40 px high
    const auto image = paintedPreview (content, 320, 40);

    for (int pluginId = 0; pluginId < 16; ++pluginId)
    {
        // The content is 16 x 1 units, so at scale 20 it lies at y = 10 to 30. The sample is 11
        // pixels into both the column and the block, which is row 4, column 4 of that instance's
        // pads. A preview cut off too early leaves the last columns transparent.
        const auto drawn = image.getPixelAt (pluginId * 20 + 11, 21);
        EXPECT_EQ (drawn.getAlpha(), 0xff) << "instance " << pluginId;
        EXPECT_NEAR (drawn.getRed(), (pluginId + 1) * 0x0f, 2) << "instance " << pluginId;
    }
}

TEST (RoomPicker, makesTheOwnRoomsTileFromTheOwnPreviewAndOthersEmpty)
{
    TilePeer peer;
    // The room is set before any tile is made, as isCurrent and the use of the peer's own preview
    // both depend on it.
    peer.setRoom (3);

    peer.content = previewPads ({ previewPad (0, 0, 1, 1) });
    auto own = gd_touchfield::makeRoomTile (peer, 3);
    EXPECT_EQ (own.kind, RoomTile::previewWithPads);
    EXPECT_TRUE (own.isCurrent);
    // The count covers other peers, so alone in its room the peer itself makes 0, though its name
    // still appears as the text.
    EXPECT_EQ (own.peerCount, 0);
    EXPECT_EQ (own.text, "Picker");
    // Compares the trees by content, so a copy of the preview passes as well as the same node.
    EXPECT_TRUE (own.preview.isEquivalentTo (peer.content));

    peer.content = previewPads ({});
    // A valid tree without pads is a kind of its own, distinct from a room that has no preview at
    // all. The new content shows up at once, as the tile is made afresh on each call.
    EXPECT_EQ (gd_touchfield::makeRoomTile (peer, 3).kind, RoomTile::previewWithoutPads);

    const auto other = gd_touchfield::makeRoomTile (peer, 4);
    EXPECT_EQ (other.kind, RoomTile::empty);
    EXPECT_FALSE (other.isCurrent);
    EXPECT_TRUE (other.text.isEmpty());
    EXPECT_FALSE (other.preview.isValid());
}

//==============================================================================
namespace room_picker_test
{
    // Shows a picker in a real desktop window, since mouse events have to enter through the
    // window's native peer. The peer member is declared first and so outlives the picker, which
    // works on it by reference.
    struct RoomPickerWindowTest : testing::Test
    {
        TilePeer peer;
        std::unique_ptr<juce::Component> window;
        std::unique_ptr<RoomPicker> picker;
        std::vector<int> clicked;
        juce::int64 time = juce::Time::currentTimeMillis();

        void SetUp() override
        {
            // Skipping here also skips the test body, but TearDown still runs; it copes because
            // resetting an empty unique_ptr does nothing.
            if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
                GTEST_SKIP() << "needs a display";

            window = std::make_unique<juce::Component>();
            picker = std::make_unique<RoomPicker> (peer, styleWithColumns (4));
            picker->onRoomClicked = [this] (int room) { clicked.push_back (room); };
            window->addAndMakeVisible (*picker);
            window->setBounds (80, 80, 400, 300);
            picker->setBounds (window->getLocalBounds());
            window->addToDesktop (0);
            window->setVisible (true);
            // Lets the messages from opening the window be handled first, so that the tests begin
            // with a picker that is really on screen.
            tavo_test::runMessageLoopFor (50);
        }

        void TearDown() override
        {
            // The window does not own the picker, which is just its child component. The picker
            // goes first, while its parent and peer are both still there.
            picker.reset();
            window.reset();
        }

        // Sends one mouse event, with down telling whether the left button is held. A click thus
        // takes three calls: a move, a press and a release. The picker fills the window from its
        // top left corner, so picker positions serve as window positions unchanged.
        void event (juce::MouseInputSource::InputSourceType type, juce::Point<float> at, bool down)
        {
            // Each event is 20 ms later than the one before, so they reach JUCE in rising order of
            // time without the test having to wait.
            time += 20;
            window->getPeer()->handleMouseEvent (type, at,
                                                 down ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys(),
                                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                                 time);
        }

        juce::Point<float> centreOf (int room) const    { return picker->tileBounds (room).getCentre(); }
    };

    constexpr auto mouse = juce::MouseInputSource::InputSourceType::mouse;
}

TEST_F (RoomPickerWindowTest, aPressReleasedOnAnotherTileCallsNothing)
{
    event (mouse, centreOf (3), false);
    event (mouse, centreOf (3), true);
    EXPECT_EQ (picker->getPressedRoom(), 3);
    // The move to the other tile happens with the button still held, which makes it a drag; the
    // release there must not count for room 3 or room 4.
    event (mouse, centreOf (4), true);
    event (mouse, centreOf (4), false);

    EXPECT_TRUE (clicked.empty());
    EXPECT_EQ (picker->getPressedRoom(), 0);
}

TEST_F (RoomPickerWindowTest, aClickCallsWithItsRoomAndTheMouseStaysHovering)
{
    event (mouse, centreOf (7), false);
    EXPECT_EQ (picker->getHoveredRoom(), 7);
    event (mouse, centreOf (7), true);
    event (mouse, centreOf (7), false);

    EXPECT_EQ (clicked, std::vector<int> { 7 });
    EXPECT_EQ (picker->getHoveredRoom(), 7);
}

TEST_F (RoomPickerWindowTest, aTouchTapCallsWithItsRoomAndLeavesNoHover)
{
    // This platform has no touch sources: a finger comes in as a touch overlay hands it on
    picker->pressAt (centreOf (5));
    EXPECT_EQ (picker->getHoveredRoom(), 5);
    // Once the finger lifts there is no pointer left over the tile, so the hover goes, unlike
    // after a mouse click.
    picker->releaseAt (centreOf (5), false, true);

    EXPECT_EQ (clicked, std::vector<int> { 5 });
    EXPECT_EQ (picker->getHoveredRoom(), 0);

    // A finger that slid off the tile calls nothing
    picker->pressAt (centreOf (5));
    // The list must still hold the single 5 of the tap before: neither the tile pressed nor the
    // one under the release is added.
    picker->releaseAt (centreOf (9), true, true);
    EXPECT_EQ (clicked, std::vector<int> { 5 });
}

TEST_F (RoomPickerWindowTest, watchesRoomsOnlyWhileItShows)
{
    EXPECT_TRUE (picker->isWatching());
    EXPECT_TRUE (peer.isWatchingRooms());

    // Hidden by its window: the picker itself never hears of it, its own check does within 250 ms
    window->setVisible (false);
    // The wait is the check interval plus 200 ms of slack for a busy machine, and ends as soon as
    // the watching does.
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return ! peer.isWatchingRooms(); }, RoomPicker::watchCheckIntervalMs + 200));
    EXPECT_FALSE (picker->isWatching());

    window->setVisible (true);
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return peer.isWatchingRooms(); }, RoomPicker::watchCheckIntervalMs + 200));

    // Hidden itself: at once
    picker->setVisible (false);
    // No messages are run in between, so this passes only if the picker reacts within setVisible
    // itself.
    EXPECT_FALSE (peer.isWatchingRooms());

    picker->setVisible (true);
    EXPECT_TRUE (peer.isWatchingRooms());

    // Gone while watching: the peer stops asking
    picker.reset();
    EXPECT_FALSE (peer.isWatchingRooms());
}

TEST_F (RoomPickerWindowTest, keepsWatchingWhileAnotherPickerOfThePeerStillShows)
{
    // Two room views of one peer (an instance's own window beside the host's editor): the one that stops showing
    // leaves the previews to the one still on screen, by whichever road it goes
    enum class Road { hidesItself, itsWindowHides, isDestroyed };

    // The roads share one fixture, so each round has to end as it began: the first picker visible
    // and watching, the other one gone.
    for (const auto road : { Road::hidesItself, Road::itsWindowHides, Road::isDestroyed })
    {
        SCOPED_TRACE (road == Road::hidesItself ? "the other picker hides" : road == Road::itsWindowHides ? "the other picker's window hides"
                                                                                                          : "the other picker goes");
        // Declared before the other picker, so that at the end of the round the picker goes before
        // the window that holds it.
        juce::Component otherWindow;
        auto other = std::make_unique<RoomPicker> (peer, styleWithColumns (4));
        otherWindow.addAndMakeVisible (*other);
        otherWindow.setBounds (500, 80, 400, 300);
        other->setBounds (otherWindow.getLocalBounds());
        otherWindow.addToDesktop (0);
        otherWindow.setVisible (true);
        tavo_test::runMessageLoopFor (50);

        // Both must be watching first, or the peer's going on with its watch would prove nothing
        // about the picker that stops.
        ASSERT_TRUE (other->isWatching());
        ASSERT_TRUE (picker->isWatching());

        if (road == Road::hidesItself)
            other->setVisible (false);
        else if (road == Road::itsWindowHides)
            otherWindow.setVisible (false);
        else
            other.reset();

        // Waits the full time instead of until some condition, because the test is that nothing
        // changes: a late check by either picker could still end the watch for both.
        tavo_test::runMessageLoopFor (RoomPicker::watchCheckIntervalMs + 200);

        // On the last road the other picker no longer exists, so just the peer's state can be
        // tested.
        if (other != nullptr)
            EXPECT_FALSE (other->isWatching());

        EXPECT_TRUE (peer.isWatchingRooms()) << "the picker still on screen gets its previews";

        // The last view to stop showing ends the previews
        picker->setVisible (false);
        EXPECT_FALSE (peer.isWatchingRooms());

        // Shows the first picker again for the next round and proves that watching can start anew
        // after the last view had ended it.
        picker->setVisible (true);
        EXPECT_TRUE (peer.isWatchingRooms());
        other.reset();
    }
}
