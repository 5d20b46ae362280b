/*
 * Draws JUCE's standard widgets in the fixed window colours and hands out one shared font for
 * their text. The constructor fills the colour table that the framework's own drawing and
 * findColour read, while most of the drawing methods here take their colours straight from
 * WindowColours, so a change of colour may have to be made in both places. The button, toggle and
 * field shapes share one corner radius, and small helpers derive the pressed and hovered shades
 * and the half-pixel inset for outlines. Widget state arrives as arguments or is read from the
 * component, so nothing is remembered between paints.
 */
#include "WindowLookAndFeel.h"

#include "Fonts.h"
#include "Layout.h"
#include "WindowColours.h"

namespace tavoui
{
    namespace window_look_and_feel_detail
    {
        constexpr float windowCornerPx = 4.0f;
        constexpr float buttonTextHeight = 20.0f;
        constexpr juce::uint8 disabledPrimaryAlpha = 0x59;
        constexpr juce::uint8 dangerWashAlpha = 0x40;
        constexpr juce::uint8 disabledBorderAlpha = 0x80;
        constexpr juce::uint8 fieldHighlightAlpha = 0x66;
        // Pressing darkens the primary colour's channels 37, 99, 235 to 28, 76, 180.
        constexpr float pressedChannelFactor = 0.7692308f;       // each channel divided by 1.3
        constexpr float hoveredTowardsWhite = 0.86956525f; // distance to white divided by 1.15
        constexpr float toggleOutlineTowardsWhite = 0.8333333f;

        juce::Colour windowColour (juce::uint32 argb) { return juce::Colour (argb); }

        // The casts drop the fraction and do not clamp, so factor must stay within 0 to 1: at 1.1
        // a channel of 255 would become 280 and wrap to 24. Alpha is kept as it is.
        juce::Colour scaledChannels (juce::Colour c, float factor)
        {
            return juce::Colour::fromRGBA ((juce::uint8) (int) ((float) c.getRed() * factor),
                                           (juce::uint8) (int) ((float) c.getGreen() * factor),
                                           (juce::uint8) (int) ((float) c.getBlue() * factor), c.getAlpha());
        }

        // keep is the share of the distance to white that remains: 1 leaves the colour alone and 0
        // gives white. Hovering turns the primary colour's red of 37 into 255 - 218 * 0.8696 =
        // 65.4, cut to 65. Outside 0 to 1 the cast to a byte could wrap.
        juce::Colour liftedTowardsWhite (juce::Colour c, float keep)
        {
            const auto channel = [keep] (juce::uint8 v) { return (juce::uint8) (int) (255.0f - (255.0f - (float) v) * keep); };
            return juce::Colour::fromRGBA (channel (c.getRed()), channel (c.getGreen()), channel (c.getBlue()), c.getAlpha());
        }

        // A 1 px line is drawn half to each side of its path, so the half-pixel inset puts it on
        // whole pixels: for a width of 100 the path runs from 0.5 to 99.5 and the line fills 0 to
        // 100. The lower limit of 0 keeps an unsized component from giving a negative width.
        juce::Rectangle<float> insetArea (const juce::Component& c)
        {
            return { 0.5f, 0.5f, (float) std::max (c.getWidth() - 1, 0), (float) std::max (c.getHeight() - 1, 0) };
        }
    }

    using namespace window_look_and_feel_detail;

    const juce::Identifier WindowLookAndFeel::primaryButton { "primaryBtn" };
    const juce::Identifier WindowLookAndFeel::dangerButton { "dangerBtn" };

