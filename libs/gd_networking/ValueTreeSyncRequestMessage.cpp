/*
 * Asks for a tree's full state by address alone, adding no arguments; validating the id, composing
 * the address and reading it back are left to ValueTreeSyncMessage's static helpers, called with
 * this class's own prefix.
 */
#include "ValueTreeSyncRequestMessage.h"

#include "ValueTreeSyncMessage.h"

namespace gd_networking
{

ValueTreeSyncRequestMessage::ValueTreeSyncRequestMessage (const juce::String& idToUse)
    : OSCMessage (ValueTreeSyncMessage::makeAddress (addressPrefix, idToUse)),
      id (idToUse),
      validId (ValueTreeSyncMessage::isValidId (idToUse))
{
}

std::optional<ValueTreeSyncRequestMessage> ValueTreeSyncRequestMessage::create (const juce::String& id)
{
    if (! ValueTreeSyncMessage::isValidId (id))
        return {};

    return ValueTreeSyncRequestMessage (id);
}

std::optional<ValueTreeSyncRequestMessage> ValueTreeSyncRequestMessage::fromOSCMessage (const OSCMessage& message)
{
    const auto id = ValueTreeSyncMessage::readId (message, addressPrefix);

    if (! id.has_value())
        return {};

    // readId() returns valid ids only, so validId is true here.
    return ValueTreeSyncRequestMessage (*id);
}

} // namespace gd_networking
