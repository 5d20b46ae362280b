#pragma once

#include "PadGeometry.h"

#include <juce_opengl/juce_opengl.h>

#include <memory>

namespace gd_touchfield
{

/** Draws a pad's shake pictogram (a dot with an arm towards each shake side, and the shot that flies off a shaken
    arm) with antialiased signed distances. Built on its first use in a context; a failed build stays off until
    release. OpenGL thread; blending is the caller's.
*/
class PictoProgram
{
public:
    explicit PictoProgram (juce::OpenGLContext& context);
    ~PictoProgram();

    /** One pad's pictogram from its zones in an ARGB colour; frameSize is the touch field's size in px. With
        shotOnly only the flying shot is drawn.
    */
    void draw (const PadZones& zones, juce::Point<float> frameSize, juce::uint32 colour, bool shotOnly);

    /** Deletes the program, vertex array and buffer; the next draw builds them again. */
    void release();

private:
    bool build();

    juce::OpenGLContext& context;
    std::unique_ptr<juce::OpenGLShaderProgram> program;
    GLuint vertexArray = 0, buffer = 0;
    bool failed = false;
};

} // namespace gd_touchfield
