#pragma once

#include "NoiseField.h"

namespace gd_touchfield
{

/** Soft cloud shadows travelling with the wind, drawn at an eighth of the frame; the lighting programs read them as
    the share of sun that gets through (uClouds, uCloudsLive).
*/
class CloudField : public NoiseField
{
public:
    static constexpr int divisor = 8;

    explicit CloudField (juce::OpenGLContext& context) : NoiseField (context, divisor) {}

    /** The cloud texture on unit 7 (none when not valid), then unit 0 active; sets uClouds and uCloudsLive. */
    void bind (GLuint programID) const;

    /** Moves the wind on to the animation clock's seconds (from the second frame drawn on). */
    void advance (const PadLightingParams& params, double seconds) override;

    juce::Point<double> getWind() const noexcept { return wind; }

private:
    const char* declarations() const override;
    const char* mainSource() const override;
    std::array<float, 3> parameters (const PadLightingParams& params) const override;
    void setUniforms (const PadLightingParams& params, const CanvasMapping& canvas) override;

    juce::Point<double> wind;
    float lastSeconds = 0.0f;
    bool started = false;
};

} // namespace gd_touchfield
