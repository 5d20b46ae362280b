// A process laid out as the benchmarks that make instances are: the instances' environment (the framework and
// folders of its own) lives in a static, so the framework is shut down by that static's end, after main has
// returned. Makes a few instances, each starting its peer, timers and kit loader, plays a block through one,
// deletes them all and returns; prints "instances deleted" on the way out. A clean end is the test.
#include "../../../bench/ProcessorEnvironment.h"

#include <core/PluginProcessor.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace
{
    constexpr int numInstances = 4;
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;

    bench::ProcessorEnvironment& environment()
    {
        static bench::ProcessorEnvironment env;
        return env;
    }
}

int main()
{
    environment();

    {
        std::vector<std::unique_ptr<PluginProcessor>> instances;

        for (int i = 0; i < numInstances; ++i)
            instances.push_back (std::make_unique<PluginProcessor>());

        auto& first = *instances.front();
        first.setPlayConfigDetails (0, 2, sampleRate, blockSize);
        first.prepareToPlay (sampleRate, blockSize);

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        first.processBlock (buffer, midi);
        first.releaseResources();
    }

    std::puts ("instances deleted");
    std::fflush (stdout);
    return 0;
}
