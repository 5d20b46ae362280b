#pragma once

// The plug-in processor as a host drives it: folders of its own, an instrument in our PLUGIN of the session
// map, and host blocks of any size with MIDI at host sample positions.

#include "SamplerTestSupport.h"

#include <core/ApplicationFolders.h>
#include <core/PluginProcessor.h>
#include <gd_networking/Diagnostics.h>
#include <gd_networking/SessionRooms.h>
#include <gd_touchfield/TouchFieldIds.h>

#include <algorithm>
#include <tuple>
#include <vector>

namespace processor_test
{
    namespace ids = gd_touchfield::TouchFieldIds;

    constexpr double sampleRate = 48000.0;
    constexpr int gestureNote = 36;
    constexpr int playedNote = 60;
    constexpr int engineWaitMs = 5000;

    /** Keeps the files of every processor it makes in a folder of its own. */
    class ProcessorWorld
    {
    public:
        ProcessorWorld()
        {
            ApplicationFolders::Roots roots;
            roots.userApplicationData = temp.getFile().getChildFile ("config");
            roots.commonApplicationData = temp.getFile().getChildFile ("common");
            roots.readSetting = [] (const juce::String&) { return juce::String(); };
            ApplicationFolders::setRootsForTesting (roots);
            gd_networking::SessionRooms::setFlagFileForTesting (temp.getFile().getChildFile ("rooms.txt"));
            gd_networking::Diagnostics::resetForTesting();
            PluginProcessor::showAssetsError = [] (const juce::String&, const juce::String&) {};
        }

        ~ProcessorWorld()
        {
            PluginProcessor::showAssetsError = savedAlert;
            gd_networking::SessionRooms::setFlagFileForTesting ({});
            ApplicationFolders::setRootsForTesting (std::nullopt);
            gd_networking::Diagnostics::resetForTesting();
        }

        juce::File file (const juce::String& name) const    { return temp.getFile().getChildFile (name); }

    private:
        tavo_test::TemporaryFolder temp;
        decltype (PluginProcessor::showAssetsError) savedAlert = PluginProcessor::showAssetsError;
    };

    inline juce::ValueTree node (const juce::Identifier& type, std::initializer_list<std::pair<juce::Identifier, juce::var>> properties = {})
    {
        juce::ValueTree made (type);

        for (const auto& [name, value] : properties)
            made.setProperty (name, value, nullptr);

        return made;
    }

    /** A kit of sounds without samples: (soundId, minNote, maxNote) each */
    inline juce::ValueTree kitOfRanges (const std::vector<std::tuple<int, int, int>>& sounds)
    {
        juce::ValueTree kit (SoundIds::KIT);

        for (const auto& [soundId, low, high] : sounds)
            kit.appendChild (node (SoundIds::SOUND, { { SoundIds::soundId, soundId }, { SoundIds::minNote, low },
                                                      { SoundIds::maxNote, high }, { SoundIds::playbackRootNote, low } }), nullptr);

        return kit;
    }

    /** A KIT of one gated sound on the played note, at its own pitch. */
    inline juce::ValueTree gatedKit (const juce::File& sample, std::map<juce::Identifier, juce::var> more = {})
    {
        more.emplace (SoundIds::playbackRootNote, playedNote);
        more.emplace (SoundIds::minNote, playedNote);
        more.emplace (SoundIds::maxNote, playedNote);
        more.emplace (SoundIds::gainRelease, 0.0);
        juce::ValueTree kit (SoundIds::KIT);
        kit.appendChild (sampler_test::makeSoundNode (sample.getFullPathName(), sampler_test::flatGated (more)), nullptr);
        return kit;
    }

    /** Our PLUGIN: one pad whose touch (the gesture note) plays the played note on each instrument's engine. */
    inline juce::ValueTree instrumentPlugin (const std::vector<std::pair<juce::String, juce::ValueTree>>& instruments)
    {
        auto plugin = node (ids::PLUGIN, { { ids::pluginId, 0 } });
        auto pad = node (ids::PAD, { { ids::widgetId, 1 } });
        auto touch = node (ids::TOUCH, { { ids::pipelineId, 10 }, { ids::note, gestureNote } });
        touch.appendChild (node (ids::NOTE, { { ids::note, playedNote }, { ids::velocity, 127 } }), nullptr);
        pad.appendChild (touch, nullptr);
        plugin.appendChild (pad, nullptr);

        // The first instrument is the pad's sound source; the others only have engines
        auto pipeline = node (ids::PIPELINE, { { ids::pipelineId, playedNote } });
        plugin.appendChild (pipeline, nullptr);

        for (const auto& [id, kit] : instruments)
        {
            auto soundSource = node (ids::SOUND_SOURCE, { { ids::id, id } });
            soundSource.appendChild (kit.createCopy(), nullptr);
            (pipeline.getNumChildren() == 0 ? pipeline : plugin).appendChild (soundSource, nullptr);
        }

        return plugin;
    }

