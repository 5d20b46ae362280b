/*
 * Lights a field of pads and touch discs with OpenGL and blends the result over a given
 * framebuffer. On each frame render writes pads and discs as columns of a float table and uploads
 * it as a texture. It then bakes each pad into one colour channel of an array texture, spread over
 * several frames. Two bake slots take turns, one shown while the other is refilled, with a
 * cross-fade between them. Sun, bounce, ink glow, light and haze passes follow in that order,
 * because later ones read what earlier ones drew, and a composite pass ends the chain.
 * renderInkAndOrbs adds ink and discs on top, using the table, pad count and orbFade that render
 * left behind, so it has to come after render.
 */
#include "AnalyticLightPass.h"

#include "GrainTexture.h"
#include "SunClock.h"

namespace gd_touchfield
{

using namespace juce::gl;

namespace light_pass_detail
{
    // Share of the view added on each side of a bake, so that small pans stay inside it. A view
    // from 0 to 1 is baked from -0.2 to 1.2, which is 1.4 times its width.
    constexpr float bakeMargin = 0.2f;
    constexpr double crossFadeMs = 180.0;
    constexpr double fadeInMs = 600.0;
    // A new layout met during a hold moves the end of the hold to at least this long after that
    // frame.
    constexpr double holdExtensionMs = 250.0;
    // Measured in field pixels; a pad that shifts or resizes by less than this keeps using its
    // bake unmoved.
    constexpr float moveTolerancePx = 1.5f;
    // Frame intervals between the two values leave the bake budget as it is, which keeps it from
    // swinging up and down on each frame.
    constexpr double growBelowMs = 22.0, shrinkAboveMs = 40.0;
    // A disc's weighted light at or below this value counts as having ended; discReach searches
    // for that distance.
    constexpr float discReachThreshold = 1e-5f;
    // Keeps the emitter table clear of unit 0, which the ink passes need for the trail texture.
    constexpr int emitterUnit = 5;

    using Colour3 = juce::Vector3D<float>;

    float largest (Colour3 c) { return std::max (c.x, std::max (c.y, c.z)); }

    // OpenGL gives -1 for a name that is not an active uniform of the program, and glUniform
    // ignores -1. Shared setters such as setShapeUniforms can therefore serve programs that use
    // only some of their names.
    GLint uniform (const juce::OpenGLShaderProgram& program, const char* name)
    {
        return glGetUniformLocation (program.getProgramID(), name);
    }

    // glUniform writes to the program in use, not to the one passed here, so use() must have been
    // called on the same program first. This holds for all the setters below.
    void set1i (const juce::OpenGLShaderProgram& p, const char* name, int v) { glUniform1i (uniform (p, name), v); }
    void set1f (const juce::OpenGLShaderProgram& p, const char* name, float v) { glUniform1f (uniform (p, name), v); }
    void set2f (const juce::OpenGLShaderProgram& p, const char* name, float x, float y)
    {
        glUniform2f (uniform (p, name), x, y);
    }
    void set3f (const juce::OpenGLShaderProgram& p, const char* name, Colour3 c)
    {
        glUniform3f (uniform (p, name), c.x, c.y, c.z);
    }
    void set4f (const juce::OpenGLShaderProgram& p, const char* name, const std::array<float, 4>& v)
    {
        glUniform4f (uniform (p, name), v[0], v[1], v[2], v[3]);
    }

    // Goes back to unit 0 at the end, because the bare glBindTexture calls in render rely on unit
    // 0 being the active one.
    void bindTexture (int unit, GLenum target, GLuint texture)
    {
        glActiveTexture (GL_TEXTURE0 + (GLenum) unit);
        glBindTexture (target, texture);
        glActiveTexture (GL_TEXTURE0);
    }

