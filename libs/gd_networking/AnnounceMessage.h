#pragma once

#include "OSCMessage.h"

namespace gd_networking
{

/** "/announce": who a peer is and where it listens, sent to the discovery group and the broadcast
    addresses. The room travels only when it is not 1, which keeps room-1 announces readable by old builds.
*/
class AnnounceMessage : public OSCMessage
{
public:
    static constexpr const char* addressText = "/announce";

    AnnounceMessage (const juce::Uuid& uuid, int udpPort, int tcpPort, int room = 1);

    const juce::Uuid& getUuid() const noexcept    { return uuid; }
    int getUdpPort() const noexcept                { return udpPort; }
    int getTcpPort() const noexcept                { return tcpPort; }
    int getRoom() const noexcept                   { return room; }

    /** 3 or 4 arguments. Values are not range-checked here; the discovery handler decides. */
    static std::optional<AnnounceMessage> fromOSCMessage (const OSCMessage& message);

    /** The sender uuid of an announce in either layout: the first 16 bytes of argument 0; all zeros when
        that argument holds no bytes; empty (refused) when it holds between 1 and 15 bytes.
    */
    static std::optional<juce::Uuid> readSenderUuid (const OSCMessage& message);

private:
    juce::Uuid uuid;
    int udpPort = 0;
    int tcpPort = 0;
    int room = 1;
};

} // namespace gd_networking
