/*
 * Writes the look as a single string argument at construction, so text and kept copy agree.
 */
#include "PadLightingMessage.h"

namespace gd_touchfield::gl
{

PadLightingMessage::PadLightingMessage (const PadLightingParams& paramsToUse)
    : gd_networking::OSCMessage (juce::OSCAddressPattern (addressText)),
      params (paramsToUse)
{
    addString (padLightingToText (params));
}

} // namespace gd_touchfield::gl
