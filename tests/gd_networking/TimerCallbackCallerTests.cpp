/*
 * Exercises a queue of callbacks that threads post to an owner's callbackTimer and that a timer
 * empties on the JUCE message thread. A test posts with enqueue or enqueueUnhurried, then lets
 * passes happen by pumping the message loop, or forces one by calling timerCallback or runWaiting.
 * The test body acts as the message thread, so no timer pass can run until it pumps the loop.
 * Checks made before pumping therefore see the queue exactly as the posts left it.
 */
#include <gd_networking/TimerCallbackCaller.h>

#include "NetTestHelpers.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using gd_networking::TimerCallbackCaller;

namespace
{
    // Adds nothing to the base. Each test, and each table row, builds its own, because cancelAll
    // shuts an owner's queue for good and would spoil later checks.
    struct Owner : public TimerCallbackCaller
    {
    };

    // Collects values in the order callbacks ran. The lock covers both sides, so a callback run on
    // the wrong thread still gives a readable failure, and get returns a copy that can be compared
    // without holding the lock.
    struct CallbackRecorder
    {
        std::mutex lock;
        std::vector<int> ran;

        void add (int value)
        {
            std::lock_guard<std::mutex> guard (lock);
            ran.push_back (value);
        }

        std::vector<int> get()
        {
            std::lock_guard<std::mutex> guard (lock);
            return ran;
        }
    };
}

TEST (TimerCallbackCaller, postsFromSeveralThreadsRunInOrderOnTheMessageThread)
{
    Owner owner;
    CallbackRecorder recorder;
    std::vector<int> appendOrder;
    std::mutex appendLock;
    std::atomic<bool> offMessageThread { false };

    std::vector<std::thread> threads;

    for (int t = 0; t < 3; ++t)
    {
        threads.emplace_back ([&, t]
        {
            for (int i = 0; i < 50; ++i)
            {
                // Keeps the values distinct across threads: thread 0 posts 0 to 49, thread 1 posts
                // 1000 to 1049, thread 2 posts 2000 to 2049. A swap or a duplicate then shows up
                // in the comparison.
                const auto value = t * 1000 + i;

                // The lock makes the order of appends observable; enqueue takes its own.
                std::lock_guard<std::mutex> guard (appendLock);
                appendOrder.push_back (value);
                // Takes value by copy, since the callback runs long after this loop step has
                // ended. The recorder and the flag are locals of the test, so references to them
                // hold.
                owner.callbackTimer.enqueue ([&recorder, &offMessageThread, value]
                {
                    if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
                        offMessageThread = true;

                    recorder.add (value);
                });
            }
        });
    }

    // After the joins nothing writes appendOrder, so it can be read below without appendLock.
    for (auto& t : threads)
        t.join();

    // Three threads with 50 posts each make 150.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return recorder.get().size() == 150; }, 3000));
    EXPECT_EQ (recorder.get(), appendOrder);
    EXPECT_FALSE (offMessageThread.load());
}

TEST (TimerCallbackCaller, aCallbackPostedByACallbackRunsInTheSamePassAfterTheQueuedOnes)
{
    Owner owner;
    CallbackRecorder recorder;

    // Callback 1 posts 3 while 2 is already queued, so 3 lands behind 2 and the single pass must
    // yield 1, 2, 3. A pass that took only the callbacks present at its start would stop at 2.
    owner.callbackTimer.enqueue ([&]
    {
        recorder.add (1);
        owner.callbackTimer.enqueue ([&] { recorder.add (3); });
    });
    owner.callbackTimer.enqueue ([&] { recorder.add (2); });

    // One direct pass, as the timer would run it.
    owner.callbackTimer.timerCallback();

    EXPECT_EQ (recorder.get(), (std::vector<int> { 1, 2, 3 }));
}

TEST (TimerCallbackCaller, cancelAllDropsTheQueueAndReleasesWhatItCaptured)
{
    Owner owner;
    std::atomic<int> runs { 0 };
    // Each of the ten queued callbacks holds a copy of the token, so watch tells whether the
    // callbacks themselves were destroyed, not just skipped.
    auto token = std::make_shared<int> (7);
    std::weak_ptr<int> watch = token;

    for (int i = 0; i < 10; ++i)
        owner.callbackTimer.enqueue ([&runs, token] { ++runs; });

    // Gives up the test's own reference. From here only the queue keeps the token alive, which
    // makes the expiry after cancelAll meaningful.
    token.reset();
    EXPECT_FALSE (watch.expired());

    owner.callbackTimer.cancelAll();
    EXPECT_TRUE (watch.expired());

    // Posted after cancelAll, as a socket thread might: never runs.
    std::thread late ([&] { owner.callbackTimer.enqueue ([&runs] { ++runs; }); });
    late.join();

    // Pumps the loop long enough for a wrongly started timer to fire before the count is checked.
    tavo_test::runMessageLoopFor (150);
    EXPECT_EQ (runs.load(), 0);
}

