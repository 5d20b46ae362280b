/*
 * Declares the hooks that JUCE calls while its widgets lay out and paint themselves. Set on a
 * window, it also serves the children that have no look of their own, because a component without
 * one asks its parent. The draw methods get the widget and its state with each call, and the font
 * getters return the one font held here, so a single instance can serve many widgets.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tavoui
{
    // The look of the framework's widgets inside an in-editor window: white text, blue primary buttons, 4 px
    // corners, in the fixed window colours. A button whose properties hold "primaryBtn" is filled blue; one whose
    // properties hold "dangerBtn" turns red when hovered.
    class WindowLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        WindowLookAndFeel();

        void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical,
                            int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;

        // backgroundColour is not used: the fill follows the button's properties and state, so
        // buttonColourId has no effect.
        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                                   bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        // buttonHeight does not scale the font, and drawButtonText picks its own larger height.
        juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
        void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                             bool shouldDrawButtonAsDown) override;
        void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                               bool shouldDrawButtonAsDown) override;

        void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
        void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

        juce::Font getAlertWindowTitleFont() override;
        juce::Font getAlertWindowMessageFont() override;
        juce::Font getAlertWindowFont() override;

        juce::Font getPopupMenuFont() override;
        juce::Font getMenuBarFont (juce::MenuBarComponent&, int itemIndex, const juce::String& itemText) override;

        void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                           int buttonW, int buttonH, juce::ComboBox&) override;
        juce::Font getComboBoxFont (juce::ComboBox&) override;

        void drawLabel (juce::Graphics&, juce::Label&) override;
        juce::Font getLabelFont (juce::Label&) override;

        void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                               float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
        juce::Font getSliderPopupFont (juce::Slider&) override;

        // Set to true in a button's getProperties() to choose its style. Both are looked up at
        // each paint, so a later change needs a repaint to show. They are built in the .cpp file,
        // so static initialisers elsewhere must not rely on them.
        static const juce::Identifier primaryButton;   // "primaryBtn"
        static const juce::Identifier dangerButton;    // "dangerBtn"

    private:
        // Set once in the constructor; the getters return it by value, so callers can alter their
        // copy freely.
        juce::Font windowFont;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WindowLookAndFeel)
    };
}
