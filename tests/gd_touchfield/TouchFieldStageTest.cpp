// An editor panel installs and removes its OpenGL stage on the message thread while the renderer's thread uses
// it under the field's stage lock: the renderer sees either a whole stage or none.

#include "TouchFieldTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
    using namespace touchfield_test;
    using gd_touchfield::TouchField;

    struct CountingStage : TouchField::GLStage
    {
        void prepareFrame (double, float, float, std::vector<float>&, std::vector<TouchField::StageEmitter>&) override {}
        bool wantsSceneTexture() override   { return ++calls > 0; }
        void compositeScene (juce::uint32, juce::uint32, int, int, float, float, double) override {}
        void releaseGL() override {}

        int calls = 0;   // only touched under the stage lock
    };

    TEST (TouchFieldStage, aStageChangesHandsWhileTheRendererUsesItUnderTheLock)
    {
        ShownSession session ("");
        TouchField field (session.processor);
        CountingStage first, second;
        std::atomic<bool> stop { false };
        std::atomic<int> frames { 0 };
        int framesWithAStage = 0;

        // The renderer's side: each frame calls the stage it finds, holding the lock as the renderer does
        std::thread renderer ([&]
        {
            while (! stop.load (std::memory_order_relaxed))
            {
                const juce::SpinLock::ScopedLockType lock (field.getStageLock());

                if (auto* stage = field.getGLStageWhileLocked())
                    framesWithAStage += stage->wantsSceneTexture() ? 1 : 0;

                // Relaxed: the count orders nothing, so that only the stage lock can order the two threads
                frames.fetch_add (1, std::memory_order_relaxed);
            }
        });

        // Changes go on until the renderer has drawn enough frames meanwhile, however late its thread starts
        constexpr int changes = 20000;
        constexpr int framesMeanwhile = 20000;

        for (int i = 0; i < changes || frames.load (std::memory_order_relaxed) < framesMeanwhile; ++i)
            field.setGLStage (i % 3 == 0 ? nullptr : (i % 3 == 1 ? static_cast<TouchField::GLStage*> (&first) : &second));

        field.setGLStage (nullptr);
        stop = true;
        renderer.join();

        const juce::SpinLock::ScopedLockType lock (field.getStageLock());
        EXPECT_EQ (field.getGLStageWhileLocked(), nullptr) << "null removes the stage";
        EXPECT_EQ (first.calls + second.calls, framesWithAStage);
    }
}
