#pragma once

#include "Actionable.h"
#include "MidiProcessor.h"

namespace gd_touchfield
{

/** The merge node of a pad, a GROUP or a PLUGIN: its entry collects what its inputs produced in a block
    and passes both buffers on unchanged. Group destinations and "/group-action" reach it as an Actionable,
    though it has no handlers of its own.
*/
class GroupNode : public Actionable,
                  public MidiProcessor
{
public:
    using Actionable::Actionable;
    ~GroupNode() override;

    bool isAtRest() const noexcept override     { return true; }
};

} // namespace gd_touchfield
