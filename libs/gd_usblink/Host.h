#pragma once

#include <gd_usblink/Backend.h>

#include <memory>
#include <mutex>
#include <vector>

namespace gd_usblink
{

/** The host's configuration, filled by its owner. */
struct HostSettings
{
    Hello localHello;
    int port = 17607;
    bool useUsbmux = true;
    bool useLoopbackTcp = true;
    LinkOptions linkOptions;
};

/** Owns the backends that find devices and the links they open, and tells its listener about each link that
    comes and goes.

    start, stop, setListener: the owner's thread. addLink, isLinked, pruneClosedLinks: backend threads.
*/
class Host
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** Called with the host lock held, on a backend thread. */
        virtual void linkAdded (std::shared_ptr<Link> link) = 0;
        /** Called with the host lock held, or, from stop, on the owner's thread once the backends are gone. */
        virtual void linkRemoved (std::shared_ptr<Link> link) = 0;
    };

    // All links' threads together get this long to end in stop
    static constexpr int linkThreadsWaitMs = 1000;

    explicit Host (HostSettings settings);
    ~Host();

    void start();
    void stop();
    void setListener (Listener* listener);

    void addLink (std::shared_ptr<Link> link);
    void pruneClosedLinks();
    bool isLinked (const juce::String& kind, const juce::String& id);

    /** Every backend's status lines, in backend order; the owner's thread. */
    juce::StringArray getStatusLines() const;
    size_t getNumLinks();
    bool isStarted() const noexcept     { return ! backends.empty(); }

private:
    void pruneLocked();

    const HostSettings settings;
    std::vector<std::unique_ptr<Backend>> backends;

    std::mutex lock;
    std::vector<std::shared_ptr<Link>> links;
    Listener* listener = nullptr;

    JUCE_DECLARE_NON_COPYABLE (Host)
};

} // namespace gd_usblink
