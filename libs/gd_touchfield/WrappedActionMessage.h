#pragma once

#include <gd_networking/OSCMessage.h>

namespace gd_touchfield
{

/** An action for a pipeline node, group, widget or sound source that lives with another peer: the inner
    message's address follows the target's ids in the address, and its arguments travel as they are.

    The address is built from data (a sound source id is a text), so it can come out invalid. That gives an
    invalid message (isValid() false, the bare prefix as its address, which no receiver takes), never an
    exception: these are built on the audio thread.
*/
class WrappedActionMessage : public gd_networking::OSCMessage
{
public:
    /** The message to hand to the target, its address "/" + the last level of this message's address. */
    const gd_networking::OSCMessage& innerMessage() const noexcept    { return inner; }

    bool isValid() const noexcept    { return valid; }

protected:
    WrappedActionMessage (const juce::String& prefix, const juce::String& fieldLevels, const gd_networking::OSCMessage& inner);

    struct Received
    {
        juce::StringArray elements;   // the address split at "/", the first one empty
        gd_networking::OSCMessage inner;

        juce::String element (int index) const    { return elements[index]; }
    };

    /** Prefix match; the address elements and a copy of the message whose address is "/" + its last element. */
    static std::optional<Received> read (const gd_networking::OSCMessage& message, const juce::String& prefix);

private:
    gd_networking::OSCMessage inner;
    bool valid = false;
};

} // namespace gd_touchfield
