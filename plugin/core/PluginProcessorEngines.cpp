#include "PluginProcessor.h"

#include <core/MapLookups.h>

#include <core/EngineSoundSource.h>
#include <core/Identifiers.h>
#include <core/SoundIds.h>
#include <gd_touchfield/TouchFieldIds.h>
#include <model/GestureInputs.h>
#include <model/InstrumentRepair.h>

#include <cmath>
#include <limits>
#include <set>

namespace
{
    namespace touchfieldIds = gd_touchfield::TouchFieldIds;

    /** The output bus as an int, whatever a peer's map or a file gave: a number beyond an int is the nearest
        int, so that the audio road's limit puts it on the nearest bus; no number at all is bus 0. */
    int readOutputBus (const juce::var& value)
    {
        const auto number = value.isString() ? value.toString().trim().getDoubleValue() : (double) value;

        if (std::isnan (number))
            return 0;

        return (int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(), number);
    }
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
        made->onHandOver = [this] { collectRetiredKitsSoon(); };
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
    engine.outputBus.store (readOutputBus (soundSource.getProperty (KitPadIds::outputBus, 0)));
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

    // The repair brings a map up to date, as a load of an older preset leaves it: nothing the user changed
    const juce::ScopedValueSetter<bool> quietRepair (suppressDirty, true);
    PlaygroundModel::repairInstruments (getOwnPlugin());
    normalizeZOrders();
}

void PluginProcessor::collectRetiredKits()
{
    // The audio thread hands replaced kits back without waiting; they are freed here, without the lock that
    // the audio thread tries, so that freeing never silences a block
    const std::lock_guard<std::mutex> upkeep (engineUpkeepLock);

    auto more = false;

    for (auto& [id, engine] : instrumentEngines)
    {
        engine->collectGarbage();
        more = more || engine->hasGarbageToCollect();
    }

    if (previewEngine != nullptr)
    {
        previewEngine->collectGarbage();
        more = more || previewEngine->hasGarbageToCollect();
    }

    // Nothing handed over waits any more: the collector rests until the next hand-over, which the engine
    // announces under this same lock or on this thread
    if (! more)
        kitCollector.stopTimer();
}

void PluginProcessor::collectRetiredKitsSoon()
{
    // Started only when stopped: a stream of hand-overs (a macro being turned) must not keep postponing it
    if (! kitCollector.isTimerRunning())
        kitCollector.startTimer (kitCollectIntervalMs);
}

void PluginProcessor::adoptLoadedKits()
{
    const std::lock_guard<std::mutex> upkeep (engineUpkeepLock);

    for (auto& [id, engine] : instrumentEngines)
        engine->adoptLoadedKit();

    if (previewEngine != nullptr)
        previewEngine->adoptLoadedKit();
}

void PluginProcessor::loadEngineKit (NBSamplerEngine& engine, const juce::ValueTree& kit)
{
    // An offline render has no live playing to keep going: its next block must find the kit
    if (isNonRealtime())
        engine.rebuild (kit, {});
    else
        engine.rebuildAsync (kit, {}, kitLoader);
}

bool PluginProcessor::hasPendingLoads()
{
    {
        // The engine map changes under this lock; the pending flags are atomics
        const std::shared_lock<std::shared_mutex> lock (getSoundSourceLock());

        for (const auto& [id, engine] : instrumentEngines)
            if (engine != nullptr && engine->isLoadPending())
                return true;
    }

    // The message thread makes the preview engine under this one
    const std::lock_guard<std::mutex> upkeep (engineUpkeepLock);
    return previewEngine != nullptr && previewEngine->isLoadPending();
}

bool PluginProcessor::waitForPendingLoads (int timeoutMs)
{
    const auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    const auto onMessageThread = messageManager == nullptr || messageManager->isThisTheMessageThread();
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (;;)
    {
        if (onMessageThread)
            adoptLoadedKits();

        if (! hasPendingLoads())
            return true;

        const auto remaining = (int) (deadline - juce::Time::getMillisecondCounterHiRes());

        if (remaining <= 0)
            return false;

        // Elsewhere the message thread swaps the kits in, as soon as the loader tells it
        if (onMessageThread)
            kitLoader.waitForJobEnd (juce::jmin (remaining, loadPollMs));
        else
            juce::Thread::sleep (juce::jmin (remaining, loadPollMs));
    }
}

void PluginProcessor::setNonRealtime (bool shouldBeNonRealtime) noexcept
{
    // Wrappers call this from the render thread before every block: only the step into offline rendering
    // waits, and it may, since nothing is heard live then
    const auto wasNonRealtime = isNonRealtime();
    juce::AudioProcessor::setNonRealtime (shouldBeNonRealtime);

    if (shouldBeNonRealtime && ! wasNonRealtime)
    {
        offlineRenderStarting.store (true);
        waitForPendingLoads (offlineLoadWaitMs);
    }
}

bool PluginProcessor::isRestoreOnItsWay()
{
    // In the order the restore goes, each step begun before the one before it ends: restoreHostState hands the
    // session its state, the session puts it into the map, the map watcher makes the engines, and they load
    return restoresInFlight.load() > 0 || isSavedStateOnItsWay()
            || (sessionMapWatcher != nullptr && sessionMapWatcher->isCallbackDue()) || hasPendingLoads();
}

void PluginProcessor::waitForRestoreBeforeOfflineRender()
{
    // A host that renders a project as soon as it has loaded it asks for blocks long before the session has
    // heard its room (3 s alone) and put the restored instruments back: rendered faster than real time, all
    // that time went by in silence. Offline nobody hears a block wait; on the message thread nothing it waits
    // for could happen
    if (! offlineRenderStarting.exchange (false))
        return;

    const auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager == nullptr || messageManager->isThisTheMessageThread())
        return;

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + offlineLoadWaitMs;

    while (isRestoreOnItsWay() && juce::Time::getMillisecondCounterHiRes() < deadline)
        juce::Thread::sleep (loadPollMs);
}

//==============================================================================
void PluginProcessor::loadAuditionSample (const juce::File& file)
{
    // A host may prepare the preview engine from a thread of its own at the same time
    const std::lock_guard<std::mutex> upkeep (engineUpkeepLock);

    if (makePreviewEngine() == nullptr)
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

    // The sample before stops at once; notes for the new one wait until it is loaded. The macros of an
    // instrument auditioned before would move the sample's sound, whose id is that instrument's first one's.
    previewEngine->clearKit();
    previewEngine->setMacros ({});
    loadEngineKit (*previewEngine, kit);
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
