/*
 * Builds a controller message under its own address and answers the controller symbols for
 * expressions, passing other symbols to the base class.
 */
#include "CcyMessage.h"

namespace gd_touchfield
{

CcyMessage::CcyMessage (const juce::MidiMessage& midi, int samplePositionToUse)
    : ControllerMessage (midi, samplePositionToUse, addressText)
{
}

juce::Expression CcyMessage::getSymbolValue (const juce::String& symbol) const
{
    if (const auto value = controllerSymbol (symbol))
        return juce::Expression (*value);

    return ControllerMessage::getSymbolValue (symbol);
}

} // namespace gd_touchfield
