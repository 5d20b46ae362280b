/*
 * Sizes a viewport's content to the viewport's width and to the height it needs there, so that it
 * scrolls only vertically.
 */
#include "Scroller.h"

#include "Layout.h"

namespace tavoui
{
    namespace
    {
        constexpr int scrollbarThickness = 8;
    }

    Scroller::Scroller()
    {
        setScrollBarsShown (true, false);
        setScrollBarThickness (scrollbarThickness);
    }

    void Scroller::resized()
    {
        juce::Viewport::resized();
        fitContent();
    }

    int Scroller::contentHeightFor (int width)
    {
        if (heightForWidth)
            return heightForWidth (width);

        if (auto* content = getViewedComponent())
            return measure (*content, { width, -1 }).y;

        return 0;
    }

    void Scroller::fitContent()
    {
        auto* content = getViewedComponent();
        if (content == nullptr)
            return;

        const auto W = getWidth(), H = getHeight();
        // Whether the bar is needed is judged at full width, then the height is measured again:
        // content 250 px tall in a 300 by 200 viewport gets 292 px, where it may wrap to more
        // lines.
        const auto reserve = isVerticalScrollBarShown() && (reserveScrollbar || H < contentHeightFor (W));
        const auto w = reserve ? std::max (W - scrollbarThickness, 0) : W;
        const auto h = contentHeightFor (w);

        content->setSize (w, fillViewport ? std::max (H, h) : h);
        layoutChildren (*content);
    }
}
