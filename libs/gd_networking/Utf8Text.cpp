#include "Utf8Text.h"

#include <cstdint>

namespace gd_networking
{

bool isWellFormedUtf8 (const void* data, std::size_t numBytes)
{
    const auto* bytes = static_cast<const std::uint8_t*> (data);
    std::size_t i = 0;

    while (i < numBytes && bytes[i] != 0)
    {
        const auto lead = bytes[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // The lead byte says how many continuation bytes follow and which range the first of them must lie in
        // (narrower after E0, ED, F0 and F4: no overlong form, no surrogate, nothing above U+10FFFF)
        std::size_t extra = 0;
        std::uint8_t low = 0x80, high = 0xBF;

        if (lead >= 0xC2 && lead <= 0xDF)       extra = 1;
        else if (lead == 0xE0)                  { extra = 2; low = 0xA0; }
        else if (lead == 0xED)                  { extra = 2; high = 0x9F; }
        else if (lead >= 0xE1 && lead <= 0xEF)  extra = 2;
        else if (lead == 0xF0)                  { extra = 3; low = 0x90; }
        else if (lead >= 0xF1 && lead <= 0xF3)  extra = 3;
        else if (lead == 0xF4)                  { extra = 3; high = 0x8F; }
        else                                    return false;

        if (numBytes - i <= extra)
            return false;

        for (std::size_t k = 1; k <= extra; ++k)
        {
            const auto byte = bytes[i + k];

            if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xBF))
                return false;
        }

        i += extra + 1;
    }

    return true;
}

} // namespace gd_networking
