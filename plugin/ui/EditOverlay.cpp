/*
 * Keeps the playground's selection and mode: the quiet setters replace the selection and just
 * repaint, while setMode ignores an unchanged mode and otherwise stores it before calling
 * onModeChanged, so a listener reads the new one.
 */
#include "EditOverlay.h"

EditOverlay::EditOverlay()
{
    setInterceptsMouseClicks (false, false);
}

void EditOverlay::selectPadQuietly (int widgetId, const juce::String& groupId)
{
    current = { Selection::onePad, groupId, widgetId, 1 };
    repaint();
}

void EditOverlay::clearSelectionQuietly()
{
    current = {};
    repaint();
}

void EditOverlay::restoreSelection (const Selection& kept)
{
    current = kept;
    repaint();
}

void EditOverlay::setMode (bool edit)
{
    const auto newMode = edit ? 1 : 0;

    if (newMode == mode)
        return;

    mode = newMode;
    repaint();

    if (onModeChanged != nullptr)
        onModeChanged();
}
