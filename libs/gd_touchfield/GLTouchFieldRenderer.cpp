/*
 * Renders one frame of the play surface on the OpenGL thread. renderOpenGL copies the touch
 * field's state under its locks, animates those copies, steps the ink, gathers lights and runs the
 * light pass, then draws the pads with their marks over the result. The intermediate vectors are
 * members refilled in every frame, so the steps depend on their order: pads are collected before
 * neon and stage factors dim their borders, and the lights are built from those dimmed colours. GL
 * objects are created when the context arrives and deleted while it closes, and a few atomics
 * report the last frame to other threads.
 */
#include "GLTouchFieldRenderer.h"
#include "PadGeometry.h"
#include "PadProgramSource.h"
#include "SunClock.h"
#include "WidgetComponent.h"

#include <cmath>

namespace gd_touchfield
{

using namespace juce::gl;

namespace
{
    // Corner order for a four-vertex triangle strip covering -1..1 on both axes; drawPadQuad draws
    // exactly these four vertices.
    const GLfloat rendererQuad[] = { -1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f };

    // The reach of a pad's halo around its shape, px
    constexpr float haloReachPx = 256.0f;

    // Touches get a frame at once, but the frame clock wraps here so that float times keep their precision
    constexpr double frameClockWrapSeconds = 1000.0;

    void setColourUniform (GLint location, juce::uint32 argb)
    {
        // A location is -1 when the linked program has no such active uniform, so the colour is
        // not even unpacked.
        if (location < 0)
            return;

        const auto c = juce::Colour (argb);
        glUniform4f (location, c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue(), c.getFloatAlpha());
    }

    // Scales red, green and blue by k with rounding and keeps alpha. Results are clamped to a
    // byte: with k = 1.5 a channel of 200 would be 300 and becomes 255, and with k = 0.5 it
    // becomes 100.
    juce::uint32 scaledRgb (juce::uint32 argb, float k) noexcept
    {
        const auto c = juce::Colour (argb);
        const auto scale = [k] (juce::uint8 v) { return (juce::uint8) juce::jlimit (0, 255, (int) std::lround ((float) v * k)); };
        return juce::Colour (scale (c.getRed()), scale (c.getGreen()), scale (c.getBlue()), c.getAlpha()).getARGB();
    }

