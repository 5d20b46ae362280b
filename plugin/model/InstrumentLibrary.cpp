#include "InstrumentLibrary.h"

namespace InstrumentLibrary
{
    juce::File instrumentFileIn (const juce::File& folder, const juce::String& name)
    {
        return folder.getChildFile (juce::File::createLegalFileName (name) + PlaygroundModel::instrumentFileExtension);
    }

    juce::String nameWithSuffix (const juce::String& name, const juce::String& suffix)
    {
        // A legal file name holds 128 characters at most: more of the name could never reach the file
        constexpr int legalNameLength = 128;
        const auto legalSuffix = juce::File::createLegalFileName (suffix);
        auto base = name.substring (0, legalNameLength);

        while (base.isNotEmpty() && ! juce::File::createLegalFileName (base + suffix).endsWith (legalSuffix))
            base = base.dropLastCharacters (1);

        return base + suffix;
    }
}
