#pragma once

#include <juce_opengl/juce_opengl.h>

#include <memory>
#include <unordered_map>
#include <vector>

namespace gd_touchfield
{

/** The glowing ink trace that mouse and finger strokes leave on the play surface: a 512 x 512 state that fades
    by 0.4 a frame, stamped with each frame's new stroke segments by rendering into one of two ping-pong targets.
    The renderer reads the state (the lighting's ink glow) or draws it with the overlay as white ink.

    OpenGL render thread only.
*/
class MouseTrailSim
{
public:
    static constexpr int stateSize = 512;
    static constexpr int maxTrailStrokes = 8;
    static constexpr float decayPerFrame = 0.4f;

    /** A touch position normalised by the longer side of the touch field; press when it begins a touch. */
    struct Point
    {
        int id = 0;
        float x = 0.0f, y = 0.0f;
        bool press = false;
    };

    explicit MouseTrailSim (juce::OpenGLContext& context);
    ~MouseTrailSim();

    /** Stamps the frame's strokes and fades the state; false when no ink can be there (a blank state, or the
        simulation could not be built). points are in arrival order; activeIds are the touches still down.
    */
    bool step (const std::vector<Point>& points, const std::vector<int>& activeIds);

    /** Draws the state as white ink over the whole touch field of the given size (component px). */
    void drawOverlay (float width, float height);

    void releaseGL();

    float brushScale = 1.0f;

    /** Makes the state targets 8-bit from the start, as on hardware without float targets. */
    bool forceByteTargets = false;

    GLuint getStateTexture() const noexcept     { return targetsReady ? textures[current] : 0; }
    bool hasTargets() const noexcept            { return targetsReady; }
    bool usesFloatTargets() const noexcept      { return floatTargets; }
    bool isBlank() const noexcept               { return blank; }

private:
    struct Segment
    {
        float x1, y1, x2, y2;
        bool active;
    };

    bool buildPrograms();
    bool buildTargets();
    bool makeTargets (bool useFloat);
    void deleteTargets();
    void clearTargets();

    std::unordered_map<int, juce::Point<float>> lastPositions;
    juce::OpenGLContext& context;
    bool buildFailed = false, targetsFailed = false;

    std::unique_ptr<juce::OpenGLShaderProgram> stepProgram, overlayProgram;
    GLint stepPos = -1, uPrevState = -1, uSegStart = -1, uSegEnd = -1, uSegActive = -1, uSegCount = -1,
          uStepDecay = -1, uBrushScale = -1;
    GLint overlayPos = -1, uViewportSize = -1, uCentrePx = -1, uHalfSizePx = -1, uGlowPaddingPx = -1, uState = -1,
          uCentreTfPx = -1, uTouchFieldSizePx = -1;

    GLuint quadBuffer = 0, stepArray = 0, overlayArray = 0;
    GLuint textures[2] {}, framebuffers[2] {};
    int current = 0;
    bool targetsReady = false, blank = true;
    int idleSteps = 0;
    bool floatTargets = false;

    std::vector<std::vector<Segment>> strokes;     // storage reused from step to step
    std::vector<int> strokeOrder;
};

} // namespace gd_touchfield
