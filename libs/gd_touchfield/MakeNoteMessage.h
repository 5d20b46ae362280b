#pragma once

#include <gd_networking/OSCMessage.h>

namespace gd_touchfield
{

/** "/make-note": asks a pad input or a note node to play its note for durationMs. SEND templates build it;
    expressions read "velocity", "samplePosition" and "durationMs".
*/
class MakeNoteMessage : public gd_networking::OSCMessage
{
public:
    static constexpr const char* addressText = "/make-note";

    /** Longer notes are cut to this: the note-off is scheduled in samples as an int, and a peer's value must
        neither overflow that nor schedule the note-off before its note.
    */
    static constexpr int maximumDurationMs = 60000;

    MakeNoteMessage (int velocity, int samplePosition, int durationMs);

    int getVelocity() const noexcept          { return velocity; }
    int getSamplePosition() const noexcept    { return samplePosition; }
    int getDurationMs() const noexcept        { return durationMs; }

    juce::Expression getSymbolValue (const juce::String& symbol) const override;

    /** Prefix match; each field int-or-0 of arguments 0, 1, 2; durationMs clamped to 0..maximumDurationMs. */
    static std::optional<MakeNoteMessage> fromOSCMessage (const gd_networking::OSCMessage& message);

private:
    int velocity = 0;
    int samplePosition = 0;
    int durationMs = 0;
};

} // namespace gd_touchfield