    /** Seconds between an animation time and the frame time, across one wrap of the frame clock. */
    float elapsedSince (float frameTime, float then) noexcept
    {
        // A negative difference means the clock wrapped in between: with then = 999.5 and
        // frameTime = 0.25 the difference is -999.25, and adding 1000 gives 0.75 s. More than one
        // wrap cannot be told apart.
        const auto e = frameTime - then;
        return e < 0.0f ? e + (float) frameClockWrapSeconds : e;
    }
}

GLTouchFieldRenderer::GLTouchFieldRenderer (TouchField& o) : owner (o) {}

GLTouchFieldRenderer::~GLTouchFieldRenderer() = default;

//==============================================================================
double GLTouchFieldRenderer::nowMs() const noexcept
{
    // Loaded once, so the test and the returned value agree even if another thread changes the
    // held clock between them. Zero counts as a held time; only negative values select the running
    // counter.
    const auto fixed = fixedClockMs.load();
    return fixed >= 0.0 ? fixed : juce::Time::getMillisecondCounterHiRes();
}

std::int64_t GLTouchFieldRenderer::epochMs() const
{
    const auto fixed = fixedEpochMs.load();
    return fixed >= 0 ? fixed : sunClockNowMs();
}

void GLTouchFieldRenderer::setLightingParams (const PadLightingParams& params)
{
    auto copy = params;

    // Normalised on the local copy before the lock is taken, so the render thread cannot read mode
    // 1 or 2 from here and the lock covers just the assignment.
    if (copy.mode == 1 || copy.mode == 2)
        copy.mode = 3;

    const juce::SpinLock::ScopedLockType lock (lightingLock);
    lighting = copy;
}

PadLightingParams GLTouchFieldRenderer::frameLighting() const
{
    PadLightingParams copy;

    {
        // The lock is held for the copy alone; the effective look is worked out after its release,
        // so setLightingParams does not wait for that calculation.
        const juce::SpinLock::ScopedLockType lock (lightingLock);
        copy = lighting;
    }

    return effectiveLighting (copy, epochMs());
}

void GLTouchFieldRenderer::setVisibleArea (juce::Rectangle<float> area)
{
    const juce::SpinLock::ScopedLockType lock (visibleAreaLock);
    visibleArea = area;
}

juce::Rectangle<float> GLTouchFieldRenderer::getVisibleArea() const
{
    const juce::SpinLock::ScopedLockType lock (visibleAreaLock);
    return visibleArea;
}

//==============================================================================
void GLTouchFieldRenderer::newOpenGLContextCreated()
{
    // Kept for the programs and passes built below, which all take this context by reference.
    context = juce::OpenGLContext::getCurrentContext();
    jassert (context != nullptr);

    // A failed build does not stop the set-up: padProgram stays null, and renderOpenGL checks for
    // that before it draws any pads.
    buildPadProgram();

    glGenVertexArrays (1, &quadArray);
    glGenBuffers (1, &quadBuffer);
    glBindBuffer (GL_ARRAY_BUFFER, quadBuffer);
    glBufferData (GL_ARRAY_BUFFER, sizeof (rendererQuad), rendererQuad, GL_STATIC_DRAW);
    glBindBuffer (GL_ARRAY_BUFFER, 0);

    picto = std::make_unique<PictoProgram> (*context);
    ink = std::make_unique<MouseTrailSim> (*context);
    ink->forceByteTargets = byteInkTargets.load();

    // The pass makes the grain texture through its reference to ours; both live as long as this context
    lightPass = std::make_unique<AnalyticLightPass> (*context, grainTexture);
    // The pass takes its time from nowMs, so a clock held with setFixedClockMs holds the lighting
    // as well.
    lightPass->clock = [this] { return nowMs(); };
    // The pass gets the address of the member, not its value; runLightPass updates it before each
    // render.
    lightPass->noShadows = &noShadows;

    // The context stays current on the OpenGL thread after its set-up until a frame releases it, and the first frame
    // can end before it takes the context (when the message thread is removing a context, as an editor closing
    // does): one destroyed meanwhile would still be current there, and making the next context of the process
    // current on that thread crashes the driver. Every frame makes its context current itself.
    juce::OpenGLContext::deactivateCurrentContext();
}

void GLTouchFieldRenderer::openGLContextClosing()
{
    {
        // The stage must let go of its GL objects while this context is still there to delete
        // them. The lock keeps the stage from being replaced during the call.
        const juce::SpinLock::ScopedLockType lock (owner.getStageLock());

        if (auto* stage = owner.getGLStageWhileLocked())
            stage->releaseGL();
    }

    deleteSceneTarget();
    releasePadProgram();

    if (picto != nullptr)
        picto->release();

    ink.reset();

    if (lightPass != nullptr)
        lightPass->releaseGL();

    // Destroyed before the grain texture is deleted, because the pass holds a reference to
    // grainTexture.
    lightPass.reset();
    lastLightStrength.store (0.0f);

    if (grainTexture != 0)
        glDeleteTextures (1, &grainTexture);

    // Zero marks the texture as absent, so a later context does not take over a name that belonged
    // to this one.
    grainTexture = 0;
}

//==============================================================================
void GLTouchFieldRenderer::buildPadProgram()
{
    // Built in a local pointer and moved to padProgram only after linking, so a non-null
    // padProgram is always a linked one.
    auto program = std::make_unique<juce::OpenGLShaderProgram> (*context);
    juce::String fragment ("#version 150\n");
    fragment << padFragmentSource();

    // The exchange clears the request, so just one build fails and the next context gets a working
    // program again.
    if (breakPadProgram.exchange (false))
        fragment << "\nthis does not compile\n";

    if (! program->addVertexShader (juce::String ("#version 150\n") + padVertexSource())
        || ! program->addFragmentShader (fragment)
        || ! program->link())
    {
        juce::Logger::writeToLog ("Touch field: the pad program did not build, the play surface stays dark: "
                                  + program->getLastError().trim().upToFirstOccurrenceOf ("\n", false, false));
        return;
    }

    padProgram = std::move (program);
    const auto id = padProgram->getProgramID();
    aPos = glGetAttribLocation (id, "aPos");

    // The order must match the Handle enum entry for entry, since the loop below stores each
    // location under its index. A new uniform needs the same position in both lists, ahead of
    // numHandles.
    static const char* const names[numHandles] = {
        "uViewportSize", "uCentrePx", "uHalfSizePx", "uCornerRadiusPx", "uPolygonCorners", "uPolygonPx",
        "uPolygonOutline", "uSeamColour", "uBorderThicknessPx", "uFillColour", "uBorderColour", "uActive", "uLevel",
        "uRipple", "uRippleHz", "uRippleBase", "uRippleTreble", "uGlowPaddingPx", "uTouchLocalPx",
        "uTriggerTouchLocalPx", "uImpactFx", "uImpactFx2", "uTriggerTimeSeconds", "uTime" };

    // A uniform that the driver optimised away gives -1 here, which the setters test for or which
    // GL itself ignores.
    for (int i = 0; i < numHandles; ++i)
        handles[(size_t) i] = glGetUniformLocation (id, names[i]);

    padProgramReady.store (true);
}

// Needs the context to be current for the deletes. Everything returns to its initial or unset
// value, so the same renderer can be given a new context, and calling this twice deletes nothing
// twice.
void GLTouchFieldRenderer::releasePadProgram()
{
    if (quadBuffer != 0)    glDeleteBuffers (1, &quadBuffer);
    if (quadArray != 0)     glDeleteVertexArrays (1, &quadArray);

    quadBuffer = quadArray = 0;
    handles.fill (-1);
    aPos = -1;
    padProgram.reset();
    padProgramReady.store (false);
}

// Makes the pad program, its frame-wide uniforms and the quad's vertex state current. The pad loop
// relies on this state for every quad, so it is called once before the loop and again after each
// pictogram draw.
void GLTouchFieldRenderer::setUpPadProgram (const PadLightingParams& params, float width, float height, float frameTime)
{
    padProgram->use();
    glUniform2f (handles[uViewportSize], width, height);
    glUniform1f (handles[uTime], frameTime);
    glUniform1f (handles[uRippleBase], params.rippleFrequency);
    glUniform1f (handles[uRippleTreble], params.rippleTreble);

    glBindVertexArray (quadArray);
    glBindBuffer (GL_ARRAY_BUFFER, quadBuffer);

    if (aPos >= 0)
    {
        // With a buffer bound, the null pointer is an offset of 0 into it, so quadBuffer has to be
        // bound before this call.
        glVertexAttribPointer ((GLuint) aPos, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        glEnableVertexAttribArray ((GLuint) aPos);
    }
}

// Sends the pad's outline relative to its centre, which the quad is placed by: a corner at (120,
// 80) on a pad centred at (100, 100) becomes (20, -20). The values stay in the program until the
// next call, or until the pad loop sets the corner count to 0.
void GLTouchFieldRenderer::setPadPolygon (const PadSnapshot& snapshot, juce::Point<float> centre)
{
    // Clamped because points has room for four corners only. Four are always uploaded, and those
    // past the count stay zero.
    const auto corners = juce::jlimit (0, 4, snapshot.polygonCorners);
    GLfloat points[8] {};

    for (int i = 0; i < corners; ++i)
    {
        points[2 * i] = snapshot.polygon[(size_t) i].x - centre.x;
        points[2 * i + 1] = snapshot.polygon[(size_t) i].y - centre.y;
    }

    if (handles[uPolygonCorners] >= 0)  glUniform1i (handles[uPolygonCorners], corners);
    if (handles[uPolygonPx] >= 0)       glUniform2fv (handles[uPolygonPx], 4, points);

    if (handles[uPolygonOutline] >= 0)
    {
        const auto& o = snapshot.polygonOutline;
        glUniform4f (handles[uPolygonOutline], o[0], o[1], o[2], o[3]);
    }

    setColourUniform (handles[uSeamColour], snapshot.seamColour);
}

// Sets the per-quad uniforms and draws. The polygon, seam, time and viewport uniforms are not
// touched, so the quad uses whatever setPadPolygon and setUpPadProgram left there.
void GLTouchFieldRenderer::drawPadQuad (const QuadDraw& q)
{
    const auto set1 = [this] (Handle h, float v)            { if (handles[h] >= 0) glUniform1f (handles[h], v); };
    const auto set1i = [this] (Handle h, int v)             { if (handles[h] >= 0) glUniform1i (handles[h], v); };
    const auto set2 = [this] (Handle h, juce::Point<float> p) { if (handles[h] >= 0) glUniform2f (handles[h], p.x, p.y); };

    set2 (uCentrePx, q.centre);
    set2 (uHalfSizePx, q.halfSize);
    set1 (uCornerRadiusPx, q.cornerRadius);
    set1 (uBorderThicknessPx, q.borderWidth);
    setColourUniform (handles[uFillColour], q.fill);
    setColourUniform (handles[uBorderColour], q.border);
    set1 (uActive, q.active);
    set1 (uGlowPaddingPx, q.glowReach);
    set2 (uTouchLocalPx, q.touch);
    set1i (uImpactFx, q.impactFx);
    set1 (uTriggerTimeSeconds, q.impactTime);
    set1i (uImpactFx2, q.impactFx2);
    set2 (uTriggerTouchLocalPx, q.triggerTouch);
    set1 (uLevel, q.level);
    set1 (uRipple, q.ripple);
    set1 (uRippleHz, q.rippleHz);

    glDrawArrays (GL_TRIANGLE_STRIP, 0, 4);
    // A separate load and store is enough because only the render thread writes this counter;
    // other threads just read it.
    lastPadDraws.store (lastPadDraws.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Draws a plain rounded box in one colour. The fields left at their QuadDraw defaults switch off
// glow, impact effects, level and ripple, so marks do not react like pads.
void GLTouchFieldRenderer::drawFlatQuad (juce::Point<float> centre, juce::Point<float> halfSize, float cornerRadius,
                                         juce::uint32 colour)
{
    QuadDraw q;
    q.centre = centre;
    q.halfSize = halfSize;
    q.cornerRadius = cornerRadius;
    q.fill = q.border = colour;
    drawPadQuad (q);
}

//==============================================================================
void GLTouchFieldRenderer::deleteSceneTarget()
{
    if (sceneFramebuffer != 0)  glDeleteFramebuffers (1, &sceneFramebuffer);
    if (sceneTexture != 0)      glDeleteTextures (1, &sceneTexture);

    sceneFramebuffer = sceneTexture = 0;
    sceneWidth = sceneHeight = 0;
}

// Makes sure the off-screen target exists at the viewport's size. It is reused while the size
// stays the same and rebuilt when it changes; on false the caller draws straight into the output
// framebuffer.
bool GLTouchFieldRenderer::useSceneTarget (int width, int height)
{
    if (sceneFramebuffer != 0 && sceneWidth == width && sceneHeight == height)
        return true;

    deleteSceneTarget();

    GLint previous = 0;
    // Remembered because attaching the texture needs the new framebuffer bound, and the caller's
    // binding has to be back in place on return.
    glGetIntegerv (GL_FRAMEBUFFER_BINDING, &previous);

    glGenTextures (1, &sceneTexture);
    glBindTexture (GL_TEXTURE_2D, sceneTexture);
    glTexImage2D (GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture (GL_TEXTURE_2D, 0);

    glGenFramebuffers (1, &sceneFramebuffer);
    glBindFramebuffer (GL_FRAMEBUFFER, sceneFramebuffer);
    glFramebufferTexture2D (GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, sceneTexture, 0);
    const auto complete = glCheckFramebufferStatus (GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer (GL_FRAMEBUFFER, (GLuint) previous);

    if (! complete)
    {
        // Also resets the handles and size, so the early return above cannot accept the failed
        // target and the next frame tries again.
        deleteSceneTarget();
        return false;
    }

    sceneWidth = width;
    sceneHeight = height;
    return true;
}

//==============================================================================
void GLTouchFieldRenderer::collectFramePads (float frameTime, double hiResMs, const PadLightingParams& params)
{
    // Fills framePads with private copies, so everything after this works without the widget lock.
    // The component pointers outlive the lock in that list and are used later only as a number for
    // the neon seed, never followed.
    framePads.clear();

    const juce::SpinLock::ScopedLockType lock (owner.getWidgetLock());

    for (auto* component : owner.getWidgetListWhileLocked())
    {
        FramePad pad { component, component->getSnapshot() };
        auto& s = pad.snapshot;

        if (! s.visible)
            continue;

        // Comes before the bump, which reads the level for its direction.
        FrameAnimation::applyLevels (s, hiResMs, params.levelSpill, params.levelReact);
        // Saved before the bump moves the pad: collectLights places the light by restBounds while
        // the pad is drawn at bounds, so the light stays still.
        s.restBounds = s.bounds;

        if (params.padBump > 0.0f)
        {
            // After a wrap of the frame clock this is negative, and bumpAmount gives 0 for that,
            // so no correction is needed here.
            const auto e = frameTime - s.bumpTime;
            const auto b = FrameAnimation::bumpAmount (e) * params.padBump;

            if (b != 0.0f)
            {
                const auto direction = bumpDirection (s.bumpVector, s.bounds.getX() * 0.01f + s.bumpTime, e, s.level, params.bumpNoise);
                const auto w = s.bounds.getWidth(), h = s.bounds.getHeight();
                // Example with b = 0.5 and squash = 1 on a 100 x 50 pad: the scale is 0.98, giving
                // 98 x 49, and the shift is the direction times 50 * 0.06 * 0.5 = 1.5 px. A
                // negative b grows the pad and shifts it the other way.
                const auto scale = 1.0f - s.squash * 0.04f * b;
                const auto shift = direction * (std::min (w, h) * 0.06f * b);
                s.bounds = s.bounds.withSizeKeepingCentre (w * scale, h * scale) + shift;
            }
        }

        framePads.push_back (std::move (pad));
    }

    // Scene parts follow the widgets, so they are drawn over them. They have no component, and
    // neither the visibility test, the level update nor the bump applies to them.
    for (const auto& scene : owner.getSceneSnapshotsWhileLocked())
    {
        framePads.push_back ({ nullptr, scene });
        framePads.back().snapshot.restBounds = scene.bounds;
    }
}

void GLTouchFieldRenderer::applyNeon (double hiResMs, const PadLightingParams& params)
{
    const auto depth = juce::jlimit (0.0f, 1.0f, params.neonDepth);
    const auto now = hiResMs * 0.001;

    // The exchange consumes the flag, so one layout change holds the lighting and restarts the
    // start-up once, not on every frame.
    if (owner.mapChanged.exchange (false))
    {
        // A new layout settles for a second before the lighting cross-fades instead of starting over
        if (lightPass != nullptr)
            lightPass->holdUntilMs = hiResMs + 1000.0;

        if (params.neonStartup != 0)
            startupTime = now;
    }

    const auto scale = owner.startupScale.load();
    const auto d = now - startupTime;
    // The initial startupTime lies far in the past, so no start-up plays until a layout change
    // sets it. The lower bound covers a clock that is set back behind startupTime.
    const auto starting = d >= 0.0 && d < (double) FrameAnimation::startupLength (scale);

    if (! starting && ! (depth > 0.0f))
        return;

    for (auto& pad : framePads)
    {
        // The seed must stay the same from frame to frame for the flicker to be continuous. A
        // widget's address does so for its lifetime; a scene part has no widget and uses its item
        // id instead.
        const auto seed = pad.component != nullptr ? (std::uint64_t) reinterpret_cast<std::uintptr_t> (pad.component)
                                                   : FrameAnimation::splitMix64 ((std::uint64_t) (std::int64_t) pad.snapshot.sceneItemId + 1);
        auto l = FrameAnimation::neonFlicker (seed, now, depth, params.neonRate);

        if (starting)
            l *= FrameAnimation::startupFactor (seed, d, scale);

        // Dims the copy's border colour, which both the lights and the drawn border read later, so
        // a flickering pad also lights its surroundings less.
        if (l < 1.0f)
            pad.snapshot.borderColour = scaledRgb (pad.snapshot.borderColour, l);
    }
}

// Mixes the base colour with the borders of nearby pads. Each pad weighs exp (-distance /
// tintScale), which is 1 inside its box and about 0.37 at a distance of tintScale. The weighted
// average decides the tint and the strongest single weight how much of it is mixed in.
juce::Colour GLTouchFieldRenderer::trailColourAt (juce::Point<float> p, juce::Colour base, float tintScale,
                                                  const PadLightingParams& params) const
{
    if (params.trailPadTint == 0)
        return base;

    float sum = 0.0f, strongest = 0.0f, r = 0.0f, g = 0.0f, b = 0.0f;

    for (const auto& light : padLights)
    {
        const auto c = juce::Colour (light.borderColour);

        // Black borders have no hue to offer, and skipping them keeps the division by top below
        // away from zero.
        if (c.getBrightness() < 0.001f)
            continue;

        const auto top = std::max ({ c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue() });
        // Distance outside the pad's box on each axis; it is 0 on both when the point is inside.
        const auto dx = std::max (std::abs (p.x - light.centreX) - light.halfWidth, 0.0f);
        const auto dy = std::max (std::abs (p.y - light.centreY) - light.halfHeight, 0.0f);
        const auto weight = std::exp (-std::hypot (dx, dy) / tintScale);
        sum += weight;
        strongest = std::max (strongest, weight);
        r += weight * c.getFloatRed() / top;
        g += weight * c.getFloatGreen() / top;
        b += weight * c.getFloatBlue() / top;
    }

    // With no coloured pad, or all of them very far off, there is nothing to average, and r / sum
    // would divide by zero or nearly so.
    if (sum <= 1.0e-6f)
        return base;

    return base.interpolatedWith (juce::Colour::fromFloatRGBA (r / sum, g / sum, b / sum, 1.0f), strongest);
}

// Builds padLights from framePads and discLights from the touches and the stage's emitters. It
// also advances the touch tracks by one step, so it must run at most once per frame; with lighting
// mode 0 it does not run and the tracks stand still.
void GLTouchFieldRenderer::collectLights (const PadLightingParams& params, const std::map<int, juce::Point<float>>& touches,
                                          float width, float height, const std::vector<TouchField::StageEmitter>& emitters)
{
    padLights.clear();

    for (const auto& pad : framePads)
    {
        const auto& s = pad.snapshot;
        const auto border = juce::Colour (s.borderColour), fill = juce::Colour (s.fillColour);
        PadLight light;
        light.centreX = s.restBounds.getCentreX();
        light.centreY = s.restBounds.getCentreY();
        light.halfWidth = s.restBounds.getWidth() * 0.5f + s.borderThickness * 0.5f;
        light.halfHeight = s.restBounds.getHeight() * 0.5f + s.borderThickness * 0.5f;
        light.borderColour = s.borderColour;
        light.borderThickness = s.borderThickness;
        light.cornerRadius = s.cornerRadius;
        // Sum of three parts: the trigger glow through the fill, the constant idle light of the
        // border, and the sound level through the border. With all gains, activeAmount and alphas
        // at 1, idleIntensity 0.2 and level 0.5 this gives 1 + 0.2 + 0.4 = 1.6.
        light.intensity = params.triggerLight * params.activeGain * s.activeAmount * fill.getFloatAlpha()
                        + border.getFloatAlpha() * params.idleIntensity
                        + params.activeGain * 0.8f * s.level * border.getFloatAlpha();
        light.polygon = s.polygon;
        light.polygonCorners = s.polygonCorners;
        padLights.push_back (light);
    }

    FrameAnimation::stepTouchTracks (touchTracks, touches, params.trailFollow());

    juce::Colour base;

    if (params.trailSunTint != 0)
    {
        const auto sun = juce::Colour (0xff000000u | ((juce::uint32) params.alSunColour & 0xffffffu));
        // Brings the sun colour to full brightness by its largest channel, keeping the hue: (128,
        // 64, 32) becomes (1, 0.5, 0.25). Black has no hue and falls back to white, which also
        // avoids dividing by zero.
        const auto top = std::max ({ sun.getRed(), sun.getGreen(), sun.getBlue() });
        base = top == 0 ? juce::Colours::white
                        : juce::Colour::fromFloatRGBA (sun.getFloatRed() * 255.0f / top, sun.getFloatGreen() * 255.0f / top,
                                                       sun.getFloatBlue() * 255.0f / top, 1.0f);
    }
    else
    {
        const auto w = juce::jlimit (0.0f, 1.0f, params.trailWarmth);
        // Warmth 0 gives white and warmth 1 gives (1, 0.55, 0.22), an orange; red stays full
        // throughout.
        base = juce::Colour::fromFloatRGBA (1.0f, 1.0f - 0.45f * w, 1.0f - 0.78f * w, 1.0f);
    }

    // Six percent of the longer side, so 60 px on a surface 1000 px wide. The floor of 1 keeps
    // trailColourAt from dividing by a tiny scale.
    const auto tintScale = std::max (1.0f, 0.06f * std::max (width, height));

    discLights.clear();

    for (const auto& [id, track] : touchTracks)
    {
        DiscLight light;
        light.x = track.position.x;
        light.y = track.position.y;
        light.radius = params.trailRadiusPx;
        light.colour = trailColourAt (track.position, base, tintScale, params).getARGB();
        light.intensity = params.trailEmission * track.intensity;
        light.fadeWeight = 1.0f - track.hold;
        discLights.push_back (light);
    }

    // Emitters keep their own colour, without the pad tint, and have a fade weight of 0.
    for (const auto& e : emitters)
        discLights.push_back ({ e.x, e.y, e.radius, e.colour, e.intensity, e.quiet, 0.0f });
}

// Converts the gathered lights to the pass's own types, renders the lighting and then the ink and
// orbs into target, and leaves the GL state as the pad drawing expects it. collectLights must have
// run in the same frame.
void GLTouchFieldRenderer::runLightPass (const PadLightingParams& params, GLuint inkTexture, float width, float height,
                                         GLuint target, int viewportWidth, int viewportHeight)
{
    passPads.clear();

    for (const auto& p : padLights)
    {
        AnalyticLightPass::PadLight light;
        light.centreX = p.centreX;
        light.centreY = p.centreY;
        light.halfWidth = p.halfWidth;
        light.halfHeight = p.halfHeight;
        light.colour = p.borderColour;
        light.intensity = p.intensity;
        light.corners = p.polygon;
        light.cornerCount = p.polygonCorners;
        passPads.push_back (light);
    }

    passDiscs.clear();

    for (const auto& d : discLights)
        passDiscs.push_back ({ d.x, d.y, d.radius, d.colour, d.intensity, d.quiet, d.fadeWeight });

    const auto area = getVisibleArea();
    lightPass->view = { area.getX(), area.getY(), area.getWidth(), area.getHeight() };
    // Written before render, because the pass reads it through the pointer it was given at set-up.
    noShadows = owner.isSceneActive() ? 1 : 0;

    lightPass->render (params, passPads, passDiscs, inkTexture, width, height, target, viewportWidth, viewportHeight);

    // The pass leaves the scissor test on; the box must cover the whole output for the orbs and the pads
    glScissor (0, 0, viewportWidth, viewportHeight);
    lightPass->renderInkAndOrbs (params, passDiscs, inkTexture, width, height, target, viewportWidth, viewportHeight);
    // The pad quads need this framebuffer, viewport, full scissor box and alpha blending, so all
    // of it is set again here whatever the pass left behind.
    glBindFramebuffer (GL_FRAMEBUFFER, target);
    glViewport (0, 0, viewportWidth, viewportHeight);
    glEnable (GL_SCISSOR_TEST);
    glScissor (0, 0, viewportWidth, viewportHeight);
    glDisable (GL_DEPTH_TEST);
    glEnable (GL_BLEND);
    glBlendFunc (GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

//==============================================================================
void GLTouchFieldRenderer::renderOpenGL()
{
    // The stage is neither replaced nor deleted while a frame uses it
    const juce::SpinLock::ScopedLockType stageLock (owner.getStageLock());
    auto* stage = owner.getGLStageWhileLocked();

    // The output is not assumed to be framebuffer 0; whatever is bound on entry is where the
    // finished frame must end up.
    GLint outputFramebuffer = 0;
    GLint viewport[4] {};
    glGetIntegerv (GL_FRAMEBUFFER_BINDING, &outputFramebuffer);
    glGetIntegerv (GL_VIEWPORT, viewport);

    const auto viewportWidth = viewport[2], viewportHeight = viewport[3];
    // The viewport is in device pixels, while width and height are component pixels, the unit of
    // pad positions. The two differ on a scaled display.
    const auto width = (float) owner.getRenderWidth(), height = (float) owner.getRenderHeight();

    // Returns before the map-changed flag and the trail are taken, so an empty viewport does not
    // consume them. The negated comparisons reject NaN as well.
    if (viewportWidth <= 0 || viewportHeight <= 0 || ! (width > 0.0f) || ! (height > 0.0f))
        return;

    auto target = (GLuint) outputFramebuffer;
    auto composite = false;

    if (stage != nullptr && stage->wantsSceneTexture() && useSceneTarget (viewportWidth, viewportHeight))
    {
        target = sceneFramebuffer;
        composite = true;
    }

    const auto params = frameLighting();
    auto hiResMs = nowMs();
    // The wrap is done in double, before narrowing to float: 1234567 ms is 1234.567 s and becomes
    // 234.567.
    const auto frameTime = (float) std::fmod (hiResMs * 0.001, frameClockWrapSeconds);

    collectFramePads (frameTime, hiResMs, params);
    applyNeon (hiResMs, params);

    if (stage != nullptr)
    {
        int numFactors = 0;

        for (const auto& pad : framePads)
            numFactors = std::max (numFactors, pad.snapshot.padIndex + 1);

        // One factor per pad index up to the highest in use, so indices 0 and 3 give four entries.
        // They start at 1, which leaves a pad unchanged if the stage does not write its entry.
        padFactors.assign ((size_t) numFactors, 1.0f);
        stageEmitters.clear();
        stage->prepareFrame (hiResMs * 0.001, width, height, padFactors, stageEmitters);

        for (auto& pad : framePads)
        {
            const auto index = pad.snapshot.padIndex;

            // Pads with a negative index have no factor. The size is checked again because
            // prepareFrame is handed the vector itself. A negative factor counts as 0, and one
            // above 1 brightens until the channels reach 255.
            if (index >= 0 && index < (int) padFactors.size())
                pad.snapshot.borderColour = scaledRgb (pad.snapshot.borderColour, std::max (padFactors[(size_t) index], 0.0f));
        }
    }
    else
    {
        // Without this the emitters of a stage that was removed would keep shining.
        stageEmitters.clear();
    }

    const auto touches = owner.copyActiveTouches();
    const auto norm = std::max (width, height);

    inkPoints.clear();
    // Both axes are divided by the longer side, so distances keep their proportions: on 1000 x 500
    // the point (500, 250) becomes (0.5, 0.25).
    for (const auto& p : owner.takeTrail())
        inkPoints.push_back ({ p.index, p.x / norm, p.y / norm, p.press });

    activeIds.clear();
    for (const auto& entry : touches)
        activeIds.push_back (entry.first);

    auto inkReady = false;

    if (ink != nullptr)
    {
        ink->brushScale = params.brushScale();
        // Stepped in every frame that gets here, even without new points, and before the target is
        // bound below, so the bindings it uses do not matter to the scene.
        inkReady = ink->step (inkPoints, activeIds);
        inkFloatTargets.store (ink->usesFloatTargets());
    }

    lastInkReady.store (inkReady);
    lastPadDraws.store (0);

    glBindFramebuffer (GL_FRAMEBUFFER, target);
    glViewport (0, 0, viewportWidth, viewportHeight);
    glEnable (GL_SCISSOR_TEST);
    glScissor (0, 0, viewportWidth, viewportHeight);
    glClearColor (0.0f, 0.0f, 0.0f, 1.0f);
    glClear (GL_COLOR_BUFFER_BIT);

    // Without the program the frame ends at the black clear, but it is still counted and reported.
    if (padProgram == nullptr)
    {
        glDisable (GL_SCISSOR_TEST);
        framesDrawn.fetch_add (1);

        if (onFrameDrawn)
            onFrameDrawn (target, viewportWidth, viewportHeight);

        return;
    }

    glDisable (GL_DEPTH_TEST);
    glEnable (GL_BLEND);
    glBlendFunc (GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    auto lightStrength = 0.0f;

    if (params.mode != 0 && lightPass != nullptr)
    {
        collectLights (params, touches, width, height, stageEmitters);
        // inkReady can be true only when ink exists, so the pointer needs no test of its own.
        // Texture 0 stands for no ink.
        const auto inkTexture = inkReady && ink->hasTargets() ? ink->getStateTexture() : 0u;
        runLightPass (params, inkTexture, width, height, target, viewportWidth, viewportHeight);
        lightStrength = lightPass->getOverallFade();
    }

    lastLightStrength.store (lightStrength);

    // The light pass draws the ink itself, so the plain overlay is used only while the lighting
    // has taken over less than half.
    if (inkReady && lightStrength < 0.5f)
        ink->drawOverlay (width, height);

    // The clock is read again after the ink and light work. Impact, shake and edge animations, and
    // the stage's composite, use this later time; the bumps and neon above used the first reading.
    hiResMs = nowMs();
    const auto padTime = (float) std::fmod (hiResMs * 0.001, frameClockWrapSeconds);
    setUpPadProgram (params, width, height, padTime);
    shots.clear();

    for (auto& pad : framePads)
    {
        auto& s = pad.snapshot;

        // Done after collectLights, so the light of a borderless pad still comes from its border
        // colour, while the marks drawn below use the fill colour.
        if (s.borderless)
            s.borderColour = s.seamColour = s.fillColour;

        const auto centre = s.bounds.getCentre();
        const auto t = s.borderThickness;
        // The border is centred on the edge of the bounds, so half of it lies outside: a 100 px
        // wide pad with a 4 px border has a half width of 52.
        const juce::Point<float> halfSize (s.bounds.getWidth() * 0.5f + t * 0.5f, s.bounds.getHeight() * 0.5f + t * 0.5f);
        const auto glow = params.triggerLight * s.activeAmount;

        setPadPolygon (s, centre);

        QuadDraw q;
        q.centre = centre;
        q.halfSize = halfSize;
        q.cornerRadius = s.cornerRadius;
        q.borderWidth = t;
        q.fill = s.fillColour;
        q.border = s.borderColour;
        q.touch = s.touchLocalPx;
        q.triggerTouch = s.triggerTouchLocalPx;
        q.impactFx = s.impactFx;
        q.impactFx2 = s.impactFx2;
        q.impactTime = s.triggerTime;
        q.level = s.level;
        q.ripple = s.level * params.soundRipple;
        q.rippleHz = s.rippleHz;

        // The pad's own halo gives way as the analytic lighting takes over: a glow of 0.8 at
        // strength 0.25 is drawn with 0.6, and at strength 1 this draw is skipped.
        if (glow * (1.0f - lightStrength) > 0.0f)
        {
            q.active = glow * (1.0f - lightStrength);
            q.glowReach = haloReachPx;
            drawPadQuad (q);
        }

        // The pad body comes second, over its halo, with the full glow and no reach beyond its
        // shape.
        q.active = glow;
        q.glowReach = 0.0f;
        drawPadQuad (q);

        // The line and edge quads below use the same program and would otherwise be shaped by this
        // pad's polygon.
        if (handles[uPolygonCorners] >= 0)
            glUniform1i (handles[uPolygonCorners], 0);

        if (params.showGesturePictos == 0)
            continue;

        // The pad's outer box including the outer half of the border: 100 x 50 with a 4 px border
        // gives 104 x 54.
        const auto r = s.bounds.expanded (t * 0.5f).withWidth (std::max (s.bounds.getWidth() + t, 0.0f))
                                                     .withHeight (std::max (s.bounds.getHeight() + t, 0.0f));

        if (s.shakeSides != 0)
        {
            auto zones = padZonesFor (r, s.shakeSides);
            PadMotion::applyDrag (zones, r, s.shakeDisplacement);

            if (s.shakeHitSide != 0)
                PadMotion::applyShake (zones, s.shakeHitSide, elapsedSince (padTime, s.shakeHitTime));

            // The zones are copied with their shot before its alpha is cleared below. This draw
            // then leaves the shot out, and the list is drawn after the last pad, so no later pad
            // covers it.
            if (zones.shotAlpha > 0.0f)
                shots.emplace_back (zones, s.borderColour);

            zones.shotAlpha = 0.0f;
            picto->draw (zones, { width, height }, s.borderColour, false);
            // The pictogram draw uses a program of its own, so the pad program and quad state are
            // put back for the lines, the edge marks and the next pad.
            setUpPadProgram (params, width, height, padTime);
        }

        if (s.showsCcX)
            drawFlatQuad ({ s.ccXPx, s.bounds.getCentreY() }, { s.ccLineWidth * 0.5f, s.bounds.getHeight() * 0.5f }, 0.0f, s.borderColour);

        if (s.showsCcY)
            drawFlatQuad ({ s.bounds.getCentreX(), s.ccYPx }, { s.bounds.getWidth() * 0.5f, s.ccLineWidth * 0.5f }, 0.0f, s.borderColour);

        if (s.edgeSides != 0)
        {
            auto marks = padShapeFor (r, t, s.cornerRadius, s.edgeSides);

            if (s.edgeHitSide != 0)
                PadMotion::applyBounce (marks, s.edgeHitSide, elapsedSince (padTime, s.edgeHitTime), t);

            for (int i = 0; i < marks.count; ++i)
            {
                // A segment holds x and y of its start, then of its end. From (10, 20) to (50, 20)
                // with width 4 the box has its centre at (30, 20), half size (22, 2) and corner
                // radius 2, so round ends reach half a width past the segment. This fits
                // horizontal and vertical segments only.
                const auto& seg = marks.segments[(size_t) i];
                const auto w = marks.width[(size_t) i];
                const auto dx = seg[2] - seg[0], dy = seg[3] - seg[1];
                const auto f = marks.flash[(size_t) i];
                const auto colour = f > 0.0f ? flashColour (juce::Colour (s.borderColour), f).getARGB() : s.borderColour;
                drawFlatQuad ({ (seg[0] + seg[2]) * 0.5f, (seg[1] + seg[3]) * 0.5f },
                              { std::abs (dx) * 0.5f + w * 0.5f, std::abs (dy) * 0.5f + w * 0.5f }, w * 0.5f, colour);
            }
        }
    }

    // The enabled flag belongs to the vertex array, so it is cleared while quadArray is still
    // bound.
    if (aPos >= 0)
        glDisableVertexAttribArray ((GLuint) aPos);

    glBindVertexArray (0);

    for (const auto& [zones, colour] : shots)
        picto->draw (zones, { width, height }, colour, true);

    glBindVertexArray (0);
    glDisable (GL_SCISSOR_TEST);
    framesDrawn.fetch_add (1);

    if (onFrameDrawn)
        onFrameDrawn (target, viewportWidth, viewportHeight);

    if (composite)
    {
        // composite is set only when a stage exists, and the stage lock is held for the whole
        // frame, so the pointer is still valid here.
        glBindFramebuffer (GL_FRAMEBUFFER, (GLuint) outputFramebuffer);
        glViewport (0, 0, viewportWidth, viewportHeight);
        stage->compositeScene (sceneTexture, (juce::uint32) outputFramebuffer, viewportWidth, viewportHeight, width, height,
                               hiResMs * 0.001);
        // Bound again so that the caller finds the framebuffer it had on entry, whatever the stage
        // bound while compositing.
        glBindFramebuffer (GL_FRAMEBUFFER, (GLuint) outputFramebuffer);
    }
}

} // namespace gd_touchfield
