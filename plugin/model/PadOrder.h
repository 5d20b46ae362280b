#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

/** Stacking: a higher zOrder lies further in front, for the pads of an instrument and for the instruments of a
    PLUGIN. The pad order also numbers and names the pads. Message thread.
*/
namespace PlaygroundModel
{
    /** One instrument (a GROUP of the PLUGIN with a sound source) as the instrument order sees it. */
    struct ZOrderItem
    {
        juce::ValueTree group;
        juce::String id;            // the sound source's id; empty when it has none
        int zOrder = 0;
        int topPadWidgetId = -1;    // the highest widgetId of its pads; -1 without pads
    };

    /** The direct PADs of a GROUP by (zOrder, widgetId), stable; the back-most first. */
    std::vector<juce::ValueTree> getPads (const juce::ValueTree& group);

    /** The pad's place in its GROUP's pad order, from 1; 0 outside a GROUP. */
    int getPadNumber (const juce::ValueTree& pad);

    juce::String makeDefaultPadName (int number);

    /** Stores a name typed for the pad, trimmed; an empty name or the pad's default name removes its name. */
    void setPadName (juce::ValueTree pad, const juce::String& text, juce::UndoManager* undoManager);

    /** The user's name of the pad, trimmed; empty when none. */
    juce::String getPadName (const juce::ValueTree& pad);

    /** "2 · Snare", "PAD 2", or the bare name (or nothing) for a pad outside a GROUP. */
    juce::String getPadDisplayName (const juce::ValueTree& pad);

    /** Gives each pad of the list its index as zOrder where it differs; returns the number of pads. */
    int renumberPadZOrders (const std::vector<juce::ValueTree>& pads, juce::UndoManager* undoManager);

    /** The instruments of a PLUGIN by (zOrder, topPadWidgetId), stable; the back-most first. */
    std::vector<ZOrderItem> collectZOrderItems (const juce::ValueTree& plugin);

    /** True when every instrument of the PLUGIN has a zOrder and no two share one. */
    bool hasDistinctZOrders (const juce::ValueTree& plugin);
}
