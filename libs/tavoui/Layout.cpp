/*
 * Sizes and positions the children of JUCE components from settings kept in the components' own
 * properties, so that a container needs no layout code of its own. frame and place write those
 * properties; each measurement or layout reads them afresh through frameStyle, placedChildren and
 * readSizing. Sizes come up the tree: measure asks a child for its natural size, and for a nested
 * frame contentSize measures that frame's children in turn. Bounds go down the tree:
 * layoutChildren picks wrapping, stack or line, and setChildBounds carries on into each child it
 * has placed. A component therefore needs its own bounds before its children are laid out.
 */
#include "Layout.h"

#include "LayoutIds.h"

#include <algorithm>
#include <climits>

namespace tavoui
{
    namespace
    {
        // gapForSlot takes its upper bound from the length of this array, so a slot can be
        // appended without other changes. Reordering would change the gap of every frame that
        // already stores a slot number: slot 3 is 16 px, slot 4 is 6 px.
        constexpr int gapTablePx[] = { 2, 4, 8, 16, 6, 12 };

        // How one child wants to be sized, read once per layout
        struct ChildSizing
        {
            juce::Component* component = nullptr;
            // A pixel value counts only where its kind is fixed. On an axis without a stored kind
            // the child is treated as fill.
            int widthKind = fill, widthPx = 0, heightKind = fill, heightPx = 0;
            std::pair<int, int> widthLimits, heightLimits;
            // Edge bits; of the three layouts only layoutLine acts on them.
            int bleed = 0;
        };

        ChildSizing readSizing (juce::Component& c)
        {
            ChildSizing s;
            s.component = &c;
            s.widthKind = intProperty (c, ids::widthKind, fill);
            s.widthPx = intProperty (c, ids::widthPx, 0);
            s.heightKind = intProperty (c, ids::heightKind, fill);
            s.heightPx = intProperty (c, ids::heightPx, 0);
            s.widthLimits = sizeLimits (c, true);
            s.heightLimits = sizeLimits (c, false);
            s.bleed = intProperty (c, ids::bleedEdges, 0);
            return s;
        }

        // The minimum is applied last and so wins over the maximum: 50 within { 80, 200 } gives
        // 80, and 300 gives 200.
        int clampTo (int value, std::pair<int, int> limits) noexcept
        {
            return std::max (limits.first, std::min (value, limits.second));
        }

        // Distance to shift an item within the space it leaves free: 7 px free gives 3 for centre
        // and 7 for end. Space that is zero or negative gives 0, so content that is too large
        // starts at the leading edge and overflows at the far one.
        int alignmentOffset (int freeSpace, int alignment) noexcept
        {
            if (freeSpace < 1)
                return 0;

            if (alignment == Align::centre)
                return freeSpace / 2;

            if (alignment == Align::end)
                return freeSpace;

            return 0;
        }

        // Turns a kind and its pixels into a hint value, where -1 tells the child that the axis is
        // unconstrained.
        int fixedOr (int kind, int px) noexcept { return kind == fixed ? px : -1; }

        // Width of a child that is not sized by its parent's share, as the row measurement and the stack read it
        int ownWidth (const ChildSizing& s, int hintWidth)
        {
            if (s.widthKind == fixed)
                return clampTo (s.widthPx, s.widthLimits);

            // A fixed height is passed along because the natural width can depend on it, as it
            // does for a text button in measure.
            return clampTo (measure (*s.component, { hintWidth, fixedOr (s.heightKind, s.heightPx) }).x, s.widthLimits);
        }

        struct WrapResult
        {
            // One entry per child, in the order of the list given to wrapChildren; layoutChildren
            // pairs the two by index.
            std::vector<juce::Rectangle<int>> bounds;   // relative to the content area's top-left
            int contentHeight = 0;
        };

