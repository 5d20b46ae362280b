#pragma once

#include "OSCMessage.h"

namespace gd_networking
{

/** "/getDefinition": asks a newly heard peer for its "/definition". */
class GetDefinitionMessage : public OSCMessage
{
public:
    static constexpr const char* addressText = "/getDefinition";

    GetDefinitionMessage();

    /** Any arguments are ignored. */
    static std::optional<GetDefinitionMessage> fromOSCMessage (const OSCMessage& message);
};

} // namespace gd_networking
