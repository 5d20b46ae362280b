#pragma once

#include <gd_touchfield/TouchField.h>

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <memory>
#include <vector>

/** The product word as a 3D neon sign in front of a tilted plane that carries the settings room's lit backdrop.

    The mesh is built once on the message thread (TubeLogoMesh.cpp) and shared by reference. The stage calls come
    on the renderer's OpenGL thread; the message thread only writes the input block (placement, hover, orb look)
    under its spin lock, and the render thread takes one copy of it per frame. All GL objects belong to the render
    thread. */
class TubeLogo
{
public:
    //==============================================================================
    // Geometry

    /** Letters are drawn 232 units high in their design space; one model unit is one word height. */
    static constexpr float designUnitsPerModelUnit = 232.0f;
    static constexpr int floatsPerVertex = 9;
    static constexpr int ringSegments = 16;
    static constexpr int capLatitudes = 6;
    static constexpr float kindTube = 3.0f;
    static constexpr float kindPlane = 2.0f;

    /** A thin glowing quad along a letter that the backdrop's lighting draws as a light; the touch field's light
        polygon record, field for field. */
    struct LightQuad
    {
        std::array<juce::Point<float>, 4> corners {};   // model units
        int cornerCount = 4;
        juce::uint32 fill = 0;                          // the word gradient at the quad's centre, ARGB
        std::array<int, 4> cornerKinds { 1, 1, 1, 1 };
        juce::uint32 transparent = 0;
        juce::uint32 white = 0xffffffff;
        int letter = 0;
    };

    struct Bounds
    {
        juce::Point<float> centre;
        float width = 0.0f, height = 0.0f;
    };

    struct Mesh
    {
        /** pos xyz, normal xyz, kind (3 tube, 2 plane), place in the word 0..1, letter 0..3; a triangle list */
        std::vector<float> vertices;
        std::vector<LightQuad> lightQuads;
        std::vector<int> quadLetters;
        Bounds bounds;

        int getNumVertices() const noexcept     { return (int) vertices.size() / floatsPerVertex; }
    };

    using MeshPtr = std::shared_ptr<const Mesh>;

    /** The four letters' centrelines, SVG path data in the design space, in any order */
    static const std::array<const char*, 4>& letterStrokes();

    /** The stroke's polyline (curves flattened to 0.05 units) cut into n = max(ceil(L / step), 2) equal pieces:
        n + 1 points from end to end. */
    static std::vector<juce::Point<float>> resampleStroke (const juce::String& svgPathText, float step);

    static MeshPtr buildMesh (float tubeThickness, float plateFactor);
    static MeshPtr buildMesh (const std::vector<juce::String>& strokes, float tubeThickness, float plateFactor);

    /** The word gradient at u (0 left edge, 1 right edge; clamped) */
    static juce::Colour wordGradient (float u);

    /** The light quads in the touch field's shape form */
    static std::vector<gd_touchfield::TouchField::SceneShape> toSceneShapes (const std::vector<LightQuad>& quads);

    //==============================================================================
    // Rendering

    struct Design
    {
        float pitchDegrees = 12.5f;
        float yawDegrees = -28.0f;
        float rollDegrees = 0.0f;
        float offsetX = -0.28f;
        float offsetY = 0.14f;
        float distance = 1.19f;
        float fieldOfViewDegrees = 79.0f;
        float swayDegrees = 4.5f;
        float swayHz = 0.04f;
        float plateFactor = 12.0f;
        float orbGain = 6.0f;
        float flickerDepth = 0.31f;
        float flickerRate = 0.12f;
        float hoverTiltDegrees = 3.0f;
        float hoverFollow = 0.21f;
        float breatheDepth = 0.15f;
        float breatheHz = 0.06f;
        float tubeThickness = 8.0f;
        float tubeCore = 0.7f;
        float tubeGain = 1.55f;
    };

