/*
 * Picks out of the gesture buffer the control changes with one source number and adds them,
 * renumbered, to the output buffer at their own sample positions. Number and channel are fixed in
 * the constructor, so a changed map takes effect only through a new node.
 */
#include "CcNode.h"

#include "LeadingInteger.h"
#include "TouchFieldIds.h"

namespace gd_touchfield
{

CcNode::CcNode (SystemicProcessor& o, const juce::ValueTree& mapNode, int source)
    : PipelineNode (o),
      sourceController (source),
      ccNumber (readMapInt (mapNode[TouchFieldIds::ccNumber], -1)),
      channel (readMapInt (mapNode[TouchFieldIds::channel], 1))
{
}

void CcNode::process (juce::MidiBuffer& gestureBuffer, juce::MidiBuffer& outputBuffer, int, juce::AudioPlayHead*)
{
    for (const auto event : gestureBuffer)
    {
        if (event.numBytes < 3 || (event.data[0] & 0xF0) != 0xB0 || event.data[1] != sourceController)
            continue;

        // A negative ccNumber, the constructor's fallback, keeps the source number. Channel 3
        // gives status byte 0xB2.
        const juce::uint8 controller[] = { (juce::uint8) (0xB0 | (juce::jlimit (1, 16, channel) - 1)),
                                           (juce::uint8) ((ccNumber >= 0 ? ccNumber : sourceController) & 0x7F),
                                           (juce::uint8) (event.data[2] & 0x7F) };
        outputBuffer.addEvent (controller, 3, event.samplePosition);
    }
}

} // namespace gd_touchfield
