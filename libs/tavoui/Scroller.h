#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tavoui
{
    // A vertical-only viewport whose content always takes its width and the height it needs at that width
    class Scroller : public juce::Viewport
    {
    public:
        Scroller();

        void resized() override;

        void fitContent();
        int contentHeightFor (int width);

        std::function<int (int)> heightForWidth;
        bool fillViewport = true;
        bool reserveScrollbar = false;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Scroller)
    };
}
