/*
 * Keeps a wind offset that grows with the animation clock, draws a noise texture shifted by it,
 * and hands that texture to the lighting programs. The offset is added up frame by frame, so a new
 * speed or direction bends the path from there on and the clouds do not jump.
 */
#include "CloudField.h"

namespace gd_touchfield
{

using namespace juce::gl;

void CloudField::advance (const PadLightingParams& params, double seconds)
{
    // The first call only records the clock, as there is no earlier time to measure from.
    if (started)
    {
        const auto dt = wrappedDelta (seconds, lastSeconds);
        const auto direction = juce::degreesToRadians ((double) params.alCloudDirection);
        // Map units per second: the speed setting counts sixtieths of the canvas
        const auto v = std::max ((double) params.alCloudSpeed, 0.0) / 60.0;
        // Direction 0 moves the wind towards negative y and 90 towards positive x; at 90 with
        // speed 30, x grows by 0.5 per second.
        wind.x = std::fmod (std::sin (direction) * v * dt + wind.x, 1000.0);
        wind.y = std::fmod (wind.y - std::cos (direction) * v * dt, 1000.0);
    }

    lastSeconds = (float) seconds;
    started = true;
}

// The program must be in use already, because glUniform calls act on the current one.
// FogField::bind takes unit 7 too, so the later bind wins.
void CloudField::bind (GLuint programID) const
{
    const auto live = isValid() && getTexture() != 0;
    glActiveTexture (GL_TEXTURE7);
    glBindTexture (GL_TEXTURE_2D, live ? getTexture() : 0);
    glActiveTexture (GL_TEXTURE0);
    glUniform1i (glGetUniformLocation (programID, "uClouds"), 7);
    glUniform1f (glGetUniformLocation (programID, "uCloudsLive"), live ? 1.0f : 0.0f);
}

const char* CloudField::declarations() const
{
    return R"(
in vec2 vUv;
out vec4 fragColour;
uniform vec2 uCanvasOrigin;
uniform vec2 uCanvasSpan;
uniform vec2 uWind;
uniform float uCloudSize;
uniform float uCover;
uniform float uDarkness;
)";
}

const char* CloudField::mainSource() const
{
    // The two samples drift at different speeds, so the clouds change shape as they travel. Cover
    // 0.25 gives threshold 0.1 and soft edges at 0.04 and 0.16; cover 0 is handled apart, since
    // noise peaks could still pass its threshold of 0.2.
    return R"(
void main()
{
    vec2 canvasUv = uCanvasOrigin + vec2 (vUv.x, 1.0 - vUv.y) * uCanvasSpan;
    float a = fbm ((canvasUv - uWind) / uCloudSize + vec2 (17.3, 4.1));
    float b = fbm ((canvasUv - 0.8 * uWind) / uCloudSize + vec2 (3.7, 21.9));
    float n = (a + b) * 0.7071;
    const float spread = 0.1;
    float threshold = 2.0 * spread * (1.0 - 2.0 * uCover);
    float cloud = uCover <= 0.0 ? 0.0 : smoothstep (threshold - 0.6 * spread, threshold + 0.6 * spread, n);
    float through = 1.0 - uDarkness * cloud;
    fragColour = vec4 (through, through, through, 1.0);
}
)";
}

std::array<float, 3> CloudField::parameters (const PadLightingParams& params) const
{
    return { params.alCloudCover, params.alCloudSize, params.alCloudDarkness };
}

void CloudField::setUniforms (const PadLightingParams& params, const CanvasMapping& canvas)
{
    setUniform ("uCanvasOrigin", canvas.origin.x, canvas.origin.y);
    setUniform ("uCanvasSpan", canvas.span.x, canvas.span.y);
    setUniform ("uWind", (float) wind.x, (float) wind.y);
    // The shader divides by the size, so it must stay above zero.
    setUniform ("uCloudSize", juce::jlimit (0.05f, 10.0f, params.alCloudSize));
    setUniform ("uCover", juce::jlimit (0.0f, 1.0f, params.alCloudCover));
    setUniform ("uDarkness", juce::jlimit (0.0f, 1.0f, params.alCloudDarkness));
}

} // namespace gd_touchfield