        // Works in three steps: find the common cell width, size each child, then break the sizes
        // into lines. It moves no component, so contentSize can use it to learn the height and
        // layoutChildren to get the bounds, both by the same rules.
        WrapResult wrapChildren (const std::vector<juce::Component*>& children, const FrameStyle& style, int available)
        {
            std::vector<ChildSizing> sizing;
            sizing.reserve (children.size());
            for (auto* child : children)
                sizing.push_back (readSizing (*child));

            // Fill children share one cell width, so that they line up in columns
            int largestMinimum = 0;
            for (auto& s : sizing)
                if (s.widthKind == fill)
                    largestMinimum = std::max (largestMinimum, s.widthLimits.first);

            const int gap = style.gap;
            // Counts how many cells of the largest minimum fit, adding one gap to the width since
            // n cells have n - 1 gaps. With 300 available, gap 8 and minimum 90 this is 308 / 98 =
            // 3 columns, and the cell below becomes (300 - 16) / 3 = 94. Without a minimum there
            // is one column as wide as the content area.
            const int columns = largestMinimum < 1 ? 1 : std::max (1, (available + gap) / (largestMinimum + gap));
            const int cell = std::max (0, (available - (columns - 1) * gap) / columns);

            std::vector<juce::Point<int>> sizes;
            sizes.reserve (sizing.size());
            for (auto& s : sizing)
            {
                int w = 0;
                if (s.widthKind == fixed)      w = s.widthPx;
                else if (s.widthKind == fill)  w = cell;
                else                           w = measure (*s.component, { -1, fixedOr (s.heightKind, s.heightPx) }).x;
                w = clampTo (w, s.widthLimits);

                // The height is asked for after the width is clamped, since wrapped content gets
                // taller as it gets narrower.
                int h = s.heightKind == fixed ? s.heightPx : measure (*s.component, { w, -1 }).y;
                h = clampTo (h, s.heightLimits);
                sizes.push_back ({ w, h });
            }

            WrapResult result;
            result.bounds.resize (sizes.size());

            int lineTop = 0;
            size_t first = 0;
            while (first < sizes.size())
            {
                // The first child of a line is taken without a width test, so a child wider than
                // the area still gets a line and the loop moves on.
                int used = sizes[first].x;
                size_t end = first + 1;
                while (end < sizes.size() && used + gap + sizes[end].x <= available)
                    used += gap + sizes[end++].x;

                int lineHeight = 0;
                for (auto i = first; i < end; ++i)
                    lineHeight = std::max (lineHeight, sizes[i].y);

                // Each line is aligned by itself, so a shorter last line is centred or pushed to
                // the end on its own.
                int x = alignmentOffset (available - used, style.alignAlong);
                for (auto i = first; i < end; ++i)
                {
                    const int y = lineTop + alignmentOffset (lineHeight - sizes[i].y, style.alignAcross);
                    result.bounds[i] = { x, y, sizes[i].x, sizes[i].y };
                    x += sizes[i].x + gap;
                }

                // Set before the gap is added to lineTop, so that no gap is counted below the last
                // line.
                result.contentHeight = lineTop + lineHeight;
                lineTop += lineHeight + gap;
                first = end;
            }

            return result;
        }

        // Bounds come first because layoutChildren reads the child's new width and height. For a
        // child that is not a frame the descent ends there.
        void setChildBounds (juce::Component& child, juce::Rectangle<int> bounds)
        {
            child.setBounds (bounds);
            layoutChildren (child);
        }

        // Gives each child the whole inner area, independent of its siblings, so that they may
        // overlap. alignAlong moves a child horizontally here and alignAcross vertically.
        void layoutStack (juce::Component&, const FrameStyle& style, const std::vector<juce::Component*>& children,
                          int innerWidth, int innerHeight)
        {
            for (auto* child : children)
            {
                const auto s = readSizing (*child);

                int w = 0;
                if (s.widthKind == fixed)      w = s.widthPx;
                else if (s.widthKind == fill)  w = innerWidth;
                else                           w = measure (*child, { -1, fixedOr (s.heightKind, s.heightPx) }).x;
                w = clampTo (w, s.widthLimits);

                int h = 0;
                if (s.heightKind == fixed)      h = s.heightPx;
                else if (s.heightKind == fill)  h = innerHeight;
                else                            h = measure (*child, { w, -1 }).y;
                // Width is settled before height in this loop, so that a fit height is measured
                // for the width the child really gets.
                h = clampTo (h, s.heightLimits);

                const int dx = alignmentOffset (innerWidth - w, style.alignAlong);
                const int dy = alignmentOffset (innerHeight - h, style.alignAcross);
                setChildBounds (*child, { style.left + dx, style.top + dy, w, h });
            }
        }

