/*
 * Writes a peer's version as one blob, adds the room as a second argument only when it is not the
 * default, and reads both layouts back.
 */
#include "DefinitionMessage.h"

namespace gd_networking
{

DefinitionMessage::DefinitionMessage (const PeerVersion& versionToUse, int roomToUse)
    : OSCMessage (juce::OSCAddressPattern (addressText)),
      version (versionToUse),
      room (roomToUse)
{
    addBlob (encodePeerVersion (version));

    if (room != defaultRoom)
        addInt32 (room);
}

std::optional<DefinitionMessage> DefinitionMessage::fromOSCMessage (const OSCMessage& message)
{
    if (! message.matchesAddress (addressText) || (message.size() != 1 && message.size() != 2))
        return {};

    const auto version = decodePeerVersion (message.getBlobBytes (0));

    // A version that does not decode refuses the whole message, whatever room it carries.
    if (! version.has_value())
        return {};

    return DefinitionMessage (*version, message.size() == 1 ? defaultRoom : message.getIntOrZero (1));
}

} // namespace gd_networking
