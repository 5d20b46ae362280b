/*
 * Shows a rendered scene as a picture projected onto a tilting plane with glowing letter tubes,
 * using OpenGL. The setters store placement, hover and orb values in shared under a spin lock, and
 * prepareFrame() copies them into frame, eases the tilt and the orb, and adds their light to the
 * caller's lists. compositeScene() then draws from that same frame, so prepareFrame() has to come
 * first. It renders into an offscreen target with depth and copies the result to the caller's
 * framebuffer. If the programs or the target cannot be built, the scene is copied flat instead.
 * releaseGL() drops the GL objects so that a later frame builds them again.
 */
#include "TubeLogo.h"

#include <juce_opengl/juce_opengl.h>

#include <cmath>

using namespace juce::gl;

namespace
{
    // A lag of 1 would leave a follow factor of 0 and freeze the orb; this floor still closes 5%
    // of the gap per call.
    constexpr float orbFollowMin = 0.05f;
    constexpr float orbVisibleAmount = 0.01f;
    // The rates apply per prepareFrame() call, not per second. Rising from 0 gives 0.12, then
    // about 0.23. Falling from 1 takes about 75 calls to drop below the visible amount, so the orb
    // fades more slowly than it appears.
    constexpr float orbRiseRate = 0.12f;
    constexpr float orbFallRate = 0.06f;
    constexpr double letterNoiseSpacing = 7.31;
    constexpr float parallelRayLimit = 1.0e-6f;
    constexpr float projectionShade = 0.35f;

    float radians (float degrees) noexcept   { return degrees * juce::MathConstants<float>::pi / 180.0f; }

    using Matrix = std::array<float, 9>;

    // Matrices are row major, with row r and column c at r * 3 + c. The product applies b to a
    // vector first and then a.
    Matrix multiply (const Matrix& a, const Matrix& b)
    {
        Matrix m {};

        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                for (int k = 0; k < 3; ++k)
                    m[(size_t) (r * 3 + c)] += a[(size_t) (r * 3 + k)] * b[(size_t) (k * 3 + c)];

        return m;
    }

    // Points are scaled about the model's centre, turned, shifted and seen from uFocalPx in front
    // of the plane. The texture coordinate comes from the point before it is turned, so the
    // picture sticks to the surface as it tilts. With no rotation or offset a point at z = 0 has d
    // = uFocalPx and stays where the flat picture had it. Passing d as w makes the division
    // perspective-correct, and y is flipped because pixels count downwards.
    const char* const tubeVertexSource = R"(
in vec3 aPos;
in vec3 aNormal;
in float aShows;   // 3 a tube, 2 the plane
in vec2 aTube;     // a tube's place in the gradient (0 to 1 across the word), its letter
uniform vec2 uViewportSize;
uniform vec2 uCentrePx;
uniform vec2 uModelCentre;
uniform float uScale;
uniform mat3 uRot;
uniform vec3 uOffsetPx;
uniform float uFocalPx;
out vec2 vUv;
out vec2 vFlat;
out float vShows;
out vec2 vTube;
out vec3 vNormal;
void main()
{
    vec3 p = vec3 ((aPos.xy - uModelCentre) * uScale, aPos.z * uScale);
    vec2 flatPx = uCentrePx + p.xy;   // where the flat picture drew this point
    vUv = vec2 (flatPx.x / uViewportSize.x, 1.0 - flatPx.y / uViewportSize.y);
    vFlat = flatPx;
    vShows = aShows;
    vTube = aTube;
    vNormal = uRot * aNormal;
    vec3 r = uRot * p + uOffsetPx;
    float d = uFocalPx - r.z;
    vec2 screen = uCentrePx + r.xy * (uFocalPx / d);   // the plane z = 0 at the camera's distance keeps its size
    vec2 ndc = screen / uViewportSize * 2.0 - 1.0;
    float n = 0.02 * uFocalPx;
    float f = 20.0 * uFocalPx;
    gl_Position = vec4 (ndc.x * d, -ndc.y * d, d * (f + n) / (f - n) - 2.0 * f * n / (f - n), d);
}
)";

    // A tube (aShows of 3) takes its colour from the gradient and its letter's level; other
    // surfaces take the scene's colour, shaded by the light. The gradient has four stops, so u =
    // 0.5 gives t = 1.5, halfway between the second and third. The hover glow is measured in flat
    // pixels, the space of orbPosition: 70 px away it adds 0.6 * exp(-0.5), about 0.36, times the
    // orb's strength.
    const char* const tubeFragmentSource = R"(
