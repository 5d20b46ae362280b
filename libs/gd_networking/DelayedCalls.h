#pragma once

#include <gd_networking/DeadlineTimer.h>

#include <functional>
#include <list>
#include <memory>

namespace gd_networking
{

/** Calls made once after a delay, owned by the object that asked for them: what is still waiting when the owner
    goes is dropped unrun, so nothing outlives it (a fire-and-forget framework timer would stay in the timer list
    past the owner, and past the end of a plug-in's life in its host).

    Message thread only.
*/
class DelayedCalls
{
public:
    DelayedCalls() = default;
    ~DelayedCalls()                                 { cancelAll(); }

    void callAfterDelay (int delayMs, std::function<void()> callback)
    {
        calls.push_back (std::make_unique<Call> (*this, std::move (callback)));
        calls.back()->self = std::prev (calls.end());
        calls.back()->startTimer (delayMs);
    }

    void cancelAll()                                { calls.clear(); }
    size_t getNumWaiting() const noexcept           { return calls.size(); }

private:
    struct Call : public DeadlineTimer
    {
        Call (DelayedCalls& o, std::function<void()> cb) : owner (o), callback (std::move (cb)) {}

        void deadlineReached() override
        {
            auto cb = std::move (callback);
            owner.calls.erase (self);      // destroys this object: touch nothing of it below
            cb();
        }

        DelayedCalls& owner;
        std::function<void()> callback;
        std::list<std::unique_ptr<Call>>::iterator self;
    };

    std::list<std::unique_ptr<Call>> calls;

    JUCE_DECLARE_NON_COPYABLE (DelayedCalls)
};

} // namespace gd_networking
