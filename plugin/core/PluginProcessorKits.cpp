/*
 * Runs edits on an instrument's kit and tidies up afterwards by comparing which sounds the pads
 * played before and after. The wrapper with a transaction name does this inside a session edit,
 * while switching a preset applies it in a session edit without that comparison.
 */
#include "PluginProcessor.h"

#include <core/MapLookups.h>
#include <core/SoundIds.h>
#include <model/KitPresets.h>
#include <model/KitSounds.h>
#include <model/Quantizers.h>

void PluginProcessor::runInstrumentKitEdit (const juce::String& instrumentId, const std::function<void()>& kitEdit)
{
    const auto group = PlaygroundModel::findInstrumentGroup (getOwnPlugin(), instrumentId);
    const auto soundSource = findSoundSource (group);

    // The handle stays ours even when the edit replaces the kit's children
    const auto kit = soundSource.getChildWithName (SoundIds::KIT);
    // Must be taken before the edit runs, since the edit may change which sounds the pads play. If
    // they played 1 and 2 before and 2 and 3 after, only 1 is removed.
    const auto usageBefore = kit.isValid() ? PlaygroundModel::getSoundUsage (group, kit)
                                           : std::vector<PlaygroundModel::PadSoundUsage>();
    const auto playedBefore = PlaygroundModel::collectSoundIds (usageBefore);

    if (kitEdit != nullptr)
        kitEdit();

    if (kit.isValid())
    {
        // Comes before the second collection, so that the ids counted as played include whatever
        // this step changed.
        PlaygroundModel::unshareSounds (group, kit, &undoManager);
        const auto playedAfter = PlaygroundModel::collectSoundIds (PlaygroundModel::getSoundUsage (group, kit));

        // A sound that no pad plays any more leaves the kit; one that no pad played before stays
        for (const auto id : playedBefore)
            if (playedAfter.count (id) == 0)
                if (const auto sound = findSound (soundSource, id); sound.isValid())
                    PlaygroundModel::removeSound (kit, sound, group, &undoManager);

        if (! usageBefore.empty())
            PlaygroundModel::carryCutsToNewSounds (group, kit, usageBefore, &undoManager);
    }

    applyInstrumentQuantizers (instrumentId);
}

void PluginProcessor::performSessionEditWith (const juce::String& instrumentId, const juce::String& transactionName,
                                              const std::function<void()>& kitEdit)
{
    // The lambda holds the arguments by reference, so it must run before this call returns.
    performSessionEdit (transactionName, [&] { runInstrumentKitEdit (instrumentId, kitEdit); });
}

bool PluginProcessor::switchKitPreset (const juce::String& instrumentId, const juce::String& presetName)
{
    const auto soundSource = findSoundSource (PlaygroundModel::findInstrumentGroup (getOwnPlugin(), instrumentId));
    const auto preset = PlaygroundModel::findKitPreset (soundSource, presetName);

    // An unknown preset name returns before any session edit begins.
    if (! preset.isValid())
        return false;

    performSessionEdit ("Switch kit", [&] { PlaygroundModel::applyKitPreset (soundSource, preset, &undoManager); });
    return true;
}