in vec2 vUv;
in vec2 vFlat;
in float vShows;
in vec2 vTube;
in vec3 vNormal;
uniform sampler2D uTex;
uniform vec3 uLightDir;
uniform float uProjShade;
uniform float uTubeCore;
uniform float uTubeGain;
uniform float uLetterLevel[4];
uniform vec3 uHover;
out vec4 fragColour;
vec3 gradient (float u)
{
    vec3 s0 = vec3 (1.0, 0.239, 0.431);
    vec3 s1 = vec3 (0.639, 0.298, 1.0);
    vec3 s2 = vec3 (0.224, 0.851, 0.910);
    vec3 s3 = vec3 (1.0, 0.824, 0.247);
    float t = clamp (u, 0.0, 1.0) * 3.0;
    if (t < 1.0) return mix (s0, s1, t);
    if (t < 2.0) return mix (s1, s2, t - 1.0);
    return mix (s2, s3, t - 2.0);
}
void main()
{
    vec3 n = normalize (vNormal);
    if (vShows > 2.5)
    {
        int letter = int (clamp (floor (vTube.y + 0.5), 0.0, 3.0));
        float level = uLetterLevel[letter];
        float g = length (vFlat - uHover.xy);
        level = min (1.0, level + uHover.z * exp (-g * g / (2.0 * 70.0 * 70.0)) * 0.6);
        float facing = max (n.z, 0.0);
        vec3 base = gradient (vTube.x);
        vec3 lit = mix (base, vec3 (1.0), pow (facing, 4.0) * uTubeCore) * uTubeGain
                 + base * (1.0 - facing) * (1.0 - facing) * 0.35;
        fragColour = vec4 (mix (vec3 (0.102, 0.086, 0.125), lit, level), 1.0);
    }
    else
    {
        float lambert = max (dot (n, uLightDir), 0.0);
        fragColour = vec4 (texture (uTex, vUv).rgb * mix (1.0, 0.55 + 0.45 * lambert, uProjShade), 1.0);
    }
}
)";

    // Corners from -1 to 1 become texture coordinates from 0 to 1, so the texture fills the
    // viewport.
    const char* const blitVertexSource = R"(
in vec2 aCorner;
out vec2 vUv;
void main()
{
    vUv = (aCorner + 1.0) * 0.5;
    gl_Position = vec4 (aCorner, 0.0, 1.0);
}
)";

    // Alpha is written as 1, whatever the texture holds, so the copy is opaque.
    const char* const blitFragmentSource = R"(
