#pragma once

#include <gd_networking/OSCMessage.h>

namespace gd_touchfield
{

/** "/steps-goto": moves a steps node to one step. */
class GotoStepMessage : public gd_networking::OSCMessage
{
public:
    static constexpr const char* addressText = "/steps-goto";

    explicit GotoStepMessage (int step);

    int getStep() const noexcept    { return step; }

    /** Exact match; step int-or-0 of argument 0. */
    static std::optional<GotoStepMessage> fromOSCMessage (const gd_networking::OSCMessage& message);

private:
    int step = 0;
};

} // namespace gd_touchfield
