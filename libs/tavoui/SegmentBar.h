/*
 * Declares the segmented bar, whose public fields are set directly by its owner and read at the
 * next paint, measurement or mouse event.
 */
#pragma once

#include "Frame.h"

#include <functional>
#include <vector>

namespace tavo::ux
{
    // A segmented choice bar; pressing a segment reports it, and the owner decides what is selected
    class SegmentBar : public tavoui::Frame,
                       public juce::SettableTooltipClient
    {
    public:
        SegmentBar();
        ~SegmentBar() override;

        void mouseMove (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;

        // Never runs onSelect
        void setSelected (int index);

        int naturalWidth (int index);
        float segmentWidth (int index);
        int naturalTotalWidth();
        int segmentAt (juce::Point<int> position);

        // Writing here does not repaint; the widths are measured again at the next query.
        juce::StringArray labels;
        int selected = 0;
        // mouseDown calls this without checking it, so assign a callable and not nullptr.
        std::function<void (int)> onSelect = [] (int) {};
        // May stay empty, in which case no segment is dimmed.
        std::function<bool (int)> isSegmentEnabled;
        bool flat = false;
        bool outlined = false;
        int hovered = -1;

    private:
        void paintBar (juce::Graphics& g, juce::Rectangle<int> area);
        void refreshWidths();
        int naturalSum();
        float segmentX (int index);

        std::vector<int> naturalWidths;
        juce::StringArray widthsLabels;
        // False until the first measurement; from then on the comparison of widthsLabels with
        // labels decides.
        bool widthsValid = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SegmentBar)
    };
}