        // Lays children out one after another, with main as the axis of the line and cross as the
        // other one. Fixed and fit items take their main size first, the fill items share what
        // remains, and a last pass positions them all.
        void layoutLine (juce::Component& c, const FrameStyle& style, const std::vector<juce::Component*>& children,
                         int innerWidth, int innerHeight)
        {
            struct Item
            {
                ChildSizing sizing;
                int mainKind, mainPx, crossKind, crossPx;
                std::pair<int, int> mainLimits, crossLimits;
                int main = 0, cross = 0;
                // Set once main is final; the sharing loop below runs until each item has it.
                bool resolved = false;
            };

            const bool row = style.isRow;
            const int mainAvail = row ? innerWidth : innerHeight;
            const int crossAvail = row ? innerHeight : innerWidth;
            const int n = (int) children.size();

            std::vector<Item> items;
            items.reserve (children.size());
            for (auto* child : children)
            {
                Item item;
                item.sizing = readSizing (*child);
                const auto& s = item.sizing;
                item.mainKind    = row ? s.widthKind : s.heightKind;
                item.mainPx      = row ? s.widthPx : s.heightPx;
                item.crossKind   = row ? s.heightKind : s.widthKind;
                item.crossPx     = row ? s.heightPx : s.widthPx;
                item.mainLimits  = row ? s.widthLimits : s.heightLimits;
                item.crossLimits = row ? s.heightLimits : s.widthLimits;
                items.push_back (item);
            }

            // Space left on the main axis after the gaps. It turns negative when the fixed and fit
            // items need more than there is.
            int remaining = mainAvail - std::max (n - 1, 0) * style.gap;

            for (auto& item : items)
            {
                auto& child = *item.sizing.component;

                // The cross size comes before the main size because a fit main size is measured
                // against it below.
                if (item.crossKind == fixed)     item.cross = item.crossPx;
                else if (item.crossKind == fit)  item.cross = row ? measure (child, {}).y : measure (child, {}).x;
                else                             item.cross = crossAvail;
                item.cross = clampTo (item.cross, item.crossLimits);

                if (item.mainKind == fill)
                    continue;

                if (item.mainKind == fixed)
                    item.main = item.mainPx;
                else
                    item.main = row ? measure (child, { -1, item.cross }).x : measure (child, { item.cross, -1 }).y;

                item.main = clampTo (item.main, item.mainLimits);
                item.resolved = true;
                remaining -= item.main;
            }

            // Share the rest among the fill items; an item held back by its limits is settled first and the
            // others share again what it leaves
            for (;;)
            {
                // Each round either settles one limited item and starts again with a smaller k, or
                // gives all open items their share and leaves, so the loop ends. With 100 px for
                // three fill items, one of them limited to 20, the share of 33 settles that one at
                // 20 and the other two then get 40 each.
                const int k = (int) std::count_if (items.begin(), items.end(), [] (const Item& i) { return ! i.resolved; });
                if (k == 0)
                    break;

                const int share = std::max (remaining, 0) / k;
                bool settledOne = false;

                for (auto& item : items)
                {
                    if (item.resolved)
                        continue;

                    const int clamped = clampTo (share, item.mainLimits);
                    if (clamped != share)
                    {
                        item.main = clamped;
                        item.resolved = true;
                        remaining -= clamped;
                        settledOne = true;
                        // Start over at once, since the share worked out for this round no longer
                        // holds after one item has been settled.
                        break;
                    }
                }

                if (settledOne)
                    continue;

                // Integer division leaves up to k - 1 pixels, which go one each to the first
                // items: 100 px for three gives 34, 33 and 33, so no strip stays empty at the end.
                const int leftOver = std::max (remaining, 0) % k;
                int extra = leftOver;
                for (auto& item : items)
                {
                    if (item.resolved)
                        continue;

                    item.main = share + (extra > 0 ? 1 : 0);
                    if (extra > 0)
                        --extra;
                    item.resolved = true;
                }
                // Brings remaining to 0 when there was space to share, so alignAlong has an effect
                // only if no fill item took part in this final share. A negative value stays
                // negative and gives no offset.
                remaining -= share * k + leftOver;
                break;
            }

            int mainPos = (row ? style.left : style.top) + alignmentOffset (remaining, style.alignAlong);
            const int crossStart = row ? style.top : style.left;
            const int frameWidth = c.getWidth();
            const int frameHeight = c.getHeight();

            for (auto& item : items)
            {
                auto& child = *item.sizing.component;

                // Height for width, as wrapping text needs
                if (row && item.sizing.heightKind == fit)
                    item.cross = clampTo (measure (child, { item.main, -1 }).y, item.sizing.heightLimits);

                // Worked out after the new height above, as centring with the earlier cross size
                // would put the child off its middle.
                const int crossPos = crossStart + alignmentOffset (crossAvail - item.cross, style.alignAcross);

                int x = row ? mainPos : crossPos;
                int y = row ? crossPos : mainPos;
                int w = row ? item.main : item.cross;
                int h = row ? item.cross : item.main;

                const int bleed = item.sizing.bleed;
                // Bleeding stretches the child over the frame's padding to its outer edge while
                // the opposite side stays put: x 16 and width 100 become x 0 and width 116. Left
                // and top are handled before right and bottom, so a child with both bits spans the
                // full frame.
                if (bleed & Edge::left)   { w = std::max (x + w, 0); x = 0; }
                if (bleed & Edge::top)    { h = std::max (y + h, 0); y = 0; }
                if (bleed & Edge::right)  { x = std::min (x, frameWidth);  w = frameWidth - x; }
                if (bleed & Edge::bottom) { y = std::min (y, frameHeight); h = frameHeight - y; }

                setChildBounds (child, { x, y, w, h });
                // Advances by the size before bleeding, so a bleeding child does not push its
                // siblings along.
                mainPos += item.main + style.gap;
            }
        }
    }

