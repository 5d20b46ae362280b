/*
 * Keeps the sampler engines in step with the session tree and connects them to the editor. A sync
 * hands an engine its kit, macros and voice groups and then marks the group's silent pads; solo is
 * spread over all engines' mix settings. Editor notes are queued to an engine, and envelope states
 * are read back from its voices.
 */
#include "PluginProcessor.h"

#include <core/ApplicationFolders.h>
#include <core/Identifiers.h>
#include <core/SoundIds.h>
#include <gd_touchfield/TouchFieldIds.h>
#include <model/EmbeddedSamples.h>
#include <model/GestureInputs.h>
#include <model/PlaygroundLayout.h>
#include <model/SoundSourceRouting.h>

namespace
{
    namespace touchfieldIds = gd_touchfield::TouchFieldIds;

    bool isPlayableSample (const juce::String& samplePath)
    {
        const auto file = ApplicationFolders::resolveSessionSamplePath (samplePath, {});
        return file.existsAsFile();
    }
}

void PluginProcessor::syncEngineKit (const juce::ValueTree& soundSource, NBSamplerEngine& engine)
{
    const auto kit = soundSource.getChildWithName (SoundIds::KIT);
    const auto group = PlaygroundModel::findEnclosingGroup (soundSource.getParent());

    if (kit.isValid())
    {
        // The cheapest way comes first: a kit already loaded is left alone, a change that fits is
        // applied in place, and only then is the kit loaded anew.
        if (! engine.isLoadedKit (kit) && ! engine.updateKitInPlace (kit))
        {
            // A kit from a preset or another instance may name samples that only its embedded copies hold
            EmbeddedSamples::ensureEmbeddedSampleFiles (kit, embeddedSamples, ApplicationFolders::getSessionSamplesFolder());
            loadEngineKit (engine, kit);
        }

        // Macros and voice groups lie outside the KIT node, so they are handed over even when the
        // kit itself was already loaded.
        engine.setMacros (soundSource.getChildWithName (MacroIds::MACROS));
        engine.setVoiceGroups (group.isValid() ? PlaygroundModel::makeNoteVoiceGroups (group) : std::map<int, int>());
    }
    else
    {
        engine.clearKit();
        engine.setMacros (soundSource.getChildWithName (MacroIds::MACROS));
    }

    if (group.isValid())
    {
        int changed = 0;
        PlaygroundModel::markSilentPads (group, PlaygroundModel::getKitSounds (kit, isPlayableSample), changed);
    }
}

void PluginProcessor::applyInstrumentSolo()
{
    // A soloed id without an engine counts as no solo; otherwise no engine would match it and all
    // would be silenced. With A, B and C and B soloed, A and C get true and B gets false.
    const auto soloKnown = soloedInstrumentId.isNotEmpty() && findInstrumentEngine (soloedInstrumentId) != nullptr;

    for (auto& [id, engine] : instrumentEngines)
    {
        auto& mix = engine->mixSettings;
        mix.setMuteAndSolo (mix.mute.load(), soloKnown && id != soloedInstrumentId);
    }
}

void PluginProcessor::playInstrumentNote (const juce::String& instrumentId, int note, bool on)
{
    auto* engine = findInstrumentEngine (instrumentId);

    if (engine == nullptr || note < 0)
        return;

    constexpr int editorVelocity = 127;
    const auto message = on ? juce::MidiMessage (0x90, note & 0x7f, editorVelocity)
                            : juce::MidiMessage (0x80, note & 0x7f, 0);
    engine->queueNote (message, 0);
}

std::vector<PluginProcessor::EnvelopeState> PluginProcessor::getEnvelopeStates (const juce::String& instrumentId, int note,
                                                                                int envelopeIndex) const
{
    std::vector<EnvelopeState> states;
    const auto* engine = findInstrumentEngine (instrumentId);

    if (engine == nullptr)
        return states;

    // Out-of-range indices are clamped: -1 reads the amp envelope, 5 the filter envelope.
    const auto index = juce::jlimit (0, 2, envelopeIndex);

    for (int i = 0; i < engine->getNumVoices(); ++i)
    {
        const auto* voice = engine->getVoice (i);

        // The voices publish these for display on the audio thread; an idle envelope reads stage -1
        if (voice == nullptr || voice->displayNote.load (std::memory_order_relaxed) != note
             || voice->ampDisplay.stage.load (std::memory_order_relaxed) < 0)
            continue;

        // The amp envelope alone decides above whether a voice still sounds; the chosen envelope
        // may be idle on its own and then adds no entry. A note held by two voices can give two
        // entries.
        const auto& display = index == 0 ? voice->ampDisplay : index == 1 ? voice->pitchDisplay : voice->filterDisplay;
        const auto stage = display.stage.load (std::memory_order_relaxed);

        if (stage >= 0)
            states.push_back ({ stage, display.progress.load (std::memory_order_relaxed), display.level.load (std::memory_order_relaxed) });
    }

    return states;
}