    /** Adds our PLUGIN and waits until every instrument of it has an engine with a kit. */
    inline bool addInstruments (PluginProcessor& processor, const std::vector<std::pair<juce::String, juce::ValueTree>>& instruments)
    {
        processor.addOwnPlugin (instrumentPlugin (instruments));

        return tavo_test::runMessageLoopUntil ([&]
        {
            for (const auto& [id, kit] : instruments)
            {
                auto* engine = processor.findInstrumentEngine (id);

                if (engine == nullptr || engine->getSoundsByChild().empty() || engine->getSoundsByChild()[0] == nullptr)
                    return false;
            }

            return true;
        }, engineWaitMs);
    }

    /** Fills the room's map, as if its rest came from the peers, until only a few bytes are left of what peers
        accept: an edit that adds a node is then taken back by the session. */
    inline void fillRoomMapToItsLimit (PluginProcessor& processor)
    {
        auto& synchroniser = processor.getSynchroniser();
        const auto filler = (int) (gd_networking::ValueTreeSynchroniser::maxStateBytes - synchroniser.countFullStateBytes()) - 64;
        synchroniser.applyingRemoteChanges = true;
        processor.getMap().setProperty ("roomNotes", juce::String::repeatedString ("n", filler), nullptr);
        synchroniser.applyingRemoteChanges = false;
    }

    /** The SOUND_SOURCE of an instrument id anywhere in the tree. */
    inline juce::ValueTree findSoundSource (const juce::ValueTree& tree, const juce::String& id)
    {
        if (tree.hasType (ids::SOUND_SOURCE) && tree.getProperty (ids::id).toString() == id)
            return tree;

        for (const auto& child : tree)
            if (auto found = findSoundSource (child, id); found.isValid())
                return found;

        return {};
    }

    struct HostEvent
    {
        juce::int64 sample;     // from the first host block
        bool on;
    };

    struct TimedMidi
    {
        juce::int64 sample;     // from the first host block
        juce::MidiMessage message;
    };

    /** Plays host blocks of the given sizes, in turn, until `total` samples, with the messages at their samples
        (in order); returns the first output channel. */
    inline std::vector<float> playHostMessages (PluginProcessor& processor, const std::vector<int>& sizes, int total,
                                                const std::vector<TimedMidi>& messages)
    {
        std::vector<float> output;
        output.reserve ((size_t) total);
        const auto channels = processor.getTotalNumOutputChannels();
        juce::MidiBuffer midi;
        juce::int64 done = 0;
        size_t next = 0;

        for (size_t i = 0; done < total; ++i)
        {
            const auto size = (int) juce::jmin ((juce::int64) sizes[i % sizes.size()], total - done);
            juce::AudioBuffer<float> buffer (channels, size);
            buffer.clear();
            midi.clear();

            for (; next < messages.size() && messages[next].sample < done + size; ++next)
                midi.addEvent (messages[next].message, (int) (messages[next].sample - done));

            processor.processBlock (buffer, midi);

            for (int s = 0; s < size; ++s)
                output.push_back (buffer.getSample (0, s));

            done += size;
        }

        return output;
    }

    /** As above, with the gesture note's note-ons and note-offs. */
    inline std::vector<float> playHostBlocks (PluginProcessor& processor, const std::vector<int>& sizes, int total,
                                              const std::vector<HostEvent>& events)
    {
        std::vector<TimedMidi> messages;

        for (const auto& event : events)
            messages.push_back ({ event.sample, event.on ? juce::MidiMessage::noteOn (1, gestureNote, 1.0f)
                                                         : juce::MidiMessage::noteOff (1, gestureNote) });

        std::stable_sort (messages.begin(), messages.end(), [] (const auto& a, const auto& b) { return a.sample < b.sample; });
        return playHostMessages (processor, sizes, total, messages);
    }

    /** The samples at which the output leaves silence. */
    inline std::vector<juce::int64> onsets (const std::vector<float>& output)
    {
        std::vector<juce::int64> found;

        for (size_t i = 0; i < output.size(); ++i)
            if (output[i] != 0.0f && (i == 0 || output[i - 1] == 0.0f))
                found.push_back ((juce::int64) i);

        return found;
    }
}
