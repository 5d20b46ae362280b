#include <gd_networking/PeerRelayInbox.h>

#include <gd_networking/Diagnostics.h>

namespace gd_networking
{

//==============================================================================
bool Peer::isRelayed() const
{
    return relayLink.load() != nullptr;
}

void Peer::attachRelayLink (RelayLink& link)
{
    {
        const std::unique_lock<std::shared_mutex> hold (relayLinkLock);
        relayLink = &link;
    }

    relayUdpPort = -1;
    relayTcpPort = -1;
    relayInbox->start();
}

void Peer::detachRelayLink()
{
    relayInbox->stop();

    {
        // Waits for any sender still inside the link
        const std::unique_lock<std::shared_mutex> hold (relayLinkLock);
        relayLink = nullptr;
    }

    relayUdpPort = -1;
    relayTcpPort = -1;
}

void Peer::handleRelayFrame (const void* data, size_t numBytes)
{
    const auto frame = decodeRelayFrame (data, numBytes);

    if (! frame.has_value())
        return;

    if (frame->isTraffic())
    {
        // The relay names the network sender of what it received. The name this peer's own messages go by is no
        // such sender: taken from a frame, a stranger's bytes would pass every check as the peer's own
        if (frame->address == localSenderHost)
            return;

        relayInbox->postKind (frame->kind, frame->payload, Address (frame->address, frame->port));
    }
    else if (frame->kind == RelayFrame::ports)
    {
        const auto wasReady = isReady();
        relayUdpPort = frame->udpPort;
        relayTcpPort = frame->tcpPort;

        // Others hear about the ports at once rather than at the next tick
        if (! wasReady && isReady())
            callbackTimer.enqueue ([this] { if (started) sendAnnounce(); });
    }
}

bool Peer::sendThroughRelay (RelayFrame::Kind kind, const juce::MemoryBlock& bytes, const Address& destination)
{
    const std::shared_lock<std::shared_mutex> hold (relayLinkLock);
    auto* link = relayLink.load();

    if (link == nullptr)
        return false;

    link->sendFrame (encodeRelayFrame (RelayFrame::traffic (kind, destination.host, destination.port, bytes)));
    return true;
}

bool Peer::sendAnnounceThroughRelay()
{
    const std::shared_lock<std::shared_mutex> hold (relayLinkLock);
    auto* link = relayLink.load();

    if (link == nullptr)
        return false;

    // Until the relay has said its ports, it is told who it carries; it answers with the ports
    if (relayUdpPort <= 0 || relayTcpPort <= 0)
    {
        link->sendFrame (encodeRelayFrame (RelayFrame::identityFrame (uuid)));
        return true;
    }

    if (startToFirstAnnounceMs.load() < 0)
        startToFirstAnnounceMs = wallClock() - startTimeMs.load();

    link->sendFrame (encodeRelayFrame (RelayFrame::traffic (RelayFrame::broadcastDatagram, {}, 0, makeAnnounce().toBytes())));

    // The link gives no result: the announce counts as sent
    ++heardPeers.announcesSent;
    announceSendFailures = 0;
    return true;
}

//==============================================================================
Peer::RelayInbox::RelayInbox (Peer& owner)
    : juce::Thread ("Peer relay inbox"), peer (owner)
{
}

Peer::RelayInbox::~RelayInbox()
{
    stop();
}

void Peer::RelayInbox::start()
{
    if (isThreadRunning())
        return;

    accepting = true;
    startThread();
}

void Peer::RelayInbox::post (juce::MemoryBlock payload, const Address& sender)
{
    postKind (RelayFrame::tcpMessage, std::move (payload), sender);
}

void Peer::RelayInbox::postKind (juce::uint8 kind, juce::MemoryBlock payload, const Address& sender)
{
    if (! accepting.load())
        return;

    queue.enqueue (Item { kind, std::move (payload), sender, false });
    queued.signal();
}

void Peer::RelayInbox::stop()
{
    accepting.exchange (false);
    signalThreadShouldExit();
    notify();

    queue.enqueue (Item { RelayFrame::tcpMessage, {}, Address(), true });
    queued.signal();

    // The handlers work on the peer's tables: the thread is never left running past this, so a handler still
    // busy after the usual wait is waited for rather than killed (which could leave a lock held for good)
    if (! waitForThreadToExit (stopWaitMs))
    {
        if (Diagnostics::isEnabled())
            Diagnostics::log ("Peer relay inbox: still handling a message after " + juce::String (stopWaitMs) + " ms, waiting on");

        waitForThreadToExit (-1);
    }

    Item item;

    while (queued.tryWait())
        while (! queue.try_dequeue (item)) {}
}

void Peer::RelayInbox::run()
{
    while (! threadShouldExit())
    {
        queued.wait();

        Item item;

        while (! queue.try_dequeue (item)) {}

        if (item.wakeOnly || threadShouldExit())
            continue;

        switch (item.kind)
        {
            case RelayFrame::broadcastDatagram:  peer.handleDiscoveryPacket (item.payload, item.sender); break;
            case RelayFrame::unicastDatagram:    peer.handleUnicastPacket (item.payload, item.sender); break;
            case RelayFrame::tcpMessage:         peer.handleTcpMessage (item.payload, item.sender); break;
            default: break;
        }
    }
}

} // namespace gd_networking
