/*
 * Copies the prefix from its map node at construction; a missing property leaves it empty.
 */
#include "MidiMonitorNode.h"

#include "TouchFieldIds.h"

namespace gd_touchfield
{

MidiMonitorNode::MidiMonitorNode (SystemicProcessor& o, const juce::ValueTree& mapNode)
    : PipelineNode (o), prefix (mapNode.getProperty (TouchFieldIds::prefix).toString())
{
}

} // namespace gd_touchfield
