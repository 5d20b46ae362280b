#include <gd_usblink/Backend.h>

namespace gd_usblink
{

Backend::Backend (const juce::String& threadName, BackendConfig c)
    : juce::Thread (threadName), config (std::move (c))
{
}

Backend::~Backend()
{
    // Derived classes stop the thread in their own destructors too, before their members go
    stopThread (stopTimeoutMs);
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
