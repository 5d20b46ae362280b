#pragma once

#include <gd_networking/OSCMessage.h>

#include <functional>
#include <optional>

namespace tavo_test
{
    /** Packs a typed message, parses the bytes as a receiver does and reads them back as the same class. Empty
        when any step refuses, or when the message read back packs to other bytes. */
    template <typename Message>
    std::optional<Message> sendAndReceive (const Message& sent)
    {
        const auto bytes = sent.toBytes();
        const auto received = gd_networking::OSCMessage::tryFromBytes (bytes.getData(), bytes.getSize());

        if (! received.has_value())
            return {};

        auto typed = Message::fromOSCMessage (*received);

        if (typed.has_value() && typed->toBytes() != bytes)
            return {};

        return typed;
    }

    /** A message for an address with the arguments a function adds: the hand-made packets of the tests */
    inline gd_networking::OSCMessage messageWith (const juce::String& address,
                                                  std::function<void (gd_networking::OSCMessage&)> addArguments = {})
    {
        gd_networking::OSCMessage message { juce::OSCAddressPattern (address) };

        if (addArguments)
            addArguments (message);

        return message;
    }
}
