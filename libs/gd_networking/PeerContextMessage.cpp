/*
 * Wraps a peer context as the single blob argument of an OSC message, and rebuilds such a message
 * from a received one.
 */
#include "PeerContextMessage.h"

namespace gd_networking
{

PeerContextMessage::PeerContextMessage (const PeerContext& contextToUse)
    : OSCMessage (juce::OSCAddressPattern (addressText)),
      context (contextToUse)
{
    addBlob (encodePeerContext (context));
}

std::optional<PeerContextMessage> PeerContextMessage::fromOSCMessage (const OSCMessage& message)
{
    if (! message.matchesAddress (addressText) || message.size() != 1)
        return {};

    const auto context = decodePeerContext (message.getBlobBytes (0));

    if (! context.has_value())
        return {};

    // The constructor encodes the context again, so an older blob without sizes gains them as 0.
    return PeerContextMessage (*context);
}

} // namespace gd_networking
