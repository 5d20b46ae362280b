/*
 * Turns pointer input into touches on the widget components laid over the map, and supplies an
 * OpenGL renderer with what it draws. Structural map changes lead to rebuildWidgetComponents,
 * which makes components from the processor's widget table, lays them out in the visible map area
 * and publishes their list. Mouse events pass through touchDown, touchMoved and touchUp, which
 * share lastPositions and touchedWidgets so that a widget entered by a touch is also released by
 * it. The copy methods and takeTrail hand out the lists under spin locks. The renderer has to be
 * detached before the components are destroyed.
 */
#include "TouchField.h"

#include "GLTouchFieldRenderer.h"

#include "LeadingInteger.h"
#include "PolygonGeometry.h"
#include "SunClock.h"
#include "TouchFieldIds.h"
#include "Widget.h"

#include <algorithm>
#include <cmath>

namespace gd_touchfield
{

namespace
{
    // The debug overlay
    constexpr juce::uint32 debugRingArgb = 0xFF00FFFF;
    // Out of 255 this is an opacity of 60 percent; the core's 0xCC below is 80 percent.
    constexpr juce::uint8 debugRingAlpha = 0x99;
    constexpr float debugRingRadiusPx = 30.0f;
    constexpr juce::uint8 debugCoreAlpha = 0xCC;
    // The core's radius is this plus the pressure times debugCorePressureRadiusPx: 20 px at
    // pressure 0.5, and 30 px at full pressure, where it covers the ring.
    constexpr float debugCoreBaseRadiusPx = 10.0f;
    constexpr float debugCorePressureRadiusPx = 20.0f;
    constexpr float debugCrossHalfPx = 5.0f;
    constexpr juce::uint32 debugBannerArgb = 0xFFFFFF00;
    constexpr int debugBannerHeightPx = 20;
    constexpr const char* debugBannerText = "DEBUG MODE (Press 'D' to toggle)";

    // One entering or leaving of a widget on the straight path between two positions of a touch. t
    // runs from 0 at the previous position to 1 at the new one. A leaving never carries a side.
    struct CrossingEvent
    {
        float t = 0.0f;
        bool enter = false;
        WidgetComponent* widget = nullptr;
        std::optional<int> side;
    };

    /** A widget takes the points from its left and top edges up to, but not on, its right and bottom edges: where
        two widgets meet, the points of the edge are the second one's only */
    bool liesOn (juce::Rectangle<int> b, juce::Point<float> p) noexcept
    {
        return p.x >= (float) b.getX() && p.y >= (float) b.getY() && p.x < (float) b.getRight() && p.y < (float) b.getBottom();
    }
}

// Two listeners watch the map because a ValueTree reports a redirect only to the listeners of the
// very object that was reassigned. The field's own handle hears of changes within the tree, while
// redirectWatcher sits on the processor's handle to learn when it refers to another tree.
TouchField::TouchField (SystemicProcessor& p)
    : processor (p), map (p.getMap())
{
    setOpaque (false);
    setWantsKeyboardFocus (true);

    // The layer and its children take no mouse events, so they all arrive at the field, which does
    // its own hit testing in widgetsAt. That is how one touch can reach several stacked widgets
    // and slide from one to the next.
    widgetLayer.setInterceptsMouseClicks (false, false);
    widgetLayer.setVisible (true);
    addAndMakeVisible (widgetLayer);

    map.addListener (this);
    processor.getMap().addListener (&redirectWatcher);
    processor.addSessionEditListener (this);
}

TouchField::~TouchField()
{
    // The render thread reads the components and this field's lists: it stops before any of them goes
    detachRenderer();
    // Pending rebuilds and the listeners go before the components do, so that no callback builds
    // or reads them halfway through the teardown.
    deferredRebuild.cancelPendingUpdate();
    processor.removeSessionEditListener (this);
    processor.getMap().removeListener (&redirectWatcher);
    map.removeListener (this);
    callbackTimer.cancelAll();

    // No note may outlive the surface that played it
    releaseAllTouches (juce::Time::getCurrentTime());

    {
        // The published list holds bare pointers, so it is emptied before the components they
        // refer to are deleted.
        const juce::SpinLock::ScopedLockType lock (widgetLock);
        widgetList.clear();
    }

    widgetLayer.removeAllChildren();
    components.clear();
}

//==============================================================================
juce::Rectangle<float> TouchField::getVisibleMapArea() const
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto m = mapBounds;

