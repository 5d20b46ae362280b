#include "InstrumentLibrary.h"

namespace InstrumentLibrary
{
    juce::File instrumentFileIn (const juce::File& folder, const juce::String& name)
    {
        return folder.getChildFile (juce::File::createLegalFileName (name) + PlaygroundModel::instrumentFileExtension);
    }
}
