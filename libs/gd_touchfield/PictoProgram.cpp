/*
 * Draws one pictogram as a quad whose fragment shader takes the nearest of a dot and up to four
 * triangles, then lays the flying shot over them. draw calls build, which compiles the program and
 * creates the quad's vertex array on first use; release drops them and clears the failure mark, so
 * a new context starts afresh. The zone values go to the shader as uniforms on each draw that gets
 * past the early return, and the OpenGL context must be current for draw and release.
 */
#include "PictoProgram.h"

namespace gd_touchfield
{

using namespace juce::gl;

namespace
{
    // The extra pixel around uExtentPx leaves room for the soft edge, which reaches half a pixel
    // past a shape.
    const char* const pictoVertexSource = R"(
in vec2 aPos;
out vec2 vLocalPx;
uniform vec2 uViewportSize;
uniform vec2 uCentrePx;
uniform float uExtentPx;

void main()
{
    vLocalPx = aPos * (uExtentPx + 1.0);
    vec2 ndc = ((uCentrePx + vLocalPx) / uViewportSize) * 2.0 - 1.0;
    gl_Position = vec4 (ndc.x, -ndc.y, 0.0, 1.0);
}
)";

    // sideFrame turns the pixel so that the arm being tested points along +y, which lets one
    // triangle formula serve the sides 1, 2, 4 and 8; slot i of uKickPx, uStretch and uFlash
    // belongs to side 1 << i. uTriangle holds base distance, tip distance and half width: with
    // (10, 16, 4) and kick 2 the arm runs from 12 to 18. Coverage is 0.5 - d, so the edge fades
    // over one pixel, and the shot replaces a pixel only where it covers more.
    const char* const pictoFragmentSource = R"(
in vec2 vLocalPx;
out vec4 fragColour;
uniform int uSides;
uniform float uDotRadiusPx;
uniform vec2 uDotShiftPx;
uniform vec3 uTriangle;
uniform vec4 uKickPx;
uniform vec4 uStretch;
uniform vec4 uFlash;
uniform int uShotSide;
uniform float uShotPx;
uniform float uShotAlpha;
uniform int uShotOnly;
uniform vec4 uColour;

vec2 sideFrame (vec2 p, int side)
{
    if (side == 1) return vec2 (p.x, -p.y);
    if (side == 2) return p;
    if (side == 4) return vec2 (p.y, -p.x);
    return vec2 (p.y, p.x);
}

float triangleDistance (vec2 p, vec2 q)
{
    p.x = abs (p.x);
    vec2 a = p - q * clamp (dot (p, q) / dot (q, q), 0.0, 1.0);
    vec2 b = p - q * vec2 (clamp (p.x / q.x, 0.0, 1.0), 1.0);
    float s = -sign (q.y);
    vec2 d = min (vec2 (dot (a, a), s * (p.x * q.y - p.y * q.x)),
                  vec2 (dot (b, b), s * (p.y - q.y)));
    return -sqrt (d.x) * sign (d.y);
}

float icon (vec2 p, float kick, float stretch)
{
    float tip = uTriangle.y + kick;
    vec2 q = vec2 (uTriangle.z * stretch, uTriangle.y - uTriangle.x);
    return triangleDistance (vec2 (p.x, tip - p.y), q);
}

void main()
{
    vec2 p = vLocalPx;
    float d = length (p - uDotShiftPx) - uDotRadiusPx;
    float flash = 0.0;

    if (uShotOnly != 0)
        d = 1e6;
    else
    {
        for (int i = 0; i < 4; ++i)
        {
            int side = 1 << i;

            if ((uSides & side) != 0)
            {
                float e = icon (sideFrame (p, side), uKickPx[i], uStretch[i]);

                if (e < d)
                {
                    d = e;
                    flash = uFlash[i];
                }
            }
        }
    }

    float coverage = clamp (0.5 - d, 0.0, 1.0);

    if (uShotSide != 0 && uShotAlpha > 0.0)
    {
        float shot = uShotAlpha * clamp (0.5 - icon (sideFrame (p, uShotSide), uShotPx, 1.0), 0.0, 1.0);

        if (shot > coverage)
        {
            coverage = shot;
            flash = 0.5;
        }
    }

    if (coverage <= 0.0)
        discard;

    fragColour = vec4 (mix (uColour.rgb, vec3 (1.0), 0.75 * flash), uColour.a * coverage);
}
)";

    const GLfloat pictoQuad[] = { -1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f };
}

PictoProgram::PictoProgram (juce::OpenGLContext& c) : context (c) {}

