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

    /** What a receiver takes from one message: an instance's instruments up to this many, and one level per
        MIDI note of each; the rest is ignored, so that a peer's message can't make a receiver work without end.
    */
    static constexpr size_t maxEntriesTaken = 256;
    static constexpr size_t maxNotesTaken = 128;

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
