#pragma once

#include "OSCMessage.h"
#include "PeerContext.h"

namespace gd_networking
{

/** "/peerContext": where the sender runs (host, DAW, track), sent after "/definition". */
class PeerContextMessage : public OSCMessage
{
public:
    static constexpr const char* addressText = "/peerContext";

    explicit PeerContextMessage (const PeerContext& context);

    const PeerContext& getPeerContext() const noexcept    { return context; }

    /** Exactly 1 argument, a context blob that decodes. */
    static std::optional<PeerContextMessage> fromOSCMessage (const OSCMessage& message);

private:
    PeerContext context;
};

} // namespace gd_networking
