#pragma once

#include <gd_usblink/Link.h>

#include <functional>
#include <mutex>
#include <vector>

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

    /** Asks the thread to end, ends the streams it waits on, and waits for it (at most stopTimeoutMs). The
        owner's thread. */
    void stop();

protected:
    void setStatusLines (juce::StringArray lines);

    /** Marks a stream that the thread reads or writes for as long as it lives: stop ends the stream, so that
        no wait for usbmuxd outlasts a stop. A stream marked once stop has begun is ended at once. */
    class StreamInUse
    {
    public:
        StreamInUse (Backend& backend, ByteStream& stream);
        ~StreamInUse();

    private:
        Backend& backend;
        ByteStream& stream;

        JUCE_DECLARE_NON_COPYABLE (StreamInUse)
    };

    BackendConfig config;

private:
    mutable std::mutex statusLock;
    juce::StringArray statusLines;

    std::mutex streamsLock;
    std::vector<ByteStream*> streamsInUse;
    bool stopping = false;
};

} // namespace gd_usblink
