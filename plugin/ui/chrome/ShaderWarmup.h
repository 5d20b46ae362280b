#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <functional>
#include <utility>

/** Compiles every shader program of the play surface once, in a hidden OpenGL context of its own, so that the
    programs are in the shader binary cache before the surface's renderer needs them. A 1 x 1 component that the
    editor shows at its corner; at most one pass per editor, then it hides. Gives up after 4000 ms without a
    context. Message thread, except newOpenGLContextCreated and the progress it reports (OpenGL thread), which
    touch only the atomics.
*/
class ShaderWarmup final : public juce::Component,
                           public juce::OpenGLRenderer,
                           private juce::AsyncUpdater,
                           private juce::Timer
{
public:
    static constexpr int fallbackMs = 4000;

    /** The shader binary cache of the play surface's renderer */
    struct ShaderCache
    {
        std::function<bool()> canCacheShaders;     // OpenGL thread, the context current
        std::function<int()> countShadersToWarm;
        std::function<void (juce::OpenGLContext&, const std::function<void (int index, int count, bool built)>&)> warmUpShaders;
    };

    /** The play surface's own cache: its folder, its twelve lighting programs and its warm-up */
    static ShaderCache touchFieldShaderCache();

    explicit ShaderWarmup (ShaderCache cache);
    ~ShaderWarmup() override;

    /** Becomes its context's renderer, attaches the context to itself and starts the fallback timer */
    void start();

    /** Ends the warm-up once: detaches the context, hides, and posts onDone (dropped when the warm-up is gone) */
    void finish();

    /** (done, total) while programs are being compiled; (0, 0) once finished or while there is nothing to do */
    std::pair<int, int> progress() const;

    std::function<void()> onDone;

    std::atomic<bool> finished { false };
    std::atomic<bool> contextCreated { false };
    std::atomic<int> total { 0 };
    std::atomic<int> done { 0 };

    void newOpenGLContextCreated() override;
    void renderOpenGL() override {}
    void openGLContextClosing() override {}

private:
    void handleAsyncUpdate() override   { finish(); }
    void timerCallback() override;

    ShaderCache cache;
    juce::OpenGLContext context;
    bool finishHandled = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ShaderWarmup)
};
