#pragma once

#include <juce_core/juce_core.h>

class PresetUiController;

/** Picking and naming factory start-up presets */
namespace FactoryPresets
{
    /** The factory presets a playground may start from, in this order; "WELCOME" is also the fallback */
    inline const juce::StringArray startupPresetNames { "DRAW", "DRUM", "TAVO", "FULLKITS", "LEMNISCATE", "PLAY",
                                                        "SHAKE_DRUM", "SIMPLE STARTER", "TENNIS", "WELCOME" };
    inline const juce::String welcomePresetName { "WELCOME" };

    /** Selects (and so applies) the factory preset of that name when its file exists; false otherwise */
    bool selectFactoryPreset (PresetUiController& controller, const juce::String& name);

    /** One of the start-up presets whose file exists in the folder, at random; "WELCOME" when none does */
    juce::String pickStartupPresetName (const juce::File& factoryPresetsFolder, juce::Random& random);

    /** pickStartupPresetName in the factory presets folder, with this thread's own random generator */
    juce::String pickStartupPresetName();

    /** An ADJECTIVE_NOUN name that no given preset file has (compared without case); after 50 clashes the last one */
    juce::String generatePresetName (const juce::Array<juce::File>& existingPresets, juce::Random& random);
}
