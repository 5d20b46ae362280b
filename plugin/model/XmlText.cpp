#include "XmlText.h"

#include <gd_networking/MarkupEnds.h>
#include <gd_networking/Utf8Text.h>

#include <cstring>
#include <limits>
#include <string>

namespace XmlText
{
    namespace
    {
        /** The position just past the first occurrence of the marker at or after the position, or the end */
        size_t pastMarker (const char* text, size_t numBytes, size_t position, const char* marker)
        {
            const auto markerLength = std::strlen (marker);

            for (; position + markerLength <= numBytes; ++position)
                if (std::memcmp (text + position, marker, markerLength) == 0)
                    return position + markerLength;

            return numBytes;
        }

        /** The position of the first occurrence of the marker at or after the position, or the end */
        size_t findMarker (const char* text, size_t numBytes, size_t position, const char* marker)
        {
            const auto markerLength = std::strlen (marker);

            for (; position + markerLength <= numBytes; ++position)
                if (std::memcmp (text + position, marker, markerLength) == 0)
                    return position;

            return numBytes;
        }

        bool startsWithAt (const char* text, size_t numBytes, size_t position, const char* marker)
        {
            const auto markerLength = std::strlen (marker);
            return position + markerLength <= numBytes && std::memcmp (text + position, marker, markerLength) == 0;
        }

        /** The bytes of the character at the position: 1 for a byte that begins no sequence, 0 at the end */
        size_t characterBytesAt (const char* text, size_t numBytes, size_t position)
        {
            if (position >= numBytes || text[position] == 0)
                return 0;

            const auto* start = text + position;
            juce::CharPointer_UTF8 character (start);
            character.getAndAdvance();
            return juce::jlimit ((size_t) 1, numBytes - position, (size_t) (character.getAddress() - start));
        }

        /** The bytes of the character at the position when it may stand in a name, as the framework's reader
            tells them (letters and digits of any script, '_', '-', ':' and '.'), else 0 */
        size_t identifierCharAt (const char* text, size_t numBytes, size_t position)
        {
            const auto length = characterBytesAt (text, numBytes, position);

            if (length == 0)
                return 0;

            const auto c = juce::CharPointer_UTF8 (text + position).getAndAdvance();
            const auto isNameCharacter = juce::CharacterFunctions::isLetterOrDigit (c)
                                          || c == '_' || c == '-' || c == ':' || c == '.';
            return isNameCharacter ? length : 0;
        }

        size_t pastIdentifier (const char* text, size_t numBytes, size_t position)
        {
            while (const auto length = identifierCharAt (text, numBytes, position))
                position += length;

            return position;
        }

        /** Past the blanks, comments and instructions at the position, as the framework's reader skips them */
        size_t skipBlanks (const char* text, size_t numBytes, size_t position)
        {
            for (;;)
            {
                while (position < numBytes && (text[position] == ' ' || (text[position] >= 9 && text[position] <= 13)))
                    ++position;

                if (startsWithAt (text, numBytes, position, "<!--"))
                    position = pastMarker (text, numBytes, position + 4, "-->");
                else if (startsWithAt (text, numBytes, position, "<?"))
                    position = pastMarker (text, numBytes, position + 2, "?>");
                else
                    return position;
            }
        }

        /** True when "<!ENTITY", in any case, stands anywhere in the text: wherever the framework finds one in the
            prolog, it lies inside the text, however the declarations around it hide it from a count of tags */
        bool declaresEntities (const char* text, size_t numBytes)
        {
            static constexpr char declaration[] = "<!entity";
            const auto length = std::strlen (declaration);

            for (size_t i = 0; i + length <= numBytes && text[i] != 0; ++i)
            {
                size_t matched = 0;

                while (matched < length && juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) (unsigned char) text[i + matched])
                                               == (juce::juce_wchar) declaration[matched])
                    ++matched;

                if (matched == length)
                    return true;
            }

