#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <utility>

namespace tavoui
{
    // A skin cut into nine pieces: the corners keep their size, the edges stretch along one axis, the centre is
    // stretched, tiled or left empty. Held in a component's "tavoui.skin" property.
    class NineSlice : public juce::ReferenceCountedObject
    {
    public:
        using Ptr = juce::ReferenceCountedObjectPtr<NineSlice>;

        enum CentreMode
        {
            stretchCentre = 0,
            tileCentre = 1,
            emptyCentre = 2
        };

        NineSlice() = default;

        // Cuts the nine slice images from the source along the insets (source pixels)
        NineSlice (const juce::Image& source, int top, int left, int bottom, int right,
                   float sourcePixelsPerPixel = 1.0f, int centre = stretchCentre);

        // Source and destination rectangles of the nine slices, top-left to bottom-right, row by row
        std::array<std::pair<juce::Rectangle<int>, juce::Rectangle<int>>, 9> slicesFor (juce::Rectangle<int> dest) const;

        void draw (juce::Graphics& g, juce::Rectangle<int> dest, float opacity) const;

        // The skin a component carries, or null when its property holds anything else
        static NineSlice* fromComponent (const juce::Component& component);

        juce::Image image;
        int insetTop = 0, insetLeft = 0, insetBottom = 0, insetRight = 0;
        float scale = 1.0f;
        int centreMode = stretchCentre;
        std::array<juce::Image, 9> slices;
    };
}
