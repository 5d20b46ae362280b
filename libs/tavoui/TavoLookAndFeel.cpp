/*
 * Supplies the colours, fonts and drawing for the standard JUCE widgets. applyPalette copies the
 * shared palette into JUCE's colour ids, and the drawing methods then read either those ids, which
 * a single component can override, or the palette itself. Buttons and combo boxes also carry a
 * role number: the default role follows the JUCE colours, the chip role has its own drawing, and
 * other roles take their fill and text from buttonColours. A skin on a button takes precedence
 * over its role for the background. Chevrons are drawn by a free function that combo boxes and
 * role buttons share.
 */
#include "TavoLookAndFeel.h"

#include "CallOut.h"
#include "Fonts.h"
#include "Layout.h"
#include "LayoutIds.h"
#include "NineSlice.h"
#include "PanelDrawing.h"
#include "Theme.h"

namespace tavoui
{
    namespace
    {
        constexpr float cornerPx = 6.0f;
        constexpr int scrollThumbPx = 4;
        constexpr int defaultRole = 0;
        constexpr int chipRole = 7;

        // Pressed and hovered fills move towards white: the distance to white divided by 1.16 and 1.08
        constexpr double pressedFactor = 0.862069;
        constexpr double hoveredFactor = 0.9259259;
        // Equals 1 / 1.2, a stronger lift than for buttons, used for both hovering and dragging.
        constexpr double hoveredThumbFactor = 0.8333333;

        // Scales each channel's distance to 255 and keeps alpha. Channel 100 with the pressed
        // factor gives 255 - 155 * 0.862069 = 121.4, cut to 121. White stays white, and a factor
        // between 0 and 1 keeps the result within a byte.
        juce::Colour towardsWhite (juce::Colour c, double factor)
        {
            const auto lift = [factor] (juce::uint8 channel)
            {
                return (juce::uint8) (int) (255.0 - (255.0 - channel) * factor);
            };
            return juce::Colour (lift (c.getRed()), lift (c.getGreen()), lift (c.getBlue()), c.getAlpha());
        }

        juce::Colour withAlphaScaled (juce::Colour c, float factor)
        {
            // The cast picks the withAlpha overload that takes 0 to 255; a float argument would be
            // read as 0 to 1. Half of 255 comes out as 128.
            return c.withAlpha ((juce::uint8) std::min (255, juce::roundToInt (c.getAlpha() * factor)));
        }

        // Negative sizes become zero, so the fills never receive an inverted rectangle.
        juce::Rectangle<float> clampedArea (int width, int height)
        {
            return { 0.0f, 0.0f, (float) std::max (width, 0), (float) std::max (height, 0) };
        }
    }

    // Holds plain pointers without owning them. The constructor and destructor keep the list equal
    // to the set of live instances, and nothing here locks it, so use it from one thread.
    juce::Array<TavoLookAndFeel*>& sharedLookState()
    {
        static juce::Array<TavoLookAndFeel*> instances;
        return instances;
    }

    TavoLookAndFeel::TavoLookAndFeel()
    {
        sharedLookState().add (this);
        applyPalette();
    }

    TavoLookAndFeel::~TavoLookAndFeel()
    {
        sharedLookState().removeAllInstancesOf (this);
    }

