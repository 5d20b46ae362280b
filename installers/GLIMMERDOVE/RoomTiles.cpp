/*
 * Gives the picker its style and paints each of its tiles in the bridge's colours. The style's
 * columns, gap and aspect also drive heightForWidth, so a window can reserve the right height
 * before a picker exists. When painting, a tile is cut into a number strip, a label strip and the
 * space between them, which holds the preview.
 */
#include "RoomTiles.h"

#include <gd_touchfield/RoomPreview.h>
#include <tavoui/Fonts.h>
#include <tavoui/PanelDrawing.h>

namespace
{
    constexpr float tileCorner = 6.0f;
    constexpr float ownRoomOutline = 1.5f;
    constexpr float innerInset = 6.0f;      // the style's gap and 2 more
    constexpr float previewInset = 2.0f;
}

RoomTiles::RoomTiles (gd_networking::Peer& peer)
    : RoomPicker (peer, bridgeStyle())
{
}

// paintTile takes only the two font heights from this style; its colours and corner come from
// constants, so a change to those has to be made in both places.
gd_touchfield::RoomPicker::Style RoomTiles::bridgeStyle()
{
    Style style;
    style.emptyTileColour = 0xff1c1c20;
    style.tileColour = 0xff2a2a30;
    style.hoveredTileColour = 0xff37373f;
    style.currentRoomColour = 0xff4fc3f7;
    style.numberColour = 0xffe8e8ec;
    style.textColour = 0xff8a8a94;
    style.numberFontHeight = 13.2f;
    style.textFontHeight = 13.2f;
    style.cornerRadius = 6.0f;
    style.gap = 4.0f;
    style.columns = 8;
    style.reserved = 0.7f;
    return style;
}

int RoomTiles::heightForWidth (int width)
{
    const auto style = bridgeStyle();
    const auto n = std::max (1, style.columns);
    // Rounds 16 / n up: 8 columns give 23 / 8 = 2 rows. At width 676 the nine gaps take 36, a tile
    // is 640 / 8 = 80 wide, and the height is 2 * 80 * 0.7 + 3 * 4 = 124.
    const auto rows = (n + 15) / n;
    const auto gap = (double) style.gap;
    // A width smaller than the gaps would give negative tiles; clamped to zero, the height falls
    // to the gaps alone, 12.
    const auto tileW = std::max (0.0, (double) width - (n + 1) * gap) / n;
    return (int) std::lround (rows * tileW * style.reserved + (rows + 1) * gap);
}

void RoomTiles::paintTile (juce::Graphics& g, const gd_touchfield::RoomTile& tile, juce::Rectangle<float> area, bool hovered)
{
    using gd_touchfield::RoomTile;
    const auto isEmpty = tile.kind == RoomTile::empty;
    const auto& style = getStyle();

    // Hover wins over empty, so an empty tile lights up like a filled one.
    g.setColour (juce::Colour (isEmpty && ! hovered ? emptyColour : (hovered ? hoveredColour : filledColour)));
    g.fillRoundedRectangle (area, tileCorner);

    if (tile.isCurrent)
    {
        g.setColour (juce::Colour (brightTextColour));
        // The stroke is centred on its path; moving it in by half its 1.5 width keeps the whole
        // outline inside the tile.
        g.drawRoundedRectangle (area.reduced (ownRoomOutline * 0.5f), tileCorner, ownRoomOutline);
    }

    auto inner = area.reduced (innerInset);

    // Each removal shrinks inner, so the order matters: number first, then label, and the preview
    // gets the rest. In a short tile the label gets only what the number left.
    const auto numberStrip = inner.removeFromTop (std::min (inner.getHeight(), style.numberFontHeight));
    g.setColour (juce::Colour (isEmpty ? dimTextColour : brightTextColour));
    g.setFont (tavoui::font (3, true));
    g.drawText (juce::String (tile.room), numberStrip, juce::Justification::topLeft, false);

    const auto labelStrip = inner.removeFromBottom (std::min (inner.getHeight(), style.textFontHeight));

    if (isEmpty)
    {
        g.setColour (juce::Colour (dimTextColour));
        g.setFont (tavoui::wideCapsFont());
        g.drawText ("EMPTY", labelStrip, juce::Justification::bottomLeft, false);
        return;
    }

    g.setColour (juce::Colour (hovered ? brightTextColour : labelColour));
    g.setFont (tavoui::font (3, false));
    g.drawText (tile.text, labelStrip, juce::Justification::bottomLeft, true);

    if (tile.kind == RoomTile::previewWithPads)
    {
        gd_touchfield::paintMapPreview (g, tile.preview, inner.reduced (previewInset));
    }
    else if (tile.kind == RoomTile::previewWithoutPads)
    {
        g.setColour (juce::Colour (dimTextColour));
        g.setFont (tavoui::wideCapsFont());
        g.drawText ("NO MAP", inner, juce::Justification::centred, false);
    }
}
