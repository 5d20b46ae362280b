/*
 * Draws icon buttons over the look-and-feel's background, taking the icon colour from the button's
 * role and state. The spin is driven by time: startSpin records the start, the timer keeps asking
 * for repaints, and each paint works out the angle from the clock, so late timer ticks skip frames
 * but do not lengthen the turn.
 */
#include "IconButtons.h"

#include "Icons.h"
#include "Theme.h"

#include <cmath>

namespace tavoui
{
    namespace
    {
        constexpr double spinDurationMs = 520.0;
        constexpr int spinFrameMs = 16;
        constexpr float disabledAlpha = 0.35f;

        void paintBackground (juce::TextButton& button, juce::Graphics& g, bool highlighted, bool down)
        {
            button.getLookAndFeel().drawButtonBackground (g, button, button.findColour (juce::TextButton::buttonColourId),
                                                          highlighted, down);
        }
    }

    juce::Colour scaledAlpha (juce::Colour colour, float factor)
    {
        // An alpha of 255 times 0.35 is 89.25, which rounds to 89.
        return colour.withAlpha ((juce::uint8) std::min (255, (int) std::round (colour.getAlpha() * factor)));
    }

    IconButton::IconButton (juce::String name)
        : iconName (std::move (name))
    {
    }

    float IconButton::spinAngle (double startMs)
    {
        const auto x = (juce::Time::getMillisecondCounterHiRes() - startMs) / spinDurationMs;

        if (x >= 1.0)
            return -1.0f;

        // Cubic ease-out: halfway, at 260 ms, 1 - 0.5^3 = 0.875 of the turn is already done.
        return (float) ((1.0 - std::pow (1.0 - x, 3.0)) * juce::MathConstants<double>::twoPi);
    }

    void IconButton::startSpin()
    {
        // A call during a spin restarts the turn from upright.
        spinStartMs = juce::Time::getMillisecondCounterHiRes();
        startTimer (spinFrameMs);
    }

    void IconButton::timerCallback()
    {
        // repaint only marks the button dirty, so on the last tick the paint comes after
        // spinStartMs is cleared and shows the icon upright.
        repaint();

        if (spinAngle (spinStartMs) < 0.0f)
        {
            spinStartMs = 0.0;
            stopTimer();
        }
    }

    void IconButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
    {
        paintBackground (*this, g, highlighted, down);

        const auto role = buttonRole (*this);
        auto colour = buttonColours (role).text;

        // Order matters from here: the toggled colour overrides this hover colour, and the
        // disabled fade comes last so that it dims whichever colour was chosen.
        if (role == 4 && (highlighted || down))
            colour = palette[6];

        // The look-and-feel draws toggled buttons light, except the quiet roles
        if (role != 0 && role != 7 && getToggleState())
            colour = palette[0];

        if (! isEnabled())
            colour = scaledAlpha (colour, disabledAlpha);

        const auto square = juce::Rectangle<float> (((float) getWidth() - iconSize) / 2.0f, ((float) getHeight() - iconSize) / 2.0f,
                                                    iconSize, iconSize);
        juce::Graphics::ScopedSaveState saved (g);

        // The angle is -1 if the spin ends between two ticks; the test for a positive angle then
        // draws the icon unrotated.
        if (spinStartMs > 0.0)
            if (const auto angle = spinAngle (spinStartMs); angle > 0.0f)
                g.addTransform (juce::AffineTransform::rotation (angle, square.getCentreX(), square.getCentreY()));

        g.setColour (colour);
        drawIcon (g, iconName, square);
    }

    IconTextButton::IconTextButton (juce::String name, const juce::String& label)
        : juce::TextButton (label), iconName (std::move (name))
    {
    }

    void IconTextButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
    {
        juce::Colour colour;

        // A disabled button gets a flat panel instead of the look-and-feel's background.
        if (! isEnabled())
        {
            g.setColour (palette[0]);
            g.fillRoundedRectangle (getLocalBounds().toFloat(), 6.0f);
            colour = scaledAlpha (palette[8], 0.7f);
        }
        else
        {
            paintBackground (*this, g, highlighted, down);
            colour = buttonColours (buttonRole (*this)).text;
        }

        const auto font = getLookAndFeel().getTextButtonFont (*this, getHeight());
        const auto textWidth = (int) std::ceil (font.getStringWidthFloat (getButtonText()));

        constexpr int iconSide = 16, gap = 8;
        // Icon, gap and text are centred as one block: at width 120 with 50 px of text, x is (120
        // - 74) / 2 = 23 and the text starts at 47.
        const auto x = (getWidth() - (textWidth + iconSide + gap)) / 2;

        g.setColour (colour);
        drawIcon (g, iconName, juce::Rectangle<int> (x, (getHeight() - iconSide) / 2, iconSide, iconSide).toFloat());
        g.setFont (font);
        // The 2 extra pixels leave the text some slack, so rounding does not cut its last letter.
        g.drawText (getButtonText(), juce::Rectangle<int> (x + iconSide + gap, 0, textWidth + 2, getHeight()),
                    juce::Justification::centredLeft, false);
    }
}
