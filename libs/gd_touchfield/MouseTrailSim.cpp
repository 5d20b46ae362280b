/*
 * Turns touch points into a fading ink texture on the GPU. On first use step builds the programs
 * and targets; it then joins each touch's points into segments, starting from the touch's
 * remembered last position, and draws one or more passes that mix the old state with the new glow.
 * A pass reads textures[current] and writes the other texture, after which current swaps.
 * drawOverlay paints textures[current] over the field and draws nothing until a step has built the
 * targets.
 */
#include "MouseTrailSim.h"
#include "PadProgramSource.h"

#include <algorithm>
#include <cmath>

namespace gd_touchfield
{

using namespace juce::gl;

namespace
{
    // The quad already lies in clip space, -1 to 1, so a pass covers the whole state target
    // without a transform.
    const char* const trailStepVertexSource = R"(
in vec2 aPos;
void main()
{
    gl_Position = vec4 (aPos, 0.0, 1.0);
}
)";

    // The glow falls off with the distance d to the nearest point of a segment: at brush scale 1
    // and d = 0.05, core is 0.24 and halo 0.3, together 0.54. The floor under dot (e, e) keeps a
    // held touch, whose segment has no length, from dividing by zero. Taking the max keeps
    // crossing strokes from adding up. The 512 has to match stateSize, and the 8 maxTrailStrokes.
    const char* const trailStepFragmentSource = R"(
out vec4 fragColour;
uniform sampler2D uPrevState;
uniform vec2 uSegStart[8];
uniform vec2 uSegEnd[8];
uniform float uSegActive[8];
uniform int uSegCount;
uniform float uStepDecay;
uniform float uBrushScale;

void main()
{
    vec2 uv = gl_FragCoord.xy / 512.0;
    float glow = 0.0;

    for (int i = 0; i < 8; ++i)
    {
        if (i >= uSegCount)
            break;

        vec2 a = uSegStart[i];
        vec2 e = uSegEnd[i] - a;
        float t = clamp (dot (uv - a, e) / max (dot (e, e), 1e-6), 0.0, 1.0);
        float d = length (uv - (a + e * t));
        float core = 0.012 * uBrushScale / max (d, 1e-4);
        float ratio = d / (0.05 * uBrushScale);
        float halo = 0.6 / (1.0 + ratio * ratio);
        glow = max (glow, uSegActive[i] * (core + halo));
    }

    float prev = texture (uPrevState, uv).r;
    fragColour = vec4 (clamp (mix (glow, prev, uStepDecay), 0.0, 1.0), 0.0, 0.0, 1.0);
}
)";

    // Dividing by the longer side matches how touch points are normalised: a 1000 x 500 field
    // reads the square state only up to 0.5 in y. Colour equals alpha, which makes the ink
    // premultiplied white.
    const char* const trailOverlayFragmentSource = R"(
in vec2 vLocalPx;
out vec4 fragColour;
uniform sampler2D uState;
uniform vec2 uCentreTfPx;
uniform vec2 uTouchFieldSizePx;

void main()
{
    vec2 world = vLocalPx + uCentreTfPx;
    vec2 uv = world / max (uTouchFieldSizePx.x, uTouchFieldSizePx.y);
    float v = clamp (texture (uState, uv).r, 0.0, 1.0);
    fragColour = vec4 (v, v, v, v);
}
)";

    const GLfloat trailQuad[] = { -1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f };

    // Returns null, after logging the error, when a compile or the link fails. The version line
    // has to come first in a shader, so it is added here and the sources carry none.
    std::unique_ptr<juce::OpenGLShaderProgram> buildTrailProgram (juce::OpenGLContext& context, const char* vertex, const char* fragment)
    {
        auto program = std::make_unique<juce::OpenGLShaderProgram> (context);

        if (program->addVertexShader (juce::String ("#version 150\n") + vertex)
            && program->addFragmentShader (juce::String ("#version 150\n") + fragment)
            && program->link())
            return program;

        juce::Logger::writeToLog ("Touch field: the ink program did not build: " + program->getLastError());
        return nullptr;
    }

    // The vertex array records whichever buffer is bound when glVertexAttribPointer runs, so the
    // buffer is bound first and may be unbound later. An existing array is reused. A position of
    // -1, for an attribute the program lacks, sets no pointer.
    void attachQuad (GLuint& vertexArray, GLuint buffer, GLint position)
    {
        if (vertexArray == 0)
            glGenVertexArrays (1, &vertexArray);

        glBindVertexArray (vertexArray);
        glBindBuffer (GL_ARRAY_BUFFER, buffer);

        if (position >= 0)
        {
            glEnableVertexAttribArray ((GLuint) position);
            glVertexAttribPointer ((GLuint) position, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        }

        glBindVertexArray (0);
    }
}