    int gapForSlot (int slot) noexcept
    {
        if (slot < 0 || slot >= (int) std::size (gapTablePx))
            return 0;

        return gapTablePx[slot];
    }

    FrameRef frame (juce::Component& component)
    {
        auto& properties = component.getProperties();
        // A missing property reads as false. The column default is written only the first time, so
        // calling frame again keeps the direction chosen since.
        if (! (bool) properties[ids::frame])
        {
            properties.set (ids::frame, true);
            properties.set (ids::isRow, false);
        }

        return FrameRef (&component);
    }

    FrameRef place (juce::Component& parent, juce::Component& child)
    {
        parent.addAndMakeVisible (child);

        // The counter lives on the parent and only grows here, so placing a child a second time
        // moves it behind its siblings.
        const int orderNumber = intProperty (parent, ids::nextOrder, 0);
        parent.getProperties().set (ids::nextOrder, orderNumber + 1);

        auto& properties = child.getProperties();
        properties.set (ids::placed, true);
        properties.set (ids::order, orderNumber);

        // A size that was set before, or at an earlier placing, is kept; only an axis without a
        // kind becomes fill. The returned FrameRef refers to the child, so chained calls change
        // the child and not the parent.
        if (! properties.contains (ids::widthKind))
            setExtent (child, ids::widthKind, ids::widthPx, fillSize);

        if (! properties.contains (ids::heightKind))
            setExtent (child, ids::heightKind, ids::heightPx, fillSize);

        return FrameRef (&child);
    }

    // Writes kind and pixels together, so that an old pixel value cannot be paired with a new
    // kind.
    void setExtent (juce::Component& component, const juce::Identifier& kindId, const juce::Identifier& pxId, SizeSpec spec)
    {
        component.getProperties().set (kindId, kindOf (spec));
        component.getProperties().set (pxId, pixelsOf (spec));
    }

    int intProperty (const juce::Component& component, const juce::Identifier& id, int defaultValue)
    {
        // The pointer tells a missing property from a stored 0, so the default is used only when
        // nothing was set.
        if (auto* value = component.getProperties().getVarPointer (id))
            return (int) *value;

        return defaultValue;
    }

    bool isFrame (const juce::Component& component)
    {
        return (bool) component.getProperties()[ids::frame];
    }

