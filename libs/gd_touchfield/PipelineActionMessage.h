#pragma once

#include "WrappedActionMessage.h"

namespace gd_touchfield
{

/** "/pipeline-action/<pipelineId>/<nodeIndex>/...": an action for node nodeIndex of a pipeline of another instance. */
class PipelineActionMessage : public WrappedActionMessage
{
public:
    static constexpr const char* addressPrefix = "/pipeline-action";

    PipelineActionMessage (int pipelineId, int nodeIndex, const gd_networking::OSCMessage& inner);

    int getPipelineId() const noexcept    { return pipelineId; }
    int getNodeIndex() const noexcept     { return nodeIndex; }

    /** Prefix match; ids from the address levels after the prefix, the inner message from the last level. */
    static std::optional<PipelineActionMessage> fromOSCMessage (const gd_networking::OSCMessage& message);

private:
    int pipelineId = 0;
    int nodeIndex = 0;
};

} // namespace gd_touchfield
