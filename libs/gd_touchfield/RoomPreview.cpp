/*
 * Reduces a session map to a flat list of its visible pads, and draws such a list scaled into an
 * area. The order of the children is the stacking order: it is settled by sorting when the list is
 * made, and painting just follows it. Painting goes through the pads twice, first for their bounds
 * and then to draw them. Both passes use the same filter, so a pad refused for its numbers or its
 * place past the limit cannot affect the scale.
 */
#include "RoomPreview.h"

#include "LeadingInteger.h"
#include "TouchFieldIds.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace gd_touchfield
{

namespace ids = TouchFieldIds;

namespace
{
    // The sort keys are read once and kept beside the pad, so comparing does not go back to the
    // properties. The tree member refers to the map's own node and is not a copy of it.
    struct PreviewPad
    {
        int widgetId = 0;
        int zOrder = 0;
        int groupZOrder = 0;
        int pluginId = 0;
        juce::ValueTree pad;
    };

    void collectVisiblePads (const juce::ValueTree& tree, int pluginId, int groupZOrder, std::vector<PreviewPad>& out)
    {
        for (const auto& child : tree)
        {
            if (child.hasType (ids::PAD))
            {
                // A pad without the property counts as visible; reading the absent value as a bool
                // would give false and hide it.
                if (child.hasProperty (ids::visible) && ! (bool) child[ids::visible])
                    continue;

                out.push_back ({ readWidgetId (child), readZOrder (child),
                                 groupZOrder, pluginId, child });
            }
            else if (child.hasType (ids::GROUP))
            {
                // The inner group's zOrder replaces the outer one and is not added to it: pads of
                // a group at 5 inside a group at 2 sort as 5. Pads directly under the plug-in have
                // 0.
                collectVisiblePads (child, pluginId, readZOrder (child), out);
            }
        }
    }
}

juce::ValueTree makeRoomPreviewTree (const juce::ValueTree& map)
{
    std::vector<PreviewPad> pads;

    for (const auto& touchField : map)
        if (touchField.hasType (ids::TOUCHFIELD))
            for (const auto& plugin : touchField)
                if (plugin.hasType (ids::PLUGIN))
                    collectVisiblePads (plugin, readPluginId (plugin, 0), 0, pads);

    // The keys count from left to right, so a pad of plug-in 1 with zOrder 9 still lies below one
    // of plug-in 2 with zOrder 0. Pads equal in all four keep their order in the map.
    std::stable_sort (pads.begin(), pads.end(), [] (const PreviewPad& a, const PreviewPad& b)
    {
        return std::tie (a.pluginId, a.groupZOrder, a.zOrder, a.widgetId) < std::tie (b.pluginId, b.groupZOrder, b.zOrder, b.widgetId);
    });

    juce::ValueTree preview (ids::PADS);

    for (const auto& entry : pads)
    {
        // A new node is filled, since a ValueTree node has one parent and the map must keep its
        // own. Absent properties stay absent, which leaves the defaults to the reader.
        juce::ValueTree pad (ids::PAD);

        for (const auto& property : ids::roomPreviewPadProperties())
            if (entry.pad.hasProperty (property))
                pad.setProperty (property, entry.pad[property], nullptr);

        preview.appendChild (pad, nullptr);
    }

    return preview;
}

//==============================================================================
namespace
{
    constexpr juce::uint32 defaultPadColour = 0xFFFFFFFF;
    constexpr juce::uint32 defaultPadBackground = 0x00000000;
    constexpr double defaultPadBorder = 0.005;      // map units: a hairline at any preview size
    constexpr float emptyFillAlpha = 0.25f;         // a pad without a background shows its colour faintly

    bool isFinite (const juce::var& value)
    {
        // Tested as a float because the drawing works in floats: 1e300 is finite as a double but
        // not after the conversion.
        return std::isfinite ((float) (double) value);
    }

    // A pad is drawn only when every number it carries is finite: a NaN would poison the bounds of the whole
    // preview, an infinity its scale
    bool hasFiniteNumbers (const juce::ValueTree& pad)
    {
        for (const auto& property : { ids::x, ids::y, ids::width, ids::height, ids::corner, ids::border })
            if (pad.hasProperty (property) && ! isFinite (pad[property]))
                return false;

        return true;
    }

    template <typename Visit>
    void forEachDrawnPad (const juce::ValueTree& content, Visit&& visit)
    {
        int seen = 0;

        for (const auto& child : content)
        {
            if (! child.hasType (ids::PAD))
                continue;

            // Counted before the test of the numbers, so refused pads use up the limit too and the
            // work stays bounded whatever the tree holds.
            if (++seen > maximumPreviewPads)
                return;

            if (hasFiniteNumbers (child))
                visit (child);
        }
    }
}

juce::Rectangle<float> readPreviewRect (const juce::ValueTree& pad)
{
    return { (float) (double) pad.getProperty (ids::x, 0.0), (float) (double) pad.getProperty (ids::y, 0.0),
             (float) (double) pad.getProperty (ids::width, 1.0), (float) (double) pad.getProperty (ids::height, 1.0) };
}

juce::uint32 readPreviewColour (const juce::ValueTree& pad, const juce::Identifier& property, juce::uint32 defaultArgb)
{
    if (! pad.hasProperty (property))
        return defaultArgb;

    // The text "80FF0000" gives 0x80FF0000, a half-transparent red. Text without hexadecimal
    // digits gives 0, which is fully transparent and not the default.
    return (juce::uint32) pad[property].toString().getHexValue32();
}

bool hasPad (const juce::ValueTree& tree)
{
    return tree.getChildWithName (ids::PAD).isValid();
}

juce::Rectangle<float> previewBounds (const juce::ValueTree& content)
{
    juce::Rectangle<float> bounds;
    bool first = true;

    forEachDrawnPad (content, [&] (const juce::ValueTree& pad)
    {
        const auto r = readPreviewRect (pad);

        // A first pad without size holds its place just until one with a size replaces it. The
        // pads (0, 0, 0, 0), (10, 10, 20, 20) and (40, 10, 10, 20) give the bounds (10, 10, 40,
        // 20).
        if (first)
            bounds = r;
        else if (r.getWidth() > 0.0f && r.getHeight() > 0.0f)
            bounds = (bounds.getWidth() > 0.0f && bounds.getHeight() > 0.0f) ? bounds.getUnion (r) : r;

        first = false;
    });

    return bounds;
}

void paintMapPreview (juce::Graphics& g, const juce::ValueTree& content, juce::Rectangle<float> area)
{
    const auto b = previewBounds (content);

    if (b.getWidth() <= 0.0f || b.getHeight() <= 0.0f || area.getWidth() <= 0.0f || area.getHeight() <= 0.0f)
        return;

    // One scale for both directions keeps the map's proportions. Bounds of 200 x 100 in an area of
    // 100 x 100 get 0.5, and the offsets below centre the result with 25 free above and below it.
    const auto s = std::min (area.getHeight() / b.getHeight(), area.getWidth() / b.getWidth());

    // Finite pads can still have bounds too wide for a float, which makes the scale 0, and very
    // small bounds can make it infinite.
    if (! std::isfinite (s) || s <= 0.0f)
        return;

    const auto ox = area.getWidth() * 0.5f + area.getX() - (b.getWidth() * 0.5f + b.getX()) * s;
    const auto oy = area.getHeight() * 0.5f + area.getY() - (b.getHeight() * 0.5f + b.getY()) * s;

    // Pads are cut at this distance outside the area. An outline is at most reach thick and half
    // of it lies inwards, so the edge of a cut pad does not show: for an area of 100 x 50 the cut
    // lies 150 outside and the stroke comes in by at most 75.
    const auto reach = area.getWidth() + area.getHeight();
    const auto limit = area.expanded (reach);

    forEachDrawnPad (content, [&] (const juce::ValueTree& pad)
    {
        const auto r = readPreviewRect (pad);
        const auto colour = juce::Colour (readPreviewColour (pad, ids::colour, defaultPadColour));
        const auto bg = juce::Colour (readPreviewColour (pad, ids::bgColour, defaultPadBackground));
        const auto border = (float) (double) pad.getProperty (ids::border, defaultPadBorder) * s;
        const auto corner = (float) (double) pad.getProperty (ids::corner, 0.0) * s;

        const auto px = r.getX() * s + ox;
        const auto py = r.getY() * s + oy;
        const auto pw = r.getWidth() * s;
        const auto ph = r.getHeight() * s;
        const auto m = std::min (pw, ph);

        // At least 1 pixel, and at most 30 % of the shorter side unless that is below 1. On a pad
        // 10 pixels high and wider than that, a border of 5 becomes 3 and one of 0.2 becomes 1.
        const auto t = std::min (border < 1.0f ? 1.0f : std::min (border, std::max (m * 0.3f, 1.0f)), reach);
        // Moved in by half the thickness, so the stroke's outer edge meets the pad's edge: a pad
        // from 10 to 30 with t = 2 gives 11 to 29.
        auto q = juce::Rectangle<float> (px + t / 2.0f, py + t / 2.0f, std::max (pw - t, 0.0f), std::max (ph - t, 0.0f));

        // Finite numbers can overflow once they are scaled and added, so the result is tested
        // again.
        if (! (std::isfinite (q.getX()) && std::isfinite (q.getY()) && std::isfinite (q.getRight()) && std::isfinite (q.getBottom())))
            return;

        // A pad left out of the bounds (no size) can lie anywhere; the renderer
        // works in ints, so what reaches it stays near the visible area
        if (q.getRight() < limit.getX() || q.getX() > limit.getRight() || q.getBottom() < limit.getY() || q.getY() > limit.getBottom())
            return;

        q = juce::Rectangle<float>::leftTopRightBottom (std::max (q.getX(), limit.getX()), std::max (q.getY(), limit.getY()),
                                                        std::min (q.getRight(), limit.getRight()), std::min (q.getBottom(), limit.getBottom()));

        // A negative corner from a peer would turn the rounding inside out
        const auto cr = std::max (0.0f, std::min (std::min (q.getWidth(), q.getHeight()) * 0.5f, std::min (m * 0.5f, corner)));

        if (bg.getAlpha() != 0)
            g.setColour (bg);
        else
            g.setColour (colour.withAlpha ((juce::uint8) std::min (255, juce::roundToInt (colour.getAlpha() * emptyFillAlpha))));

        g.fillRoundedRectangle (q, cr);
        g.setColour (colour);
        g.drawRoundedRectangle (q, cr, t);
    });
}

} // namespace gd_touchfield
