/*
 * Runs a worker thread that can be stopped while it uses byte streams, and keeps status lines
 * behind their own lock. A StreamInUse registers its stream for its lifetime, so that stop can
 * close it from another thread.
 */
#include <gd_usblink/Backend.h>

#include <algorithm>

namespace gd_usblink
{

Backend::Backend (const juce::String& threadName, BackendConfig c)
    : juce::Thread (threadName), config (std::move (c))
{
}

Backend::~Backend()
{
    // Derived classes stop the thread in their own destructors too, before their members go
    stop();
}

void Backend::stop()
{
    signalThreadShouldExit();

    {
        const std::lock_guard<std::mutex> hold (streamsLock);
        stopping = true;

        for (auto* stream : streamsInUse)
            stream->close();
    }

    // The lock is released by now: a StreamInUse ending on the thread needs it to unregister.
    stopThread (stopTimeoutMs);

    const std::lock_guard<std::mutex> hold (streamsLock);
    stopping = false;
}

Backend::StreamInUse::StreamInUse (Backend& b, ByteStream& s)
    : backend (b), stream (s)
{
    const std::lock_guard<std::mutex> hold (backend.streamsLock);
    backend.streamsInUse.push_back (&stream);

    // A stream registered after stop's loop has run would otherwise stay open.
    if (backend.stopping)
        stream.close();
}

Backend::StreamInUse::~StreamInUse()
{
    const std::lock_guard<std::mutex> hold (backend.streamsLock);
    backend.streamsInUse.erase (std::find (backend.streamsInUse.begin(), backend.streamsInUse.end(), &stream));
}

juce::StringArray Backend::getStatusLines() const
{
    const std::lock_guard<std::mutex> hold (statusLock);
    return statusLines;
}

void Backend::setStatusLines (juce::StringArray lines)
{
    const std::lock_guard<std::mutex> hold (statusLock);
    statusLines = std::move (lines);
}

} // namespace gd_usblink
