/*
 * Converts messages between their packed bytes and the framework's message type, checks and
 * matches addresses, and supplies the "scale" function to expressions. Packing writes the address,
 * the type list and then the argument data. Parsing moves a single reader through the same three
 * parts, so an argument's place is known only after the ones before it have been read. The entry
 * point for received packets checks the address before it parses and turns a refusal into an empty
 * result. Address text from a packet passes through one strict UTF-8 decoder, so the check and the
 * parser judge the same characters.
 */
#include "OSCMessage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

namespace gd_networking
{

namespace
{
    constexpr char addressDisallowedInPattern[] = " #";
    constexpr char addressDisallowedInPlainAddress[] = " #*,?/[]{}";

    // A wildcard pattern is matched by backtracking; these bounds keep one received level well below a
    // millisecond of work whatever it holds.
    constexpr int maxPatternLengthChars = 256;
    constexpr int maxPatternLevelLengthChars = 64;
    constexpr int maxBranchingWildcardsPerLevel = 2;

    bool isPrintableAscii (juce::juce_wchar c) noexcept
    {
        return c >= ' ' && c <= '~';
    }

    // Only the leading "/" and the single characters are checked, so empty levels pass: "/" and
    // "//a" are both accepted here.
    bool levelsAreValid (const juce::String& text, const char* disallowed) noexcept
    {
        if (text.isEmpty() || ! text.startsWithChar ('/'))
            return false;

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();

            // The separator has to be skipped before the lookup, because the list for plain
            // addresses contains "/" itself.
            if (c == '/')
                continue;

            if (! isPrintableAscii (c) || std::strchr (disallowed, (int) c) != nullptr)
                return false;
        }

        return true;
    }

    bool isCheapToMatch (const juce::String& pattern) noexcept
    {
        if (pattern.length() > maxPatternLengthChars)
            return false;

        int levelLength = 0;
        int branching = 0;

        for (auto p = pattern.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();

            if (c == '/')
            {
                levelLength = 0;
                branching = 0;
                continue;
            }

            // Counts the character before comparing, so a level of 64 characters passes and the
            // 65th refuses the pattern.
            if (++levelLength > maxPatternLevelLengthChars)
                return false;

            if (c == '*' || c == '{' || c == '[')
                if (++branching > maxBranchingWildcardsPerLevel)
                    return false;
        }

        return true;
    }

    //==============================================================================
    /** Reads a packet front to back; every read stops at the end of the bytes. */
    struct PacketReader
    {
        const uint8_t* data;
        size_t size;
        size_t position = 0;

        // Relies on position never exceeding size; the subtraction is unsigned and would otherwise
        // wrap to a huge count. Code that moves position directly must check this first, as the
        // blob branch in parse does.
        size_t remaining() const noexcept   { return size - position; }

        // The view points into the packet and copies nothing, so it is valid only as long as the
        // packet's bytes.
        std::string_view readZeroTerminated() noexcept
        {
            const auto* start = data + position;
            const auto* end = data + size;
            const auto* zero = std::find (start, end, (uint8_t) 0);
            const std::string_view text (reinterpret_cast<const char*> (start), (size_t) (zero - start));
            // Steps over the zero only when there is one. From the start, "ab", 0, "c" gives "ab"
            // and position 3; "ab" without a zero gives "ab" and position 2, which is the size, so
            // later reads find nothing.
            position = (size_t) (zero - data) + (zero != end ? 1 : 0);
            return text;
        }

        /** Four bytes, least significant first; fewer than four remaining give 0 and are consumed. */
        uint32_t readLittleEndian32() noexcept
        {
            if (remaining() < 4)
            {
                // Consuming the leftover bytes keeps a later argument from reading part of a
                // broken number as its own data.
                position = size;
                return 0;
            }

            const auto* p = data + position;
            position += 4;
            // Each byte is widened before the shift, since a byte of 0x80 or more shifted by 24
            // would not fit a signed int. The bytes 01 02 00 00 give 1 + 2 * 256 = 513.
            return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
        }
    };