in vec2 vUv;
uniform sampler2D uTex;
out vec4 fragColour;
void main()
{
    fragColour = vec4 (texture (uTex, vUv).rgb, 1.0);
}
)";

    GLuint compile (GLenum type, const juce::String& source)
    {
        // GLSL wants the version line before the rest of the source, so it is added here and the
        // sources, overrides included, must not bring their own. The joined text needs a name,
        // because chars points into it until glShaderSource has copied it.
        const auto text = "#version 150\n" + source;
        const auto shader = glCreateShader (type);
        const auto* chars = text.toRawUTF8();
        glShaderSource (shader, 1, &chars, nullptr);
        glCompileShader (shader);
        GLint ok = 0;
        glGetShaderiv (shader, GL_COMPILE_STATUS, &ok);

        if (ok == GL_FALSE)
        {
            glDeleteShader (shader);
            return 0;
        }

        return shader;
    }

    /** A linked program with its attributes bound in order from location 0; 0 when it does not build */
    GLuint buildGLProgram (const juce::String& vertexSource, const juce::String& fragmentSource,
                           std::initializer_list<const char*> attributes)
    {
        const auto vs = compile (GL_VERTEX_SHADER, vertexSource);
        const auto fs = compile (GL_FRAGMENT_SHADER, fragmentSource);

        // One shader may have compiled although the other did not, so the survivor is deleted
        // here.
        if (vs == 0 || fs == 0)
        {
            if (vs != 0) glDeleteShader (vs);
            if (fs != 0) glDeleteShader (fs);
            return 0;
        }

        const auto program = glCreateProgram();
        glAttachShader (program, vs);
        glAttachShader (program, fs);
        GLuint location = 0;

        // Locations take effect at linking, so they are bound before it. Their order in the list
        // gives the numbers 0, 1, 2 and so on that prepareGL() uses for the vertex layout.
        for (const auto* name : attributes)
            glBindAttribLocation (program, location++, name);

        glBindFragDataLocation (program, 0, "fragColour");
        glLinkProgram (program);
        // The program keeps its attached shaders until it is deleted itself, so these names can go
        // now.
        glDeleteShader (vs);
        glDeleteShader (fs);
        GLint ok = 0;
        glGetProgramiv (program, GL_LINK_STATUS, &ok);

        if (ok == GL_FALSE)
        {
            glDeleteProgram (program);
            return 0;
        }

        return program;
    }
}

// The handles belong to the GL context, and 0 means not created. Destroying this struct frees
// nothing in GL, so releaseGL() has to run first with that context current.
struct TubeLogo::GLObjects
{
    GLuint tubeProgram = 0, blitProgram = 0;
    GLuint meshArray = 0, meshBuffer = 0, quadArray = 0, quadBuffer = 0;
    GLuint framebuffer = 0, colourTexture = 0, depthBuffer = 0;
    int targetWidth = 0, targetHeight = 0;
    GLsizei meshVertices = 0;
    bool built = false;
};

TubeLogo::TubeLogo()
{
    const Design design;
    // The mesh is built before the lock is taken, so the lock covers nothing but the assignments.
    mesh = buildMesh (design.tubeThickness, design.plateFactor);
    modelBounds = mesh->bounds;

    const juce::SpinLock::ScopedLockType sl (lock);
    shared.design = design;
    shared.mesh = mesh;
}

TubeLogo::~TubeLogo() = default;

// Until the scale is above zero, prepareFrame() stops early and compositeScene() shows the scene
// flat.
void TubeLogo::setPlacement (juce::Point<float> centre, float scale)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    shared.centre = centre;
    shared.scale = scale;
}

void TubeLogo::setHover (bool inside, juce::Point<float> position)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    shared.inside = inside;

    // On leaving, the last position is kept and the one passed in is ignored. The orb then fades
    // out where it was.
    if (inside)
        shared.hover = position;
}

// Values are stored as given; prepareFrame() limits warmth and the follow factor derived from lag
// when it uses them.
void TubeLogo::setOrbLook (float radius, float emission, float warmth, float lag)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    shared.orbRadius = radius;
    shared.orbEmission = emission;
    shared.orbWarmth = warmth;
    shared.orbLag = lag;
}

// Copying under the lock gives a frame one consistent set of values and lets the drawing run
// without holding it.
TubeLogo::Shared TubeLogo::copyShared() const
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return shared;
}

