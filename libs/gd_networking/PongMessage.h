#pragma once

#include "OSCMessage.h"

namespace gd_networking
{

/** "/pong": the answer to "/ping". Nothing reads it beyond counting it as traffic, so it has no factory. */
class PongMessage : public OSCMessage
{
public:
    static constexpr const char* addressText = "/pong";

    PongMessage();
};

} // namespace gd_networking