    /** The blob length after "b": leading blanks and a sign allowed, digits up to the first non-digit,
        no digits give 0. Saturates instead of overflowing.
    */
    int64_t parseBlobLength (std::string_view digits) noexcept
    {
        size_t i = 0;

        while (i < digits.size() && (digits[i] == ' ' || digits[i] == '\t' || digits[i] == '\n'
                                     || digits[i] == '\r' || digits[i] == '\f' || digits[i] == '\v'))
            ++i;

        bool negative = false;

        // One sign at most is taken; in "b--5" the second "-" is no digit, so the length is 0.
        if (i < digits.size() && (digits[i] == '-' || digits[i] == '+'))
            negative = digits[i++] == '-';

        // The cap is applied after every digit, so value * 10 stays near 2^43 and cannot overflow
        // 64 bits. A capped length is still far larger than a real packet, so the caller's
        // comparison with the remaining bytes rejects it.
        constexpr int64_t saturation = (int64_t) 1 << 40;
        int64_t value = 0;

        for (; i < digits.size() && digits[i] >= '0' && digits[i] <= '9'; ++i)
            value = std::min (saturation, value * 10 + (digits[i] - '0'));

        return negative ? -value : value;
    }

    /** Splits the type list at ","; a "'" opens a quoted stretch in which "," does not split. A trailing
        "," yields an empty last token, which adds no argument.
    */
    template <typename Callback>
    void forEachTypeToken (std::string_view typeList, Callback&& callback)
    {
        if (typeList.empty())
            return;

        // The callback returns false to stop the walk. "i,f," produces "i", "f" and an empty
        // token; "i,f" produces just "i" and "f". A quote that is never closed makes the rest of
        // the list one token.
        size_t tokenStart = 0;
        bool quoted = false;

        for (size_t i = 0; i < typeList.size(); ++i)
        {
            const auto c = typeList[i];

            if (! quoted && c == ',')
            {
                if (! callback (typeList.substr (tokenStart, i - tokenStart)))
                    return;

                tokenStart = i + 1;
                continue;
            }

            if (c == '\'')
                quoted = ! quoted;
        }

        callback (typeList.substr (tokenStart));
    }

    void writeLittleEndian32 (juce::MemoryOutputStream& out, uint32_t value)
    {
        const uint8_t bytes[] { (uint8_t) value, (uint8_t) (value >> 8), (uint8_t) (value >> 16), (uint8_t) (value >> 24) };
        out.write (bytes, sizeof (bytes));
    }

    // Copying the bytes is the defined way to get at a float's bit pattern; a cast of the value
    // would convert 1.5 to 1. floatFromBits is the exact reverse.
    uint32_t floatBits (float value) noexcept
    {
        uint32_t bits;
        std::memcpy (&bits, &value, sizeof (bits));
        return bits;
    }

    float floatFromBits (uint32_t bits) noexcept
    {
        float value;
        std::memcpy (&value, &bits, sizeof (value));
        return value;
    }
}

//==============================================================================
OSCMessage::OSCMessage (const juce::OSCAddressPattern& address)
    : juce::OSCMessage (address)
{
}

OSCMessage::~OSCMessage() = default;

std::optional<OSCMessage> OSCMessage::create (const juce::String& address)
{
    // Checking first spares the cost of an exception for ordinary bad text; the catch below covers
    // what the framework itself still refuses.
    if (! isValidAddressPattern (address))
        return {};

    try
    {
        return OSCMessage (juce::OSCAddressPattern (address));
    }
    catch (const juce::OSCFormatError&)
    {
        return {};
    }
}

