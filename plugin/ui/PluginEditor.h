#pragma once

#include "RouteSwitch.h"

#include <gd_touchfield/TouchField.h>
#include <tavoui/TavoLookAndFeel.h>

#include <juce_audio_processors/juce_audio_processors.h>

class PluginProcessor;
class Settings;

/** The editor of one instance. Until the main layer and its panels are in place it shows the session map's touch
    field over its whole area, the map fitted, so the instrument can be played, at the editor's design size and with
    the resize limits that the full editor keeps. */
class PluginEditor final : public juce::AudioProcessorEditor,
                           private juce::ValueTree::Listener
{
public:
    static constexpr int designWidth = 1216;
    static constexpr int designHeight = 704;
    static constexpr int maximumWidth = designWidth * 6;
    static constexpr int maximumHeight = designHeight * 3;

    explicit PluginEditor (PluginProcessor& processor);
    ~PluginEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** A right click offers the diagnostic report until the settings panel does. */
    void mouseDown (const juce::MouseEvent& event) override;

    /** Where the route switch sits until the main layer's header row takes it: the editor's top right corner */
    static constexpr int routeSwitchMarginPx = 12;
    static constexpr int routeSwitchHeightPx = 28;
    static constexpr int routeSwitchWidthPx = 180;     // wider than both labels need: the same place in every theme

    RouteSwitch& getRouteSwitch() noexcept                  { return routeSwitch; }

    /** The limits that a detached window takes over */
    juce::ComponentBoundsConstrainer& getSizeConstrainer() { return constrainer; }

    gd_touchfield::TouchField& getTouchField() noexcept     { return touchField; }

private:
    /** The user's OpenGL setting: on, the play surface is drawn by its OpenGL renderer; off, by its components.
        The OpenGL surface covers whatever its parent paints beneath it, so the controls laid over the play surface
        become its children while it draws with OpenGL. */
    void applyOpenGLSetting();
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    PluginProcessor& processor;
    std::shared_ptr<Settings> settings;
    juce::ComponentBoundsConstrainer constrainer;
    tavoui::TavoLookAndFeel lookAndFeel;    // the editor and everything in it paint in the theme
    gd_touchfield::TouchField touchField;   // the play surface: the whole session map, fitted
    RouteSwitch routeSwitch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditor)
};
