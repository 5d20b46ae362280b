#include <gd_networking/Peer.h>

#include <gd_networking/Diagnostics.h>

#include <chrono>
#include <thread>

namespace gd_networking
{

namespace
{
    juce::MemoryBlock serialise (const OSCMessage& message)
    {
        return message.toBytes();
    }

    // The meeting's own messages come from peers that are known (heard in our
    // room) but not met yet; everything else acts and needs a met peer.
    bool isMeetingMessage (const OSCMessage& message)
    {
        const auto address = message.getAddressText();
        return address == "/definition" || address == "/getDefinition" || address == "/peerContext"
            || address == "/quit" || address == "/ping" || address == "/pong";
    }
}

//==============================================================================
void Peer::addPeerConnectedListener (PeerConnectedListener* l)          { if (l != nullptr) peerConnectedListeners.add (l); }
void Peer::removePeerConnectedListener (PeerConnectedListener* l)       { peerConnectedListeners.remove (l); }
void Peer::addPeerDisconnectedListener (PeerDisconnectedListener* l)    { if (l != nullptr) peerDisconnectedListeners.add (l); }
void Peer::removePeerDisconnectedListener (PeerDisconnectedListener* l) { peerDisconnectedListeners.remove (l); }
void Peer::addPeerPathChangedListener (PeerPathChangedListener* l)      { if (l != nullptr) peerPathChangedListeners.add (l); }
void Peer::removePeerPathChangedListener (PeerPathChangedListener* l)   { peerPathChangedListeners.remove (l); }
void Peer::addOSCMessageListener (OSCMessageListener* l)                { oscMessageListeners.add (l); }
void Peer::addOSCMessageListener (std::shared_ptr<OSCMessageListener> l) { oscMessageListeners.add (std::move (l)); }
void Peer::removeOSCMessageListener (OSCMessageListener* l)             { oscMessageListeners.remove (l); }
int Peer::getNumOSCMessageListeners() const                             { return oscMessageListeners.size(); }
void Peer::addRoomsListener (RoomsListener* l)                          { if (l != nullptr) roomsListeners.add (l); }
void Peer::removeRoomsListener (RoomsListener* l)                       { roomsListeners.remove (l); }

//==============================================================================
bool Peer::isKnownPeer (const juce::Uuid& u) const
{
    const std::lock_guard<std::mutex> lock (addressMutex);
    return addressTable.find (u) != addressTable.end();
}

PeerAddress Peer::addressOf (const juce::Uuid& u) const
{
    const std::lock_guard<std::mutex> lock (addressMutex);
    const auto found = addressTable.find (u);
    return found != addressTable.end() ? found->second : PeerAddress();
}

std::map<juce::Uuid, PeerAddress> Peer::addressSnapshot() const
{
    const std::lock_guard<std::mutex> lock (addressMutex);
    return addressTable;
}

std::vector<PeerPath> Peer::getPathsTo (const juce::Uuid& u) const
{
    const std::lock_guard<std::mutex> lock (pathsMutex);
    const auto found = pathTable.find (u);
    return found != pathTable.end() ? found->second.paths : std::vector<PeerPath>();
}

bool Peer::hasTcpConnectionTo (const juce::Uuid& u) const
{
    const auto a = addressOf (u);
    return a.tcpPort >= 0 && tcpSocket->hasConnectionTo (Address { a.host, a.tcpPort });
}

//==============================================================================
bool Peer::isActingMessageAllowed (const OSCMessage& message, const juce::Uuid& sender, bool local) const
{
    if (local)
        return true;

    if (sender.isNull() || sender == uuid)
        return false;

    // A sender is only ever non-zero when it has an address-table or path
    // entry, that is when it was heard announcing in our room.
    const std::lock_guard<std::mutex> lock (metPeersMutex);
    const auto found = metPeers.find (sender);

    if (found == metPeers.end() || found->second.name == waitingName)
        return isMeetingMessage (message);

    return true;
}

bool Peer::MessageSender::isLocal() const
{
    return address.host == localSenderHost;
}

juce::Uuid Peer::MessageSender::uuid() const
{
    return isLocal() ? peer.getUuid() : peer.findPeerByAddress (address, protocol);
}

void Peer::dispatchToListeners (const OSCMessage& message, const Address& sender, Protocol protocol)
{
    const MessageSender from { *this, sender, protocol };
    const auto local = from.isLocal();
    const auto senderUuid = from.uuid();

    if (! isActingMessageAllowed (message, senderUuid, local))
    {
        ++droppedFromStrangers;
        return;
    }

    // One handler's failure must not keep the message from the others. No lock is held while a handler
    // runs: the socket threads and the local delivery call handlers side by side.
    oscMessageListeners.call ([&] (OSCMessageListener& l)
    {
        try
        {
            l.callback (message, sender, protocol);
        }
        catch (...)
        {
        }
    });
}

void Peer::handleUnicastPacket (const juce::MemoryBlock& bytes, const Address& sender)
{
    const auto message = OSCMessage::tryFromBytes (bytes);

    if (! message.has_value())
        return;

    unicastReadFailures = 0;

    if (const auto announce = AnnounceMessage::fromOSCMessage (*message))
    {
        const auto time = wallClock();
        const auto a = *announce;
        postAnnounce ([this, a, host = sender.host, time]
        {
            handleAnnounce (a.getUuid(), host, a.getUdpPort(), a.getTcpPort(), a.getRoom(), time, true);
        });
        return;
    }

    noteTraffic (sender);
    dispatchToListeners (*message, sender, Protocol::udp);
}

void Peer::handleTcpMessage (const juce::MemoryBlock& bytes, const Address& sender)
{
    const auto message = OSCMessage::tryFromBytes (bytes);

    if (! message.has_value())
        return;

    const auto local = sender.host == localSenderHost;

    if (! local)
        noteTraffic (sender);

    if (const auto hello = PathHelloMessage::fromOSCMessage (*message))
    {
        if (! local)
            handlePathHello (*hello, sender);

        if (findPeerByAddress (sender, Protocol::tcp).isNull())
        {
            const auto time = wallClock();
            callbackTimer.enqueue ([this, host = sender.host, u = hello->getUuid(), time] { noteUnannouncedSender (host, u, time); });
        }

        return;
    }

    // Room previews cross rooms, so they never reach the handlers; their own
    // checks run on the message thread, where the room tables live.
    if (const auto request = RoomPreviewRequestMessage::fromOSCMessage (*message))
    {
        if (! local)
            callbackTimer.enqueue ([this, r = *request, host = sender.host]
            {
                handleRoomPreviewRequest (r.getUuid(), Address (host, r.getReplyPort()), r.getKnownHash());
            });

        return;
    }

    if (const auto preview = RoomPreviewMessage::fromOSCMessage (*message))
    {
        if (! local)
            callbackTimer.enqueue ([this, p = *preview, host = sender.host] { handleRoomPreview (p, host); });

        return;
    }

    if (! local && findPeerByAddress (sender, Protocol::tcp).isNull())
    {
        // A connection from the address a met peer claimed in its announce
        // confirms the claim: only that peer can open it.
        juce::Uuid claimant;

        {
            const std::lock_guard<std::mutex> lock (portClaimsMutex);

            for (const auto& [u, claim] : portClaims)
                if (claim.host == sender.host && claim.tcpPort == sender.port)
                    claimant = u;
        }

        if (! claimant.isNull())
            callbackTimer.enqueue ([this, claimant] { confirmPortChange (claimant); });

        const auto time = wallClock();
        callbackTimer.enqueue ([this, host = sender.host, time] { noteUnannouncedSender (host, juce::Uuid::null(), time); });
    }

    dispatchToListeners (*message, sender, Protocol::tcp);
}

juce::MemoryBlock Peer::makeGreeting (const Address& remote)
{
    return PathHelloMessage (uuid, isUsbPath (remote.host)).toBytes();
}

//==============================================================================
double Peer::sendDeadlineFor (const OSCMessage& message)
{
    constexpr double noteOnDeadlineMs = 100.0;

    if (const auto midi = MidiMessage::fromOSCMessage (message))
    {
        const auto& m = midi->getMidiMessage();

        if (m.getRawDataSize() >= 3 && m.isNoteOn (false))
            return noteOnDeadlineMs;
    }

    return 0.0;
}

void Peer::deliverLocally (juce::MemoryBlock&& bytes)
{
    const auto droppedInARow = localInbox.post (std::move (bytes));

    if (droppedInARow == 1 && Diagnostics::isEnabled())
        logLine ("Peer " + shortId (uuid) + ": own messages come faster than they are delivered ("
                 + juce::String (LocalInbox::maxMessages) + " waiting): dropping");
}

void Peer::sendBytesToPeer (const juce::MemoryBlock& bytes, const juce::Uuid& destination, double deadlineMs)
{
    if (destination == uuid)
    {
        deliverLocally (juce::MemoryBlock (bytes));
        return;
    }

    if (destination.isNull())
        return;

    const auto a = addressOf (destination);

    if (a.tcpPort > 0 && a.host.isNotEmpty())
        sendOverTcp (juce::MemoryBlock (bytes), Address { a.host, a.tcpPort }, deadlineMs);
}

void Peer::sendBytesToAll (const juce::MemoryBlock& bytes, double deadlineMs)
{
    // Only to met peers: one merely heard would drop what we send (it has not
    // met us either), and an announce is too cheap to forge for its claimed
    // address to get our traffic.
    //
    // This peer gets its copy whether or not it has heard its own announce:
    // an instance plays its own pads with no network at all.
    deliverLocally (juce::MemoryBlock (bytes));

    for (const auto& [u, a] : addressSnapshot())
        if (u != uuid && a.tcpPort > 0 && hasDefinitionOf (u))
            sendOverTcp (juce::MemoryBlock (bytes), Address { a.host, a.tcpPort }, deadlineMs);
}

void Peer::sendTo (const OSCMessage& message, const juce::Uuid& destination)
{
    if (destination != uuid && (destination.isNull() || ! isKnownPeer (destination)))
        return;

    sendBytesToPeer (serialise (message), destination, sendDeadlineFor (message));
}

void Peer::sendToAll (const OSCMessage& message)
{
    sendBytesToAll (serialise (message), sendDeadlineFor (message));
}

void Peer::sendToAllUnreliable (const OSCMessage& message)
{
    std::optional<juce::MemoryBlock> bytes;
    dispatchToListeners (message, Address { localSenderHost, unicastSocket->getPort() }, Protocol::udp);

    // What no relay carries goes out with one wake of the socket's thread for all of it
    std::vector<Address> destinations;

    for (const auto& [u, a] : addressSnapshot())
    {
        if (u != uuid && a.udpPort > 0 && hasDefinitionOf (u))
        {
            if (! bytes.has_value())
                bytes = serialise (message);

            const Address destination { a.host, a.udpPort };

            if (! sendThroughRelay (RelayFrame::unicastDatagram, *bytes, destination))
                destinations.push_back (destination);
        }
    }

    if (bytes.has_value())
        unicastSocket->sendToEach (*bytes, destinations);
}

void Peer::sendDatagram (juce::MemoryBlock&& bytes, const Address& destination)
{
    if (sendThroughRelay (RelayFrame::unicastDatagram, bytes, destination))
        return;

    unicastSocket->send (std::move (bytes), destination, nullptr);
}

void Peer::sendOverTcp (juce::MemoryBlock&& bytes, const Address& destination, double deadlineMs)
{
    // The relay carries it with no send deadline
    if (sendThroughRelay (RelayFrame::tcpMessage, bytes, destination))
        return;

    // Without a listener the socket has no thread to send what it is given: the message would wait for good.
    // The watchdog binds the socket again; until then the message is lost, as over a broken connection.
    if (tcpSocket->getState() == TcpSocket::State::listenFailed)
        return;

    tcpSocket->send (std::move (bytes), destination, deadlineMs);
}

//==============================================================================
bool Peer::enqueueAudioSend (const void* bytes, int numBytes, bool isMidi, juce::int64 senderTime,
                             const juce::Uuid& destination, bool toAll)
{
    if (numBytes <= 0 || numBytes > AudioSend::maxBytes)
    {
        audioSendsDropped.fetch_add (1, std::memory_order_relaxed);
        return false;
    }

    // The queue takes one writer at a time; a second thread that calls in
    // while the first is writing is refused rather than let it corrupt a slot.
    if (audioProducerBusy.exchange (true, std::memory_order_acquire))
    {
        audioSendsDropped.fetch_add (1, std::memory_order_relaxed);
        return false;
    }

    bool queued = false;

    {
        const auto scope = audioSendFifo.write (1);

        if (scope.blockSize1 + scope.blockSize2 == 1)
        {
            auto& slot = audioSendSlots[(size_t) (scope.blockSize1 == 1 ? scope.startIndex1 : scope.startIndex2)];
            slot.destination = destination;
            slot.toAll = toAll;
            slot.isMidi = isMidi;
            slot.senderTime = senderTime;
            slot.numBytes = numBytes;
            std::memcpy (slot.bytes, bytes, (size_t) numBytes);
            queued = true;
        }
    }

    audioProducerBusy.store (false, std::memory_order_release);

    if (! queued)
    {
        audioSendsDropped.fetch_add (1, std::memory_order_relaxed);
        return false;
    }

    audioSendsQueued.post();
    return true;
}

bool Peer::sendMidiFromAudioThread (const juce::uint8* midiBytes, int numBytes, juce::int64 senderTime, const juce::Uuid& destination)
{
    return enqueueAudioSend (midiBytes, numBytes, true, senderTime, destination, false);
}

bool Peer::sendMidiToAllFromAudioThread (const juce::uint8* midiBytes, int numBytes, juce::int64 senderTime)
{
    return enqueueAudioSend (midiBytes, numBytes, true, senderTime, juce::Uuid::null(), true);
}

bool Peer::sendPacketFromAudioThread (const void* packetBytes, int numBytes, const juce::Uuid& destination)
{
    return enqueueAudioSend (packetBytes, numBytes, false, 0, destination, false);
}

bool Peer::sendPacketToAllFromAudioThread (const void* packetBytes, int numBytes)
{
    return enqueueAudioSend (packetBytes, numBytes, false, 0, juce::Uuid::null(), true);
}

void Peer::drainAudioSends()
{
    juce::Thread::setCurrentThreadName ("Peer audio send");

    // Every queued send posts the semaphore; stop posts it too, after clearing audioDrainRunning
    while (audioDrainRunning.load())
    {
        for (;;)
        {
            const auto scope = audioSendFifo.read (1);

            if (scope.blockSize1 + scope.blockSize2 != 1)
                break;

            // The slot stays ours until the scope ends with this iteration.
            const auto& slot = audioSendSlots[(size_t) (scope.blockSize1 == 1 ? scope.startIndex1 : scope.startIndex2)];
            const auto destination = slot.destination;
            const auto toAll = slot.toAll;
            juce::MemoryBlock packet;
            double deadlineMs = 0.0;

            if (slot.isMidi)
            {
                const MidiMessage message (juce::MidiMessage (slot.bytes, slot.numBytes), slot.senderTime);
                packet = serialise (message);
                deadlineMs = sendDeadlineFor (message);
            }
            else
            {
                packet = juce::MemoryBlock (slot.bytes, (size_t) slot.numBytes);

                if (const auto parsed = OSCMessage::tryFromBytes (packet))
                    deadlineMs = sendDeadlineFor (*parsed);
            }

            try
            {
                if (toAll)
                    sendBytesToAll (packet, deadlineMs);
                else
                    sendBytesToPeer (packet, destination, deadlineMs);
            }
            catch (...)
            {
            }
        }

        audioSendsQueued.wait();
    }
}

} // namespace gd_networking
