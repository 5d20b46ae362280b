// The shader warm-up's pass in a hidden OpenGL context of the test display (Mesa's software driver), its 4000 ms
// fallback without a context, and an editor closed before the warm-up reports.

#include "ChromeTestSupport.h"

#include <ui/chrome/ShaderWarmup.h>

#include <gd_touchfield/ShaderCache.h>

using namespace chrome_test;

namespace
{
    // Shorter than the warm-up's 4000 ms fallback, so a done call that arrives within this wait
    // comes from the pass itself and not from giving up.
    constexpr int contextWaitMs = 3000;

    // Becomes the process's current JUCE logger for as long as it lives. JUCE keeps only a raw
    // pointer to it, so the destructor has to clear that pointer before the object goes.
    class RecordingLogger : public juce::Logger
    {
    public:
        RecordingLogger()   { juce::Logger::setCurrentLogger (this); }
        ~RecordingLogger() override  { juce::Logger::setCurrentLogger (nullptr); }

        void logMessage (const juce::String& message) override
        {
            // A message is logged on the thread that writes it, which can be the OpenGL thread,
            // while the test reads the lines on its own.
            const juce::ScopedLock lock (linesLock);
            lines.add (message);
        }

        // Matches a whole line exactly, so a changed word in the logged text fails the test that
        // looks for it.
        bool has (const juce::String& line) const
        {
            const juce::ScopedLock lock (linesLock);
            return lines.contains (line);
        }

    private:
        juce::CriticalSection linesLock;
        juce::StringArray lines;
    };

    // GoogleTest builds a fresh fixture for each test, so the count starts at 0 and the log empty.
    // The warm-ups are locals of the test bodies and are gone before the logger and the counter
    // that onDone reaches through this.
    struct ShaderWarmupTest : testing::Test
    {
        RecordingLogger log;
        int doneCalls = 0;

        std::unique_ptr<ShaderWarmup> make (ShaderWarmup::ShaderCache cache)
        {
            auto warmup = std::make_unique<ShaderWarmup> (std::move (cache));
            warmup->onDone = [this] { ++doneCalls; };
            return warmup;
        }

        /** Shown as the editor shows it: a visible 1 x 1 child at the window's corner */
        std::unique_ptr<TestWindow> windowFor (ShaderWarmup& warmup)
        {
            auto window = std::make_unique<TestWindow> (juce::Rectangle<int> { 100, 100, 200, 100 });
            window->addAndMakeVisible (warmup);
            warmup.setBounds (0, 0, 1, 1);
            return window;
        }

        /** The process's shader cache in a data folder of its own; the folder goes back as it was however the test
            ends
        */
        struct PlaySurfaceCache
        {
            // A name not yet in use, so the cache starts empty and the file counts are those of
            // this test alone.
            juce::File data = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getNonexistentChildFile ("shader-warmup-test", {}, false);
            juce::String previous;

            PlaySurfaceCache()
            {
                {
                    // The inner block releases the lock before the calls below. A juce::SpinLock
                    // is not re-entrant: code that took it again on this thread would spin for
                    // ever.
                    const juce::SpinLock::ScopedLockType lock (gd_touchfield::shaderCacheLock());
                    previous = gd_touchfield::shaderCacheFolder();
                }
                // An EXPECT, because the ASSERT macros return from the function and cannot be used
                // in a constructor.
                EXPECT_TRUE (data.createDirectory());
                gd_touchfield::setShaderCacheFolder (data);
            }

            ~PlaySurfaceCache()
            {
                {
                    const juce::SpinLock::ScopedLockType lock (gd_touchfield::shaderCacheLock());
                    gd_touchfield::shaderCacheFolder() = previous;
                }
                // Deleted after the old folder is back in place, so the cache setting does not
                // point at a folder that is gone.
                data.deleteRecursively();
            }

            juce::File folder() const   { return data.getChildFile ("Shader Cache"); }
            int files() const           { return folder().findChildFiles (juce::File::findFiles, false, "*.glbin").size(); }
        };