// Eight buckets at load factor 1 let eight touches be tracked without a rehash during a frame.
MouseTrailSim::MouseTrailSim (juce::OpenGLContext& c) : context (c)
{
    lastPositions.max_load_factor (1.0f);
    lastPositions.rehash (8);
}

// Needs the context current while GL objects still exist; after an earlier releaseGL there is
// nothing left to delete.
MouseTrailSim::~MouseTrailSim()
{
    releaseGL();
}

// Names go back to 0 and locations to -1, so a second call deletes nothing and the next step
// builds everything again. buildFailed and targetsFailed are kept, so a failed build is not
// retried after a release. lastPositions is kept too.
void MouseTrailSim::releaseGL()
{
    deleteTargets();

    if (quadBuffer != 0)        glDeleteBuffers (1, &quadBuffer);
    if (stepArray != 0)         glDeleteVertexArrays (1, &stepArray);
    if (overlayArray != 0)      glDeleteVertexArrays (1, &overlayArray);

    quadBuffer = stepArray = overlayArray = 0;
    stepProgram.reset();
    overlayProgram.reset();
    stepPos = uPrevState = uSegStart = uSegEnd = uSegActive = uSegCount = uStepDecay = uBrushScale = -1;
    overlayPos = uViewportSize = uCentrePx = uHalfSizePx = uGlowPaddingPx = uState = uCentreTfPx = uTouchFieldSizePx = -1;
    current = 0;
    targetsReady = false;
    blank = false;
}

// Does its work once. A failure sets buildFailed, so later frames neither compile nor log again.
bool MouseTrailSim::buildPrograms()
{
    if (stepProgram != nullptr && overlayProgram != nullptr)
        return true;

    if (buildFailed)
        return false;

    // Locals hold the programs first, so if either fails both members stay null.
    auto stepP = buildTrailProgram (context, trailStepVertexSource, trailStepFragmentSource);
    auto overlayP = buildTrailProgram (context, padVertexSource(), trailOverlayFragmentSource);

    if (stepP == nullptr || overlayP == nullptr)
    {
        buildFailed = true;
        return false;
    }

    stepProgram = std::move (stepP);
    overlayProgram = std::move (overlayP);

    const auto stepId = stepProgram->getProgramID();
    stepPos = glGetAttribLocation (stepId, "aPos");
    uPrevState = glGetUniformLocation (stepId, "uPrevState");
    uSegStart = glGetUniformLocation (stepId, "uSegStart");
    uSegEnd = glGetUniformLocation (stepId, "uSegEnd");
    uSegActive = glGetUniformLocation (stepId, "uSegActive");
    uSegCount = glGetUniformLocation (stepId, "uSegCount");
    uStepDecay = glGetUniformLocation (stepId, "uStepDecay");
    uBrushScale = glGetUniformLocation (stepId, "uBrushScale");

    const auto overlayId = overlayProgram->getProgramID();
    overlayPos = glGetAttribLocation (overlayId, "aPos");
    uViewportSize = glGetUniformLocation (overlayId, "uViewportSize");
    uCentrePx = glGetUniformLocation (overlayId, "uCentrePx");
    uHalfSizePx = glGetUniformLocation (overlayId, "uHalfSizePx");
    uGlowPaddingPx = glGetUniformLocation (overlayId, "uGlowPaddingPx");
    uState = glGetUniformLocation (overlayId, "uState");
    uCentreTfPx = glGetUniformLocation (overlayId, "uCentreTfPx");
    uTouchFieldSizePx = glGetUniformLocation (overlayId, "uTouchFieldSizePx");

    if (quadBuffer == 0)
    {
        glGenBuffers (1, &quadBuffer);
        glBindBuffer (GL_ARRAY_BUFFER, quadBuffer);
        glBufferData (GL_ARRAY_BUFFER, sizeof (trailQuad), trailQuad, GL_STATIC_DRAW);
    }

    attachQuad (stepArray, quadBuffer, stepPos);
    attachQuad (overlayArray, quadBuffer, overlayPos);
    glBindBuffer (GL_ARRAY_BUFFER, 0);
    return true;
}