    // The fitted modes use one scale for both axes and centre the map. A surface of 800 x 400 over
    // a map of 2 x 2 at the origin has the scales 400 and 200: fill takes 400 and shows 2 x 1 map
    // units, cutting the top and bottom, while the other fitted mode takes 200 and shows 4 x 2
    // from x = -1, with a margin on either side.
    if (w > 0.0f && h > 0.0f && m.getWidth() > 0.0f && m.getHeight() > 0.0f && fitMode != stretch)
    {
        const auto sx = w / m.getWidth();
        const auto sy = h / m.getHeight();
        const auto s = fitMode == fill ? std::max (sx, sy) : std::min (sx, sy);
        const auto vw = w / s;
        const auto vh = h / s;
        return { m.getWidth() * 0.5f + m.getX() - vw * 0.5f, m.getHeight() * 0.5f + m.getY() - vh * 0.5f, vw, vh };
    }

    // Stretching shows exactly the map bounds. An empty surface or empty bounds end here too,
    // which keeps the divisions above from meeting a zero.
    return m;
}

juce::Point<float> TouchField::componentPointToMap (juce::Point<float> p) const
{
    const auto vis = getVisibleMapArea();
    const auto local = widgetLayer.getLocalPoint (this, p);
    // On a surface without width or height the fraction is 0, which gives the left or top edge of
    // the visible area instead of a division by zero.
    const auto fx = getWidth() > 0 ? local.x / (float) getWidth() : 0.0f;
    const auto fy = getHeight() > 0 ? local.y / (float) getHeight() : 0.0f;
    return { vis.getX() + vis.getWidth() * fx, vis.getY() + vis.getHeight() * fy };
}

// The inverse of componentPointToMap: a map point becomes a fraction of the visible area, then a
// point on the layer, then one in the field's coordinates.
juce::Point<float> TouchField::mapPointToComponent (juce::Point<float> q) const
{
    const auto vis = getVisibleMapArea();
    const auto fx = vis.getWidth() > 0.0f ? (q.x - vis.getX()) / vis.getWidth() : 0.0f;
    const auto fy = vis.getHeight() > 0.0f ? (q.y - vis.getY()) / vis.getHeight() : 0.0f;
    return getLocalPoint (&widgetLayer, juce::Point<float> ((float) getWidth() * fx, (float) getHeight() * fy));
}

//==============================================================================
void TouchField::resized()
{
    overlayArea = getLocalBounds();
    // Stored as atomics, so that another thread can read the size without asking the component for
    // it.
    renderWidth.store (getWidth(), std::memory_order_relaxed);
    renderHeight.store (getHeight(), std::memory_order_relaxed);

    // The first size that is not empty builds the components; until then rebuildWidgetComponents
    // returns at once. Later sizes only lay out what exists, so a resize destroys no component.
    if (built || getWidth() <= 0 || getHeight() <= 0)
    {
        refreshLayout();
    }
    else
    {
        built = true;
        rebuildWidgetComponents();
    }

    pushVisibleAreaToRenderer();
}

void TouchField::layoutWidgets()
{
    widgetLayer.setBounds (getLocalBounds());
    const auto visible = getVisibleMapArea();

    for (auto* widget : widgetChildren())
    {
        widget->setVisibleArea (visible);
        widget->layoutInVisibleArea();
    }

    // The scene outlines are computed in pixels from the same area and size as the layout, so each
    // layout computes them again.
    pushWidgetsToRenderer();
}

void TouchField::refreshLayout()
{
    pushVisibleAreaToRenderer();
    lastPositions.clear();
    layoutWidgets();
    repaint();
}

void TouchField::pushVisibleAreaToRenderer()
{
    if (renderer != nullptr)
        renderer->setVisibleArea (getVisibleMapArea());
}

//==============================================================================
void TouchField::attachRenderer()
{
    if (renderer != nullptr)
        return;

    // The version, the renderer and the painting mode are set while the context is still
    // unattached, as JUCE requires for the renderer. The lighting, the visible area and the
    // onRendererCreated callback also come before attachTo, since the context may call the
    // renderer from then on.
    openGLContext = std::make_unique<juce::OpenGLContext>();
    openGLContext->setOpenGLVersionRequired (juce::OpenGLContext::openGL3_2);
    renderer = std::make_unique<GLTouchFieldRenderer> (*this);
    openGLContext->setRenderer (renderer.get());
    renderer->setLightingParams (getRendererLightingParams());
    renderer->setVisibleArea (getVisibleMapArea());

    if (onRendererCreated)
        onRendererCreated (*renderer);

    openGLContext->setComponentPaintingEnabled (true);
    // Frames are drawn on request only: timerCallback asks for them at a steady pace and
    // requestFrame asks for more when a touch arrives.
    openGLContext->setContinuousRepainting (false);
    openGLContext->triggerRepaint();
    numFrameRequests = 0;
    startTimer (frameIntervalMs);
    openGLContext->attachTo (*this);
    repaint();

    // A context made before the window settled may not see its size: one nudge once it has
    delayedCalls.callAfterDelay (resizeNudgeDelayMs, [safe = juce::Component::SafePointer<TouchField> (this)]
    {
        // The field may have been deleted, or its renderer detached, during the delay.
        if (safe == nullptr || safe->renderer == nullptr || safe->getWidth() <= 0 || safe->getHeight() <= 0)
            return;

        const auto bounds = safe->getBounds();
        // Setting the bounds it already has would do nothing in JUCE, so the width grows by one
        // pixel and goes back, which gives two real resizes.
        safe->setBounds (bounds.withWidth (bounds.getWidth() + 1));
        safe->setBounds (bounds);
    });
}

