#pragma once

#include "PadLightingParams.h"

#include <gd_networking/OSCMessage.h>

namespace gd_touchfield::gl
{

/** "/padLighting": the current look of the play surface as one line of text, sent to the room. */
class PadLightingMessage : public gd_networking::OSCMessage
{
public:
    static constexpr const char* addressText = "/padLighting";

    explicit PadLightingMessage (const PadLightingParams& params);

    const PadLightingParams& getParams() const noexcept    { return params; }

private:
    PadLightingParams params;
};

} // namespace gd_touchfield::gl
