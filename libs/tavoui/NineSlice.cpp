/*
 * Cuts a source image along four insets into nine pieces once, at construction, then paints those
 * pieces into a rectangle of a given size on each draw. The constructor takes the source half of
 * the pairs from slicesFor and draw takes the destination half, so one index means the same piece
 * in both. Insets count source pixels; only the destination side is divided by the scale.
 */
#include "NineSlice.h"

#include "LayoutIds.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tavoui
{
    namespace
    {
        // Three spans [start, start + size) along one axis
        std::array<juce::Range<int>, 3> spans (int start, int length, int before, int after)
        {
            // Borders wider than the length leave an empty middle instead of a negative one. A
            // length of 100 with borders 10 and 20 gives [0, 10), [10, 80) and [80, 100).
            const int middle = std::max (0, length - before - after);
            return { juce::Range<int>::withStartAndLength (start, std::max (0, before)),
                     juce::Range<int>::withStartAndLength (start + before, middle),
                     juce::Range<int>::withStartAndLength (start + length - after, std::max (0, after)) };
        }

        // Shrinks both borders by one factor when they don't fit, which keeps their ratio: 30 and
        // 10 in a length of 20 become 15 and 5.
        std::pair<int, int> destinationBorders (float first, float second, int length)
        {
            const float sum = first + second;
            if (sum > 0.0f && sum > (float) length)
            {
                const float factor = (float) length / sum;
                first *= factor;
                second *= factor;
            }
            return { juce::roundToInt (first), juce::roundToInt (second) };
        }
    }

    NineSlice::NineSlice (const juce::Image& source, int top, int left, int bottom, int right,
                          float sourcePixelsPerPixel, int centre)
        : image (source), insetTop (top), insetLeft (left), insetBottom (bottom), insetRight (right),
          scale (sourcePixelsPerPixel), centreMode (centre)
    {
        // An invalid source leaves the nine slices null, and draw returns early for it.
        if (! image.isValid())
            return;

        const auto sourceRects = slicesFor (image.getBounds());
        for (size_t i = 0; i < slices.size(); ++i)
        {
            // A zero inset makes its slices empty; they stay null and draw skips them. createCopy
            // gives each piece its own pixels instead of a view into the source.
            const auto area = sourceRects[i].first;
            if (! area.isEmpty())
                slices[i] = image.getClippedImage (area).createCopy();
        }
    }

    std::array<std::pair<juce::Rectangle<int>, juce::Rectangle<int>>, 9> NineSlice::slicesFor (juce::Rectangle<int> dest) const
    {
        // A scale of zero or less counts as 1, so the division holds. At scale 2 an inset of 24
        // source pixels becomes a border of 12.
        const float s = scale > 0.0f ? scale : 1.0f;
        const auto [l, r] = destinationBorders ((float) insetLeft / s, (float) insetRight / s, dest.getWidth());
        const auto [t, b] = destinationBorders ((float) insetTop / s, (float) insetBottom / s, dest.getHeight());

        const auto destColumns = spans (dest.getX(), dest.getWidth(), l, r);
        const auto destRows = spans (dest.getY(), dest.getHeight(), t, b);
        const auto sourceColumns = spans (0, image.getWidth(), insetLeft, insetRight);
        const auto sourceRows = spans (0, image.getHeight(), insetTop, insetBottom);

        std::array<std::pair<juce::Rectangle<int>, juce::Rectangle<int>>, 9> result;
        for (size_t row = 0; row < 3; ++row)
            for (size_t column = 0; column < 3; ++column)
                result[row * 3 + column] = {
                    { sourceColumns[column].getStart(), sourceRows[row].getStart(), sourceColumns[column].getLength(), sourceRows[row].getLength() },
                    { destColumns[column].getStart(), destRows[row].getStart(), destColumns[column].getLength(), destRows[row].getLength() } };
        return result;
    }

    void NineSlice::draw (juce::Graphics& g, juce::Rectangle<int> dest, float opacity) const
    {
        if (! image.isValid() || dest.getWidth() <= 0 || dest.getHeight() <= 0)
            return;

        constexpr size_t centreSlice = 4;
        const auto pieces = slicesFor (dest);

        juce::Graphics::ScopedSaveState state (g);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.setOpacity (opacity);

        for (size_t i = 0; i < pieces.size(); ++i)
        {
            const auto& piece = slices[i];
            const auto area = pieces[i].second;
            if (! piece.isValid() || area.isEmpty())
                continue;

            if (i == centreSlice && centreMode == emptyCentre)
                continue;

            if (i == centreSlice && centreMode == tileCentre)
            {
                // The clip and fill are undone before the next piece. Tiling starts at the area's
                // top-left corner, so the pattern moves with the destination; tiles keep the
                // piece's pixel size, whatever the scale.
                juce::Graphics::ScopedSaveState tileState (g);
                g.reduceClipRegion (area);
                g.setTiledImageFill (piece, area.getX(), area.getY(), opacity);
                g.fillRect (area);
                continue;
            }

            g.drawImage (piece, area.toFloat(), juce::RectanglePlacement::stretchToFit);
        }
    }

    NineSlice* NineSlice::fromComponent (const juce::Component& component)
    {
        // A missing property or one holding another type ends as null. The returned pointer takes
        // no reference, so a caller that keeps it longer than the property does needs a Ptr.
        return dynamic_cast<NineSlice*> (component.getProperties()[ids::skin].getObject());
    }
}