        /** One pass of the play surface's real cache; seen gets what the warm-up shows after each program. The
            warm-up's (total, done) at its end.
        */
        std::pair<int, int> playSurfacePass (std::vector<std::pair<int, int>>& seen)
        {
            // Declared ahead of the wrapper below, which captures it by reference and reads it
            // during the pass. It is still null here and must be set before start().
            std::unique_ptr<ShaderWarmup> warmup;
            auto cache = ShaderWarmup::touchFieldShaderCache();
            // The real function is copied out first and captured by value, so the wrapper that
            // replaces it calls the original and not itself.
            const auto warmUp = cache.warmUpShaders;
            cache.warmUpShaders = [&, warmUp] (juce::OpenGLContext& context, const std::function<void (int, int, bool)>& progress)
            {
                warmUp (context, [&] (int index, int count, bool built)
                {
                    // Reported before the reading, so each entry in seen already includes the
                    // program it follows.
                    progress (index, count, built);
                    seen.push_back (warmup->progress());
                });
            };

            // doneCalls keeps rising over the passes of one test: a second pass starts at 1 and
            // waits for 2.
            const auto callsBefore = doneCalls;
            warmup = make (cache);
            auto window = windowFor (*warmup);
            warmup->start();
            EXPECT_TRUE (runFor ([&] { return doneCalls == callsBefore + 1; }, 60000));
            // The 60000 ms wait is longer than the fallback, so the done call alone does not prove
            // that a pass ran; a created context rules the fallback out.
            EXPECT_TRUE (warmup->contextCreated.load());
            // Read from the counters themselves, since progress() is back at (0, 0) once the
            // warm-up has finished.
            return { warmup->total.load(), warmup->done.load() };
        }
    };
}

TEST_F (ShaderWarmupTest, aPassCountsTheProgramsBuiltFromSourceOnTheOpenGLThread)
{
    // Atomic because the OpenGL thread writes them and the test thread reads them.
    std::atomic<bool> ranWithContext { false };
    std::atomic<bool> ranOffMessageThread { false };
    std::vector<std::pair<int, int>> seen;
    std::unique_ptr<ShaderWarmup> warmup;

    ShaderWarmup::ShaderCache cache;
    cache.canCacheShaders = [] { return true; };
    cache.countShadersToWarm = [] { return 2; };    // of three programs, one is in the cache already
    cache.warmUpShaders = [&] (juce::OpenGLContext& context, const std::function<void (int, int, bool)>& progress)
    {
        // glGetString gives a version only with a live context current on the calling thread, so
        // this checks more than the pointer.
        ranWithContext = juce::OpenGLContext::getCurrentContext() == &context
                      && juce::gl::glGetString (juce::gl::GL_VERSION) != nullptr;
        ranOffMessageThread = ! juce::MessageManager::getInstance()->isThisTheMessageThread();

        for (int i = 0; i < 3; ++i)
        {
            // Program 1 is reported as loaded, not built, so it leaves the count alone: 1 of 2,
            // still 1 of 2, then 2 of 2.
            progress (i, 3, i != 1);
            seen.push_back (warmup->progress());
        }
    };

    warmup = make (cache);
    auto window = windowFor (*warmup);
    warmup->start();

    ASSERT_TRUE (runFor ([&] { return doneCalls == 1; }, contextWaitMs));
    EXPECT_TRUE (ranWithContext);
    EXPECT_TRUE (ranOffMessageThread);
    EXPECT_EQ (seen, (std::vector<std::pair<int, int>> { { 1, 2 }, { 1, 2 }, { 2, 2 } }));
    EXPECT_EQ (warmup->done.load(), 2);
    EXPECT_EQ (warmup->progress(), (std::pair<int, int> { 0, 0 }));
    EXPECT_FALSE (warmup->isVisible());

    // Time for a second done call, should one be queued, to arrive and be counted.
    tavo_test::runMessageLoopFor (100);
    EXPECT_EQ (doneCalls, 1);
}

TEST_F (ShaderWarmupTest, aDriverWithoutProgramBinariesFinishesAtOnceWithNothingToCount)
{
    ShaderWarmup::ShaderCache cache;
    cache.canCacheShaders = [] { return false; };
    // Not 0, so that the total of 0 below shows this count was left out.
    cache.countShadersToWarm = [] { return 5; };
    cache.warmUpShaders = [] (juce::OpenGLContext&, const std::function<void (int, int, bool)>&) { FAIL() << "nothing to warm"; };

    auto warmup = make (cache);
    auto window = windowFor (*warmup);
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    warmup->start();

    ASSERT_TRUE (runFor ([&] { return doneCalls == 1; }, contextWaitMs));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - startMs, (double) ShaderWarmup::fallbackMs);
    EXPECT_TRUE (warmup->contextCreated.load());
    EXPECT_EQ (warmup->total.load(), 0);
    EXPECT_EQ (warmup->progress(), (std::pair<int, int> { 0, 0 }));
    EXPECT_TRUE (log.has ("ShaderWarmup: this driver keeps no shader binaries, nothing to warm"));
}

