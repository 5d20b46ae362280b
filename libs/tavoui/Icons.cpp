/*
 * Holds the icon set as vector shapes on a 24-unit grid and draws icons by name. A request looks
 * the name up in the table, merges its shapes into one path and caches that path, so parsing
 * happens once per name; drawIcon then scales the cached path into the target area. Most icons are
 * stroked lines, while glyph icons are filled and thinly outlined. The dice and eye functions at
 * the end draw directly, without the table or the cache.
 */
#include "Icons.h"

#include "Theme.h"

#include <cmath>
#include <map>
#include <vector>

namespace tavoui
{
    namespace
    {
        enum class ShapeKind
        {
            path,
            roundedRect,
            circle,
            glyph
        };

        struct IconShape
        {
            // The kind decides which of the other fields buildIconPath reads, and how it reads v.
            ShapeKind kind;
            juce::String data;        // SVG path data of paths and glyphs
            float v[5] {};            // rectangle x, y, w, h, corner; circle cx, cy, r; glyph rotation in degrees
        };

        using Shapes = std::vector<IconShape>;

        // These helpers keep the table short, and elements of v that are not given stay zero. The
        // gear entry builds its shape directly because its outline is a juce::String, not a const
        // char*.
        IconShape path (const char* data)                              { return { ShapeKind::path, data, {} }; }
        IconShape rect (float x, float y, float w, float h, float c)   { return { ShapeKind::roundedRect, {}, { x, y, w, h, c } }; }
        IconShape circle (float cx, float cy, float r)                 { return { ShapeKind::circle, {}, { cx, cy, r } }; }
        IconShape glyph (const char* data, float degrees)              { return { ShapeKind::glyph, data, { degrees } }; }

        // A cog of eight teeth between radii 6.5 and 9.5, drawn as one closed outline
        juce::String cogOutline()
        {
            juce::String d;
            constexpr int teeth = 8;
            const auto step = juce::MathConstants<float>::twoPi / (float) teeth;

            for (int i = 0; i < teeth; ++i)
            {
                const auto a = (float) i * step;
                // Angles run clockwise from twelve o'clock, with one step being 45 degrees. Each
                // tooth rises from the inner radius to the outer one, runs across its tip and
                // falls back, covering 0.84 of the step; the line to the next tooth spans the
                // remaining 0.16, or 7.2 degrees.
                const float angles[] = { a - step * 0.42f, a - step * 0.22f, a + step * 0.22f, a + step * 0.42f };
                const float radii[] = { 6.5f, 9.5f, 9.5f, 6.5f };

                for (int k = 0; k < 4; ++k)
                {
                    // Sine gives x and minus cosine gives y, since y grows downwards. The first
                    // point, at -18.9 degrees and radius 6.5, lands near (9.89, 5.85).
                    const auto x = 12.0f + radii[k] * std::sin (angles[k]);
                    const auto y = 12.0f - radii[k] * std::cos (angles[k]);
                    // Only the very first point starts a subpath; a second M would break the
                    // outline into separate pieces.
                    d << ((i == 0 && k == 0) ? "M" : "L") << juce::String (x, 3) << " " << juce::String (y, 3) << " ";
                }
            }

            // Closing joins the last tooth to the first across the remaining valley.
            return d + "Z";
        }

        // Shared by the speaker and mute icons, so both keep the same body.
        const char* const speakerBody = "M4 9 H8 L13 5 V19 L8 15 H4 Z";
        const char* const magnifierHandle = "M16 16 L21 21";

