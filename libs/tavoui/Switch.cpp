/*
 * Implements a toggle drawn as a pill-shaped track with a round knob and an optional label. A
 * release inside the bounds flips the state and reports it through onChange, while setOn changes
 * it silently. paint and measure rely on the same labelFont and matching offsets, so those must be
 * changed together.
 */
#include "Switch.h"

#include "Fonts.h"
#include "PanelDrawing.h"
#include "Theme.h"

#include <cmath>

namespace tavoui
{
    namespace
    {
        constexpr int trackWidth = 30, trackHeight = 16;
    }

    Switch::Switch (juce::String text)
        : label (std::move (text))
    {
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
    }

    Switch::~Switch() = default;

    // paint brightens the label while the mouse is over the switch, so entering and leaving both
    // need a repaint.
    void Switch::mouseEnter (const juce::MouseEvent&) { repaint(); }
    void Switch::mouseExit (const juce::MouseEvent&)  { repaint(); }

    void Switch::mouseUp (const juce::MouseEvent& e)
    {
        if (! isEnabled() || ! getLocalBounds().contains (e.getPosition()))
            return;

        // The state is flipped before the callback, so code that reads on from inside onChange
        // sees the new value.
        on = ! on;
        repaint();
        onChange (on);
    }

    void Switch::setOn (bool shouldBeOn)
    {
        if (on == shouldBeOn)
            return;

        on = shouldBeOn;
        repaint();
    }

    juce::Font Switch::labelFont() const
    {
        return compact ? capsFont() : font (2, false);
    }

    void Switch::paint (juce::Graphics& g)
    {
        const auto trackTop = (float) (getHeight() / 2 - 8);

        g.setColour (palette[on ? 6 : 0]);
        g.fillRoundedRectangle (0.0f, trackTop, (float) trackWidth, (float) trackHeight, 8.0f);

        if (! on)
        {
            g.setColour (palette[6]);
            // The 1.5 px stroke is centred on its path, so the 0.75 px inset keeps it inside the
            // 30 by 16 track.
            g.drawRoundedRectangle (0.75f, trackTop + 0.75f, 28.5f, 14.5f, 7.25f, 1.5f);
        }

        g.setColour (palette[on ? 0 : 6]);
        // The 12 px knob keeps a 2 px margin at either end: it spans 2 to 14 when off and 16 to 28
        // when on.
        g.fillEllipse (on ? 16.0f : 2.0f, trackTop + 2.0f, 12.0f, 12.0f);

        if (label.isEmpty())
            return;

        const auto left = compact ? 38 : 40;
        g.setColour (palette[on || isMouseOver() ? 6 : 7]);
        g.setFont (labelFont());
        g.drawText (label, juce::Rectangle<int> (left, 0, std::max (0, getWidth() - left), getHeight()),
                    juce::Justification::centredLeft, false);
    }

    juce::Point<int> Switch::measure (SizeHint hint)
    {
        auto width = trackWidth;

        // The gap is 2 px more than paint's offset past the track, which leaves slack after the
        // text.
        if (label.isNotEmpty())
            width += (int) std::ceil (labelFont().getStringWidthFloat (label)) + (compact ? 10 : 12);

        return { width, std::max (trackHeight, hint.height) };
    }
}
