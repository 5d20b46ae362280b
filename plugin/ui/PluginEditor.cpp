#include "PluginEditor.h"

#include <core/ApplicationFolders.h>
#include <core/Identifiers.h>
#include <core/PluginProcessor.h>
#include <gd_touchfield/ShaderCache.h>

PluginEditor::PluginEditor (PluginProcessor& p)
    : AudioProcessorEditor (p), processor (p), settings (p.getSettings()), touchField (p), routeSwitch (p)
{
    setLookAndFeel (&lookAndFeel);

    // The play surface's lighting programs are kept as driver binaries between runs
    gd_touchfield::setShaderCacheFolder (ApplicationFolders::getAppDataFolder());

    touchField.fitMode = gd_touchfield::TouchField::fit;
    touchField.setLightingParams (gd_touchfield::PadLightingParams::builtInLook());
    touchField.reapplyLightingParams();     // the editor's own look: pads show their gesture marks
    addAndMakeVisible (touchField);
    addAndMakeVisible (routeSwitch);

    constrainer.setSizeLimits (designWidth, designHeight, maximumWidth, maximumHeight);
    setConstrainer (&constrainer);
    setResizable (true, true);
    setSize (designWidth, designHeight);

    settings->tree.addListener (this);
    applyOpenGLSetting();
}

PluginEditor::~PluginEditor()
{
    settings->tree.removeListener (this);
    touchField.detachRenderer();
    setLookAndFeel (nullptr);
}

void PluginEditor::applyOpenGLSetting()
{
    // An absent key reads as on, as the defaults have it
    const auto useOpenGL = (bool) settings->tree.getProperty (StateIds::enableOpenGL, true);

    if (useOpenGL)
    {
        touchField.addAndMakeVisible (routeSwitch);
        touchField.attachRenderer();
    }
    else
    {
        touchField.detachRenderer();
        addAndMakeVisible (routeSwitch);
    }

    resized();
}

void PluginEditor::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree == settings->tree && property == StateIds::enableOpenGL)
        applyOpenGLSetting();
}

void PluginEditor::mouseDown (const juce::MouseEvent& event)
{
    if (! event.mods.isPopupMenu())
        return;

    juce::PopupMenu menu;
    menu.addItem ("Save diagnostic report...", [safe = juce::Component::SafePointer<PluginEditor> (this)]
    {
        if (safe != nullptr)
            safe->processor.chooseAndSaveDiagnosticReport();
    });
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withMousePosition());
}

void PluginEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1a1a1a));
    g.setColour (juce::Colours::white);
    g.setFont (32.0f);
    g.drawText (processor.getName(), getLocalBounds(), juce::Justification::centred);
}

void PluginEditor::resized()
{
    touchField.setBounds (getLocalBounds());

    // The touch field covers the editor from its top left corner: the switch has the same place in either parent
    const auto switchWidth = std::max (routeSwitchWidthPx, routeSwitch.naturalTotalWidth());
    routeSwitch.setBounds (getWidth() - routeSwitchMarginPx - switchWidth, routeSwitchMarginPx, switchWidth, routeSwitchHeightPx);
}
