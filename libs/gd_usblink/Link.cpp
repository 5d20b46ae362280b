/*
 * Carries frames over one byte stream with detached threads that share the link's state. The
 * reader feeds received bytes to the frame parser and handles each frame on its own thread;
 * senders on any thread only queue encoded bytes, which the writer takes in batches and writes
 * along with its pings. Separate locks guard the peer's state, the send queue and the listener,
 * and listener calls are made with neither of the first two held. Whichever thread first sees a
 * failure or a time-out calls close, which ends the stream and wakes the writer.
 */
#include <gd_usblink/Link.h>

#include <gd_networking/ReceivedJson.h>

#include <cstring>
#include <thread>

namespace gd_usblink
{

namespace
{
    double nowMs()    { return juce::Time::getMillisecondCounterHiRes(); }
}

bool Link::Threads::waitUntilFinished (double deadlineMs)
{
    std::unique_lock<std::mutex> hold (lock);

    // A wake-up may come while other threads still run, or for no reason, so the count and the
    // time left are worked out again on each pass.
    while (running > 0)
    {
        const auto left = deadlineMs - nowMs();

        if (left <= 0.0)
            return false;

        changed.wait_for (hold, std::chrono::microseconds ((juce::int64) (left * 1000.0)));
    }

    return true;
}

//==============================================================================
Link::Link (std::shared_ptr<ByteStream> s, const juce::String& k, const juce::String& i, const Hello& hello,
            const LinkOptions& o)
    : stream (std::move (s)), options (o), localHello (hello), kind (k), id (i), lastReceivedMs (nowMs()),
      threads (std::make_shared<Threads>())
{
}

Link::~Link()
{
    close();
}

std::shared_ptr<Link> Link::create (std::shared_ptr<ByteStream> stream, const juce::String& kind, const juce::String& id,
                                    const Hello& localHello, const LinkOptions& options, Listener* listener)
{
    // The shared pointer must exist before startThread, which calls shared_from_this, and the
    // listener is set before the threads run so that it misses no event.
    std::shared_ptr<Link> link (new Link (std::move (stream), kind, id, localHello, options));
    link->setListener (listener);

    // Queued before any thread runs: the hello is the first frame on the wire
    const auto json = localHello.toJson (false).toStdString();
    link->queueEncoded (encodeLinkFrame (Frame::hello, json.data(), json.size()));

    // A link without one of its threads could never carry anything: it is closed at once, and its backend,
    // which finds the device unlinked, connects again at its next try
    const auto started = link->startThread (&Link::readerThread)
                      && link->startThread (&Link::writerThread)
                      && (options.quietNoticeMs <= 0 || link->startThread (&Link::quietNoticeThread));

    if (! started)
        link->close();

    return link;
}

bool Link::startThread (void (Link::*body)())
{
    {
        // Counted before the thread exists: otherwise a waiter could see 0 and return while a
        // thread was just about to begin. The catch below takes the count back.
        const std::lock_guard<std::mutex> hold (threads->lock);
        ++threads->running;
    }

    try
    {
        // The thread holds the link through self, so the link cannot be destroyed while body runs.
        // Being detached, the thread cannot be joined; the count in record is what tells a waiter
        // that it has ended.
        std::thread ([self = shared_from_this(), record = threads, body]() mutable
        {
            (self.get()->*body)();

            // The link may go with this last pointer; the record outlives it for Host::stop's wait
            self.reset();

            const std::lock_guard<std::mutex> hold (record->lock);
            --record->running;
            record->changed.notify_all();
        }).detach();
    }
    catch (...)
    {
        // No thread to be had
        const std::lock_guard<std::mutex> hold (threads->lock);
        --threads->running;
        threads->changed.notify_all();
        return false;
    }

    return true;
}

//==============================================================================
bool Link::send (juce::uint8 frameKind, const void* data, size_t size)
{
    if (closed.load() || size > maxPayloadBytes)
        return false;

    return queueEncoded (encodeLinkFrame (frameKind, data, size));
}

bool Link::queueEncoded (std::vector<juce::uint8>&& bytes)
{
    {
        const std::lock_guard<std::mutex> hold (writeLock);

        // Closed is tested again under the lock. Since close sets the flag before it clears the
        // queue under this same lock, no frame can slip in after the clearing. The limit counts
        // encoded bytes, header included, that the writer has not yet taken.
        if (closed.load() || queuedBytes + bytes.size() > maxQueuedBytes)
            return false;

        queuedBytes += bytes.size();
        sendQueue.push_back (std::move (bytes));
    }

    writeWake.notify_one();
    return true;
}

void Link::close()
{
    // Only the first caller goes on; a later one returns at once, possibly before linkClosed has
    // been called.
    if (closed.exchange (true))
        return;

    // Ended before any lock is taken, so that a reader or writer blocked in the stream gets free
    // even if this thread must then wait for a listener call to finish.
    stream->close();

    {
        const std::lock_guard<std::mutex> hold (writeLock);
        sendQueue.clear();
        queuedBytes = 0;
    }

    writeWake.notify_all();

    // The lock is recursive, so a listener may close the link from inside one of its own
    // callbacks; linkClosed then runs nested in that callback.
    const std::lock_guard<std::recursive_mutex> hold (listenerLock);

    if (! closedNotified)
    {
        closedNotified = true;

        if (listener != nullptr)
            listener->linkClosed (*this);
    }
}

bool Link::isTimedOut()
{
    if (options.timeoutMs <= 0)
        return false;

    const std::lock_guard<std::mutex> hold (stateLock);
    // Before the first hello a link never times out. After it, any received bytes count as life,
    // even part of a frame: with timeoutMs 5000, a silence of 5001 ms gives true.
    return helloReceived && nowMs() - lastReceivedMs > options.timeoutMs;
}

void Link::setListener (Listener* newListener)
{
    const std::lock_guard<std::recursive_mutex> hold (listenerLock);
    listener = newListener;
}

Link::Info Link::info()
{
    const std::lock_guard<std::mutex> hold (stateLock);
    return { kind, id, peerHello.name, peerHello.platform, peerHello.app, peerHello.appVersion,
             peerHello.protocol, helloReceived };
}

//==============================================================================
void Link::handleFrame (Frame&& frame)
{
    switch (frame.kind)
    {
        case Frame::hello:
        {
            const auto text = textFromUtf8 (frame.payload.getData(), frame.payload.getSize());
            bool hadHello;

            {
                // Released before the reply and the listener call: stateLock is not recursive, and
                // a listener that called info would otherwise block on it.
                const std::lock_guard<std::mutex> hold (stateLock);
                hadHello = helloReceived;
                peerHello = Hello::fromJson (text);
                helloReceived = true;
                quietNoticed = false;
            }

            // Both ends send a hello at creation, so only a second one means the far end restarted and missed ours
            if (hadHello)
            {
                juce::var json;
                received_json::parse (text, json);
                const auto* object = json.getDynamicObject();
                const auto isReply = object != nullptr && object->getProperty ("reply").isBool()
                                     && (bool) object->getProperty ("reply");

                // A reply is never answered, or the two ends would go on answering each other's
                // hellos without end.
                if (! isReply)
                {
                    const auto reply = localHello.toJson (true).toStdString();
                    send (Frame::hello, reply.data(), reply.size());
                }
            }

            const std::lock_guard<std::recursive_mutex> hold (listenerLock);

            // close sets the flag before it calls linkClosed under this lock, so testing it here
            // keeps events from following linkClosed.
            if (listener != nullptr && ! closed.load())
                listener->helloReceived (*this);

            break;
        }

        case Frame::ping:
            // The payload goes back unchanged. If the queue is full the pong is dropped and the
            // link carries on.
            send (Frame::pong, frame.payload.getData(), frame.payload.getSize());
            break;

        case Frame::pong:
            // Only its arrival counts (as received bytes); a pong of the wrong size is ignored
            break;

        case Frame::data:
        {
            const std::lock_guard<std::recursive_mutex> hold (listenerLock);

            if (listener != nullptr && ! closed.load())
                listener->frameReceived (*this, frame.payload);

            break;
        }

        case Frame::echoRequest:
            send (Frame::echoReply, frame.payload.getData(), frame.payload.getSize());
            break;

        default:
            break;
    }
}

void Link::readerThread()
{
    juce::HeapBlock<char> buffer ((size_t) juce::jmax (1, stream->preferredReadSize()));

    while (! closed.load())
    {
        const auto n = stream->read (buffer.get(), juce::jmax (1, stream->preferredReadSize()), readWaitMs);

        // Tested after empty reads too, so that silence is noticed although nothing arrives.
        if (n < 0 || isTimedOut())
            break;

        if (n == 0)
            continue;

        {
            const std::lock_guard<std::mutex> hold (stateLock);
            lastReceivedMs = nowMs();
        }

        // One chunk may complete several frames or none; the reader keeps an unfinished one for
        // the next call.
        reader.feed (buffer.get(), (size_t) n, [this] (Frame&& frame) { handleFrame (std::move (frame)); });
    }

    close();
}

void Link::writerThread()
{
    // Due at once, so the first ping goes out in the first batch, behind the hello.
    auto nextPingMs = nowMs();
    const auto pingsOn = options.pingIntervalMs > 0;

    while (! closed.load())
    {
        std::deque<std::vector<juce::uint8>> batch;

        {
            std::unique_lock<std::mutex> hold (writeLock);
            // Sleeps until the next ping but at most writerWakeMs: a ping due in 30 ms gives 30,
            // one due in 250 ms gives 100, an overdue one gives 1.
            const auto waitMs = pingsOn ? juce::jlimit (1.0, (double) writerWakeMs, nextPingMs - nowMs())
                                        : (double) writerWakeMs;

            writeWake.wait_for (hold, std::chrono::microseconds ((juce::int64) (waitMs * 1000.0)),
                                [this] { return ! sendQueue.empty() || closed.load(); });

            // Taking the whole queue lets the slow writes below run without the lock, so senders
            // are not held up. From here the batch no longer counts towards maxQueuedBytes.
            batch.swap (sendQueue);
            queuedBytes = 0;
        }

        const auto now = nowMs();

        if (pingsOn && now >= nextPingMs)
        {
            // The sender's clock as a little-endian IEEE double
            juce::uint64 bits;
            static_assert (sizeof (bits) == sizeof (now));
            std::memcpy (&bits, &now, sizeof (bits));
            bits = juce::ByteOrder::swapIfBigEndian (bits);
            batch.push_back (encodeLinkFrame (Frame::ping, &bits, sizeof (bits)));
            // Counted from now, not from the time it was due, so a long write is not followed by a
            // burst of late pings.
            nextPingMs = now + options.pingIntervalMs;
        }

        if (isTimedOut())
            break;

        for (auto& bytes : batch)
        {
            if (closed.load())
                break;

            if (! stream->writeAll (bytes.data(), bytes.size()))
            {
                close();
                return;
            }
        }
    }

    close();
}

void Link::quietNoticeThread()
{
    while (! closed.load())
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (quietCheckMs));
        bool notice = false;

        {
            const std::lock_guard<std::mutex> hold (stateLock);

            // The flag is cleared by a hello alone, so after one notice no other follows until the
            // next hello arrives, even if other bytes come in between.
            if (helloReceived && ! quietNoticed && nowMs() - lastReceivedMs > options.quietNoticeMs)
                notice = quietNoticed = true;
        }

        if (notice)
        {
            const std::lock_guard<std::recursive_mutex> hold (listenerLock);

            if (listener != nullptr && ! closed.load())
                listener->linkQuiet (*this);
        }
    }
}

} // namespace gd_usblink