//==============================================================================
TubeLogo::Camera TubeLogo::computeCamera (const Design& d, double time, float w, float tiltX, float tiltY)
{
    // Hover tilt is added to the design's own angles, with the vertical part subtracted. The sines
    // below take the time as a double, so the motion stays smooth after a long run, when a float
    // would have lost its fine steps.
    const auto pitch = radians (d.pitchDegrees - d.hoverTiltDegrees * tiltY);
    const auto sway = d.swayDegrees * (float) std::sin (juce::MathConstants<double>::twoPi * d.swayHz * time);
    const auto yaw = radians (d.yawDegrees + d.hoverTiltDegrees * tiltX + sway);
    const auto roll = radians (d.rollDegrees);

    const Matrix rx { 1, 0, 0, 0, std::cos (pitch), -std::sin (pitch), 0, std::sin (pitch), std::cos (pitch) };
    const Matrix ry { std::cos (yaw), 0, std::sin (yaw), 0, 1, 0, -std::sin (yaw), 0, std::cos (yaw) };
    const Matrix rz { std::cos (roll), -std::sin (roll), 0, std::sin (roll), std::cos (roll), 0, 0, 0, 1 };

    Camera camera;
    // The rightmost matrix acts first: pitch, then yaw, then roll. castOntoPlane() undoes this
    // product, and drawScene() hands the same one to the shader.
    camera.rotation = multiply (multiply (rz, ry), rx);
    // The limits keep the tangent above zero and finite. At 90 degrees the tangent of the half
    // angle is 1, so the focal length is 3.1 * w; a narrower field gives a longer one.
    camera.focal = 3.1f * w / std::tan (radians (juce::jlimit (1.0f, 170.0f, d.fieldOfViewDegrees)) * 0.5f);
    const auto breathe = d.breatheDepth * w * (float) std::sin (juce::MathConstants<double>::twoPi * d.breatheHz * time);
    // The offset towards the camera is capped at 0.9 of the focal length. The plane's centre thus
    // stays at least 0.1 focal lengths away, beyond the near limit of 0.02 in the vertex shader.
    camera.offset = { d.offsetX * w, d.offsetY * w, juce::jmin (0.9f * camera.focal, breathe + d.distance * w) };
    return camera;
}

std::optional<juce::Point<float>> TubeLogo::castOntoPlane (const Camera& camera, juce::Point<float> d)
{
    // This reverses the vertex shader's projection for the plane: d is a screen point relative to
    // the centre, and the result is the flat point drawn there. The ray starts at the camera, at
    // height f, and passes through d at height 0. With no rotation or offset, D is -f and s is 1,
    // so the result is d itself.
    const auto& R = camera.rotation;
    const auto f = camera.focal;
    const auto& o = camera.offset;
    const float n[3] { R[2], R[5], R[8] };   // the plane's normal: R's third column
    const auto D = n[0] * d.x + n[1] * d.y - n[2] * f;

    // The ray runs almost along the plane, and dividing by D would give a huge or infinite s.
    if (std::abs (D) < parallelRayLimit)
        return std::nullopt;

    const auto s = (n[0] * o[0] + n[1] * o[1] + n[2] * (o[2] - f)) / D;

    // At zero or below, the plane lies behind the camera along this ray. The negated test also
    // refuses a NaN.
    if (! (s > 0.0f))
        return std::nullopt;

    const float q[3] { s * d.x - o[0], s * d.y - o[1], f - s * f - o[2] };
    // R transposed: rows become columns
    return juce::Point<float> (R[0] * q[0] + R[3] * q[1] + R[6] * q[2], R[1] * q[0] + R[4] * q[1] + R[7] * q[2]);
}

// Smooth random flicker from 0 up to 1: t falls between two whole numbers whose fixed random
// values are blended. The same letter and time give the same result, so two calls in a frame
// agree. The power of 1.5 pulls middle values down, for example 0.5 to about 0.35.
double TubeLogo::breath (int letter, double time, float flickerRate)
{
    const auto rate = juce::jmax ((double) flickerRate, 0.001);
    // The spacing puts the letters at different places in the noise, so they do not flicker in
    // step.
    const auto t = rate * time + letter * letterNoiseSpacing;
    const auto c = std::floor (t);
    const auto u = t - c;
    // The blend has zero slope at both ends, so the speed does not jump when t passes a whole
    // number. For u = 0.25 it gives 2.5 * 0.0625, about 0.16.
    const auto s = (3.0 - 2.0 * u) * u * u;
    const auto h = [letter] (double k)
    {
        // The hash depends on nothing but k and the letter, so the end value of one step is the
        // start value of the next and the curve has no breaks.
        const auto x = std::sin (k * 311.7 + letter * 127.1) * 43758.5453;
        return x - std::floor (x);
    };
    return std::pow (h (c) * (1.0 - s) + h (c + 1.0) * s, 1.5);
}

