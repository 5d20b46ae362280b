#include "NodeTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace session_test;

namespace
{
    /** A sound source that only counts, so that it never waits on the audio thread. */
    class CountingSoundSource : public gd_touchfield::Actionable
    {
    public:
        explicit CountingSoundSource (gd_touchfield::SystemicProcessor& owner) : Actionable (owner)
        {
            addHandlerFor ("/note-on", [this] (const gd_networking::OSCMessage&) { ++noteOns; sounding = true; });
            addHandlerFor ("/note-off", [this] (const gd_networking::OSCMessage&) { ++noteOffs; sounding = false; });
        }

        std::atomic<int> noteOns { 0 }, noteOffs { 0 };
        std::atomic<bool> sounding { false };
    };

    juce::ValueTree padToSoundSourceMap (const juce::Uuid& own, int velocity)
    {
        juce::ValueTree map (ids::MAP);
        juce::ValueTree touchfield (ids::TOUCHFIELD);
        auto plugin = mapNode (ids::PLUGIN, { { ids::pluginId, 0 }, { ids::peerUuid, own.toString() } });
        auto pad = mapNode (ids::PAD, { { ids::widgetId, 1 } });
        auto touch = mapNode (ids::TOUCH, { { ids::pipelineId, 10 }, { ids::note, 36 } });
        touch.appendChild (mapNode (ids::NOTE, { { ids::note, 60 }, { ids::velocity, velocity } }), nullptr);
        pad.appendChild (touch, nullptr);
        plugin.appendChild (pad, nullptr);
        auto pipeline = mapNode (ids::PIPELINE, { { ids::pipelineId, 60 } });
        pipeline.appendChild (mapNode (ids::SOUND_SOURCE, { { ids::id, "kit" } }), nullptr);
        plugin.appendChild (pipeline, nullptr);
        touchfield.appendChild (plugin, nullptr);
        map.appendChild (touchfield, nullptr);
        return map;
    }
}

TEST (GraphRebuildStressTest, rebuildingWhileTheAudioThreadPlaysLosesNoNoteOff)
{
    constexpr int blockSize = 32;
    constexpr int numNotes = 3000;
    constexpr int numRebuilds = 300;

    RecordingProcessor processor;
    processor.setPluginId (0);
    CountingSoundSource engine (processor);
    processor.registerSoundSource ("kit", &engine);
    processor.getMap().copyPropertiesAndChildrenFrom (padToSoundSourceMap (processor.getOwnUuid(), 100), nullptr);
    processor.prepareMidi (48000.0, blockSize);

    std::atomic<bool> audioDone { false };

    std::thread audio ([&]
    {
        juce::MidiBuffer host;
        host.ensureSize (4096);

        for (int block = 0; block < numNotes * 2; ++block)
        {
            host.clear();

            if (block % 2 == 0)
                host.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), block % blockSize);
            else
                host.addEvent (juce::MidiMessage::noteOff (1, 36), block % blockSize);

            processor.processMidi (host, blockSize, nullptr);

            // Blocks come at the pace of a sound card, not as fast as a loop can spin
            std::this_thread::sleep_for (std::chrono::microseconds (50));
        }

        // Whatever waited for a busy block plays now
        for (int block = 0; block < 4; ++block)
        {
            host.clear();
            processor.processMidi (host, blockSize, nullptr);
        }

        audioDone = true;
    });

    auto note = processor.getMap().getChildWithName (ids::TOUCHFIELD).getChild (0).getChild (0).getChild (0).getChild (0);

    for (int i = 0; i < numRebuilds && ! audioDone; ++i)
    {
        note.setProperty (ids::velocity, 90 + i % 30, nullptr);
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    audio.join();
    processor.unregisterSoundSource ("kit");

    EXPECT_GT (processor.getNumLoads(), 1);
    // A rebuild ends what the old graph left sounding, so a note may get its note-off early, and then its
    // own one as well; none may be lost, and nothing may sound at the end
    EXPECT_EQ (engine.noteOns.load(), numNotes);
    EXPECT_GE (engine.noteOffs.load(), numNotes);
    EXPECT_FALSE (engine.sounding.load());
}
