#include "PluginProcessor.h"

#include <core/MapLookups.h>

#include <core/EngineSoundSource.h>
#include <core/Identifiers.h>
#include <core/SoundIds.h>
#include <gd_touchfield/TouchFieldIds.h>
#include <model/GestureInputs.h>
#include <model/InstrumentRepair.h>

#include <cmath>
#include <set>

namespace
{
    namespace touchfieldIds = gd_touchfield::TouchFieldIds;
}

//==============================================================================
NBSamplerEngine* PluginProcessor::findInstrumentEngine (const juce::String& instrumentId) const
{
    const auto found = instrumentEngines.find (instrumentId);
    return found != instrumentEngines.end() ? found->second.get() : nullptr;
}

void PluginProcessor::syncInstrumentEngine (const juce::ValueTree& soundSource)
{
    if (! belongsToOwnPlugin (soundSource))
        return;

    // A host may prepare the engines from a thread of its own at the same time
    const std::lock_guard<std::mutex> upkeep (engineUpkeepLock);
    const auto id = soundSource.getProperty (touchfieldIds::id).toString();
    auto* engine = findInstrumentEngine (id);

    if (engine == nullptr)
    {
        // Made and prepared before anything can reach it: the audio thread never sees an unprepared engine
        auto made = std::make_unique<NBSamplerEngine> (&timeline);
        made->prepare (currentSampleRate, fixedBlockSize);
        auto deliveries = std::make_unique<EngineSoundSource> (*this, *made);
        engine = made.get();

        std::unique_ptr<NBSamplerEngine> replaced;
        std::unique_ptr<EngineSoundSource> replacedDeliveries;

        changeSoundSources ([&] (SoundSourceTable& table)
        {
            replaced = std::exchange (instrumentEngines[id], std::move (made));
            replacedDeliveries = std::exchange (engineSoundSources[id], std::move (deliveries));
            table.add (id, engineSoundSources[id].get());
        });

        // A new instrument's silent level is published once, as every other's was
        startLevelPublisher();
    }

    syncEngineKit (soundSource, *engine);
    applyMixSettings (soundSource, *engine);
    applyInstrumentSolo();
}

void PluginProcessor::applyMixSettings (const juce::ValueTree& soundSource, NBSamplerEngine& engine)
{
    auto& mix = engine.mixSettings;
    mix.volumeDb.store ((float) (double) soundSource.getProperty (KitPadIds::volume, 0.0));
    mix.transpose.store ((float) (double) soundSource.getProperty (KitPadIds::transpose, 0.0));
    mix.pan.store (juce::jlimit (-1.0f, 1.0f, (float) (double) soundSource.getProperty (KitPadIds::pan, 0.0)));
    mix.setMuteAndSolo ((bool) soundSource.getProperty (KitPadIds::mute, false), mix.soloedOut.load());
    engine.outputBus.store ((int) soundSource.getProperty (KitPadIds::outputBus, 0));
}

void PluginProcessor::deleteInstrumentEngine (const juce::String& instrumentId)
{
    std::unique_ptr<NBSamplerEngine> gone;
    std::unique_ptr<EngineSoundSource> goneDeliveries;

    changeSoundSources ([&] (SoundSourceTable& table)
    {
        table.remove (instrumentId);

        if (const auto found = instrumentEngines.find (instrumentId); found != instrumentEngines.end())
        {
            gone = std::move (found->second);
            instrumentEngines.erase (found);
        }

        if (const auto found = engineSoundSources.find (instrumentId); found != engineSoundSources.end())
        {
            goneDeliveries = std::move (found->second);
            engineSoundSources.erase (found);
        }
    });

    // Out of the lock: from here on nothing reaches them
    goneDeliveries.reset();
    gone.reset();
}

void PluginProcessor::removeInstrumentEngine (const juce::ValueTree& soundSource)
{
    const auto id = soundSource.getProperty (touchfieldIds::id).toString();
    auto stillThere = false;

    withOwnPlugin ([&] (const juce::ValueTree& other)
    {
        stillThere = stillThere || other.getProperty (touchfieldIds::id).toString() == id;
    });

    if (! stillThere)
    {
        deleteInstrumentEngine (id);
        applyInstrumentSolo();
    }
}

