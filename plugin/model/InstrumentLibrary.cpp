#include "InstrumentLibrary.h"

namespace InstrumentLibrary
{
    juce::File instrumentFileIn (const juce::File& folder, const juce::String& name)
    {
        return folder.getChildFile (juce::File::createLegalFileName (name) + PlaygroundModel::instrumentFileExtension);
    }

    juce::String nameWithSuffix (const juce::String& name, const juce::String& suffix)
    {
        // A legal file name keeps 128 of the name's characters that a file name may hold, and drops the rest
        constexpr int legalNameLength = 128;
        const auto room = legalNameLength - juce::File::createLegalFileName (suffix).length();
        int legalCharacters = 0, length = 0;

        for (auto p = name.getCharPointer(); ! p.isEmpty(); ++length)
            if (juce::File::createLegalFileName (juce::String::charToString (p.getAndAdvance())).isNotEmpty()
                 && ++legalCharacters > room)
                break;

        return name.substring (0, length) + suffix;
    }
}
