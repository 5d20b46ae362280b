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

    if (note.has_value() || widgetId.has_value())
        pipeline->addNode (std::make_unique<InputNode> (owner, note, enabled));

    for (const auto& child : pipelineNode)
    {
        const auto type = child.getType();

        if (type == ids::NOTE)
            pipeline->addNode (std::make_unique<NoteNode> (owner, child, note));
        else if (type == ids::CCX && ccx.has_value())
            pipeline->addNode (std::make_unique<CcNode> (owner, child, *ccx));
        else if (type == ids::CCY && ccy.has_value())
            pipeline->addNode (std::make_unique<CcNode> (owner, child, *ccy));
        else if (type == ids::ACTION)
            pipeline->addNode (std::make_unique<ActionNode> (owner, child, note, ccx, ccy));
        else if (type == ids::STEPS)
            pipeline->addNode (std::make_unique<StepsNode> (owner, child, note, ccx, ccy));
        else if (type == ids::SLIDE_SCALE_X && note.has_value() && ccx.has_value())
            pipeline->addNode (std::make_unique<SlideScaleNode> (owner, child, *note, *ccx));
        else if (type == ids::SLIDE_SCALE_Y && note.has_value() && ccy.has_value())
            pipeline->addNode (std::make_unique<SlideScaleNode> (owner, child, *note, *ccy));
        else if (type == ids::QUANTIZER)
            pipeline->addNode (std::make_unique<QuantizerNode> (owner, child));
        else if (type == ids::SHAKE_X && note.has_value() && ccx.has_value())
            pipeline->addNode (std::make_unique<ShakeNode> (owner, child, *note, *ccx));
        else if (type == ids::SHAKE_Y && note.has_value() && ccy.has_value())
            pipeline->addNode (std::make_unique<ShakeNode> (owner, child, *note, *ccy));
        else if (type == ids::MIDI_MONITOR)
            pipeline->addNode (std::make_unique<MidiMonitorNode> (owner, child));
        else if (type == ids::SOUND_SOURCE && child.hasProperty (ids::id))
            pipeline->addNode (std::make_unique<SoundSourceNode> (owner, child));
    }

    return pipeline;
}

} // namespace gd_touchfield
