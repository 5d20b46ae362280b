#include "PluginProcessor.h"

#include <core/ApplicationFolders.h>
#include <core/Identifiers.h>
#include <core/MapLookups.h>
#include <core/SampleDecoder.h>
#include <core/SamplePaths.h>
#include <core/SoundIds.h>
#include <gd_networking/Diagnostics.h>
#include <gd_touchfield/LeadingInteger.h>
#include <gd_touchfield/TouchFieldIds.h>
#include <model/EmbeddedSamples.h>
#include <model/GestureInputs.h>
#include <model/InstrumentBuilding.h>
#include <model/InstrumentChokes.h>
#include <model/KitPresets.h>
#include <model/PlaygroundLayout.h>
#include <model/SampleNames.h>

#include <algorithm>
#include <utility>

namespace
{
    namespace ids = gd_touchfield::TouchFieldIds;

    constexpr int gestureNoteCount = 128;
    constexpr int controllerCount = 119;
    const juce::String hatType ("hat");

    /** Sample rolls and the kit choice after a roll draw from a generator of their own thread */
    juce::Random& threadRandom()
    {
        thread_local juce::Random random;
        thread_local bool seeded = false;

        if (! seeded)
        {
            random.setSeedRandomly();
            seeded = true;
        }

        return random;
    }

    juce::String normalisedType (const juce::String& type)
    {
        return type.replaceCharacters ("\r\n\t", "   ").trim();
    }

    bool isPresentFile (const juce::File& file)
    {
        return file != juce::File() && file.existsAsFile();
    }

    juce::ValueTree findDirectInstrumentGroup (const juce::ValueTree& plugin, const juce::String& instrumentId)
    {
        for (const auto& group : plugin)
            if (group.hasType (ids::GROUP))
                if (const auto soundSource = findSoundSource (group);
                    soundSource.hasProperty (ids::id) && soundSource.getProperty (ids::id).toString() == instrumentId)
                    return group;

        return {};
    }
}

void PluginProcessor::setRollSource (const RollSource& source)
{
    if (source == rollSource)
        return;

    rollSource = source;

    // The pool follows the new source either way; a source that couldn't be kept is said in the log
    if (const auto file = getRollSourceFile(); ! writeRollSource (file, rollSource))
        gd_networking::Diagnostics::log ("Couldn't save the dice source to " + file.getFullPathName().quoted());
    dicePool.setSource (rollSource);

    // Rolls that wait for the folders' samples are given up with the folders: the pool builds nothing for saved
    // kits, and they would otherwise be done whenever the folders came back, on kits edited since
    if (rollSource.mode != RollSource::foldersMode)
    {
        pendingRolls.clear();
        pendingRollRunner.stopTimer();
    }

    rollSourceBroadcaster.sendChangeMessage();

    if (onRollSourceChanged != nullptr)
        onRollSourceChanged();
}

juce::String PluginProcessor::rollSounds (const juce::String& instrumentId)
{
    if (rollSource.instruments)
        if (const auto replaced = browseInstrument (instrumentId, 0); replaced.isNotEmpty())
            return replaced;

    rollInstrument (instrumentId);
    return instrumentId;
}

void PluginProcessor::rollInstrument (const juce::String& instrumentId)
{
    undoManager.beginNewTransaction ("Roll sounds");
    rollInstrumentSounds (instrumentId);
    undoManager.beginNewTransaction();
}

void PluginProcessor::rollKitSounds (const juce::String& instrumentId)
{
    undoManager.beginNewTransaction ("Roll sounds");
    rollSamplesOfKit (instrumentId);
    undoManager.beginNewTransaction();
}

void PluginProcessor::rollInstrumentSounds (const juce::String& instrumentId)
{
    if (rollSource.mode == RollSource::foldersMode)
    {
        rollSamplesOfKit (instrumentId);
        return;
    }

    const auto soundSource = PlaygroundModel::findSoundSourceById (getOwnPlugin(), instrumentId);

    if (! soundSource.isValid())
        return;

    if (const auto preset = PlaygroundModel::pickRandomKitPreset (soundSource, juce::Random::getSystemRandom()); preset.isValid())
        PlaygroundModel::applyKitPreset (soundSource, preset, &undoManager);
}

