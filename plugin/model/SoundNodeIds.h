#pragma once

#include <juce_core/juce_core.h>

// The sound nodes of the session map and of instrument kits that name a sample file
namespace SoundNodeIds
{
    inline const juce::Identifier SOUND      { "SOUND" };
    inline const juce::Identifier KIT_SAMPLE { "KIT_SAMPLE" };
    inline const juce::Identifier samplePath { "samplePath" };
}
