#pragma once

#include "OSCMessage.h"

namespace gd_networking
{

/** "/vt-sync-request/<id>": asks a peer for the full state of tree <id>. An id that cannot be an address
    level gives an invalid message (address "/vt-sync-request", refused by receivers), never an exception.
*/
class ValueTreeSyncRequestMessage : public OSCMessage
{
public:
    static constexpr const char* addressPrefix = "/vt-sync-request/";

    explicit ValueTreeSyncRequestMessage (const juce::String& id);

    static std::optional<ValueTreeSyncRequestMessage> create (const juce::String& id);

    const juce::String& getId() const noexcept    { return id; }
    bool hasValidId() const noexcept               { return validId; }

    /** Any arguments are ignored. */
    static std::optional<ValueTreeSyncRequestMessage> fromOSCMessage (const OSCMessage& message);

private:
    juce::String id;
    bool validId = false;
};

} // namespace gd_networking
