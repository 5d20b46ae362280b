/*
 * Moves the listed pads into the group of the first one, so that a single sound source plays them
 * all. Each pad's sounds are merged into the receiving kit and its sends retargeted before it
 * changes parent; groups left empty go last. The tree edits take the undo manager between two
 * transaction starts, so one undo reverts them together.
 */
#include "PluginProcessor.h"

#include <core/Identifiers.h>
#include <core/MapLookups.h>
#include <core/SoundIds.h>
#include <gd_touchfield/CanonicalOrder.h>
#include <gd_touchfield/TouchFieldIds.h>
#include <model/InstrumentBuilding.h>
#include <model/PlaygroundLayout.h>

namespace
{
    namespace ids = gd_touchfield::TouchFieldIds;
}

juce::String PluginProcessor::groupPads (const juce::Array<int>& widgetIds)
{
    const auto plugin = getOwnPlugin();

    if (! plugin.isValid() || widgetIds.size() < 2)
        return {};

    auto [firstPad, receivingGroup] = PlaygroundModel::findPadById (plugin, widgetIds.getFirst());
    auto receivingSource = findSoundSource (receivingGroup);

    if (! receivingGroup.isValid() || ! receivingSource.isValid())
        return {};

    const auto colour = receivingSource.getProperty (LayoutIds::color).toString();
    const auto target = receivingSource.getProperty (ids::id).toString();

    undoManager.beginNewTransaction ("Group pads");

    auto receivingKit = receivingSource.getChildWithName (SoundIds::KIT);

    if (! receivingKit.isValid())
    {
        receivingKit = juce::ValueTree (SoundIds::KIT);
        gd_touchfield::addChildInCanonicalOrder (receivingSource, receivingKit, &undoManager);
    }

    PlaygroundModel::SoundCopies copies;
    std::vector<juce::ValueTree> leftGroups;

    for (int i = 1; i < widgetIds.size(); ++i)
    {
        auto [pad, group] = PlaygroundModel::findPadById (plugin, widgetIds[i]);

        // This also catches an id listed twice: with 4, 7, 7 the second 7 is already found in the
        // receiving group.
        if (! pad.isValid() || group == receivingGroup)
            continue;

        const auto soundSource = findSoundSource (group);
        PlaygroundModel::mergePadSounds (pad, soundSource.getChildWithName (SoundIds::KIT), receivingKit, copies, &undoManager);
        PlaygroundModel::retargetSoundSourceSends (pad, soundSource.getProperty (ids::id).toString(), target, &undoManager);

        // A ValueTree node has one parent at a time, so the pad must leave its old group before it
        // is added to the new one.
        group.removeChild (pad, &undoManager);
        gd_touchfield::addChildInCanonicalOrder (receivingGroup, pad, &undoManager);

        if (colour.isNotEmpty())
            pad.setProperty (ids::colour, colour, &undoManager);

        leftGroups.push_back (group);
    }

    // Two pads from one group list that group twice; the parent check skips it once it has been
    // detached.
    for (auto& group : leftGroups)
        if (group.getParent().isValid() && group != receivingGroup && ! PlaygroundModel::hasPads (group))
            removeGroup (group);

    applyInstrumentQuantizers (target);
    undoManager.beginNewTransaction();
    return target;
}