void TouchField::detachRenderer()
{
    if (renderer == nullptr)
        return;

    // The order matters: detaching ends the context's use of the renderer, and only then may the
    // renderer be unset and destroyed. The final repaint lets paint fill the background itself
    // again.
    stopTimer();
    openGLContext->detach();
    openGLContext->setRenderer (nullptr);
    renderer.reset();
    openGLContext.reset();
    repaint();
}

double TouchField::frameClockMs() const
{
    // A frameClock, where one is set, replaces the system counter, and with it the time base of
    // the limit in requestFrame.
    return frameClock ? frameClock() : juce::Time::getMillisecondCounterHiRes();
}

void TouchField::requestFrame()
{
    if (renderer == nullptr)
        return;

    const auto now = frameClockMs();

    // Touches that come closer together than touchFrameIntervalMs share a frame. What a skipped
    // request would have shown appears with the timer's next frame at the latest.
    if (now - lastFrameMs < touchFrameIntervalMs)
        return;

    lastFrameMs = now;
    ++numFrameRequests;
    openGLContext->triggerRepaint();
    // Restarting the timer moves its next tick a whole interval away from this frame, so the two
    // sources do not draw in quick succession.
    startTimer (frameIntervalMs);
}

void TouchField::timerCallback()
{
    if (renderer == nullptr)
        return;

    // A timer frame counts for the limit in requestFrame as well, so a touch right after it waits
    // for a later one.
    lastFrameMs = frameClockMs();
    ++numFrameRequests;
    openGLContext->triggerRepaint();
}

std::vector<WidgetComponent*> TouchField::widgetChildren() const
{
    std::vector<WidgetComponent*> children;
    children.reserve ((size_t) widgetLayer.getNumChildComponents());

    // JUCE keeps children from back to front, so the list has the stacking order too. Children
    // that are not widgets are passed over.
    for (auto* child : widgetLayer.getChildren())
        if (auto* widget = dynamic_cast<WidgetComponent*> (child))
            children.push_back (widget);

    return children;
}

std::unique_ptr<WidgetComponent> TouchField::makeComponent (const Widget& widget)
{
    return widget.createComponent();
}

void TouchField::releaseAllTouches (juce::Time time)
{
    // Components are about to go: every running touch ends on its widgets where it last was, so that no note
    // they hold sticks
    auto touched = std::exchange (touchedWidgets, {});

    // The fingers are still down, so lastPositions keeps its entries while touchedWidgets is
    // already empty. The next move of such a touch therefore enters whatever components lie under
    // it by then, and a touchUp without a move finds nothing left to release.
    for (const auto& [index, widgets] : touched)
    {
        const auto last = lastPositions.find (index);

        if (last == lastPositions.end())
            continue;

        for (auto* widget : widgets)
            widget->touchReleased (index, last->second, time);
    }
}

void TouchField::rebuildWidgetComponents()
{
    if (! built)
        return;

    ++numRebuilds;
    // This build covers whatever a waiting one was asked for.
    deferredRebuild.cancelPendingUpdate();
    releaseAllTouches (juce::Time::getCurrentTime());

    {
        const juce::SpinLock::ScopedLockType lock (widgetLock);
        // From here on copyWidgetList hands out no pointer to a component that is deleted below.
        widgetList.clear();
    }

    // Counting down keeps the indices that are still to come valid while children are removed.
    for (int i = widgetLayer.getNumChildComponents(); --i >= 0;)
        widgetLayer.removeChildComponent (i);

    components.clear();

    std::vector<const Widget*> candidates;

    // While scene shapes are set there are no candidates, so no widget component is built: the
    // shapes stand in their place as snapshots.
    if (! sceneShapes.has_value())
    {
        for (const auto& [key, widget] : processor.getWidgets())
        {
            if (widget != nullptr && touchesCrop (*widget))
                candidates.push_back (widget.get());
        }
    }

    // Children are added in this order, so later ones lie in front. The stable sort leaves widgets
    // that compare equal in the order of the processor's table.
    std::stable_sort (candidates.begin(), candidates.end(), [] (const Widget* a, const Widget* b) { return a->isBefore (*b); });

    for (const auto* widget : candidates)
    {
        // The key comes from the widget's own ids and not from the table's key, so two entries of
        // the table can meet here with the same one.
        const WidgetKey key { widget->getPluginId(), widget->getWidgetId() };
        auto component = makeComponent (*widget);

        if (components.find (key) != components.end())
            continue;   // the first built keeps the place; the new one goes at once

        auto& entry = components[key];
        entry = std::move (component);

        // An empty component keeps its entry in the table. Without it cropLacksAWidget would find
        // the widget missing at each property change and ask for a rebuild every time.
        if (entry != nullptr)
        {
            entry->setVisible (true);
            widgetLayer.addChildComponent (entry.get());
        }
    }

    layoutWidgets();
    // Published after the layout, so that a reader of the list finds components that already have
    // their bounds.
    publishWidgetList();
}

