#pragma once

#include "CloudField.h"
#include "FogField.h"
#include "LightingPrograms.h"
#include "PadLightingParams.h"

#include <juce_opengl/juce_opengl.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace gd_touchfield
{

/** Lights the open ground of the play surface: every pad is a coloured area light shadowed by the other pads, a sun
    and a sky fall in from one direction, light bounces off the pads' edges, the ink glows, and haze, fog and grain
    go over it before a tone curve.

    The direct light of the pads is baked into texture layers a few pads per frame and cross-faded in; everything
    cheap is applied per frame. The pass owns every target and the twelve lighting programs, runs on the OpenGL
    thread with the renderer's context current, and draws only in lighting mode 3.
*/
class AnalyticLightPass
{
public:
    static constexpr int MAX_EMITTERS = 128;
    static constexpr int maxBakeLevels = 7;

    /** A pad as a light: field px, colour 0xAARRGGBB (alpha ignored). 3 or 4 corners make it a convex polygon. */
    struct PadLight
    {
        float centreX = 0.0f, centreY = 0.0f, halfWidth = 0.0f, halfHeight = 0.0f;
        juce::uint32 colour = 0;
        float intensity = 0.0f;
        std::array<juce::Point<float>, 4> corners {};
        int cornerCount = 0;
    };

    /** A round light (a touch orb): field px. A quiet disc lights only the inside of pads, a loud one the ground. */
    struct DiscLight
    {
        float x = 0.0f, y = 0.0f, radius = 0.0f;
        juce::uint32 colour = 0;
        float intensity = 0.0f;
        juce::uint8 quiet = 0;
        float fadeWeight = 1.0f;
    };

    /** A rectangle in map units */
    struct MapRect
    {
        float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
    };

    AnalyticLightPass (juce::OpenGLContext& context, GLuint& grainTexture);
    ~AnalyticLightPass();

    /** Draws the lit ground into the output framebuffer, over what it holds. */
    void render (const PadLightingParams& params, const std::vector<PadLight>& pads, const std::vector<DiscLight>& discs,
                 GLuint trailTexture, float fieldWidth, float fieldHeight, GLuint outputFramebuffer,
                 int outputWidth, int outputHeight);

    /** Adds the ink overlay and the touch orbs on top; after render. */
    void renderInkAndOrbs (const PadLightingParams& params, const std::vector<DiscLight>& discs,
                           GLuint trailTexture, float fieldWidth, float fieldHeight,
                           GLuint outputFramebuffer, int outputWidth, int outputHeight);

    /** Deletes every GL object of the pass and its fields and starts over; the context must be current. */
    void releaseGL();

    /** Creates the targets on the first call and builds the programs in order, at most one compilation a call and
        none in the first; true once the first three programs exist.
    */
    bool ensureBuilt();

    /** Gives the pass up for good: logs the reason and frees everything. */
    void fallBack (const juce::String& reason);

    /** Writes "AnalyticLightPass: " and the text to the application log. */
    static void log (const juce::String& text);

    /** How far from its edge a disc of radius r and peak radiance b is drawn, in field px. */
    static float discReach (float radius, float peak, float fieldWidth, float fieldHeight, float falloff, float exposure);

    /** The sRGB colour's three channels as linear light; alpha is ignored. */
    static juce::Vector3D<float> srgbToLinear (juce::uint32 argb);

    //==================================================================================================================
    // Written by the renderer before each frame

    /** The touch field's visible map area. */
    MapRect view { 0.0f, 0.0f, 1.0f, 1.0f };

    /** The scene's no-shadows flag (nothing shadowed, nothing inside a pad) when set. */
    const juce::uint8* noShadows = nullptr;

    /** Until this time (ms) a layout change throws the shown light away instead of cross-fading; -1: no hold. */
    double holdUntilMs = -1.0;

    /** Milliseconds now; juce::Time::getMillisecondCounterHiRes unless a test sets another clock. */
    std::function<double()> clock;

    //==================================================================================================================
    // Read by the renderer and by tests

    /** How far the lit ground has faded in (0..1): the renderer hands its own pad light over by it. */
    float getOverallFade() const noexcept { return overallFade; }
    float getOrbFade() const noexcept { return orbFade; }

    bool hasFailed() const noexcept { return disabled; }
    bool isReadyAtOnce() const noexcept { return readyAtOnce; }
    int getProgramsBuilt() const noexcept { return programsBuilt; }
    const juce::OpenGLShaderProgram* getProgram (int slot) const { return programs[(size_t) slot].get(); }

    juce::Point<int> getLightSize() const noexcept { return { lightWidth, lightHeight }; }
    juce::Point<int> getBakeSize() const noexcept { return { bakeWidth, bakeHeight }; }
    juce::Point<int> getHazeSize() const noexcept { return { haze[0].width, haze[0].height }; }
    int getBakeMipLevels() const noexcept { return mipLevels; }
    int getAllocatedLayers() const noexcept { return allocatedLayers; }
    int getPadCount() const noexcept { return padCount; }
    int getEmitterCount() const noexcept { return emitterCount; }
    int getBudget() const noexcept { return budget; }
    bool isBaking() const noexcept { return bakeRunning; }
    bool isCrossFading() const noexcept { return crossFadeStartMs >= 0.0; }
    int getShownSlot() const noexcept { return shownSlot; }

    /** The moved flag of a pad against the shown bake (row 7, z) as last uploaded. */
    bool padMovedSinceShownBake (int pad) const { return emitterTable[index (pad, 7) + 2] > 0.5f; }

    /** The current emitter table, 8 rows of 128 texels of 4 floats. */
    const std::array<float, 4096>& getEmitterTable() const noexcept { return emitterTable; }

private:
    struct Target
    {
        GLuint texture = 0, framebuffer = 0;
        int width = 0, height = 0;
    };

    struct BakeRecord
    {
        std::vector<float> key;
        MapRect bakeView;
        std::array<MapRect, MAX_EMITTERS> pads {};
        int padCount = 0;
        bool complete = false, stale = false;
    };

    static size_t index (int column, int row) { return (size_t) (row * MAX_EMITTERS + column) * 4; }

    bool createTargets();
    bool resizeLightTargets (int width, int height);
    bool ensureBakeLayers (int layers);
    void invalidateBakes();
    void drawQuad();
    void clearBounce();
    void drawInto (const Target& target);
    void setShapeUniforms (const juce::OpenGLShaderProgram& program, int pads, int shapes, float fieldW, float fieldH,
                           float falloff);
    void bindEmitterTable (const juce::OpenGLShaderProgram& program, float fieldW, float fieldH, int targetW,
                           int targetH);
    void unbindEmitterTable();
    void addEmitter (juce::Vector3D<float> radiance, juce::Vector3D<float> tint, float reach, float x, float y, float z,
                     float w, const PadLight* pad);
    void appendShapeKey (std::vector<float>& key, int count) const;
    void setInkTintUniforms (const juce::OpenGLShaderProgram& program, const PadLightingParams& params, float gain,
                             float fieldW, float fieldH);
    void restoreOutput();
    void fillMoveRows (const MapRect& currentView, bool crossFading, float fieldW, float fieldH);
    float layerFade (double& start, bool on, double now) const;
    juce::String msSince (double startMs) const;
    double now() const { return clock(); }

    juce::OpenGLContext& context;
    GLuint& grainTexture;

    std::array<std::unique_ptr<juce::OpenGLShaderProgram>, lightingProgramCount> programs;
    std::unique_ptr<FogField> fog;
    std::unique_ptr<CloudField> clouds;

    // Targets
    GLuint emitterTexture = 0, bakeCopyTexture = 0;
    std::array<GLuint, 2> bakeArrays {};
    GLuint bakeFramebuffer = 0;
    Target light, sun, edgeWeights, sunEdges, inkGlow;
    std::array<Target, 2> haze, bounce, glowBlur;
    GLuint quadArray = 0, quadBuffer = 0;

    // Build progress
    bool targetsCreated = false, disabled = false, readyAtOnce = false;
    int programsBuilt = 0;
    double startMs = 0.0;

    // This frame
    std::array<float, 4096> emitterTable {};
    int emitterCount = 0, padCount = 0, directBelow = 0;
    std::array<MapRect, MAX_EMITTERS> padRects {};
    GLuint outputFramebuffer = 0;
    int outputWidth = 0, outputHeight = 0;

    // Baking
    int emittersBaked = 0, bakeFrames = 0;
    bool bakeRunning = false;
    double bakeStartMs = 0.0;
    int budget = 1;
    bool bakedLastFrame = false;
    double lastBakeFrameMs = 0.0;
    int shownSlot = 0;
    double crossFadeStartMs = -1.0;
    std::array<BakeRecord, 2> slots;
    bool firstBakeDone = false;

    // Edge weights and bounce
    bool edgeWeightsStale = true;
    int edgeWeightsPadCount = -1;
    bool bounceWasOn = false;
    int bounceIndex = 0;

    // Fades
    double timeFirstShownMs = -1.0;
    bool shownLogged = false;
    float overallFade = 0.0f, orbFade = 0.0f;
    double sunFadeStartMs = -1.0, hazeFadeStartMs = -1.0, glowFadeStartMs = -1.0, overlayFadeStartMs = -1.0;

    std::vector<float> sunKey;
    int lightWidth = 0, lightHeight = 0, bakeWidth = 0, bakeHeight = 0, mipLevels = 1, allocatedLayers = 0;

    JUCE_DECLARE_NON_COPYABLE (AnalyticLightPass)
};

} // namespace gd_touchfield
