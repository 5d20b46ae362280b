#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace gd_networking
{

class Peer;

/** A program's panel for its diagnostics log: a switch that keeps or stops the log, a button that saves a
    report of the peer, and where the logs are. It keeps no state of its own: everything shown is read from the
    log again once a second, so a change made elsewhere (a tray menu) shows within that second. Message thread.
*/
class DiagnosticsComponent final : public juce::Component,
                                   private juce::Timer
{
public:
    static constexpr int refreshIntervalMs = 1000;

    explicit DiagnosticsComponent (Peer& peer);
    ~DiagnosticsComponent() override;

    /** Reads the log's state into the switch and the summary. */
    void refresh();

    void resized() override;

    juce::ToggleButton& getSwitch() noexcept             { return collectSwitch; }
    juce::TextButton& getSaveButton() noexcept           { return saveButton; }
    juce::Label& getExplanation() noexcept               { return explanation; }
    juce::Label& getSummary() noexcept                   { return summary; }

    /** The summary's text for the log's state now. */
    static juce::String makeSummaryText();

private:
    void timerCallback() override                        { refresh(); }

    juce::ToggleButton collectSwitch { "Collect diagnostics" };
    juce::TextButton saveButton { "Save diagnostic report..." };
    Peer& peer;
    juce::Label explanation, summary;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DiagnosticsComponent)
};

} // namespace gd_networking