bool TouchField::touchesCrop (const Widget& widget) const
{
    if (! cropRect.has_value())
        return true;

    const auto r = widget.getMapBounds();
    const auto c = *cropRect;
    // Being inside counts separately because the overlap test demands a real area. With a crop
    // from 0 to 1, a widget of no width at x = 1 is still inside, whereas one from 1 to 2 only
    // shares the edge and is left out.
    const auto inside = r.getX() >= c.getX() && r.getY() >= c.getY() && r.getRight() <= c.getRight() && r.getBottom() <= c.getBottom();
    const auto overlaps = r.getX() < c.getRight() && r.getY() < c.getBottom() && c.getX() < r.getRight() && c.getY() < r.getBottom()
                       && c.getWidth() > 0.0f && c.getHeight() > 0.0f && r.getWidth() > 0.0f && r.getHeight() > 0.0f;
    return inside || overlaps;
}

bool TouchField::cropLacksAWidget() const
{
    // Without a crop the build already takes every widget, and with scene shapes it takes none, so
    // in neither case can a move bring in a new one.
    if (! cropRect.has_value() || ! built || sceneShapes.has_value())
        return false;

    for (const auto& [key, widget] : processor.getWidgets())
        if (widget != nullptr && touchesCrop (*widget) && components.count ({ widget->getPluginId(), widget->getWidgetId() }) == 0)
            return true;

    return false;
}

void TouchField::restackWidgets()
{
    // The components stay, and so do the touches they hold: only their order is made the build's again
    std::vector<std::pair<const Widget*, WidgetComponent*>> stack;
    const auto& widgets = processor.getWidgets();

    for (const auto& [key, component] : components)
    {
        if (component == nullptr)
            continue;

        const auto found = widgets.find (key);

        // A component whose widget has left the table has no place in the order any more, so the
        // restacking is given up before any component moves and a rebuild takes over.
        if (found == widgets.end() || found->second == nullptr)
        {
            mapStructureChanged();
            return;
        }

        stack.emplace_back (found->second.get(), component.get());
    }

    std::stable_sort (stack.begin(), stack.end(), [] (const auto& a, const auto& b) { return a.first->isBefore (*b.first); });

    // Each one goes in front of all the others, starting with the lowest, so the last ends on top.
    // The false keeps keyboard focus where it is.
    for (const auto& entry : stack)
        entry.second->toFront (false);

    publishWidgetList();
    repaint();
}

void TouchField::publishWidgetList()
{
    // The list is gathered before the lock and only swapped under it. As fresh is declared first,
    // it outlives the lock, so the old list is freed after the unlock and a reader spins only
    // briefly.
    auto fresh = widgetChildren();
    const juce::SpinLock::ScopedLockType lock (widgetLock);
    std::swap (widgetList, fresh);
}

