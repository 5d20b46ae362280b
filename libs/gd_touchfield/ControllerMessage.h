#pragma once

#include <gd_networking/MidiMessage.h>

namespace gd_touchfield
{

/** "/controller": a controller event for a sound source, with its sample offset in the block. Nothing reads
    it from the wire, so it has no factory; CcxMessage and CcyMessage are the axis forms.
*/
class ControllerMessage : public gd_networking::MidiMessage
{
public:
    static constexpr const char* addressText = "/controller";

    ControllerMessage (const juce::MidiMessage& midi, int samplePosition);

    int getSamplePosition() const noexcept    { return samplePosition; }

protected:
    ControllerMessage (const juce::MidiMessage& midi, int samplePosition, const char* address);

    /** "ccValue", "ccNumber" and "samplePosition", for the axis forms. */
    std::optional<double> controllerSymbol (const juce::String& symbol) const;

private:
    int samplePosition = 0;
};

} // namespace gd_touchfield