bool PluginProcessor::rollSamplesOfKit (const juce::String& instrumentId, bool choosePresetAfter)
{
    auto soundSource = PlaygroundModel::findSoundSourceById (getOwnPlugin(), instrumentId);
    const auto kit = soundSource.getChildWithName (SoundIds::KIT);

    if (! soundSource.isValid() || ! kit.isValid())
        return true;

    // A stale snapshot is rebuilt by the pool's thread, not here: the roll waits for it
    const auto snapshot = dicePool.getSnapshot();

    if (snapshot == nullptr)
    {
        const auto queued = std::find_if (pendingRolls.begin(), pendingRolls.end(), [&] (const PendingRoll& roll)
        {
            return roll.instrumentId == instrumentId && roll.soundSource == soundSource;
        });

        if (queued == pendingRolls.end())
            pendingRolls.push_back ({ instrumentId, choosePresetAfter, soundSource });
        else
            queued->choosePresetAfter = queued->choosePresetAfter || choosePresetAfter;

        dicePool.requestRebuild();

        if (! pendingRollRunner.isTimerRunning())
            pendingRollRunner.startTimer (pendingRollPollMs);

        return false;
    }

    const auto instrumentType = soundSource.getProperty (ids::type).toString();

    std::vector<juce::ValueTree> slots;
    juce::StringArray slotTypes;
    juce::Array<int> hatModes;

    for (const auto& sound : kit)
    {
        if (! sound.hasType (SoundIds::SOUND))
            continue;

        const auto samplePath = sound.getProperty (SoundIds::samplePath).toString();
        const auto wantedType = sound.getProperty (SoundIds::wantedType).toString();

        if (samplePath.isEmpty() && wantedType.isEmpty())
            continue;

        const auto file = samplePath.isNotEmpty() ? ApplicationFolders::resolveSessionSamplePath (samplePath, {}) : juce::File();
        const auto present = isPresentFile (file);

        auto type = present ? sampleTypes.getType (file).type : juce::String();

        if (type.isEmpty())
            type = wantedType;

        if (type.isEmpty())
            type = instrumentType;

        slots.push_back (sound);
        slotTypes.add (type);
        hatModes.add (present && normalisedType (type) == hatType ? (isOpenHat (file) ? 1 : 0) : -1);
    }

    juce::StringArray distinctTypes;

    for (const auto& type : slotTypes)
        distinctTypes.addIfNotAlreadyThere (type);

    const auto candidates = tavo::DicePool::pickCandidates (*snapshot, distinctTypes);
    // The snapshot lists what the index found by name: a file deleted or replaced since, or one whose audio
    // doesn't play (cut off, damaged, no audio at all), is no sample to give a pad in place of one that plays
    const auto picks = tavo::DicePool::buildCandidates (slotTypes, candidates, threadRandom(), hatModes,
                                                        [] (const juce::String& path)
                                                        {
                                                            const juce::File file (path);
                                                            return tavo::SampleIndex::isSampleFile (file)
                                                                && SampleDecoder::isPlayable (file);
                                                        });

    bool rolled = false;

    for (size_t i = 0; i < slots.size(); ++i)
    {
        const auto pick = picks[(int) i];

        if (pick.isEmpty())
            continue;

        auto sound = slots[i];
        const juce::File picked (pick);
        sound.setProperty (SoundIds::samplePath,
                           SamplePaths::makePortableSamplePath (picked, ApplicationFolders::getImportedSamplesFolder(),
                                                                ApplicationFolders::getFactorySamplesFolder()),
                           &undoManager);
        sound.removeProperty (SoundIds::wantedType, &undoManager);
        sound.setProperty (SoundIds::name, PlaygroundModel::sampleNameOf (picked), &undoManager);

        // The new sample plays as it is
        for (const auto& setting : { SoundIds::sampleGainDb, SoundIds::samplePitch, SoundIds::sampleStart, SoundIds::sampleLengthRatio })
            sound.removeProperty (setting, &undoManager);

        rolled = true;
    }

    if (rolled)
        PlaygroundModel::relabelRolledKit (soundSource, &undoManager);

    return true;
}