    // Without properties the range is 0 to INT_MAX. A maximum below the minimum is raised to it,
    // so { 200, 150 } becomes { 200, 200 } and the pair is never inverted.
    std::pair<int, int> sizeLimits (const juce::Component& component, bool horizontal)
    {
        const int minimum = intProperty (component, horizontal ? ids::minWidth : ids::minHeight, 0);
        int maximum = intProperty (component, horizontal ? ids::maxWidth : ids::maxHeight, INT_MAX);
        return { minimum, std::max (maximum, minimum) };
    }

    FrameStyle frameStyle (const juce::Component& component)
    {
        const auto& properties = component.getProperties();

        FrameStyle style;
        style.isRow = (bool) properties[ids::isRow];
        // Wrapping counts for rows only; on a column the property has no effect.
        style.wrap = style.isRow && (bool) properties[ids::wrap];
        style.stack = (bool) properties[ids::stack];
        style.gap = gapForSlot (intProperty (component, ids::gapSlot, -1));

        // The flush property covers all four edges and overrides flushEdges. An edge that is not
        // flush is padded by the frame's gap, so gap 8 with only the left bit set gives padding 0
        // on the left and 8 on the other sides.
        const int flushBits = (bool) properties[ids::flush] ? (Edge::left | Edge::top | Edge::right | Edge::bottom)
                                                            : intProperty (component, ids::flushEdges, 0);
        style.left   = (flushBits & Edge::left)   ? 0 : style.gap;
        style.top    = (flushBits & Edge::top)    ? 0 : style.gap;
        style.right  = (flushBits & Edge::right)  ? 0 : style.gap;
        style.bottom = (flushBits & Edge::bottom) ? 0 : style.gap;

        style.alignAlong = intProperty (component, ids::alignAlong, Align::start);
        style.alignAcross = intProperty (component, ids::alignAcross, Align::start);
        return style;
    }

    // Hidden children are left out and so take neither space nor a gap. The order comes from the
    // number given by place, because JUCE's child list is the z-order and changes when a component
    // is brought to the front.
    std::vector<juce::Component*> placedChildren (const juce::Component& component)
    {
        std::vector<juce::Component*> children;
        for (auto* child : component.getChildren())
            if (child->isVisible() && (bool) child->getProperties()[ids::placed])
                children.push_back (child);

        std::stable_sort (children.begin(), children.end(), [] (juce::Component* a, juce::Component* b)
        {
            return intProperty (*a, ids::order, 0) < intProperty (*b, ids::order, 0);
        });
        return children;
    }

    juce::Point<int> measure (juce::Component& component, SizeHint hint)
    {
        // Comes before the frame test, so a component that is both answers for itself and its
        // children are not measured here.
        if (auto* measurable = dynamic_cast<Measurable*> (&component))
            return measurable->measure (hint);

        if (isFrame (component))
            return contentSize (component, hint);

        if (auto* button = dynamic_cast<juce::TextButton*> (&component))
        {
            // The look and feel derives the width from the height, so a height of at least 1 is
            // passed: the hint if there is one, otherwise the button's current height.
            const int h = std::max (1, hint.height > 0 ? hint.height : button->getHeight());
            return { button->getLookAndFeel().getTextButtonWidthToFitText (*button, h), h };
        }

        if (auto* label = dynamic_cast<juce::Label*> (&component))
        {
            const auto font = label->getFont();
            const auto border = label->getBorderSize();
            // The width is rounded up so that the text is not cut by a fraction of a pixel. The
            // hint is ignored: a label is measured as one line.
            return { (int) std::ceil (font.getStringWidthFloat (label->getText())) + border.getLeftAndRight(),
                     juce::roundToInt (font.getHeight()) + border.getTopAndBottom() };
        }

        // Any other component is taken at its present size, which is 0 by 0 if nobody has sized it
        // yet.
        return { component.getWidth(), component.getHeight() };
    }

