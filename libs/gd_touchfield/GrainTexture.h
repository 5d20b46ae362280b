#pragma once

#include "PadLightingParams.h"

#include <juce_opengl/juce_opengl.h>

#include <vector>

namespace gd_touchfield
{

/** The film grain the lighting programs multiply their colour by: a 512 x 512 texture made once per context, red
    a per-pixel noise and green a smooth gradient noise that tiles, and the uniforms that move it over the screen.
*/
namespace grain
{
    constexpr int textureSize = 512;

    /** The texture's bytes, two per texel (red, green), rows from the first. Always the same bytes. */
    std::vector<juce::uint8> makeTextureBytes();

    /** Creates the texture on the current context (RG8, mipmapped, repeating). */
    GLuint createTexture();

    /** Where the texture is read from this frame: 60 x grainSpeed new places a second, none at speed 0. */
    juce::Point<int> offsetAt (float grainSpeed, double seconds);
}

/** Binds the grain texture on unit 6 (making it first when grainTexture is 0), leaves unit 0 active and sets
    uGrainTex, uGrainAmount, uGrainSize and uGrainOffset of the program in use.
*/
void bindGrain (GLuint programID, const PadLightingParams& params, double seconds,
                GLuint& grainTexture);

/** Texture units 7 and 6 hold no texture afterwards; unit 0 is active. */
void unbindFieldTextures();

} // namespace gd_touchfield