TEST (TimerCallbackCaller, anOwnerDestroyedWithCallbacksQueuedDestroysThemUnrun)
{
    std::atomic<int> runs { 0 };
    auto token = std::make_shared<int> (1);
    std::weak_ptr<int> watch = token;

    {
        Owner owner;
        owner.callbackTimer.enqueue ([&runs, token] { ++runs; });
        // With this reference gone, the queued callback is the last holder, so expiry after the
        // block proves that the owner's destruction released it.
        token.reset();
    }

    EXPECT_TRUE (watch.expired());
    tavo_test::runMessageLoopFor (100);
    EXPECT_EQ (runs.load(), 0);
}

TEST (TimerCallbackCaller, theTimerRunsOnlyWhileCallbacksWait)
{
    Owner owner;
    EXPECT_FALSE (owner.callbackTimer.isTimerRunning()) << "nothing posted: no passes";

    std::atomic<int> ran { 0 };
    std::thread poster ([&] { owner.callbackTimer.enqueue ([&] { ++ran; }); });
    poster.join();
    // Holds without a race: the pass that could empty the queue and stop the timer needs the
    // message loop, which has not been pumped yet.
    EXPECT_TRUE (owner.callbackTimer.isTimerRunning()) << "a post from another thread starts the passes";

    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return ran.load() == 1; }, 3000));
    // Waits again instead of checking at once, because the pass that ran the callback leaves the
    // timer going and a later, empty pass stops it.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return ! owner.callbackTimer.isTimerRunning(); }, 3000))
        << "the pass that finds nothing stops them";

    owner.callbackTimer.enqueue ([&] { ++ran; });
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return ran.load() == 2; }, 3000)) << "and a later post starts them again";

    owner.callbackTimer.cancelAll();
    owner.callbackTimer.enqueue ([&] { ++ran; });
    EXPECT_FALSE (owner.callbackTimer.isTimerRunning()) << "cancelled: posts never start them";
}

TEST (TimerCallbackCaller, anUnhurriedCallbackWaitsForAPassThatSomethingElseStarts)
{
    struct Case
    {
        const char* name;
        bool hurriedPostFollows;    // a post that starts the passes, from another thread
        bool ownerRunsWaiting;      // the owner's own beat, on the message thread
        std::vector<int> expected;
    };

    // In the second row the hurried 2 starts a pass that also takes the waiting 1, in posting
    // order. In the last row runWaiting takes both before the loop is pumped, and the timer pass
    // that follows finds nothing, so neither runs twice.
    const Case cases[] = {
        { "alone",                   false, false, {} },
        { "a post starts a pass",    true,  false, { 1, 2 } },
        { "the owner runs it",       false, true,  { 1 } },
        { "both, each runs it once", true,  true,  { 1, 2 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Owner owner;
        CallbackRecorder recorder;

        std::thread poster ([&] { owner.callbackTimer.enqueueUnhurried ([&] { recorder.add (1); }); });
        poster.join();
        EXPECT_FALSE (owner.callbackTimer.isTimerRunning()) << "an unhurried post starts no pass";

        tavo_test::runMessageLoopFor (150);
        EXPECT_TRUE (recorder.get().empty()) << "nor does it run within a period by itself";

        if (c.hurriedPostFollows)
        {
            std::thread other ([&] { owner.callbackTimer.enqueue ([&] { recorder.add (2); }); });
            other.join();
        }

        if (c.ownerRunsWaiting)
            owner.callbackTimer.runWaiting();

        tavo_test::runMessageLoopFor (150);
        EXPECT_EQ (recorder.get(), c.expected) << "what waits runs once, in the order it was posted";
        EXPECT_FALSE (owner.callbackTimer.isTimerRunning());
    }
}

// Covers both orders: a callback queued before cancelAll is dropped, and one posted after it is
// refused, so neither call to runWaiting finds work.
TEST (TimerCallbackCaller, runWaitingRunsNothingAfterCancelAll)
{
    Owner owner;
    std::atomic<int> ran { 0 };
    owner.callbackTimer.enqueueUnhurried ([&] { ++ran; });
    owner.callbackTimer.cancelAll();
    owner.callbackTimer.runWaiting();
    owner.callbackTimer.enqueueUnhurried ([&] { ++ran; });
    owner.callbackTimer.runWaiting();
    EXPECT_EQ (ran.load(), 0);
}
