#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** The QUANTIZER nodes of the pads' gesture inputs, written from the quantize settings: the pad's grid, else its
    instrument's, else the playground's, doubled or halved by the speed, or 0 when quantizing is forced off. The
    session layer turns each node into a quantizer stage of that input's pipeline. Message thread; edits go
    through the undo manager given (it may be null).
*/
namespace PlaygroundModel
{
    constexpr int defaultPlaygroundGrid = 16;
    constexpr int followingGrid = -1;      // an instrument or pad grid that follows the level above
    constexpr int forceOffGrid = -2;       // the playground's "Force off"

    struct QuantizeMode
    {
        int speed = 0;                     // -1 half speed, 0 as set, +1 double speed
        bool forceOff = false;
    };

    QuantizeMode readQuantizeMode (const juce::ValueTree& plugin);

    /** The PLUGIN's `quantizeGrid`, or the default. */
    int readPlaygroundGrid (const juce::ValueTree& plugin);

    /** The direct GROUP child of the PLUGIN whose sound source has exactly this id; invalid for none. */
    juce::ValueTree findInstrumentGroup (const juce::ValueTree& plugin, const juce::String& instrumentId);

    /** The pad's own grid, or the level above's when the pad has none (or -1). */
    int resolvePadGrid (const juce::ValueTree& pad, int levelAboveGrid);

    /** Removes every QUANTIZER child of the node. */
    void removeQuantizers (juce::ValueTree node, juce::UndoManager* undoManager);

    /** Writes the effective grid into a QUANTIZER of each of the pad's direct gesture inputs; a new QUANTIZER
        quantizes neither controllers nor note-offs, an existing one keeps its switches. */
    void applyPadQuantizer (const juce::ValueTree& pad, int grid, QuantizeMode mode, juce::UndoManager* undoManager);

    /** Every pad of the instrument, from its own grid or the instrument's (which replaces the given one); the
        instrument-wide QUANTIZER of its pipeline goes. */
    void applyGroupQuantizers (const juce::ValueTree& group, int grid, QuantizeMode mode, juce::UndoManager* undoManager);
}
