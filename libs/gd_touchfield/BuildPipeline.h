#pragma once

#include "Pipeline.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <optional>

namespace gd_touchfield
{

class SystemicProcessor;

/** Whether a child of a pipeline-bearing map node adds a node to a pipeline with the note and axes given:
    an axis node needs its axis, and a sound source its id. Others, and other types, add none.
*/
bool makesNode (const juce::ValueTree& child, bool hasNote, bool hasCcx, bool hasCcy);

/** The nodes of one pipeline-bearing map node (a pad's gesture input, a group's PIPELINE, a STEP, an UP or
    DOWN branch), in child order; a pad input's pipeline starts with its InputNode. Message thread.
*/
std::unique_ptr<Pipeline> buildPipeline (SystemicProcessor& owner,
                                         const juce::ValueTree& pipelineNode,
                                         std::optional<int> note,
                                         std::optional<int> ccx,
                                         std::optional<int> ccy,
                                         bool enabled,
                                         std::optional<int> widgetId);

} // namespace gd_touchfield
