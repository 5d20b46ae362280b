/*
 * Lays out five segments in a bar and turns clicks and drags on them into a new view rectangle for
 * the touch field, written through setView. The percentage goes the other way: a timer reads the
 * view's width back, so a view changed elsewhere shows up too. A drag runs from mouseDown, which
 * stores the starting view and pointer position, through mouseDrag, which adds up the pointer's
 * travel, to mouseUp, which puts the pointer back.
 */
#include "ZoomWidget.h"

#include <tavoui/Fonts.h>
#include <tavoui/Icons.h>
#include <tavoui/TextHelpers.h>
#include <tavoui/Theme.h>

ZoomWidget::ZoomWidget (gd_touchfield::TouchField& field) : touchField (field)
{
    startTimer (refreshIntervalMs);
}

int ZoomWidget::percentOf (float span)
{
    // The span is the part of the map in view, so the zoom is its inverse: 0.125 gives 800, 4
    // gives 25. A span of zero or less counts as 1 and gives 100.
    return juce::roundToInt (100.0f / (span > 0.0f ? span : 1.0f));
}

juce::String ZoomWidget::percentText (int percent)
{
    return percent == 100 ? juce::String ("FIT") : juce::String (percent) + "%";
}

void ZoomWidget::parentSizeChanged()
{
    // A bar of 164 x 32 at these offsets keeps 12 px free on the right and below.
    if (auto* parent = getParentComponent())
        setBounds (parent->getWidth() - 176, parent->getHeight() - 44, 164, 32);
}

void ZoomWidget::resized()
{
    static constexpr int widths[] = { 26, 26, 38, 26, 26 };
    static constexpr int gap = 4;

    // At the full width of 164 this is 158, exactly the five widths (142) plus four gaps (16). In
    // a narrower bar the segments at the right end shrink first, down to zero width, where
    // segmentAt can no longer hit them.
    auto left = std::max (getWidth() - 6, 0);
    auto x = 3;
    const auto h = std::max (getHeight() - 6, 0);

    for (size_t i = 0; i < segments.size(); ++i)
    {
        if (i > 0)
        {
            const auto g = std::min (left, gap);
            x += g;
            left -= g;
        }

        const auto w = std::min (left, widths[i]);
        segments[i] = { x, 3, w, h };
        x += w;
        left -= w;
    }
}

ZoomWidget::Segment ZoomWidget::segmentAt (juce::Point<int> p) const
{
    for (size_t i = 0; i < segments.size(); ++i)
        if (segments[i].contains (p))
            return (Segment) i;

    return none;
}

void ZoomWidget::setView (juce::Rectangle<float> view)
{
    touchField.mapBounds = view;
    touchField.mapChanged = true;

    // Without a size the field only stores the view and the flag; no layout is made from it here.
    if (touchField.getWidth() > 0 && touchField.getHeight() > 0)
        touchField.refreshLayout();
}

// A factor above 1 zooms in, keeping the centre of the view in place. From { 0, 0, 1, 1 } a factor
// of 1.25 gives a span of 0.8 and a corner of 0.5 - 0.5 * 0.8 = 0.1. The view is taken as square:
// its width also serves as its height. Once the span is at a limit, zooming further that way
// changes nothing.
void ZoomWidget::zoomBy (float factor)
{
    const auto view = touchField.mapBounds;
    const auto s = view.getWidth();
    const auto c = s > 0.0f ? s : 1.0f;
    const auto d = juce::jlimit (minimumSpan, maximumSpan, c / factor);
    const auto cx = view.getX() + s / 2.0f;
    const auto cy = view.getY() + s / 2.0f;
    setView ({ cx - (cx - view.getX()) / c * d, cy - (cy - view.getY()) / c * d, d, d });
}