void TouchField::pushWidgetsToRenderer()
{
    std::vector<PadSnapshot> fresh;
    const auto vis = getVisibleMapArea();
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    // Without shapes, or with an empty surface or area, fresh stays empty and the swap at the end
    // clears the earlier snapshots.
    if (sceneShapes.has_value() && w > 0.0f && h > 0.0f && vis.getWidth() > 0.0f && vis.getHeight() > 0.0f)
    {
        // k is pixels per map unit. For 1000 px over 2 map units it is 500, which gives a line of
        // 3 px, a radius of 4 px and, for a padding of 10 px, a pad of 0.02 map units.
        const auto k = w / vis.getWidth();
        const auto line = std::max (k * 0.006f, 1.5f);
        const auto radius = std::max (k * 0.008f, 2.0f);
        const auto pad = std::max (sceneOptions.paddingPx, 0.0f) / k;

        for (size_t i = 0; i < sceneShapes->size(); ++i)
        {
            const auto& shape = (*sceneShapes)[i];
            // The corner arrays have four places, so larger counts are cut to 4. Fewer than three
            // corners enclose no area, and such a shape is skipped.
            const auto n = juce::jlimit (0, 4, shape.corners);

            if (n <= 2)
                continue;

            PadSnapshot s;
            s.visible = true;
            // The index is the shape's place in sceneShapes, so skipped shapes leave gaps in the
            // numbering.
            s.padIndex = (int) i;
            s.borderless = sceneOptions.borderless;
            s.fillColour = shape.fillColour;
            s.borderColour = shape.borderColour;
            s.seamColour = shape.seamColour;
            s.sceneItemId = shape.sceneItemId;
            s.polygonCorners = n;
            s.borderThickness = line;

            auto allRound = true;
            std::array<float, 4> offsets {};

            // All four places of the outline get a value, but only the corners in use decide on
            // the rounding and get an offset.
            for (int c = 0; c < 4; ++c)
            {
                const auto kind = shape.cornerKinds[(size_t) c];
                s.polygonOutline[(size_t) c] = kind == 1 ? 1.0f : kind == 2 ? 2.0f : 0.0f;

                if (c < n)
                {
                    allRound = allRound && kind == 1;
                    // Offsets are in map units like the polygon: corners of kind 1 take the
                    // padding, the others 1 / k, which is one pixel on the surface.
                    offsets[(size_t) c] = kind == 1 ? pad : 1.0f / k;
                }
            }

            s.cornerRadius = allRound ? radius : 0.0f;
            // With kind 1 throughout and no padding there is nothing to offset, and the polygon is
            // taken as it is.
            const auto corners = allRound && pad <= 0.0f ? shape.polygon : offsetPolygon (shape.polygon, n, offsets);

            auto minX = std::numeric_limits<float>::max(), minY = minX;
            auto maxX = std::numeric_limits<float>::lowest(), maxY = maxX;

            for (int c = 0; c < n; ++c)
            {
                const juce::Point<float> px ((corners[(size_t) c].x - vis.getX()) * k, (corners[(size_t) c].y - vis.getY()) * k);
                s.polygon[(size_t) c] = px;
                minX = std::min (minX, px.x);
                minY = std::min (minY, px.y);
                maxX = std::max (maxX, px.x);
                maxY = std::max (maxY, px.y);
            }

            // The box is drawn in by half a line on each side, so that a border centred on it ends
            // at the polygon's extremes: from 100 to 200 with a line of 3 it starts at 101.5 and
            // is 97 wide. A shape narrower than the line gets a width of 0, not a negative one.
            s.bounds = { minX + line / 2.0f, minY + line / 2.0f, std::max (maxX - minX - line, 0.0f), std::max (maxY - minY - line, 0.0f) };
            fresh.push_back (std::move (s));
        }
    }

    const juce::SpinLock::ScopedLockType lock (widgetLock);
    std::swap (sceneSnapshots, fresh);
}

void TouchField::showWidgets (std::vector<SceneShape> shapes, SceneOptions options)
{
    const auto anyShapes = ! shapes.empty();
    // An empty list still counts as set, so it removes the widget components as well, though
    // sceneActive then stays false.
    sceneShapes = std::move (shapes);
    sceneOptions = options;
    sceneActive.store (options.sceneMode && anyShapes);
    rebuildWidgetComponents();
    // Before the first build rebuildWidgetComponents does nothing, layout included, so the
    // snapshots are also updated here.
    pushWidgetsToRenderer();
}

//==============================================================================
void TouchField::startTouch (int index, juce::Point<float> position, float pressure, bool press)
{
    {
        const juce::SpinLock::ScopedLockType lock (touchLock);

        // Only a new index is turned away when the table is full; a touch already in it goes on
        // moving. A touch turned away here is still passed to the widgets by touchDown and
        // touchMoved.
        if ((int) activeTouches.size() < maxActiveTouches || activeTouches.count (index) > 0)
            activeTouches[index] = position;

        trail.push_back ({ index, position.x, position.y, press });

        // The oldest point goes first, so the trail stays bounded even while nobody calls
        // takeTrail.
        if (trail.size() > maxTrailPoints)
            trail.erase (trail.begin());
    }

    requestFrame();

    if (index >= 0 && index < numDebugSlots)
    {
        touchSlots[(size_t) index] = { position, pressure, true };

        if (debugMode)
            repaint();
    }
}

void TouchField::touchDown (int index, juce::Point<float> position, float pressure, juce::Time time)
{
    // A press for a touch that is still down (a surface whose release report was lost) first ends that touch where
    // it last was: the widgets it held would otherwise keep their notes, with no release left to end them
    if (touchedWidgets.count (index) > 0)
    {
        const auto last = lastPositions.find (index);
        touchUp (index, last != lastPositions.end() ? last->second : position, time);
    }

    startTouch (index, position, pressure, true);
    lastPositions[index] = position;

    const auto list = widgetsAt (position);

    if (list.isEmpty())
    {
        touchedWidgets.erase (index);
        return;
    }

    // A widget that is hidden now gets no touchDown, yet it stays in the list, so touchUp releases
    // it like the others.
    touchedWidgets[index] = list;

    for (auto* widget : list)
        if (widget->isVisible())
            widget->touchDown (index, pressure, position, time);
}

