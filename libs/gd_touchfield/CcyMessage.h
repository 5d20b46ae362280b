#pragma once

#include "ControllerMessage.h"

namespace gd_touchfield
{

/** "/ccy": the vertical axis controller of a pad input. Expressions read "ccValue", "ccNumber" and
    "samplePosition".
*/
class CcyMessage : public ControllerMessage
{
public:
    static constexpr const char* addressText = "/ccy";

    CcyMessage (const juce::MidiMessage& midi, int samplePosition);

    juce::Expression getSymbolValue (const juce::String& symbol) const override;
};

} // namespace gd_touchfield
