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

    /** A message a SEND prepares once and refills for every event: it carries the address and arguments of
        the given message as they are, and its fields are read from them as fromOSCMessage reads them.
    */
    explicit MakeNoteMessage (const gd_networking::OSCMessage& prepared);

    /** Reads the fields again from the arguments after they were refilled in place; no allocation. */
    void readArgumentsAgain() noexcept;

    /** The message itself when it is a prepared one whose fields were read from its arguments, so that a
        handler can take it without reading it again (which would allocate); null otherwise.
    */
    static const MakeNoteMessage* preparedView (const gd_networking::OSCMessage& message) noexcept;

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
    bool fieldsFromArguments = false;
};

} // namespace gd_touchfield
