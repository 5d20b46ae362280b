#include "UsbRelays.h"

#include <gd_networking/Peer.h>

//==============================================================================
class UsbRelays::Entry final : public gd_usblink::Link::Listener
{
public:
    Entry (juce::WeakReference<UsbRelays> owner, juce::uint64 number, std::shared_ptr<gd_usblink::Link> l)
        : relays (std::move (owner)), serial (number), link (std::move (l)),
          relay ([weakLink = std::weak_ptr<gd_usblink::Link> (link)] (const juce::MemoryBlock& bytes)
                 {
                     if (auto live = weakLink.lock())
                         live->send (gd_usblink::Frame::data, bytes.getData(), bytes.getSize());
                 })
    {
    }

    ~Entry() override = default;  // the relay stops as it goes, then the link is let go

    // Reader thread: a device that restarted says hello again; a first hello may let the relay start
    void helloReceived (gd_usblink::Link&) override       { postActivation(); }
    void frameReceived (gd_usblink::Link&, const juce::MemoryBlock& payload) override
    {
        relay.handleLinkFrame (payload.getData(), payload.getSize());
    }
    void linkClosed (gd_usblink::Link&) override           { postRemoval(); }
    void linkQuiet (gd_usblink::Link&) override            {}

    void postActivation()
    {
        juce::MessageManager::callAsync ([r = relays, n = serial] { if (auto* o = r.get()) o->activate (n); });
    }

    void postRemoval()
    {
        juce::MessageManager::callAsync ([r = relays, n = serial] { if (auto* o = r.get()) o->removeEntry (n); });
    }

    // Only the entry's owner dereferences relays, on the message thread
    juce::WeakReference<UsbRelays> relays;
    const juce::uint64 serial;
    std::shared_ptr<gd_usblink::Link> link;
    gd_networking::PeerRelay relay;
};

//==============================================================================
UsbRelays::UsbRelays (gd_usblink::Host& h, gd_networking::Peer* peer)
    : host (h), bridgePeer (peer)
{
    weakSelf = this;
    host.setListener (this);
}

UsbRelays::~UsbRelays()
{
    // Posted activations and removals find nothing from here on
    masterReference.clear();
    host.setListener (nullptr);

    std::vector<std::unique_ptr<Entry>> taken;

    {
        const std::lock_guard<std::mutex> hold (entriesLock);
        taken.swap (entries);
    }

    for (auto& entry : taken)
    {
        entry->link->setListener (nullptr);
        entry->relay.stop();
    }
}

void UsbRelays::linkAdded (std::shared_ptr<gd_usblink::Link> link)
{
    juce::uint64 serial;

    {
        const std::lock_guard<std::mutex> hold (entriesLock);
        serial = nextSerial++;
    }

    auto entry = std::make_unique<Entry> (weakSelf, serial, link);
    auto* raw = entry.get();

    if (bridgePeer != nullptr)
    {
        entry->relay.setUuidCheck ([peer = bridgePeer] (const juce::Uuid& uuid, const gd_networking::PeerRelay& asking)
        {
            // The bridge itself, or a peer that the bridge reaches other than through this relay's ports
            return uuid == peer->getUuid()
                || (peer->isKnownPeer (uuid) && peer->addressOf (uuid).tcpPort != asking.getTcpPort());
        });
    }

    {
        const std::lock_guard<std::mutex> hold (entriesLock);
        entries.push_back (std::move (entry));
    }

    link->setListener (raw);
    raw->postActivation();

    // A link that closed before it had a listener told nobody
    if (link->isClosed())
        raw->postRemoval();
}

void UsbRelays::activate (juce::uint64 serial)
{
    Entry* entry = nullptr;

    {
        const std::lock_guard<std::mutex> hold (entriesLock);

        for (auto& e : entries)
            if (e->serial == serial)
                entry = e.get();
    }

    // Entries are deleted on this thread alone, so the pointer stays good here
    if (entry == nullptr)
        return;

    if (entry->link->isClosed())
    {
        removeEntry (serial);
        return;
    }

    if (entry->relay.isStarted())
        return;

    // Only a companion app that speaks this link protocol gets sockets on this computer
    const auto info = entry->link->info();

    if (! info.helloReceived || info.protocol != gd_usblink::Hello::protocolVersion)
        return;

    entry->relay.start();
}

std::unique_ptr<UsbRelays::Entry> UsbRelays::takeEntry (juce::uint64 serial)
{
    const std::lock_guard<std::mutex> hold (entriesLock);

    for (auto it = entries.begin(); it != entries.end(); ++it)
    {
        if ((*it)->serial == serial)
        {
            auto taken = std::move (*it);
            entries.erase (it);
            return taken;
        }
    }

    return {};
}

void UsbRelays::removeEntry (juce::uint64 serial)
{
    auto taken = takeEntry (serial);

    if (taken == nullptr)
        return;

    // No reader-thread call can be inside the relay once the listener is cleared
    taken->link->setListener (nullptr);
    taken->relay.stop();
}

size_t UsbRelays::getNumEntries()
{
    const std::lock_guard<std::mutex> hold (entriesLock);
    return entries.size();
}

void UsbRelays::forEachRelay (const std::function<void (gd_usblink::Link&, gd_networking::PeerRelay&)>& use)
{
    const std::lock_guard<std::mutex> hold (entriesLock);

    for (auto& entry : entries)
        use (*entry->link, entry->relay);
}
