#include "RealPaths.h"

#include <filesystem>
#include <system_error>

namespace RealPaths
{
    juce::String realPathOf (const juce::File& file)
    {
        std::error_code error;
        const auto resolved = std::filesystem::weakly_canonical (std::filesystem::u8path (file.getFullPathName().toStdString()),
                                                                 error);
        return error ? file.getFullPathName() : juce::String::fromUTF8 (resolved.u8string().c_str());
    }

    juce::File childNamed (const juce::File& folder, const juce::String& name)
    {
        // "./" keeps the name in the folder, whatever its first character
        return name.startsWithChar ('~') ? folder.getChildFile ("./" + name) : folder.getChildFile (name);
    }

    juce::File nonexistentSiblingOf (const juce::File& file)
    {
        const auto stem = file.getFileNameWithoutExtension();
        return file.getParentDirectory().getNonexistentChildFile (stem.startsWithChar ('~') ? "./" + stem : stem,
                                                                  file.getFileExtension(), true);
    }
}
