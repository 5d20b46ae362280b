#pragma once

#include <gd_networking/PeerRelay.h>
#include <gd_usblink/Host.h>

#include <memory>
#include <mutex>
#include <vector>

namespace gd_networking { class Peer; }

/** Gives every USB link a relay: for each link the host opens, a PeerRelay opens this computer's sockets for the
    device and carries their traffic over the link. A relay starts once the device's hello names link protocol 1.

    linkAdded: a backend thread (under the host lock). Activation, removal, construction and destruction: the
    message thread.
*/
class UsbRelays final : public gd_usblink::Host::Listener
{
public:
    /** bridgePeer, when given, answers whether a device's uuid is already held by a peer on another path. */
    UsbRelays (gd_usblink::Host& host, gd_networking::Peer* bridgePeer);
    ~UsbRelays() override;

    void linkAdded (std::shared_ptr<gd_usblink::Link> link) override;
    void linkRemoved (std::shared_ptr<gd_usblink::Link>) override {}

    size_t getNumEntries();

    /** Calls back with each entry's link and relay, under the entries lock; message thread. */
    void forEachRelay (const std::function<void (gd_usblink::Link&, gd_networking::PeerRelay&)>& use);

private:
    class Entry;

    // Posted calls name their entry by its serial number: an address could belong to a newer entry by then
    void activate (juce::uint64 serial);
    void removeEntry (juce::uint64 serial);
    std::unique_ptr<Entry> takeEntry (juce::uint64 serial);

    gd_usblink::Host& host;
    gd_networking::Peer* const bridgePeer;
    std::mutex entriesLock;
    std::vector<std::unique_ptr<Entry>> entries;
    juce::uint64 nextSerial = 1;  // under entriesLock
    juce::WeakReference<UsbRelays> weakSelf;  // made on the message thread; entries copy it on backend threads

    JUCE_DECLARE_WEAK_REFERENCEABLE (UsbRelays)
};