void PluginProcessor::refreshInstrumentEngines()
{
    std::set<juce::String> present;

    withOwnPlugin ([&] (const juce::ValueTree& soundSource)
    {
        present.insert (soundSource.getProperty (touchfieldIds::id).toString());
        syncInstrumentEngine (soundSource);
    });

    std::vector<juce::String> gone;

    for (const auto& [id, engine] : instrumentEngines)
        if (present.count (id) == 0)
            gone.push_back (id);

    for (const auto& id : gone)
        deleteInstrumentEngine (id);

    ++instrumentRefreshCount;
    applyInstrumentSolo();

    // Maps from older presets may stack instruments at one zOrder, or lack soundIds, maxNotes or current
    // colours. The repair is posted: this runs inside the map's listener, which must not change the map under it
    if (! repairPending && (! hasDistinctZOrders() || PlaygroundModel::needsInstrumentRepair (getOwnPlugin())))
    {
        repairPending = true;
        callbackTimer.enqueue ([this] { repairPlayground(); });
    }
}

void PluginProcessor::repairPlayground()
{
    repairPending = false;
    PlaygroundModel::repairInstruments (getOwnPlugin());
    normalizeZOrders();
}

void PluginProcessor::collectRetiredKits()
{
    // The audio thread hands replaced kits back without waiting; they are freed here, without the lock that
    // the audio thread tries, so that freeing never silences a block
    const std::lock_guard<std::mutex> upkeep (engineUpkeepLock);

    for (auto& [id, engine] : instrumentEngines)
        engine->collectGarbage();

    if (previewEngine != nullptr)
        previewEngine->collectGarbage();
}

//==============================================================================
void PluginProcessor::loadAuditionSample (const juce::File& file)
{
    if (previewEngine == nullptr)
        return;

    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
    {
        singleSamplePreview = false;
        previewReady.store (false);
        previewEngine->clearKit();
        return;
    }

    juce::ValueTree kit (SoundIds::KIT);
    kit.setProperty (SoundIds::numVoices, 1, nullptr);
    kit.setProperty (SoundIds::voiceStealing, true, nullptr);

    juce::ValueTree sound (SoundIds::SOUND);
    sound.setProperty (SoundIds::soundId, 1, nullptr);
    sound.setProperty (SoundIds::name, file.getFileNameWithoutExtension(), nullptr);
    sound.setProperty (SoundIds::samplePath, file.getFullPathName(), nullptr);
    sound.setProperty (SoundIds::minNote, 0, nullptr);
    sound.setProperty (SoundIds::maxNote, 0, nullptr);
    sound.setProperty (SoundIds::playbackRootNote, 0, nullptr);
    sound.setProperty (SoundIds::gainEnvTrigger, false, nullptr);
    sound.setProperty (SoundIds::gainAttack, 1.0, nullptr);
    sound.setProperty (SoundIds::gainDecay, 0.0, nullptr);
    sound.setProperty (SoundIds::gainSustain, 1.0, nullptr);
    sound.setProperty (SoundIds::gainRelease, 15.0, nullptr);
    sound.setProperty (SoundIds::gainDb, -6.0, nullptr);
    kit.appendChild (sound, nullptr);

    singleSamplePreview = true;
    previewQuantizer.setDefaultGrid (0);
    previewReady.store (false);
    previewEngine->rebuild (kit, {});
    previewReady.store (true);
}

void PluginProcessor::stopAudition()
{
    if (previewEngine != nullptr && singleSamplePreview)
        previewQuantizer.queue (juce::MidiMessage (0x80, 0, 0));
}

void PluginProcessor::auditionNoteOn (int note, float velocity, int grid)
{
    if (previewEngine == nullptr || ! juce::isPositiveAndBelow (note, 128))
        return;

    // A note's own grid follows the playground's force-off and speed, as the pads' grids do
    previewQuantizer.setNoteGrid (note, grid < 0 ? -1 : isQuantizeForcedOff() ? 0 : applyQuantizeSpeed (grid, getQuantizeSpeed()));
    const auto value = juce::jlimit (0, 127, (int) std::nearbyint (velocity * 127.0f));
    previewQuantizer.queue (juce::MidiMessage (0x90, note, value));
}

void PluginProcessor::auditionNoteOff (int note)
{
    if (previewEngine != nullptr && juce::isPositiveAndBelow (note, 128))
        previewQuantizer.queue (juce::MidiMessage (0x80, note, 0));
}