        // The order of the entries is the order iconNames reports. Strokes must leave room for
        // their own width inside the 0 to 24 grid, because drawIcon does not clip to its area.
        const std::vector<std::pair<juce::String, Shapes>>& iconTable()
        {
            static const std::vector<std::pair<juce::String, Shapes>> table {
                { "undo",      { path ("M9 5 L4 10 L9 15"), path ("M4 10 H14 A5 5 0 0 1 14 20 H9") } },
                { "redo",      { path ("M15 5 L20 10 L15 15"), path ("M20 10 H10 A5 5 0 0 0 10 20 H15") } },
                { "save",      { path ("M5 4 H16 L20 8 V19 A1 1 0 0 1 19 20 H5 A1 1 0 0 1 4 19 V5 A1 1 0 0 1 5 4 Z"),
                                 path ("M8 4 V9 H15 V4"), path ("M7 20 V14 H17 V20") } },
                { "folder",    { path ("M3 7 A2 2 0 0 1 5 5 H9 L11 7 H19 A2 2 0 0 1 21 9 V17 A2 2 0 0 1 19 19 H5 A2 2 0 0 1 3 17 Z") } },
                { "home",      { path ("M3 11 L12 4 L21 11 M5 9.5 V20 H19 V9.5"), path ("M10 20 V14 H14 V20") } },
                { "chevL",     { path ("M15 5 L8 12 L15 19") } },
                { "chevR",     { path ("M9 5 L16 12 L9 19") } },
                { "chevD",     { path ("M5 9 L12 16 L19 9") } },
                { "chevU",     { path ("M5 15 L12 8 L19 15") } },
                { "up",        { path ("M12 20 V5"), path ("M6 11 L12 5 L18 11") } },
                { "gear",      { circle (12, 12, 3), { ShapeKind::path, cogOutline(), {} } } },
                { "expand",    { path ("M14 4 H20 V10"), path ("M20 4 L13 11"), path ("M10 20 H4 V14"), path ("M4 20 L11 13") } },
                { "shrink",    { path ("M13 5 V11 H19"), path ("M13 11 L20 4"), path ("M11 19 V13 H5"), path ("M11 13 L4 20") } },
                { "speaker",   { path (speakerBody), path ("M16 9 A4 4 0 0 1 16 15"), path ("M18.5 6.5 A8 8 0 0 1 18.5 17.5") } },
                { "mute",      { path (speakerBody), path ("M16 9 L21 15"), path ("M21 9 L16 15") } },
                { "grid",      { rect (4, 4, 7, 7, 1), rect (13, 4, 7, 7, 1), rect (4, 13, 7, 7, 1), rect (13, 13, 7, 7, 1) } },
                { "snapGrid",  { path ("M4 4 H7 M10 4 H14 M17 4 H20 V7 M20 10 V14 M20 17 V20 H17 M14 20 H10 M7 20 H4 V17 M4 14 V10 M4 7 V4"),
                                 path ("M12 7 V10 M12 14 V17 M7 12 H10 M14 12 H17") } },
                { "lines",     { path ("M4 7 H20"), path ("M4 12 H14"), path ("M4 17 H17") } },
                { "list",      { path ("M3 6 H21"), path ("M3 10 H21"), path ("M3 14 H21"), path ("M3 18 H21") } },
                { "refresh",   { path ("M20 12 A8 8 0 1 1 17.66 6.34"), path ("M18.2 2.4 L17.66 6.34 L13.7 5.8") } },
                { "close",     { path ("M6 6 L18 18"), path ("M18 6 L6 18") } },
                { "help",      { circle (12, 12, 9), path ("M9.5 9.5 A2.5 2.5 0 1 1 13 11.8 C12.3 12.2 12 12.7 12 13.5 V14"),
                                 path ("M12 17 V17.2") } },
                { "plus",      { path ("M12 5 V19"), path ("M5 12 H19") } },
                { "lock",      { rect (5, 11, 14, 10, 2), path ("M8 11 V8 A4 4 0 0 1 16 8 V11") } },
                { "unlock",    { rect (5, 11, 14, 10, 2), path ("M8 11 V8 A4 4 0 0 1 15.5 6") } },
                { "sun",       { circle (12, 12, 4), path ("M12 2 V4"), path ("M17.7 6.3 L19.1 4.9"), path ("M20 12 H22"),
                                 path ("M17.7 17.7 L19.1 19.1"), path ("M12 20 V22"), path ("M4.9 19.1 L6.3 17.7"),
                                 path ("M2 12 H4"), path ("M4.9 4.9 L6.3 6.3") } },
                { "zoomIn",    { circle (11, 11, 7), path (magnifierHandle), path ("M11 8 V14"), path ("M8 11 H14") } },
                { "zoomOut",   { circle (11, 11, 7), path (magnifierHandle), path ("M8 11 H14") } },
                { "fit",       { path ("M4 9 V4 H9"), path ("M15 4 H20 V9"), path ("M20 15 V20 H15"), path ("M9 20 H4 V15") } },
                { "wave",      { path ("M2 12 H5"), path ("M8 8 V16"), path ("M12 5 V19"), path ("M16 9 V15"), path ("M20 11 V13") } },
                { "flatWave",  { path ("M3 12 H7"), path ("M10 12 H14"), path ("M17 12 H21"), path ("M8.5 10.5 V13.5"),
                                 path ("M15.5 10.5 V13.5") } },
                { "box",       { rect (6.5f, 3, 11, 10, 2), rect (6.5f, 15.5f, 11, 5.5f, 2) } },
                { "stack",     { path ("M12 3 L21 8 L12 13 L3 8 Z"), path ("M3 13 L12 18 L21 13") } },
                { "gesture",   { glyph ("M112 32 C112 16 140 16 140 32 V116 C140 104 166 104 166 116 V126 C166 114 192 114 192 126"
                                        " V138 C192 126 218 126 218 138 V184 C218 218 194 242 160 242 H130 C106 242 90 230 78 210"
                                        " L42 154 C36 142 52 130 62 140 L112 182 Z", 40.0f) } },
                { "browsers",  { glyph ("M72 40 H216 A16 16 0 0 1 232 56 V160 A16 16 0 0 1 216 176 H200 V104 A32 32 0 0 0 168 72"
                                        " H56 V56 A16 16 0 0 1 72 40 Z M40 88 H168 A16 16 0 0 1 184 104 V200 A16 16 0 0 1 168 216"
                                        " H40 A16 16 0 0 1 24 200 V104 A16 16 0 0 1 40 88 Z M44 124 V196 H164 V124 Z", 0.0f) } },
                { "eye",       { path ("M2 12 C5 6.5 8.5 5 12 5 C15.5 5 19 6.5 22 12 C19 17.5 15.5 19 12 19 C8.5 19 5 17.5 2 12 Z"),
                                 circle (12, 12, 3) } },
                { "eyeOff",    { path ("M5 8 C3.8 9.1 2.8 10.4 2 12 C5 17.5 8.5 19 12 19 C13.8 19 15.4 18.6 16.8 17.8"),
                                 path ("M9.2 5.5 C10.1 5.2 11 5 12 5 C15.5 5 19 6.5 22 12 C21.4 13.2 20.7 14.2 19.9 15"),
                                 path ("M3 3 L21 21") } },
                { "dice",      { rect (3, 3, 18, 18, 3), circle (8, 8, 1.2f), circle (16, 16, 1.2f), circle (12, 12, 1.2f) } },
                { "unlink",    { path ("M13.5 7 L15 5.5 A3.5 3.5 0 0 1 20 10.5 L17 13.5"),
                                 path ("M10.5 17 L9 18.5 A3.5 3.5 0 0 1 4 13.5 L7 10.5"),
                                 path ("M8 2.5 V5"), path ("M2.5 8 H5"), path ("M16 21.5 V19"), path ("M21.5 16 H19") } },
                { "link",      { path ("M10 14 A4 4 0 0 0 15.66 14 L18.49 11.17 A4 4 0 0 0 12.83 5.51 L11.41 6.93"),
                                 path ("M14 10 A4 4 0 0 0 8.34 10 L5.51 12.83 A4 4 0 0 0 11.17 18.49 L12.59 17.07") } },
                { "grip",      { circle (9, 5, 1.4f), circle (9, 12, 1.4f), circle (9, 19, 1.4f),
                                 circle (15, 5, 1.4f), circle (15, 12, 1.4f), circle (15, 19, 1.4f) } },
                { "dots",      { circle (5, 12, 1.3f), circle (12, 12, 1.3f), circle (19, 12, 1.3f) } },
                { "usb",       { path ("M12 17 V3"), path ("M10 5.5 L12 3 L14 5.5"), path ("M12 14.5 L7 11.5 V9.8"),
                                 path ("M12 12.5 L17 10 V8"), rect (5.6f, 7.6f, 2.8f, 2.2f, 0.3f), circle (17, 6.8f, 1.2f),
                                 circle (12, 19, 2) } },
                { "listDots",  { path ("M4 6 H5"), path ("M4 12 H5"), path ("M4 18 H5"), path ("M9 6 H20"), path ("M9 12 H20"),
                                 path ("M9 18 H20") } },
                { "knob",      { circle (12, 12, 8), path ("M12 12 L16.5 7.5") } },
                { "wifi",      { path ("M2.5 9 A13.5 13.5 0 0 1 21.5 9"), path ("M5.5 12.5 A9 9 0 0 1 18.5 12.5"),
                                 path ("M8.5 16 A4.8 4.8 0 0 1 15.5 16"), circle (12, 19, 1) } },
            };

            return table;
        }

