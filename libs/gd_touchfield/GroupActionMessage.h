#pragma once

#include "WrappedActionMessage.h"

namespace gd_touchfield
{

/** "/group-action/<groupId>/...": an action for the merge node of a group of another instance. */
class GroupActionMessage : public WrappedActionMessage
{
public:
    static constexpr const char* addressPrefix = "/group-action";

    GroupActionMessage (int groupId, const gd_networking::OSCMessage& inner);

    int getGroupId() const noexcept    { return groupId; }

    /** Prefix match; ids from the address levels after the prefix, the inner message from the last level. */
    static std::optional<GroupActionMessage> fromOSCMessage (const gd_networking::OSCMessage& message);

private:
    int groupId = 0;
};

} // namespace gd_touchfield