    juce::Point<int> contentSize (juce::Component& frameComponent, SizeHint hint)
    {
        const auto style = frameStyle (frameComponent);
        const auto children = placedChildren (frameComponent);

        if (style.wrap)
        {
            // A wrapping row has no height until its width is known, so its current width stands
            // in for a missing hint. That width is returned unchanged, even if the lines are
            // narrower.
            const int w = hint.width >= 1 ? hint.width : frameComponent.getWidth();
            const auto wrapped = wrapChildren (children, style, std::max (0, w - style.left - style.right));
            return { w, wrapped.contentHeight + style.top + style.bottom };
        }

        if (style.stack)
        {
            // Children of a stack share one area, so the frame needs the largest width and the
            // largest height, which may come from different children.
            int widest = 0, tallest = 0;
            for (auto* child : children)
            {
                const auto s = readSizing (*child);
                const auto measured = measure (*child, { fixedOr (s.widthKind, s.widthPx), fixedOr (s.heightKind, s.heightPx) });
                widest = std::max (widest, clampTo (s.widthKind == fixed ? s.widthPx : measured.x, s.widthLimits));
                tallest = std::max (tallest, clampTo (s.heightKind == fixed ? s.heightPx : measured.y, s.heightLimits));
            }
            return { widest + style.left + style.right, tallest + style.top + style.bottom };
        }

        const int n = (int) children.size();
        // A width hint below 1 counts as unconstrained and is carried on as -1.
        const int available = hint.width < 1 ? -1 : std::max (0, hint.width - style.left - style.right);

        int share = -1;
        if (style.isRow && available >= 0)
        {
            int used = std::max (n - 1, 0) * style.gap;
            int fillCount = 0;
            for (auto* child : children)
            {
                const auto s = readSizing (*child);
                if (s.widthKind == fill)
                    ++fillCount;
                else
                    used += ownWidth (s, -1);
            }

            // An even estimate of what each fill child will get, without the rounds layoutLine
            // makes for limits. For a hint of 200, padding and gap 8, two children of 40 and one
            // fill child: 184 - 16 - 80 = 88.
            if (fillCount > 0)
                share = std::max (0, available - used) / fillCount;
        }

        int sum = 0, largest = 0;
        for (auto* child : children)
        {
            const auto s = readSizing (*child);
            int hintWidth = -1;
            if (s.widthKind == fixed)     hintWidth = s.widthPx;
            else if (s.widthKind == fill) hintWidth = style.isRow ? share : available;

            // The hint affects how the child measures itself, while a fill child still adds its
            // natural size to the sum and not the share offered.
            const auto measured = measure (*child, { hintWidth, fixedOr (s.heightKind, s.heightPx) });
            const int w = clampTo (s.widthKind == fixed ? s.widthPx : measured.x, s.widthLimits);
            const int h = clampTo (s.heightKind == fixed ? s.heightPx : measured.y, s.heightLimits);

            sum += style.isRow ? w : h;
            largest = std::max (largest, style.isRow ? h : w);
        }

        // An empty frame adds no gaps and comes out as just its padding.
        if (n > 0)
            sum += (n - 1) * style.gap;

        if (style.isRow)
            return { sum + style.left + style.right, largest + style.top + style.bottom };

        return { largest + style.left + style.right, sum + style.top + style.bottom };
    }

    void layoutChildren (juce::Component& component)
    {
        // Ends the recursion from setChildBounds at components that are not containers.
        if (! isFrame (component))
            return;

        const auto style = frameStyle (component);
        const int innerWidth = component.getWidth() - style.left - style.right;
        const int innerHeight = component.getHeight() - style.top - style.bottom;
        const auto children = placedChildren (component);

        // Wrapping is tested before stack, as in contentSize, so that a frame with both properties
        // is measured and laid out the same way.
        if (style.wrap)
        {
            const auto wrapped = wrapChildren (children, style, innerWidth);
            for (size_t i = 0; i < children.size(); ++i)
                setChildBounds (*children[i], wrapped.bounds[i].translated (style.left, style.top));
        }
        else if (style.stack)
        {
            layoutStack (component, style, children, innerWidth, innerHeight);
        }
        else
        {
            layoutLine (component, style, children, innerWidth, innerHeight);
        }
    }

    void layoutTree (juce::Component& component)
    {
        if (isFrame (component))
            layoutChildren (component);

        // Goes on through all children, hidden or not placed, since a frame inside a plain
        // component is not reached by layoutChildren. Parents come first, so nested frames see
        // their new size.
        for (auto* child : component.getChildren())
            layoutTree (*child);
    }
}
