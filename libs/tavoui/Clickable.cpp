#include "Clickable.h"

namespace tavoui
{
    Clickable::Clickable()
    {
        setRepaintsOnMouseActivity (true);
    }

    Clickable::~Clickable() = default;

    void Clickable::mouseDown (const juce::MouseEvent& event)
    {
        // A right press without its own handler counts as a click
        if (event.mods.isRightButtonDown() && onRightClick)
            onRightClick();
        else if (onClick)
            onClick();
    }

    void Clickable::mouseDoubleClick (const juce::MouseEvent&)
    {
        if (onDoubleClick)
            onDoubleClick();
    }
}
