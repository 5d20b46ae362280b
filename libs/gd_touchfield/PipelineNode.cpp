/*
 * Holds the node base's out-of-line destructor and empty default description.
 */
#include "PipelineNode.h"

namespace gd_touchfield
{

PipelineNode::~PipelineNode() = default;

juce::String PipelineNode::getDescription() const
{
    return {};
}

} // namespace gd_touchfield
