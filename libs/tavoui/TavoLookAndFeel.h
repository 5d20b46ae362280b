#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>

namespace tavoui
{
    // Paints the framework's own widgets in the palette, the button roles and the embedded typeface
    class TavoLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        TavoLookAndFeel();
        ~TavoLookAndFeel() override;

        // Writes the current palette into the colour scheme and the colour ids; the caller repaints
        void applyPalette();

        void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical,
                            int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;
        juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                                   bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
        int getTextButtonWidthToFitText (juce::TextButton&, int buttonHeight) override;
        void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                             bool shouldDrawButtonAsDown) override;

        void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
        void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

        void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
        juce::Font getPopupMenuFont() override;

        void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                           int buttonW, int buttonH, juce::ComboBox&) override;
        juce::Font getComboBoxFont (juce::ComboBox&) override;
        void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

        void drawLabel (juce::Graphics&, juce::Label&) override;

        void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

        // Texts whose widths are remembered; the cache is emptied when it passes its bound
        size_t getTextWidthCacheSize() const noexcept { return textWidthCache.size(); }

        static constexpr size_t textWidthCacheLimit = 1024;

    private:
        std::map<juce::String, int> textWidthCache;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavoLookAndFeel)
    };

    // Every live TavoLookAndFeel of the process, so that a gamma change reaches them all (message thread)
    juce::Array<TavoLookAndFeel*>& sharedLookState();

    // Strokes the toolkit's chevron centred in the area: 0 points down, 1 right, -1 left
    void drawChevron (juce::Graphics& g, juce::Rectangle<float> area, int direction);

    // Turns a text button into a chevron button (0 turns it back)
    void setChevron (juce::Component& component, int direction);
}