//==============================================================================
void TubeLogo::prepareFrame (double time, float componentWidth, float componentHeight, std::vector<float>& levels,
                             std::vector<gd_touchfield::TouchField::StageEmitter>& orbs)
{
    frame = copyShared();

    // A new mesh is just marked here; prepareGL() uploads it later.
    if (frame.mesh != uploadedMesh)
    {
        uploadedMesh = frame.mesh;
        uploaded = false;
    }

    // Without a usable scale, a NaN included, the tilt, the orb and both lists stay untouched.
    if (! (frame.scale > 0.0f))
        return;

    const auto& design = frame.design;
    auto tx = 0.0f, ty = 0.0f;

    if (frame.inside)
    {
        // The pointer's distance from the logo's centre becomes -1 to 1, where half the
        // component's width or height is the full tilt. The lower bound of 1 prevents a division
        // by zero for an empty component.
        tx = juce::jlimit (-1.0f, 1.0f, (frame.hover.x - frame.centre.x) / juce::jmax (componentWidth * 0.5f, 1.0f));
        ty = juce::jlimit (-1.0f, 1.0f, (frame.hover.y - frame.centre.y) / juce::jmax (componentHeight * 0.5f, 1.0f));
    }

    // Each call closes this share of the gap. Outside the component the targets are 0, so the tilt
    // eases back to rest.
    const auto follow = juce::jlimit (0.005f, 1.0f, design.hoverFollow);
    tiltX += follow * (tx - tiltX);
    tiltY += follow * (ty - tiltY);

    std::optional<juce::Point<float>> hit;

    if (frame.inside)
    {
        // The camera is computed with the tilt just updated, as in drawScene(). Both must get the
        // same time, or the sway would move the orb away from the pointer.
        const auto camera = computeCamera (design, time, frame.scale * modelBounds.height, tiltX, tiltY);

        if (const auto flat = castOntoPlane (camera, frame.hover - frame.centre))
            hit = frame.centre + *flat;
    }

    if (hit.has_value())
    {
        // A visible orb glides towards the hit: a lag of 0.8 closes 0.2 of the gap per call. A
        // faded one jumps there, so it does not sweep in from where it was last seen.
        if (orbAmount > orbVisibleAmount)
            orbPosition += (*hit - orbPosition) * juce::jlimit (orbFollowMin, 1.0f, 1.0f - frame.orbLag);
        else
            orbPosition = *hit;

        orbAmount += (1.0f - orbAmount) * orbRiseRate;
    }
    else
    {
        orbAmount += (0.0f - orbAmount) * orbFallRate;
    }

    if (orbAmount > orbVisibleAmount)
    {
        const auto v = juce::jlimit (0.0f, 1.0f, frame.orbWarmth);
        gd_touchfield::TouchField::StageEmitter orb;
        orb.x = orbPosition.x;
        orb.y = orbPosition.y;
        orb.radius = frame.orbRadius;
        // Warmth runs from white at 0 to an orange of 1, 0.55, 0.22 at 1.
        orb.colour = juce::Colour::fromFloatRGBA (1.0f, 1.0f - 0.45f * v, 1.0f - 0.78f * v, 1.0f).getARGB();
        orb.intensity = frame.orbEmission * orbAmount * design.orbGain;
        // The orb is added to what the list already holds; clearing it between frames is up to the
        // caller.
        orbs.push_back (orb);
    }

    if (frame.mesh != nullptr)
    {
        const auto& letters = frame.mesh->quadLetters;

        // levels runs parallel to quadLetters, and the shorter one ends the loop. A breath of 0.25
        // at a depth of 0.4 gives a factor of 1 - 0.75 * 0.4 = 0.7. The factor is multiplied in,
        // so the caller must supply fresh levels for each frame.
        for (size_t i = 0; i < letters.size() && i < levels.size(); ++i)
            levels[i] *= (float) (1.0 - (1.0 - breath (letters[i], time, design.flickerRate)) * design.flickerDepth);
    }
}

