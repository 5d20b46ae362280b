/*
 * A timer polls the callbacks the owner has set and shows, resizes and repaints the card from
 * their answers. Once isDone answers true, the timer stops, the card hides and onFinished runs;
 * resumeWatching starts the polling again. currentTexts chooses the words, with a full session or
 * room ahead of the two waits, and paint sets them beside the spinner. A callback left unset is
 * skipped, and an unset isDone keeps the card polling.
 */
#include "SessionWaitPopup.h"

#include <tavoui/Fonts.h>
#include <tavoui/TextHelpers.h>
#include <tavoui/Theme.h>

SessionWaitPopup::SessionWaitPopup()
{
    // Clicks pass through the card to whatever lies behind it.
    setInterceptsMouseClicks (false, false);
    startTimer (refreshIntervalMs);
}

void SessionWaitPopup::resumeWatching()
{
    if (! isTimerRunning())
        startTimer (refreshIntervalMs);
}

juce::Point<int> SessionWaitPopup::measure (tavoui::SizeHint)
{
    // The height depends on the live answer of isFull, so the parent has to lay out again whenever
    // that answer changes; timerCallback sees to it.
    return { widthPx, full() ? fullHeightPx : heightPx };
}

void SessionWaitPopup::timerCallback()
{
    // The timer stops before onFinished runs, so that a resumeWatching called from inside
    // onFinished is not cancelled again.
    if (isDone && isDone())
    {
        stopTimer();
        setVisible (false);

        if (onFinished)
            onFinished();

        return;
    }

    const auto waiting = isLooking && isLooking();
    // A total of 0 means there is nothing to warm, so the warm-up alone does not keep the card up.
    const auto warming = warmupProgress && warmupProgress().second > 0;
    const auto fullNow = full();
    const auto show = waiting || warming || fullNow;

    // wasFull catches the switch between waiting and full while the card stays visible: its height
    // then changes between 64 and 120.
    if (show != isVisible() || fullNow != wasFull)
    {
        setVisible (show);
        wasFull = fullNow;

        // The card's height follows the full texts
        if (auto* parent = getParentComponent())
            parent->resized();
    }

    repaint();
}

SessionWaitPopup::Texts SessionWaitPopup::currentTexts() const
{
    const auto [done, total] = warmupProgress ? warmupProgress() : std::pair<int, int> { 0, 0 };

    if (full())
    {
        // An unset roomsEnabled counts as rooms being on, so the room wording below is the
        // default.
        if (roomsEnabled && ! roomsEnabled())
            return { "This session is full",
                     "A session can hold up to 16 TAVO instances, one per MIDI channel, and 16 are already playing. "
                     "Remove a TAVO from this session to make room for this one." };

        return { "This room is full",
                 "A room can hold up to 16 TAVO instances, one per MIDI channel, and 16 are already playing in room "
                 + juce::String (roomNumber ? roomNumber() : 1) + ". Pick another room, or remove a TAVO from this one." };
    }

    if (! (isLooking && isLooking()))
        return { "Preparing graphics... " + juce::String (done) + " / " + juce::String (total),
                 "first launch only, or after a graphics driver update" };

    if (total < 1)
        return { "Looking for a session...", "joining one if TAVO is already running nearby" };

    return { "Looking for a session...",
             "and preparing graphics " + juce::String (done) + " / " + juce::String (total) + " (first launch only)" };
}

void SessionWaitPopup::paint (juce::Graphics& g)
{
    const auto& palette = tavoui::palette;
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto fullNow = full();

    tavoui::paintOverlayPill (g, getLocalBounds().toFloat());

    // Spinner: one turn every 900 ms, still while the session is full
    const auto inner = std::max (w - 32.0f, 0.0f);
    // At the usual 340 px, inner is 308, the spinner 32 and r 12; the text then starts at x 60 and
    // is 264 wide. The max and min calls keep sizes from going negative on a tiny card.
    const auto spinnerSize = std::min (inner, 32.0f);
    const auto r = std::max (spinnerSize - 8.0f, 0.0f) / 2.0f;
    const auto centre = juce::Point<float> (r + 20.0f, 32.0f);

    juce::Path ring;
    ring.addCentredArc (centre.x, centre.y, r, 12.0f, 0.0f, 0.0f, juce::MathConstants<float>::twoPi, true);
    ring.closeSubPath();
    g.setColour (palette[5]);
    g.strokePath (ring, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    if (! fullNow)
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        // The fraction of the current turn: at 2250 ms, 2.5 turns leave 0.5, so the quarter arc
        // starts at 6 o'clock.
        const auto turn = now / 900.0 - std::floor (now / 900.0);
        const auto a = (float) (juce::MathConstants<double>::twoPi * turn);
        juce::Path arc;
        arc.addCentredArc (centre.x, centre.y, r, 12.0f, 0.0f, a, a + juce::MathConstants<float>::halfPi, true);
        g.setColour (palette[6]);
        g.strokePath (arc, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    const auto gap = std::min (inner - spinnerSize, 12.0f);
    const auto x = spinnerSize + gap + 16.0f;
    const auto textWidth = inner - spinnerSize - gap;
    // The title takes up to 16 px and the body the rest: 16 px at the normal height, 72 px at the
    // full height, where the longer text may wrap.
    const auto f = std::max (h - 32.0f, 0.0f);
    const auto t = std::min (f, 16.0f);
    const auto texts = currentTexts();

    g.setColour (palette[6]);
    g.setFont (tavoui::font (2, false));
    g.drawText (texts.title, juce::Rectangle<float> (x, 16.0f, textWidth, t), juce::Justification::bottomLeft, true);

    g.setColour (palette[8]);
    g.setFont (tavoui::font (3, false));
    const auto bodyArea = juce::Rectangle<float> (x, 16.0f + t, textWidth, f - t);

    if (fullNow)
        g.drawFittedText (texts.body, bodyArea.toNearestInt(), juce::Justification::topLeft, 5, 1.0f);
    else
        g.drawText (texts.body, bodyArea, juce::Justification::topLeft, true);
}
