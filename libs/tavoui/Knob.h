#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// Paints the knobs' dials: a small 24 px knob, or a large dial with a value arc when "tavo.dialSize" is set
class Simple2KnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float position, float startAngle,
                           float endAngle, juce::Slider&) override;
};

// The one look-and-feel all knobs share; it lives while a knob holds it. Any thread.
std::shared_ptr<Simple2KnobLookAndFeel> sharedKnobLookAndFeel();

// The editor's rotary control: a dial with an optional value line and caption, typed entry, an amount mode in which
// a drag sets a macro amount, and arcs that show how macros modulate the value
class Knob : public juce::Component
{
public:
    struct Mark
    {
        float offset = 0.0f;
        float scale = 1.0f;
        juce::uint32 colour = 0;
        bool active = false;

        bool operator== (const Mark& other) const noexcept
        {
            return offset == other.offset && scale == other.scale && colour == other.colour && active == other.active;
        }
    };

    // The framework's slider is already a settable tooltip client
    class Dial : public juce::Slider
    {
    public:
        Dial();

        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void mouseDoubleClick (const juce::MouseEvent&) override;
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
        double snapValue (double attemptedValue, DragMode) override;

        std::function<void (const juce::MouseEvent&)> onRightClick;
        std::function<void()> onAmountDragStart;
        std::function<void()> onAmountDragEnd;
        std::function<void (const juce::MouseEvent&)> onAmountDoubleClick;
        std::function<void (float)> onAmountDrag;
        bool amountMode = false;
        bool wholeSteps = false;

    private:
        bool fineActive = false;
        int fineStartY = 0;
        double fineStartValue = 0.0;
        double dragStartValue = 0.0;
        bool pressConsumed = false;
        bool amountDragActive = false;
    };

    Knob();
    ~Knob() override;

    void setRange (float min, float max, float defaultValue, juce::String caption,
                   std::function<juce::String (double)> formatter, double interval);
    void setDialStyle (float size, float stroke, juce::Colour tint);
    void setHighlight (std::optional<juce::Colour> colour);
    void setMarks (std::vector<Mark> newMarks);
    void setAmountMode (bool shouldBeInAmountMode);
    void setLayoutMode (int mode);
    void setCaptionSelected (bool isSelected, juce::Colour pillColour);

    void resized() override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;

    void openValueEditor();
    juce::String valueEditorText() const;
    juce::TextEditor& getValueEditor() noexcept { return editor; }
    Dial& getDial() noexcept { return dial; }

    std::function<std::pair<double, bool> (const juce::String&)> valueFromText;
    std::function<void()> onCaptionClick;
    std::function<void (double)> onValueChange = [] (double) {};
    std::function<void()> onGestureEnd = [] {};
    std::function<void (const juce::MouseEvent&)> onRightClick;
    std::function<void (float)> onAmountEdit = [] (float) {};   // the typed amount, or the current one when a drag starts
    std::function<void (const juce::MouseEvent&)> onAmountDoubleClick = [] (const juce::MouseEvent&) {};
    std::function<void (float)> onAmountDrag = [] (float) {};
    std::function<float (float)> positionMapping;
    bool guideRings = false;

private:
    juce::Rectangle<int> dialArea() const;
    juce::Rectangle<int> textArea() const;
    juce::Rectangle<float> captionPill() const;
    float activeOffsetSum() const;
    void applyEditor();
    void cancelEditor();

    bool captionSelected = false;
    juce::Colour captionPillColour { 0xffffffff };
    bool captionHovered = false;
    juce::TextEditor editor;
    int textHeight = 23;
    int dialOffset = 0;
    int layoutMode = 0;     // 0 stacked, 1 side by side, 2 stacked under a dial the owner places
    std::shared_ptr<Simple2KnobLookAndFeel> lookAndFeel;
    Dial dial;
    bool amountMode = false;
    std::optional<juce::Colour> highlight;
    std::vector<Mark> marks;
    float dialSize = 0.0f;
    juce::String caption;
    std::function<juce::String (double)> formatter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};
