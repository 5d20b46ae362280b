// The link host with its loopback TCP backend against a listener on 127.0.0.1 (inside the test's private network),
// and its stop when link threads hang.

#include "RawDevice.h"

#include <gd_usblink/Host.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace gd_usblink;
using namespace usblink_test;

namespace
{
    struct HostEvents : Host::Listener
    {
        void linkAdded (std::shared_ptr<Link> link) override    { const std::lock_guard<std::mutex> h (lock); events.push_back ("added " + link->info().id); }
        void linkRemoved (std::shared_ptr<Link> link) override  { const std::lock_guard<std::mutex> h (lock); events.push_back ("removed " + link->info().id); }

        // Returns a copy made under the lock, so the caller can go on comparing it while more
        // events arrive.
        std::vector<juce::String> get()     { const std::lock_guard<std::mutex> h (lock); return events; }

        std::mutex lock;
        std::vector<juce::String> events;
    };

    // With usbmux off, the result doesn't depend on devices attached to the machine. Each test
    // passes its own port, 17607 to 17610, so they don't meet each other's sockets.
    HostSettings loopbackOnly (int port)
    {
        HostSettings settings;
        settings.localHello = { "studio", "Linux", "GLIMMERDOVE", "0.8.3" };
        settings.port = port;
        settings.useUsbmux = false;
        settings.useLoopbackTcp = true;
        settings.linkOptions = { 250, 3000, 0 };
        return settings;
    }

    /** A stream whose reads ignore close and sleep on, as a driver that hangs would. */
    constexpr int hangMs = 4000;

    // Both calls count themselves before they sleep, so the counter tells how many threads are
    // already inside. `close` does nothing and can't wake them; they come back with a failure only
    // after `hangMs`.
    struct HangingStream : ByteStream
    {
        explicit HangingStream (std::atomic<int>& entered) : hung (entered) {}

        int read (void*, int, int) override             { ++hung; juce::Thread::sleep (hangMs); return -1; }
        bool writeAll (const void*, size_t) override    { ++hung; juce::Thread::sleep (hangMs); return false; }
        void close() override {}
        int preferredReadSize() const override  { return 16; }

        std::atomic<int>& hung;
    };
}

//==============================================================================
TEST (Host, loopbackLinksOnceToAListenerAndReconnectsAfterTheFarEndGoes)
{
    constexpr int port = 17607;
    juce::StreamingSocket listener;
    // Listening starts before the host does, so that its first attempt can already connect.
    ASSERT_TRUE (listener.createListener (port, "127.0.0.1"));

    HostEvents events;
    Host host (loopbackOnly (port));
    host.setListener (&events);
    host.start();
    host.start();  // a second start makes nothing more

    std::unique_ptr<juce::StreamingSocket> first (listener.waitForNextConnection());
    ASSERT_NE (first, nullptr);
    // The status is a heading line followed by an indented state. It is polled because the
    // listener can accept before the host has noted the connection.
    EXPECT_TRUE (waitUntil ([&] { return host.getStatusLines() == juce::StringArray { "loopback TCP (127.0.0.1:17607)", "  connected" }; }, 3000));

    // Two more passes of the backend while the link lives open nothing new
    EXPECT_NE (listener.waitUntilReady (true, 2300), 1);
    // A single "added" also shows that the link was not dropped and made again in the meantime.
    EXPECT_EQ (events.get(), (std::vector<juce::String> { "added 127.0.0.1:17607" }));

    // Only the far end closes; the listener stays open, so the host can notice the loss and
    // connect again by itself.
    first->close();
    std::unique_ptr<juce::StreamingSocket> second (listener.waitForNextConnection());
    ASSERT_NE (second, nullptr);
    // Accepting `second` doesn't mean that the host has reported it yet, hence the wait for the
    // third event before the order is compared.
    EXPECT_TRUE (waitUntil ([&] { return events.get().size() == 3; }, 2000));
    EXPECT_EQ (events.get(), (std::vector<juce::String> { "added 127.0.0.1:17607", "removed 127.0.0.1:17607", "added 127.0.0.1:17607" }));

    host.stop();
    // Read without waiting: the removal must have been reported by the time `stop` returns.
    EXPECT_EQ (events.get().back(), "removed 127.0.0.1:17607");
}

// Nothing listens on 17608, so the host must say so in its status and report no link.
TEST (Host, loopbackSaysNothingListensAndCreatesNothingWithBothBackendsOff)
{
    HostEvents events;
    Host host (loopbackOnly (17608));
    host.setListener (&events);
    host.start();
    EXPECT_TRUE (waitUntil ([&] { return host.getStatusLines() == juce::StringArray { "loopback TCP (127.0.0.1:17608)", "  nothing listening" }; }, 3000));
    host.stop();

    auto settings = loopbackOnly (17608);
    settings.useLoopbackTcp = false;
    Host idle (settings);
    idle.start();
    // With both backends off, `start` must leave the host unstarted and without status lines.
    EXPECT_FALSE (idle.isStarted());
    EXPECT_TRUE (idle.getStatusLines().isEmpty());
    EXPECT_TRUE (events.get().empty());
}

// The links are added by hand and the host is never started, so only their own threads are there
// to be waited for.
TEST (Host, stopWaitsAboutOneSecondInAllForHungLinkThreads)
{
    HostEvents events;
    Host host (loopbackOnly (17609));
    host.setListener (&events);

    // Three links with a reader and a writer each make the 6 awaited below.
    std::atomic<int> hung { 0 };

    for (int i = 0; i < 3; ++i)
        host.addLink (Link::create (std::make_shared<HangingStream> (hung), "test", juce::String (i), {}, {}, nullptr));

    // Every reader and writer is inside the stream before the stop (a thread not yet there would see the close)
    ASSERT_TRUE (waitUntil ([&] { return hung.load() >= 6; }, 2000)) << hung.load();

    const auto start = juce::Time::getMillisecondCounterHiRes();
    host.stop();
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;

    // Waited for them, but not until they ended
    EXPECT_GE (elapsed, 900.0) << elapsed;
    // The limit is 4000 - 500 = 3500 ms, short of a full sleep, so a stop that waits for the
    // threads to wake fails here.
    EXPECT_LT (elapsed, hangMs - 500.0) << elapsed;
    // Three "added" and three "removed": hung threads must not keep a link's removal from being
    // reported.
    EXPECT_EQ (events.get().size(), 6u);
}

TEST (Host, isLinkedPrunesClosedLinksAndMatchesKindAndIdExactly)
{
    HostEvents events;
    Host host (loopbackOnly (17610));
    host.setListener (&events);
    RawDevice device;
    auto link = Link::create (device.takeStream(), "tcp", "127.0.0.1:17610", {}, {}, nullptr);
    host.addLink (link);

    // Kind and id must both match, and case counts: "TCP" is not "tcp", and the same id under
    // "usbmux" is another link.
    EXPECT_TRUE (host.isLinked ("tcp", "127.0.0.1:17610"));
    EXPECT_FALSE (host.isLinked ("TCP", "127.0.0.1:17610"));
    EXPECT_FALSE (host.isLinked ("usbmux", "127.0.0.1:17610"));

    // Closes the link itself, not through the host. The next `isLinked` must already answer false,
    // and the removal is expected right after it, without a wait.
    link->close();
    EXPECT_FALSE (host.isLinked ("tcp", "127.0.0.1:17610"));
    EXPECT_EQ (events.get(), (std::vector<juce::String> { "added 127.0.0.1:17610", "removed 127.0.0.1:17610" }));
    EXPECT_EQ (host.getNumLinks(), 0u);
}
