/*
 * Writes the group id as an address level in front of the inner message; parsing reads it back
 * from element 2 and wraps the received inner message anew.
 */
#include "GroupActionMessage.h"

#include "LeadingInteger.h"

namespace gd_touchfield
{

GroupActionMessage::GroupActionMessage (int groupIdToUse, const gd_networking::OSCMessage& inner)
    : WrappedActionMessage (addressPrefix, "/" + juce::String (groupIdToUse), inner),
      groupId (groupIdToUse)
{
}

std::optional<GroupActionMessage> GroupActionMessage::fromOSCMessage (const gd_networking::OSCMessage& message)
{
    const auto received = read (message, addressPrefix);

    if (! received.has_value())
        return {};

    return GroupActionMessage (readLeadingInt (received->element (2)), received->inner);
}

} // namespace gd_touchfield
