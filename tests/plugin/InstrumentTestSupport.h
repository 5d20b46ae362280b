#pragma once

// Instruments as the playground holds them: a GROUP of our PLUGIN with pads and one PIPELINE whose SOUND_SOURCE
// carries the instrument's id and kit.

#include "ProcessorTestSupport.h"

#include <core/Identifiers.h>

namespace instrument_test
{
    using namespace processor_test;

    struct PadSpec
    {
        int widgetId;
        int gestureNote;                // -1: the touch has no gesture note
        std::vector<int> soundNotes;
        float x = 0.0f, y = 0.0f, width = 0.15f;
    };

    /** Group and pipeline ids: distinct across every instrument made here, so that the session takes the map */
    inline int nextMapNumber()
    {
        static int number = 500;
        return ++number;
    }

    inline juce::ValueTree makePad (const PadSpec& spec)
    {
        auto pad = node (ids::PAD, { { ids::widgetId, spec.widgetId }, { ids::x, spec.x }, { ids::y, spec.y },
                                     { ids::width, spec.width }, { ids::height, 0.15 } });
        auto touch = node (ids::TOUCH, { { ids::pipelineId, nextMapNumber() } });

        if (spec.gestureNote >= 0)
            touch.setProperty (ids::note, spec.gestureNote, nullptr);

        for (auto note : spec.soundNotes)
            touch.appendChild (node (ids::NOTE, { { ids::note, note }, { ids::velocity, 127 } }), nullptr);

        pad.appendChild (touch, nullptr);
        return pad;
    }

    inline juce::ValueTree makeInstrument (const juce::String& id, const juce::ValueTree& kit, const std::vector<PadSpec>& pads,
                                           std::initializer_list<std::pair<juce::Identifier, juce::var>> mix = {})
    {
        auto group = node (ids::GROUP, { { ids::groupId, nextMapNumber() } });

        for (const auto& spec : pads)
            group.appendChild (makePad (spec), nullptr);

        auto pipeline = node (ids::PIPELINE, { { ids::pipelineId, nextMapNumber() } });
        auto soundSource = node (ids::SOUND_SOURCE, mix);
        soundSource.setProperty (ids::id, id, nullptr);

        if (kit.isValid())
            soundSource.appendChild (kit.createCopy(), nullptr);

        pipeline.appendChild (soundSource, nullptr);
        group.appendChild (pipeline, nullptr);
        return group;
    }

    /** A kit of one flat gated sound per (note, sample) */
    inline juce::ValueTree kitOf (const std::vector<std::pair<int, juce::File>>& sounds)
    {
        juce::ValueTree kit (SoundIds::KIT);
        int soundId = 0;

        for (const auto& [note, sample] : sounds)
        {
            auto sound = sampler_test::makeSoundNode (sample.getFullPathName(), sampler_test::flatGated ({
                { SoundIds::playbackRootNote, note }, { SoundIds::minNote, note }, { SoundIds::maxNote, note },
                { SoundIds::gainRelease, 0.0 }, { SoundIds::soundId, ++soundId } }));
            kit.appendChild (sound, nullptr);
        }

        return kit;
    }

    /** Puts our PLUGIN with these children into the map and gives back the one in the map */
    inline juce::ValueTree addPlugin (PluginProcessor& processor, const std::vector<juce::ValueTree>& children)
    {
        auto plugin = node (ids::PLUGIN, { { ids::pluginId, 0 } });

        for (const auto& child : children)
            plugin.appendChild (child, nullptr);

        processor.addOwnPlugin (plugin);
        return processor.getOwnPlugin();
    }

    inline juce::ValueTree findPad (const juce::ValueTree& tree, int widgetId)
    {
        if (tree.hasType (ids::PAD) && (int) tree.getProperty (ids::widgetId, -1) == widgetId)
            return tree;

        for (const auto& child : tree)
            if (auto found = findPad (child, widgetId); found.isValid())
                return found;

        return {};
    }

    /** Waits until the instrument's engine has every one of `count` sounds loaded; message thread. */
    inline bool waitForSounds (PluginProcessor& processor, const juce::String& id, size_t count)
    {
        return tavo_test::runMessageLoopUntil ([&]
        {
            auto* engine = processor.findInstrumentEngine (id);

            if (engine == nullptr || engine->getSoundsByChild().size() != count)
                return false;

            for (auto* sound : engine->getSoundsByChild())
                if (sound == nullptr)
                    return false;

            return true;
        }, engineWaitMs);
    }

    /** Renders host blocks of `blockSize`, the events at the start of the first; every output channel. */
    inline juce::AudioBuffer<float> renderBlocks (PluginProcessor& processor, int numSamples, int blockSize,
                                                  const std::vector<juce::MidiMessage>& events = {})
    {
        const auto channels = processor.getTotalNumOutputChannels();
        juce::AudioBuffer<float> whole (channels, numSamples);
        juce::MidiBuffer midi;

        for (int done = 0; done < numSamples; done += blockSize)
        {
            juce::AudioBuffer<float> block (channels, blockSize);
            block.clear();
            midi.clear();

            if (done == 0)
                for (const auto& event : events)
                    midi.addEvent (event, 0);

            processor.processBlock (block, midi);

            for (int ch = 0; ch < channels; ++ch)
                whole.copyFrom (ch, done, block, ch, 0, juce::jmin (blockSize, numSamples - done));
        }

        return whole;
    }

    /** The number of samples after which a channel stays silent. */
    inline int soundingSamples (const juce::AudioBuffer<float>& audio, int channel)
    {
        for (int i = audio.getNumSamples(); --i >= 0;)
            if (audio.getSample (channel, i) != 0.0f)
                return i + 1;

        return 0;
    }
}
