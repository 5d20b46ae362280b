#pragma once

#include <juce_core/juce_core.h>
#include <juce_osc/juce_osc.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace gd_networking
{

/** A message of the peer protocol or of the touch-field pipeline.

    The wire packing is our own, not OSC 1.0's: no 4-byte alignment, little-endian numbers, and a
    comma-terminated type list in which a blob token carries its length ("b16,"). The same bytes travel
    over UDP, inside TCP frames and inside relay frames.

    The message is also an expression scope, so that SEND templates can read fields by name and call
    "scale". Messages are plain values: they may be built, packed and parsed on any thread.
*/
class OSCMessage : public juce::OSCMessage,
                   public juce::Expression::Scope
{
public:
    /** Builds a message without arguments. Literal addresses are ours and always valid; an address made
        from data must go through create() or isValidAddressPattern() first, because the pattern's own
        constructor throws for a bad text.
    */
    explicit OSCMessage (const juce::OSCAddressPattern& address);

    OSCMessage (const OSCMessage&) = default;
    OSCMessage (OSCMessage&&) = default;
    OSCMessage& operator= (const OSCMessage&) = default;
    OSCMessage& operator= (OSCMessage&&) = default;
    ~OSCMessage() override;

    /** A message for an address that came from data; empty when the framework would refuse it. */
    static std::optional<OSCMessage> create (const juce::String& address);

    //==============================================================================
    /** Parses a received packet leniently: a packet cut short reads missing numbers as 0, missing strings
        as empty and a blob longer than what remains as empty. An invalid address makes the framework throw
        juce::OSCFormatError; socket threads use tryFromBytes() instead.
    */
    static OSCMessage fromBytes (const void* data, size_t numBytes);

    /** fromBytes() that never throws: an invalid address, or a type list asking for more than
        maxArgumentsPerMessage arguments, gives an empty optional.
    */
    static std::optional<OSCMessage> tryFromBytes (const void* data, size_t numBytes) noexcept;
    static std::optional<OSCMessage> tryFromBytes (const juce::MemoryBlock& bytes) noexcept
    {
        return tryFromBytes (bytes.getData(), bytes.getSize());
    }

    juce::MemoryBlock toBytes() const;

    /** A hostile type list ("i,i,i,...") inside a 10 MiB frame would otherwise make millions of arguments;
        the largest real message (instrument levels of a big kit) stays far below this.
    */
    static constexpr int maxArgumentsPerMessage = 65536;

    /** A peer's uuid travels as a blob of its 16 raw bytes, a tree hash as a blob of its 8 bytes */
    static constexpr int uuidBlobBytes = 16;
    static constexpr int treeHashBlobBytes = 8;

    /** The room a message speaks of when it carries no room number: the only room while session rooms are off */
    static constexpr int defaultRoom = 1;

    //==============================================================================
    /** "scale" (x [, outMin, outMax [, curve]]) or (x, inMin, inMax, outMin, outMax [, curve]); any other
        name goes to the framework's functions.
    */
    double evaluateFunction (const juce::String& functionName,
                             const double* parameters,
                             int numParameters) const override;

    //==============================================================================
    /** The address text, trailing "/" removed. */
    juce::String getAddressText() const;

    /** The received address, taken as a pattern, matches the fixed address (wildcards allowed on the
        received side; the level counts must agree). Overlong or heavily branching patterns are refused
        instead of matched, so that one packet cannot keep a socket thread busy.
    */
    bool matchesAddress (const juce::String& fixedAddress) const noexcept;

    /** The fixed pattern (a wildcard level such as the sync prefix followed by "*") matches the received address taken as a plain address.
        A received address that is no plain address (it holds a wildcard or ",") never matches.
    */
    bool isMatchedByPattern (const juce::String& fixedPattern) const noexcept;

    /** The received address text begins with the given text. */
    bool hasAddressPrefix (const juce::String& prefix) const noexcept;

    /** The received address text equals the given text. */
    bool hasAddress (const juce::String& address) const noexcept;

    //==============================================================================
    /** Non-throwing forms of the framework's address checks. */
    static bool isValidAddressPattern (const juce::String& text) noexcept;
    static bool isValidAddress (const juce::String& text) noexcept;

    /** True when the text can stand as one level of a plain address: not empty, printable ASCII, and none
        of the characters that the framework refuses in an address (" #*,?/[]{}").
    */
    static bool isValidAddressLevel (const juce::String& text) noexcept;

    //==============================================================================
    // Argument readers for the typed factories. None of them reads past what the message holds.

    /** The int32 value of argument i, or 0 when it is missing or of another kind. */
    int getIntOrZero (int index) const noexcept;

    bool isInt32At (int index) const noexcept;
    bool isFloat32At (int index) const noexcept;
    bool isStringAt (int index) const noexcept;
    bool isBlobAt (int index) const noexcept;

    /** The bytes of argument i when it is a blob; an empty block otherwise. */
    juce::MemoryBlock getBlobBytes (int index) const;

    /** The size of blob argument i; -1 when it is missing or no blob. */
    int getBlobSize (int index) const noexcept;

    /** The string of argument i, or an empty text when it is missing or of another kind. */
    juce::String getStringOrEmpty (int index) const;

    /** Text from bytes that a peer sent: valid UTF-8 is decoded as it is, anything else is decoded
        byte by byte with U+FFFD for each invalid byte, so that no read goes past the bytes given.
    */
    static juce::String textFromUtf8 (const void* data, size_t numBytes);

private:
    static OSCMessage parse (const void* data, size_t numBytes, int maxArguments, bool& tooManyArguments);
};

} // namespace gd_networking
