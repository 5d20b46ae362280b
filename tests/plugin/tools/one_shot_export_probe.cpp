// A second host's instance that exports a one-shot while its host keeps calling processBlock: writes its process id
// to the given file once it is prepared, exports a note held for the given number of samples into the temporary
// folder (TMPDIR), prints the written file's path on a line of its own and returns.
//
//   one_shot_export_probe <process id file> <length in samples>
#include "../../../bench/ProcessorEnvironment.h"

#include <core/PluginProcessor.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 480;

    bench::ProcessorEnvironment& environment()
    {
        static bench::ProcessorEnvironment env;
        return env;
    }
}

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: one_shot_export_probe <process id file> <length in samples>\n");
        return 2;
    }

    environment();
    PluginProcessor::showAssetsError = [] (const juce::String&, const juce::String&) {};
    juce::String path;

    {
        PluginProcessor processor;
        processor.setPlayConfigDetails (0, 2, sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);

        // The host's audio thread, at about a sound card's pace
        std::atomic<bool> stopping { false };
        std::thread host ([&]
        {
            juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), blockSize);
            juce::MidiBuffer midi;

            while (! stopping)
            {
                buffer.clear();
                processor.processBlock (buffer, midi);
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        });

        juce::File (juce::String::fromUTF8 (argv[1])).replaceWithText (juce::String ((int) getpid()));
        path = processor.exportOneShot ({ 60, 127, std::atoi (argv[2]) });

        stopping = true;
        host.join();
        processor.releaseResources();
    }

    std::puts (path.toRawUTF8());
    std::fflush (stdout);
    return path.isNotEmpty() ? 0 : 1;
}
