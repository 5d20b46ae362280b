/*
 * Builds the pong message, which is an address without arguments.
 */
#include "PongMessage.h"

namespace gd_networking
{

PongMessage::PongMessage()
    : OSCMessage (juce::OSCAddressPattern (addressText))
{
}

} // namespace gd_networking
