#pragma once

#include <gd_touchfield/TouchField.h>

#include <array>

/** The bar in the play surface's bottom right corner: a handle that pans the map with an endless drag, zoom out
    and in, the zoom percentage (a click shows the whole map) and a button that shows every pad. It acts on the
    touch field's view rectangle. Message thread only.
*/
class ZoomWidget final : public juce::Component,
                         public juce::TooltipClient,
                         private juce::Timer
{
public:
    static constexpr int refreshIntervalMs = 66;
    static constexpr float minimumSpan = 0.125f;    // 800 %
    static constexpr float maximumSpan = 4.0f;      // 25 %
    static constexpr int warpMarginPx = 60;

    enum Segment { handle = 0, zoomOut, percentage, zoomIn, frameAll, none };

    explicit ZoomWidget (gd_touchfield::TouchField& touchField);

    void zoomBy (float factor);

    /** "FIT" at 100 %, else the percentage and "%" */
    static juce::String percentText (int percent);
    static int percentOf (float span);

    juce::Rectangle<int> getSegment (Segment s) const  { return segments[(size_t) s]; }
    Segment segmentAt (juce::Point<int> p) const;
    int getShownPercent() const noexcept                { return shownPercent; }
    bool isDragging() const noexcept                    { return dragging; }

    void parentSizeChanged() override;
    void resized() override;
    void paint (juce::Graphics& g) override;
    juce::String getTooltip() override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

private:
    void timerCallback() override;
    void setView (juce::Rectangle<float> view);
    bool isHovered (Segment s) const;

    gd_touchfield::TouchField& touchField;
    int shownPercent = 100;
    std::array<juce::Rectangle<int>, 5> segments;

    bool dragging = false;
    juce::Rectangle<float> viewAtStart;
    float mapWidthAtStart = 1.0f;
    juce::Point<float> pressPoint, dragTotal, lastPoint, warpFrom;
    bool justWarped = false;
    bool warpAllowed = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZoomWidget)
};
