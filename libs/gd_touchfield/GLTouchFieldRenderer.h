#pragma once

#include "AnalyticLightPass.h"
#include "FrameAnimation.h"
#include "MouseTrailSim.h"
#include "PadLightingParams.h"
#include "PadSnapshot.h"
#include "PictoProgram.h"
#include "TouchField.h"

#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace gd_touchfield
{

class WidgetComponent;

/** Draws the play surface of a TouchField with OpenGL: every frame it copies what the message thread published
    (pad snapshots, scene parts, touches, the visible area, the stage), animates the pads (trigger bump, neon,
    level glow), runs the ink trail and draws each pad with the pad program, then its pictograms and edge marks.
    An installed GLStage may take the finished scene as a texture and composite it itself.

    Everything is drawn in the touch field's component pixels, mapped onto the whole viewport.

    The OpenGLRenderer callbacks run on the context's render thread; setLightingParams, setVisibleArea and the
    clock setters on the message thread.
*/
class GLTouchFieldRenderer : public juce::OpenGLRenderer
{
public:
    /** A pad as a light of the analytic lighting, in component px. */
    struct PadLight
    {
        float centreX = 0.0f, centreY = 0.0f;
        float halfWidth = 0.0f, halfHeight = 0.0f;
        juce::uint32 borderColour = 0;
        float borderThickness = 0.0f;
        float cornerRadius = 0.0f;
        float intensity = 0.0f;
        float one = 1.0f;
        std::array<juce::Point<float>, 4> polygon {};
        int polygonCorners = 0;
    };

    /** A round light: a touch track or a stage emitter. */
    struct DiscLight
    {
        float x = 0.0f, y = 0.0f, radius = 0.0f;
        juce::uint32 colour = 0;
        float intensity = 0.0f;
        juce::uint8 quiet = 0;
        float fadeWeight = 0.0f;
    };

    explicit GLTouchFieldRenderer (TouchField& owner);
    ~GLTouchFieldRenderer() override;

    void newOpenGLContextCreated() override;
    void renderOpenGL() override;
    void openGLContextClosing() override;

    /** The renderer's own copy of the look; modes 1 and 2 are kept as 3. */
    void setLightingParams (const PadLightingParams& params);

    /** The effective look of this moment: the copy with the sun clock, weather and effects rules applied. */
    PadLightingParams frameLighting() const;

    /** The part of the map shown, map units (written by the touch field). */
    void setVisibleArea (juce::Rectangle<float> area);
    juce::Rectangle<float> getVisibleArea() const;

    //==============================================================================
    /** Holds the high-resolution clock (milliseconds) at a value; a negative value lets it run again. */
    void setFixedClockMs (double hiResMs) noexcept          { fixedClockMs.store (hiResMs); }

    /** Holds the wall clock of the sun (milliseconds since the epoch); a negative value lets it run again. */
    void setFixedEpochMs (std::int64_t epochMs) noexcept    { fixedEpochMs.store (epochMs); }

    /** Called on the render thread at the end of each drawn frame, before a stage composites, with the framebuffer
        that was drawn into and its size in device px. For diagnostics; set before the context starts
        (TouchField::onRendererCreated).
    */
    std::function<void (juce::uint32 framebuffer, int width, int height)> onFrameDrawn;

    /** Makes the next pad program build fail, as a driver that rejects it would. */
    void breakPadProgramForTesting() noexcept                { breakPadProgram.store (true); }

    /** Makes the ink's state targets 8-bit, as on hardware without float targets; before the context starts. */
    void forceByteInkTargets() noexcept                      { byteInkTargets.store (true); }

    int getNumFramesDrawn() const noexcept                   { return framesDrawn.load(); }
    bool hasPadProgram() const noexcept                      { return padProgramReady.load(); }
    bool wasInkReady() const noexcept                        { return lastInkReady.load(); }
    int getNumPadDraws() const noexcept                      { return lastPadDraws.load(); }
    bool inkUsesFloatTargets() const noexcept                { return inkFloatTargets.load(); }

    /** How far the analytic lighting of the last frame had taken over from the pads' own light (0..1). */
    float getLightStrength() const noexcept                  { return lastLightStrength.load(); }

private:
    struct FramePad
    {
        WidgetComponent* component = nullptr;
        PadSnapshot snapshot;
    };

    enum Handle
    {
        uViewportSize, uCentrePx, uHalfSizePx, uCornerRadiusPx, uPolygonCorners, uPolygonPx, uPolygonOutline,
        uSeamColour, uBorderThicknessPx, uFillColour, uBorderColour, uActive, uLevel, uRipple, uRippleHz,
        uRippleBase, uRippleTreble, uGlowPaddingPx, uTouchLocalPx, uTriggerTouchLocalPx, uImpactFx, uImpactFx2,
        uTriggerTimeSeconds, uTime, numHandles
    };

    struct QuadDraw
    {
        juce::Point<float> centre, halfSize;
        float cornerRadius = 0.0f, borderWidth = 0.0f;
        juce::uint32 fill = 0, border = 0;
        float active = 0.0f, glowReach = 0.0f;
        juce::Point<float> touch;
        int impactFx = 0, impactFx2 = 0;
        float impactTime = PadSnapshot::never;
        juce::Point<float> triggerTouch;
        float level = 0.0f, ripple = 0.0f, rippleHz = 0.0f;
    };

    double nowMs() const noexcept;
    std::int64_t epochMs() const;

    void buildPadProgram();
    void releasePadProgram();
    void setUpPadProgram (const PadLightingParams& lighting, float width, float height, float frameTime);
    void setPadPolygon (const PadSnapshot& snapshot, juce::Point<float> centre);
    void drawPadQuad (const QuadDraw& quad);
    void drawFlatQuad (juce::Point<float> centre, juce::Point<float> halfSize, float cornerRadius, juce::uint32 colour);

    bool useSceneTarget (int width, int height);
    void deleteSceneTarget();

    void collectFramePads (float frameTime, double hiResMs, const PadLightingParams& lighting);
    void applyNeon (double hiResMs, const PadLightingParams& lighting);
    void collectLights (const PadLightingParams& lighting, const std::map<int, juce::Point<float>>& touches,
                        float width, float height, const std::vector<TouchField::StageEmitter>& emitters);
    void runLightPass (const PadLightingParams& lighting, GLuint inkTexture, float width, float height, GLuint target,
                       int viewportWidth, int viewportHeight);
    juce::Colour trailColourAt (juce::Point<float> p, juce::Colour base, float tintScale, const PadLightingParams& lighting) const;

    TouchField& owner;
    juce::OpenGLContext* context = nullptr;

    std::unique_ptr<PictoProgram> picto;
    std::unique_ptr<MouseTrailSim> ink;

    mutable juce::SpinLock lightingLock;     // guards lighting: one consistent set per frame
    PadLightingParams lighting;

    mutable juce::SpinLock visibleAreaLock;  // guards visibleArea
    juce::Rectangle<float> visibleArea;

    double startupTime = -1.0e9;
    GLuint grainTexture = 0;
    std::unique_ptr<AnalyticLightPass> lightPass;
    juce::uint8 noShadows = 0;

    std::vector<PadLight> padLights;
    std::vector<DiscLight> discLights;
    std::vector<AnalyticLightPass::PadLight> passPads;
    std::vector<AnalyticLightPass::DiscLight> passDiscs;

    GLuint sceneFramebuffer = 0, sceneTexture = 0;
    int sceneWidth = 0, sceneHeight = 0;

    std::map<int, FrameAnimation::TouchTrack> touchTracks;

    std::unique_ptr<juce::OpenGLShaderProgram> padProgram;
    GLint aPos = -1;
    std::array<GLint, numHandles> handles {};
    GLuint quadBuffer = 0, quadArray = 0;

    std::vector<FramePad> framePads;
    std::vector<float> padFactors;
    std::vector<TouchField::StageEmitter> stageEmitters;
    std::vector<MouseTrailSim::Point> inkPoints;
    std::vector<int> activeIds;
    std::vector<std::pair<PadZones, juce::uint32>> shots;

    std::atomic<double> fixedClockMs { -1.0 };
    std::atomic<std::int64_t> fixedEpochMs { -1 };
    std::atomic<bool> breakPadProgram { false }, byteInkTargets { false };
    std::atomic<int> framesDrawn { 0 }, lastPadDraws { 0 };
    std::atomic<bool> padProgramReady { false }, lastInkReady { false }, inkFloatTargets { false };
    std::atomic<float> lastLightStrength { 0.0f };

    JUCE_DECLARE_NON_COPYABLE (GLTouchFieldRenderer)
};

} // namespace gd_touchfield
