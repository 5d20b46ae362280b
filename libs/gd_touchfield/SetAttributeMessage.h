#pragma once

#include <gd_networking/OSCMessage.h>

namespace gd_touchfield
{

/** "/set-attribute": sets one named attribute of a node or widget from a text value. */
class SetAttributeMessage : public gd_networking::OSCMessage
{
public:
    static constexpr const char* addressText = "/set-attribute";

    SetAttributeMessage (const juce::String& attribute, const juce::String& value);

    const juce::String& getAttribute() const noexcept    { return attribute; }
    const juce::String& getValue() const noexcept        { return value; }

    /** Prefix match; each field the string of argument 0 or 1, empty when missing or of another kind. */
    static std::optional<SetAttributeMessage> fromOSCMessage (const gd_networking::OSCMessage& message);

private:
    juce::String attribute, value;
};

} // namespace gd_touchfield
