#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <utility>
#include <vector>

/** The highest note of a SOUND that has no maxNote: the model, the sampler and the repair of loaded maps share it. */
constexpr int defaultMaxNote = 127;

/** Every SOUND property that a sampler reads, with the value it takes when a SOUND lacks it. */
const std::vector<std::pair<juce::Identifier, juce::var>>& getSoundPropertyDefaults();

/** The value a SOUND property takes when it is missing; a void var for a property without a default. */
juce::var getSoundPropertyDefault (const juce::Identifier& propertyId);

/** Writes every missing default into a KIT and its SOUND children; present values stay. For private copies
    of a kit, never for the session map.
*/
void fillKitDefaults (juce::ValueTree& kit);
