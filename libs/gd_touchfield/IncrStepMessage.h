#pragma once

#include <gd_networking/OSCMessage.h>

namespace gd_touchfield
{

/** "/steps-incr": moves a steps node on by an increment (negative goes back). */
class IncrStepMessage : public gd_networking::OSCMessage
{
public:
    static constexpr const char* addressText = "/steps-incr";

    explicit IncrStepMessage (int increment);

    int getIncrement() const noexcept    { return increment; }

    /** Exact match; increment int-or-0 of argument 0. */
    static std::optional<IncrStepMessage> fromOSCMessage (const gd_networking::OSCMessage& message);

private:
    int increment = 0;
};

} // namespace gd_touchfield
