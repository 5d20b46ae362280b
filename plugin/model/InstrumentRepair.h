#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** The one-off repair of instruments loaded from older presets and maps: sounds without a soundId or a maxNote,
    and colours of older palettes. It is bookkeeping, not an edit: nothing enters the undo history. Message thread.
*/
namespace PlaygroundModel
{
    /** True when a GROUP of the PLUGIN has something the repair would change. */
    bool needsInstrumentRepair (const juce::ValueTree& plugin);

    /** Repairs every GROUP of the PLUGIN: missing soundIds and maxNotes in its kit, old colours of its sound
        source and pads. */
    void repairInstruments (const juce::ValueTree& plugin);
}
