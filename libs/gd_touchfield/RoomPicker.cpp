/*
 * Shows the rooms as tiles built afresh from the peer's current state at each paint, so no tile
 * data is kept here and news of the rooms needs no more than a repaint. Painting and hit testing
 * share the same tile rectangles, and a press is remembered until its release decides whether it
 * was a click. The timer and the component callbacks all lead to setWatching, which calls the peer
 * just when the wanted state differs from the last one.
 */
#include "RoomPicker.h"
#include "RoomPreview.h"

#include <gd_networking/SyncIds.h>

#include <utility>
#include <vector>

namespace gd_touchfield
{

namespace
{

    constexpr int roomCount = gd_networking::Peer::maxRoom;

    // The ellipsis takes the place of the last allowed character, so the limit holds for the
    // result too: of 300 characters the first 255 stay and the ellipsis is the 256th.
    juce::String shortened (const juce::String& text)
    {
        if (text.length() <= maximumTileTextLength)
            return text;

        return text.substring (0, maximumTileTextLength - 1) + juce::String::charToString ((juce::juce_wchar) 0x2026);
    }
}

//==============================================================================
juce::String describePeers (const juce::ValueTree& peers)
{
    juce::StringArray parts;
    std::vector<std::pair<juce::String, int>> counted;      // name and count, in order of first appearance
    int read = 0;

    for (const auto& peer : peers)
    {
        if (! peer.hasType (SyncIds::PEER))
            continue;

        // Nodes of other types are not counted. Reading ends at the 65th PEER, which bounds the
        // work that an overlong list can cause in a paint.
        if (++read > maximumDescribedPeers)
            break;

        const auto name = peer[SyncIds::name].toString();
        const auto hostName = peer[SyncIds::hostName].toString();

        // Session holders go straight into parts while the other names wait in counted until the
        // loop ends, so holders come first wherever they stand in the tree. The peers A, holder B
        // on X, A become "B on X, A x2".
        if ((bool) peer[SyncIds::isSessionHolder])
        {
            parts.add (hostName.isEmpty() ? name : name + " on " + hostName);
            continue;
        }

        auto found = std::find_if (counted.begin(), counted.end(), [&] (const auto& entry) { return entry.first == name; });

        if (found != counted.end())
            ++found->second;
        else
            counted.emplace_back (name, 1);
    }

    for (const auto& [name, count] : counted)
        parts.add (count == 1 ? name : name + " x" + juce::String (count));

    return shortened (parts.joinIntoString (", "));
}

RoomTile makeRoomTile (gd_networking::Peer& peer, int room)
{
    RoomTile tile;
    tile.room = room;
    tile.isCurrent = room == peer.getRoom();
    tile.peerCount = (int) peer.getPeersInRoom (room).size();

    // A room without other peers stays "empty" and its preview is not asked for. Our own room goes
    // on, as it can have a preview with nobody else in it.
    if (tile.peerCount == 0 && ! tile.isCurrent)
        return tile;

    const auto preview = peer.getRoomPreview (room);

    if (! preview.has_value())
    {
        tile.kind = RoomTile::peersOnly;
        tile.text = tile.peerCount == 1 ? juce::String ("1 peer") : juce::String (tile.peerCount) + " peers";
        return tile;
    }

    tile.text = describePeers (preview->tree.getChildWithName (SyncIds::PEERS));
    // A missing CONTENT node, or one without children, gives an invalid tree. hasPad finds no pad
    // in it, so the tile becomes previewWithoutPads.
    tile.preview = preview->tree.getChildWithName (SyncIds::CONTENT).getChild (0);
    tile.kind = hasPad (tile.preview) ? RoomTile::previewWithPads : RoomTile::previewWithoutPads;
    return tile;
}

//==============================================================================
RoomPicker::RoomPicker (gd_networking::Peer& peerToUse, Style styleToUse)
    : peer (peerToUse), style (styleToUse)
{
    peer.addRoomsListener (this);
    startTimer (watchCheckIntervalMs);
}

RoomPicker::~RoomPicker()
{
    stopTimer();
    peer.removeRoomsListener (this);

    // The peer's count must stay balanced: a picker gives back its start if it still holds one,
    // and must not stop what it never started.
    if (watching)
        peer.stopWatchingRooms();
}

juce::Rectangle<float> RoomPicker::tileBounds (int room) const
{
    if (room < 1 || room > roomCount)
        return {};

    const auto i = room - 1;
    const auto c = style.columns < 2 ? 1 : style.columns;
    const auto g = style.gap;
    const auto tw = ((float) getWidth() - (float) (c + 1) * g) / (float) c;
    // Rounds up so that a part-filled last row gets its space: 3 columns give 18 / 3 = 6 rows for
    // 16 rooms. With 4 columns, a gap of 8 and a width of 440, a tile is (440 - 40) / 4 = 100
    // wide, and room 6 (i = 5) starts at x = 8 + 108 = 116.
    const auto rows = (c + roomCount - 1) / c;
    const auto th = ((float) getHeight() - (float) (rows + 1) * g) / (float) rows;

    return { g + (g + tw) * (float) (i % c), g + (g + th) * (float) (i / c), tw, th };
}

int RoomPicker::roomAt (juce::Point<float> p) const
{
    for (int room = 1; room <= roomCount; ++room)
    {
        const auto r = tileBounds (room);

        // The right and bottom edges are outside. A point in a gap belongs to no tile, and a
        // picker too small for its gaps has tiles of negative size, which no point can hit.
        if (p.x >= r.getX() && p.y >= r.getY() && p.x < r.getRight() && p.y < r.getBottom())
            return room;
    }

    return 0;
}

void RoomPicker::setWatching()
{
    const auto wanted = shouldWatch();

    if (wanted == watching)
        return;

    // Each picker starts and stops the peer's previews once: the peer counts the pickers that show
    watching = wanted;

    if (wanted)
        peer.startWatchingRooms();
    else
        peer.stopWatchingRooms();
}

bool RoomPicker::shouldWatch()
{
    return isShowing();
}

// Hiding a parent or minimising the window changes isShowing without a call to visibilityChanged
// here, so the state has to be polled as well.
void RoomPicker::timerCallback()
{
    setWatching();
}

void RoomPicker::visibilityChanged()
{
    setWatching();
}

void RoomPicker::parentHierarchyChanged()
{
    setWatching();
}

void RoomPicker::roomsChanged()
{
    repaint();
}

//==============================================================================
void RoomPicker::setHoveredRoom (int room)
{
    // Mouse moves inside one tile end here; otherwise each would repaint all the tiles and rebuild
    // their texts.
    if (room == hoveredRoom)
        return;

    hoveredRoom = room;
    repaint();
}

void RoomPicker::mouseMove (const juce::MouseEvent& e)
{
    setHoveredRoom (roomAt (e.position));
}

void RoomPicker::mouseExit (const juce::MouseEvent&)
{
    setHoveredRoom (0);
}

void RoomPicker::mouseDown (const juce::MouseEvent& e)
{
    pressAt (e.position);
}

void RoomPicker::mouseUp (const juce::MouseEvent& e)
{
    releaseAt (e.position, e.mouseWasDraggedSinceMouseDown(), e.source.isTouch());
}

void RoomPicker::pressAt (juce::Point<float> p)
{
    pressedRoom = roomAt (p);
    // A finger can press without any move before it, so the press itself has to light the tile.
    setHoveredRoom (pressedRoom);
}

void RoomPicker::releaseAt (juce::Point<float> p, bool movedSincePress, bool byTouch)
{
    const auto room = roomAt (p);
    // After a press on room 3, a drag that ends on room 3 is still a click, and one that ends on
    // room 5 is not. A press and release in the gaps compare 0 with 0, which the first test rules
    // out.
    const auto clicked = room != 0 && room == pressedRoom;
    pressedRoom = 0;

    if (movedSincePress && ! clicked)
        return;

    setHoveredRoom (byTouch ? 0 : room);

    // The owner's callback runs last, when the press and the hover are already settled, so it may
    // call back into the picker.
    if (clicked && onRoomClicked)
        onRoomClicked (room);
}

//==============================================================================
void RoomPicker::paint (juce::Graphics& g)
{
    for (int room = 1; room <= roomCount; ++room)
        paintTile (g, makeRoomTile (peer, room), tileBounds (room), room == hoveredRoom);
}

void RoomPicker::paintTile (juce::Graphics& g, const RoomTile& tile, juce::Rectangle<float> area, bool hovered)
{
    const auto isEmpty = tile.kind == RoomTile::empty;

    g.setColour (juce::Colour (isEmpty ? style.emptyTileColour : (hovered ? style.hoveredTileColour : style.tileColour)));
    g.fillRoundedRectangle (area, style.cornerRadius);

    if (hovered && isEmpty)
    {
        g.setColour (juce::Colour (style.hoveredTileColour));
        // The outline is moved in by half its thickness, here and for the current room below, so
        // that the stroke stays within the tile.
        g.drawRoundedRectangle (area.reduced (0.5f), style.cornerRadius, 1.0f);
    }

    if (tile.isCurrent)
    {
        g.setColour (juce::Colour (style.currentRoomColour));
        g.drawRoundedRectangle (area.reduced (1.0f), style.cornerRadius, 2.0f);
    }

    const juce::Rectangle<float> inner (area.getX() + style.gap, area.getY() + style.gap,
                                        std::max (0.0f, area.getWidth() - 2.0f * style.gap),
                                        std::max (0.0f, area.getHeight() - 2.0f * style.gap));
    const juce::Font numberFont (style.numberFontHeight, juce::Font::bold);
    const juce::Font textFont (style.textFontHeight, juce::Font::plain);

    const auto nh = std::min (inner.getHeight(), style.numberFontHeight);
    g.setColour (juce::Colour (tile.isCurrent ? style.currentRoomColour : (isEmpty ? style.textColour : style.numberColour)));
    g.setFont (numberFont);
    g.drawText (juce::String (tile.room), juce::Rectangle<float> (inner.getX(), inner.getY(), inner.getWidth(), nh),
                juce::Justification::topLeft, false);

    // The number takes its height first, then the text line, and the miniature gets what remains.
    // An inner height of 84 with the default fonts leaves 84 - 15.8 = 68.2, of which the text
    // takes 15.84 and the miniature 52.36. In a low tile these shrink to 0 but never below.
    const auto rest = inner.getHeight() - nh;
    const auto lh = std::min (rest, style.textFontHeight * 1.2f);
    const auto space = rest - lh;

    g.setColour (juce::Colour (style.textColour));
    g.setFont (textFont);
    g.drawText (isEmpty ? juce::String ("Empty") : shortened (tile.text),
                juce::Rectangle<float> (inner.getX(), inner.getBottom() - lh, inner.getWidth(), lh),
                juce::Justification::bottomLeft, true);

    if (tile.kind == RoomTile::previewWithPads)
        paintMapPreview (g, tile.preview, { inner.getX() + 2.0f, inner.getY() + nh + 2.0f,
                                            std::max (inner.getWidth() - 4.0f, 0.0f), std::max (space - 4.0f, 0.0f) });
    else if (tile.kind == RoomTile::previewWithoutPads)
        g.drawText ("No map", juce::Rectangle<float> (inner.getX(), inner.getY() + nh, inner.getWidth(), space),
                    juce::Justification::centred, true);
}

} // namespace gd_touchfield