    // The ids hold copies, so this must run again after the palette changes. Code that reads the
    // palette directly picks up a change at its next paint, but colours obtained through
    // findColour stay old until then. It does not repaint anything itself.
    void TavoLookAndFeel::applyPalette()
    {
        using Scheme = juce::LookAndFeel_V4::ColourScheme;
        // Must come before the loop below, because setting the scheme makes LookAndFeel_V4
        // reassign its standard colour ids and would overwrite the individual ones.
        setColourScheme (Scheme (palette[0], palette[4], palette[2], palette[5], palette[6],
                                 palette[8], palette[6], palette[4], palette[6]));

        const auto transparent = juce::Colour (0x00000000);
        // The popup background stops just short of full alpha: JUCE marks a menu window opaque
        // when this colour is opaque, which does not suit a panel with rounded corners. The uint8
        // casts select the 0 to 255 form of withAlpha.
        const std::pair<int, juce::Colour> colours[] = {
            { juce::ResizableWindow::backgroundColourId,        palette[0] },
            { juce::DocumentWindow::textColourId,               palette[6] },
            { juce::TextButton::buttonColourId,                 palette[4] },
            { juce::TextButton::buttonOnColourId,               palette[9] },
            { juce::TextButton::textColourOffId,                palette[6] },
            { juce::TextButton::textColourOnId,                 palette[0] },
            { juce::ToggleButton::textColourId,                 palette[6] },
            { juce::ToggleButton::tickColourId,                 palette[6] },
            { juce::ToggleButton::tickDisabledColourId,         palette[8] },
            { juce::ComboBox::backgroundColourId,               palette[4] },
            { juce::ComboBox::textColourId,                     palette[6] },
            { juce::ComboBox::outlineColourId,                  palette[5] },
            { juce::ComboBox::arrowColourId,                    palette[7] },
            { juce::ComboBox::buttonColourId,                   palette[4] },
            { juce::ComboBox::focusedOutlineColourId,           palette[7] },
            { juce::PopupMenu::backgroundColourId,              palette[1].withAlpha ((juce::uint8) 0xFE) },
            { juce::PopupMenu::textColourId,                    palette[6] },
            { juce::PopupMenu::headerTextColourId,              palette[7] },
            { juce::PopupMenu::highlightedBackgroundColourId,   palette[14] },
            { juce::PopupMenu::highlightedTextColourId,         palette[6] },
            { juce::ScrollBar::thumbColourId,                   palette[13] },
            { juce::ScrollBar::trackColourId,                   transparent },
            { juce::ScrollBar::backgroundColourId,              transparent },
            { juce::TextEditor::backgroundColourId,             palette[1] },
            { juce::TextEditor::textColourId,                   palette[6] },
            { juce::TextEditor::highlightColourId,              palette[9].withAlpha ((juce::uint8) 0x59) },
            { juce::TextEditor::highlightedTextColourId,        palette[6] },
            { juce::TextEditor::outlineColourId,                palette[5] },
            { juce::TextEditor::focusedOutlineColourId,         palette[7] },
            { juce::CaretComponent::caretColourId,              palette[6] },
            { juce::Label::textColourId,                        palette[6] },
            { juce::Label::textWhenEditingColourId,             palette[6] },
            { juce::Label::outlineWhenEditingColourId,          palette[7] },
            { juce::ListBox::backgroundColourId,                palette[1] },
            { juce::ListBox::outlineColourId,                   palette[5] },
            { juce::ListBox::textColourId,                      palette[6] },
            { juce::Slider::backgroundColourId,                 palette[4] },
            { juce::Slider::trackColourId,                      palette[8] },
            { juce::Slider::thumbColourId,                      palette[6] },
            { juce::Slider::textBoxTextColourId,                palette[6] },
            { juce::Slider::textBoxBackgroundColourId,          palette[1] },
            { juce::Slider::textBoxOutlineColourId,             palette[5] },
            { juce::TooltipWindow::backgroundColourId,          palette[2] },
            { juce::TooltipWindow::textColourId,                palette[6] },
            { juce::TooltipWindow::outlineColourId,             palette[5] },
        };

        for (const auto& [id, colour] : colours)
            setColour (id, colour);
    }

