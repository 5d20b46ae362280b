#pragma once

#include <core/PluginProcessor.h>
#include <gd_touchfield/TouchField.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

/** One tab per TAVO instance of the session map, "CH " and its channel, in the top-left corner of the play
    surface: it shows which one is this instance, names the other instances' tracks on hover, flashes when one of
    that instance's pads is hit, pulses while the editing layer works on that instance's pads, and opens another
    instance's editor on a click. Hidden while this instance is alone. Message thread only.
*/
class InstanceTabs final : public juce::Component,
                           public juce::TooltipClient,
                           private juce::Timer
{
public:
    struct InstanceTab
    {
        juce::int64 channel = 0;                // pluginId + 1, wide: a pluginId at the last int has one beyond it
        bool isOwn = false;
        juce::Uuid peerUuid { juce::Uuid::null() };

        bool operator== (const InstanceTab& o) const noexcept
        {
            return channel == o.channel && isOwn == o.isOwn && peerUuid == o.peerUuid;
        }
    };

    static constexpr int timerIntervalMs = 33;
    static constexpr int rebuildEveryTicks = 8;
    static constexpr double flashMs = 300.0;

    InstanceTabs (PluginProcessor& processor, gd_touchfield::TouchField& touchField);
    ~InstanceTabs() override;

    /** Asks that peer to bring its editor to the front */
    std::function<void (const juce::Uuid&)> onOpenEditor;

    /** Channel of another instance whose pads the editing layer works on; 0 for none */
    juce::int64 targetChannel = 0;

    void rebuildTabs();
    void updateLayout();
    juce::String tabLabel (int i) const;
    juce::String tabTitle (int i) const;
    juce::String trackNameOf (const InstanceTab& tab) const;
    juce::Rectangle<int> tabBounds (int i) const;
    int tabAt (juce::Point<int> p) const;
    void trackPadHits();

    const std::vector<InstanceTab>& getTabs() const noexcept    { return tabs; }
    int getHoveredTab() const noexcept                           { return hoveredTab; }
    int getRowHeight() const noexcept                            { return rowHeight; }
    int getLabelWidth() const noexcept                           { return labelWidth; }
    bool isFlashing (juce::int64 channel) const;

    /** rowHeight for n tabs in a parent of that height */
    static int rowHeightFor (int parentHeight, int numTabs);

    //==============================================================================
    void paint (juce::Graphics&) override;
    juce::String getTooltip() override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    bool hitTest (int x, int y) override;
    void parentSizeChanged() override;

private:
    void timerCallback() override;
    bool isExpanded (int i) const;
    juce::Rectangle<int> columnBounds() const;
    void paintTab (juce::Graphics& g, int i, double nowMs);

    PluginProcessor& processor;
    gd_touchfield::TouchField& touchField;

    std::vector<InstanceTab> tabs;
    std::optional<InstanceTab> pressedTab;      // the tab under the last press, as it was then
    int hoveredTab = -1;
    juce::String laidOutTitle;                  // the hovered tab's title when the layout was made
    int rowHeight = 22;
    int labelWidth = 0;
    std::map<std::pair<int, int>, float> lastTriggers;      // (pluginId, widgetId) -> trigger time seen
    std::map<juce::int64, std::pair<juce::Colour, double>> flashes; // channel -> (colour, ms of the hit)
    int ticks = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstanceTabs)
};
