#pragma once

#include <juce_graphics/juce_graphics.h>

namespace tavoui
{
    // The space offered to a child; -1 on an axis means unconstrained
    struct SizeHint
    {
        int width = -1;
        int height = -1;
    };

    // A component that knows its natural size for the space it is offered
    class Measurable
    {
    public:
        virtual ~Measurable() = default;
        virtual juce::Point<int> measure (SizeHint hint) = 0;
    };
}