//==============================================================================
OSCMessage OSCMessage::parse (const void* data, size_t numBytes, int maxArguments, bool& tooManyArguments)
{
    tooManyArguments = false;

    // Null data becomes a reader of size 0 over a real byte, so the pointer arithmetic in the
    // reader never starts from null.
    static const uint8_t nothing = 0;
    PacketReader reader { data != nullptr ? static_cast<const uint8_t*> (data) : &nothing,
                          data != nullptr ? numBytes : 0 };

    const auto addressBytes = reader.readZeroTerminated();
    // Throws juce::OSCFormatError when the address is refused, before any argument is looked at.
    // An empty packet ends here too, as its address is empty.
    OSCMessage message { juce::OSCAddressPattern (textFromUtf8 (addressBytes.data(), addressBytes.size())) };

    const auto typeList = reader.readZeroTerminated();
    int argumentCount = 0;

    forEachTypeToken (typeList, [&] (std::string_view token)
    {
        // A blob token is known by its first letter because its length follows; the others must
        // match exactly. An unknown token such as "ii" is skipped without consuming data, so the
        // next known argument reads from the same position.
        const bool addsArgument = token == "i" || token == "f" || token == "s" || token == "r"
                                  || (! token.empty() && token[0] == 'b');

        if (! addsArgument)
            return true;

        // Counted before the argument is built, so with a limit of 65536 the 65537th known token
        // stops the parse and no memory is spent on it.
        if (++argumentCount > maxArguments)
        {
            tooManyArguments = true;
            return false;
        }

        if (token[0] == 'b')
        {
            const auto length = parseBlobLength (token.substr (1));
            juce::MemoryBlock blob;

            // The sign is tested before the cast, which would turn a negative length into a huge
            // one. With "b16," and 10 bytes left, an empty blob is added and the position stays,
            // so the next argument reads those 10 bytes.
            if (length > 0 && (uint64_t) length <= reader.remaining())
            {
                blob.append (reader.data + reader.position, (size_t) length);
                reader.position += (size_t) length;
            }

            // Added even when empty, so that the arguments after it keep their index.
            message.addBlob (std::move (blob));
        }
        else if (token == "r")
        {
            // Red is the first byte on the wire and so the lowest eight bits here, matching the
            // order red, green, blue, alpha that toBytes writes.
            const auto rgba = reader.readLittleEndian32();
            message.addColour ({ (juce::uint8) rgba, (juce::uint8) (rgba >> 8),
                                 (juce::uint8) (rgba >> 16), (juce::uint8) (rgba >> 24) });
        }
        else if (token == "f")
        {
            message.addFloat32 (floatFromBits (reader.readLittleEndian32()));
        }
        else if (token == "i")
        {
            message.addInt32 ((juce::int32) reader.readLittleEndian32());
        }
        else
        {
            const auto text = reader.readZeroTerminated();
            message.addString (textFromUtf8 (text.data(), text.size()));
        }

        return true;
    });

    return message;
}

OSCMessage OSCMessage::fromBytes (const void* data, size_t numBytes)
{
    bool tooManyArguments = false;
    // With the largest int as the limit the flag has no use here and is dropped.
    return parse (data, numBytes, std::numeric_limits<int>::max(), tooManyArguments);
}