void TouchField::touchMoved (int index, juce::Point<float> position, float pressure, juce::Time time)
{
    startTouch (index, position, pressure, false);

    // A touch with no last position, as after refreshLayout, starts its path at the new position.
    // The path then has no length, and no widget can be crossed on the way.
    const auto last = lastPositions.find (index);
    const auto prev = last != lastPositions.end() ? last->second : position;

    const auto now = widgetsAt (position);
    const auto found = touchedWidgets.find (index);
    const auto before = found != touchedWidgets.end() ? found->second : juce::Array<WidgetComponent*>();

    std::vector<CrossingEvent> events;

    // The point halfway through the part of the path that lies on a widget's bounds
    const auto middleOf = [&] (const SegmentClip& clip)
    {
        return widgetLayer.getLocalPoint (this, prev + (position - prev) * ((clip.tEnter + clip.tExit) * 0.5f));
    };

    for (auto* child : widgetChildren())
    {
        const auto inBefore = before.contains (child);
        const auto inNow = now.contains (child);

        // A widget the touch stays on has no crossing; it gets its touchMoved after the events.
        if (inBefore && inNow)
            continue;

        // The clip gives the part of the path on the widget as fractions. On a path from x = 0 to
        // 100, a widget from 40 to 60 is entered at 0.4 and left at 0.6.
        const auto clip = clipSegmentToRect (prev, position, child->getBounds().toFloat());
        const auto side = clip.hasEntrySide ? std::optional<int> (clip.entrySide) : std::nullopt;

        if (inBefore)
        {
            // If the path misses the bounds, for instance because the widget itself moved since,
            // the leaving is placed at the start of the path.
            events.push_back ({ clip.hit ? clip.tExit : 0.0f, false, child, std::nullopt });
        }
        else if (inNow)
        {
            if (child->isVisible())
                events.push_back ({ clip.hit ? clip.tEnter : 0.0f, true, child, clip.hit ? side : std::nullopt });
        }
        else if (clip.hit && clip.tEnter < clip.tExit && child->isVisible()
                 && liesOn (child->getBounds(), middleOf (clip)))
        {
            // Crossed in one step, through the widget and not only along its right or bottom edge, which the clip
            // counts as the widget's but a touch does not
            events.push_back ({ clip.tEnter, true, child, side });
            // Both events are sent, so a fast swipe that has no position on the widget still
            // touches and releases it.
            events.push_back ({ clip.tExit, false, child, std::nullopt });
        }
    }

    // Widgets hear of the crossings in the order of the path, not of the stack. At the same t an
    // entering comes first: where two widgets meet at x = 50 on a path from 0 to 100, both events
    // have t = 0.5, and the second widget is entered before the first is released.
    std::stable_sort (events.begin(), events.end(), [] (const CrossingEvent& a, const CrossingEvent& b)
    {
        if (a.t != b.t)
            return a.t < b.t;

        return a.enter && ! b.enter;
    });

    for (const auto& event : events)
    {
        const auto point = prev + (position - prev) * event.t;

        if (event.enter)
            event.widget->touchEntered (index, pressure, point, event.side, time);
        else
            event.widget->touchReleased (index, point, time);
    }

    for (auto* widget : before)
        if (now.contains (widget) && widget->isVisible())
            widget->touchMoved (index, pressure, position, time);

    // Entries exist only for touches that are on some widget, which is what touchDown relies on to
    // find a touch whose release is still owed.
    if (now.isEmpty())
        touchedWidgets.erase (index);
    else
        touchedWidgets[index] = now;

    lastPositions[index] = position;
}

void TouchField::touchUp (int index, juce::Point<float> position, juce::Time time)
{
    {
        const juce::SpinLock::ScopedLockType lock (touchLock);
        activeTouches.erase (index);
    }

    if (index >= 0 && index < numDebugSlots)
    {
        touchSlots[(size_t) index].active = false;

        if (debugMode)
            repaint();
    }

    lastPositions.erase (index);

    const auto found = touchedWidgets.find (index);

    if (found == touchedWidgets.end())
        return;

    // Hidden widgets too: a touch that began on a widget ends there, whatever happened to it meanwhile
    const auto widgets = found->second;
    // The entry is erased before the widgets are called, so the touch already counts as ended when
    // they hear of it.
    touchedWidgets.erase (found);

    for (auto* widget : widgets)
        widget->touchReleased (index, position, time);
}

juce::Array<WidgetComponent*> TouchField::widgetsAt (juce::Point<float> position) const
{
    const auto local = widgetLayer.getLocalPoint (this, position);
    juce::Array<WidgetComponent*> found;

    for (auto* widget : widgetChildren())
    {
        // Every widget under the point is found, hidden ones included, from back to front; callers
        // check the visibility where it matters.
        if (liesOn (widget->getBounds(), local))
            found.add (widget);
    }

    return found;
}

