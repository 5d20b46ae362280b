/*
 * Converts a list of devices to a flat run of OSC arguments and back, five per device in a fixed
 * order that the constructor and fromOSCMessage must share. Reading is all or nothing: one bad
 * device rejects the whole message. The limits on count and name length are tested only on
 * reading, so a sender has to keep to them itself.
 */
#include "ExternalDevicesMessage.h"

namespace gd_touchfield
{

namespace
{
    constexpr int argumentsPerDevice = 5;
}

bool ExternalDevice::operator== (const ExternalDevice& other) const noexcept
{
    return deviceId == other.deviceId && name == other.name && fallbackName == other.fallbackName
        && aspectWidth == other.aspectWidth && aspectHeight == other.aspectHeight;
}

ExternalDevicesMessage::ExternalDevicesMessage (std::vector<ExternalDevice> devicesToUse)
    : gd_networking::OSCMessage (juce::OSCAddressPattern (addressText)),
      devices (std::move (devicesToUse))
{
    // Loops over the member, because the parameter has been moved from.
    for (const auto& device : devices)
    {
        addString (device.deviceId.toDashedString());
        addString (device.name);
        addString (device.fallbackName);
        addInt32 (device.aspectWidth);
        addInt32 (device.aspectHeight);
    }
}

std::optional<ExternalDevicesMessage> ExternalDevicesMessage::fromOSCMessage (const gd_networking::OSCMessage& message)
{
    // No arguments is a valid, empty list. 12 arguments fail, as 12 % 5 is 2, and 325 fail because
    // they make 65 devices.
    if (! message.hasAddress (addressText) || message.size() % argumentsPerDevice != 0
        || (size_t) (message.size() / argumentsPerDevice) > maximumDevices)
        return {};

    std::vector<ExternalDevice> devices;

    for (int i = 0; i < message.size(); i += argumentsPerDevice)
    {
        if (! message.isStringAt (i) || ! message.isStringAt (i + 1) || ! message.isStringAt (i + 2)
            || ! message.isInt32At (i + 3) || ! message.isInt32At (i + 4))
            return {};

        const auto idText = message.getStringOrEmpty (i);
        const juce::Uuid deviceId (idText);

        // juce::Uuid parses loosely, skipping characters that are not hex digits, so the text is
        // compared with the dashed form of the result to refuse anything else.
        if (deviceId.isNull() || idText.toLowerCase() != deviceId.toDashedString())
            return {};

        ExternalDevice device { deviceId, message.getStringOrEmpty (i + 1), message.getStringOrEmpty (i + 2),
                                message.getIntOrZero (i + 3), message.getIntOrZero (i + 4) };

        if (device.name.length() > maximumNameLength || device.fallbackName.length() > maximumNameLength)
            return {};

        devices.push_back (std::move (device));
    }

    return ExternalDevicesMessage (std::move (devices));
}

} // namespace gd_touchfield
