#include "InstrumentLibrary.h"
#include "FileWriting.h"
#include "RealPaths.h"

namespace InstrumentLibrary
{
    namespace
    {
        // A legal file name keeps 128 of the characters a file name may hold; the file is written through a
        // temporary one beside it, whose name is longer
        constexpr int legalNameLength = 128;

        int extensionBytes()
        {
            return (int) PlaygroundModel::instrumentFileExtension.getNumBytesAsUTF8();
        }

        int stemBytes()
        {
            return FileWriting::fileNameBytes - FileWriting::temporaryNameExtraBytes - extensionBytes();
        }
    }

    juce::File instrumentFileIn (const juce::File& folder, const juce::String& name)
    {
        // The framework cuts a name by characters: one of characters of several bytes is cut further, by bytes
        const auto stem = FileWriting::stemThatFits (juce::File::createLegalFileName (name), extensionBytes());
        return RealPaths::childNamed (folder, stem + PlaygroundModel::instrumentFileExtension);
    }

    juce::String nameWithSuffix (const juce::String& name, const juce::String& suffix)
    {
        const auto legalSuffix = juce::File::createLegalFileName (suffix);
        const auto roomCharacters = legalNameLength - legalSuffix.length();
        const auto roomBytes = stemBytes() - (int) legalSuffix.getNumBytesAsUTF8();
        int legalCharacters = 0, legalBytes = 0, length = 0;

        for (auto p = name.getCharPointer(); ! p.isEmpty(); ++length)
        {
            const auto character = juce::String::charToString (p.getAndAdvance());

            if (juce::File::createLegalFileName (character).isEmpty())
                continue;

            legalBytes += (int) character.getNumBytesAsUTF8();

            if (++legalCharacters > roomCharacters || legalBytes > roomBytes)
                break;
        }

        return name.substring (0, length) + suffix;
    }
}