//==============================================================================
std::vector<WidgetComponent*> TouchField::copyWidgetList() const
{
    // The caller gets a copy and can walk it without holding the lock, but the pointers in it
    // still refer to components that the field owns and deletes on a rebuild.
    const juce::SpinLock::ScopedLockType lock (widgetLock);
    return widgetList;
}

std::vector<PadSnapshot> TouchField::copySceneSnapshots() const
{
    const juce::SpinLock::ScopedLockType lock (widgetLock);
    return sceneSnapshots;
}

std::map<int, juce::Point<float>> TouchField::copyActiveTouches() const
{
    const juce::SpinLock::ScopedLockType lock (touchLock);
    return activeTouches;
}

void TouchField::setGLStage (GLStage* newStage)
{
    const juce::SpinLock::ScopedLockType lock (stageLock);
    stage = newStage;
}

std::vector<TouchField::TrailPoint> TouchField::takeTrail()
{
    const juce::SpinLock::ScopedLockType lock (touchLock);
    // The points move out and leave the trail empty, so each of them is handed over once.
    return std::exchange (trail, {});
}

//==============================================================================
float TouchField::pressureOf (const juce::MouseEvent& e)
{
    // JUCE reports 0 for a device without pressure, which would play as no force at all. Such a
    // value, and any other outside the open range from 0 to 1, becomes full pressure, while 0.4
    // stays 0.4.
    return e.pressure > 0.0f && e.pressure < 1.0f ? e.pressure : 1.0f;
}

void TouchField::mouseDown (const juce::MouseEvent& e)
{
    // JUCE numbers its input sources, so each finger has an index of its own, which tells its
    // touch apart until the release.
    touchDown (e.source.getIndex(), e.position, pressureOf (e), e.eventTime);
}

void TouchField::mouseDrag (const juce::MouseEvent& e)
{
    touchMoved (e.source.getIndex(), e.position, pressureOf (e), e.eventTime);
}

void TouchField::mouseUp (const juce::MouseEvent& e)
{
    touchUp (e.source.getIndex(), e.position, e.eventTime);
}

void TouchField::paint (juce::Graphics& g)
{
    // With the renderer the surface is drawn through the context, under the components
    if (renderer == nullptr)
        g.fillAll (juce::Colour (0xFF000000));
}

void TouchField::paintOverChildren (juce::Graphics& g)
{
    if (! debugMode)
        return;

    for (const auto& slot : touchSlots)
    {
        if (! slot.active)
            continue;

        const auto x = slot.position.x;
        const auto y = slot.position.y;

        g.setColour (juce::Colour (debugRingArgb).withAlpha (debugRingAlpha));
        g.fillEllipse (x - debugRingRadiusPx, y - debugRingRadiusPx, 2.0f * debugRingRadiusPx, 2.0f * debugRingRadiusPx);

        const auto r = slot.pressure * debugCorePressureRadiusPx + debugCoreBaseRadiusPx;
        g.setColour (juce::Colours::white.withAlpha (debugCoreAlpha));
        g.fillEllipse (x - r, y - r, 2.0f * r, 2.0f * r);

        g.setColour (juce::Colour (0xFFFF0000));
        g.drawLine (x - debugCrossHalfPx, y, x + debugCrossHalfPx, y, 1.0f);
        g.drawLine (x, y - debugCrossHalfPx, x, y + debugCrossHalfPx, 1.0f);
    }

    g.setColour (juce::Colour (debugBannerArgb));
    g.setFont (12.0f);
    // On a surface lower than the banner the text area shrinks to the height there is.
    g.drawText (debugBannerText, overlayArea.withHeight (std::min (debugBannerHeightPx, overlayArea.getHeight())),
                juce::Justification::centredTop, true);
}

bool TouchField::keyPressed (const juce::KeyPress& key)
{
    if (key.getKeyCode() == 'D' || key.getKeyCode() == 'd')
    {
        debugMode = ! debugMode;
        repaint();
        // True uses the key up; for other keys the false below lets JUCE offer them to the parent
        // components.
        return true;
    }

    return false;
}

//==============================================================================
void TouchField::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    namespace ids = TouchFieldIds;

    if (tree.hasType (ids::MAP) && (property == ids::sunClockShiftHours || property == ids::sunClockLockedMinute || property == ids::lightFalloff))
    {
        refreshMapLighting();   // the lighting follows these; the widgets don't
        return;
    }

    // Widget nodes: their components follow them on their own, all but their place in the stack
    if (tree.hasType (ids::PAD) || tree.hasType (ids::SVG_WIDGET) || tree.hasType (ids::PROGRESS) || tree.hasType (ids::TEXT_WIDGET))
    {
        // The stacking order belongs to the layer and not to a single component, so the field has
        // to restore it itself.
        if (property == ids::zOrder)
            restackWidgets();

        // While cropping, a widget that moved or grew into the crop gets its component. One that left keeps its
        // own, laid out outside the surface where nothing reaches it, and so does every touch held meanwhile
        if (cropLacksAWidget())
            mapStructureChanged();

        // Returning without a rebuild is what lets a held touch survive an edit of the widget
        // under it.
        return;
    }

    // A property of any other node, or another one of the map itself, is answered with a rebuild.
    mapStructureChanged();
}

