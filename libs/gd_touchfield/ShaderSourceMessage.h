#pragma once

#include <gd_networking/OSCMessage.h>

namespace gd_touchfield::gl
{

/** "/shaderSource": the two shader texts the editor's shader callback hands over, sent to the room. This
    system never reads it back.
*/
class ShaderSourceMessage : public gd_networking::OSCMessage
{
public:
    static constexpr const char* addressText = "/shaderSource";

    ShaderSourceMessage (const juce::String& first, const juce::String& second);

    const juce::String& getFirst() const noexcept     { return first; }
    const juce::String& getSecond() const noexcept    { return second; }

private:
    juce::String first, second;
};

} // namespace gd_touchfield::gl
