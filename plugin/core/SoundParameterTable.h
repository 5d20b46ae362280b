#pragma once

#include "SoundParameterSpec.h"

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

/** One titled group of sound parameters, as the sound editor shows them. */
struct SoundParameterSection
{
    const char* name = "";
    const char* prefix = "";
    std::vector<SoundParameterSpec> specs;
};

/** The four sections Amp, Pitch, Filter and Out. Built once, on the first call from any thread. */
const std::vector<SoundParameterSection>& getSoundParameterSpecs();

/** The spec whose propertyId is the given identifier, or nullptr when no parameter has that name. */
const SoundParameterSpec* findSoundParameterSpec (const juce::Identifier& propertyId);

/** Gives a new SOUND the 25 ms hold of each envelope that it does not have yet (not undoable). */
void setHoldDefaults (juce::ValueTree& sound);
