/*
 * Advances a smoke clock, draws the smoke density into a texture with it, and binds that texture
 * for the lighting programs. The clock adds up speed times elapsed time, so a change of fogSpeed
 * alters only the motion that follows and the smoke does not jump.
 */
#include "FogField.h"

namespace gd_touchfield
{

using namespace juce::gl;

void FogField::advance (const PadLightingParams& params, double seconds)
{
    if (started)
        time = std::fmod (params.fogSpeed * wrappedDelta (seconds, lastSeconds) + time, 10000.0);
    else
        time = params.fogSpeed * seconds;

    lastSeconds = (float) seconds;
    started = true;
}

void FogField::bind (GLuint programID, int targetW, int targetH) const
{
    // Without a usable texture uFogLive is 0, which tells the program that nothing is bound to
    // sample. The program must be current for these uniforms to reach it.
    const auto live = isValid() && getTexture() != 0;
    glActiveTexture (GL_TEXTURE7);
    glBindTexture (GL_TEXTURE_2D, live ? getTexture() : 0);
    glActiveTexture (GL_TEXTURE0);
    glUniform1i (glGetUniformLocation (programID, "uFogDensity"), 7);
    glUniform2f (glGetUniformLocation (programID, "uFogTargetPx"), (float) targetW, (float) targetH);
    glUniform1f (glGetUniformLocation (programID, "uFogLive"), live ? 1.0f : 0.0f);
}

const char* FogField::declarations() const
{
    return R"(
in vec2 vUv;
out vec4 fragColour;
uniform float uFogScale;
uniform float uFogContrast;
uniform vec2 uCanvasOrigin;
uniform vec2 uCanvasSpan;
)";
}

const char* FogField::mainSource() const
{
    // Blends the two whole octaves around the scale: scale 3 has log2 1.585, so it mixes the smoke
    // at scales 2 and 4 with weights 0.415 and 0.585. Dividing by the root of the summed squares
    // evens out the contrast that blending would lower midway.
    return R"(
void main()
{
    vec2 canvasUv = uCanvasOrigin + vec2 (vUv.x, 1.0 - vUv.y) * uCanvasSpan;
    float octave = log2 (max (uFogScale, 0.001));
    float lower = floor (octave);
    float f = octave - lower;
    float A = smokeDensity (canvasUv * exp2 (lower));
    float B = f > 0.001 ? smokeDensity (canvasUv * exp2 (lower + 1.0)) : 0.0;
    float n = (A * (1.0 - f) + B * f) / sqrt ((1.0 - f) * (1.0 - f) + f * f);
    float d = smoothstep (0.2, 0.8, n * 0.5 + 0.5);
    d = clamp (0.5 + (d - 0.5) * uFogContrast, 0.0, 1.0);
    fragColour = vec4 (d, d, d, 1.0);
}
)";
}

std::array<float, 3> FogField::parameters (const PadLightingParams& params) const
{
    return { params.fogScale, params.fogWarp, params.fogContrast };
}

void FogField::setUniforms (const PadLightingParams& params, const CanvasMapping& canvas)
{
    setUniform ("uFogScale", params.fogScale);
    setUniform ("uFogWarp", params.fogWarp);
    // A negative contrast would invert the smoke; 0 gives an even density of 0.5.
    setUniform ("uFogContrast", std::max (params.fogContrast, 0.0f));
    setUniform ("uTime", (float) time);
    setUniform ("uCanvasOrigin", canvas.origin.x, canvas.origin.y);
    setUniform ("uCanvasSpan", canvas.span.x, canvas.span.y);
}

} // namespace gd_touchfield
