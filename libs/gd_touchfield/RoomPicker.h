#pragma once

#include <gd_networking/Peer.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace gd_touchfield
{

/** What one tile of the room picker shows. */
struct RoomTile
{
    enum Kind
    {
        empty = 0,              // nobody there and not our room
        peersOnly = 1,          // peers, but no preview has come yet
        previewWithoutPads = 2,
        previewWithPads = 3
    };

    int room = 0;               // 1..16
    int kind = empty;
    bool isCurrent = false;     // this peer's own room
    int peerCount = 0;          // the other peers in the room
    juce::String text;          // who is there (kinds 1..3)
    juce::ValueTree preview;    // the preview content (kinds 2 and 3)
};

/** Longest tile text, in characters: names come from other peers and the text is laid out at every paint. */
constexpr int maximumTileTextLength = 256;

/** At most this many PEER entries of a preview are read: a room holds 16 peers. */
constexpr int maximumDescribedPeers = 64;

/** The tile of one room as the peer sees it now. */
RoomTile makeRoomTile (gd_networking::Peer& peer, int room);

/** The peers of a preview's PEERS node: session holders first as "name on host", then the other names in the
    order they first appear, "name xN" for a name N peers share, all joined with ", ". The result is shortened
    to maximumTileTextLength characters, ending in an ellipsis.
*/
juce::String describePeers (const juce::ValueTree& peers);

//==============================================================================
/** The 16 rooms as a grid of tiles: who is in each room and a miniature of its play surface. A click on a tile
    reports the room through onRoomClicked; changing rooms is the owner's business.

    While it is showing, the picker keeps the peer asking for room previews (the peer's preview timer); hidden by
    any means, it stops that traffic within one check (250 ms).

    Derived pickers replace the tile drawing (paintTile) and may replace the rule for when previews are wanted
    (shouldWatch).

    Message thread only.
*/
class RoomPicker : public juce::Component,
                   public gd_networking::Peer::RoomsListener,
                   private juce::Timer
{
public:
    /** Colours are ARGB. The defaults are those of the editor's rooms panel. */
    struct Style
    {
        juce::uint32 emptyTileColour = 0xFF1C1C20;     // a tile with nothing in it
        juce::uint32 tileColour = 0xFF2A2A30;          // a tile with peers or a preview
        juce::uint32 hoveredTileColour = 0xFF37373F;   // fill of a hovered tile; outline of a hovered empty one
        juce::uint32 currentRoomColour = 0xFF4FC3F7;   // outline and number of our own room
        juce::uint32 numberColour = 0xFFE8E8EC;        // number of a tile that is not empty
        juce::uint32 textColour = 0xFF8A8A94;          // texts, and the number of an empty tile
        float numberFontHeight = 15.8f;
        float textFontHeight = 13.2f;
        float cornerRadius = 6.0f;
        float gap = 8.0f;                               // between tiles, around the grid, and inside a tile
        int columns = 4;                                // below 2: one column
        float reserved = 0.8f;                          // not read here
    };

    static constexpr int watchCheckIntervalMs = 250;

    RoomPicker (gd_networking::Peer& peer, Style style);
    ~RoomPicker() override;

    /** Called with the room of a clicked tile. */
    std::function<void (int room)> onRoomClicked;

    juce::Rectangle<float> tileBounds (int room) const;
    /** The room whose tile holds p, or 0. */
    int roomAt (juce::Point<float> p) const;

    /** Starts or stops the peer's preview requests as shouldWatch() now says. */
    void setWatching();

    /** A press and its release at a point of the picker. The mouse operations come here; input that does not
        arrive as mouse events (a touch overlay, or platforms without touch sources) calls them directly. A
        release that moved since its press and ends off the pressed tile does nothing; a finger that lifts
        leaves no hover behind.
    */
    void pressAt (juce::Point<float> p);
    void releaseAt (juce::Point<float> p, bool movedSincePress, bool byTouch);

    bool isWatching() const noexcept        { return watching; }
    int getHoveredRoom() const noexcept     { return hoveredRoom; }
    int getPressedRoom() const noexcept     { return pressedRoom; }

    const Style& getStyle() const noexcept  { return style; }
    gd_networking::Peer& getPeer() noexcept { return peer; }

    //==============================================================================
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void paint (juce::Graphics&) override;

    /** Draws one tile into area: fill, outlines, the room number at the top, the text at the bottom and the
        miniature (or "No map") between them.
    */
    virtual void paintTile (juce::Graphics& g, const RoomTile& tile, juce::Rectangle<float> area, bool hovered);

    /** Whether previews are wanted now; the picker asks every 250 ms. By default: while the picker is showing. */
    virtual bool shouldWatch();

    void roomsChanged() override;

private:
    void timerCallback() override;
    void setHoveredRoom (int room);

    gd_networking::Peer& peer;
    const Style style;
    int hoveredRoom = 0;
    int pressedRoom = 0;
    bool watching = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RoomPicker)
};

} // namespace gd_touchfield
