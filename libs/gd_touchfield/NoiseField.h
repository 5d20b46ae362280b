#pragma once

#include "PadLightingParams.h"

#include <juce_opengl/juce_opengl.h>

#include <array>
#include <functional>
#include <memory>

namespace gd_touchfield
{

/** The map area the lighting programs' canvas coordinates cover: a square canvas whose side is the field's larger
    side, in map units.
*/
struct CanvasMapping
{
    juce::Point<float> origin, span;

    static CanvasMapping of (juce::Point<float> frameSize, juce::Rectangle<float> visibleArea);
};

/** A noise texture drawn at a fraction of the frame on the OpenGL thread: the common part of the fog field and the
    cloud field. It is redrawn only when its inputs changed or 50 ms passed, and keeps its GL objects until its owner
    releases them while the context is current.
*/
class NoiseField
{
public:
    virtual ~NoiseField();

    /** Updates the texture for this frame; not valid afterwards when not wanted or when it cannot be drawn. */
    void render (const PadLightingParams& params, bool wanted, int targetW, int targetH,
                 juce::Point<float> frameSize, double seconds, juce::Rectangle<float> canvasArea);

    bool isValid() const noexcept { return valid; }
    bool hasFailed() const noexcept { return failed; }
    juce::Point<int> getTargetSize() const noexcept { return { width, height }; }
    GLuint getTexture() const noexcept { return texture; }

    /** Deletes the GL objects; the context must be current. */
    void releaseGL();

    /** Milliseconds now (juce::Time::getMillisecondCounterHiRes unless a test sets another clock). */
    std::function<double()> clock;

    /** The size of a field's texture for an output of w x h device pixels, at least 1 x 1. */
    static juce::Point<int> targetSize (int w, int h, int divisor) { return { std::max (w / divisor, 1), std::max (h / divisor, 1) }; }

    /** The animation clock wraps at 10000 s: dt across the wrap is the short way round. */
    static double wrappedDelta (double seconds, double lastSeconds);

protected:
    NoiseField (juce::OpenGLContext& context, int divisor);

    using Inputs = std::array<float, 7>;

    virtual const char* declarations() const = 0;
    virtual const char* mainSource() const = 0;
    virtual void advance (const PadLightingParams& params, double seconds) = 0;
    virtual std::array<float, 3> parameters (const PadLightingParams& params) const = 0;
    virtual void setUniforms (const PadLightingParams& params, const CanvasMapping& canvas) = 0;

    void setUniform (const char* name, float value);
    void setUniform (const char* name, float x, float y);

    juce::OpenGLContext& context;
    std::unique_ptr<juce::OpenGLShaderProgram> program;

private:
    bool build();
    bool resize (int w, int h);

    const int divisor;
    GLuint texture = 0, framebuffer = 0, vertexArray = 0, vertexBuffer = 0;
    int width = 0, height = 0;
    bool valid = false, failed = false, drawnOnce = false;
    Inputs lastInputs {};
    double lastDrawMs = 0.0;

    JUCE_DECLARE_NON_COPYABLE (NoiseField)
};

} // namespace gd_touchfield
