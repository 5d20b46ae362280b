/*
 * Wraps a message by putting a prefix and id levels before its address, and unwraps it by keeping
 * the last address level. Both directions go through innerOf, so sender and receiver see the same
 * inner message.
 */
#include "WrappedActionMessage.h"

namespace gd_touchfield
{

namespace
{
    juce::String wrappedText (const juce::String& prefix, const juce::String& fieldLevels,
                              const gd_networking::OSCMessage& inner)
    {
        return prefix + fieldLevels + inner.getAddressText();
    }

    juce::OSCAddressPattern wrappedAddress (const juce::String& prefix, const juce::String& fieldLevels,
                                            const gd_networking::OSCMessage& inner)
    {
        const auto text = wrappedText (prefix, fieldLevels, inner);
        // OSCAddressPattern throws on malformed text, so the text is checked first and the bare
        // prefix stands in for it.
        return juce::OSCAddressPattern (gd_networking::OSCMessage::isValidAddressPattern (text) ? text : prefix);
    }

    gd_networking::OSCMessage innerOf (const gd_networking::OSCMessage& message)
    {
        const auto address = message.getAddressText();
        const auto lastLevel = address.fromLastOccurrenceOf ("/", false, false);
        auto inner = message;
        inner.setAddressPattern (juce::OSCAddressPattern ("/" + lastLevel));
        return inner;
    }
}

WrappedActionMessage::WrappedActionMessage (const juce::String& prefix, const juce::String& fieldLevels,
                                            const gd_networking::OSCMessage& innerToUse)
    : gd_networking::OSCMessage (wrappedAddress (prefix, fieldLevels, innerToUse)),
      inner (innerToUse),
      valid (isValidAddressPattern (wrappedText (prefix, fieldLevels, innerToUse)))
{
    for (const auto& argument : innerToUse)
        addArgument (argument);

    // Runs after the arguments are added, since innerOf copies them from this message. An inner
    // address of "/a/b" becomes "/b" here, just as read would deliver it.
    if (valid)
        inner = innerOf (*this);
}

std::optional<WrappedActionMessage::Received> WrappedActionMessage::read (const gd_networking::OSCMessage& message,
                                                                          const juce::String& prefix)
{
    if (! message.hasAddressPrefix (prefix))
        return {};

    Received received { juce::StringArray::fromTokens (message.getAddressText(), "/", ""), innerOf (message) };
    return received;
}

} // namespace gd_touchfield
