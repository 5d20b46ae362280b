#pragma once

#include "Actionable.h"
#include "MidiProcessor.h"

namespace gd_touchfield
{

/** The base of every processing node: it takes actions and it is a stage of the graph. */
class PipelineNode : public Actionable,
                     public MidiProcessor
{
public:
    using Actionable::Actionable;
    ~PipelineNode() override;

    /** Empty for every node class; kept for the map tools that label nodes. */
    virtual juce::String getDescription() const;
};

} // namespace gd_touchfield