            return false;
        }
    }

    bool nestsWithin (const char* text, size_t numBytes, int maximumDepth)
    {
        if (text == nullptr)
            return true;

        // The framework's parser expands an entity of the prolog that begins with an element into elements, as
        // deep as its text nests, where it is referenced: no count of the document's own tags sees that nesting.
        // Nothing the plug-in writes declares one
        if (declaresEntities (text, numBytes))
            return false;

        int depth = 0;
        size_t i = 0;

        while (i < numBytes && text[i] != 0)
        {
            if (text[i] != '<')
            {
                ++i;
                continue;
            }

            if (startsWithAt (text, numBytes, i, "<!--"))
            {
                i = pastMarker (text, numBytes, i + 4, "-->");
                continue;
            }

            if (startsWithAt (text, numBytes, i, "<![CDATA["))
            {
                i = pastMarker (text, numBytes, i + 9, "]]>");
                continue;
            }

            if (startsWithAt (text, numBytes, i, "<?"))
            {
                i = pastMarker (text, numBytes, i + 2, "?>");
                continue;
            }

            if (startsWithAt (text, numBytes, i, "<!") || startsWithAt (text, numBytes, i, "</"))
            {
                if (text[i + 1] == '/')
                    depth = juce::jmax (0, depth - 1);

                i = pastMarker (text, numBytes, i + 2, ">");
                continue;
            }

            // An opening tag, read as the framework's reader reads one: its attribute values may hold '>' or "/>"
            // inside their quotes, it passes over blanks, comments and instructions between its name and
            // attributes, and at a character it does not expect there it ends the element, with no children,
            // and goes on to read what follows as the parent's content
            auto j = skipBlanks (text, numBytes, i + 1);

            if (identifierCharAt (text, numBytes, j) == 0)
            {
                i = j;
                continue;
            }

            if (++depth > maximumDepth)
                return false;

            j = pastIdentifier (text, numBytes, j);

            for (;;)
            {
                j = skipBlanks (text, numBytes, j);

                if (startsWithAt (text, numBytes, j, "/>"))
                {
                    --depth;
                    j += 2;
                    break;
                }

                if (j < numBytes && text[j] == '>')
                {
                    ++j;
                    break;
                }

                if (identifierCharAt (text, numBytes, j) == 0)
                {
                    --depth;
                    break;
                }

                j = skipBlanks (text, numBytes, pastIdentifier (text, numBytes, j));

                // The character after an attribute's name is taken whatever it is
                const auto equals = j < numBytes && text[j] == '=';
                j += characterBytesAt (text, numBytes, j);

                if (! equals)
                {
                    --depth;
                    break;
                }

                j = skipBlanks (text, numBytes, j);

                if (j >= numBytes || (text[j] != '"' && text[j] != '\''))
                {
                    --depth;
                    break;
                }

                const auto quote = text[j];

                for (++j; j < numBytes && text[j] != 0 && text[j] != quote; ++j) {}

                if (j < numBytes && text[j] == quote)
                    ++j;
            }

            i = j;
        }

        return true;
    }

    juce::String withInstructionsAsBlanks (const juce::String& text)
    {
        const auto* bytes = text.toRawUTF8();
        const auto numBytes = std::strlen (bytes);
        std::string blanked;
        size_t copied = 0;

        for (auto start = findMarker (bytes, numBytes, 0, "<?"); start < numBytes;
             start = findMarker (bytes, numBytes, copied, "<?"))
        {
            const auto close = findMarker (bytes, numBytes, start + 2, "?>");

            // One without its end: the framework's reader stops there
            if (close == numBytes)
                break;

            blanked.append (bytes + copied, start - copied);
            blanked += ' ';
            copied = close + 2;
        }

        if (copied == 0)
            return text;

        blanked.append (bytes + copied, numBytes - copied);
        return juce::String::fromUTF8 (blanked.data(), (int) blanked.size());
    }

    bool nestsWithin (const juce::String& text, int maximumDepth)
    {
        return nestsWithin (text.toRawUTF8(), text.getNumBytesAsUTF8(), maximumDepth);
    }

    std::unique_ptr<juce::XmlElement> parse (const juce::String& text)
    {
        // The framework's reader steps over as many bytes as a lead byte announces, whatever they are: over the
        // quotes and brackets after a byte of another encoding, and past the end of a text that ends before its
        // sequence does. A file's text is always whole, the framework reading a file that is no UTF-8 as
        // Windows-1252; a host's chunk is read as UTF-8 as it comes, and one that is not is refused.
        // Counted as bytes: the framework counts a text's bytes by reading its characters, up to one that reads as 0
        const auto* bytes = text.toRawUTF8();
        const auto numBytes = std::strlen (bytes);

        if (numBytes > (size_t) std::numeric_limits<int>::max() || ! gd_networking::isWellFormedUtf8 (bytes, numBytes))
            return {};

        const auto document = withInstructionsAsBlanks (text);

        if (! nestsWithin (document)
             || gd_networking::endsInsideHexCharacterReference (document.toRawUTF8(), std::strlen (document.toRawUTF8())))
            return {};

        return juce::parseXML (document);
    }

    juce::ValueTree parseTree (const juce::String& text)
    {
        const auto xml = parse (text);
        return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
    }
}
