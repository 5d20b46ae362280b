#pragma once

#include "OSCMessage.h"
#include "VectorClock.h"

namespace gd_networking
{

/** "/vt-sync-digest/<id>": the sender's clock and the 64-bit hash of its tree <id>, so that peers can
    notice that they drifted apart. An id that cannot be an address level gives an invalid message
    (address "/vt-sync-digest", refused by receivers), never an exception.
*/
class ValueTreeSyncDigestMessage : public OSCMessage
{
public:
    static constexpr const char* addressPrefix = "/vt-sync-digest/";

    ValueTreeSyncDigestMessage (const juce::String& id, const VectorClock& clock, juce::uint64 digest);

    static std::optional<ValueTreeSyncDigestMessage> create (const juce::String& id, const VectorClock& clock,
                                                             juce::uint64 digest);

    const juce::String& getId() const noexcept       { return id; }
    const VectorClock& getClock() const noexcept      { return clock; }

    /** False for a received message whose clock is out of range (decodeVectorClockInRange): more entries
        than maxVectorClockEntries (getClock is then empty: they are not read) or a counter out of range.
        Such a message is to be refused. */
    bool hasClockInRange() const noexcept             { return clockInRange; }
    std::optional<VectorClock> getClockIfInRange() const  { return clockInRange ? std::optional (clock) : std::nullopt; }
    juce::uint64 getDigest() const noexcept           { return digest; }
    bool hasValidId() const noexcept                  { return validId; }

    /** Exactly 2 blob arguments, the second of exactly 8 bytes. */
    static std::optional<ValueTreeSyncDigestMessage> fromOSCMessage (const OSCMessage& message);

private:
    juce::String id;
    VectorClock clock;
    juce::uint64 digest = 0;
    bool validId = false;
    bool clockInRange = true;
};

} // namespace gd_networking