juce::String ZoomWidget::getTooltip()
{
    switch (segmentAt (getMouseXYRelative()))
    {
        case handle:        return "Drag to move the map (or hold Space and drag on it)";
        case zoomOut:       return "Zoom out";
        case zoomIn:        return "Zoom in";
        case percentage:    return "Zoom to fit";
        case frameAll:      return "Frame every pad";
        case none:          break;
    }

    return {};
}

void ZoomWidget::mouseMove (const juce::MouseEvent& e)
{
    setMouseCursor (segmentAt (e.getPosition()) == handle ? juce::MouseCursor::DraggingHandCursor
                                                          : juce::MouseCursor::NormalCursor);
    // The hover highlight is worked out in paint from the pointer's position, so a move has to
    // trigger a repaint.
    repaint();
}

void ZoomWidget::mouseExit (const juce::MouseEvent&)
{
    if (! dragging)
        setMouseCursor (juce::MouseCursor::NormalCursor);

    repaint();
}

void ZoomWidget::mouseDown (const juce::MouseEvent& e)
{
    switch (segmentAt (e.getPosition()))
    {
        case handle:
            dragging = true;
            viewAtStart = touchField.mapBounds;
            // Taken once, so the distance the map moves per pixel stays the same through the whole
            // drag.
            mapWidthAtStart = touchField.getVisibleMapArea().getWidth();
            // The press point is also where the pointer is sent when it nears a screen edge, and
            // where it ends up on release.
            pressPoint = lastPoint = e.getScreenPosition().toFloat();
            dragTotal = {};
            justWarped = false;
            warpAllowed = true;
            setMouseCursor (juce::MouseCursor::NoCursor);
            repaint (segments[handle]);
            return;

        case zoomOut:       zoomBy (0.8f); break;
        case zoomIn:        zoomBy (1.25f); break;
        case percentage:
        case frameAll:      setView ({ 0.0f, 0.0f, 1.0f, 1.0f }); break;
        case none:          break;
    }

    repaint();
}

void ZoomWidget::mouseDrag (const juce::MouseEvent&)
{
    if (! dragging)
        return;

    auto& desktop = juce::Desktop::getInstance();
    auto q = desktop.getMainMouseSource().getScreenPosition();
    const auto scale = desktop.getGlobalScaleFactor();

    if (scale != 1.0f)
        q /= scale;

    if (justWarped)
    {
        justWarped = false;

        // Still nearer where the pointer was sent from: the system refused to move it
        if (q.getDistanceFrom (warpFrom) < q.getDistanceFrom (pressPoint))
        {
            // Measuring from warpFrom keeps the distance to the press point out of the total.
            // Warping then stays off until the next mouseDown.
            lastPoint = warpFrom;
            warpAllowed = false;
        }
    }

    // Only the steps between positions are added, so the total can grow beyond the screen. Pressed
    // at x = 500 and dragged to 1870, it is 1370; after the warp lastPoint is 500, and a pointer
    // at 510 makes it 1380.
    dragTotal += q - lastPoint;
    lastPoint = q;

    if (warpAllowed)
    {
        if (const auto* display = desktop.getDisplays().getDisplayForPoint (q.roundToInt()))
        {
            const auto area = display->totalArea.toFloat();
            // The margin is capped at half the display's size, so the inner area cannot get a
            // negative size.
            const auto inner = area.reduced (std::min ((float) warpMarginPx, area.getWidth() / 2.0f),
                                             std::min ((float) warpMarginPx, area.getHeight() / 2.0f));

            if (! inner.contains (q))
            {
                warpFrom = q;
                desktop.setMousePosition (pressPoint.roundToInt());
                lastPoint = pressPoint;
                justWarped = true;
            }
        }
    }

    const auto fieldWidth = (float) touchField.getScreenBounds().getWidth();
    // Map units per pixel. If 800 px show a map width of 1, g is 0.00125, and a drag of 80 px to
    // the right moves the view's left edge by -0.1, so the map follows the pointer. A field
    // without width leaves the view where the drag began.
    const auto g = fieldWidth < 1.0f ? 0.0f : mapWidthAtStart / fieldWidth;
    setView ({ viewAtStart.getX() - dragTotal.x * g, viewAtStart.getY() - dragTotal.y * g,
               viewAtStart.getWidth(), viewAtStart.getHeight() });
}

