/*
 * Stores layout and style choices as named properties on the wrapped component. The handle keeps
 * no state but the pointer, so handles on one component share its settings and a later write to a
 * key replaces the earlier one. The pointer is used unchecked: it must be non-null and the
 * component must outlive the calls.
 */
#include "FrameRef.h"

#include "Layout.h"
#include "LayoutIds.h"

namespace tavoui
{
    // row and column write the same key, so the last call wins; stack has its own key, which
    // neither of them clears.
    FrameRef& FrameRef::row()                    { component->getProperties().set (ids::isRow, true);  return *this; }
    FrameRef& FrameRef::column()                 { component->getProperties().set (ids::isRow, false); return *this; }
    FrameRef& FrameRef::stack()                  { component->getProperties().set (ids::stack, true);  return *this; }
    FrameRef& FrameRef::wrap (bool shouldWrap)   { component->getProperties().set (ids::wrap, shouldWrap); return *this; }
    FrameRef& FrameRef::gap (int slot)           { component->getProperties().set (ids::gapSlot, slot); return *this; }
    FrameRef& FrameRef::flush (bool isFlush)     { component->getProperties().set (ids::flush, isFlush); return *this; }
    // The bits replace the stored mask: Edge::left | Edge::right stores 5, and a later call with
    // Edge::top leaves just 2.
    FrameRef& FrameRef::flushEdges (int bits)    { component->getProperties().set (ids::flushEdges, bits); return *this; }
    FrameRef& FrameRef::minWidth (int px)        { component->getProperties().set (ids::minWidth, px); return *this; }
    FrameRef& FrameRef::bleedEdges (int bits)    { component->getProperties().set (ids::bleedEdges, bits); return *this; }

    FrameRef& FrameRef::align (int along, int across)
    {
        component->getProperties().set (ids::alignAlong, along);
        component->getProperties().set (ids::alignAcross, across);
        return *this;
    }

    FrameRef& FrameRef::width (SizeSpec spec)
    {
        // The spec packs two values, hence two keys: fixedSize (120) carries kind 0 and 120 px.
        setExtent (*component, ids::widthKind, ids::widthPx, spec);
        return *this;
    }

    FrameRef& FrameRef::height (SizeSpec spec)
    {
        setExtent (*component, ids::heightKind, ids::heightPx, spec);
        return *this;
    }

    FrameRef& FrameRef::role (int newRole)
    {
        component->getProperties().set (ids::role, newRole);
        component->repaint();
        return *this;
    }

    FrameRef& FrameRef::smallText()
    {
        component->getProperties().set (ids::textSize, 3);
        component->repaint();
        return *this;
    }
}