void PluginProcessor::runPendingRolls()
{
    if (dicePool.getSnapshot() == nullptr)
    {
        // A pool whose thread the system refused (at its thread limit) builds nothing until it is started again
        if (! dicePool.isRunning())
            dicePool.requestRebuild();

        return;
    }

    pendingRollRunner.stopTimer();
    const auto rolls = std::exchange (pendingRolls, {});

    for (const auto& roll : rolls)
    {
        // An instrument removed meanwhile (a preset loaded, an undo) may have given its id to another one, which
        // the user never asked to roll
        if (! belongsToOwnPlugin (roll.soundSource) || roll.soundSource[ids::id].toString() != roll.instrumentId)
            continue;

        undoManager.beginNewTransaction ("Roll sounds");

        if (rollSamplesOfKit (roll.instrumentId, roll.choosePresetAfter) && roll.choosePresetAfter)
            chooseRandomKitPreset (roll.instrumentId);

        undoManager.beginNewTransaction();
    }
}

void PluginProcessor::chooseRandomKitPreset (const juce::String& instrumentId)
{
    const auto soundSource = PlaygroundModel::findSoundSourceById (getOwnPlugin(), instrumentId);

    if (const auto presets = PlaygroundModel::getKitPresets (soundSource); presets.size() > 1)
        PlaygroundModel::applyKitPreset (soundSource, presets[(size_t) threadRandom().nextInt ((int) presets.size())], &undoManager);
}

juce::String PluginProcessor::browseInstrument (const juce::String& instrumentId, int step)
{
    undoManager.beginNewTransaction ("Browse instrument");
    const auto replaced = replaceByLibraryInstrument (instrumentId, step);
    undoManager.beginNewTransaction();
    return replaced;
}

juce::String PluginProcessor::replaceByLibraryInstrument (const juce::String& instrumentId, int step)
{
    const auto plugin = getOwnPlugin();
    const auto old = findDirectInstrumentGroup (plugin, instrumentId);

    if (! plugin.isValid() || ! old.isValid())
        return {};

    const auto oldSoundSource = findSoundSource (old);
    const auto type = normalisedType (oldSoundSource.getProperty (ids::type).toString());
    const auto name = oldSoundSource.getProperty (ids::name).toString();
    const auto oldHasSeveralPads = countPads (old) > 1;

    juce::Array<PlaygroundModel::InstrumentFile> candidates;

    for (const auto& entry : getLibraryInstruments())
    {
        if (normalisedType (entry.type) != type)
            continue;

        // A roll keeps one-pad instruments among one-pad ones; a step goes anywhere of the same type
        if (step == 0 && entry.padCount != 0 && (entry.padCount > 1) != oldHasSeveralPads)
            continue;

        candidates.add (entry);
    }

    if (candidates.isEmpty())
        return {};

    // The instrument stands where the file it was read from is listed: two files may hold one name (a deleted
    // instrument restored beside a newer one of its name), and a step from the first of them would never pass on
    const auto count = candidates.size();
    const auto* baseline = findInstrumentBaseline (instrumentId, oldSoundSource);
    const auto sourceFile = baseline != nullptr ? baseline->sourceFile : juce::File();
    int current = -1;

    for (int i = 0; i < count && current < 0 && sourceFile != juce::File(); ++i)
        if (candidates.getReference (i).name == name && candidates.getReference (i).file == sourceFile)
            current = i;

    for (int i = 0; i < count && current < 0; ++i)
        if (candidates.getReference (i).name == name)
            current = i;

    current = juce::jmax (0, current);

    const auto target = step != 0 ? (count + (current + step) % count) % count
                                  : juce::Random::getSystemRandom().nextInt (count);
    const auto file = candidates.getReference (target).file;

    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return {};

    const auto before = collectMapSoundSourceIds();
    const auto info = PlaygroundModel::loadInstrumentInfo (file);

    if (! info.valid || ! info.group.isValid())
        return {};

    // The old instrument's gesture numbers count as free: it gives its place to the new one
    const auto used = PlaygroundModel::countUsedGestureNumbers (plugin);
    const auto freed = PlaygroundModel::countGestureNeeds (old);
    const auto needed = PlaygroundModel::countGestureNeeds (info.group);

    if (juce::jmax (0, gestureNoteCount - used.notes) + freed.notes < needed.notes
         || juce::jmax (0, controllerCount - used.controllers) + freed.controllers < needed.controllers)
    {
        if (onUserMessage != nullptr)
            onUserMessage (PlaygroundModel::describeGestureShortage (PlaygroundModel::instrumentFileNameOf (file), plugin, info.group));

        return {};
    }

    const auto placement = PlaygroundModel::computeGroupPlacement (old, info.group);
    const auto zOrderIndex = getZOrderIds().indexOf (instrumentId);
    const auto bus = (int) oldSoundSource.getProperty (KitPadIds::outputBus, 0);
    const auto links = PlaygroundModel::saveChokeLinks (plugin, instrumentId);

    removeInstrumentGroup (instrumentId);

    const auto added = insertInstrumentFromFile (file, placement.position, false, placement.scaleX, placement.scaleY);

    if (added.isEmpty())
    {
        // Everything was checked above; should the file change under us, the old instrument comes back
        undoManager.undoCurrentTransactionOnly();
        return {};
    }

    auto newId = instrumentId;

    for (const auto& id : collectMapSoundSourceIds())
    {
        if (before.count (id) == 0)
        {
            newId = id;
            break;
        }
    }

    if (zOrderIndex >= 0)
        setZOrderIndex (newId, zOrderIndex);

    setInstrumentOutputBus (newId, bus);
    PlaygroundModel::restoreChokeLinks (plugin, newId, links, &undoManager);

    // A roll that waits for the dice pool chooses the kit preset after its samples, as it would have here
    auto presetChosenLater = false;

    if (rollSource.mode == RollSource::foldersMode)
    {
        if (step == 0)
            presetChosenLater = ! rollSamplesOfKit (newId, true);
    }
    else
    {
        rollInstrumentSounds (newId);
    }

    PlaygroundModel::markPlaced (findDirectInstrumentGroup (plugin, newId), placement.slot, &undoManager);

    if (step == 0 && ! presetChosenLater)
        chooseRandomKitPreset (newId);

    return newId;
}

