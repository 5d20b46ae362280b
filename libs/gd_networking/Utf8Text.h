#pragma once

#include <cstddef>

namespace gd_networking
{

/** True when the bytes, up to the first zero byte, are well-formed UTF-8: no overlong form, no surrogate, nothing
    above U+10FFFF. The framework's own check lets overlong forms through, and an overlong zero ("C0 80") then
    reads as the end of the text in some of its string operations and not in others, which overruns their
    buffers. */
bool isWellFormedUtf8 (const void* data, std::size_t numBytes);

} // namespace gd_networking
