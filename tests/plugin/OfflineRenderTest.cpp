// Offline renders, as a host runs them on a thread of its own and as fast as the plug-in renders: a project
// rendered as soon as it is loaded sounds as it does once the instance has settled.

#include "ProcessorTestSupport.h"

#include <algorithm>
#include <atomic>
#include <thread>

using namespace processor_test;

namespace
{
    constexpr int latency = 32;
    constexpr int renderWaitMs = 30000;
}

TEST (OfflineRenderTest, aProjectRenderedAsSoonAsItIsLoadedPlaysItsInstrumentsFromTheFirstNote)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    ProcessorWorld world;
    const auto dc = sampler_test::makeSample (world.file ("dc.wav"), "-r 48000 -c 1 -b 16", "synth 2 sine 0 dcshift 0.5");

    juce::MemoryBlock project;

    {
        PluginProcessor saved;
        saved.prepareToPlay (sampleRate, 512);
        ASSERT_TRUE (addInstruments (saved, { { "inst_1", gatedKit (dc, { { SoundIds::loopEnabled, true } }) } }));
        saved.getStateInformation (project);
    }

    // VST2 wrappers tell the plug-in it renders offline from the render thread, before each block; VST3 ones
    // from the message thread, as they set the processing up
    struct Case
    {
        const char* name;
        bool stepOnRenderThread;
    };

    const Case cases[] { { "told on the render thread", true }, { "told on the message thread", false } };

    // Twenty seconds of project, the note held from sample 1000 to ten seconds
    constexpr int total = 20 * (int) sampleRate;
    constexpr juce::int64 noteOn = 1000, noteOff = 10 * (juce::int64) sampleRate;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PluginProcessor loaded;
        loaded.setStateInformation (project.getData(), (int) project.getSize());
        loaded.prepareToPlay (sampleRate, 512);

        if (! c.stepOnRenderThread)
            loaded.setNonRealtime (true);

        std::atomic<bool> rendered { false };
        std::vector<float> output;

        std::thread render ([&]
        {
            if (c.stepOnRenderThread)
                loaded.setNonRealtime (true);

            output = playHostBlocks (loaded, { 512 }, total, { { noteOn, true }, { noteOff, false } });
            rendered = true;
        });

        const auto finished = tavo_test::runMessageLoopUntil ([&] { return rendered.load(); }, renderWaitMs);
        render.join();
        ASSERT_TRUE (finished);

        EXPECT_EQ (onsets (output), std::vector<juce::int64> { noteOn + latency });

        // Past the voice's 1 ms fade-in, at full level until the note-off
        for (auto i = (size_t) (noteOn + latency + 48); i < (size_t) (noteOff + latency); ++i)
            ASSERT_GT (output[i], 0.1f) << "silent at sample " << i;

        loaded.setNonRealtime (false);
    }
}

TEST (OfflineRenderTest, aBounceAfterLivePlayStartsInSilenceAndSoundsAsTheBounceAfterIt)
{
    // A VST3 host stops processing (reset) and deactivates the plug-in before it sets it up for an offline
    // bounce, and again after it: a long release still sounding from live play must not open the bounce
    TAVO_REQUIRE_PRIVATE_NETWORK();
    ProcessorWorld world;
    const auto dc = sampler_test::makeSample (world.file ("dc.wav"), "-r 48000 -c 1 -b 16", "synth 2 sine 0 dcshift 0.5");

    PluginProcessor processor;
    processor.prepareToPlay (sampleRate, 512);
    ASSERT_TRUE (addInstruments (processor, { { "inst_1", gatedKit (dc, { { SoundIds::loopEnabled, true },
                                                                          { SoundIds::gainRelease, 2000.0 } }) } }));

    const std::vector<HostEvent> notes { { 1000, true }, { 20000, false } };
    const auto live = playHostBlocks (processor, { 512 }, 24000, notes);
    ASSERT_GT (live.back(), 0.1f) << "the release should still sound when the host stops";

    std::vector<std::vector<float>> bounces;

    for (int i = 0; i < 2; ++i)
    {
        processor.reset();
        processor.releaseResources();
        processor.setNonRealtime (true);
        processor.prepareToPlay (sampleRate, 512);
        bounces.push_back (playHostBlocks (processor, { 512 }, 6 * (int) sampleRate, notes));
    }

    processor.setNonRealtime (false);

    const auto& first = bounces[0];
    const auto before = std::find_if (first.begin(), first.begin() + 1000 + latency, [] (float s) { return s != 0.0f; });
    EXPECT_EQ (before - first.begin(), 1000 + latency) << "the bounce opens with what live play left sounding";
    EXPECT_EQ (bounces[0], bounces[1]);
}
