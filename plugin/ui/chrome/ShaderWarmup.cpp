#include "ShaderWarmup.h"

#include <gd_touchfield/ShaderCache.h>

ShaderWarmup::ShaderCache ShaderWarmup::touchFieldShaderCache()
{
    ShaderCache cache;
    cache.canCacheShaders = [] { return gd_touchfield::shaderCacheUsable(); };
    cache.countShadersToWarm = [] { return gd_touchfield::uncachedProgramCount(); };
    cache.warmUpShaders = [] (juce::OpenGLContext& context, const std::function<void (int, int, bool)>& progress)
    {
        // A program that fails is logged by the warm-up; the surface then builds what it can itself
        gd_touchfield::warmUpShaders (context, progress);
    };
    return cache;
}

ShaderWarmup::ShaderWarmup (ShaderCache c) : cache (std::move (c))
{
    setInterceptsMouseClicks (false, false);
}

ShaderWarmup::~ShaderWarmup()
{
    stopTimer();
    cancelPendingUpdate();
    context.detach();
}

void ShaderWarmup::start()
{
    // The programs are built as the play surfaces build them: OpenGL 3.2; nothing is drawn, no frame is asked for
    context.setOpenGLVersionRequired (juce::OpenGLContext::openGL3_2);
    context.setComponentPaintingEnabled (false);
    context.setContinuousRepainting (false);
    context.setRenderer (this);
    context.attachTo (*this);
    startTimer (fallbackMs);
}

void ShaderWarmup::newOpenGLContextCreated()
{
    contextCreated = true;

    if (cache.canCacheShaders && cache.canCacheShaders())
    {
        total = cache.countShadersToWarm ? cache.countShadersToWarm() : 0;

        if (cache.warmUpShaders)
            cache.warmUpShaders (context, [this] (int, int, bool built)
            {
                if (built)
                    ++done;
            });
    }
    else
    {
        juce::Logger::writeToLog ("ShaderWarmup: this driver keeps no shader binaries, nothing to warm");
    }

    finished = true;
    triggerAsyncUpdate();
}

void ShaderWarmup::timerCallback()
{
    stopTimer();

    if (contextCreated)
        return;

    juce::Logger::writeToLog ("ShaderWarmup: no OpenGL context after " + juce::String (fallbackMs) + " ms, not warming");
    finished = true;
    finish();
}

void ShaderWarmup::finish()
{
    if (finishHandled)
        return;

    finishHandled = true;
    finished = true;
    stopTimer();
    context.detach();
    setVisible (false);

    // Posted, so that the editor decides on its renderer outside this call; an editor closed meanwhile hears nothing
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<ShaderWarmup> (this)]
    {
        if (safe != nullptr && safe->onDone)
            safe->onDone();
    });
}

std::pair<int, int> ShaderWarmup::progress() const
{
    const auto n = total.load();

    if (finished || n <= 0)
        return { 0, 0 };

    return { done.load(), n };
}
