#include "Displays.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace tavoui
{
    namespace
    {
        bool sameDisplays (const juce::Array<juce::Displays::Display>& a, const juce::Array<juce::Displays::Display>& b)
        {
            if (a.size() != b.size())
                return false;

            for (int i = 0; i < a.size(); ++i)
                if (a[i].totalArea != b[i].totalArea || a[i].userArea != b[i].userArea || a[i].scale != b[i].scale
                    || a[i].dpi != b[i].dpi || a[i].isMain != b[i].isMain)
                    return false;

            return true;
        }
    }

    bool displaysChanged()
    {
        // The framework refreshes its display list in place, so the list is compared by value: a display added or
        // removed, moved, or given another scale is a change
        static std::optional<juce::Array<juce::Displays::Display>> seen;
        const auto& current = juce::Desktop::getInstance().getDisplays().displays;

        if (seen.has_value() && sameDisplays (*seen, current))
            return false;

        seen = current;
        return true;
    }
}
