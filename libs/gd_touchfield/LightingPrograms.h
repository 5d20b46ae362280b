#pragma once

#include <juce_opengl/juce_opengl.h>

#include <vector>

namespace gd_touchfield
{

/** One of the analytic lighting's programs: its name in the logs, its sources and the pass's slot that holds it. */
struct LightingProgram
{
    const char* name;
    juce::String (*vertexSource)();
    juce::String (*fragmentSource)();
    int slot;
};

/** The slots, in the order the programs are built (the first three are enough to draw). */
enum LightingProgramSlot
{
    bakeProgram,
    lightProgram,
    compositeProgram,
    sunBakeProgram,
    sunEdgesProgram,
    edgeWeightsProgram,
    bounceProgram,
    hazeProgram,
    blurProgram,
    inkGlowProgram,
    touchOrbsProgram,
    inkOverlayProgram,
    lightingProgramCount
};

/** The twelve programs in building order. */
const std::vector<LightingProgram>& lightingPrograms();

/** Binds the attribute "aPos" to location 0; called before a lighting program links. */
void bindQuadAttribute (GLuint programID);

/** GLSL pieces that other programs of the touch field share. */
namespace lighting_glsl
{
    /** The full-screen quad's vertex stage: "aPos" in, "vUv" out. */
    juce::String quadVertexSource();

    /** The noise library of the fog and cloud fields (uFogWarp, uTime, hash2, gradientNoise, fbm, smokeDensity). */
    const char* noiseLibrary();

    /** uFogDensity, uFogTargetPx, uFogLive and fogDensity(). */
    const char* fogDensityReader();

    /** uGrainTex, uGrainAmount, uGrainSize, uGrainOffset, grainNoise and grainFactor. */
    const char* grainPiece();
}

} // namespace gd_touchfield
