/*
 * Resolves a grid from playground to instrument to pad, the nearest level with a value winning,
 * and writes it into the tree under the pads' inputs. applyGroupQuantizers settles the
 * instrument's level and hands each pad's result to applyPadQuantizer, which applies the mode
 * last. The trees passed by value are handles to shared nodes, so edits reach the caller's tree.
 */
#include "Quantizers.h"

#include <core/Identifiers.h>
#include <core/MapLookups.h>
#include <gd_touchfield/TouchFieldIds.h>

namespace PlaygroundModel
{
namespace
{
    namespace ids = gd_touchfield::TouchFieldIds;
}

int resolvePadGrid (const juce::ValueTree& pad, int levelAboveGrid)
{
    const auto own = (int) pad.getProperty (KitPadIds::quantizeGrid, followingGrid);
    return own != followingGrid ? own : levelAboveGrid;
}

QuantizeMode readQuantizeMode (const juce::ValueTree& plugin)
{
    // The speed is clamped, so a stored 5 reads as 1.
    return { juce::jlimit (-1, 1, (int) plugin.getProperty (KitPadIds::quantizeSpeed, 0)),
             (bool) plugin.getProperty (KitPadIds::quantizeForceOff, false) };
}

int readPlaygroundGrid (const juce::ValueTree& plugin)
{
    return (int) plugin.getProperty (KitPadIds::quantizeGrid, defaultPlaygroundGrid);
}

juce::ValueTree findInstrumentGroup (const juce::ValueTree& plugin, const juce::String& instrumentId)
{
    for (const auto& child : plugin)
    {
        if (! child.hasType (ids::GROUP))
            continue;

        if (const auto soundSource = findSoundSource (child);
            soundSource.isValid() && soundSource.getProperty (ids::id).toString() == instrumentId)
            return child;
    }

    return {};
}

void removeQuantizers (juce::ValueTree node, juce::UndoManager* undoManager)
{
    // Runs backwards because a removal shifts the later children down, and a forward loop would
    // skip one.
    for (int i = node.getNumChildren(); --i >= 0;)
        if (node.getChild (i).hasType (ids::QUANTIZER))
            node.removeChild (i, undoManager);
}

void applyPadQuantizer (const juce::ValueTree& pad, int grid, QuantizeMode mode, juce::UndoManager* undoManager)
{
    // Forcing off wins over the speed and over a pad's own grid, which was resolved before this
    // call.
    const auto effective = mode.forceOff ? 0 : applyQuantizeSpeed (grid, mode.speed);

    for (auto input : pad)
    {
        if (! isDirectGestureInput (input))
            continue;

        if (auto quantizer = input.getChildWithName (ids::QUANTIZER); quantizer.isValid())
        {
            // Only the grid is written, so the node's other properties survive a change of grid.
            quantizer.setProperty (ids::grid, effective, undoManager);
            continue;
        }

        juce::ValueTree quantizer (ids::QUANTIZER);
        // The new node belongs to no tree yet, so its properties bypass the undo manager;
        // appending it is the one undoable edit.
        quantizer.setProperty (ids::grid, effective, nullptr);
        quantizer.setProperty (ids::quantizeCc, false, nullptr);
        quantizer.setProperty (ids::quantizeNoteOff, false, nullptr);
        input.appendChild (quantizer, undoManager);
    }
}

void applyGroupQuantizers (const juce::ValueTree& group, int grid, QuantizeMode mode, juce::UndoManager* undoManager)
{
    const auto soundSource = findSoundSource (group);
    const auto instrumentGrid = soundSource.hasProperty (KitPadIds::quantizeGrid)
                                    ? (int) soundSource.getProperty (KitPadIds::quantizeGrid) : grid;

    // Quantizing happens per pad input; an instrument-wide QUANTIZER of a new instrument goes at the first rewrite
    for (auto child : group)
        if (child.hasType (ids::PIPELINE))
            removeQuantizers (child, undoManager);

    for (const auto& pad : group)
    {
        if (! pad.hasType (ids::PAD))
            continue;

        applyPadQuantizer (pad, resolvePadGrid (pad, instrumentGrid), mode, undoManager);
    }
}
}
