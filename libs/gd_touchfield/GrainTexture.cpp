/*
 * Computes the grain bytes on the CPU from a fixed seed, uploads them as a texture and hands a
 * lighting program its grain uniforms. bindGrain ties these steps together: it creates the texture
 * on first use, keeps its name in the caller's variable and derives the reading offset from the
 * time. The GL calls need a current context, and bindGrain also needs the program in use.
 */
#include "GrainTexture.h"

#include <cmath>

namespace gd_touchfield
{

using namespace juce::gl;

namespace grain_texture_detail
{
    constexpr juce::uint64 grainSeed = 435231;
    constexpr int gradientCells = 128;
    constexpr int texelsPerCell = grain::textureSize / gradientCells;
    constexpr int grainUnit = 6;
    constexpr int fieldUnit = 7;

    // A 48-bit linear congruential generator; a draw is the state's upper 32 bits as a fraction below 1
    struct Draws
    {
        juce::uint64 state = grainSeed;

        // Advances the state first, so the seed itself is never returned. The cap stays below 1
        // even when rounded to a float.
        double next()
        {
            state = (state * 0x5deece66dull + 11) & ((1ull << 48) - 1);
            return std::min ((double) (state >> 16) / 4294967296.0, 0.99999988);
        }
    };

    double mix (double a, double b, double t) { return a * (1.0 - t) + b * t; }

    // The first and second derivatives are 0 at both ends, so the smooth noise shows no creases at
    // cell borders.
    double fade (double t) { return t * t * t * (t * (t * 6.0 - 15.0) + 10.0); }

    juce::uint8 toByte (double value) { return (juce::uint8) std::floor (value * 255.0 + 0.5); }
}

using namespace grain_texture_detail;

std::vector<juce::uint8> grain::makeTextureBytes()
{
    constexpr int texels = textureSize * textureSize;
    std::vector<juce::uint8> bytes ((size_t) texels * 2);
    Draws draws;

    // Red uses two draws per texel before any angle is drawn, and this order fixes the bytes. The
    // mean of two draws favours middle values: 0.2 and 0.6 give 0.4, byte 102.
    for (int i = 0; i < texels; ++i)
    {
        const auto a = draws.next();
        const auto b = draws.next();
        bytes[(size_t) i * 2] = toByte ((a + b) * 0.5);
    }

    std::vector<double> gx (gradientCells * gradientCells), gy (gradientCells * gradientCells);
    for (size_t j = 0; j < gx.size(); ++j)
    {
        const auto angle = draws.next() * 6.2831855;
        gx[j] = std::cos (angle);
        gy[j] = std::sin (angle);
    }

    const auto dotAt = [&] (int ix, int iy, double dx, double dy)
    {
        // Cell 128 becomes 0, so the last column and row blend towards the first gradients and the
        // noise tiles.
        const auto wrap = [] (int v) { return ((v % gradientCells) + gradientCells) % gradientCells; };
        const auto j = (size_t) (wrap (iy) * gradientCells + wrap (ix));
        return gx[j] * dx + gy[j] * dy;
    };

    for (int r = 0; r < textureSize; ++r)
    {
        for (int c = 0; c < textureSize; ++c)
        {
            // Samples lie at texel centres, four to a cell: column 5 gives x = 1.375, so cell 1
            // and fx = 0.375.
            const auto x = (c + 0.5) / texelsPerCell;
            const auto y = (r + 0.5) / texelsPerCell;
            const auto ix = (int) std::floor (x);
            const auto iy = (int) std::floor (y);
            const auto fx = x - ix;
            const auto fy = y - iy;
            const auto u = fade (fx);
            const auto v = fade (fy);
            const auto top = mix (dotAt (ix, iy, fx, fy), dotAt (ix + 1, iy, fx - 1.0, fy), u);
            const auto bottom = mix (dotAt (ix, iy + 1, fx, fy - 1.0), dotAt (ix + 1, iy + 1, fx - 1.0, fy - 1.0), u);
            const auto n = mix (top, bottom, v);
            // Noise from -0.8 to 0.8 is stretched over 0 to 1 and anything beyond is clipped: n =
            // 0.4 gives 0.75, byte 191.
            bytes[(size_t) (r * textureSize + c) * 2 + 1] = toByte (juce::jlimit (0.0, 1.0, n / 0.8 * 0.5 + 0.5));
        }
    }

    return bytes;
}

GLuint grain::createTexture()
{
    const auto bytes = makeTextureBytes();
    GLuint texture = 0;
    glGenTextures (1, &texture);
    glBindTexture (GL_TEXTURE_2D, texture);
    glPixelStorei (GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D (GL_TEXTURE_2D, 0, GL_RG8, textureSize, textureSize, 0, GL_RG, GL_UNSIGNED_BYTE, bytes.data());
    glPixelStorei (GL_UNPACK_ALIGNMENT, 4);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    // Has to follow the upload of level 0; without the smaller levels the mipmapped minifying
    // filter would leave the texture incomplete.
    glGenerateMipmap (GL_TEXTURE_2D);
    return texture;
}

juce::Point<int> grain::offsetAt (float grainSpeed, double seconds)
{
    // The position holds for a whole frame and then jumps: speed 0.5 at 2 seconds is frame 60,
    // whose product modulo 2^32 gives the offset (380, 66). Frame 0 gives (0, 0).
    const auto frame = std::fmod (std::floor ((double) juce::jlimit (0.0f, 1.0f, grainSpeed) * 60.0 * seconds), 65521.0);
    const auto c = (juce::uint32) ((juce::uint32) (juce::int64) frame * 2654435761u);
    return { (int) (c & 511u), (int) ((c >> 9) & 511u) };
}

void bindGrain (GLuint programID, const PadLightingParams& params, double seconds, GLuint& grainTexture)
{
    // A texture name belongs to its context, so the caller's variable has to be 0 again when the
    // context is replaced.
    if (grainTexture == 0)
        grainTexture = grain::createTexture();

    glActiveTexture (GL_TEXTURE0 + grainUnit);
    glBindTexture (GL_TEXTURE_2D, grainTexture);
    glActiveTexture (GL_TEXTURE0);

    const auto offset = grain::offsetAt (params.grainSpeed, seconds);
    glUniform1i (glGetUniformLocation (programID, "uGrainTex"), grainUnit);
    glUniform1f (glGetUniformLocation (programID, "uGrainAmount"), std::max (params.grainAmount, 0.0f));
    glUniform1f (glGetUniformLocation (programID, "uGrainSize"), juce::jlimit (0.5f, 128.0f, params.grainSizePx));
    glUniform2f (glGetUniformLocation (programID, "uGrainOffset"), (float) offset.x, (float) offset.y);
}

void unbindFieldTextures()
{
    glActiveTexture (GL_TEXTURE0 + fieldUnit);
    glBindTexture (GL_TEXTURE_2D, 0);
    glActiveTexture (GL_TEXTURE0 + grainUnit);
    glBindTexture (GL_TEXTURE_2D, 0);
    glActiveTexture (GL_TEXTURE0);
}

} // namespace gd_touchfield
