/*
 * Lays out and paints a panel for choosing one of 16 rooms. RoomPickerTiles supplies the tile
 * drawing, and RoomsPanel puts the picker and a title in a box above a close button, passing
 * clicks on to its two callbacks. The tiles' height follows from the panel's width, so a resize
 * computes it first, lets the frame lay out its children and then expands the picker by its
 * margin. The size calculation and the picker take their columns, gap and proportions from the
 * same panelStyle().
 */
#include "RoomsPanel.h"

#include <gd_touchfield/RoomPreview.h>
#include <tavoui/Fonts.h>
#include <tavoui/Layout.h>
#include <tavoui/PanelDrawing.h>
#include <tavoui/Theme.h>

namespace tavo::ui
{
    namespace
    {
        constexpr int roomCount = 16;
        constexpr int panelMarginPx = 32;       // the box's 16 px margin on both sides
        constexpr int pickerMarginPx = 8;       // the picker's own margin, laid outside the box's content
        constexpr int titleHeightPx = 16;
        constexpr int closeHeightPx = 28;
        constexpr float tileInsetPx = 8.0f;
        constexpr float previewInsetPx = 2.0f;

        int columnsOf (const gd_touchfield::RoomPicker::Style& style)
        {
            // Zero or negative columns count as one, which keeps the divisions by this value
            // valid.
            return style.columns < 2 ? 1 : style.columns;
        }
    }

    //==============================================================================
    RoomPickerTiles::RoomPickerTiles (gd_networking::Peer& peer)
        : RoomPicker (peer, panelStyle())
    {
    }

    // Static, because the constructor needs the result for the base class before this object is
    // built, and the size calculations need it without a picker. paintTile() reads only the two
    // font heights from it, as strip heights; its colours and fonts come from tavoui.
    gd_touchfield::RoomPicker::Style RoomPickerTiles::panelStyle()
    {
        Style style;
        style.emptyTileColour = 0xff1c1c20;
        style.tileColour = 0xff2a2a30;
        style.hoveredTileColour = 0xff37373f;
        style.currentRoomColour = 0xff4fc3f7;
        style.numberColour = 0xffe8e8ec;
        style.textColour = 0xff8a8a94;
        style.numberFontHeight = 15.8f;
        style.textFontHeight = 13.2f;
        style.cornerRadius = 6.0f;
        style.gap = 8.0f;
        style.columns = 4;
        style.reserved = 0.8f;      // tile height / width
        return style;
    }

    void RoomPickerTiles::paintTile (juce::Graphics& g, const gd_touchfield::RoomTile& tile, juce::Rectangle<float> r, bool hovered)
    {
        const auto& palette = tavoui::palette;
        const auto occupied = tile.kind != gd_touchfield::RoomTile::empty;

        // Hovering raises an empty room's tile too, but its number and EMPTY label keep the same
        // colour as before.
        if (occupied || hovered)
        {
            tavoui::fillSwatch (g, r, hovered ? 1 : 0, false);

            if (tile.isCurrent)
            {
                g.setColour (palette[6]);
                tavoui::strokeRoundedRectInside (g, r, 6.0f, 1.0f);
            }
        }
        else
        {
            g.setColour (palette[0]);
            g.fillRoundedRectangle (r, 6.0f);
        }

        // The inner area is divided into a number strip on top, a text strip at the bottom and the
        // preview between them. An 80 by 64 tile leaves 64 by 48 here: the number takes 15.8, the
        // text 13.2 and the preview the remaining 19. The limits at 0 and the jmin() calls keep a
        // tiny tile from producing negative sizes.
        const juce::Rectangle<float> inner { r.getX() + tileInsetPx, r.getY() + tileInsetPx,
                                             juce::jmax (0.0f, r.getWidth() - 2.0f * tileInsetPx),
                                             juce::jmax (0.0f, r.getHeight() - 2.0f * tileInsetPx) };
        const auto numberHeight = juce::jmin (inner.getHeight(), getStyle().numberFontHeight);

        g.setFont (tavoui::font (2, true));
        g.setColour (occupied ? palette[6] : palette[8]);
        g.drawText (juce::String (tile.room), inner.withHeight (numberHeight), juce::Justification::topLeft, false);

        const auto body = inner.withTrimmedTop (numberHeight);
        const auto labelHeight = juce::jmin (body.getHeight(), getStyle().textFontHeight);
        const auto label = body.withTop (body.getBottom() - labelHeight);
        const auto preview = body.withBottom (label.getY());

        if (occupied)
        {
            g.setFont (tavoui::font (3, false));
            g.setColour (hovered ? palette[6] : palette[7]);
            g.drawText (tile.text, label, juce::Justification::bottomLeft, true);

            // An occupied room of a kind other than these two shows its text alone.
            if (tile.kind == gd_touchfield::RoomTile::previewWithPads)
            {
                const juce::Rectangle<float> area { preview.getX() + previewInsetPx, preview.getY() + previewInsetPx,
                                                    juce::jmax (0.0f, preview.getWidth() - 2.0f * previewInsetPx),
                                                    juce::jmax (0.0f, preview.getHeight() - 2.0f * previewInsetPx) };
                gd_touchfield::paintMapPreview (g, tile.preview, area);
            }
            else if (tile.kind == gd_touchfield::RoomTile::previewWithoutPads)
            {
                g.setFont (tavoui::wideCapsFont());
                g.setColour (palette[8]);
                g.drawText ("NO MAP", preview, juce::Justification::centred, false);
            }
        }
        else
        {
            g.setFont (tavoui::wideCapsFont());
            g.setColour (palette[8]);
            g.drawText ("EMPTY", label, juce::Justification::bottomLeft, false);
        }
    }