    // The animation seconds of the grain: the high-resolution clock, wrapped as the animation clock wraps
    double grainSeconds (double nowMs) { return std::fmod (nowMs * 0.001, 10000.0); }
}

using namespace light_pass_detail;

// Undoes the sRGB curve channel by channel and ignores alpha. A byte of 128 is 0.502 encoded and
// becomes about 0.216 linear; the darkest values take the straight part of the curve.
juce::Vector3D<float> AnalyticLightPass::srgbToLinear (juce::uint32 argb)
{
    const auto decode = [] (juce::uint32 byte)
    {
        const auto c = (float) byte / 255.0f;
        return c <= 0.04045f ? c / 12.92f : std::pow ((c + 0.055f) / 1.055f, 2.4f);
    };
    return { decode ((argb >> 16) & 0xff), decode ((argb >> 8) & 0xff), decode (argb & 0xff) };
}

// Finds how far from its edge a disc of radius r and brightness b still matters. The asin term is
// half the angle the disc spans seen from distance d, so the weight is the share of a full circle
// it covers, dimmed by falloff and scaled by brightness and exposure. At d = 0 the share is one
// half.
float AnalyticLightPass::discReach (float r, float b, float fieldW, float fieldH, float falloff, float exposure)
{
    const auto diagonal = std::hypot (fieldW, fieldH);
    const auto weight = [&] (float d)
    {
        return std::exp (-falloff * d) * 2.0f * std::asin (juce::jlimit (0.0f, 1.0f, r / (r + d))) * b * exposure
               / juce::MathConstants<float>::twoPi;
    };

    // A disc still above the threshold a whole diagonal away reaches everywhere in the field, so a
    // value beyond any distance inside it is returned without a search.
    if (weight (diagonal) > discReachThreshold)
        return 2.0f * diagonal;

    float lo = 0.0f, hi = diagonal;
    // Bisection works because the weight only falls as d grows. 24 halvings narrow the range to a
    // tiny part of the diagonal, and returning hi errs on the far side. For a disc too faint even
    // at its edge, hi shrinks towards 0.
    for (int step = 0; step < 24; ++step)
    {
        const auto mid = (lo + hi) * 0.5f;
        (weight (mid) > discReachThreshold ? lo : hi) = mid;
    }
    return hi;
}

// Draws with whatever program, uniforms and framebuffer are current. The buffer holds four corners
// of two floats each, read as a triangle strip through attribute 0.
void AnalyticLightPass::drawQuad()
{
    glBindVertexArray (quadArray);
    glBindBuffer (GL_ARRAY_BUFFER, quadBuffer);
    glEnableVertexAttribArray (0);
    glVertexAttribPointer (0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glDrawArrays (GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray (0);
    glBindBuffer (GL_ARRAY_BUFFER, 0);
    glBindVertexArray (0);
}

// Leaves the target's framebuffer and viewport set, so a pass that draws to the output afterwards
// must bind that again.
void AnalyticLightPass::drawInto (const Target& target)
{
    glBindFramebuffer (GL_FRAMEBUFFER, target.framebuffer);
    glViewport (0, 0, target.width, target.height);
    drawQuad();
}

// Clears both targets, since each frame's bounce reads the one written the frame before and a
// single leftover would feed old light back in. glClear obeys the scissor box, so the scissor test
// must be off here.
void AnalyticLightPass::clearBounce()
{
    for (const auto& t : bounce)
    {
        glBindFramebuffer (GL_FRAMEBUFFER, t.framebuffer);
        glViewport (0, 0, t.width, t.height);
        glClearColor (0.0f, 0.0f, 0.0f, 0.0f);
        glClear (GL_COLOR_BUFFER_BIT);
    }
}

// Expects the emitter table on unit 0. Pads fill the first columns, so pads is also the index
// where discs begin; passes that deal with pads alone give the pad count for both counts. A null
// noShadows means that shadows stay on.
void AnalyticLightPass::setShapeUniforms (const juce::OpenGLShaderProgram& program, int pads, int shapes, float fieldW,
                                          float fieldH, float falloff)
{
    set1i (program, "uEmitters", 0);
    set1i (program, "uPadCount", pads);
    set1i (program, "uShapeCount", shapes);
    set2f (program, "uFieldPx", fieldW, fieldH);
    set1f (program, "uFalloff", falloff);
    set1i (program, "uNoShadows", noShadows != nullptr && *noShadows != 0 ? 1 : 0);
}

// Binds the table for programs that use unit 0 for something else. The pad count is the one of the
// last render call.
void AnalyticLightPass::bindEmitterTable (const juce::OpenGLShaderProgram& program, float fieldW, float fieldH,
                                          int targetW, int targetH)
{
    bindTexture (emitterUnit, GL_TEXTURE_2D, emitterTexture);
    set1i (program, "uEmitters", emitterUnit);
    set1i (program, "uPadCount", padCount);
    set2f (program, "uFieldPx", fieldW, fieldH);
    set2f (program, "uTargetPx", (float) targetW, (float) targetH);
}

void AnalyticLightPass::unbindEmitterTable()
{
    bindTexture (emitterUnit, GL_TEXTURE_2D, 0);
}

// Fills the next column of the table: row 0 holds the shape, row 1 the radiance, row 2 the tint
// and reach, rows 3 and 4 the corners. Row 0 ends in half width and half height for a plain pad,
// and in radius and -1 for a disc. Emitters beyond MAX_EMITTERS are dropped.
void AnalyticLightPass::addEmitter (Colour3 radiance, Colour3 tint, float reach, float x, float y, float z, float w,
                                    const PadLight* pad)
{
    if (emitterCount >= MAX_EMITTERS)
        return;

    const auto column = emitterCount;
    std::array<float, 4> shape { x, y, z, w };
    // The table is reused from frame to frame, and appendShapeKey reads these rows. Corners left
    // by an earlier pad would make the key differ and start a needless bake.
    for (int row = 3; row <= 4; ++row)
        std::fill_n (emitterTable.begin() + (std::ptrdiff_t) index (column, row), 4, 0.0f);

    // Fewer than three corners enclose no area, so such a pad stays a rectangle; corners after the
    // fourth are ignored.
    if (pad != nullptr && pad->cornerCount >= 3)
    {
        const auto n = std::min (pad->cornerCount, 4);
        float meanX = 0.0f, meanY = 0.0f;
        for (int k = 0; k < n; ++k)
        {
            const auto c = pad->corners[(size_t) k];
            // Two corners share a row: corner 3 goes to row 4, floats 2 and 3.
            emitterTable[index (column, 3 + k / 2) + (size_t) (k % 2) * 2] = c.x;
            emitterTable[index (column, 3 + k / 2) + (size_t) (k % 2) * 2 + 1] = c.y;
            meanX += c.x;
            meanY += c.y;
        }
        // A negative third value marks a polygon and names the column of its corners. The added 1
        // keeps column 0 negative too: column 0 gives -1, column 4 gives -5.
        shape = { meanX / (float) n, meanY / (float) n, -(float) (column + 1), (float) n };
    }

    std::copy (shape.begin(), shape.end(), emitterTable.begin() + (std::ptrdiff_t) index (column, 0));
    const std::array<float, 4> row1 { radiance.x, radiance.y, radiance.z, 0.0f };
    const std::array<float, 4> row2 { tint.x, tint.y, tint.z, reach };
    std::copy (row1.begin(), row1.end(), emitterTable.begin() + (std::ptrdiff_t) index (column, 1));
    std::copy (row2.begin(), row2.end(), emitterTable.begin() + (std::ptrdiff_t) index (column, 2));
    ++emitterCount;
}

// Appends 12 floats for each column and one for the shadow switch, so 3 pads add 37. Rows 1 and 2
// stay out, which is why a change of colour or intensity alone starts no new bake.
void AnalyticLightPass::appendShapeKey (std::vector<float>& key, int count) const
{
    for (int row : { 0, 3, 4 })
        for (int column = 0; column < count; ++column)
            for (size_t k = 0; k < 4; ++k)
                key.push_back (emitterTable[index (column, row) + k]);

    key.push_back (noShadows != nullptr && *noShadows != 0 ? 1.0f : 0.0f);
}

void AnalyticLightPass::setInkTintUniforms (const juce::OpenGLShaderProgram& program, const PadLightingParams& params,
                                            float gain, float fieldW, float fieldH)
{
    const auto w = juce::jlimit (0.0f, 1.0f, params.trailWarmth);
    // Warmth 0 gives white and warmth 1 gives (1, 0.55, 0.22): red stays full while blue drops
    // fastest.
    const auto warm = juce::Colour::fromFloatRGBA (1.0f, 1.0f - 0.45f * w, 1.0f - 0.78f * w, 1.0f);
    set3f (program, "uColour", srgbToLinear (warm.getARGB()) * gain);
    set1i (program, "uTintSun", params.trailSunTint != 0 ? 1 : 0);
    set1i (program, "uTintPads", params.trailPadTint != 0 ? 1 : 0);

    // Scales the brightest channel to 1, so that the tint carries hue without brightness. Black
    // has no hue and would divide by zero, so it becomes white.
    const auto normalised = [] (Colour3 c)
    {
        const auto peak = largest (c);
        return peak > 0.0f ? c / peak : Colour3 (1.0f, 1.0f, 1.0f);
    };
    set3f (program, "uSunTint", normalised (srgbToLinear ((juce::uint32) params.alSunColour)));
    set3f (program, "uSkyTint", normalised (srgbToLinear ((juce::uint32) params.alSkyColour)));
    set1f (program, "uTintGain", gain);
    // Six percent of the longer field side, so 60 pixels for a 1000 pixel field, and never under
    // 1.
    set1f (program, "uPadReachPx", std::max (1.0f, 0.06f * std::max (fieldW, fieldH)));
}

// Sets the state that callers of render get back: output bound, full colour mask, normal alpha
// blending and scissor test on. Each exit of render after the output has been stored goes through
// here, as render turns blending and the scissor test off.
void AnalyticLightPass::restoreOutput()
{
    glBindFramebuffer (GL_FRAMEBUFFER, outputFramebuffer);
    glViewport (0, 0, outputWidth, outputHeight);
    glColorMask (GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glEnable (GL_BLEND);
    glBlendFunc (GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable (GL_SCISSOR_TEST);
}

// Each layer keeps its own start time in the field passed as start, where a negative value means
// off. Call it on frames where the layer is off as well, or the start is not reset and the next
// switch-on skips its fade. overallFade must already be up to date for the frame.
float AnalyticLightPass::layerFade (double& start, bool on, double t) const
{
    if (! on)
    {
        start = -1.0;
        return 0.0f;
    }

    // A layer there from the start rides the overall fade; one switched on later fades in on its own
    if (start < 0.0)
        start = overallFade < 1.0f ? timeFirstShownMs - fadeInMs : t;

    // With the start set 600 ms before the first showing, this is already 1, so the overall fade
    // alone dims the layer and the two are not multiplied. A layer switched on later is at 0.25
    // after 150 ms.
    return readyAtOnce ? 1.0f : (float) juce::jlimit (0.0, 1.0, (t - start) / fadeInMs);
}

// Lets pads that moved since a bake go on using it until a new one is ready. For each pad it
// writes where the view falls in the bake as if the pad had stayed put: row 5 for the shown slot,
// row 6 for the other, and row 7 for the flags. Pads are matched by index, not by identity.
void AnalyticLightPass::fillMoveRows (const MapRect& v, bool crossFading, float fieldW, float fieldH)
{
    // Turns field pixels into the canvas units of the rectangles. With a 600 pixel field and a
    // view 1 wide, 1.5 pixels are 0.0025.
    const auto toleranceX = moveTolerancePx / fieldW * v.width;
    const auto toleranceY = moveTolerancePx / fieldH * v.height;

    for (int k = 0; k < padCount; ++k)
    {
        const auto& current = padRects[(size_t) k];

        for (int which = 0; which < 2; ++which)
        {
            const auto& slot = slots[(size_t) (which == 0 ? shownSlot : 1 - shownSlot)];
            // A pad added after the bake has no channel in it and is flagged as absent. The other
            // slot counts only during a cross-fade, since at other times it may be half drawn.
            const auto has = slot.complete && ! slot.stale && k < slot.padCount && (which == 0 || crossFading);
            std::array<float, 4> transform {};
            auto moved = false;

            if (has)
            {
                const auto& then = slot.pads[(size_t) k];
                moved = std::abs (current.x - then.x) >= toleranceX || std::abs (current.width - then.width) >= toleranceX
                        || std::abs (current.y - then.y) >= toleranceY
                        || std::abs (current.height - then.height) >= toleranceY;

                if (moved)
                {
                    const auto& b = slot.bakeView;
                    // The size ratio stretches the bake along with a resized pad; a pad of zero
                    // size uses 1 to avoid a division by zero.
                    const auto sx = current.width > 0.0f ? then.width / current.width : 1.0f;
                    const auto sy = current.height > 0.0f ? then.height / current.height : 1.0f;
                    // With view 0 to 1, bake -0.2 to 1.2 and a pad moved from x 0.5 to 0.6, the
                    // scale is 1/1.4 and the offset 0.1/1.4. View position 0.6 then reads 0.5 in
                    // the bake, which is canvas x 0.5, the old place. The y offset is flipped
                    // because texture rows count from the bottom.
                    transform = { v.width * sx / b.width, v.height * sy / b.height,
                                  ((v.x - current.x) * sx + then.x - b.x) / b.width,
                                  1.0f - ((v.y + v.height - current.y) * sy + then.y - b.y) / b.height };
                }
            }

            std::copy (transform.begin(), transform.end(),
                       emitterTable.begin() + (std::ptrdiff_t) index (k, which == 0 ? 5 : 6));
            // Floats 0 and 1 tell whether each slot holds the pad, floats 2 and 3 whether it
            // moved. An unmoved pad has a transform of zeros, so the moved flag has to be checked
            // before the transform is used.
            emitterTable[index (k, 7) + (size_t) which] = has ? 1.0f : 0.0f;
            emitterTable[index (k, 7) + 2 + (size_t) which] = moved ? 1.0f : 0.0f;
        }
    }
}

// Draws one frame of the light and advances the bake, the fades and the bounce by one step. Until
// the first bake is complete it leaves the output's picture untouched.
void AnalyticLightPass::render (const PadLightingParams& params, const std::vector<PadLight>& pads,
                                const std::vector<DiscLight>& discs, GLuint trailTexture, float fieldW, float fieldH,
                                GLuint output, int outputW, int outputH)
{
    // Forgetting the first showing makes the light fade in afresh when the mode comes back. No GL
    // state has changed yet, so nothing needs restoring.
    if (params.mode != 3)
    {
        overallFade = orbFade = 0.0f;
        timeFirstShownMs = -1.0;
        return;
    }

    // Stored before the first exit that calls restoreOutput, which reads them.
    outputFramebuffer = output;
    outputWidth = outputW;
    outputHeight = outputH;

    if (! ensureBuilt())
    {
        // A zero orbFade also keeps renderInkAndOrbs from drawing.
        overallFade = orbFade = 0.0f;
        restoreOutput();
        return;
    }

    // Written as negated comparisons so that a NaN size is turned away as well.
    if (! (fieldW > 0.0f) || ! (fieldH > 0.0f) || outputW <= 0 || outputH <= 0)
    {
        restoreOutput();
        return;
    }

    const auto t = now();
    // The passes below draw whole offscreen targets: a scissor box would cut them, and blending
    // would mix in what the targets held before.
    glDisable (GL_SCISSOR_TEST);
    glDisable (GL_BLEND);

    const auto downscale = juce::jlimit (1, 4, (int) params.alDownscale);
    // The light is computed on a smaller target: an output of 1920 by 1080 with downscale 2 gives
    // 960 by 540.
    if (! resizeLightTargets (std::max (1, outputW / downscale), std::max (1, outputH / downscale)))
    {
        restoreOutput();
        return;
    }

    // Per-frame values
    const auto falloff = 1.0f / std::max (1.0f, juce::jlimit (0.1f, 256.0f, params.alFalloff) * 0.0625f
                                                     * std::max (fieldW, fieldH));
    // Stays below 1 because the bounce feeds on its own previous frame.
    auto bounceAmount = juce::jlimit (0.0f, 0.99f, params.alBounce);
    const auto a = params.alSunAngle * 0.017453292f;
    // Turns degrees into the angle of the direction (sin a, -cos a): 0 degrees gives a quarter
    // turn negative, 90 degrees gives 0.
    const auto sunAngle = std::atan2 (-std::cos (a), std::sin (a));
    const auto sunWidth = juce::degreesToRadians (juce::jlimit (0.25f, 60.0f, params.alSunSoftness));
    auto sunLight = srgbToLinear ((juce::uint32) params.alSunColour) * std::max (params.alSunIntensity, 0.0f);
    auto skyLight = srgbToLinear ((juce::uint32) params.alSkyColour) * std::max (params.alSkyIntensity, 0.0f);
    const auto skyGradient = juce::jlimit (0.0f, 1.0f, params.alSkyGradient);

    auto frameView = view;
    // Without a usable view the whole canvas is taken, so the divisions by view size further down
    // stay valid.
    if (! (frameView.width > 0.0f) || ! (frameView.height > 0.0f))
        frameView = { 0.0f, 0.0f, 1.0f, 1.0f };

    const juce::Point<float> frameSize { fieldW, fieldH };
    const juce::Rectangle<float> canvasArea { view.x, view.y, view.width, view.height };
    // The fog and the clouds drift on the sun clock's time: 20 s further for each hour it is shifted or held from now
    const auto animationSeconds = animationSecondsAt (params, t, sunClockNowMs());
    fog->render (params, params.fogAmount > 0.0f || (params.hazeAmount > 0.0f && params.hazeNoise > 0.0f), outputW,
                 outputH, frameSize, animationSeconds, canvasArea);
    clouds->render (params, params.alCloudCover > 0.0f && params.alCloudDarkness > 0.0f && params.alSunIntensity > 0.0f,
                    outputW, outputH, frameSize, animationSeconds, canvasArea);

    // The emitter table: pads first, then loud discs, then quiet discs
    emitterCount = 0;
    for (const auto& pad : pads)
    {
        const auto lin = srgbToLinear (pad.colour);
        const auto peak = largest (lin);
        // A black pad gets a zero tint instead of a division by zero.
        const auto tint = peak > 0.0f ? lin / peak : Colour3();
        addEmitter (lin * pad.intensity, tint, 0.0f, pad.centreX, pad.centreY, pad.halfWidth, pad.halfHeight, &pad);
    }
    // Read back from the table rather than from pads.size(), so that pads dropped at the limit are
    // not indexed below.
    padCount = emitterCount;

    for (int k = 0; k < padCount; ++k)
    {
        const auto& pad = pads[(size_t) k];
        // Field pixels become canvas units through the view. A centre at 300 with half width 50,
        // in a 1000 pixel field viewed from 0.2 with width 0.5, starts at 0.325 and is 0.05 wide.
        padRects[(size_t) k] = { (pad.centreX - pad.halfWidth) / fieldW * frameView.width + frameView.x,
                                 (pad.centreY - pad.halfHeight) / fieldH * frameView.height + frameView.y,
                                 2.0f * pad.halfWidth / fieldW * frameView.width,
                                 2.0f * pad.halfHeight / fieldH * frameView.height };
    }

    // Two rounds over the same list keep loud discs in the columns from padCount up to directBelow
    // and quiet ones after them, so a single index separates the two.
    for (int quietPass = 0; quietPass < 2; ++quietPass)
    {
        if (quietPass == 1)
            directBelow = emitterCount;

        for (const auto& disc : discs)
        {
            if ((disc.quiet != 0) != (quietPass == 1) || ! (disc.intensity > 0.0f) || ! (disc.radius > 0.0f))
                continue;

            const auto radiance = srgbToLinear (disc.colour) * disc.intensity;
            const auto reach = discReach (disc.radius, largest (radiance), fieldW, fieldH, falloff, params.exposure);
            addEmitter (radiance, {}, reach, disc.x, disc.y, disc.radius, -1.0f, nullptr);
        }
    }
    const auto shapeCount = emitterCount;

    bindTexture (0, GL_TEXTURE_2D, emitterTexture);
    glBindTexture (GL_TEXTURE_2D, emitterTexture);
    // Uploads all 8 rows. Rows 5 to 7 still hold the moves of an earlier frame and are sent again
    // below when the bake does not fit exactly.
    glTexSubImage2D (GL_TEXTURE_2D, 0, 0, 0, MAX_EMITTERS, 8, GL_RGBA, GL_FLOAT, emitterTable.data());

    // Four pads share a layer, one in each colour channel, so 5 pads need 2 layers. With no pads
    // one layer is still requested.
    if (! ensureBakeLayers (std::max (1, (padCount + 3) / 4)))
    {
        restoreOutput();
        return;
    }

    // Names everything a bake depends on. The view is left out, so panning or zooming alone starts
    // no bake. The bake reads the first three entries back by position, so their order must not
    // change.
    std::vector<float> key { fieldW, fieldH, falloff, (float) padCount };
    appendShapeKey (key, padCount);

    // Has to come before the start of a new bake, which waits for the fade to end because it
    // overwrites the slot being faded out.
    if (crossFadeStartMs >= 0.0 && t - crossFadeStartMs >= crossFadeMs)
        crossFadeStartMs = -1.0;

    // Layout hold: the light of a scene being replaced is never shown over the new one
    if (holdUntilMs > t && key != slots[(size_t) shownSlot].key && ! (bakeRunning && slots[(size_t) (1 - shownSlot)].key == key))
    {
        // Runs once for a given new layout: the bake that starts right below carries the same key,
        // which makes the condition false on the next frame. Stale slots keep their pixels but
        // count as holding no pad.
        for (auto& slot : slots)
            slot.stale = true;
        bakeRunning = false;
        crossFadeStartMs = -1.0;
        edgeWeightsStale = true;
        clearBounce();
        holdUntilMs = std::max (holdUntilMs, t + holdExtensionMs);
    }

    // One bake at a time. While a pad is dragged, the running bake finishes with the shape it
    // began with, and the next one starts from the layout current by then.
    if (! bakeRunning && crossFadeStartMs < 0.0 && key != slots[(size_t) shownSlot].key)
    {
        auto& next = slots[(size_t) (1 - shownSlot)];
        next.key = key;
        next.bakeView = { frameView.x - bakeMargin * frameView.width, frameView.y - bakeMargin * frameView.height,
                          std::max (0.0f, (1.0f + 2.0f * bakeMargin) * frameView.width),
                          std::max (0.0f, (1.0f + 2.0f * bakeMargin) * frameView.height) };
        next.pads = padRects;
        next.padCount = padCount;
        // Cleared before the first pixel is overwritten, so that no reader takes the half-drawn
        // slot for a finished one.
        next.complete = next.stale = false;

        // The bake reads this frozen copy, because the live table changes on each frame and pads
        // baked on different frames would otherwise disagree about the layout.
        glBindTexture (GL_TEXTURE_2D, bakeCopyTexture);
        glTexSubImage2D (GL_TEXTURE_2D, 0, 0, 0, MAX_EMITTERS, 8, GL_RGBA, GL_FLOAT, emitterTable.data());
        glBindTexture (GL_TEXTURE_2D, emitterTexture);

        bakeRunning = true;
        emittersBaked = bakeFrames = 0;
        bakeStartMs = t;
    }

    // The bake budget aims at frame intervals between 22 and 40 ms
    if (bakedLastFrame && lastBakeFrameMs > 0.0)
    {
        // Only the interval after a frame that baked is judged. A budget of 8 grows to 11 under 22
        // ms and halves to 4 above 40 ms; the added 1 lets a budget of 1 grow, as a quarter of it
        // rounds to 0.
        const auto dt = t - lastBakeFrameMs;
        if (dt < growBelowMs)
            budget = std::min (budget + budget / 4 + 1, MAX_EMITTERS);
        else if (dt > shrinkAboveMs)
            budget = std::max (budget / 2, 1);
    }
    lastBakeFrameMs = t;
    bakedLastFrame = false;

    if (bakeRunning)
    {
        const auto nextIndex = 1 - shownSlot;
        auto& next = slots[(size_t) nextIndex];
        const auto& bake = *programs[bakeProgram];

        glBindTexture (GL_TEXTURE_2D, bakeCopyTexture);
        bake.use();
        // Field size and falloff come from the key and not from this frame, to match the frozen
        // shapes.
        setShapeUniforms (bake, next.padCount, next.padCount, next.key[0], next.key[1], next.key[2]);
        set1f (bake, "uBakeMargin", bakeMargin);
        glBindFramebuffer (GL_FRAMEBUFFER, bakeFramebuffer);
        glViewport (0, 0, bakeWidth, bakeHeight);
        glClearColor (0.0f, 0.0f, 0.0f, 0.0f);
        const auto array = bakeArrays[(size_t) nextIndex];

        // The layer after the pad layers is drawn once per bake with emitter index -1; the light
        // pass receives it as uMaskLayer.
        if (emittersBaked == 0)
        {
            glFramebufferTextureLayer (GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, array, 0, allocatedLayers);
            set1i (bake, "uEmitter", -1);
            glClear (GL_COLOR_BUFFER_BIT);
            drawQuad();
        }

        // With readyAtOnce the first bake is completed within a single frame, whatever the budget.
        const auto n = readyAtOnce && ! firstBakeDone ? next.padCount : budget;
        for (int drawn = 0; drawn < n && emittersBaked < next.padCount; ++drawn)
        {
            const auto i = emittersBaked;
            // Pad 6 goes to layer 1, channel 2.
            glFramebufferTextureLayer (GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, array, 0, i / 4);
            const auto channel = i % 4;
            // glClear obeys the colour mask as well, so clearing and drawing touch this pad's
            // channel and leave the three others in the layer alone.
            glColorMask (channel == 0, channel == 1, channel == 2, channel == 3);
            glClear (GL_COLOR_BUFFER_BIT);
            set1i (bake, "uEmitter", i);
            drawQuad();
            ++emittersBaked;
        }

        // A mask left on a single channel would spoil the passes that follow.
        glColorMask (GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glBindTexture (GL_TEXTURE_2D, emitterTexture);
        bakedLastFrame = true;
        ++bakeFrames;

        // With no pads this is true at once, so an empty layout finishes on its first frame.
        if (emittersBaked >= next.padCount)
        {
            log (juce::String (next.padCount) + " pads baked in " + msSince (bakeStartMs) + " over "
                 + juce::String (bakeFrames) + " frames");
            glBindTexture (GL_TEXTURE_2D_ARRAY, array);
            // Built only once the layers are complete, as mip levels made earlier would miss the
            // pads still to come.
            glGenerateMipmap (GL_TEXTURE_2D_ARRAY);
            glBindTexture (GL_TEXTURE_2D_ARRAY, 0);
            next.complete = true;
            bakeRunning = false;
            shownSlot = nextIndex;
            // The first bake has no predecessor to fade from; the overall fade brings it in
            // instead.
            crossFadeStartMs = firstBakeDone ? t : -1.0;
            firstBakeDone = true;
            edgeWeightsStale = true;
        }
    }

    // Reading the bakes
    const auto& shown = slots[(size_t) shownSlot];
    const auto& other = slots[(size_t) (1 - shownSlot)];
    const auto crossFading = crossFadeStartMs >= 0.0;
    const auto g = crossFading ? (float) juce::jlimit (0.0, 1.0, (t - crossFadeStartMs) / crossFadeMs) : 1.0f;
    // When the shown bake fits the current layout, the per-pad moves are not needed and are not
    // uploaded.
    const auto exact = ! crossFading && shown.complete && ! shown.stale && shown.key == key;

    // Gives scale and offset from view coordinates to bake coordinates, so a bake stays usable
    // while the view moves. View 0 to 1 in a bake from -0.2 to 1.2 gives scale 0.714 and offset
    // 0.143. An unfinished slot gets the identity, since its rectangle may have no size.
    const auto viewInto = [&frameView] (const BakeRecord& slot) -> std::array<float, 4>
    {
        if (! slot.complete)
            return { 1.0f, 1.0f, 0.0f, 0.0f };
        const auto& b = slot.bakeView;
        return { frameView.width / b.width, frameView.height / b.height, (frameView.x - b.x) / b.width,
                 1.0f - (frameView.y + frameView.height - b.y) / b.height };
    };
    const auto bakedView = viewInto (shown);
    const auto oldView = viewInto (other);

    if (! exact)
    {
        fillMoveRows (frameView, crossFading, fieldW, fieldH);
        glBindTexture (GL_TEXTURE_2D, emitterTexture);
        glTexSubImage2D (GL_TEXTURE_2D, 0, 0, 5, MAX_EMITTERS, 3, GL_RGBA, GL_FLOAT,
                         emitterTable.data() + index (0, 5));
    }

    // No finished bake exists yet, so there is nothing to show.
    if (! firstBakeDone)
    {
        overallFade = orbFade = 0.0f;
        restoreOutput();
        return;
    }

    if (edgeWeightsStale && programs[edgeWeightsProgram] != nullptr)
    {
        const auto& program = *programs[edgeWeightsProgram];
        program.use();
        setShapeUniforms (program, padCount, padCount, fieldW, fieldH, falloff);
        drawInto (edgeWeights);
        // The bounce targets still hold light gathered for another number of pads.
        if (padCount != edgeWeightsPadCount)
            clearBounce();
        edgeWeightsPadCount = padCount;
        edgeWeightsStale = false;
    }

    if (timeFirstShownMs < 0.0)
    {
        timeFirstShownMs = t;
        if (! shownLogged)
        {
            log ("shown " + msSince (startMs) + " after it started");
            shownLogged = true;
        }
    }
    overallFade = readyAtOnce ? 1.0f : (float) juce::jlimit (0.0, 1.0, (t - timeFirstShownMs) / fadeInMs);

    // Sun and sky
    if (programs[sunBakeProgram] != nullptr && programs[sunEdgesProgram] != nullptr)
    {
        if (params.alSunIntensity > 0.0f || params.alSkyIntensity > 0.0f)
        {
            // Light colours and intensities stay out of the key, so changing them redraws nothing;
            // they are applied when the light and bounce passes read these targets.
            std::vector<float> newSunKey { fieldW, fieldH, sunAngle, sunWidth, skyGradient, (float) padCount };
            appendShapeKey (newSunKey, padCount);
            if (newSunKey != sunKey)
            {
                sunKey = std::move (newSunKey);
                for (const auto slot : { sunBakeProgram, sunEdgesProgram })
                {
                    const auto& program = *programs[(size_t) slot];
                    program.use();
                    setShapeUniforms (program, padCount, padCount, fieldW, fieldH, falloff);
                    set1f (program, "uSunAngle", sunAngle);
                    set1f (program, "uSunWidth", sunWidth);
                    set1f (program, "uSkyGradient", skyGradient);
                    drawInto (slot == sunBakeProgram ? sun : sunEdges);
                }
            }
        }

        // No sun drawn yet: nothing to fade in
        const auto fade = layerFade (sunFadeStartMs, ! sunKey.empty(), t);
        // Dimmed here, ahead of the bounce pass, so that direct and bounced sunlight fade in
        // together.
        sunLight *= fade;
        skyLight *= fade;
    }
    else
    {
        sunFadeStartMs = -1.0;
        sunLight = skyLight = {};
    }

    // Bounce: one more generation a frame
    const auto bounceReady = programs[bounceProgram] != nullptr && programs[edgeWeightsProgram] != nullptr
                             && ! edgeWeightsStale;
    if (bounceReady && bounceAmount > 0.0f && padCount > 0)
    {
        // A pass must not read the texture it draws into, so the two targets swap roles on each
        // frame and the light gains one more reflection each time.
        const auto previous = bounceIndex;
        bounceIndex = 1 - bounceIndex;
        const auto& program = *programs[bounceProgram];
        program.use();
        bindTexture (2, GL_TEXTURE_2D, bounce[(size_t) previous].texture);
        bindTexture (3, GL_TEXTURE_2D, edgeWeights.texture);
        bindTexture (5, GL_TEXTURE_2D, sunEdges.texture);
        setShapeUniforms (program, padCount, shapeCount, fieldW, fieldH, falloff);
        set1i (program, "uEdges", 2);
        set1i (program, "uEdgeWeights", 3);
        set1i (program, "uSunEdges", 5);
        set1f (program, "uBounce", bounceAmount);
        set3f (program, "uSunLight", sunLight);
        set3f (program, "uSkyLight", skyLight);
        clouds->bind (program.getProgramID());
        drawInto (bounce[(size_t) bounceIndex]);
    }
    else
    {
        if (! bounceReady)
            bounceAmount = 0.0f;
        // Cleared on the frame the bounce goes off, or old light would come back when it is
        // switched on again.
        if (bounceWasOn && ! (bounceAmount > 0.0f && padCount > 0))
            clearBounce();
        if (padCount == 0)
            bounceAmount = 0.0f;
    }
    bounceWasOn = bounceAmount > 0.0f;

    // Ink glow
    auto glowGain = 0.0f;
    const auto glowOn = programs[inkGlowProgram] != nullptr && programs[blurProgram] != nullptr
                        && params.trailSource != 0 && trailTexture != 0 && params.trailEmission > 0.0f
                        && params.alInkGlow > 0.0f;
    const auto glowFade = layerFade (glowFadeStartMs, glowOn, t);
    if (glowOn)
    {
        const auto& glow = *programs[inkGlowProgram];
        glow.use();
        bindTexture (0, GL_TEXTURE_2D, trailTexture);
        set1i (glow, "uTrail", 0);
        set1f (glow, "uInkFloor", juce::jlimit (0.0f, 0.9f, params.trailInkFloor));
        // Drawn at gain 1; strength and fade enter through glowGain, which the light pass applies.
        setInkTintUniforms (glow, params, 1.0f, fieldW, fieldH);
        bindEmitterTable (glow, fieldW, fieldH, inkGlow.width, inkGlow.height);
        drawInto (inkGlow);
        unbindEmitterTable();
        glBindTexture (GL_TEXTURE_2D, inkGlow.texture);
        // The first blur pass below reads mip level 2, a quarter of the size each way, so the
        // levels must be rebuilt after each draw.
        glGenerateMipmap (GL_TEXTURE_2D);

        const auto& blur = *programs[blurProgram];
        blur.use();
        set1i (blur, "uSource", 0);
        set1f (blur, "uSigma", params.bloomSigma());
        glBindTexture (GL_TEXTURE_2D, inkGlow.texture);
        set1f (blur, "uSourceLod", 2.0f);
        // The blur is split in two: this pass steps sideways into glowBlur[0], the next one steps
        // vertically over that result into glowBlur[1].
        set2f (blur, "uStep", 1.0f / 128.0f, 0.0f);
        drawInto (glowBlur[0]);
        glBindTexture (GL_TEXTURE_2D, glowBlur[0].texture);
        set1f (blur, "uSourceLod", 0.0f);
        set2f (blur, "uStep", 0.0f, 1.0f / 128.0f);
        drawInto (glowBlur[1]);

        glowGain = params.trailEmission * params.alInkGlow * glowFade;
        // The glow passes took unit 0, where setShapeUniforms expects the table.
        bindTexture (0, GL_TEXTURE_2D, emitterTexture);
    }

    // Light
    {
        const auto& program = *programs[lightProgram];
        program.use();
        bindTexture (0, GL_TEXTURE_2D, emitterTexture);
        bindTexture (1, GL_TEXTURE_2D_ARRAY, bakeArrays[(size_t) shownSlot]);
        bindTexture (3, GL_TEXTURE_2D_ARRAY, bakeArrays[(size_t) (1 - shownSlot)]);
        bindTexture (2, GL_TEXTURE_2D, bounce[(size_t) bounceIndex].texture);
        bindTexture (4, GL_TEXTURE_2D, sun.texture);
        bindTexture (6, GL_TEXTURE_2D, glowBlur[1].texture);
        setShapeUniforms (program, padCount, shapeCount, fieldW, fieldH, falloff);
        set1i (program, "uBaked", 1);
        set1i (program, "uLayers", (padCount + 3) / 4);
        set1i (program, "uDirectBelow", directBelow);
        set1i (program, "uBakedOld", 3);
        set2f (program, "uBakePx", (float) bakeWidth, (float) bakeHeight);
        set1f (program, "uBakeMaxLod", (float) (mipLevels - 1));
        set1i (program, "uMaskLayer", allocatedLayers);
        // Smooths the linear fade at both ends: 0.25 becomes about 0.16, 0.5 stays 0.5. Without a
        // cross-fade g is 1 and the other slot has no weight.
        set1f (program, "uFade", g * g * (3.0f - 2.0f * g));
        set1i (program, "uExact", exact ? 1 : 0);
        set4f (program, "uBakedView", bakedView);
        set4f (program, "uOldView", oldView);
        set1i (program, "uEdges", 2);
        set1f (program, "uBounce", bounceAmount);
        set1i (program, "uSun", 4);
        set3f (program, "uSunLight", sunLight);
        set3f (program, "uSkyLight", skyLight);
        set1i (program, "uInkGlow", 6);
        set1f (program, "uInkGlowGain", glowGain);
        clouds->bind (program.getProgramID());
        drawInto (light);
    }

    // Haze
    const auto hazeOn = programs[hazeProgram] != nullptr && programs[blurProgram] != nullptr && params.hazeAmount > 0.0f;
    // layerFade is called even when the haze is off, which resets its start time.
    const auto hazeStrength = std::max (params.hazeAmount, 0.0f) * layerFade (hazeFadeStartMs, hazeOn, t);
    if (hazeStrength > 0.0f)
    {
        const auto& program = *programs[hazeProgram];
        program.use();
        bindTexture (0, GL_TEXTURE_2D, light.texture);
        set1i (program, "uSource", 0);
        set2f (program, "uSourceTexel", 1.0f / (float) lightWidth, 1.0f / (float) lightHeight);
        // The light is first drawn down into haze[1], blurred sideways into haze[0] and then
        // vertically back into haze[1], the one the composite reads.
        drawInto (haze[1]);

        const auto& blur = *programs[blurProgram];
        blur.use();
        const auto hazeW = haze[0].width, hazeH = haze[0].height;
        set1i (blur, "uSource", 0);
        // Scales with the target and the spread, within 0.5 to 16: a longer side of 256 with
        // spread 2 gives 5.12.
        set1f (blur, "uSigma", juce::jlimit (0.5f, 16.0f, (float) std::max (hazeW, hazeH)
                                                              * juce::jlimit (1.0f, 8.0f, params.hazeSpread) * 0.01f));
        set1f (blur, "uSourceLod", 0.0f);
        bindTexture (0, GL_TEXTURE_2D, haze[1].texture);
        set2f (blur, "uStep", 1.0f / (float) hazeW, 0.0f);
        drawInto (haze[0]);
        bindTexture (0, GL_TEXTURE_2D, haze[0].texture);
        set2f (blur, "uStep", 0.0f, 1.0f / (float) hazeH);
        drawInto (haze[1]);
    }

    // Composite over the output
    {
        const auto& program = *programs[compositeProgram];
        program.use();
        bindTexture (0, GL_TEXTURE_2D, light.texture);
        bindTexture (1, GL_TEXTURE_2D, haze[1].texture);
        set1i (program, "uLight", 0);
        set1i (program, "uHaze", 1);
        set1f (program, "uHazeAmount", hazeStrength);
        set1f (program, "uHazeNoise", juce::jlimit (0.0f, 1.0f, params.hazeNoise));
        set1f (program, "uExposure", params.exposure);
        set1i (program, "uDebugView", params.debugView);
        set1f (program, "uFogAmount", params.fogAmount);
        set1i (program, "uToneCurve", juce::jlimit (0, 2, (int) params.alToneCurve));
        bindGrain (program.getProgramID(), params, grainSeconds (t), grainTexture);
        fog->bind (program.getProgramID(), outputW, outputH);

        glBindFramebuffer (GL_FRAMEBUFFER, outputFramebuffer);
        glViewport (0, 0, outputW, outputH);
        if (overallFade < 1.0f)
        {
            glEnable (GL_BLEND);
            // Mixes by a constant instead of the shader's alpha: at 0.25 the output keeps three
            // quarters of its picture. At full fade blending stays off and the quad replaces what
            // was there.
            glBlendColor (0.0f, 0.0f, 0.0f, overallFade);
            glBlendFunc (GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA);
        }
        drawQuad();
    }

    const auto orbsOn = programs[touchOrbsProgram] != nullptr && programs[inkOverlayProgram] != nullptr;
    // Above zero only when both programs exist, so renderInkAndOrbs can use them without checking
    // again.
    orbFade = overallFade * layerFade (overlayFadeStartMs, orbsOn, t);

    for (int unit = 7; unit >= 1; --unit)
        bindTexture (unit, GL_TEXTURE_2D, 0);
    // A unit keeps a separate binding for each texture kind, so the array textures on units 3 and
    // 1 need their own unbinding.
    bindTexture (3, GL_TEXTURE_2D_ARRAY, 0);
    bindTexture (1, GL_TEXTURE_2D_ARRAY, 0);
    bindTexture (0, GL_TEXTURE_2D, 0);
    glUseProgram (0);
    restoreOutput();
}

// Adds the ink and the visible discs on top of what render composited. It relies on orbFade, the
// table and the pad count of the latest render call.
void AnalyticLightPass::renderInkAndOrbs (const PadLightingParams& params, const std::vector<DiscLight>& discs,
                                          GLuint trailTexture, float fieldW, float fieldH, GLuint output, int outputW,
                                          int outputH)
{
    if (params.mode != 3 || ! targetsCreated || ! (orbFade > 0.0f) || ! (fieldW > 0.0f) || ! (fieldH > 0.0f))
        return;

    // With trail source 0 there is no ink overlay, and the discs are drawn at their own radius and
    // full weight.
    const auto plain = params.trailSource == 0;
    const auto overlay = ! plain && trailTexture != 0 && params.trailEmission > 0.0f;
    if (discs.empty() && ! overlay)
        return;

    const auto keepHue = juce::jlimit (0.0f, 1.0f, params.trailKeepHue);
    const auto seconds = grainSeconds (now());
    const auto toneCurve = juce::jlimit (0, 2, (int) params.alToneCurve);

    glBindFramebuffer (GL_FRAMEBUFFER, output);
    glViewport (0, 0, outputW, outputH);
    glEnable (GL_BLEND);
    // Additive blending: ink and discs brighten the picture and cannot darken it.
    glBlendFunc (GL_SRC_ALPHA, GL_ONE);

    // Must follow use() on the same program, as it sets uniforms.
    const auto commonUniforms = [&] (const juce::OpenGLShaderProgram& program)
    {
        set1f (program, "uExposure", params.exposure);
        set1f (program, "uFogAmount", params.fogAmount);
        bindGrain (program.getProgramID(), params, seconds, grainTexture);
        fog->bind (program.getProgramID(), outputW, outputH);
        set1i (program, "uToneCurve", toneCurve);
        bindEmitterTable (program, fieldW, fieldH, outputW, outputH);
    };

    if (overlay)
    {
        const auto& program = *programs[inkOverlayProgram];
        program.use();
        bindTexture (0, GL_TEXTURE_2D, trailTexture);
        set1i (program, "uTrail", 0);
        setInkTintUniforms (program, params, params.trailEmission * orbFade, fieldW, fieldH);
        set1f (program, "uKeepHue", keepHue);
        set1f (program, "uInkFloor", juce::jlimit (0.0f, 0.9f, params.trailInkFloor));
        const auto larger = std::max (fieldW, fieldH);
        // The longer side maps to 1, so a field of 1000 by 500 gives 1 and 0.5.
        set2f (program, "uCanvasUvScale", fieldW / larger, fieldH / larger);
        commonUniforms (program);
        drawQuad();
        for (int unit : { 5, 6, 7, 0 })
            bindTexture (unit, GL_TEXTURE_2D, 0);
    }

    const auto& orbs = *programs[touchOrbsProgram];
    orbs.use();
    set2f (orbs, "uFieldSizePx", fieldW, fieldH);
    set1f (orbs, "uKeepHue", plain ? 0.0f : keepHue);
    commonUniforms (orbs);
    const auto downscale = (float) juce::jlimit (1, 4, (int) params.alDownscale);

    for (const auto& disc : discs)
    {
        const auto w = plain ? 1.0f : disc.fadeWeight;
        // Quiet discs light the field through the table but are not drawn themselves.
        if (disc.quiet != 0 || ! (disc.intensity > 0.0f) || ! (disc.radius > 0.0f) || ! (w > 0.0f))
            continue;

        set2f (orbs, "uCentrePx", disc.x, disc.y);
        // In the ink modes the disc is widened by 5 percent plus a margin that grows with the
        // downscale: radius 20 at downscale 2 becomes 23.5.
        set1f (orbs, "uRadiusPx", plain ? disc.radius : disc.radius * 1.05f + 1.25f * downscale);
        // The fades are multiplied into the radiance, which with additive blending dims the disc
        // without hiding what lies below.
        set3f (orbs, "uRadiance", srgbToLinear (disc.colour) * (disc.intensity * orbFade * w));
        drawQuad();
    }

    for (int unit : { 5, 6, 7, 0 })
        bindTexture (unit, GL_TEXTURE_2D, 0);
    glUseProgram (0);
    // Puts normal alpha blending back, in line with what restoreOutput leaves.
    glBlendFunc (GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

} // namespace gd_touchfield
