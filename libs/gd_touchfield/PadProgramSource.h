#pragma once

namespace gd_touchfield
{

/** The GLSL 1.50 texts of the pad program (without their "#version" line): the vertex stage places one quad around
    a pad in component px, the fragment stage draws the pad's shape, border, seams, glow, level glow, sound ripple
    and impact effects. The ink overlay draws with the same vertex stage.
*/
const char* padVertexSource() noexcept;
const char* padFragmentSource() noexcept;

} // namespace gd_touchfield