std::optional<OSCMessage> OSCMessage::tryFromBytes (const void* data, size_t numBytes) noexcept
{
    // Checked first so that hostile traffic costs no exception per packet.
    const auto* bytes = static_cast<const uint8_t*> (data);
    // For null data both pointers are null and the length is 0, which yields an empty text that
    // the check below refuses.
    const auto addressEnd = data != nullptr ? std::find (bytes, bytes + numBytes, (uint8_t) 0) : bytes;

    // Uses the same decoder as parse, so a text that passes here is the very text handed to the
    // framework.
    if (! isValidAddressPattern (textFromUtf8 (data, (size_t) (addressEnd - bytes))))
        return {};

    try
    {
        bool tooManyArguments = false;
        auto message = parse (data, numBytes, maxArgumentsPerMessage, tooManyArguments);

        // The message holds only the arguments up to the limit at this point, so it is dropped
        // rather than passed on incomplete.
        if (tooManyArguments)
            return {};

        return message;
    }
    catch (const juce::OSCFormatError&)
    {
        return {};
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
}

juce::MemoryBlock OSCMessage::toBytes() const
{
    // The arguments are walked twice, first for their types and then for their data. Both loops
    // must keep the same order, because the reader pairs them by position alone.
    juce::String typeList;

    for (const auto& argument : *this)
    {
        // Only a blob needs its length in the token, as its bytes have no end mark: 16 bytes give
        // "b16,". The other kinds have a fixed size or end with a zero.
        if (argument.isBlob())
            typeList << "b" << (juce::int64) argument.getBlob().getSize();
        else
            typeList << juce::String::charToString ((juce::juce_wchar) (uint8_t) argument.getType());

        typeList << ",";
    }

    juce::MemoryOutputStream out;

    // The root address "/" is kept by the framework as an empty text, which no receiver would accept.
    const auto address = getAddressText().isEmpty() ? juce::String ("/") : getAddressText();
    // The byte count excludes the terminator, so the zero that ends the address is written
    // separately; the type list and strings work the same way.
    out.write (address.toRawUTF8(), address.getNumBytesAsUTF8());
    out.writeByte (0);
    out.write (typeList.toRawUTF8(), typeList.getNumBytesAsUTF8());
    out.writeByte (0);

    for (const auto& argument : *this)
    {
        if (argument.isInt32())
        {
            // The cast keeps the bit pattern: -1 is written as ff ff ff ff and read back as -1.
            writeLittleEndian32 (out, (uint32_t) argument.getInt32());
        }
        else if (argument.isFloat32())
        {
            writeLittleEndian32 (out, floatBits (argument.getFloat32()));
        }
        else if (argument.isString())
        {
            const auto text = argument.getString();
            out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
            out.writeByte (0);
        }
        else if (argument.isBlob())
        {
            const auto& blob = argument.getBlob();

            // An empty blob writes no data; its "b0," token alone restores it as an argument.
            if (blob.getSize() > 0)
                out.write (blob.getData(), blob.getSize());
        }
        else if (argument.isColour())
        {
            const auto colour = argument.getColour();
            const uint8_t rgba[] { colour.red, colour.green, colour.blue, colour.alpha };
            out.write (rgba, sizeof (rgba));
        }
    }

    return out.getMemoryBlock();
}

//==============================================================================
double OSCMessage::evaluateFunction (const juce::String& functionName, const double* parameters, int numParameters) const
{
    if (functionName != "scale" || numParameters <= 0 || parameters == nullptr)
        return juce::Expression::Scope::evaluateFunction (functionName, parameters, numParameters);

    const auto x = parameters[0];
    // These defaults stand for any count without a case of its own: with 1, 2 or more than 6
    // parameters only x is used, mapped from 0..127 to 0..1.
    double inMin = 0.0, inMax = 127.0, outMin = 0.0, outMax = 1.0, curve = 0.0;

    switch (numParameters)
    {
        case 3:
            outMin = parameters[1];
            outMax = parameters[2];
            break;

        case 4:
            outMin = parameters[1];
            outMax = parameters[2];
            curve = parameters[3];
            break;

        case 5:
        case 6:
            inMin = parameters[1];
            inMax = parameters[2];
            outMin = parameters[3];
            outMax = parameters[4];
            curve = numParameters == 6 ? parameters[5] : 0.0;

            // Equal input bounds would make the division below divide by zero.
            if (inMin == inMax)
                return outMin;

            break;

        default:
            break;
    }

    // Input outside the range is pinned to its nearer end. Reversed bounds work as well: x = 0
    // with 127 to 0 gives -127 / -127 = 1.
    const auto t = juce::jlimit (0.0, 1.0, (x - inMin) / (inMax - inMin));
    // The exponent runs from 1/4 to 4, and curve 0 gives 1, a straight line. For t = 0.5, curve 1
    // gives 0.5^4 = 0.0625 and curve -1 gives about 0.84; the ends 0 and 1 stay where they are.
    const auto exponent = std::pow (4.0, juce::jlimit (-1.0, 1.0, curve));
    return std::pow (t, exponent) * (outMax - outMin) + outMin;
}

//==============================================================================
juce::String OSCMessage::getAddressText() const
{
    return getAddressPattern().toString();
}

bool OSCMessage::matchesAddress (const juce::String& fixedAddress) const noexcept
{
    try
    {
        const auto& pattern = getAddressPattern();

        // Without wildcards a pattern matches the one address that reads the same, as the framework's match
        // finds too: every handler asks this of every message, so the address is not parsed for it
        if (! pattern.containsWildcards())
            return pattern.toString() == fixedAddress.trimCharactersAtEnd ("/") && isValidAddress (fixedAddress);

        // Has to come before the framework's match, whose backtracking it bounds.
        if (! isCheapToMatch (pattern.toString()))
            return false;

        // The framework's address constructor throws for a bad text; testing first keeps that off
        // the normal path.
        if (! isValidAddress (fixedAddress))
            return false;

        return pattern.matches (juce::OSCAddress (fixedAddress));
    }
    catch (...)
    {
        // The method is noexcept, so an exception that got out would end the program; it counts as
        // no match instead.
        return false;
    }
}

bool OSCMessage::isMatchedByPattern (const juce::String& fixedPattern) const noexcept
{
    try
    {
        const auto received = getAddressText();

        // The root address reads as an empty text here, which is no valid address, so a message
        // sent to "/" matches no pattern.
        if (! isValidAddress (received) || ! isValidAddressPattern (fixedPattern))
            return false;

        return juce::OSCAddressPattern (fixedPattern).matches (juce::OSCAddress (received));
    }
    catch (...)
    {
        return false;
    }
}

bool OSCMessage::hasAddressPrefix (const juce::String& prefix) const noexcept
{
    // Compares text, not levels: the prefix "/a" also fits "/ab". End the prefix with "/" to stay
    // within one level.
    return getAddressText().startsWith (prefix);
}

bool OSCMessage::hasAddress (const juce::String& address) const noexcept
{
    // Wildcards have no meaning here. The message's text has lost any trailing "/", so an argument
    // such as "/a/" never equals it.
    return getAddressText() == address;
}

//==============================================================================
bool OSCMessage::isValidAddressPattern (const juce::String& text) noexcept
{
    return levelsAreValid (text, addressDisallowedInPattern);
}

bool OSCMessage::isValidAddress (const juce::String& text) noexcept
{
    return levelsAreValid (text, addressDisallowedInPlainAddress);
}

bool OSCMessage::isValidAddressLevel (const juce::String& text) noexcept
{
    if (text.isEmpty())
        return false;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c == '/' || ! isPrintableAscii (c) || std::strchr (addressDisallowedInPlainAddress, (int) c) != nullptr)
            return false;
    }

    return true;
}

