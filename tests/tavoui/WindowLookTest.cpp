/*
 * Checks how a WindowLookAndFeel paints buttons and toggles by drawing into off-screen images and
 * reading pixels back, so no window has to be opened. Button fills go through a shared helper that
 * returns the centre pixel, while outlines and toggles are drawn inside the tests. The state under
 * test comes partly from the component (size, enabled, toggle state, properties) and partly from
 * the hover and pressed flags passed to the draw call, so the component must be set up before
 * drawing.
 */
#include <tavoui/WindowColours.h>
#include <tavoui/WindowLookAndFeel.h>

#include <gtest/gtest.h>

namespace window_look_test
{
    using namespace tavoui;

    juce::Colour centreOfBackground (WindowLookAndFeel& look, juce::Button& button, bool hovered, bool down)
    {
        // Starts out cleared to transparent, so the alpha read back comes from the drawing alone.
        juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
        juce::Graphics g (image);
        // Green is none of the expected centres, so a look that simply filled with the colour
        // passed in would fail.
        look.drawButtonBackground (g, button, juce::Colours::green, hovered, down);
        return image.getPixelAt (button.getWidth() / 2, button.getHeight() / 2);
    }

    TEST (WindowLook, primaryAndDangerButtonsInEachState)
    {
        struct Case { const char* name; bool primary, danger, enabled, hovered, down; juce::uint32 centre; };
        // Pressed example: 0x25, 0x63, 0xEB are 37, 99, 235; divided by 1.3 and truncated they
        // give 28, 76, 180, which is 0x1C4CB4. The disabled row keeps the channels and lowers
        // alpha to 0x59, about 35%.
        const Case cases[] = {
            { "primary at rest", true, false, true, false, false, WindowColours::primary },
            { "primary disabled", true, false, false, false, false, 0x592563EB },
            { "primary pressed: channels divided by 1.3", true, false, true, true, true, 0xFF1C4CB4 },
            { "primary hovered: a step towards white", true, false, true, true, false, 0xFF4177ED },
            { "danger hovered: a red wash", false, true, true, true, false, 0x40C2453B },
            { "plain at rest: no fill", false, false, true, false, false, 0x00000000 },
        };

        WindowLookAndFeel look;
        for (const auto& c : cases)
        {
            juce::TextButton button ("Delete");
            button.setSize (120, 32);
            button.getProperties().set (WindowLookAndFeel::primaryButton, c.primary);
            button.getProperties().set (WindowLookAndFeel::dangerButton, c.danger);
            button.setEnabled (c.enabled);
            const auto pixel = centreOfBackground (look, button, c.hovered, c.down);
            EXPECT_EQ (pixel.getAlpha(), juce::Colour (c.centre).getAlpha()) << c.name;
            // Translucent pixels are stored premultiplied, which rounds their channels
            const int tolerance = pixel.getAlpha() == 255 ? 1 : 6;
            // A fully transparent pixel has no meaningful colour, so the alpha check above is
            // enough for it.
            if (pixel.getAlpha() > 0)
            {
                EXPECT_NEAR (pixel.getRed(), juce::Colour (c.centre).getRed(), tolerance) << c.name;
                EXPECT_NEAR (pixel.getGreen(), juce::Colour (c.centre).getGreen(), tolerance) << c.name;
                EXPECT_NEAR (pixel.getBlue(), juce::Colour (c.centre).getBlue(), tolerance) << c.name;
            }
        }

        // A hovered danger button is outlined in red, a plain one in the border colour
        for (const bool danger : { true, false })
        {
            juce::TextButton button ("Delete");
            button.setSize (120, 32);
            button.getProperties().set (WindowLookAndFeel::dangerButton, danger);
            juce::Image image (juce::Image::ARGB, 120, 32, true);
            juce::Graphics g (image);
            look.drawButtonBackground (g, button, {}, true, false);
            // Top row, halfway across: on the outline and away from the corners.
            const auto edge = image.getPixelAt (60, 0);
            EXPECT_EQ (edge.getRed() > edge.getBlue() + 40, danger) << danger;
        }
    }

    TEST (WindowLook, aToggleIsAnOnOffSwitchWhateverItsText)
    {
        WindowLookAndFeel look;
        for (const bool on : { true, false })
        {
            juce::ToggleButton toggle ("Sync to host");
            toggle.setSize (60, 24);
            toggle.setToggleState (on, juce::dontSendNotification);
            juce::Image image (juce::Image::ARGB, 60, 24, true);
            juce::Graphics g (image);
            look.drawToggleButton (g, toggle, false, false);

            EXPECT_EQ (image.getPixelAt (6, 12).getARGB(), on ? WindowColours::primary : WindowColours::field) << on;

            // The word drawn is as wide as "on" or "off", not as the button's own text
            int left = 60, right = 0;
            // Finds the leftmost and rightmost text columns by red level, skipping the outer
            // columns. If nothing passes, width becomes 0 - 60 + 1 = -59 and the check fails.
            for (int x = 0; x < 60; ++x)
                for (int y = 6; y < 18; ++y)
                    if (image.getPixelAt (x, y).getRed() > (on ? 150 : 60) && x > 3 && x < 56)
                    {
                        left = std::min (left, x);
                        right = std::max (right, x);
                    }
            const auto width = right - left + 1;
            // The temporary label lives until the end of this statement, long enough for the font
            // lookup.
            const auto expected = juce::Font (look.getLabelFont (*std::make_unique<juce::Label>())).getStringWidth (on ? "on" : "off");
            EXPECT_NEAR (width, expected, 3) << on;
        }
    }
}
