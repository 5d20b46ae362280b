/*
 * Creates, sizes and frees the OpenGL objects of a light pass, and builds its shader programs over
 * several calls. ensureBuilt makes the targets on its first call, then works through the program
 * list; resizeLightTargets gives storage to the targets that follow the light size, and
 * ensureBakeLayers to the two bake arrays. The resize has to come before the bake layers, because
 * it sets the bake size. The recorded sizes and layer count say what has storage, and zeroing them
 * forces a new allocation. When creating or building fails, fallBack frees everything and sets
 * disabled, which makes ensureBuilt return false.
 */
#include "AnalyticLightPass.h"

#include "ShaderCache.h"

namespace gd_touchfield
{

using namespace juce::gl;

namespace light_pass_targets_detail
{
    constexpr int edgeWeightsWidth = 128, edgeWeightsHeight = 512;
    constexpr int edgeTargetWidth = 4, edgeTargetHeight = 128;
    constexpr int inkGlowSize = 512, glowBlurSize = 128;

    // Acts on whatever texture is bound to the target, so the caller binds first. Clamping
    // replaces the default repeat wrap, with which linear filtering at a border would mix in
    // texels from the opposite side.
    void setFiltering (GLenum target, GLint minFilter, GLint magFilter)
    {
        glTexParameteri (target, GL_TEXTURE_MIN_FILTER, minFilter);
        glTexParameteri (target, GL_TEXTURE_MAG_FILTER, magFilter);
        glTexParameteri (target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri (target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }

    bool frameBufferComplete()
    {
        return glCheckFramebufferStatus (GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }

    void clearToTransparent()
    {
        glClearColor (0.0f, 0.0f, 0.0f, 0.0f);
        glClear (GL_COLOR_BUFFER_BIT);
    }

    // Allocates a 2D target's texture and attaches it to its framebuffer, cleared; false when incomplete
    bool allocate (GLuint texture, GLuint framebuffer, int w, int h, GLint minFilter, GLint magFilter, bool mips)
    {
        glBindTexture (GL_TEXTURE_2D, texture);
        glTexImage2D (GL_TEXTURE_2D, 0, GL_RGBA16F, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
        setFiltering (GL_TEXTURE_2D, minFilter, magFilter);
        // A mipmapped min filter needs the whole chain to exist, or the texture is incomplete and
        // cannot be sampled.
        if (mips)
            glGenerateMipmap (GL_TEXTURE_2D);
        glBindTexture (GL_TEXTURE_2D, 0);

        glBindFramebuffer (GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D (GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        const auto complete = frameBufferComplete();
        if (complete)
        {
            // Storage allocated from a null pointer has undefined contents, so the target is
            // cleared before anything can read it.
            glViewport (0, 0, w, h);
            clearToTransparent();
        }
        // Framebuffer 0 is left bound and the viewport stays at w x h; the caller's earlier
        // bindings are not restored.
        glBindFramebuffer (GL_FRAMEBUFFER, 0);
        return complete;
    }

    void deleteTexture (GLuint& name)
    {
        if (name != 0)
            glDeleteTextures (1, &name);
        // With the name zeroed, a second release does nothing, so releaseGL can run repeatedly and
        // after a partial creation.
        name = 0;
    }

    void deleteFramebuffer (GLuint& name)
    {
        if (name != 0)
            glDeleteFramebuffers (1, &name);
        name = 0;
    }
}

using namespace light_pass_targets_detail;

AnalyticLightPass::AnalyticLightPass (juce::OpenGLContext& c, GLuint& grain)
    : clock ([] { return juce::Time::getMillisecondCounterHiRes(); }), context (c), grainTexture (grain)
{
}

// The GL names are plain integers, so destruction frees none of them. releaseGL has to run before,
// while the context is still current.
AnalyticLightPass::~AnalyticLightPass() = default;

void AnalyticLightPass::log (const juce::String& text)
{
    juce::Logger::writeToLog ("AnalyticLightPass: " + text);
}

juce::String AnalyticLightPass::msSince (double start) const
{
    return juce::String (now() - start, 1) + " ms";
}

// Carries on after a failure instead of returning early, and reports one combined result. The
// names made up to then stay in the members, where releaseGL finds them when ensureBuilt falls
// back.
bool AnalyticLightPass::createTargets()
{
    // Makes names only, without storage. The light, sun and haze targets get theirs in
    // resizeLightTargets, once a size is known.
    const auto makeTarget = [] (Target& t)
    {
        glGenTextures (1, &t.texture);
        glGenFramebuffers (1, &t.framebuffer);
        return t.texture != 0 && t.framebuffer != 0;
    };

    bool ok = true;

    const auto makeTable = [&ok] (GLuint& texture)
    {
        glGenTextures (1, &texture);
        glBindTexture (GL_TEXTURE_2D, texture);
        glTexImage2D (GL_TEXTURE_2D, 0, GL_RGBA32F, MAX_EMITTERS, 8, 0, GL_RGBA, GL_FLOAT, nullptr);
        // Nearest filtering returns each texel as it was stored; linear filtering would blend the
        // values of neighbouring columns and rows.
        setFiltering (GL_TEXTURE_2D, GL_NEAREST, GL_NEAREST);
        glBindTexture (GL_TEXTURE_2D, 0);
        ok = ok && texture != 0;
    };

    makeTable (emitterTexture);
    makeTable (bakeCopyTexture);

    glGenTextures (2, bakeArrays.data());
    glGenFramebuffers (1, &bakeFramebuffer);
    ok = ok && bakeArrays[0] != 0 && bakeArrays[1] != 0 && bakeFramebuffer != 0;

    // makeTarget stands before the && so that it runs for each target even when ok is already
    // false.
    for (auto* t : { &light, &sun, &haze[0], &haze[1] })
        ok = makeTarget (*t) && ok;

    const auto fixed = [&] (Target& t, int w, int h, GLint minFilter, GLint magFilter, bool mips)
    {
        ok = makeTarget (t) && ok;
        // Allocation is skipped once anything has failed, and a target records its size only after
        // its own allocation succeeded.
        if (ok && allocate (t.texture, t.framebuffer, w, h, minFilter, magFilter, mips))
        {
            t.width = w;
            t.height = h;
        }
        else
        {
            ok = false;
        }
    };

    fixed (edgeWeights, edgeWeightsWidth, edgeWeightsHeight, GL_NEAREST, GL_NEAREST, false);
    fixed (sunEdges, edgeTargetWidth, edgeTargetHeight, GL_NEAREST, GL_NEAREST, false);
    fixed (bounce[0], edgeTargetWidth, edgeTargetHeight, GL_NEAREST, GL_NEAREST, false);
    fixed (bounce[1], edgeTargetWidth, edgeTargetHeight, GL_NEAREST, GL_NEAREST, false);
    // The one fixed target with a mip chain, so that it can be read at a reduced size with its
    // texels averaged rather than skipped.
    fixed (inkGlow, inkGlowSize, inkGlowSize, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, true);
    fixed (glowBlur[0], glowBlurSize, glowBlurSize, GL_LINEAR, GL_LINEAR, false);
    fixed (glowBlur[1], glowBlurSize, glowBlurSize, GL_LINEAR, GL_LINEAR, false);

    // The four corners of clip space, in the order a triangle strip takes them. The array buffer
    // binding is not part of the vertex array's state, so no vertex layout is recorded here.
    const GLfloat quad[] = { -1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f };
    glGenVertexArrays (1, &quadArray);
    glGenBuffers (1, &quadBuffer);
    glBindVertexArray (quadArray);
    glBindBuffer (GL_ARRAY_BUFFER, quadBuffer);
    glBufferData (GL_ARRAY_BUFFER, sizeof (quad), quad, GL_STATIC_DRAW);
    glBindVertexArray (0);
    glBindBuffer (GL_ARRAY_BUFFER, 0);
    ok = ok && quadArray != 0 && quadBuffer != 0;

    fog = std::make_unique<FogField> (context);
    clouds = std::make_unique<CloudField> (context);
    // Both fields read time through this object, so they must not outlive it; releaseGL destroys
    // them.
    fog->clock = clouds->clock = [this] { return now(); };
    return ok;
}

bool AnalyticLightPass::resizeLightTargets (int width, int height)
{
    if (width == lightWidth && height == lightHeight)
        return true;

    // Zeroed until everything has succeeded, so that after a failure the next call with the same
    // size does not return early but tries again.
    lightWidth = lightHeight = 0;
    invalidateBakes();
    sunKey.clear();

    // A quarter of the size per side, at least 1: a width of 3 would divide to 0, which is no
    // usable texture size.
    const auto hazeW = std::max (1, width / 4);
    const auto hazeH = std::max (1, height / 4);
    bool ok = allocate (light.texture, light.framebuffer, width, height, GL_LINEAR, GL_LINEAR, false);
    ok = ok && allocate (sun.texture, sun.framebuffer, width, height, GL_LINEAR, GL_LINEAR, false);
    for (auto& h : haze)
    {
        ok = ok && allocate (h.texture, h.framebuffer, hazeW, hazeH, GL_LINEAR, GL_LINEAR, false);
        h.width = hazeW;
        h.height = hazeH;
    }

    if (! ok)
        return false;

    light.width = sun.width = width;
    light.height = sun.height = height;
    lightWidth = width;
    lightHeight = height;
    // 1.4 times the light size, rounded up, in integers so that 1.4 x 200 stays 280
    bakeWidth = (width * 7 + 4) / 5;
    // Adding 4 before dividing by 5 rounds up: a height of 201 gives 1411 / 5 = 282, where 1.4 x
    // 201 is 281.4.
    bakeHeight = (height * 7 + 4) / 5;
    // The arrays still have the old bake size; a count of zero makes the next ensureBakeLayers
    // allocate them again.
    allocatedLayers = 0;
    return true;
}

bool AnalyticLightPass::ensureBakeLayers (int layers)
{
    // The arrays grow but do not shrink here: a request for fewer layers keeps the larger storage
    // and the bakes in it.
    if (allocatedLayers >= layers)
        return true;

    // New storage loses what was baked, so no slot may go on claiming to hold a result.
    invalidateBakes();

    // Counts the halvings of the longer side down to 1: 1120 passes 560, 280, 140, 70, 35, 17, 8,
    // 4 and 2, which makes 11 levels before the cap.
    auto levels = 1;
    for (auto size = std::max (bakeWidth, bakeHeight); size > 1; size /= 2)
        ++levels;
    mipLevels = std::min (levels, maxBakeLevels);

    for (auto array : bakeArrays)
    {
        glBindTexture (GL_TEXTURE_2D_ARRAY, array);
        // Width and height halve with each level, while the layer count stays. There is one layer
        // more than asked for, at index layers, which is why the clearing loop below runs up to
        // and including it.
        for (int level = 0; level < mipLevels; ++level)
            glTexImage3D (GL_TEXTURE_2D_ARRAY, level, GL_RGBA16F, std::max (1, bakeWidth >> level),
                          std::max (1, bakeHeight >> level), layers + 1, 0, GL_RGBA, GL_FLOAT, nullptr);
        glTexParameteri (GL_TEXTURE_2D_ARRAY, GL_TEXTURE_BASE_LEVEL, 0);
        // The chain may stop short of 1 x 1 because of the cap. Without this limit GL would expect
        // the remaining levels and treat the texture as incomplete.
        glTexParameteri (GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAX_LEVEL, mipLevels - 1);
        setFiltering (GL_TEXTURE_2D_ARRAY, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR);
    }
    glBindTexture (GL_TEXTURE_2D_ARRAY, 0);

    glBindFramebuffer (GL_FRAMEBUFFER, bakeFramebuffer);
    glViewport (0, 0, bakeWidth, bakeHeight);
    for (auto array : bakeArrays)
    {
        // The layers of an array share one size and format, so checking layer 0 answers for the
        // others.
        glFramebufferTextureLayer (GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, array, 0, 0);
        if (! frameBufferComplete())
        {
            glBindFramebuffer (GL_FRAMEBUFFER, 0);
            // The old storage is already replaced, so the former count no longer holds.
            allocatedLayers = 0;
            return false;
        }

        for (int layer = 0; layer <= layers; ++layer)
        {
            glFramebufferTextureLayer (GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, array, 0, layer);
            clearToTransparent();
        }
    }
    glBindFramebuffer (GL_FRAMEBUFFER, 0);

    // Done after the clearing, so that the smaller levels are transparent too instead of
    // undefined.
    for (auto array : bakeArrays)
    {
        glBindTexture (GL_TEXTURE_2D_ARRAY, array);
        glGenerateMipmap (GL_TEXTURE_2D_ARRAY);
    }
    glBindTexture (GL_TEXTURE_2D_ARRAY, 0);

    allocatedLayers = layers;
    return true;
}

// Forgets what the bake arrays hold without touching their storage. Needed whenever that storage
// or its size changes.
void AnalyticLightPass::invalidateBakes()
{
    for (auto& slot : slots)
    {
        slot.key.clear();
        slot.complete = slot.stale = false;
    }
    bakeRunning = false;
    crossFadeStartMs = -1.0;
}

// Returns the object to its state before the first ensureBuilt, so that the next call creates and
// loads everything again. It leaves disabled alone, which is what makes a fallback last. Must run
// with the context current.
void AnalyticLightPass::releaseGL()
{
    for (auto& program : programs)
        program.reset();

    deleteTexture (emitterTexture);
    deleteTexture (bakeCopyTexture);
    for (auto& array : bakeArrays)
        deleteTexture (array);
    deleteFramebuffer (bakeFramebuffer);

    for (auto* t : { &light, &sun, &edgeWeights, &sunEdges, &inkGlow, &haze[0], &haze[1], &bounce[0], &bounce[1],
                     &glowBlur[0], &glowBlur[1] })
    {
        deleteTexture (t->texture);
        deleteFramebuffer (t->framebuffer);
        t->width = t->height = 0;
    }

    if (quadBuffer != 0)
        glDeleteBuffers (1, &quadBuffer);
    if (quadArray != 0)
        glDeleteVertexArrays (1, &quadArray);
    quadBuffer = quadArray = 0;

    // The fields exist only after createTargets, and this may run before it. Each frees its own GL
    // objects before it is destroyed.
    if (fog != nullptr)
        fog->releaseGL();
    if (clouds != nullptr)
        clouds->releaseGL();
    fog.reset();
    clouds.reset();

    invalidateBakes();
    targetsCreated = false;
    programsBuilt = 0;
    emittersBaked = 0;
    firstBakeDone = false;
    // The edge weights were lost with their texture, and a pad count of -1 matches no real count,
    // so neither passes for up to date.
    edgeWeightsStale = true;
    edgeWeightsPadCount = -1;
    budget = 1;
    sunFadeStartMs = hazeFadeStartMs = glowFadeStartMs = overlayFadeStartMs = -1.0;
    timeFirstShownMs = -1.0;
    shownLogged = readyAtOnce = false;
    overallFade = orbFade = 0.0f;
    sunKey.clear();
    lightWidth = lightHeight = bakeWidth = bakeHeight = 0;
    allocatedLayers = 0;
    mipLevels = 1;
}

void AnalyticLightPass::fallBack (const juce::String& reason)
{
    log (reason + " -- falling back to the shipping renderer");
    disabled = true;
    releaseGL();
}

// Called repeatedly, it advances the build by at most one compiled shader per call, while shaders
// found in the cache load one after another. This spreads the compile time over several frames.
bool AnalyticLightPass::ensureBuilt()
{
    if (disabled)
        return false;

    auto firstCall = false;
    if (! targetsCreated)
    {
        startMs = now();
        if (! createTargets())
        {
            fallBack ("could not create its targets");
            return false;
        }
        targetsCreated = true;
        firstCall = true;
    }

    const auto& list = lightingPrograms();
    // programsBuilt is also the index of the next entry, and it keeps its value between calls, so
    // each call resumes where the last one stopped.
    while (programsBuilt < (int) list.size())
    {
        const auto& entry = list[(size_t) programsBuilt];
        const auto vertex = entry.vertexSource();
        const auto fragment = entry.fragmentSource();

        // The first frame loads what the cache holds and compiles nothing
        if (firstCall && ! isShaderCached (vertex, fragment))
            return false;

        const auto programStartMs = now();
        bool fromCache = false;
        auto program = buildProgramCached (context, vertex, fragment, bindQuadAttribute, &fromCache);

        if (program == nullptr)
        {
            fallBack ("the " + juce::String (entry.name) + " shader failed to build");
            return false;
        }

        // The list gives the build order and slot the place in programs, so the two may differ.
        programs[(size_t) entry.slot] = std::move (program);
        log (juce::String (entry.name) + (fromCache ? " shader loaded from the cache in " : " shader built in ")
             + msSince (programStartMs));
        ++programsBuilt;

        if (programsBuilt == (int) list.size())
            log ("all shaders built, " + msSince (startMs) + " after it started");

        if (! fromCache)
            break;
    }

    if (firstCall && programsBuilt == (int) list.size())
        readyAtOnce = true;

    // The first three programs in the list are enough to start with, so their order matters. A
    // first call that meets an uncached shader has already returned false above, even when three
    // or more were loaded.
    return programsBuilt > 2;
}

} // namespace gd_touchfield