    WindowLookAndFeel::WindowLookAndFeel()
        : windowFont (juce::Font (embeddedTypeface()).withHeight (14.0f))
    {
        using namespace WindowColours;
        // The base constructor has already installed its own scheme, so an id that is not listed
        // here keeps the LookAndFeel_V4 colour. The entries are ARGB values, so 0x00000000 is
        // fully transparent and lets the window's panel show through.
        const std::pair<int, juce::uint32> colours[] = {
            { juce::Label::textColourId, text },
            { juce::Label::backgroundColourId, 0x00000000 },
            { juce::Label::outlineColourId, border },
            { juce::Slider::textBoxTextColourId, text },
            { juce::Slider::textBoxBackgroundColourId, 0x00000000 },
            { juce::Slider::textBoxHighlightColourId, primary },
            { juce::Slider::textBoxOutlineColourId, border },
            { juce::ToggleButton::tickColourId, text },
            { juce::ToggleButton::tickDisabledColourId, mutedText },
            { juce::TextEditor::backgroundColourId, field },
            { juce::TextEditor::textColourId, text },
            { juce::TextEditor::outlineColourId, border },
            { juce::TextEditor::focusedOutlineColourId, primary },
            { juce::TextEditor::highlightColourId, juce::Colour (primary).withAlpha (fieldHighlightAlpha).getARGB() },
            { juce::TextEditor::highlightedTextColourId, text },
            { juce::CaretComponent::caretColourId, text },
            { juce::ListBox::backgroundColourId, field },
            { juce::ListBox::outlineColourId, border },
            { juce::ListBox::textColourId, text },
            { juce::ComboBox::backgroundColourId, field },
            { juce::ComboBox::textColourId, text },
            { juce::ComboBox::outlineColourId, border },
            { juce::ComboBox::buttonColourId, field },
            { juce::ComboBox::arrowColourId, secondaryText },
            { juce::ComboBox::focusedOutlineColourId, primary },
            { juce::PopupMenu::backgroundColourId, field },
            { juce::PopupMenu::textColourId, text },
            { juce::PopupMenu::headerTextColourId, mutedText },
            { juce::PopupMenu::highlightedBackgroundColourId, primary },
            { juce::PopupMenu::highlightedTextColourId, text },
            { juce::ScrollBar::thumbColourId, scrollThumb },
        };
        for (const auto& [id, argb] : colours)
            setColour (id, juce::Colour (argb));
    }