    /** What the message thread hands the render thread */
    struct Shared
    {
        juce::Point<float> centre;
        float scale = 0.0f;             // pixels per model unit; 0 or less hides the logo
        juce::Point<float> hover;
        bool inside = false;
        float orbRadius = 11.0f;
        float orbEmission = 1.0f;
        float orbWarmth = 0.5f;
        float orbLag = 0.27f;
        Design design;
        MeshPtr mesh;
    };

    struct Camera
    {
        std::array<float, 9> rotation {};   // row major, applied to column vectors
        float focal = 0.0f;                 // pixels
        std::array<float, 3> offset {};     // pixels
    };

    TubeLogo();
    ~TubeLogo();

    /** Message thread */
    void setPlacement (juce::Point<float> centre, float scale);
    void setHover (bool inside, juce::Point<float> position);
    void setOrbLook (float radius, float emission, float warmth, float lag);
    Shared copyShared() const;

    const Bounds& getModelBounds() const noexcept     { return modelBounds; }
    const MeshPtr& getMesh() const noexcept           { return mesh; }

    /** The camera for a time, a word height on screen (w) and smoothed tilts */
    static Camera computeCamera (const Design& design, double time, float wordHeightPx, float tiltX, float tiltY);

    /** Where the ray through a screen offset d (from the placement centre) meets the tilted plane, as an offset in
        the flat picture; nothing when the ray runs parallel to the plane or the plane lies behind the camera. */
    static std::optional<juce::Point<float>> castOntoPlane (const Camera& camera, juce::Point<float> d);

    /** A letter's slow flicker, 0..1 */
    static double breath (int letter, double time, float flickerRate);

    //==============================================================================
    // The stage calls, render thread
    void prepareFrame (double time, float componentWidth, float componentHeight, std::vector<float>& levels,
                       std::vector<gd_touchfield::TouchField::StageEmitter>& orbs);
    void compositeScene (juce::uint32 sceneTexture, juce::uint32 targetFramebuffer, int width, int height,
                         float componentWidth, float componentHeight, double time);
    void releaseGL();

    /** Render thread state, for tests */
    float getOrbAmount() const noexcept                 { return orbAmount; }
    juce::Point<float> getOrbPosition() const noexcept  { return orbPosition; }
    bool hasFailed() const noexcept                     { return failed; }

    /** The tube program's shader sources, for tests that make a build fail */
    juce::String vertexSourceOverride, fragmentSourceOverride;

private:
    bool prepareGL (int width, int height);
    void blit (juce::uint32 texture);
    void drawScene (juce::uint32 sceneTexture, float componentWidth, float componentHeight, double time);
    void releaseTargets();

    mutable juce::SpinLock lock;    // guards shared
    Shared shared;

    MeshPtr mesh;
    Bounds modelBounds;

    // Render thread
    Shared frame;
    float tiltX = 0.0f, tiltY = 0.0f;
    juce::Point<float> orbPosition;
    float orbAmount = 0.0f;

    struct GLObjects;
    std::unique_ptr<GLObjects> gl;
    MeshPtr uploadedMesh;
    bool uploaded = false;
    bool failed = false;

    JUCE_DECLARE_NON_COPYABLE (TubeLogo)
};

/** The stage the settings room installs on its backdrop: it owns the logo and hands it every call. */
class LogoStage final : public gd_touchfield::TouchField::GLStage
{
public:
    void prepareFrame (double time, float componentWidth, float componentHeight, std::vector<float>& padFactors,
                       std::vector<gd_touchfield::TouchField::StageEmitter>& emitters) override
    {
        logo.prepareFrame (time, componentWidth, componentHeight, padFactors, emitters);
    }

    bool wantsSceneTexture() override   { return true; }

    void compositeScene (juce::uint32 sceneTexture, juce::uint32 targetFramebuffer, int viewportWidth,
                         int viewportHeight, float componentWidth, float componentHeight, double time) override
    {
        logo.compositeScene (sceneTexture, targetFramebuffer, viewportWidth, viewportHeight, componentWidth,
                             componentHeight, time);
    }

    void releaseGL() override           { logo.releaseGL(); }

    TubeLogo logo;
};
