/*
 * Turns the children of a map node into a pipeline of processing nodes, in child order. makesNode
 * decides whether a child yields a node for the note and axes at hand, and buildPipeline asks it
 * before constructing anything. The two must agree: the axis and note values are dereferenced on
 * the strength of that answer, and a type added to only one of them yields no node.
 */
#include "BuildPipeline.h"

#include "ActionNode.h"
#include "CcNode.h"
#include "InputNode.h"
#include "MidiMonitorNode.h"
#include "NoteNode.h"
#include "QuantizerNode.h"
#include "ShakeNode.h"
#include "SlideScaleNode.h"
#include "SoundSourceNode.h"
#include "StepsNode.h"
#include "TouchFieldIds.h"

namespace gd_touchfield
{

bool makesNode (const juce::ValueTree& child, bool hasNote, bool hasCcx, bool hasCcy)
{
    namespace ids = TouchFieldIds;
    const auto type = child.getType();

    // These types need neither note nor axis; the constructors that take them receive them as
    // optionals.
    if (type == ids::NOTE || type == ids::ACTION || type == ids::STEPS || type == ids::QUANTIZER || type == ids::MIDI_MONITOR)
        return true;

    if (type == ids::CCX)
        return hasCcx;

    if (type == ids::CCY)
        return hasCcy;

    // These nodes take both values as plain integers, so one alone is not enough.
    if (type == ids::SLIDE_SCALE_X || type == ids::SHAKE_X)
        return hasNote && hasCcx;

    if (type == ids::SLIDE_SCALE_Y || type == ids::SHAKE_Y)
        return hasNote && hasCcy;

    if (type == ids::SOUND_SOURCE)
        return child.hasProperty (ids::id);

    return false;
}

std::unique_ptr<Pipeline> buildPipeline (SystemicProcessor& owner,
                                         const juce::ValueTree& pipelineNode,
                                         std::optional<int> note,
                                         std::optional<int> ccx,
                                         std::optional<int> ccy,
                                         bool enabled,
                                         std::optional<int> widgetId)
{
    namespace ids = TouchFieldIds;

    auto pipeline = std::make_unique<Pipeline>();
    pipeline->note = note;
    pipeline->ccx = ccx;
    pipeline->ccy = ccy;

    // Either value is enough, so a branch built with a note starts with an input node too,
    // although it has no widget id. This shifts the child nodes by one place, which counts
    // wherever nodes are addressed by index.
    if (note.has_value() || widgetId.has_value())
        pipeline->addNode (std::make_unique<InputNode> (owner, note, enabled));

    for (const auto& child : pipelineNode)
    {
        // A skipped child takes up no index: with children CCX, NOTE and no x axis, the NOTE
        // becomes the first node after any input node.
        if (! makesNode (child, note.has_value(), ccx.has_value(), ccy.has_value()))
            continue;

        const auto type = child.getType();

        if (type == ids::NOTE)
            pipeline->addNode (std::make_unique<NoteNode> (owner, child, note));
        else if (type == ids::CCX)
            pipeline->addNode (std::make_unique<CcNode> (owner, child, *ccx));
        else if (type == ids::CCY)
            pipeline->addNode (std::make_unique<CcNode> (owner, child, *ccy));
        else if (type == ids::ACTION)
            pipeline->addNode (std::make_unique<ActionNode> (owner, child, note, ccx, ccy));
        else if (type == ids::STEPS)
            pipeline->addNode (std::make_unique<StepsNode> (owner, child, note, ccx, ccy));
        else if (type == ids::SLIDE_SCALE_X)
            pipeline->addNode (std::make_unique<SlideScaleNode> (owner, child, *note, *ccx));
        else if (type == ids::SLIDE_SCALE_Y)
            pipeline->addNode (std::make_unique<SlideScaleNode> (owner, child, *note, *ccy));
        else if (type == ids::QUANTIZER)
            pipeline->addNode (std::make_unique<QuantizerNode> (owner, child));
        else if (type == ids::SHAKE_X)
            pipeline->addNode (std::make_unique<ShakeNode> (owner, child, *note, *ccx));
        else if (type == ids::SHAKE_Y)
            pipeline->addNode (std::make_unique<ShakeNode> (owner, child, *note, *ccy));
        else if (type == ids::MIDI_MONITOR)
            pipeline->addNode (std::make_unique<MidiMonitorNode> (owner, child));
        else if (type == ids::SOUND_SOURCE)
            pipeline->addNode (std::make_unique<SoundSourceNode> (owner, child));
    }

    // Never null; without matching children, note or widget id the pipeline is simply empty.
    return pipeline;
}

} // namespace gd_touchfield