        // Returns a pointer into the static table, which stays valid because the table does not
        // change after it is built. The match is case-sensitive, the first entry with the name
        // wins, and an unknown name gives null.
        const Shapes* findShapes (const juce::String& name)
        {
            for (const auto& [iconName, shapes] : iconTable())
                if (iconName == name)
                    return &shapes;

            return nullptr;
        }

        juce::Path buildIconPath (const juce::String& name)
        {
            // All shapes go into one path so that an icon is stroked in a single operation; with a
            // translucent colour, as on a disabled button, crossing lines then do not darken where
            // they overlap. An unknown name gives an empty path.
            juce::Path result;
            const auto* shapes = findShapes (name);

            if (shapes == nullptr)
                return result;

            // A glyph is drawn on a 256-unit grid
            constexpr float glyphToGrid = 24.0f / 256.0f;
            constexpr float degreesToRadians = 0.017453292f;
            constexpr float glyphLimit = 22.0f;

            for (const auto& shape : *shapes)
            {
                switch (shape.kind)
                {
                    case ShapeKind::path:
                        result.addPath (juce::Drawable::parseSVGPath (shape.data));
                        break;

                    case ShapeKind::roundedRect:
                        result.addRoundedRectangle (shape.v[0], shape.v[1], shape.v[2], shape.v[3], shape.v[4]);
                        break;

                    case ShapeKind::circle:
                        // The ellipse call wants a corner and a size, so a centre of (12, 12) with
                        // radius 4 becomes a box at (8, 8) that is 8 wide and high.
                        result.addEllipse (shape.v[0] - shape.v[2], shape.v[1] - shape.v[2], 2.0f * shape.v[2], 2.0f * shape.v[2]);
                        break;

                    case ShapeKind::glyph:
                    {
                        auto glyphPath = juce::Drawable::parseSVGPath (shape.data);
                        // Rotation comes first, about the centre of the 256-unit grid; scaling by
                        // 0.09375 then brings that centre from 128 to 12.
                        glyphPath.applyTransform (juce::AffineTransform::rotation (shape.v[0] * degreesToRadians, 128.0f, 128.0f)
                                                      .scaled (glyphToGrid));
                        const auto bounds = glyphPath.getBounds();
                        // This only shrinks, and it measures after rotation because turning a
                        // glyph changes its extent. The browsers glyph spans 208 by 176 units, or
                        // 19.5 by 16.5 after scaling, and keeps s = 1; an extent of 24 would give
                        // 22 / 24, about 0.917.
                        const auto s = std::min (1.0f, glyphLimit / std::max (bounds.getWidth(), bounds.getHeight()));
                        // The bounds' centre is moved to the origin before scaling and to (12, 12)
                        // afterwards, so a glyph that is off-centre in its data still ends up in
                        // the middle of the grid.
                        glyphPath.applyTransform (juce::AffineTransform::translation (-bounds.getCentreX(), -bounds.getCentreY())
                                                      .scaled (s)
                                                      .translated (12.0f, 12.0f));
                        result.addPath (glyphPath);
                        break;
                    }
                }
            }

            return result;
        }

