/*
 * Turns a peer's context into report text and into a compact binary blob, and back. The encoder
 * and decoder share one fixed field order without tags, so a change to one needs the same change
 * in the other. Texts are cut to the byte limit before sending, because the decoder rejects the
 * whole blob when one text exceeds it.
 */
#include "PeerContext.h"

#include "LittleEndianBytes.h"
#include "OSCMessage.h"

namespace gd_networking
{

juce::String PeerContext::knownDawName() const
{
    return dawName == "Unknown" ? juce::String() : dawName;
}

juce::String PeerContext::describe() const
{
    const auto daw = knownDawName();
    juce::String text;

    if (trackName.isNotEmpty())
        text << trackName << " (" << daw << " " << hostName << ")";
    else if (daw.isNotEmpty())
        text << "(" << daw << " " << hostName << ")";
    else
        text << "(" << hostName << ")";

    if (width > 0 && height > 0)
        text << " [" << width << "x" << height << "]";

    return text;
}

bool PeerContext::operator== (const PeerContext& other) const noexcept
{
    return hostName == other.hostName && dawName == other.dawName && trackName == other.trackName
        && trackColour == other.trackColour && width == other.width && height == other.height;
}

namespace
{
    /** The longest start of the text, in whole characters, that a receiver takes: a longer text would have it
        refuse the whole context, a track's name as well as its colour */
    juce::String textThatFits (const juce::String& text)
    {
        if (text.getNumBytesAsUTF8() <= PeerContext::maxTextBytes)
            return text;

        const auto start = text.getCharPointer();
        auto end = start;
        size_t bytes = 0;

        // end moves up only after a character has fitted, since the break skips the loop's last
        // step. With 1023 ASCII letters followed by a two-byte character, bytes reaches 1025 and
        // the result keeps the 1023 letters.
        for (auto next = end; ! next.isEmpty(); end = next)
        {
            bytes += juce::CharPointer_UTF8::getBytesRequiredFor (next.getAndAdvance());

            if (bytes > PeerContext::maxTextBytes)
                break;
        }

        return juce::String (start, end);
    }
}

juce::MemoryBlock encodePeerContext (const PeerContext& context)
{
    juce::MemoryBlock blob;

    for (const auto* field : { &context.hostName, &context.dawName, &context.trackName })
    {
        const auto text = textThatFits (*field);
        blob.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
        const uint8_t terminator = 0;
        blob.append (&terminator, 1);
    }

    // The flag tells the decoder whether four colour bytes come next. "studio", "Live" and "Drums"
    // with a colour give 7 + 5 + 6 + 1 + 4 + 8 = 31 bytes, and 27 without.
    const uint8_t hasColour = context.trackColour.has_value() ? 1 : 0;
    blob.append (&hasColour, 1);

    if (context.trackColour.has_value())
        LittleEndianBytes::appendUint32 (blob, *context.trackColour);

    LittleEndianBytes::appendUint32 (blob, (uint32_t) context.width);
    LittleEndianBytes::appendUint32 (blob, (uint32_t) context.height);
    return blob;
}

std::optional<PeerContext> decodePeerContext (const juce::MemoryBlock& blob)
{
    if (blob.isEmpty())
        return {};

    LittleEndianBytes::Reader reader (blob);
    PeerContext context;

    for (auto* text : { &context.hostName, &context.dawName, &context.trackName })
    {
        const char* bytes = nullptr;
        size_t length = 0;
        reader.readZeroTerminated (bytes, length);

        // The length is checked before the text is built, and exactly 1024 bytes still pass.
        if (length > PeerContext::maxTextBytes)
            return {};

        *text = OSCMessage::textFromUtf8 (bytes, length);
    }

    uint8_t hasColour = 0;

    if (reader.readByte (hasColour) && hasColour != 0)
    {
        uint32_t colour = 0;
        reader.readUint32 (colour);
        context.trackColour = colour;
    }

    // Both sizes are read or neither: with fewer than 8 bytes left, width and height keep their
    // default 0. Bytes after them are ignored.
    if (reader.remaining() >= 8)
    {
        reader.readInt32 (context.width);
        reader.readInt32 (context.height);
    }

    return context;
}

} // namespace gd_networking
