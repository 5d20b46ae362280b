// The OpenGL play surface on the display's OpenGL (Mesa llvmpipe under Xvfb here): 16 and 64 pads (an 8-wide grid
// with borders and round corners) on a 640 x 360 px touch field, the map fitted.
// - frame time: from the stage's preparation (after the snapshots are copied) to the drawn frame finished on the
//   GPU (glFinish), over the frames of 4 s at the renderer's own pace; median and 95th percentile in milliseconds;
// - idle CPU: the process's CPU seconds per second over 5 s with nothing touched, with the renderer attached and on
//   the software path (component painting), the same map.
// llvmpipe's thread count is LP_NUM_THREADS when set, else one per core: the counter llvmpipeThreads names it.

#include <gd_touchfield/GLTouchFieldRenderer.h>
#include <gd_touchfield/SystemicProcessor.h>
#include <gd_touchfield/TouchField.h>
#include <gd_touchfield/TouchFieldIds.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <mutex>
#include <thread>

namespace
{
    namespace ids = gd_touchfield::TouchFieldIds;

    // The number of columns; the number of rows follows from the pad count.
    constexpr int glGridSide = 8;
    constexpr int glFieldWidthPx = 640, glFieldHeightPx = 360;
    constexpr int glFrameRunMs = 4000, glIdleMs = 5000, glSettleMs = 1000;

    // A session whose map is built in memory by the constructor and whose messages to peers are
    // dropped, so the field has something to show without another peer taking part.
    class GLBenchSession : public gd_touchfield::SystemicProcessor
    {
    public:
        explicit GLBenchSession (int numPads)
        {
            setPluginId (0);
            auto map = juce::ValueTree (ids::MAP);
            auto touchfield = juce::ValueTree (ids::TOUCHFIELD);
            auto plugin = juce::ValueTree (ids::PLUGIN);
            plugin.setProperty (ids::pluginId, 0, nullptr);
            plugin.setProperty (ids::peerUuid, getOwnUuid().toString(), nullptr);
            // Rounds up, so a partly filled last row still gets its space: 16 pads give 2 rows, 64
            // give 8.
            const auto rows = (numPads + glGridSide - 1) / glGridSide;

            for (int i = 0; i < numPads; ++i)
            {
                juce::ValueTree pad (ids::PAD);
                pad.setProperty (ids::widgetId, i + 1, nullptr);
                // Positions are fractions of the field. The 0.01 offset, with the 0.02 taken off
                // the size, leaves a margin of 0.01 on every side of a cell. Of 16 pads, the one
                // at i = 9 is in column 1, row 1: x = 0.135, y = 0.51, width 0.105, height 0.48.
                pad.setProperty (ids::x, (i % glGridSide) / (double) glGridSide + 0.01, nullptr);
                pad.setProperty (ids::y, (i / glGridSide) / (double) rows + 0.01, nullptr);
                pad.setProperty (ids::width, 1.0 / glGridSide - 0.02, nullptr);
                pad.setProperty (ids::height, 1.0 / rows - 0.02, nullptr);
                pad.setProperty (ids::colour, "ff40e080", nullptr);
                pad.setProperty (ids::bgColour, "ff103020", nullptr);
                pad.setProperty (ids::border, 0.004, nullptr);
                pad.setProperty (ids::corner, 0.02, nullptr);
                plugin.appendChild (pad, nullptr);
            }

            touchfield.appendChild (plugin, nullptr);
            map.appendChild (touchfield, nullptr);
            // Fills the session's existing tree instead of putting another in its place. The
            // children are deep copies, so the local trees may go out of scope.
            getMap().copyPropertiesAndChildrenFrom (map, nullptr);
        }

        // The shutdown is called here, while this class's overrides are still in place; from a
        // base class destructor, virtual calls would no longer reach them.
        ~GLBenchSession() override     { shutdownSession(); }

        gd_networking::PeerVersion getPeerVersion() override     { return { "TAVO", 1, 0, 1, true }; }
        gd_networking::PeerContext getPeerContext() override     { return {}; }

    protected:
        void sendToPeer (const gd_networking::OSCMessage&, const juce::Uuid&) override {}
    };

    /** Marks the start of each frame's drawing. */
    struct FrameStartStage : gd_touchfield::TouchField::GLStage
    {
        // Holds only the latest frame's start, which onFrameDrawn subtracts from the time at which
        // that frame is finished.
        std::atomic<double> startMs { 0.0 };

        void prepareFrame (double, float, float, std::vector<float>&, std::vector<gd_touchfield::TouchField::StageEmitter>&) override
        {
            startMs = juce::Time::getMillisecondCounterHiRes();
        }

        // The stage asks for no scene texture and adds nothing to the frame, so that it takes the
        // time without adding drawing work of its own.
        bool wantsSceneTexture() override   { return false; }
        void compositeScene (juce::uint32, juce::uint32, int, int, float, float, double) override {}
        void releaseGL() override {}
    };

    // Member order matters: field takes a reference to session, so session must be built first and
    // destroyed last. The destructor detaches the renderer before it takes the stage away, so the
    // stage is not changed under an attached renderer.
    struct GLBenchWindow
    {
        explicit GLBenchWindow (int numPads) : session (numPads)
        {
            field.fitMode = gd_touchfield::TouchField::fit;
            window.setBounds (0, 0, glFieldWidthPx, glFieldHeightPx);
            window.addAndMakeVisible (field);
            field.setBounds (window.getLocalBounds());
            // OpenGL needs a native window to attach to, so the component goes on the desktop; 0
            // asks for no window style flags.
            window.addToDesktop (0);
            window.setVisible (true);
        }

