#pragma once

#include <gd_usblink/ByteStream.h>
#include <gd_usblink/Hello.h>
#include <gd_usblink/LinkFrame.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace gd_usblink
{

/** One live framed connection to a device. It sends its hello at once, answers a restarted far end's hello,
    pings, closes itself when the far end falls silent, and hands data frames to its listener. Reader, writer and
    (optionally) quiet-notice threads of its own each hold the link alive until they end.

    send, close, setListener, info: any thread. Listener calls run on the reader thread (linkClosed on whichever
    thread closes), always under the listener lock.
*/
class Link : public std::enable_shared_from_this<Link>
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void helloReceived (Link& link) = 0;
        virtual void frameReceived (Link& link, const juce::MemoryBlock& payload) = 0;
        virtual void linkClosed (Link& link) = 0;
        virtual void linkQuiet (Link& link) = 0;
    };

    struct Info
    {
        juce::String kind, id;
        juce::String name, platform, app, appVersion;
        int protocol = 0;
        bool helloReceived = false;
    };

    /** How many worker threads of a link still run; Host::stop waits on it. */
    struct Threads
    {
        std::mutex lock;
        std::condition_variable changed;
        int running = 0;

        /** True when none runs any more by the deadline (high-resolution milliseconds). */
        bool waitUntilFinished (double deadlineMs);
    };

    static constexpr size_t maxQueuedBytes = 33554432;  // 32 MiB
    static constexpr int readWaitMs = 100;
    static constexpr int writerWakeMs = 100;
    static constexpr int quietCheckMs = 50;

    static std::shared_ptr<Link> create (std::shared_ptr<ByteStream> stream, const juce::String& kind,
                                         const juce::String& id, const Hello& localHello,
                                         const LinkOptions& options, Listener* listener);
    ~Link();

    /** Queues a frame. False after close, for a payload over 16 MiB, or when the queue would pass 32 MiB. */
    bool send (juce::uint8 kind, const void* data, size_t size);

    void close();
    bool isClosed() const noexcept      { return closed.load(); }
    bool isTimedOut();

    /** Once it returns, no call to the old listener runs or will start. */
    void setListener (Listener* newListener);

    Info info();

    std::shared_ptr<Threads> getThreads() const     { return threads; }

private:
    Link (std::shared_ptr<ByteStream>, const juce::String& kind, const juce::String& id, const Hello&, const LinkOptions&);

    void readerThread();
    void writerThread();
    void quietNoticeThread();
    /** False where the system gives no thread. */
    bool startThread (void (Link::*body)());
    void handleFrame (Frame&& frame);
    bool queueEncoded (std::vector<juce::uint8>&& bytes);

    const std::shared_ptr<ByteStream> stream;
    const LinkOptions options;
    Hello localHello;

    std::mutex stateLock;
    juce::String kind, id;
    Hello peerHello;
    bool helloReceived = false;
    double lastReceivedMs = 0.0;
    bool quietNoticed = false;

    std::mutex writeLock;
    std::condition_variable writeWake;
    std::deque<std::vector<juce::uint8>> sendQueue;
    size_t queuedBytes = 0;

    std::recursive_mutex listenerLock;
    Listener* listener = nullptr;
    bool closedNotified = false;

    std::atomic<bool> closed { false };

    FrameReader reader;  // reader thread only
    std::shared_ptr<Threads> threads;

    JUCE_DECLARE_NON_COPYABLE (Link)
};

} // namespace gd_usblink