// Does not delete the vertex array and buffer: release has to run first, with the context current.
PictoProgram::~PictoProgram() = default;

bool PictoProgram::build()
{
    if (program != nullptr)
        return true;

    // Without this, a broken shader would be compiled and logged again on each draw.
    if (failed)
        return false;

    auto p = std::make_unique<juce::OpenGLShaderProgram> (context);

    if (! p->addVertexShader (juce::String ("#version 150\n") + pictoVertexSource)
        || ! p->addFragmentShader (juce::String ("#version 150\n") + pictoFragmentSource))
    {
        juce::Logger::writeToLog ("Touch field: the pictogram program did not build: " + p->getLastError());
        failed = true;
        return false;
    }

    // Attribute locations take effect at link time, so slot 0 has to be bound before link.
    glBindAttribLocation (p->getProgramID(), 0, "aPos");

    if (! p->link())
    {
        juce::Logger::writeToLog ("Touch field: the pictogram program did not link: " + p->getLastError());
        failed = true;
        return false;
    }

    program = std::move (p);

    glGenVertexArrays (1, &vertexArray);
    glGenBuffers (1, &buffer);
    // The vertex array records the buffer and its layout, so draw has to bind only the array.
    glBindVertexArray (vertexArray);
    glBindBuffer (GL_ARRAY_BUFFER, buffer);
    glBufferData (GL_ARRAY_BUFFER, sizeof (pictoQuad), pictoQuad, GL_STATIC_DRAW);
    glEnableVertexAttribArray (0);
    glVertexAttribPointer (0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glBindVertexArray (0);
    return true;
}

void PictoProgram::release()
{
    if (vertexArray != 0)
        glDeleteVertexArrays (1, &vertexArray);

    if (buffer != 0)
        glDeleteBuffers (1, &buffer);

    // Zeroed names keep a second release from deleting anything twice.
    vertexArray = buffer = 0;
    program.reset();
    failed = false;
}

void PictoProgram::draw (const PadZones& zones, juce::Point<float> frameSize, juce::uint32 colour, bool shotOnly)
{
    // build comes last, so a pad with nothing to show does not trigger a compile; the negated test
    // also rejects a NaN alpha.
    if (zones.sides == 0 || (shotOnly && ! (zones.shotAlpha > 0.0f)) || ! build())
        return;

    auto& p = *program;
    p.use();

    // A uniform that is not active in the linked program has location -1 and is skipped.
    const auto set1 = [&p] (const char* name, float v)     { if (auto loc = glGetUniformLocation (p.getProgramID(), name); loc >= 0) glUniform1f (loc, v); };
    const auto set1i = [&p] (const char* name, int v)      { if (auto loc = glGetUniformLocation (p.getProgramID(), name); loc >= 0) glUniform1i (loc, v); };
    const auto set2 = [&p] (const char* name, float x, float y) { if (auto loc = glGetUniformLocation (p.getProgramID(), name); loc >= 0) glUniform2f (loc, x, y); };
    const auto set4 = [&p] (const char* name, const std::array<float, 4>& v) { if (auto loc = glGetUniformLocation (p.getProgramID(), name); loc >= 0) glUniform4f (loc, v[0], v[1], v[2], v[3]); };

    const auto c = juce::Colour (colour);

    set2 ("uViewportSize", frameSize.x, frameSize.y);
    set2 ("uCentrePx", zones.centreX, zones.centreY);
    set1 ("uExtentPx", zones.extent);
    set1i ("uSides", zones.sides);
    set1 ("uDotRadiusPx", zones.dotRadius);
    set2 ("uDotShiftPx", zones.dotShift[0], zones.dotShift[1]);
    set4 ("uKickPx", zones.kick);
    set4 ("uStretch", zones.stretch);
    set1i ("uShotSide", zones.shotSide);
    set1 ("uShotPx", zones.shotDistance);
    set1 ("uShotAlpha", zones.shotAlpha);
    set1i ("uShotOnly", shotOnly ? 1 : 0);
    set4 ("uFlash", zones.flash);

    if (auto loc = glGetUniformLocation (p.getProgramID(), "uTriangle"); loc >= 0)
        glUniform3f (loc, zones.triangle[0], zones.triangle[1], zones.triangle[2]);

    if (auto loc = glGetUniformLocation (p.getProgramID(), "uColour"); loc >= 0)
        glUniform4f (loc, c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue(), c.getFloatAlpha());

    glBindVertexArray (vertexArray);
    glDrawArrays (GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray (0);
}

} // namespace gd_touchfield