juce::File PluginProcessor::resolveSampleFile (const juce::String& samplePath)
{
    const auto file = ApplicationFolders::resolveSessionSamplePath (samplePath, {});

    if (samplePath.startsWith ("EMBEDDED/") && ! isPresentFile (file))
    {
        juce::ValueTree kit (SoundIds::KIT);
        juce::ValueTree sound (SoundIds::SOUND);
        sound.setProperty (SoundIds::samplePath, samplePath, nullptr);
        kit.appendChild (sound, nullptr);
        EmbeddedSamples::ensureEmbeddedSampleFiles (kit, embeddedSamples, ApplicationFolders::getSessionSamplesFolder());
    }

    return file;
}

std::optional<int> PluginProcessor::pollLastPlayedPad (int& counter)
{
    // Only our channel's note-ons count: the room's other instances play theirs in between, and the newest of
    // the room would hide ours. The caller's counter holds the channel it counted on with that channel's count,
    // so that a channel taken over answers nothing played on it before.
    const auto plugin = getOwnPlugin();
    const auto pluginId = plugin.isValid() ? gd_touchfield::readPluginId (plugin, -1) : -1;

    if (! juce::isPositiveAndBelow (pluginId, 16))
        return std::nullopt;

    const auto latest = (int) (((juce::uint32) midiActivity.getNoteOnCountOf (pluginId) & 0x07ffffffu) << 4) | pluginId;

    if (latest == counter)
        return std::nullopt;

    const auto sameChannel = (counter & 0x0f) == pluginId;
    counter = latest;
    const auto gestureNote = midiActivity.getLastNoteOnOf (pluginId);

    if (! sameChannel || gestureNote < 0)
        return std::nullopt;

    // The pad whose direct input plays the gesture note, searched as the session's pipelines are built
    std::function<std::optional<int> (const juce::ValueTree&)> find = [&] (const juce::ValueTree& node) -> std::optional<int>
    {
        for (const auto& child : node)
        {
            if (child.hasType (ids::PAD))
            {
                for (const auto& input : child)
                    if (isDirectGestureInput (input) && input.hasProperty (ids::note) && gd_touchfield::readMapInt (input[ids::note], 0) == gestureNote)
                        return gd_touchfield::readMapInt (child[ids::widgetId], -1);
            }
            else if (const auto found = find (child))
            {
                return found;
            }
        }

        return std::nullopt;
    };

    return find (plugin);
}
