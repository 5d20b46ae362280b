#pragma once

#include <tavoui/IconButtons.h>

/** The icon button that opens the help page of the settings room. Until help was opened once it wears an
    attention badge: a highlighted face and a dot in its top right corner. Message thread only.
*/
class HelpButton final : public tavoui::IconButton
{
public:
    HelpButton();

    void setAttention (bool shouldShow);
    bool hasAttention() const noexcept      { return attention; }

    /** The badge dot's bounds for a button of this width: diameter max (5, 0.22 x width) */
    static juce::Rectangle<float> badgeBounds (float buttonWidth);

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    bool attention = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelpButton)
};