void TouchField::mapRedirected()
{
    // The old handle still refers to the former tree. The listener is taken off before the
    // assignment, since assigning to a ValueTree reports a redirect to the listeners it has, and
    // is then put on the new tree.
    map.removeListener (this);
    map = processor.getMap();
    map.addListener (this);

    refreshMapLighting();

    mapStructureChanged();
}

void TouchField::mapStructureChanged()
{
    // During a session edit the change is only noted, and sessionEditEnded builds once for all of
    // them. Outside of one the build is asynchronous, so a burst of changes in one go also ends in
    // a single rebuild.
    if (processor.getSessionEditDepth() > 0)
        pendingRebuild = true;
    else
        deferredRebuild.triggerAsyncUpdate();
}

//==============================================================================
bool TouchField::showsGesturePictos() const noexcept
{
    // A setting of 0 hides the pictograms only while honourPictogramSetting is true; with the flag
    // cleared, as reapplyLightingParams does, they show whatever the setting says.
    return ! (honourPictogramSetting && lightingParams.showGesturePictos == 0);
}

void TouchField::pullMapLighting (PadLightingParams& params) const
{
    namespace ids = TouchFieldIds;

    const auto finiteOr = [] (const juce::var& value, double fallback)
    {
        // A NaN would pass through jlimit, as no comparison with it holds, so it is replaced
        // before the limits apply. An infinite value also becomes the fallback and not the nearest
        // limit.
        const auto v = (double) value;
        return std::isfinite (v) ? v : fallback;
    };

    // Held to the dial's year, so that the surface lights the time the dial shows
    params.alSunClockShiftHours = (float) juce::jlimit ((double) -maximumSunClockShiftHours, (double) maximumSunClockShiftHours,
                                                        finiteOr (map.getProperty (ids::sunClockShiftHours, 0.0), 0.0));
    // Any peer writes the lock: a minute beyond the int range is the nearest one, never its low bits, which
    // could read as no lock at all, nor the undefined cast of a double
    params.alSunClockLockedMinute = readMapInt (map.getProperty (ids::sunClockLockedMinute), 0);

    // The override wins over the map. With neither of them the falloff that came in with params
    // stays.
    if (lightFalloffOverride.has_value())
        params.alFalloff = *lightFalloffOverride;
    else if (map.hasProperty (ids::lightFalloff))
        params.alFalloff = (float) finiteOr (map.getProperty (ids::lightFalloff), params.alFalloff);
}

void TouchField::setLightingParams (const PadLightingParams& params)
{
    // Read before the new params are stored, since the repaint at the end depends on whether the
    // answer has changed.
    const auto shownBefore = showsGesturePictos();
    lightingParams = params;
    // The map has the last word on the sun clock, so what the caller passes for these fields is
    // overwritten here.
    pullMapLighting (lightingParams);

    if (renderer != nullptr)
    {
        renderer->setLightingParams (getRendererLightingParams());
        openGLContext->triggerRepaint();
    }

    // Without a renderer the pads paint their pictograms themselves
    if (showsGesturePictos() != shownBefore)
        repaint();
}

PadLightingParams TouchField::getRendererLightingParams() const
{
    auto copy = lightingParams;
    // The renderer gets the decision instead of the raw setting, and as only the copy is changed,
    // the stored setting remains for when it is honoured.
    copy.showGesturePictos = showsGesturePictos() ? 1 : 0;
    return copy;
}

void TouchField::reapplyLightingParams()
{
    honourPictogramSetting = false;
    setLightingParams (lightingParams);
}

void TouchField::refreshMapLighting()
{
    auto copy = lightingParams;
    pullMapLighting (copy);

    // Just the fields that pullMapLighting writes are compared. If none has changed there is
    // nothing to send to the renderer and no frame to ask for.
    if (copy.alSunClockShiftHours == lightingParams.alSunClockShiftHours
        && copy.alSunClockLockedMinute == lightingParams.alSunClockLockedMinute
        && copy.alFalloff == lightingParams.alFalloff)
        return;

    setLightingParams (copy);
}

void TouchField::sessionEditEnded()
{
    // An edit that changed no structure, such as one of the lighting or of a widget's own
    // properties, leaves the components and their touches alone.
    if (! pendingRebuild)
        return;

    // The processor has loaded the edit before it tells its listeners: the table is current
    pendingRebuild = false;
    deferredRebuild.cancelPendingUpdate();
    rebuildWidgetComponents();
}

} // namespace gd_touchfield