// Also cleans up after a makeTargets that stopped halfway: names still at 0 are skipped.
void MouseTrailSim::deleteTargets()
{
    for (int i = 0; i < 2; ++i)
    {
        if (framebuffers[i] != 0)   glDeleteFramebuffers (1, &framebuffers[i]);
        if (textures[i] != 0)       glDeleteTextures (1, &textures[i]);
        framebuffers[i] = textures[i] = 0;
    }

    targetsReady = false;
}

// Creates both textures with their framebuffers and reports whether the format can be rendered to.
// The loop stops at the first incomplete one; deleteTargets then removes what exists, so an 8-bit
// attempt after a failed float one starts from names of 0.
bool MouseTrailSim::makeTargets (bool useFloat)
{
    // The caller may be drawing into a framebuffer other than 0, so its binding is read here and
    // put back below.
    GLint previous = 0;
    glGetIntegerv (GL_FRAMEBUFFER_BINDING, &previous);

    auto complete = true;

    for (int i = 0; i < 2 && complete; ++i)
    {
        glGenTextures (1, &textures[i]);
        glBindTexture (GL_TEXTURE_2D, textures[i]);

        if (useFloat)
        {
            // Two channels of 512 x 512 make 524288 zeros, so a new target holds no ink and needs
            // no clear.
            std::vector<float> zeros ((size_t) stateSize * stateSize * 2, 0.0f);
            glTexImage2D (GL_TEXTURE_2D, 0, GL_RG32F, stateSize, stateSize, 0, GL_RG, GL_FLOAT, zeros.data());
        }
        else
        {
            std::vector<juce::uint8> zeros ((size_t) stateSize * stateSize * 2, 0);
            glPixelStorei (GL_UNPACK_ALIGNMENT, 1);
            glTexImage2D (GL_TEXTURE_2D, 0, GL_RG8, stateSize, stateSize, 0, GL_RG, GL_UNSIGNED_BYTE, zeros.data());
            glPixelStorei (GL_UNPACK_ALIGNMENT, 4);
        }

        // Linear filtering smooths the state when it is drawn at another size; clamping keeps ink
        // at one edge from showing at the opposite one.
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

        glGenFramebuffers (1, &framebuffers[i]);
        glBindFramebuffer (GL_FRAMEBUFFER, framebuffers[i]);
        glFramebufferTexture2D (GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[i], 0);
        complete = glCheckFramebufferStatus (GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }

    glBindTexture (GL_TEXTURE_2D, 0);
    glBindFramebuffer (GL_FRAMEBUFFER, (GLuint) previous);

    if (! complete)
        deleteTargets();

    return complete;
}

// Tries float targets first, unless forceByteTargets is set, then 8-bit ones; if neither works,
// targetsFailed stops further tries. forceByteTargets is read only here, so changing it does
// nothing while targets exist.
bool MouseTrailSim::buildTargets()
{
    if (targetsReady)
        return true;

    if (targetsFailed)
        return false;

    auto useFloat = ! forceByteTargets;

    if (! (useFloat && makeTargets (true)))
    {
        useFloat = false;

        if (! makeTargets (false))
        {
            targetsFailed = true;
            return false;
        }
    }

    targetsReady = true;
    blank = true;
    idleSteps = 0;
    floatTargets = useFloat;
    current = 0;
    return true;
}

// Clears both targets, because passes read and write them in turn. The scissor test also limits
// glClear, so it is off meanwhile.
void MouseTrailSim::clearTargets()
{
    GLint previous = 0;
    glGetIntegerv (GL_FRAMEBUFFER_BINDING, &previous);
    const auto scissor = glIsEnabled (GL_SCISSOR_TEST);
    glDisable (GL_SCISSOR_TEST);
    glClearColor (0.0f, 0.0f, 0.0f, 0.0f);

    for (auto framebuffer : framebuffers)
    {
        glBindFramebuffer (GL_FRAMEBUFFER, framebuffer);
        glClear (GL_COLOR_BUFFER_BIT);
    }

    if (scissor)
        glEnable (GL_SCISSOR_TEST);

    glBindFramebuffer (GL_FRAMEBUFFER, (GLuint) previous);
}

// Gathers all strokes on the CPU, then draws them. If the build fails it returns before
// lastPositions changes. True means at least one pass ran and textures[current] is new.
bool MouseTrailSim::step (const std::vector<Point>& points, const std::vector<int>& activeIds)
{
    if (! buildPrograms() || ! buildTargets())
        return false;

    const auto isActive = [&activeIds] (int id) { return std::find (activeIds.begin(), activeIds.end(), id) != activeIds.end(); };

    // Strokes by touch id, in the order of each id's first point this frame
    strokeOrder.clear();

    for (const auto& p : points)
        if (std::find (strokeOrder.begin(), strokeOrder.end(), p.id) == strokeOrder.end())
            strokeOrder.push_back (p.id);

    // nextStroke hands out an emptied list and reuses storage, so only the first numStrokes
    // entries belong to this frame. Its reference holds only until the next call, since
    // emplace_back may move the lists.
    size_t numStrokes = 0;
    const auto nextStroke = [this, &numStrokes]() -> std::vector<Segment>&
    {
        if (strokes.size() <= numStrokes)
            strokes.emplace_back();

        auto& stroke = strokes[numStrokes++];
        stroke.clear();
        return stroke;
    };

    // Chains each touch's points into segments: with (0.2, 0.2) remembered, points (0.3, 0.2) and
    // (0.4, 0.2) give x from 0.2 to 0.3, then 0.3 to 0.4. With no remembered position the first
    // segment is a dot.
    for (const auto id : strokeOrder)
    {
        const auto active = isActive (id);
        const auto last = lastPositions.find (id);
        auto& stroke = nextStroke();
        auto previous = juce::Point<float>();
        auto first = true;

        for (const auto& p : points)
        {
            if (p.id != id)
                continue;

            const juce::Point<float> here (p.x, p.y);

            // A press is a new touch of that id, whose ink never joins where an earlier touch of the id was
            if (p.press)
                previous = here;
            else if (first)
                previous = last != lastPositions.end() ? last->second : here;

            first = false;
            stroke.push_back ({ previous.x, previous.y, here.x, here.y, active });
            previous = here;
        }

        // The end point is kept only while the touch is down, so a later touch with the same id
        // cannot join a finished stroke.
        if (active)
            lastPositions[id] = previous;
        else
            lastPositions.erase (id);
    }

    // A touch held still keeps its dot; one lifted without moving leaves its last dot unlit
    for (auto it = lastPositions.begin(); it != lastPositions.end();)
    {
        // Touches with points this frame already got their segments in the loop above.
        if (std::find (strokeOrder.begin(), strokeOrder.end(), it->first) != strokeOrder.end())
        {
            ++it;
            continue;
        }

        const auto active = isActive (it->first);
        const auto at = it->second;
        nextStroke().push_back ({ at.x, at.y, at.x, at.y, active });

        // Erasing invalidates the iterator, so the loop goes on from the one erase returns.
        if (active)
            ++it;
        else
            it = lastPositions.erase (it);
    }

    // The uniform arrays hold eight strokes. Strokes with points come first in the list, so held
    // touches are dropped before them. lastPositions is already updated for dropped strokes too.
    numStrokes = std::min (numStrokes, (size_t) maxTrailStrokes);

    // With no strokes but ink still showing, the code goes on to a single pass that only fades the
    // state.
    if (numStrokes == 0)
    {
        if (blank)
            return false;

        ++idleSteps;

        // Below one step of an 8-bit target nothing shows: the seventh idle frame clears (0.4^7 < 1/512 < 0.4^6)
        if (std::pow (decayPerFrame, (float) idleSteps) < 1.0f / 512.0f)
        {
            clearTargets();
            blank = true;
            return false;
        }
    }
    else
    {
        // An unlit stroke counts as well, so the idle count starts on the frame after a lift.
        idleSteps = 0;
        blank = false;
    }

    // The stroke with the most segments sets the number of passes, so each of its segments is
    // drawn.
    size_t subSteps = 1;

    for (size_t s = 0; s < numStrokes; ++s)
        subSteps = std::max (subSteps, strokes[s].size());

    // Splits the frame's fade over the passes, so it does not depend on how many points arrived:
    // with 4 passes each keeps 0.4^(1/4), about 0.795, and the four multiply back to 0.4.
    const auto decay = std::pow (decayPerFrame, 1.0f / (float) subSteps);

    GLfloat starts[maxTrailStrokes * 2], ends[maxTrailStrokes * 2], actives[maxTrailStrokes];

    for (size_t i = 0; i < subSteps; ++i)
    {
        // All eight slots are uploaded in each pass, so unused ones are zeroed rather than left
        // uninitialised.
        std::fill (std::begin (starts), std::end (starts), 0.0f);
        std::fill (std::begin (ends), std::end (ends), 0.0f);
        std::fill (std::begin (actives), std::end (actives), 0.0f);

        for (size_t s = 0; s < numStrokes; ++s)
        {
            const auto& stroke = strokes[s];
            // Spreads shorter strokes over all passes: with 4 passes, a stroke of 2 segments uses
            // indices 0, 0, 1, 1. Each stroke has at least one segment and i stays below subSteps,
            // so the index is in range.
            const auto& seg = stroke[i * stroke.size() / subSteps];
            starts[2 * s] = seg.x1;
            starts[2 * s + 1] = seg.y1;
            ends[2 * s] = seg.x2;
            ends[2 * s + 1] = seg.y2;
            actives[s] = seg.active ? 1.0f : 0.0f;
        }

        GLint previous = 0;
        glGetIntegerv (GL_FRAMEBUFFER_BINDING, &previous);

        stepProgram->use();
        glBindVertexArray (stepArray);
        glViewport (0, 0, stateSize, stateSize);

        // Sampling a texture while rendering into it is undefined in GL, so the pass writes to the
        // other target.
        const auto target = 1 - current;
        glBindFramebuffer (GL_FRAMEBUFFER, framebuffers[target]);
        glActiveTexture (GL_TEXTURE0);
        glBindTexture (GL_TEXTURE_2D, textures[current]);

        glUniform1i (uPrevState, 0);
        glUniform2fv (uSegStart, maxTrailStrokes, starts);
        glUniform2fv (uSegEnd, maxTrailStrokes, ends);
        glUniform1fv (uSegActive, maxTrailStrokes, actives);
        glUniform1i (uSegCount, (GLint) numStrokes);
        glUniform1f (uStepDecay, decay);
        glUniform1f (uBrushScale, brushScale);

        // The shader mixes old and new state itself, so blending would change the result, and a
        // scissor box would leave part of the target unwritten. Both are put back after the draw.
        const auto blending = glIsEnabled (GL_BLEND);
        const auto scissor = glIsEnabled (GL_SCISSOR_TEST);
        glDisable (GL_BLEND);
        glDisable (GL_SCISSOR_TEST);
        glDrawArrays (GL_TRIANGLE_STRIP, 0, 4);
        if (blending) glEnable (GL_BLEND);
        if (scissor) glEnable (GL_SCISSOR_TEST);

        // The next pass, drawOverlay and getStateTexture now read the texture just written.
        current = target;
        glBindTexture (GL_TEXTURE_2D, 0);
        glBindVertexArray (0);
        glBindFramebuffer (GL_FRAMEBUFFER, (GLuint) previous);
    }

    return true;
}

// One quad covers the field: at 800 x 600, centre and half size are both (400, 300), with no glow
// padding. Blending is left as the caller set it.
void MouseTrailSim::drawOverlay (float width, float height)
{
    if (overlayProgram == nullptr || ! targetsReady)
        return;

    overlayProgram->use();
    const auto set2 = [] (GLint loc, float x, float y) { if (loc >= 0) glUniform2f (loc, x, y); };

    set2 (uViewportSize, width, height);
    set2 (uCentrePx, width * 0.5f, height * 0.5f);
    set2 (uHalfSizePx, width * 0.5f, height * 0.5f);
    set2 (uCentreTfPx, width * 0.5f, height * 0.5f);
    set2 (uTouchFieldSizePx, width, height);

    if (uGlowPaddingPx >= 0)
        glUniform1f (uGlowPaddingPx, 0.0f);

    glActiveTexture (GL_TEXTURE0);
    glBindTexture (GL_TEXTURE_2D, textures[current]);

    if (uState >= 0)
        glUniform1i (uState, 0);

    glBindVertexArray (overlayArray);
    glDrawArrays (GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray (0);
    glBindTexture (GL_TEXTURE_2D, 0);
}

} // namespace gd_touchfield
