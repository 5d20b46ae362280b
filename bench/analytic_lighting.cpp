// The analytic lighting on the display's OpenGL driver: the time of a lit frame with 16 pads in mode 3 at two
// output sizes, the bake of 16 pads, and the twelve programs compiled and loaded from the program cache.
// Needs DISPLAY (Xvfb with Mesa llvmpipe in CI); the figures are CPU rendering figures there.
#include <gd_touchfield/AnalyticLightPass.h>
#include <gd_touchfield/ShaderCache.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <atomic>

namespace
{
    using namespace juce::gl;
    using gd_touchfield::AnalyticLightPass;

    // Lends the benchmarks a thread with a current OpenGL context: the constructor opens a small
    // window and waits for its context, then run() passes work to the context's thread. Construct
    // and use it on the message thread, because both waits run the message loop.
    class GLHost : private juce::OpenGLRenderer
    {
    public:
        GLHost()
        {
            window.setBounds (20, 20, 32, 32);
            // The renderer and the version have to be set before attachTo(), which starts the
            // context.
            context.setRenderer (this);
            context.setOpenGLVersionRequired (juce::OpenGLContext::openGL3_2);
            context.setComponentPaintingEnabled (false);
            context.setContinuousRepainting (false);
            context.attachTo (window);
            window.addToDesktop (0);
            window.setVisible (true);
            spinUntil ([this] { return created.load(); });
        }

        // Members end in reverse order, the window before the context, so the context has to let
        // go of the window here, while both still exist.
        ~GLHost() override { context.detach(); }

        void run (const std::function<void()>& f)
        {
            std::atomic<bool> done { false };
            // The false means that the call only queues the work; the message loop then keeps
            // running below while the GL thread is busy. Both f and done are captured by reference
            // and belong to this thread's stack.
            context.executeOnGLThread ([&] (juce::OpenGLContext&) { f(); done = true; }, false);
            spinUntil ([&] { return done.load(); });
        }

        juce::OpenGLContext context;

    private:
        static void spinUntil (const std::function<bool()>& predicate)
        {
            const auto end = juce::Time::getMillisecondCounter() + 120000;
            // Dispatches messages in slices of 5 ms instead of sleeping, since the window and its
            // context need the message thread to get going.
            while (! predicate() && juce::Time::getMillisecondCounter() < end)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }

        // Called on the GL thread while the message thread polls the flag, hence the atomic.
        void newOpenGLContextCreated() override { created = true; }
        void renderOpenGL() override {}
        void openGLContextClosing() override {}

        juce::Component window;
        std::atomic<bool> created { false };
    };

    // What all the benchmarks share: JUCE, a shader cache folder of their own and the GL host.
    // JUCE is declared first so that it starts before the others and ends after them.
    struct Session
    {
        juce::ScopedJuceInitialiser_GUI juce;
        juce::TemporaryFile cacheRoot;
        std::unique_ptr<GLHost> host;

        Session()
        {
            // TemporaryFile only picks a free name, so the folder has to be made here.
            cacheRoot.getFile().createDirectory();
            gd_touchfield::setShaderCacheFolder (cacheRoot.getFile());
            host = std::make_unique<GLHost>();
        }

        ~Session()
        {
            // The context goes first, so nothing on its thread is using the cache when the folder
            // is deleted. The deletion is recursive because TemporaryFile's own clean-up can't
            // remove a folder with files in it.
            host.reset();
            cacheRoot.getFile().deleteRecursively();
        }
    };

    // Made by the first benchmark that asks and kept until exit, so programs cached by one
    // benchmark are still there for the next.
    Session& session()
    {
        static Session s;
        return s;
    }

    // Lays the pads out in a 4 by 4 grid, row by row, with centres at 1/8, 3/8, 5/8 and 7/8 of
    // each side. At 320 by 180, pad 5 is centred on (120, 67.5) and reaches 22.4 to either side
    // and 12.6 up and down.
    std::vector<AnalyticLightPass::PadLight> sixteenPads (float w, float h)
    {
        std::vector<AnalyticLightPass::PadLight> pads;
        for (int i = 0; i < 16; ++i)
        {
            AnalyticLightPass::PadLight pad;
            pad.centreX = w * (0.125f + 0.25f * (float) (i % 4));
            pad.centreY = h * (0.125f + 0.25f * (float) (i / 4));
            pad.halfWidth = w * 0.07f;
            pad.halfHeight = h * 0.07f;
            // The sum can't spill into the alpha byte: the last pad, i = 15, gets 0xffd703e9.
            pad.colour = 0xff000000u | (juce::uint32) (0x305080 + i * 0x0b1d07);
            pad.intensity = 1.0f;
            pads.push_back (pad);
        }
        return pads;
    }

    gd_touchfield::PadLightingParams modeThree()
    {
        auto params = gd_touchfield::PadLightingParams::builtInLook();
        params.mode = 3;
        params.alSunIntensity = 1.0f;
        params.alSkyIntensity = 0.3f;
        params.alDownscale = 2;
        return params;
    }

    // Takes its own copy to sort, so the caller's order stays as it is; values must not be empty.
    // Of 40 times, p = 0.5 picks index 20 and p = 0.95 index 38, the second longest.
    double percentile (std::vector<double> values, double p)
    {
        std::sort (values.begin(), values.end());
        return values[(size_t) std::min ((double) values.size() - 1, p * (double) values.size())];
    }

