#pragma once

#include <gd_networking/OSCMessage.h>

namespace gd_touchfield::gl
{

/** "/neonStartup": sent to the room when a playground starts, so that pads may flicker on. No receiver reads
    it, so it has no factory.
*/
class NeonStartupMessage : public gd_networking::OSCMessage
{
public:
    static constexpr const char* addressText = "/neonStartup";

    NeonStartupMessage();
};

} // namespace gd_touchfield::gl