bool TubeLogo::prepareGL (int width, int height)
{
    // A failure is remembered, so the build is not tried again on every frame; releaseGL() clears
    // it.
    if (failed || uploadedMesh == nullptr || width <= 0 || height <= 0)
        return false;

    if (gl == nullptr)
        gl = std::make_unique<GLObjects>();

    if (! gl->built)
    {
        // This is set before building, so a failed attempt counts as made.
        gl->built = true;
        gl->tubeProgram = buildGLProgram (vertexSourceOverride.isNotEmpty() ? vertexSourceOverride : juce::String (tubeVertexSource),
                                          fragmentSourceOverride.isNotEmpty() ? fragmentSourceOverride : juce::String (tubeFragmentSource),
                                          { "aPos", "aNormal", "aShows", "aTube" });
        gl->blitProgram = buildGLProgram (blitVertexSource, blitFragmentSource, { "aCorner" });

        if (gl->tubeProgram == 0 || gl->blitProgram == 0)
        {
            failed = true;
            return false;
        }

        // The offsets below are in bytes: three floats of position, three of normal from 12, one
        // for aShows at 24 and two for aTube from 28. The mesh must be written in this order, and
        // floatsPerVertex must cover those nine floats.
        constexpr GLsizei stride = TubeLogo::floatsPerVertex * sizeof (float);
        glGenVertexArrays (1, &gl->meshArray);
        glGenBuffers (1, &gl->meshBuffer);
        glBindVertexArray (gl->meshArray);
        glBindBuffer (GL_ARRAY_BUFFER, gl->meshBuffer);
        glEnableVertexAttribArray (0);
        glVertexAttribPointer (0, 3, GL_FLOAT, GL_FALSE, stride, (void*) 0);
        glEnableVertexAttribArray (1);
        glVertexAttribPointer (1, 3, GL_FLOAT, GL_FALSE, stride, (void*) 12);
        glEnableVertexAttribArray (2);
        glVertexAttribPointer (2, 1, GL_FLOAT, GL_FALSE, stride, (void*) 24);
        glEnableVertexAttribArray (3);
        glVertexAttribPointer (3, 2, GL_FLOAT, GL_FALSE, stride, (void*) 28);

        // In this order a strip of four corners makes two triangles that cover the viewport.
        const float corners[] { -1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f };
        glGenVertexArrays (1, &gl->quadArray);
        glGenBuffers (1, &gl->quadBuffer);
        glBindVertexArray (gl->quadArray);
        glBindBuffer (GL_ARRAY_BUFFER, gl->quadBuffer);
        glBufferData (GL_ARRAY_BUFFER, sizeof (corners), corners, GL_STATIC_DRAW);
        glEnableVertexAttribArray (0);
        glVertexAttribPointer (0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof (float), (void*) 0);
        glBindVertexArray (0);
    }

    if (! uploaded)
    {
        // The vertex array already refers to this buffer, so new contents need no new attribute
        // set-up.
        glBindBuffer (GL_ARRAY_BUFFER, gl->meshBuffer);
        glBufferData (GL_ARRAY_BUFFER, (GLsizeiptr) (uploadedMesh->vertices.size() * sizeof (float)),
                      uploadedMesh->vertices.data(), GL_STATIC_DRAW);
        gl->meshVertices = (GLsizei) uploadedMesh->getNumVertices();
        uploaded = true;
    }

    // The target is rebuilt when the size changes and otherwise kept from frame to frame.
    if (gl->framebuffer != 0 && gl->targetWidth == width && gl->targetHeight == height)
        return true;

    releaseTargets();
    glGenTextures (1, &gl->colourTexture);
    glBindTexture (GL_TEXTURE_2D, gl->colourTexture);
    glTexImage2D (GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // The target is copied at its own size, so no smoothing is needed. The texture has no mipmaps,
    // and the default minifying filter would make it incomplete.
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glGenRenderbuffers (1, &gl->depthBuffer);
    glBindRenderbuffer (GL_RENDERBUFFER, gl->depthBuffer);
    glRenderbufferStorage (GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);

    GLint previous = 0;
    // The framebuffer bound by the caller is put back after the set-up below.
    glGetIntegerv (GL_FRAMEBUFFER_BINDING, &previous);
    glGenFramebuffers (1, &gl->framebuffer);
    glBindFramebuffer (GL_FRAMEBUFFER, gl->framebuffer);
    glFramebufferTexture2D (GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gl->colourTexture, 0);
    glFramebufferRenderbuffer (GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, gl->depthBuffer);
    const auto complete = glCheckFramebufferStatus (GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer (GL_FRAMEBUFFER, (GLuint) previous);

    if (! complete)
    {
        releaseTargets();
        failed = true;
        return false;
    }

    // The size is stored after the check has passed, so a failed target is not mistaken for a
    // usable one.
    gl->targetWidth = width;
    gl->targetHeight = height;
    return true;
}

void TubeLogo::releaseTargets()
{
    if (gl == nullptr)
        return;

    if (gl->framebuffer != 0)   glDeleteFramebuffers (1, &gl->framebuffer);
    if (gl->colourTexture != 0) glDeleteTextures (1, &gl->colourTexture);
    if (gl->depthBuffer != 0)   glDeleteRenderbuffers (1, &gl->depthBuffer);

    // Zeroed names make a repeated call harmless and tell prepareGL() to build the target again.
    // The programs and the mesh are kept.
    gl->framebuffer = gl->colourTexture = gl->depthBuffer = 0;
    gl->targetWidth = gl->targetHeight = 0;
}

// Draws into whichever framebuffer and viewport are current, and leaves depth testing and blending
// off.
void TubeLogo::blit (juce::uint32 texture)
{
    glDisable (GL_DEPTH_TEST);
    glDisable (GL_BLEND);

    // Without a blit program (its build failed) the picture is copied through a read framebuffer instead
    if (gl == nullptr || gl->blitProgram == 0 || gl->quadArray == 0)
    {
        GLint target = 0, viewport[4] {};
        glGetIntegerv (GL_DRAW_FRAMEBUFFER_BINDING, &target);
        glGetIntegerv (GL_VIEWPORT, viewport);
        GLuint reader = 0;
        glGenFramebuffers (1, &reader);
        glBindFramebuffer (GL_READ_FRAMEBUFFER, reader);
        glFramebufferTexture2D (GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glBindFramebuffer (GL_DRAW_FRAMEBUFFER, (GLuint) target);
        // The source rectangle starts at the texture's corner and has the viewport's size, so
        // pixels are copied one to one.
        glBlitFramebuffer (0, 0, viewport[2], viewport[3], viewport[0], viewport[1], viewport[0] + viewport[2],
                           viewport[1] + viewport[3], GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer (GL_READ_FRAMEBUFFER, (GLuint) target);
        glDeleteFramebuffers (1, &reader);
        return;
    }

    glUseProgram (gl->blitProgram);
    glActiveTexture (GL_TEXTURE0);
    glBindTexture (GL_TEXTURE_2D, texture);
    glUniform1i (glGetUniformLocation (gl->blitProgram, "uTex"), 0);
    glBindVertexArray (gl->quadArray);
    glDrawArrays (GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray (0);
    glUseProgram (0);
}

void TubeLogo::drawScene (juce::uint32 sceneTexture, float componentWidth, float componentHeight, double time)
{
    // prepareGL() must have returned true first, since gl and its program are used here without a
    // check.
    const auto& design = frame.design;
    const auto camera = computeCamera (design, time, frame.scale * modelBounds.height, tiltX, tiltY);
    const auto program = gl->tubeProgram;

    // Depth testing lets the nearer surface win, whatever the order of triangles in the mesh.
    glEnable (GL_DEPTH_TEST);
    glDepthFunc (GL_LESS);
    glDisable (GL_BLEND);
    glUseProgram (program);

    const auto at = [program] (const char* name) { return glGetUniformLocation (program, name); };
    // The shader works in component units and divides by the component's size. The pixel size of
    // the target enters through glViewport alone.
    glUniform2f (at ("uViewportSize"), componentWidth, componentHeight);
    glUniform2f (at ("uCentrePx"), frame.centre.x, frame.centre.y);
    glUniform2f (at ("uModelCentre"), modelBounds.centre.x, modelBounds.centre.y);
    glUniform1f (at ("uScale"), frame.scale);
    glUniformMatrix3fv (at ("uRot"), 1, GL_TRUE, camera.rotation.data());   // row major
    glUniform3f (at ("uOffsetPx"), camera.offset[0], camera.offset[1], camera.offset[2]);
    glUniform1f (at ("uFocalPx"), camera.focal);
    // The squares of 0.45, 0.55 and 0.7 add up to 0.995, so dividing by the root gives the unit
    // length the shader's dot product expects. The negative y points up, because y counts
    // downwards.
    const auto lightLength = std::sqrt (0.995f);
    glUniform3f (at ("uLightDir"), -0.45f / lightLength, -0.55f / lightLength, 0.7f / lightLength);
    glUniform1f (at ("uProjShade"), projectionShade);
    glUniform1f (at ("uTubeCore"), juce::jlimit (0.0f, 1.0f, design.tubeCore));
    glUniform1f (at ("uTubeGain"), juce::jmax (design.tubeGain, 0.0f));

    float letterLevels[4];

    // This is the factor prepareFrame() applies to the quads' levels, so the tubes and the light
    // they cast flicker together. The count of four matches the shader's array.
    for (int i = 0; i < 4; ++i)
        letterLevels[i] = (float) (1.0 - (1.0 - breath (i, time, design.flickerRate)) * design.flickerDepth);

    glUniform1fv (at ("uLetterLevel"), 4, letterLevels);
    glUniform3f (at ("uHover"), orbPosition.x, orbPosition.y, orbAmount);
    glActiveTexture (GL_TEXTURE0);
    glBindTexture (GL_TEXTURE_2D, sceneTexture);
    glUniform1i (at ("uTex"), 0);

    glBindVertexArray (gl->meshArray);
    glDrawArrays (GL_TRIANGLES, 0, gl->meshVertices);
    glBindVertexArray (0);
    glUseProgram (0);
    glDisable (GL_DEPTH_TEST);
}

void TubeLogo::compositeScene (juce::uint32 sceneTexture, juce::uint32 targetFramebuffer, int width, int height,
                               float componentWidth, float componentHeight, double time)
{
    if (! prepareGL (width, height))
    {
        blit (sceneTexture);
        return;
    }

    glBindFramebuffer (GL_FRAMEBUFFER, gl->framebuffer);
    glViewport (0, 0, width, height);
    glClearColor (0.0f, 0.0f, 0.0f, 1.0f);
    glClearDepth (1.0);
    glClear (GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    // With no placement yet, the scene goes through the offscreen target unchanged.
    if (frame.scale > 0.0f)
        drawScene (sceneTexture, componentWidth, componentHeight, time);
    else
        blit (sceneTexture);

    // The target is bound before the copy, because a texture must not be read while it is attached
    // to the framebuffer being drawn to.
    glBindFramebuffer (GL_FRAMEBUFFER, targetFramebuffer);
    glViewport (0, 0, width, height);
    blit (gl->colourTexture);
    // blit() switched blending off, so it is turned on again for whatever is painted next.
    glEnable (GL_BLEND);
    glBlendFunc (GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

// The context that made the objects must be current. Calling this with nothing built just resets
// the two flags.
void TubeLogo::releaseGL()
{
    if (gl != nullptr)
    {
        releaseTargets();

        if (gl->tubeProgram != 0) glDeleteProgram (gl->tubeProgram);
        if (gl->blitProgram != 0) glDeleteProgram (gl->blitProgram);
        if (gl->meshArray != 0)   glDeleteVertexArrays (1, &gl->meshArray);
        if (gl->quadArray != 0)   glDeleteVertexArrays (1, &gl->quadArray);
        if (gl->meshBuffer != 0)  glDeleteBuffers (1, &gl->meshBuffer);
        if (gl->quadBuffer != 0)  glDeleteBuffers (1, &gl->quadBuffer);
        gl.reset();
    }

    // The next buffer starts empty, so the mesh has to be sent again even though uploadedMesh has
    // not changed. Clearing failed gives a new context its own attempt.
    uploaded = false;
    failed = false;
}
