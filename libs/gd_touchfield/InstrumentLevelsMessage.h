#pragma once

#include <gd_networking/OSCMessage.h>

#include <vector>

namespace gd_touchfield
{

/** The level of one sounding note of an instrument. */
struct NoteLevelEntry
{
    int note = 0;
    float level = 0.0f;
    float aux = 0.0f;

    bool operator== (const NoteLevelEntry& other) const noexcept;
};

/** The level of one instrument (its GROUP's "id") and of its sounding notes. */
struct InstrumentLevelEntry
{
    juce::String instrumentId;
    float level = 0.0f;
    std::vector<NoteLevelEntry> notes;

    bool operator== (const InstrumentLevelEntry& other) const noexcept;
};

/** "/instrumentLevels": the levels of one instance's instruments, so that every peer lights its pads.
    Arguments: pluginId; per instrument its id, level and note count n; then n triples (note, level, aux).
*/
class InstrumentLevelsMessage : public gd_networking::OSCMessage
{
public:
    static constexpr const char* addressText = "/instrumentLevels";

    InstrumentLevelsMessage (int pluginId, std::vector<InstrumentLevelEntry> entries);

    int getPluginId() const noexcept                                       { return pluginId; }
    const std::vector<InstrumentLevelEntry>& getEntries() const noexcept    { return entries; }

    /** Pattern match and the exact layout, argument types included; any deviation refuses the message. */
    static std::optional<InstrumentLevelsMessage> fromOSCMessage (const gd_networking::OSCMessage& message);

private:
    int pluginId = 0;
    std::vector<InstrumentLevelEntry> entries;
};

} // namespace gd_touchfield
