/*
 * Builds and parses the action wrapper that names its target node in the address. Pipeline 3, node
 * 1 appends "/3/1" to the prefix.
 */
#include "PipelineActionMessage.h"

#include "LeadingInteger.h"

namespace gd_touchfield
{

PipelineActionMessage::PipelineActionMessage (int pipelineIdToUse, int nodeIndexToUse, const gd_networking::OSCMessage& inner)
    : WrappedActionMessage (addressPrefix, "/" + juce::String (pipelineIdToUse) + "/" + juce::String (nodeIndexToUse), inner),
      pipelineId (pipelineIdToUse),
      nodeIndex (nodeIndexToUse)
{
}

std::optional<PipelineActionMessage> PipelineActionMessage::fromOSCMessage (const gd_networking::OSCMessage& message)
{
    const auto received = read (message, addressPrefix);

    if (! received.has_value())
        return {};

    // Elements 2 and 3 are the two levels after the prefix, in the order the constructor wrote
    // them.
    return PipelineActionMessage (readLeadingInt (received->element (2)), readLeadingInt (received->element (3)), received->inner);
}

} // namespace gd_touchfield
