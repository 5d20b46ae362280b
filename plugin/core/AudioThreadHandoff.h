#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <memory>

/** Hands objects built on the message thread to the audio thread by an atomic swap, and takes the replaced
    ones back to be freed on the message thread, so that the audio thread neither waits nor frees.

    One publisher (the message thread) and one user (the audio thread). The audio thread uses what `acquire`
    returns until its next `acquire`; the message thread may read the latest object it published, which stays
    alive until something newer has replaced it on the audio thread and been collected.
*/
template <typename ObjectType>
class AudioThreadHandoff
{
public:
    AudioThreadHandoff() = default;

    /** The audio thread must have stopped using the objects. */
    ~AudioThreadHandoff()
    {
        delete pending.exchange (nullptr);
        delete active;
        collectGarbage();
    }

    /** Message thread: makes the object the next one the audio thread takes. */
    void publish (std::unique_ptr<ObjectType> next)
    {
        latest = next.get();

        // An object that the audio thread never took can go at once.
        delete pending.exchange (next.release(), std::memory_order_acq_rel);
        collectGarbage();
    }

    /** Message thread: the object published last, or nullptr. */
    ObjectType* getLatest() const noexcept     { return latest; }

    /** Message thread: frees the objects the audio thread has given back. */
    void collectGarbage()
    {
        const auto scope = retiredFifo.read (retiredFifo.getNumReady());

        for (auto i = scope.startIndex1; i < scope.startIndex1 + scope.blockSize1; ++i)
            delete std::exchange (retired[(size_t) i], nullptr);

        for (auto i = scope.startIndex2; i < scope.startIndex2 + scope.blockSize2; ++i)
            delete std::exchange (retired[(size_t) i], nullptr);
    }

    /** Whether something published waits for the audio thread to take it, or something it gave back waits
        for collectGarbage. Message thread; the audio thread may change the answer from false to true only
        while an object is pending.
    */
    bool hasUncollected() const noexcept
    {
        return pending.load (std::memory_order_acquire) != nullptr || retiredFifo.getNumReady() > 0;
    }

    /** Audio thread: takes a newly published object when there is one, and returns the one to use now. */
    ObjectType* acquire() noexcept
    {
        // While the message thread has not collected the given-back objects, the old one stays in use.
        if (pending.load (std::memory_order_acquire) != nullptr && retiredFifo.getFreeSpace() > 0)
        {
            if (auto* next = pending.exchange (nullptr, std::memory_order_acq_rel))
            {
                if (active != nullptr)
                {
                    const auto scope = retiredFifo.write (1);
                    retired[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)] = active;
                }

                active = next;
            }
        }

        return active;
    }

    /** Audio thread: the object in use, without taking a new one. */
    ObjectType* getActive() const noexcept     { return active; }

private:
    static constexpr int retiredCapacity = 64;

    std::atomic<ObjectType*> pending { nullptr };
    ObjectType* active = nullptr;
    ObjectType* latest = nullptr;

    juce::AbstractFifo retiredFifo { retiredCapacity };
    std::array<ObjectType*, retiredCapacity> retired {};

    JUCE_DECLARE_NON_COPYABLE (AudioThreadHandoff)
};