//==============================================================================
bool OSCMessage::isInt32At (int index) const noexcept     { return juce::isPositiveAndBelow (index, size()) && (*this)[index].isInt32(); }
// The range test comes first, so a negative or too large index gives false without an argument
// being accessed; the readers below rely on that.
bool OSCMessage::isFloat32At (int index) const noexcept   { return juce::isPositiveAndBelow (index, size()) && (*this)[index].isFloat32(); }
bool OSCMessage::isStringAt (int index) const noexcept    { return juce::isPositiveAndBelow (index, size()) && (*this)[index].isString(); }
bool OSCMessage::isBlobAt (int index) const noexcept      { return juce::isPositiveAndBelow (index, size()) && (*this)[index].isBlob(); }

int OSCMessage::getIntOrZero (int index) const noexcept
{
    // A stored 0 and a missing argument look alike to the caller; ask isInt32At when the
    // difference matters.
    return isInt32At (index) ? (int) (*this)[index].getInt32() : 0;
}

juce::MemoryBlock OSCMessage::getBlobBytes (int index) const
{
    return isBlobAt (index) ? (*this)[index].getBlob() : juce::MemoryBlock();
}

int OSCMessage::getBlobSize (int index) const noexcept
{
    // -1 keeps a missing blob apart from an empty one, whose size is 0.
    return isBlobAt (index) ? (int) (*this)[index].getBlob().getSize() : -1;
}

