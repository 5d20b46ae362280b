/*
 * Keeps quantize settings as properties in the instance's own map node and derives the pads'
 * quantizers from them. A grid can sit on three levels: the playground, an instrument's sound
 * source and a single pad; speed and the forced-off flag exist for the playground alone. Each
 * setter writes its property first and then reapplies the quantizers inside the same session edit,
 * because the apply step reads the settings back from the tree. Playground changes reapply
 * everything, instrument and pad changes just the one instrument.
 */
#include "PluginProcessor.h"

#include <core/Identifiers.h>
#include <core/MapLookups.h>
#include <gd_touchfield/TouchFieldIds.h>
#include <model/Quantizers.h>
#include <model/SessionEditScope.h>

namespace
{
    namespace quantizeIds = gd_touchfield::TouchFieldIds;

    /** The first direct PAD of the group with the widgetId (-1 when it has none). */
    juce::ValueTree findQuantizedPad (const juce::ValueTree& group, int widgetId)
    {
        for (const auto& child : group)
            if (child.hasType (quantizeIds::PAD) && (int) child.getProperty (quantizeIds::widgetId, -1) == widgetId)
                return child;

        // An invalid tree lets callers go on without a check: reading a property from it gives the
        // default, and the setter stops on isValid().
        return {};
    }

    /** -1 stands for following the level above: the property goes */
    void setOrRemoveGrid (juce::ValueTree node, int grid, juce::UndoManager& undoManager)
    {
        if (grid == PlaygroundModel::followingGrid)
            node.removeProperty (KitPadIds::quantizeGrid, &undoManager);
        else
            node.setProperty (KitPadIds::quantizeGrid, grid, &undoManager);
    }
}

int PluginProcessor::getPlaygroundQuantizeGrid() const
{
    return PlaygroundModel::readPlaygroundGrid (getOwnPlugin());
}

int PluginProcessor::getQuantizeSpeed() const
{
    return PlaygroundModel::readQuantizeMode (getOwnPlugin()).speed;
}

bool PluginProcessor::isQuantizeForcedOff() const
{
    return PlaygroundModel::readQuantizeMode (getOwnPlugin()).forceOff;
}

int PluginProcessor::getInstrumentQuantizeGrid (const juce::String& instrumentId) const
{
    const auto group = PlaygroundModel::findInstrumentGroup (getOwnPlugin(), instrumentId);
    // A missing property and an unknown instrument both read as followingGrid, so the result can't
    // tell them apart.
    return (int) findSoundSource (group).getProperty (KitPadIds::quantizeGrid, PlaygroundModel::followingGrid);
}

int PluginProcessor::getPadQuantizeGrid (const juce::String& instrumentId, int widgetId) const
{
    const auto group = PlaygroundModel::findInstrumentGroup (getOwnPlugin(), instrumentId);
    return (int) findQuantizedPad (group, widgetId).getProperty (KitPadIds::quantizeGrid, PlaygroundModel::followingGrid);
}

void PluginProcessor::setPlaygroundQuantize (int grid)
{
    auto plugin = getOwnPlugin();

    if (! plugin.isValid())
        return;

    performSessionEdit ("Playground quantize", [&]
    {
        if (grid == PlaygroundModel::forceOffGrid)
        {
            // The stored quantizeGrid stays beside the flag. Choosing any other grid clears the
            // flag and overwrites that value.
            plugin.setProperty (KitPadIds::quantizeForceOff, true, &undoManager);
        }
        else
        {
            plugin.removeProperty (KitPadIds::quantizeForceOff, &undoManager);
            plugin.setProperty (KitPadIds::quantizeGrid, grid, &undoManager);
        }

        applyAllQuantizers();
    });
}

void PluginProcessor::setQuantizeSpeed (int speed)
{
    auto plugin = getOwnPlugin();
    // Clamped before the comparison: with the speed at 1, a request for 5 becomes 1 and returns
    // without starting an edit.
    speed = juce::jlimit (-1, 1, speed);

    if (! plugin.isValid() || speed == getQuantizeSpeed())
        return;

    performSessionEdit ("Quantize speed", [&]
    {
        // Normal speed is stored as no property at all, the same form loadPreset leaves for 0.
        if (speed == 0)
            plugin.removeProperty (KitPadIds::quantizeSpeed, &undoManager);
        else
            plugin.setProperty (KitPadIds::quantizeSpeed, speed, &undoManager);

        applyAllQuantizers();
    });
}

void PluginProcessor::setInstrumentQuantize (const juce::String& instrumentId, int grid)
{
    auto soundSource = findSoundSource (PlaygroundModel::findInstrumentGroup (getOwnPlugin(), instrumentId));

    if (! soundSource.isValid())
        return;

    performSessionEdit ("Instrument quantize", [&]
    {
        setOrRemoveGrid (soundSource, grid, undoManager);
        applyInstrumentQuantizers (instrumentId);
    });
}

void PluginProcessor::setPadQuantize (const juce::String& instrumentId, int widgetId, int grid)
{
    // The search covers the group's direct children, so a pad nested deeper is not found and
    // nothing is edited.
    auto pad = findQuantizedPad (PlaygroundModel::findInstrumentGroup (getOwnPlugin(), instrumentId), widgetId);

    if (! pad.isValid())
        return;

    performSessionEdit ("Pad quantize", [&]
    {
        setOrRemoveGrid (pad, grid, undoManager);
        applyInstrumentQuantizers (instrumentId);
    });
}

void PluginProcessor::applyInstrumentQuantizers (const juce::String& instrumentId)
{
    const auto plugin = getOwnPlugin();
    const auto group = PlaygroundModel::findInstrumentGroup (plugin, instrumentId);

    if (! group.isValid())
        return;

    // The setters call this from within performSessionEdit, and loadPreset calls
    // applyAllQuantizers under a scope of its own, so these scopes have to work nested.
    const SessionEditScope scope (*this);
    PlaygroundModel::applyGroupQuantizers (group, PlaygroundModel::readPlaygroundGrid (plugin),
                                           PlaygroundModel::readQuantizeMode (plugin), &undoManager);
}

void PluginProcessor::applyAllQuantizers()
{
    const auto plugin = getOwnPlugin();

    if (! plugin.isValid())
        return;

    const SessionEditScope scope (*this);
    const auto grid = PlaygroundModel::readPlaygroundGrid (plugin);
    const auto mode = PlaygroundModel::readQuantizeMode (plugin);

    for (const auto& child : plugin)
    {
        if (child.hasType (quantizeIds::GROUP))
        {
            PlaygroundModel::applyGroupQuantizers (child, grid, mode, &undoManager);
        }
        else if (child.hasType (quantizeIds::PAD))
        {
            // A pad directly under the plugin belongs to no instrument, so its grid is resolved
            // against the playground's with no instrument level between.
            PlaygroundModel::applyPadQuantizer (child, PlaygroundModel::resolvePadGrid (child, grid), mode, &undoManager);
        }
    }
}