TEST_F (ShaderWarmupTest, withoutAContextItGivesUpAfter4000Ms)
{
    ShaderWarmup::ShaderCache cache;
    cache.canCacheShaders = [] { return true; };

    // Never shown on the display: its context is never created
    auto warmup = make (cache);
    // It has bounds but no window, so only the fallback can end the wait.
    warmup->setBounds (0, 0, 1, 1);
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    warmup->start();

    ASSERT_TRUE (runFor ([&] { return doneCalls == 1; }, ShaderWarmup::fallbackMs + 2000));
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - startMs;
    // The 50 ms allow for small differences between the timer and this clock.
    EXPECT_GE (elapsed, (double) ShaderWarmup::fallbackMs - 50.0);
    EXPECT_FALSE (warmup->contextCreated.load());
    EXPECT_TRUE (warmup->finished.load());
    EXPECT_TRUE (log.has ("ShaderWarmup: no OpenGL context after 4000 ms, not warming"));
}

TEST_F (ShaderWarmupTest, anEditorClosedBeforeTheFinishArrivesHearsNothing)
{
    ShaderWarmup::ShaderCache cache;
    auto warmup = make (cache);
    // Both finishes come before the message loop runs again, and the warm-up is destroyed in
    // between. The count of 0 shows that finish() does not call onDone directly and that nothing
    // left in the queue reaches the deleted object's callback.
    warmup->finish();
    warmup->finish();
    warmup.reset();

    tavo_test::runMessageLoopFor (100);
    EXPECT_EQ (doneCalls, 0);
}

TEST_F (ShaderWarmupTest, thePlaySurfaceCacheIsFilledByTheFirstPassAndLeavesNothingForTheSecond)
{
    PlaySurfaceCache cache;

    std::vector<std::pair<int, int>> first, second;
    EXPECT_EQ (playSurfacePass (first), (std::pair<int, int> { 12, 12 }));
    ASSERT_EQ (first.size(), 12u);
    EXPECT_EQ (first.front(), (std::pair<int, int> { 1, 12 })) << "the count is shown while the programs compile";
    EXPECT_EQ (first.back(), (std::pair<int, int> { 12, 12 }));
    EXPECT_EQ (cache.files(), 12);

    EXPECT_EQ (playSurfacePass (second), (std::pair<int, int> { 0, 0 }));
    // Twelve entries of (0, 0): each program is still reported, but none as built.
    EXPECT_EQ (second, (std::vector<std::pair<int, int>> (12, { 0, 0 }))) << "everything came from the cache: no count";
    EXPECT_EQ (cache.files(), 12);
}

TEST_F (ShaderWarmupTest, programsWhoseCacheFilesCannotLoadAreCountedAsTheyCompile)
{
    PlaySurfaceCache cache;
    std::vector<std::pair<int, int>> filled, seen;
    ASSERT_EQ (playSurfacePass (filled), (std::pair<int, int> { 12, 12 }));

    // Two files cut short, as a write that never reached the disk whole leaves them
    auto files = cache.folder().findChildFiles (juce::File::findFiles, false, "*.glbin");
    // A directory search promises no order; sorting makes the picks below depend on the names
    // alone.
    files.sort();
    ASSERT_EQ (files.size(), 12);
    for (const auto& file : { files[3], files[8] })
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        // The file keeps its name and loses half its bytes, so a check that it exists would still
        // find it.
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize() / 2));
    }

    EXPECT_EQ (playSurfacePass (seen), (std::pair<int, int> { 2, 2 }));
    ASSERT_EQ (seen.size(), 12u);
    EXPECT_EQ (seen.back(), (std::pair<int, int> { 2, 2 })) << "the count is shown while they compile";
    EXPECT_EQ (cache.files(), 12);
}
