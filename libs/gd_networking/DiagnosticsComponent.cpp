/*
 * Shows the diagnostics log's switch, a report button, a fixed explanation and a summary in one
 * panel. The constructor wires the controls, fills them through refresh and starts the timer,
 * whose ticks call refresh again. The switch hands its new state to Diagnostics and then shows
 * what Diagnostics reports back.
 */
#include "DiagnosticsComponent.h"

#include "Diagnostics.h"

namespace gd_networking
{

namespace
{
    const juce::String explanationText ("TAVO keeps a log on this computer. When something goes wrong, save a report and "
                                        "email it to us: nothing is ever sent automatically. Turning this off deletes the log.");
    const juce::Colour summaryColour (0xff808080);

    constexpr int insetPx = 12;
    constexpr int explanationHeightPx = 50;
    constexpr int switchHeightPx = 28;
    constexpr int gapPx = 8;
    constexpr int buttonWidthPx = 220;
    constexpr int buttonHeightPx = 30;
}

DiagnosticsComponent::DiagnosticsComponent (Peer& p) : peer (p)
{
    explanation.setText (explanationText, juce::dontSendNotification);
    explanation.setJustificationType (juce::Justification::topLeft);
    summary.setJustificationType (juce::Justification::topLeft);
    summary.setColour (juce::Label::textColourId, summaryColour);

    for (auto* child : std::initializer_list<juce::Component*> { &collectSwitch, &saveButton, &explanation, &summary })
        addAndMakeVisible (child);

    // The refresh straight after setEnabled makes the switch and the summary show the log's actual
    // state at once instead of at the next tick.
    collectSwitch.onClick = [this]
    {
        Diagnostics::setEnabled (collectSwitch.getToggleState());
        refresh();
    };

    // No outcome function: the outcome shows in the system's message box
    saveButton.onClick = [this] { Diagnostics::chooseAndSaveReport (peer, nullptr); };

    // The first tick comes a full interval after startTimer, so without this call the summary
    // would start out empty.
    refresh();
    startTimer (refreshIntervalMs);
}

DiagnosticsComponent::~DiagnosticsComponent()
{
    // Members are destroyed before the Timer base, so the ticks have to end here, while the
    // controls that refresh writes to still exist.
    stopTimer();
}

juce::String DiagnosticsComponent::makeSummaryText()
{
    juce::String text ("This build's default: on\n");

    if (Diagnostics::isInitialised())
    {
        const auto count = Diagnostics::findLogFiles().size();
        text << "Logs: " << count << (count == 1 ? " file" : " files") << " in "
             << Diagnostics::getLogsFolder().getFullPathName();
    }
    else
    {
        text << "This app keeps no log file (Diagnostics::initialise was never called).";
    }

    return text;
}

// Neither setter sends a notification: one from the switch would run onClick, which sets the log's
// state and calls refresh again.
void DiagnosticsComponent::refresh()
{
    // Unset counts as on, as the log itself takes it
    collectSwitch.setToggleState (Diagnostics::isEnabled(), juce::dontSendNotification);
    summary.setText (makeSummaryText(), juce::dontSendNotification);
}

void DiagnosticsComponent::resized()
{
    const auto w = getWidth() > 2 * insetPx ? getWidth() - 2 * insetPx : 0;
    auto rest = getHeight() > 2 * insetPx ? getHeight() - 2 * insetPx : 0;
    auto y = insetPx;

    // Cuts a strip off the top of what is left and never hands out more than that. At a height of
    // 100, rest starts at 76: the explanation gets 50, the switch 26 of its 28, and the button and
    // summary 0.
    const auto take = [&rest, &y] (int wanted)
    {
        const auto height = std::min (rest, wanted);
        const auto top = y;
        rest -= height;
        y += height;
        return std::make_pair (top, height);
    };

    const auto [explanationY, explanationH] = take (explanationHeightPx);
    explanation.setBounds (insetPx, explanationY, w, explanationH);

    const auto [switchY, switchH] = take (switchHeightPx);
    collectSwitch.setBounds (insetPx, switchY, w, switchH);

    take (gapPx);
    const auto [buttonY, buttonH] = take (buttonHeightPx);
    saveButton.setBounds (insetPx, buttonY, buttonWidthPx, buttonH);

    take (gapPx);
    summary.setBounds (insetPx, y, w, rest);
}

} // namespace gd_networking