juce::String OSCMessage::getStringOrEmpty (int index) const
{
    return isStringAt (index) ? (*this)[index].getString() : juce::String();
}

juce::String OSCMessage::textFromUtf8 (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0)
        return {};

    const auto* bytes = static_cast<const uint8_t*> (data);
    const auto* zero = static_cast<const uint8_t*> (std::memchr (bytes, 0, numBytes));
    // The text ends at the first zero even when more bytes were given, and without a zero it ends
    // at numBytes.
    const auto length = zero != nullptr ? (size_t) (zero - bytes) : numBytes;

    // Plain ASCII needs no decoding, so usual addresses skip the character buffer.
    if (std::all_of (bytes, bytes + length, [] (uint8_t b) { return b < 0x80; }))
        return juce::String (reinterpret_cast<const char*> (bytes), length);

    // The framework keeps UTF-8 bytes as given but counts and checks them by decoded character, so an
    // overlong or broken sequence from a peer would pass an address check as another character and then
    // pack to a different length. Decode strictly and let the framework re-encode canonically.
    std::vector<juce::juce_wchar> characters;
    characters.reserve (length + 1);

    for (size_t i = 0; i < length;)
    {
        const auto lead = bytes[i];
        size_t extra = 0;
        uint32_t codePoint = 0;
        // These bounds apply to the second byte only, where overlong forms, surrogates and too
        // large values show themselves; later bytes may be anything from 0x80 to 0xbf.
        uint8_t lowest = 0x80, highest = 0xbf;

        if (lead < 0x80)                    { codePoint = lead; }
        else if (lead >= 0xc2 && lead <= 0xdf) { extra = 1; codePoint = lead & 0x1fu; }
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            codePoint = lead & 0x0fu;
            // After 0xe0 a second byte below 0xa0 would be overlong: e0 80 af would otherwise
            // decode to "/".
            if (lead == 0xe0) lowest = 0xa0;
            // After 0xed a second byte above 0x9f would give a surrogate, U+D800 to U+DFFF, which
            // is no character.
            if (lead == 0xed) highest = 0x9f;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            codePoint = lead & 0x07u;
            // The same for four bytes: below 0x90 the value would fit in three, and after 0xf4
            // anything above 0x8f would exceed U+10FFFF.
            if (lead == 0xf0) lowest = 0x90;
            if (lead == 0xf4) highest = 0x8f;
        }
        else
        {
            characters.push_back ((juce::juce_wchar) 0xfffd);
            ++i;
            continue;
        }

        // The last byte of the sequence must lie inside the text; this is settled before the loop
        // below reads ahead.
        bool valid = i + extra < length || extra == 0;

        for (size_t k = 1; valid && k <= extra; ++k)
        {
            const auto next = bytes[i + k];
            const auto low = k == 1 ? lowest : (uint8_t) 0x80;
            const auto high = k == 1 ? highest : (uint8_t) 0xbf;
            valid = next >= low && next <= high;
            // Each further byte adds six bits. For e2 82 ac: 2, then 2 * 64 + 2 = 130, then 130 *
            // 64 + 44 = 8364, which is U+20AC.
            codePoint = (codePoint << 6) | (next & 0x3fu);
        }

        if (! valid)
        {
            characters.push_back ((juce::juce_wchar) 0xfffd);
            // Moves on by one byte, not by the whole sequence, so a good character after a broken
            // lead survives: c3 41 gives U+FFFD and "A".
            ++i;
            continue;
        }

        characters.push_back ((juce::juce_wchar) codePoint);
        i += extra + 1;
    }

    // The framework reads the characters up to a zero, so without this one it would run past the
    // buffer; the extra place was reserved above.
    characters.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (characters.data()));
}

} // namespace gd_networking
