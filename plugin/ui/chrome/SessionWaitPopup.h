#pragma once

#include <tavoui/Measurable.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <utility>

/** The card over the play surface that says what the editor waits for: a place in the session, the graphics
    shaders, or room in a full session. Hidden for good once both waits are over. Message thread only.
*/
class SessionWaitPopup final : public juce::Component,
                               public tavoui::Measurable,
                               private juce::Timer
{
public:
    static constexpr int refreshIntervalMs = 33;
    static constexpr int widthPx = 340;
    static constexpr int heightPx = 64;
    static constexpr int fullHeightPx = 120;

    SessionWaitPopup();

    std::function<bool()> isDone;
    std::function<bool()> isLooking;
    std::function<bool()> isFull;
    std::function<int()> roomNumber;
    std::function<bool()> roomsEnabled;
    std::function<std::pair<int, int>()> warmupProgress;     // (done, total)
    std::function<void()> onFinished;

    /** Watches the session again after it finished waiting (a room that filled up later); nothing while it waits */
    void resumeWatching();

    struct Texts
    {
        juce::String title, body;
    };

    /** The title and body the card shows now */
    Texts currentTexts() const;

    juce::Point<int> measure (tavoui::SizeHint hint) override;
    void paint (juce::Graphics& g) override;

private:
    void timerCallback() override;

    bool full() const     { return isFull && isFull(); }

    bool wasFull = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SessionWaitPopup)
};
