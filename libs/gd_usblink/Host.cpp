/*
 * Runs the enabled backends and keeps the links they hand over through the callbacks set in start.
 * A link that closes stays in the list until a backend thread next adds a link, prunes or asks
 * whether a device is linked, or until stop; the listener hears of the removal then. One lock
 * guards the links and the listener, while the list of backends is used without it.
 */
#include <gd_usblink/Host.h>

#include <gd_usblink/LoopbackTcpBackend.h>
#include <gd_usblink/UsbmuxBackend.h>

namespace gd_usblink
{

Host::Host (HostSettings s) : settings (std::move (s))
{
}

Host::~Host()
{
    stop();
}

void Host::start()
{
    if (! backends.empty())
        return;

    BackendConfig config;
    config.localHello = settings.localHello;
    config.options = settings.linkOptions;
    config.port = settings.port;
    config.onLink = [this] (std::shared_ptr<Link> link) { addLink (std::move (link)); };
    config.isLinked = [this] (const juce::String& kind, const juce::String& id) { return isLinked (kind, id); };

    if (settings.useUsbmux)
        backends.push_back (std::make_unique<UsbmuxBackend> (config));

    if (settings.useLoopbackTcp)
        backends.push_back (std::make_unique<LoopbackTcpBackend> (config));

    for (auto& backend : backends)
        backend->startThread();
}

void Host::stop()
{
    // Stopped one by one, in order; no link can arrive once they are gone
    for (auto& backend : backends)
        backend->stop();

    backends.clear();

    std::vector<std::shared_ptr<Link>> taken;
    Listener* current;

    {
        // The links are taken out under the lock but closed after its release, so here linkRemoved
        // runs without the host lock.
        const std::lock_guard<std::mutex> hold (lock);
        taken.swap (links);
        current = listener;
    }

    for (auto& link : taken)
    {
        link->close();

        if (current != nullptr)
            current->linkRemoved (link);
    }

    // One deadline for all: a hung stream must not hold the owner for a second per link
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + linkThreadsWaitMs;

    // Once the shared deadline has passed, no time is left for the other links, and their threads
    // end on their own.
    for (auto& link : taken)
        if (! link->getThreads()->waitUntilFinished (deadline))
            break;
}

void Host::setListener (Listener* newListener)
{
    const std::lock_guard<std::mutex> hold (lock);
    listener = newListener;
}

void Host::addLink (std::shared_ptr<Link> link)
{
    // This lock is not recursive and stays held through the listener calls, so linkAdded and
    // linkRemoved must not call host functions that take it, such as getNumLinks.
    const std::lock_guard<std::mutex> hold (lock);
    pruneLocked();
    links.push_back (link);

    if (listener != nullptr)
        listener->linkAdded (std::move (link));
}

void Host::pruneClosedLinks()
{
    const std::lock_guard<std::mutex> hold (lock);
    pruneLocked();
}

void Host::pruneLocked()
{
    std::vector<std::shared_ptr<Link>> removed;

    for (auto it = links.begin(); it != links.end();)
    {
        if ((*it)->isClosed())
        {
            removed.push_back (std::move (*it));
            it = links.erase (it);
        }
        else
        {
            ++it;
        }
    }

    if (listener != nullptr)
        for (auto& link : removed)
            listener->linkRemoved (link);
}

bool Host::isLinked (const juce::String& kind, const juce::String& id)
{
    const std::lock_guard<std::mutex> hold (lock);
    // Without this a closed link would still count, and the backend would not connect to its
    // device again.
    pruneLocked();

    for (auto& link : links)
    {
        const auto info = link->info();

        if (info.kind == kind && info.id == id)
            return true;
    }

    return false;
}

juce::StringArray Host::getStatusLines() const
{
    juce::StringArray lines;

    for (auto& backend : backends)
        lines.addArray (backend->getStatusLines());

    return lines;
}

size_t Host::getNumLinks()
{
    const std::lock_guard<std::mutex> hold (lock);
    return links.size();
}

} // namespace gd_usblink
