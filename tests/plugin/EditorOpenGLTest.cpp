// The user's OpenGL setting picks how the editor's play surface is drawn: by the touch field's OpenGL renderer
// (with the controls over the surface as its children, since the OpenGL surface covers what its parent paints) or by
// the components.

#include "ProcessorTestSupport.h"

#include <core/ApplicationFolders.h>
#include <core/Identifiers.h>
#include <core/PluginProcessor.h>
#include <ui/PluginEditor.h>

#include <gd_touchfield/ShaderCache.h>

using processor_test::ProcessorWorld;

TEST (EditorOpenGL, theSettingChoosesTheRendererAndTheSwitchRidesOnTheSurface)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display";

    ProcessorWorld world;
    PluginProcessor processor;
    auto settings = processor.getSettings();
    ASSERT_TRUE ((bool) settings->tree.getProperty (StateIds::enableOpenGL, false)) << "on for a new user";

    {
        PluginEditor editor (processor);
        EXPECT_TRUE (editor.getTouchField().hasRenderer());
        EXPECT_EQ (editor.getRouteSwitch().getParentComponent(), &editor.getTouchField());
        const auto switchArea = editor.getRouteSwitch().getScreenBounds();

        settings->tree.setProperty (StateIds::enableOpenGL, false, nullptr);
        EXPECT_FALSE (editor.getTouchField().hasRenderer());
        EXPECT_EQ (editor.getRouteSwitch().getParentComponent(), &editor);
        EXPECT_EQ (editor.getRouteSwitch().getScreenBounds(), switchArea);
    }

    {
        PluginEditor editor (processor);
        EXPECT_FALSE (editor.getTouchField().hasRenderer()) << "the setting holds for the next editor";

        settings->tree.setProperty (StateIds::enableOpenGL, true, nullptr);
        EXPECT_TRUE (editor.getTouchField().hasRenderer());
    }
}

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
