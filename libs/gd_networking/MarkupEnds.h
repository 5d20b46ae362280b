#pragma once

#include <cstddef>

namespace gd_networking
{

/** Whether a text ends inside a hexadecimal character reference: "&#x", and hexadecimal digits or none up to the
    end, with no ";". The framework's XML reader steps past the end of such a text, into whatever memory follows
    it; no well-formed document ends so, and a text from a file, a host or a device that does is refused before it
    is read.
*/
inline bool endsInsideHexCharacterReference (const char* text, std::size_t numBytes) noexcept
{
    const auto isHexDigit = [] (char c)
    {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };

    auto start = numBytes;

    while (start > 0 && isHexDigit (text[start - 1]))
        --start;

    return start >= 3 && (text[start - 1] == 'x' || text[start - 1] == 'X')
            && text[start - 2] == '#' && text[start - 3] == '&';
}

} // namespace gd_networking
