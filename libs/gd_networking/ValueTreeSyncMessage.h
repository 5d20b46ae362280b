#pragma once

#include "OSCMessage.h"
#include "VectorClock.h"

namespace gd_networking
{

/** "/vt-sync/<id>": one change of the synchronised tree <id>, with the sender's clock, or the full state
    sent in answer to a request.

    The id becomes an address level. An id that cannot be one (empty, blanks, "#", "/", wildcards, non-ASCII)
    makes an invalid message instead of an exception: its address is the bare "/vt-sync", which every
    receiver refuses, and hasValidId() is false. Use create() where an empty result is easier to handle.
*/
class ValueTreeSyncMessage : public OSCMessage
{
public:
    static constexpr const char* addressPrefix = "/vt-sync/";

    ValueTreeSyncMessage (const juce::String& id, const VectorClock& clock, const juce::MemoryBlock& change, bool isReply);

    static std::optional<ValueTreeSyncMessage> create (const juce::String& id, const VectorClock& clock,
                                                       const juce::MemoryBlock& change, bool isReply);

    const juce::String& getId() const noexcept               { return id; }
    const VectorClock& getClock() const noexcept              { return clock; }

    /** False for a received message whose clock is out of range (decodeVectorClockInRange): more entries
        than maxVectorClockEntries (getClock is then empty: they are not read) or a counter out of range.
        Such a message is to be refused. */
    bool hasClockInRange() const noexcept                     { return clockInRange; }
    std::optional<VectorClock> getClockIfInRange() const      { return clockInRange ? std::optional (clock) : std::nullopt; }
    const juce::MemoryBlock& getChange() const noexcept       { return change; }
    bool isReply() const noexcept                             { return reply; }
    bool hasValidId() const noexcept                          { return validId; }

    /** 2 or 3 arguments under "/vt-sync/<one level>". A received address holding wildcards is refused. */
    static std::optional<ValueTreeSyncMessage> fromOSCMessage (const OSCMessage& message);

    //==============================================================================
    /** True when the id can travel as the single address level after a sync prefix. */
    static bool isValidId (const juce::String& id) noexcept;

    /** The address prefix + id, or the prefix without its last "/" when the id is not valid. */
    static juce::OSCAddressPattern makeAddress (const juce::String& prefix, const juce::String& id);

    /** The id of a received address under prefix + "*" (reverse match); empty when it does not match. */
    static std::optional<juce::String> readId (const OSCMessage& message, const juce::String& prefix);

private:
    juce::String id;
    VectorClock clock;
    juce::MemoryBlock change;
    bool reply = false;
    bool validId = false;
    bool clockInRange = true;
};

} // namespace gd_networking