    // Only the thumb is painted, not the track. thumbStart and thumbSize run along the bar: a
    // vertical bar 10 px wide with a thumb of 30 starting at 40 gets a pill 8 wide and 28 long
    // from 41, with a radius of 4. Pressed wins over hovered, since a dragged thumb is usually
    // both.
    void WindowLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height,
                                           bool vertical, int thumbStart, int thumbSize, bool mouseOver, bool mouseDown)
    {
        g.setColour (windowColour (mouseDown ? WindowColours::text : mouseOver ? WindowColours::secondaryText : WindowColours::scrollThumb));

        // A pill inset by one pixel; a horizontal bar gets the same pill turned on its side
        if (vertical)
            g.fillRoundedRectangle ((float) (x + 1), (float) (thumbStart + 1), (float) std::max (width - 2, 0),
                                    (float) std::max (thumbSize - 2, 0), (float) std::max (width - 2, 1) / 2.0f);
        else
            g.fillRoundedRectangle ((float) (thumbStart + 1), (float) (y + 1), (float) std::max (thumbSize - 2, 0),
                                    (float) std::max (height - 2, 0), (float) std::max (height - 2, 1) / 2.0f);
    }

    void WindowLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                  bool highlighted, bool down)
    {
        const auto r = insetArea (button);
        const auto& properties = button.getProperties();

        // A property that was never set reads as false, so an ordinary button needs no setup.
        // Primary is tested first and returns, so a button with both properties is drawn as
        // primary.
        if ((bool) properties[primaryButton])
        {
            auto fill = windowColour (WindowColours::primary);
            // Disabled comes first, so that no hover or press shade shows on a button that cannot
            // be used.
            if (! button.isEnabled())
                fill = fill.withAlpha (disabledPrimaryAlpha);
            else if (down)
                fill = scaledChannels (fill, pressedChannelFactor);
            else if (highlighted)
                fill = liftedTowardsWhite (fill, hoveredTowardsWhite);

            g.setColour (fill);
            g.fillRoundedRectangle (r, windowCornerPx);
            return;
        }

        const bool danger = (bool) properties[dangerButton];
        if (down)
        {
            // The press wash is the same for ordinary and danger buttons; red belongs to the hover
            // wash and the outline.
            g.setColour (juce::Colour (pressWash));
            g.fillRoundedRectangle (r, windowCornerPx);
        }
        else if (highlighted)
        {
            g.setColour (danger ? windowColour (WindowColours::danger).withAlpha (dangerWashAlpha) : juce::Colour (hoverWash));
            g.fillRoundedRectangle (r, windowCornerPx);
        }

        // The outline follows highlighted and not down, so a danger button keeps its red edge
        // while it is pressed under the mouse.
        if (! button.isEnabled())
            g.setColour (windowColour (WindowColours::border).withAlpha (disabledBorderAlpha));
        else if (highlighted && danger)
            g.setColour (windowColour (WindowColours::danger));
        else
            g.setColour (windowColour (WindowColours::border));
        // Drawn after the wash, which fills the same rectangle and would otherwise cover the inner
        // half of the line.
        g.drawRoundedRectangle (r, windowCornerPx, 1.0f);
    }

    juce::Font WindowLookAndFeel::getTextButtonFont (juce::TextButton&, int) { return windowFont; }

    void WindowLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool)
    {
        // The label is drawn at a height of 20, while getTextButtonFont reports the 14 px font to
        // code that measures with it. The last argument of drawText lets a text that does not fit
        // end in an ellipsis.
        g.setFont (windowFont.withHeight (buttonTextHeight));
        g.setColour (windowColour (! button.isEnabled() ? WindowColours::disabledText
                             : highlighted        ? WindowColours::text
                                                  : WindowColours::secondaryText));
        g.drawText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, true);
    }

    void WindowLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
    {
        const auto r = insetArea (button);
        const bool on = button.getToggleState();

        g.setColour (windowColour (on ? WindowColours::primary : WindowColours::field));
        g.fillRoundedRectangle (r, windowCornerPx);
        // The wash goes over the on or off fill and under the outline and the word; pressed wins
        // over hovered.
        if (down || highlighted)
        {
            g.setColour (juce::Colour (down ? pressWash : hoverWash));
            g.fillRoundedRectangle (r, windowCornerPx);
        }

        // The lighter edge keeps an "on" toggle's outline apart from its fill: red goes from 37 to
        // 73.
        g.setColour (on ? liftedTowardsWhite (windowColour (WindowColours::primary), toggleOutlineTowardsWhite) : windowColour (WindowColours::border));
        g.drawRoundedRectangle (r, windowCornerPx, 1.0f);

        // A toggle inside a window is a small on/off switch: its own text is not drawn
        g.setFont (windowFont);
        g.setColour (windowColour (! button.isEnabled() ? WindowColours::disabledText : on ? WindowColours::text : WindowColours::mutedText));
        g.drawText (on ? "on" : "off", button.getLocalBounds(), juce::Justification::centred, false);
    }

    void WindowLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor&)
    {
        // Taken from the fixed colours, so a backgroundColourId set on a single editor does not
        // change this fill.
        g.setColour (windowColour (WindowColours::field));
        g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, windowCornerPx);
    }

    void WindowLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
    {
        // The false asks for focus on the editor itself, not on a child of it.
        g.setColour (windowColour (editor.hasKeyboardFocus (false) ? WindowColours::primary : WindowColours::border));
        g.drawRoundedRectangle (0.5f, 0.5f, (float) std::max (width - 1, 0), (float) std::max (height - 1, 0), windowCornerPx, 1.0f);
    }

    // The font getters from here on return the same font, so a change of typeface or base height
    // is made once, in the constructor.
    juce::Font WindowLookAndFeel::getAlertWindowTitleFont()   { return windowFont; }
    juce::Font WindowLookAndFeel::getAlertWindowMessageFont() { return windowFont; }
    juce::Font WindowLookAndFeel::getAlertWindowFont()        { return windowFont; }
    juce::Font WindowLookAndFeel::getPopupMenuFont()          { return windowFont; }
    juce::Font WindowLookAndFeel::getMenuBarFont (juce::MenuBarComponent&, int, const juce::String&) { return windowFont; }
    juce::Font WindowLookAndFeel::getComboBoxFont (juce::ComboBox&)  { return windowFont; }
    juce::Font WindowLookAndFeel::getLabelFont (juce::Label&)        { return windowFont; }
    juce::Font WindowLookAndFeel::getSliderPopupFont (juce::Slider&) { return windowFont; }

    // The colours come from findColour, so a single box can override them, unlike the buttons. The
    // corners are square, and the button area and pressed state passed in are not used.
    void WindowLookAndFeel::drawComboBox (juce::Graphics& g, int w, int h, bool, int, int, int, int, juce::ComboBox& box)
    {
        g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
        g.fillRect (0, 0, w, h);
        g.setColour (box.findColour (juce::ComboBox::outlineColourId));
        g.drawRect (juce::Rectangle<float> (0.5f, 0.5f, (float) std::max (w - 1, 0), (float) std::max (h - 1, 0)), 1.0f);

        // The arrow is an open V, 14 px wide and 5 deep, tied to the right edge: a box of 120 by
        // 30 gets the points 93, 13 then 100, 18 then 107, 13.
        const auto mid = (float) (h / 2);
        juce::Path arrow;
        arrow.startNewSubPath ((float) w - 27.0f, mid - 2.0f);
        arrow.lineTo ((float) w - 20.0f, mid + 3.0f);
        arrow.lineTo ((float) w - 13.0f, mid - 2.0f);
        // The cast selects the 0 to 255 overload of withAlpha; a plain int would be ambiguous with
        // the float one.
        g.setColour (box.findColour (juce::ComboBox::arrowColourId).withAlpha ((juce::uint8) (box.isEnabled() ? 230 : 51)));
        g.strokePath (arrow, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    void WindowLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
    {
        // During editing the label's text editor shows the text, and drawing it here as well would
        // double it.
        if (label.isBeingEdited())
            return;

        // The window font replaces any font set on the label, and neither background nor outline
        // is painted, so those label colours have no effect here.
        const auto labelFont = getLabelFont (label);
        const auto area = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
        g.setFont (labelFont);
        g.setColour (label.findColour (juce::Label::textColourId));
        // As many lines as fit are allowed: an area 30 high with the 14 px font gives 2. The
        // minimum of 1 covers an area lower than one line.
        g.drawFittedText (label.getText(), area, label.getJustificationType(),
                          std::max (1, (int) ((float) area.getHeight() / labelFont.getHeight())),
                          label.getMinimumHorizontalScale());
    }

    // Draws a horizontal track whatever the style, and ignores the minimum and maximum positions,
    // so a range slider would show one thumb.
    void WindowLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float,
                                              float, juce::Slider::SliderStyle, juce::Slider&)
    {
        // Half the height serves as both the thumb's diameter and the distance down to the centre
        // line. With y 0 and height 20 it is 10, and the 2 px track starts at 9, so it lies evenly
        // around 10.
        const float d = (float) height * 0.5f;
        const int trackY = (int) ((float) y + d - 1.0f);
        g.setColour (windowColour (WindowColours::border));
        g.fillRect (x, trackY, width, 2);

        // The limit keeps the filled part within the track and its width from going negative; the
        // thumb below uses sliderPos as given.
        const int p = juce::jlimit (x, x + width, (int) sliderPos);
        g.setColour (windowColour (WindowColours::primary));
        g.fillRect (x, trackY, p - x, 2);

        // The thumb sits on the track wherever the track area starts
        const auto thumb = juce::Rectangle<float> (d, d).withCentre ({ sliderPos, (float) y + d });
        g.setColour (windowColour (WindowColours::text));
        g.fillEllipse (thumb);
        // The dark rim sets the white thumb off from the track.
        g.setColour (windowColour (WindowColours::shade));
        g.drawEllipse (thumb, 1.0f);
    }
}