        ~GLBenchWindow()
        {
            field.detachRenderer();
            field.setGLStage (nullptr);
        }

        GLBenchSession session;
        gd_touchfield::TouchField field { session };
        juce::Component window;
    };

    // User plus system time of the whole process, including any rasteriser threads the driver runs
    // inside it. Only the difference between two readings is of use.
    double glBenchCpuSeconds()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return (double) usage.ru_utime.tv_sec + (double) usage.ru_utime.tv_usec * 1.0e-6
             + (double) usage.ru_stime.tv_sec + (double) usage.ru_stime.tv_usec * 1.0e-6;
    }

    // Reports the setting, without asking the driver. hardware_concurrency may return 0 where the
    // number of cores is unknown.
    double llvmpipeThreads()
    {
        const auto set = juce::SystemStats::getEnvironmentVariable ("LP_NUM_THREADS", {});
        return set.isNotEmpty() ? set.getDoubleValue() : (double) std::thread::hardware_concurrency();
    }

    // Looks only for a non-empty DISPLAY variable. On false the state is already marked as
    // skipped, so the caller must return without entering its loop.
    bool hasDisplay (benchmark::State& state)
    {
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
            return true;

        state.SkipWithError ("needs a display with OpenGL");
        return false;
    }

    void glFrameTime (benchmark::State& state)
    {
        juce::ScopedJuceInitialiser_GUI juce;

        if (! hasDisplay (state))
            return;

        for (auto _ : state)
        {
            GLBenchWindow shown ((int) state.range (0));
            FrameStartStage stage;
            std::mutex lock;
            std::vector<double> frameMs;

            shown.field.setGLStage (&stage);
            // Set before attachRenderer, so that the hook is in place when the renderer is created
            // and can install onFrameDrawn on it.
            shown.field.onRendererCreated = [&] (gd_touchfield::GLTouchFieldRenderer& r)
            {
                r.onFrameDrawn = [&] (juce::uint32, int, int)
                {
                    // Waits until the GPU has carried out the frame's commands; without it the
                    // time would end when they are merely submitted.
                    juce::gl::glFinish();
                    const auto ms = juce::Time::getMillisecondCounterHiRes() - stage.startMs.load();
                    // The lock keeps this push_back apart from the clear that ends the settling
                    // time.
                    const std::lock_guard<std::mutex> l (lock);
                    frameMs.push_back (ms);
                };
            };

            shown.field.attachRenderer();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (glSettleMs);
            { const std::lock_guard<std::mutex> l (lock); frameMs.clear(); }
            juce::MessageManager::getInstance()->runDispatchLoopUntil (glFrameRunMs);
            // The sorting and reading below take no lock, so they rely on no frame callback
            // running after this. The callbacks also refer to stage, lock and frameMs, which are
            // destroyed before shown because they are declared after it.
            shown.field.detachRenderer();

            std::sort (frameMs.begin(), frameMs.end());

            // With no frames, the index of the 95th percentile below would wrap around, since
            // size() - 1 is unsigned.
            if (frameMs.empty())
            {
                state.SkipWithError ("no frame was drawn");
                return;
            }

            // With 240 sorted frames the median is the value at index 120, the upper of the two
            // middle ones, and the 95th percentile is the one at index 228.
            state.counters["medianMs"] = frameMs[frameMs.size() / 2];
            state.counters["p95Ms"] = frameMs[std::min (frameMs.size() - 1, frameMs.size() * 95 / 100)];
            state.counters["frames"] = (double) frameMs.size();
            state.counters["pads"] = (double) state.range (0);
            state.counters["llvmpipeThreads"] = llvmpipeThreads();
        }
    }

    void glIdleCpu (benchmark::State& state)
    {
        juce::ScopedJuceInitialiser_GUI juce;

        if (! hasDisplay (state))
            return;

        const auto withRenderer = state.range (1) != 0;

        for (auto _ : state)
        {
            GLBenchWindow shown ((int) state.range (0));

            if (withRenderer)
                shown.field.attachRenderer();

            juce::MessageManager::getInstance()->runDispatchLoopUntil (glSettleMs);
            // Read after the settling time, so that opening the window and attaching the renderer
            // are not counted as idle load.
            const auto before = glBenchCpuSeconds();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (glIdleMs);
            const auto cpu = glBenchCpuSeconds() - before;

            // 0.5 CPU seconds over the 5 s run give 0.1. The value can exceed 1 when several
            // threads are busy.
            state.counters["cpuSecondsPerSecond"] = cpu / (glIdleMs / 1000.0);
            state.counters["renderer"] = withRenderer ? 1.0 : 0.0;
            state.counters["pads"] = (double) state.range (0);
            state.counters["llvmpipeThreads"] = llvmpipeThreads();
        }
    }
}

// One iteration is enough, as each runs for a fixed time. The results are in the counters, which
// another iteration would overwrite; the reported time mostly reflects the fixed run lengths.
BENCHMARK (glFrameTime)->Unit (benchmark::kSecond)->Iterations (1)->Arg (16)->Arg (64);
// Second argument: 1 with the OpenGL renderer attached, 0 on the software path
BENCHMARK (glIdleCpu)->Unit (benchmark::kSecond)->Iterations (1)->Args ({ 64, 1 })->Args ({ 64, 0 });