    // One lit frame after the bake has settled; median and 95th percentile of the frame's GPU-finished time
    void BM_ModeThreeFrame (benchmark::State& state)
    {
        auto& s = session();
        const auto w = (int) state.range (0), h = (int) state.range (1);
        std::vector<double> times;

        s.host->run ([&]
        {
            GLuint grain = 0, texture = 0, framebuffer = 0;
            glGenTextures (1, &texture);
            glBindTexture (GL_TEXTURE_2D, texture);
            // Frames are drawn into a texture of the requested size, so the 32 by 32 window has no
            // bearing on the figures.
            glTexImage2D (GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            glGenFramebuffers (1, &framebuffer);
            glBindFramebuffer (GL_FRAMEBUFFER, framebuffer);
            glFramebufferTexture2D (GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);

            AnalyticLightPass pass (s.host->context, grain);
            pass.view = { 0.0f, 0.0f, (float) w, (float) h };
            const auto pads = sixteenPads ((float) w, (float) h);
            const auto params = modeThree();
            // Untimed frames until the fade is complete and no bake is under way, at most 60, so
            // that the timed frames don't include the bake.
            for (int i = 0; i < 60 && (pass.getOverallFade() < 1.0f || pass.isBaking()); ++i)
                pass.render (params, pads, {}, 0, (float) w, (float) h, framebuffer, w, h);

            for (auto _ : state)
            {
                const auto start = juce::Time::getMillisecondCounterHiRes();
                pass.render (params, pads, {}, 0, (float) w, (float) h, framebuffer, w, h);
                // GL calls may return before their work is done; without glFinish() the clock
                // could stop after the mere submission.
                glFinish();
                const auto ms = juce::Time::getMillisecondCounterHiRes() - start;
                times.push_back (ms);
                state.SetIterationTime (ms * 0.001);
            }

            // GL objects have to be released on this thread, while the context is current, so this
            // can't wait until after run().
            pass.releaseGL();
            glDeleteFramebuffers (1, &framebuffer);
            glDeleteTextures (1, &texture);
            glDeleteTextures (1, &grain);
        });

        state.counters["median_ms"] = percentile (times, 0.5);
        state.counters["p95_ms"] = percentile (times, 0.95);
    }

    // The whole bake of 16 pads in one frame (every program cached, so the first bake is drawn whole), with the
    // first frame's other work
    void BM_BakeSixteenPads (benchmark::State& state)
    {
        auto& s = session();
        const int w = 320, h = 180;

        s.host->run ([&]
        {
            GLuint grain = 0, texture = 0, framebuffer = 0;
            glGenTextures (1, &texture);
            glBindTexture (GL_TEXTURE_2D, texture);
            glTexImage2D (GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            glGenFramebuffers (1, &framebuffer);
            glBindFramebuffer (GL_FRAMEBUFFER, framebuffer);
            glFramebufferTexture2D (GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
            gd_touchfield::warmUpShaders (s.host->context, nullptr);
            const auto pads = sixteenPads ((float) w, (float) h);
            auto params = modeThree();
            // Overrides the sun and sky that modeThree() turns on.
            params.alSunIntensity = params.alSkyIntensity = 0.0f;
            params.alBounce = 0.0f;

            for (auto _ : state)
            {
                // A pass that has baked keeps its result, so each iteration needs a new one. Its
                // programs are built before the clock starts and its GL objects released after the
                // time is taken.
                AnalyticLightPass pass (s.host->context, grain);
                pass.view = { 0.0f, 0.0f, (float) w, (float) h };
                pass.ensureBuilt();
                const auto start = juce::Time::getMillisecondCounterHiRes();
                pass.render (params, pads, {}, 0, (float) w, (float) h, framebuffer, w, h);
                glFinish();
                state.SetIterationTime ((juce::Time::getMillisecondCounterHiRes() - start) * 0.001);
                pass.releaseGL();
            }

            glDeleteFramebuffers (1, &framebuffer);
            glDeleteTextures (1, &texture);
            glDeleteTextures (1, &grain);
        });
    }

    // All twelve programs compiled from source (no cache) or loaded from the cache
    void BM_TwelvePrograms (benchmark::State& state)
    {
        auto& s = session();
        const auto fromCache = state.range (0) != 0;
        // Remembered before the uncached case clears it, to be put back at the end.
        const auto folder = gd_touchfield::currentShaderCacheFolder();

        s.host->run ([&]
        {
            if (fromCache)
                gd_touchfield::warmUpShaders (s.host->context, nullptr);
            else
            {
                // The lock covers only the change of folder and is released before the timed loop.
                const juce::SpinLock::ScopedLockType lock (gd_touchfield::shaderCacheLock());
                gd_touchfield::shaderCacheFolder() = {};
            }

            for (auto _ : state)
            {
                const auto start = juce::Time::getMillisecondCounterHiRes();
                for (const auto& entry : gd_touchfield::lightingPrograms())
                {
                    auto program = gd_touchfield::buildProgramCached (s.host->context, entry.vertexSource(),
                                                                      entry.fragmentSource(),
                                                                      gd_touchfield::bindQuadAttribute, nullptr);
                    benchmark::DoNotOptimize (program);
                }
                state.SetIterationTime ((juce::Time::getMillisecondCounterHiRes() - start) * 0.001);
            }

            const juce::SpinLock::ScopedLockType lock (gd_touchfield::shaderCacheLock());
            // The cached case runs after the uncached one in the same session and needs the folder
            // back to load from.
            gd_touchfield::shaderCacheFolder() = folder.getFullPathName();
        });
    }
}

// With manual time only what SetIterationTime() was given counts, in seconds, so set-up inside the
// loops stays out. The arguments are the output's width and height.
BENCHMARK (BM_ModeThreeFrame)->Args ({ 320, 180 })->Args ({ 640, 360 })->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (40);
BENCHMARK (BM_BakeSixteenPads)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);
// Argument 0 compiles from source, 1 loads from the cache.
BENCHMARK (BM_TwelvePrograms)->Arg (0)->Arg (1)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
