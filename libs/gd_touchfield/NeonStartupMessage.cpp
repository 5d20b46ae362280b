/*
 * Builds the message from its fixed address, adding no arguments here.
 */
#include "NeonStartupMessage.h"

namespace gd_touchfield::gl
{

NeonStartupMessage::NeonStartupMessage()
    : gd_networking::OSCMessage (juce::OSCAddressPattern (addressText))
{
}

} // namespace gd_touchfield::gl
