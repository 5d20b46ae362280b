#include "AutoSelectButton.h"

#include <core/PluginProcessor.h>
#include <gd_touchfield/LeadingInteger.h>
#include <gd_touchfield/TouchFieldIds.h>
#include <tavoui/FrameRef.h>
#include <tavoui/UiTiming.h>

namespace ids = gd_touchfield::TouchFieldIds;

AutoSelectButton::AutoSelectButton (PluginProcessor& p, EditOverlayAccess& o)
    : juce::TextButton ("AUTO"), processor (p), overlay (o)
{
    setTooltip ("Auto select: select each pad as it's played, from any device");
    setClickingTogglesState (true);
    tavoui::FrameRef (this).role (1).smallText();
}

AutoSelectButton::~AutoSelectButton()
{
    juce::Desktop::getInstance().removeGlobalMouseListener (&presses);
    stopTimer();
}

void AutoSelectButton::clicked()
{
    if (getToggleState())
    {
        // Only plays from now on count: the poll's answer is dropped
        processor.pollLastPlayedPad (lastPlayCount);
        startTimer (pollIntervalMs);
    }
    else
    {
        stopTimer();
    }
}

void AutoSelectButton::Presses::mouseDown (const juce::MouseEvent& e)
{
    auto* area = button.watchedArea;
    button.pressHeld = area != nullptr && e.eventComponent != nullptr
                        && (e.eventComponent == area || area->isParentOf (e.eventComponent));
}

void AutoSelectButton::Presses::mouseUp (const juce::MouseEvent&)
{
    button.pressHeld = false;
}

void AutoSelectButton::timerCallback()
{
    if (pressHeld)
    {
        // A drag in the inspector (a slider, a sample) must not lose its target under the pointer
        if (juce::ModifierKeys::getCurrentModifiersRealtime().isAnyMouseButtonDown())
            return;

        pressHeld = false;
    }

    // Plays during a dialog wait, unread, for the first poll after it closed
    if (juce::Component::getNumCurrentlyModalComponents() > 0)
        return;

    const auto played = processor.pollLastPlayedPad (lastPlayCount);

    // While the overlay works on one instrument, plays are consumed and never selected
    if (overlay.getRestriction().has_value() || ! played.has_value())
        return;

    const auto widgetId = *played;

    if (onPadPlayed)
        onPadPlayed (widgetId);

    const auto current = overlay.selection();

    if (current.kind == EditOverlayAccess::Selection::onePad && current.widgetId == widgetId)
        return;

    tavoui::ScopedUiTimer timer ("autoSelect.navigate");
    overlay.selectPadQuietly (widgetId, findGroupOfPad (widgetId));
}

juce::String AutoSelectButton::findGroupOfPad (int widgetId) const
{
    const auto plugin = processor.getOwnPlugin();

    for (const auto& group : plugin)
    {
        if (! group.hasType (ids::GROUP))
            continue;

        for (const auto& pad : group)
            if (pad.hasType (ids::PAD) && gd_touchfield::readMapInt (pad[ids::widgetId], -1) == widgetId)
                return group.getProperty (ids::groupId).toString();
    }

    return {};
}
