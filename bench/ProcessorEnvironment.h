#pragma once

#include <core/ApplicationFolders.h>

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>

namespace bench
{
    /** What a benchmark that makes plug-in instances needs: the framework, and folders of its own. Every
        instance opens its peer's sockets and announces, so it refuses to run outside the private network.
    */
    struct ProcessorEnvironment
    {
        ProcessorEnvironment()
        {
            if (juce::SystemStats::getEnvironmentVariable ("TAVO_PRIVATE_NET", {}) != "1")
            {
                std::fprintf (stderr, "run inside scripts/in-private-network.sh\n");
                std::exit (1);
            }

            ApplicationFolders::Roots roots;
            roots.userApplicationData = folder.getChildFile ("config");
            roots.commonApplicationData = folder.getChildFile ("common");
            roots.readSetting = [] (const juce::String&) { return juce::String(); };
            ApplicationFolders::setRootsForTesting (roots);
        }

        ~ProcessorEnvironment() { folder.deleteRecursively(); }

        /** The framework's list of objects it deletes at shut-down is a static of its own, made when the first
            such object is (an instance's first timer). Benchmarks keep this environment in a static, whose end
            shuts the framework down at exit: the list must be made before this object is complete, so that it
            ends after it, or the shut-down frees the list's memory a second time.
        */
        struct ShutdownListFirst
        {
            struct Probe final : juce::DeletedAtShutdown {};

            ShutdownListFirst() { delete new Probe(); }
        };

        ShutdownListFirst shutdownListFirst;
        juce::ScopedJuceInitialiser_GUI juce;
        juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("tavo-bench-" + juce::Uuid().toString());
    };
}
