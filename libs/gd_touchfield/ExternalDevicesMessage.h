#pragma once

#include <gd_networking/OSCMessage.h>

#include <vector>

namespace gd_touchfield
{

/** One device that the bridge sees (an Erae Touch, a phone on USB), as the room is told about it. */
struct ExternalDevice
{
    juce::Uuid deviceId;
    juce::String name;
    juce::String fallbackName;
    int aspectWidth = 0;
    int aspectHeight = 0;

    bool operator== (const ExternalDevice& other) const noexcept;
};

/** "/external-devices": one peer's list of the external devices it sees, five arguments per device (dashed
    uuid, name, fallback name, aspect width, aspect height).
*/
class ExternalDevicesMessage : public gd_networking::OSCMessage
{
public:
    static constexpr const char* addressText = "/external-devices";

    /** A peer's list and its names are bounded: they are kept per peer and shown in device lists. */
    static constexpr size_t maximumDevices = 64;
    static constexpr int maximumNameLength = 256;

    explicit ExternalDevicesMessage (std::vector<ExternalDevice> devices);

    const std::vector<ExternalDevice>& getDevices() const noexcept    { return devices; }

    /** Exact match; a multiple of five arguments typed s, s, s, i, i; each id a non-null uuid in dashed form
        (any letter case); at most maximumDevices devices and names of at most maximumNameLength characters.
    */
    static std::optional<ExternalDevicesMessage> fromOSCMessage (const gd_networking::OSCMessage& message);

private:
    std::vector<ExternalDevice> devices;
};

} // namespace gd_touchfield
