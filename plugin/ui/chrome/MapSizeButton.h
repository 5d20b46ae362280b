#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Shows the map at full size with everything else hidden, and back. Message thread only. */
class MapSizeButton final : public juce::Button
{
public:
    MapSizeButton();

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MapSizeButton)
};
