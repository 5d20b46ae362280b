/*
 * Polls the dial on a timer, hides the caption while the dial is closed, and otherwise sizes it
 * around the measured words and paints them right-aligned in two lines.
 */
#include "TimeOfDayWords.h"

#include <tavoui/Fonts.h>
#include <tavoui/PanelDrawing.h>
#include <tavoui/TextHelpers.h>
#include <tavoui/Theme.h>

TimeOfDayWords::TimeOfDayWords (TimeOfDayDial& d) : dial (d)
{
    setInterceptsMouseClicks (false, false);
    setAlwaysOnTop (true);
    setVisible (false);
    startTimer (refreshIntervalMs);
}

void TimeOfDayWords::refresh (bool force)
{
    const auto show = dial.isVisible() && dial.getHoverLevel() > 0.0f && anchorArea.getWidth() > 0 && anchorArea.getHeight() > 0;

    if (show != isVisible())
        setVisible (show);

    if (! show)
        return;

    const auto now = dial.makeWords();

    // Unchanged words keep the old bounds, so a move of the dial or of anchorArea alone is
    // followed only when force is set.
    if (! force && now == words)
        return;

    words = now;

    const auto textWidth = [] (const juce::Font& font, const juce::String& text)
    {
        return (int) std::ceil (font.getStringWidthFloat (text));
    };

    const auto t = textWidth (tavoui::font (1, true), words.time);
    statusWidth = textWidth (tavoui::capsFont(), words.status);
    const auto d = textWidth (tavoui::font (3, false), words.day);
    // The 18 is the 9 px inset on both sides. Text widths of 40 (time), 30 (status) and 60 (day)
    // give max (78, 62) + 18 = 96.
    const auto w = std::max (t + statusWidth + 8, d + 2) + 18;
    setBounds (dial.getRight() - w + 3, anchorArea.getBottom() + 4, w, heightPx);
    repaint();
}

void TimeOfDayWords::paint (juce::Graphics& g)
{
    const auto& palette = tavoui::palette;
    tavoui::paintOverlayPill (g, getLocalBounds().toFloat());

    const auto innerWidth = std::max (0, getWidth() - 18);
    const auto innerHeight = std::max (0, getHeight() - 12);
    const auto firstHeight = std::min (innerHeight, 19);
    // The status takes its measured width plus 2 and the time gets the rest, less a gap of 6. At a
    // width of 96 with a 30 px status, the status starts at x = 55 and the time keeps 55 - 6 - 9 =
    // 40 px.
    const auto statusArea = juce::Rectangle<int> (9 + innerWidth - std::min (innerWidth, statusWidth + 2), 6,
                                                  std::min (innerWidth, statusWidth + 2), firstHeight);

    g.setFont (tavoui::capsFont());
    g.setColour (words.resumable ? palette[6] : palette[7]);
    g.drawText (words.status, statusArea, juce::Justification::centredRight, false);

    g.setFont (tavoui::font (1, true));
    g.setColour (palette[6]);
    g.drawText (words.time, juce::Rectangle<int> (9, 6, std::max (0, statusArea.getX() - 6 - 9), firstHeight),
                juce::Justification::centredRight, false);

    g.setFont (tavoui::font (3, false));
    g.setColour (palette[8]);
    g.drawText (words.day, juce::Rectangle<int> (9, 6 + firstHeight, innerWidth, innerHeight - firstHeight),
                juce::Justification::centredRight, false);
}
