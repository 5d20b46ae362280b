/*
 * Carries one tree change as an OSC message and back, with the tree's id as the last address
 * level. The constructor and create() build it from its parts, while fromOSCMessage() checks a
 * received message and rebuilds one through the same constructor. The address helpers take the
 * prefix as a parameter, so other sync messages can share them.
 */
#include "ValueTreeSyncMessage.h"

namespace gd_networking
{

ValueTreeSyncMessage::ValueTreeSyncMessage (const juce::String& idToUse, const VectorClock& clockToUse,
                                            const juce::MemoryBlock& changeToUse, bool isReplyToUse)
    : OSCMessage (makeAddress (addressPrefix, idToUse)),
      id (idToUse),
      clock (clockToUse),
      change (changeToUse),
      reply (isReplyToUse),
      validId (isValidId (idToUse))
{
    // The order is the wire format: fromOSCMessage() reads the clock at 0, the change at 1 and the
    // flag at 2.
    addBlob (encodeVectorClock (clock));
    addBlob (change);
    addInt32 (reply ? 1 : 0);
}

std::optional<ValueTreeSyncMessage> ValueTreeSyncMessage::create (const juce::String& id, const VectorClock& clock,
                                                                  const juce::MemoryBlock& change, bool isReply)
{
    if (! isValidId (id))
        return {};

    return ValueTreeSyncMessage (id, clock, change, isReply);
}

std::optional<ValueTreeSyncMessage> ValueTreeSyncMessage::fromOSCMessage (const OSCMessage& message)
{
    const auto id = readId (message, addressPrefix);

    if (! id.has_value() || (message.size() != 2 && message.size() != 3))
        return {};

    // With two arguments, or a third that is no int32, the message counts as an ordinary change;
    // any nonzero int32 marks a reply.
    const auto isReply = message.size() == 3 && message.isInt32At (2) && message.getIntOrZero (2) != 0;
    const auto clockBytes = message.getBlobBytes (0);
    const auto clock = decodeVectorClockInRange (clockBytes);

    ValueTreeSyncMessage parsed (*id, clock.has_value() ? *clock : decodeVectorClockUpToLimit (clockBytes), message.getBlobBytes (1), isReply);
    // The constructor leaves this true, so an out-of-range clock must be recorded afterwards.
    parsed.clockInRange = clock.has_value();
    return parsed;
}

//==============================================================================
bool ValueTreeSyncMessage::isValidId (const juce::String& id) noexcept
{
    return isValidAddressLevel (id);
}

juce::OSCAddressPattern ValueTreeSyncMessage::makeAddress (const juce::String& prefix, const juce::String& id)
{
    if (isValidId (id))
        return juce::OSCAddressPattern (prefix + id);

    // "/vt-sync/" becomes "/vt-sync", which readId() refuses for want of an id level.
    return juce::OSCAddressPattern (prefix.trimCharactersAtEnd ("/"));
}

std::optional<juce::String> ValueTreeSyncMessage::readId (const OSCMessage& message, const juce::String& prefix)
{
    // Only an address under the prefix can match; every handler asks this of every message
    if (! message.hasAddressPrefix (prefix) || ! message.isMatchedByPattern (prefix + "*"))
        return {};

    // "/vt-sync//x" also matches level by level; its id would not survive a round trip, so it is refused.
    const auto address = message.getAddressText();
    // "/vt-sync/abc" loses the 9 characters of its prefix and leaves "abc".
    const auto id = address.substring (prefix.length());

    if (! address.startsWith (prefix) || ! isValidId (id))
        return {};

    return id;
}

} // namespace gd_networking