    void TavoLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                                         bool vertical, int thumbStart, int thumbSize, bool mouseOver, bool mouseDown)
    {
        // A thin line centred across the bar, whatever the bar's thickness; no track, no buttons
        const auto thumb = vertical ? juce::Rectangle<int> (x + (width - scrollThumbPx) / 2, thumbStart, scrollThumbPx, thumbSize)
                                    : juce::Rectangle<int> (thumbStart, y + (height - scrollThumbPx) / 2, thumbSize, scrollThumbPx);

        // Looked up through the bar, so a colour set on one scrollbar wins over the palette's.
        auto colour = bar.findColour (juce::ScrollBar::thumbColourId);
        if (mouseOver || mouseDown)
            colour = towardsWhite (colour, hoveredThumbFactor);

        g.setColour (colour);
        // Half the shorter side gives round ends, and still does when the thumb is shorter than
        // its 4 px thickness.
        g.fillRoundedRectangle (thumb.toFloat(), (float) std::min (thumb.getWidth(), thumb.getHeight()) * 0.5f);
    }

    // Only fonts that use JUCE's default sans-serif name are redirected to the embedded typeface;
    // a font that names another family goes through the normal lookup.
    juce::Typeface::Ptr TavoLookAndFeel::getTypefaceForFont (const juce::Font& f)
    {
        if (f.getTypefaceName() == juce::Font::getDefaultSansSerifFontName())
            return embeddedTypeface();

        return juce::LookAndFeel_V4::getTypefaceForFont (f);
    }

    void TavoLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                                bool highlighted, bool down)
    {
        const int w = button.getWidth();
        const int h = button.getHeight();
        const auto area = clampedArea (w, h);

        // A skinned button shows its states as translucent layers over the image. The toggle tint
        // goes on first and the hover or press tint above it, so both can show at once.
        if (NineSlice::Ptr skin = NineSlice::fromComponent (button))
        {
            skin->draw (g, { 0, 0, w, h }, button.isEnabled() ? 1.0f : 0.5f);

            if (button.getToggleState())
            {
                g.setColour (palette[9].withAlpha ((juce::uint8) 0x40));
                g.fillRoundedRectangle (area, cornerPx);
            }

            if (down || highlighted)
            {
                g.setColour (palette[6].withAlpha (down ? 0.16f : 0.08f));
                g.fillRoundedRectangle (area, cornerPx);
            }
            return;
        }

        const int role = buttonRole (button);
        if (role == chipRole)
        {
            paintChip (g, area, button.getToggleState(), highlighted || down);
            return;
        }

        // For the default role JUCE passes a background that already reflects the toggle state, so
        // only the other roles switch to palette[9] here.
        auto colour = role == defaultRole ? backgroundColour : buttonColours (role).fill;
        if (role != defaultRole && button.getToggleState())
            colour = palette[9];

        // towardsWhite keeps alpha, so lightening a fully transparent fill would show nothing.
        // Such buttons get a faint wash instead, twice as strong when pressed as when hovered.
        if (colour.getAlpha() == 0)
        {
            if (down || highlighted)
                colour = palette[6].withAlpha (down ? 0.16f : 0.08f);
        }
        else if (down)
        {
            colour = towardsWhite (colour, pressedFactor);
        }
        else if (highlighted)
        {
            colour = towardsWhite (colour, hoveredFactor);
        }

        // A disabled button without a skin has no background at all
        if (! button.isEnabled())
            return;

        g.setColour (colour);
        g.fillRoundedRectangle (area, cornerPx);
    }

    // The height is ignored; the size comes from the button through buttonTextSize.
    juce::Font TavoLookAndFeel::getTextButtonFont (juce::TextButton& button, int)
    {
        return font (buttonTextSize (button), false);
    }

    // Adds the button's height to the text width, which leaves half a height of room on each side:
    // text 50.3 px wide in a 24 px button gives 51 + 24 = 75. Text widths are cached because
    // measuring a string costs more than a lookup.
    int TavoLookAndFeel::getTextButtonWidthToFitText (juce::TextButton& button, int buttonHeight)
    {
        const auto f = getTextButtonFont (button, buttonHeight);
        // The font description is part of the key, so the same text at another size gets its own
        // entry.
        const auto key = f.toString() + "|" + button.getButtonText();

        auto found = textWidthCache.find (key);
        if (found == textWidthCache.end())
        {
            // Bounded: an editor that shows ever new texts must not grow the cache without end
            if (textWidthCache.size() >= textWidthCacheLimit)
                textWidthCache.clear();

            const int width = (int) std::ceil (f.getStringWidthFloat (button.getButtonText()));
            // found has to be taken from emplace, since the earlier iterator is the end marker and
            // the map may just have been cleared.
            found = textWidthCache.emplace (key, width).first;
        }

        return buttonHeight + found->second;
    }

    void TavoLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
    {
        const int role = buttonRole (button);
        const int w = button.getWidth();
        const int h = button.getHeight();

        if (role == defaultRole)
        {
            // The JUCE version asks getTextButtonFont for its font, so default buttons still get
            // the size chosen above.
            juce::LookAndFeel_V2::drawButtonText (g, button, highlighted, down);
            return;
        }

        if (role == chipRole)
        {
            const bool enabled = button.isEnabled();
            g.setColour (enabled && (button.getToggleState() || highlighted) ? palette[6] : palette[8]);
            const auto& caps = capsFont();
            g.setFont (caps);

            const int textWidth = std::max (w - 8, 0);
            g.drawText (button.getButtonText(), juce::Rectangle<int> (4, 0, textWidth, std::max (h, 0)),
                        juce::Justification::centred, false);

            if (! enabled)
            {
                // Struck through, across the text's own width
                const float middle = (float) textWidth / 2.0f + 4.0f;
                // For a 60 px button the text area is 52 px wide and its middle lies at 30; text
                // 40 px wide is then struck from 10 to 50.
                const float t = std::ceil (caps.getStringWidthFloat (button.getButtonText()));
                g.drawLine (middle - t / 2.0f, (float) h / 2.0f, middle + t / 2.0f, (float) h / 2.0f, 1.0f);
            }
            return;
        }

        // Disabled is tested first, so a disabled button that is toggled on still gets the muted
        // text colour. The colour set here serves both the chevron and the text below.
        if (! button.isEnabled())
            g.setColour (palette[8]);
        else if (button.getToggleState())
            g.setColour (palette[0]);
        else
            g.setColour (buttonColours (role).text);

        // A chevron replaces the text. Zero means none here, so a button cannot show the downward
        // chevron that drawChevron draws for 0.
        if (const int chevron = intProperty (button, ids::chevron, 0); chevron != 0)
        {
            drawChevron (g, clampedArea (w, h), chevron);
            return;
        }

        g.setFont (getTextButtonFont (button, h));
        g.drawText (button.getButtonText(), juce::Rectangle<int> (4, 2, std::max (w - 8, 0), std::max (h - 4, 0)),
                    juce::Justification::centred, false);
    }

    void TavoLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
    {
        g.setColour (editor.findColour (juce::TextEditor::backgroundColourId));
        g.fillRoundedRectangle ({ 0.0f, 0.0f, (float) width, (float) height }, cornerPx);
    }

    void TavoLookAndFeel::drawTextEditorOutline (juce::Graphics&, int, int, juce::TextEditor&)
    {
        // Text editors have no outline, focused or not
    }

    void TavoLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
    {
        fillPanel (g, { 0.0f, 0.0f, (float) width, (float) height }, cornerPx);
    }

    juce::Font TavoLookAndFeel::getPopupMenuFont()
    {
        return font (2, false);
    }

    void TavoLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
    {
        const int role = buttonRole (box);
        const auto colours = buttonColours (role);

        // The default role honours colours set on the box itself; other roles use their own pair.
        g.setColour (role == defaultRole ? box.findColour (juce::ComboBox::backgroundColourId) : colours.fill);
        g.fillRoundedRectangle (clampedArea (width, height), cornerPx);

        const auto arrow = role == defaultRole ? box.findColour (juce::ComboBox::arrowColourId) : colours.text;
        g.setColour (withAlphaScaled (arrow, box.isEnabled() ? 1.0f : 0.5f));

        // A downward chevron centred 14 px from the right edge
        drawChevron (g, { (float) width - 20.0f, 0.0f, 12.0f, (float) height }, 0);
    }

    juce::Font TavoLookAndFeel::getComboBoxFont (juce::ComboBox& box)
    {
        return font (buttonTextSize (box), false);
    }

    void TavoLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
    {
        // The text ends 22 px before the right edge and the 8 px chevron starts 18 px before it.
        // In a 100 px box the label spans 8 to 78 and the chevron 82 to 90.
        label.setBounds (8, 1, box.getWidth() - 30, box.getHeight() - 2);
        label.setFont (getComboBoxFont (box));
    }

    void TavoLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
    {
        g.fillAll (label.findColour (juce::Label::backgroundColourId));

        // During editing the text is skipped, because the label's editor shows it, and only the
        // outline is drawn over the background.
        if (! label.isBeingEdited())
        {
            const bool enabled = label.isEnabled();
            const float opacity = enabled ? 1.0f : 0.5f;
            const auto labelFont = getLabelFont (label);

            g.setColour (enabled ? label.findColour (juce::Label::textColourId) : palette[8]);
            g.setFont (labelFont);

            const auto textArea = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
            // Counts the whole lines that fit, and at least one: 40 px of height with a 15 px font
            // gives 2.
            const int lines = std::max (1, (int) ((float) textArea.getHeight() / labelFont.getHeight()));

            // Text is never squeezed: more lines when they fit, else clipped without an ellipsis
            if (lines == 1)
                g.drawText (label.getText(), textArea, label.getJustificationType(), false);
            else
                g.drawFittedText (label.getText(), textArea, label.getJustificationType(), lines, 1.0f);

            g.setColour (withAlphaScaled (label.findColour (juce::Label::outlineColourId), opacity));
        }
        else if (label.isEnabled())
        {
            g.setColour (label.findColour (juce::Label::outlineColourId));
        }

        g.drawRect (label.getLocalBounds());
    }

    void TavoLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
    {
        g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
        g.fillRoundedRectangle ({ 0.0f, 0.0f, (float) width, (float) height }, cornerPx);

        g.setColour (findColour (juce::TooltipWindow::textColourId));
        g.setFont (font (3, false));
        // Wraps to at most three lines inside margins of 6 px at the sides and 2 px above and
        // below.
        g.drawFittedText (text, { 6, 2, std::max (width - 12, 0), std::max (height - 4, 0) },
                          juce::Justification::centredLeft, 3);
    }

    // Draws with the context's current colour, so callers set it first. The area supplies only the
    // centre; the shape has a fixed size and is not clipped to it. Direction 0 points down, 1
    // right and -1 left. Other values would stretch the tip, since direction also scales the
    // horizontal offsets.
    void drawChevron (juce::Graphics& g, juce::Rectangle<float> area, int direction)
    {
        // Skips building and stroking the path when nothing could be visible.
        if (g.getClipBounds().isEmpty())
            return;

        const float cx = area.getCentreX();
        const float cy = area.getCentreY();

        juce::Path chevron;
        if (direction == 0)
        {
            chevron.startNewSubPath (cx - 4.0f, cy - 2.0f);
            chevron.lineTo (cx, cy + 2.0f);
            chevron.lineTo (cx + 4.0f, cy - 2.0f);
        }
        else
        {
            const float d = (float) direction;
            // With direction 1 the arms start 2 px left of the centre and meet 2 px right of it;
            // -1 mirrors this.
            chevron.startNewSubPath (cx - 2.0f * d, cy - 4.0f);
            chevron.lineTo (cx + 2.0f * d, cy);
            chevron.lineTo (cx - 2.0f * d, cy + 4.0f);
        }

        g.strokePath (chevron, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    // Stores the direction that drawButtonText reads for role buttons; 0 brings the text back.
    // Setting a property does not redraw a component, hence the repaint.
    void setChevron (juce::Component& component, int direction)
    {
        component.getProperties().set (ids::chevron, direction);
        component.repaint();
    }
}