        // Filled on first request of each name, never emptied; message thread
        const juce::Path& cachedIconPath (const juce::String& name)
        {
            // A map does not move its entries on insertion, so references handed out earlier stay
            // valid as more icons are added. An unknown name is cached too, as an empty path.
            static std::map<juce::String, juce::Path> cache;
            auto found = cache.find (name);

            if (found == cache.end())
                found = cache.emplace (name, buildIconPath (name)).first;

            return found->second;
        }

        float roundHalfAway (float x)
        {
            // Halves go away from zero: 8.5 becomes 9 and -8.5 becomes -9.
            return std::round (x);
        }
    }

    juce::Path iconPath (const juce::String& name)
    {
        // The caller gets a copy and can transform it without touching the cached path.
        return cachedIconPath (name);
    }

    const juce::StringArray& iconNames()
    {
        // Built once from the table on the first call, in table order.
        static const juce::StringArray names = []
        {
            juce::StringArray made;
            for (const auto& entry : iconTable())
                made.add (entry.first);
            return made;
        }();

        return names;
    }

    bool isGlyphIcon (const juce::String& name)
    {
        const auto* shapes = findShapes (name);
        // The first shape decides for the whole icon, so a glyph entry should not be mixed with
        // line shapes: drawIcon would fill those as well. An unknown name is not a glyph.
        return shapes != nullptr && ! shapes->empty() && shapes->front().kind == ShapeKind::glyph;
    }

