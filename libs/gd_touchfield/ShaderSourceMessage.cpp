/*
 * Builds an OSC message whose two string arguments follow the constructor's order, keeping both
 * texts for the getters.
 */
#include "ShaderSourceMessage.h"

namespace gd_touchfield::gl
{

ShaderSourceMessage::ShaderSourceMessage (const juce::String& firstToUse, const juce::String& secondToUse)
    : gd_networking::OSCMessage (juce::OSCAddressPattern (addressText)),
      first (firstToUse),
      second (secondToUse)
{
    addString (first);
    addString (second);
}

} // namespace gd_touchfield::gl
