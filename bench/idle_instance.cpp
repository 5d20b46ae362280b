// What an idle instance costs its host: the process's CPU time while one instance sits in a host that calls its
// processBlock in real time and runs the message loop, against a trivial plug-in (a sine) in the same host and
// run. The two take turns in windows of a few seconds; the figures are percent of one core, and the process's
// wake-ups a second. Every instance opens its peer's sockets and announces: run this only inside the private test
// network (scripts/in-private-network.sh).
#include <core/PluginProcessor.h>

#include "BenchHost.h"
#include "ProcessorEnvironment.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <map>
#include <filesystem>
#include <thread>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;
    // The session of an instance alone is established 3 s after construction: the windows begin past that
    // one-off work, so that they see an instance at rest. Four windows each: this machine is shared.
    constexpr int settleMs = 3500;
    constexpr int windowMs = 3000;
    constexpr int windowsEach = 4;

    bench::ProcessorEnvironment& environment()
    {
        static bench::ProcessorEnvironment env;
        return env;
    }

    double processCpuSeconds()
    {
        timespec t {};
        ::clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
        return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
    }

    int threadCount()
    {
        int count = 0;

        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator ("/proc/self/task"))
            ++count;

        return count;
    }

    using bench::onMessageThread;

    /** Each thread's time on a CPU in nanoseconds (the scheduler's own count, finer than the clock ticks) and
        voluntary context switches (its wake-ups), by thread id.
    */
    std::map<int, std::pair<juce::String, std::pair<long, long>>> threadActivity()
    {
        std::map<int, std::pair<juce::String, std::pair<long, long>>> result;

        for (const auto& entry : std::filesystem::directory_iterator ("/proc/self/task"))
        {
            const juce::File folder (entry.path().string());
            const auto cpuNs = folder.getChildFile ("schedstat").loadFileAsString().upToFirstOccurrenceOf (" ", false, false).getLargeIntValue();
            const auto status = folder.getChildFile ("status").loadFileAsString();
            const auto switches = status.fromFirstOccurrenceOf ("\nvoluntary_ctxt_switches:", false, false).trim().getLargeIntValue();
            result[folder.getFileName().getIntValue()] = { folder.getChildFile ("comm").loadFileAsString().trim(),
                                                           { (long) cpuNs, (long) switches } };
        }

        return result;
    }

    struct Window
    {
        double percent = 0.0;
        double wakeUpsPerSecond = 0.0;
    };

    /** Percent of one core the whole process used during the window, and the wake-ups a second of the threads
        that lived through it (the host's audio thread among them). With TAVO_BENCH_THREADS=1 it also prints
        what each thread did meanwhile.
    */
    Window measureWindow (int milliseconds)
    {
        const auto perThread = juce::SystemStats::getEnvironmentVariable ("TAVO_BENCH_THREADS", {}) == "1";
        const auto threadsBefore = threadActivity();
        const auto cpuStart = processCpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));
        const auto wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();
        const auto percent = 100.0 * (processCpuSeconds() - cpuStart) / wall;
        long wakeUps = 0;

        if (perThread)
            std::printf ("window: %.2f %% of a core\n", percent);

        for (const auto& [id, after] : threadActivity())
        {
            if (const auto before = threadsBefore.find (id); before != threadsBefore.end())
            {
                wakeUps += after.second.second - before->second.second.second;

                if (perThread)
                    std::printf ("  %-7d %-16s cpu us/s %7.1f  wake-ups/s %6.1f\n", id, after.first.toRawUTF8(),
                                 (double) (after.second.first - before->second.second.first) * 1.0e-3 / wall,
                                 (double) (after.second.second - before->second.second.second) / wall);
            }
        }

        return { percent, (double) wakeUps / wall };
    }

    /** Keeps one processor of the kind in the host for the settle time, then measures a window. The message
        thread sits in the framework's own dispatch loop meanwhile, as in a host.
    */
    template <typename Processor>
    Window hostedWindow (int* threadsAdded = nullptr)
    {
        const auto threadsBefore = threadCount();
        std::unique_ptr<Processor> processor;
        onMessageThread ([&] { processor = std::make_unique<Processor>(); });
        Window percent;

        {
            bench::HostAudioThread audio (*processor, sampleRate, blockSize);
            std::this_thread::sleep_for (std::chrono::milliseconds (settleMs));

            if (threadsAdded != nullptr)
                *threadsAdded = threadCount() - threadsBefore - 1;  // less the host's audio thread

            percent = measureWindow (windowMs);
        }

        onMessageThread ([&] { processor.reset(); });
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        return percent;
    }
}

static void idleInstanceAgainstTrivialPlugin (benchmark::State& state)
{
    environment();

    for (auto _ : state)
    {
        double trivial = 0.0, instance = 0.0, trivialWakeUps = 0.0, instanceWakeUps = 0.0;
        int threads = 0;

        // The message loop runs once, to the end of the run: a stopped loop cannot start again
        std::thread director ([&]
        {
            onMessageThread ([] { PluginProcessor warmUp; });

            for (int i = 0; i < windowsEach; ++i)
            {
                const auto t = hostedWindow<bench::TrivialSineProcessor>();
                const auto p = hostedWindow<PluginProcessor> (&threads);
                trivial += t.percent / windowsEach;
                instance += p.percent / windowsEach;
                trivialWakeUps += t.wakeUpsPerSecond / windowsEach;
                instanceWakeUps += p.wakeUpsPerSecond / windowsEach;
            }

            juce::MessageManager::getInstance()->stopDispatchLoop();
        });

        juce::MessageManager::getInstance()->runDispatchLoop();
        director.join();

        state.counters["trivial_pct"] = trivial;
        state.counters["instance_pct"] = instance;
        state.counters["excess_pct_of_core"] = instance - trivial;
        state.counters["threads_per_instance"] = threads;
        state.counters["trivial_wakeups_per_s"] = trivialWakeUps;
        state.counters["instance_wakeups_per_s"] = instanceWakeUps;
        state.counters["excess_wakeups_per_s"] = instanceWakeUps - trivialWakeUps;
    }

    state.SetLabel ("percent of one core; excess = instance - trivial plug-in, same host, same run");
}
BENCHMARK (idleInstanceAgainstTrivialPlugin)->Unit (benchmark::kSecond)->Iterations (1);
