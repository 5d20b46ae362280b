#pragma once

#include "NoiseField.h"

namespace gd_touchfield
{

/** Drifting, domain-warped smoke drawn at a quarter of the frame, which the lighting programs read as fog
    density (uFogDensity, uFogTargetPx, uFogLive).
*/
class FogField : public NoiseField
{
public:
    static constexpr int divisor = 4;

    explicit FogField (juce::OpenGLContext& context) : NoiseField (context, divisor) {}

    /** The fog texture on unit 7 (none when not valid), then unit 0 active; sets the density uniforms. */
    void bind (GLuint programID, int targetW, int targetH) const;

    /** Moves the smoke on to the animation clock's seconds; the clock wraps at 10000 s. */
    void advance (const PadLightingParams& params, double seconds) override;

    double getTime() const noexcept { return time; }

private:
    const char* declarations() const override;
    const char* mainSource() const override;
    std::array<float, 3> parameters (const PadLightingParams& params) const override;
    void setUniforms (const PadLightingParams& params, const CanvasMapping& canvas) override;

    double time = 0.0;
    float lastSeconds = 0.0f;
    bool started = false;
};

} // namespace gd_touchfield