void ZoomWidget::mouseUp (const juce::MouseEvent& e)
{
    if (! dragging)
        return;

    dragging = false;
    juce::Desktop::getInstance().setMousePosition (pressPoint.roundToInt());
    setMouseCursor (segmentAt (e.getPosition()) == handle ? juce::MouseCursor::DraggingHandCursor
                                                          : juce::MouseCursor::NormalCursor);
    repaint (segments[handle]);
}

void ZoomWidget::timerCallback()
{
    const auto percent = percentOf (touchField.mapBounds.getWidth());

    // Panning leaves the width alone, and so causes no repaint here.
    if (percent != shownPercent)
    {
        shownPercent = percent;
        repaint (segments[percentage]);
    }
}

bool ZoomWidget::isHovered (Segment s) const
{
    return isMouseOver() && segments[(size_t) s].contains (getMouseXYRelative());
}

void ZoomWidget::paint (juce::Graphics& g)
{
    const auto& palette = tavoui::palette;
    tavoui::paintOverlayPill (g, getLocalBounds().toFloat());

    // Drag handle: a four-way arrow
    const auto handleArea = segments[handle].toFloat();
    // A warp or a long drag takes the pointer off the handle, which must stay lit until the
    // release.
    const auto handleLit = dragging || isHovered (handle);

    if (handleLit)
    {
        g.setColour (palette[3]);
        g.fillRoundedRectangle (handleArea, 6.0f);
    }

    {
        const auto c = handleArea.getCentre();
        static constexpr float arm = 7.0f, wing = 2.6f;
        juce::Path arrows;

        // One pass per axis. The wings are set off across the axis by swapping dx and dy: around a
        // centre of (0, 0) the right tip is at (7, 0) and its wings end at (4.4, 2.6) and (4.4,
        // -2.6).
        for (const auto& [dx, dy] : { std::pair { 1.0f, 0.0f }, std::pair { 0.0f, 1.0f } })
        {
            arrows.startNewSubPath (c.x - arm * dx, c.y - arm * dy);
            arrows.lineTo (c.x + arm * dx, c.y + arm * dy);

            for (const auto sign : { -1.0f, 1.0f })
            {
                const juce::Point<float> tip { c.x + sign * arm * dx, c.y + sign * arm * dy };
                const juce::Point<float> back { tip.x - sign * wing * dx, tip.y - sign * wing * dy };
                arrows.startNewSubPath (back.x + wing * dy, back.y + wing * dx);
                arrows.lineTo (tip);
                arrows.lineTo (back.x - wing * dy, back.y - wing * dx);
            }
        }

        g.setColour (handleLit ? palette[6] : palette[7]);
        g.strokePath (arrows, juce::PathStrokeType (1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    for (const auto& [segment, icon] : { std::pair { zoomOut, "zoomOut" }, std::pair { zoomIn, "zoomIn" },
                                         std::pair { frameAll, "fit" } })
    {
        const auto area = segments[(size_t) segment].toFloat();
        const auto hovered = isHovered (segment);

        if (hovered)
        {
            g.setColour (palette[3]);
            g.fillRoundedRectangle (area, 6.0f);
        }

        g.setColour (hovered ? palette[6] : palette[7]);
        tavoui::drawIcon (g, icon, juce::Rectangle<float> (16.0f, 16.0f).withCentre (area.getCentre()));
    }

    g.setFont (tavoui::font (3, false));
    g.setColour (isHovered (percentage) ? palette[6] : palette[8]);
    // Draws the value the timer last saw, so the text can trail the view by one refresh interval.
    g.drawText (percentText (shownPercent), segments[percentage], juce::Justification::centred, true);
}