    // The caller sets the colour on g beforehand. An unknown name has an empty path and draws
    // nothing.
    void drawIcon (juce::Graphics& g, const juce::String& name, juce::Rectangle<float> area)
    {
        const auto side = std::min (area.getWidth(), area.getHeight());
        const auto scale = side / 24.0f;
        // The icon is centred as a square on the shorter side, then its corner is rounded to whole
        // units so that lines keep the same sharpness wherever the area falls. With x = 10, width
        // 33 and height 16, the side is 16 and left is 18.5, rounded to 19.
        const auto left = roundHalfAway ((area.getWidth() - side) / 2.0f + area.getX());
        const auto top = roundHalfAway ((area.getHeight() - side) / 2.0f + area.getY());
        const auto transform = juce::AffineTransform::scale (scale).translated (left, top);
        const auto& shape = cachedIconPath (name);

        if (isGlyphIcon (name))
        {
            // The fill uses non-zero winding, so a hole needs an inner outline that runs against
            // the outer one, as the inner window in the browsers glyph does.
            if (! g.isClipEmpty() && ! shape.isEmpty())
                g.fillPath (shape, transform);

            // strokePath applies the transform before it strokes, so the width is not scaled with
            // the shape and has to be multiplied by scale here.
            g.strokePath (shape, juce::PathStrokeType (0.475f * scale, juce::PathStrokeType::curved,
                                                       juce::PathStrokeType::rounded), transform);
            return;
        }

        // The lower limit keeps small icons readable and takes over below a side of 18: at 24 the
        // line is 1.6 wide, while at 16 it would be 1.07 and is raised to 1.2.
        g.strokePath (shape, juce::PathStrokeType (std::max (1.2f, 1.6f * scale), juce::PathStrokeType::curved,
                                                   juce::PathStrokeType::rounded), transform);
    }

    // Draws the dice as a filled shape, unlike the stroked dice entry in the table. The square is
    // centred without rounding, so it can sit on fractions of a pixel.
    void drawDiceIcon (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour, DiceStyle style)
    {
        const auto side = std::min (area.getWidth(), area.getHeight());
        const auto d = side / 24.0f;
        const auto square = juce::Rectangle<float> (side, side).withCentre (area.getCentre());
        // Converts grid positions to the target square: at side 48, d is 2 and the box from 3 to
        // 21 becomes 36 wide.
        const auto at = [&] (float gx, float gy) { return juce::Point<float> (square.getX() + gx * d, square.getY() + gy * d); };

        juce::Path box;
        box.addRoundedRectangle (juce::Rectangle<float> (at (3, 3), at (21, 21)), 3.0f * d);

        juce::Path pips;
        const auto diameter = 3.6f * d;
        for (const auto& centre : { at (8, 8), at (12, 12), at (16, 16) })
            pips.addEllipse (juce::Rectangle<float> (diameter, diameter).withCentre (centre));

        // The solid style paints the pips over the box, so the box has to be filled first.
        if (style.solid)
        {
            g.setColour (colour);
            g.fillPath (box);
            g.setColour (style.pipColour);
            g.fillPath (pips);
            return;
        }

        box.addPath (pips);
        // With even-odd filling, a point inside a pip is enclosed twice and stays empty, so the
        // background shows through the holes. The pips must not overlap each other, or the shared
        // part would be filled again; their centres are about 5.66 units apart against a diameter
        // of 3.6.
        box.setUsingNonZeroWinding (false);
        g.setColour (colour);
        g.fillPath (box);
    }

    void drawEyeGlyph (juce::Graphics& g, juce::Rectangle<float> area, bool struck, std::optional<juce::Colour> colour)
    {
        // Without a given colour, a struck eye uses palette entry 8 and an open one entry 7.
        g.setColour (colour.value_or (palette[struck ? 8 : 7]));

        // The eye has a fixed size of 16 by 10 and is only centred in the area; it does not grow
        // with it, and it spills over a smaller one.
        const auto eye = juce::Rectangle<float> (16.0f, 10.0f).withCentre (area.getCentre());
        g.drawEllipse (eye, 1.2f);

        constexpr float pupilDiameter = 3.6f;
        g.fillEllipse (juce::Rectangle<float> (pupilDiameter, pupilDiameter).withCentre (area.getCentre()));

        if (struck)
        {
            g.setColour (juce::Colour (0xffc0392b));
            // The strike runs from bottom left to top right, 1 inside the eye's box, in its own
            // fixed colour whatever colour was passed. Centred on (12, 12), the box is 4 to 20 by
            // 7 to 17, so the line goes from (5, 16) to (19, 8).
            g.drawLine (eye.getX() + 1.0f, eye.getBottom() - 1.0f, eye.getRight() - 1.0f, eye.getY() + 1.0f, 1.5f);
        }
    }
}
