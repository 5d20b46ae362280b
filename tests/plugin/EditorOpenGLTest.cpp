// The editor keeps the compiled lighting programs of its surfaces in the shader cache of the application's data
// folder (which surface draws with OpenGL is tested with the editor's shell).

#include "ProcessorTestSupport.h"

#include <core/ApplicationFolders.h>
#include <core/Identifiers.h>
#include <core/PluginProcessor.h>
#include <ui/PluginEditor.h>

#include <gd_touchfield/ShaderCache.h>

using processor_test::ProcessorWorld;

TEST (EditorOpenGL, theEditorKeepsTheLightingProgramsInTheShaderCacheOfItsDataFolder)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display";

    ProcessorWorld world;
    PluginProcessor processor;
    const auto previous = gd_touchfield::currentShaderCacheFolder();

    {
        PluginEditor editor (processor);
        EXPECT_EQ (gd_touchfield::currentShaderCacheFolder(),
                   ApplicationFolders::getAppDataFolder().getChildFile ("Shader Cache"));
    }

    const juce::SpinLock::ScopedLockType lock (gd_touchfield::shaderCacheLock());
    gd_touchfield::shaderCacheFolder() = previous == juce::File() ? juce::String() : previous.getFullPathName();
}
