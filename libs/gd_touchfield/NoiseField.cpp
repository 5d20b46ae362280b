/*
 * Draws a noise image into its own float texture and redraws it only when needed. render is the
 * way in: it advances the time, builds the program once, sizes the target and skips the draw while
 * the inputs are unchanged and the last image is recent. valid tells whether the texture holds an
 * image for the current call. The destructor deletes no textures or buffers, so releaseGL has to
 * run before it, with the context current.
 */
#include "NoiseField.h"

#include "LightingPrograms.h"

namespace gd_touchfield
{

using namespace juce::gl;

namespace noise_field_detail
{
    // Only time moves: about twenty redraws a second are enough for slow smoke and clouds
    constexpr double redrawIntervalMs = 50.0;
}

using namespace noise_field_detail;

// An area is divided by the frame's aspect ratio: a 1600 x 800 frame gives a = 2, so an area with
// x 0.5 and width 1 gets origin 0.25 and span 0.5. An empty area selects the whole frame, here
// with span (1, 0.5). That branch divides by the longer side, which render has checked to be above
// 0.
CanvasMapping CanvasMapping::of (juce::Point<float> frameSize, juce::Rectangle<float> area)
{
    const auto w = frameSize.x;
    const auto h = frameSize.y;

    if (area.getWidth() > 0.0f && area.getHeight() > 0.0f)
    {
        const auto a = std::max (w, h) / std::max (std::min (w, h), 1.0f);
        return { { area.getX() / a, area.getY() / a }, { area.getWidth() / a, area.getHeight() / a } };
    }

    const auto m = std::max (w, h);
    return { { 0.0f, 0.0f }, { w / m, h / m } };
}

NoiseField::NoiseField (juce::OpenGLContext& c, int d)
    : clock ([] { return juce::Time::getMillisecondCounterHiRes(); }), context (c), divisor (d)
{
}

NoiseField::~NoiseField() = default;

double NoiseField::wrappedDelta (double seconds, double lastSeconds)
{
    auto dt = seconds - lastSeconds;
    if (dt < -5000.0)
        dt += 10000.0;
    else if (dt > 5000.0)
        dt -= 10000.0;
    return dt;
}

// glUniform writes to the program in use, so render calls use first. A name the program lacks
// gives location -1, which GL ignores.
void NoiseField::setUniform (const char* name, float value)
{
    glUniform1f (glGetUniformLocation (program->getProgramID(), name), value);
}

void NoiseField::setUniform (const char* name, float x, float y)
{
    glUniform2f (glGetUniformLocation (program->getProgramID(), name), x, y);
}

// program is set only after a successful link, so a non-null program means the build is done.
bool NoiseField::build()
{
    if (program != nullptr)
        return true;

    auto built = std::make_unique<juce::OpenGLShaderProgram> (context);
    juce::String fragment ("#version 150\n");
    fragment << declarations() << lighting_glsl::noiseLibrary() << mainSource();

    if (! built->addVertexShader (lighting_glsl::quadVertexSource()) || ! built->addFragmentShader (fragment))
        return false;

    // Attribute bindings take effect at link time, so this has to come first; the vertex array
    // below feeds attribute 0.
    bindQuadAttribute (built->getProgramID());
    if (! built->link())
        return false;

    program = std::move (built);

    const GLfloat quad[] = { -1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f };
    glGenVertexArrays (1, &vertexArray);
    glGenBuffers (1, &vertexBuffer);
    glBindVertexArray (vertexArray);
    glBindBuffer (GL_ARRAY_BUFFER, vertexBuffer);
    glBufferData (GL_ARRAY_BUFFER, sizeof (quad), quad, GL_STATIC_DRAW);
    glEnableVertexAttribArray (0);
    glVertexAttribPointer (0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glBindVertexArray (0);
    glBindBuffer (GL_ARRAY_BUFFER, 0);

    glGenTextures (1, &texture);
    glGenFramebuffers (1, &framebuffer);
    return true;
}

// Storage is kept while the size stays the same. New storage has undefined contents, so render
// must draw after a size change. The size is recorded only once the framebuffer is complete.
bool NoiseField::resize (int w, int h)
{
    if (w == width && h == height)
        return true;

    GLint previous = 0;
    glGetIntegerv (GL_FRAMEBUFFER_BINDING, &previous);

    glBindTexture (GL_TEXTURE_2D, texture);
    glTexImage2D (GL_TEXTURE_2D, 0, GL_RGBA16F, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture (GL_TEXTURE_2D, 0);

    glBindFramebuffer (GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D (GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const auto complete = glCheckFramebufferStatus (GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer (GL_FRAMEBUFFER, (GLuint) previous);

    if (! complete)
        return false;

    width = w;
    height = h;
    return true;
}

void NoiseField::render (const PadLightingParams& params, bool wanted, int targetW, int targetH,
                         juce::Point<float> frameSize, double seconds, juce::Rectangle<float> canvasArea)
{
    valid = false;

    // The negated comparisons also reject NaN sizes.
    if (! wanted || failed || targetW < 1 || targetH < 1 || ! (frameSize.x > 0.0f) || ! (frameSize.y > 0.0f))
        return;

    // Runs before the reuse check below, so time is also advanced in frames that keep the old
    // image.
    advance (params, seconds);

    if (! build())
    {
        failed = true;
        program.reset();
        return;
    }

    const auto size = targetSize (targetW, targetH, divisor);
    const auto w = size.x;
    const auto h = size.y;
    const auto sizeChanged = w != width || h != height;
    if (! resize (w, h))
    {
        failed = true;
        return;
    }

    const auto canvas = CanvasMapping::of (frameSize, canvasArea);
    const auto three = parameters (params);
    const Inputs inputs { three[0], three[1], three[2], canvas.origin.x, canvas.origin.y, canvas.span.x, canvas.span.y };
    const auto now = clock();

    // With unchanged inputs and a frame each 10 ms, an image drawn at 0 is reused up to 40 ms and
    // redrawn at 50.
    if (drawnOnce && ! sizeChanged && inputs == lastInputs && now - lastDrawMs < redrawIntervalMs)
    {
        valid = true;
        return;
    }

    lastInputs = inputs;
    lastDrawMs = now;

    // The draw needs its own framebuffer, viewport, blend and scissor state, so the caller's is
    // saved here and restored afterwards.
    GLint previousFramebuffer = 0;
    GLint viewport[4] = {};
    glGetIntegerv (GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    glGetIntegerv (GL_VIEWPORT, viewport);
    const auto blending = glIsEnabled (GL_BLEND) == GL_TRUE;
    const auto scissor = glIsEnabled (GL_SCISSOR_TEST) == GL_TRUE;
    glDisable (GL_BLEND);
    glDisable (GL_SCISSOR_TEST);

    glBindFramebuffer (GL_FRAMEBUFFER, framebuffer);
    glViewport (0, 0, width, height);
    program->use();
    setUniforms (params, canvas);

    glBindVertexArray (vertexArray);
    glDrawArrays (GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray (0);

    glBindFramebuffer (GL_FRAMEBUFFER, (GLuint) previousFramebuffer);
    glViewport (viewport[0], viewport[1], viewport[2], viewport[3]);
    if (blending)
        glEnable (GL_BLEND);
    if (scissor)
        glEnable (GL_SCISSOR_TEST);

    drawnOnce = true;
    valid = true;
}

// A size of 0 makes the next resize allocate again, and clearing drawnOnce forces a fresh draw.
// failed is not reset here.
void NoiseField::releaseGL()
{
    program.reset();
    if (texture != 0)
        glDeleteTextures (1, &texture);
    if (framebuffer != 0)
        glDeleteFramebuffers (1, &framebuffer);
    if (vertexBuffer != 0)
        glDeleteBuffers (1, &vertexBuffer);
    if (vertexArray != 0)
        glDeleteVertexArrays (1, &vertexArray);

    texture = framebuffer = vertexBuffer = vertexArray = 0;
    width = height = 0;
    valid = drawnOnce = false;
}

} // namespace gd_touchfield
