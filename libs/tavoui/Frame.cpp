/*
 * Supplies a frame's painting, child layout and size: measure asks onMeasure first, then
 * contentSize if isFrame holds, and otherwise returns the current size.
 */
#include "Frame.h"

namespace tavoui
{
    Frame::~Frame() = default;

    void Frame::paint (juce::Graphics& g)
    {
        if (onPaint)
            onPaint (g, getLocalBounds());
    }

    void Frame::resized()
    {
        layoutChildren (*this);
    }

    juce::Point<int> Frame::measure (SizeHint hint)
    {
        if (onMeasure)
            return onMeasure (hint);

        if (isFrame (*this))
            return contentSize (*this, hint);

        return { getWidth(), getHeight() };
    }
}
