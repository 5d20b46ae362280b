#pragma once

#include <gd_usblink/Link.h>

#include <functional>
#include <mutex>

namespace gd_usblink
{

/** What a backend is given by its host. */
struct BackendConfig
{
    Hello localHello;
    LinkOptions options;
    int port = 0;
    std::function<void (std::shared_ptr<Link>)> onLink;
    std::function<bool (const juce::String& kind, const juce::String& id)> isLinked;
};

/** One way of finding devices: a thread that keeps opening links and hands each new one to the host. */
class Backend : public juce::Thread
{
public:
    static constexpr int stopTimeoutMs = 4000;

    Backend (const juce::String& threadName, BackendConfig config);
    ~Backend() override;

    /** What the backend is doing, for the diagnostic report; any thread. */
    juce::StringArray getStatusLines() const;

protected:
    void setStatusLines (juce::StringArray lines);

    BackendConfig config;

private:
    mutable std::mutex statusLock;
    juce::StringArray statusLines;
};

} // namespace gd_usblink
