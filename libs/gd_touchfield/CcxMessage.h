#pragma once

#include "ControllerMessage.h"

namespace gd_touchfield
{

/** "/ccx": the horizontal axis controller of a pad input. Expressions read "ccValue", "ccNumber" and
    "samplePosition".
*/
class CcxMessage : public ControllerMessage
{
public:
    static constexpr const char* addressText = "/ccx";

    CcxMessage (const juce::MidiMessage& midi, int samplePosition);

    juce::Expression getSymbolValue (const juce::String& symbol) const override;
};

} // namespace gd_touchfield
