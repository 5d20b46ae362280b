#pragma once

#include <gd_networking/Peer.h>

#include <concurrentqueue/concurrentqueue.h>
#include <concurrentqueue/lightweightsemaphore.h>

namespace gd_networking
{

/** What arrives through a USB relay link, handed to the peer's receive paths on a thread of its own, as if the
    peer's own sockets had received it. Started only while a relay link is attached; until then, and once
    stopped, everything posted is dropped.

    post: any thread. start and stop: the owner's thread.
*/
class Peer::RelayInbox : private juce::Thread
{
public:
    struct Item
    {
        juce::uint8 kind = RelayFrame::tcpMessage;
        juce::MemoryBlock payload;
        Address sender;
        bool wakeOnly = false;
    };

    /** 2000 ms: a handler that is still busy then is waited for all the same (see stop). */
    static constexpr int stopWaitMs = 2000;
    /** A waiter spins this often before it blocks on the system's semaphore. */
    static constexpr int semaphoreSpins = 10000;

    explicit RelayInbox (Peer& owner);
    ~RelayInbox() override;

    /** Starts the thread and accepts items. */
    void start();

    /** Queues a TCP message; dropped unless accepting. */
    void post (juce::MemoryBlock payload, const Address& sender);

    /** Queues what the relay received of the given kind (1 to 3); dropped unless accepting. */
    void postKind (juce::uint8 kind, juce::MemoryBlock payload, const Address& sender);

    /** Stops accepting, ends the thread and drops what is still queued. Returns at once when the thread never ran. */
    void stop();

    bool isAccepting() const noexcept   { return accepting.load(); }
    bool isRunning() const              { return isThreadRunning(); }
    using juce::Thread::getThreadName;

private:
    void run() override;

    Peer& peer;
    moodycamel::ConcurrentQueue<Item> queue;
    moodycamel::LightweightSemaphore queued { 0, semaphoreSpins };
    std::atomic<bool> accepting { false };
};

} // namespace gd_networking