    //==============================================================================
    RoomsPanel::RoomsPanel (gd_touchfield::SystemicProcessor& processor)
        : tiles (processor)
    {
        // The nesting is panel, box, innerColumn, then title and tiles. The close button sits
        // directly in the panel, below the box and outside its painted background.
        tavoui::frame (*this).column().gap (2).flushEdges (tavoui::Edge::top);

        tavoui::place (*this, box).width (tavoui::fillSize);
        tavoui::frame (box).column().gap (3).flushEdges (tavoui::Edge::top);
        box.onPaint = [] (juce::Graphics& g, juce::Rectangle<int> area) { tavoui::paintPanelBackground (g, area, false, true); };

        tavoui::place (box, innerColumn);
        tavoui::frame (innerColumn).column().gap (2).flush (true);

        tavoui::place (innerColumn, title).width (tavoui::fillSize).height (tavoui::fixedSize (titleHeightPx));
        title.setInterceptsMouseClicks (false, false);
        title.onPaint = [] (juce::Graphics& g, juce::Rectangle<int> area) { paintTitle (g, area); };

        // One pixel is only a starting value: the height depends on the panel's width, which
        // resized() knows.
        tavoui::place (innerColumn, tiles).width (tavoui::fillSize).height (tavoui::fixedSize (1));

        tavoui::place (*this, closeButton).width (tavoui::fillSize).height (tavoui::fixedSize (closeHeightPx)).role (1);
        closeButton.setTooltip ("Back to EDIT (Esc)");
        // The callback is tested at click time, so the owner can set it after construction.
        closeButton.onClick = [this] { if (onClose != nullptr) onClose(); };

        // Only reports the room; the panel neither changes rooms nor closes itself here.
        tiles.onRoomClicked = [this] (int room) { if (onRoomPicked != nullptr) onRoomPicked (room); };
    }

    float RoomsPanel::tileWidthFor (int panelWidth)
    {
        const auto style = RoomPickerTiles::panelStyle();
        const auto columns = columnsOf (style);
        // Four columns have five gaps of 8 px, so a 392 px panel gives (360 - 40) / 4 = 80. Below
        // 72 px the result turns negative, which tilesHeightFor() absorbs with its lower limit of
        // 1.
        return ((float) juce::jmax (panelWidth - panelMarginPx, 1) - (float) (columns + 1) * style.gap) / (float) columns;
    }

    int RoomsPanel::tilesHeightFor (int panelWidth)
    {
        const auto style = RoomPickerTiles::panelStyle();
        const auto columns = columnsOf (style);
        // Rounded up, so a partly filled last row counts: 16 rooms make 4 rows in four columns and
        // 6 in three.
        const auto rows = (columns + roomCount - 1) / columns;
        // A 392 px panel gives 80 * 4 * 0.8 = 256 plus five gaps of 8, so 296. The 16 px taken off
        // here come back when resized() expands the picker by 8 px on each side.
        const auto height = juce::roundToInt (tileWidthFor (panelWidth) * (float) rows * style.reserved + (float) (rows + 1) * style.gap)
                          - 2 * pickerMarginPx;
        return juce::jmax (1, height);
    }

    void RoomsPanel::paint (juce::Graphics& g)
    {
        g.fillAll (tavoui::palette[0]);
    }

    void RoomsPanel::resized()
    {
        // The new height has to be in place before the base class lays out the children. The
        // expansion below has to follow that layout, which would otherwise overwrite it.
        tavoui::FrameRef (&tiles).height (tavoui::fixedSize (tilesHeightFor (getWidth())));
        tavoui::Frame::resized();

        // The picker keeps an 8 px margin of its own: it lies outside the box's content area
        tiles.setBounds (tiles.getBounds().expanded (pickerMarginPx));
    }

    void RoomsPanel::paintTitle (juce::Graphics& g, juce::Rectangle<int> area)
    {
        g.setFont (tavoui::wideCapsFont().boldened());
        g.setColour (tavoui::palette[8]);
        g.drawText ("ROOMS", area, juce::Justification::centredLeft, false);
    }
}
