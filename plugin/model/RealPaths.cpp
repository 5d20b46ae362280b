#include "RealPaths.h"

#include <gd_networking/Utf8Text.h>

#include <filesystem>
#include <system_error>

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #include <sys/stat.h>
#endif

namespace RealPaths
{
    juce::String realPathOf (const juce::File& file)
    {
        std::error_code error;
        const auto resolved = std::filesystem::weakly_canonical (std::filesystem::u8path (file.getFullPathName().toStdString()),
                                                                 error);

        if (error)
            return file.getFullPathName();

        // A link may lead into a folder whose name is not UTF-8: the framework's text copies such bytes past the
        // room it counts for them, and the path could not be named through it anyway
        const auto bytes = resolved.u8string();

        if (! gd_networking::isWellFormedUtf8 (bytes.data(), bytes.size()))
            return file.getFullPathName();

        return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
    }

    juce::String folderIdentityOf (const juce::File& folder)
    {
       #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
        struct stat info {};

        // A file system that numbers no nodes gives 0 for every one
        if (stat (folder.getFullPathName().toRawUTF8(), &info) == 0 && info.st_ino != 0)
            return juce::String ((juce::uint64) info.st_dev) + ":" + juce::String ((juce::uint64) info.st_ino);
       #endif

        return realPathOf (folder);
    }

    juce::File childNamed (const juce::File& folder, const juce::String& name)
    {
        // "./" keeps the name in the folder, whatever its first character
        return name.startsWithChar ('~') ? folder.getChildFile ("./" + name) : folder.getChildFile (name);
    }

    juce::File numberedSiblingOf (const juce::File& file, int step)
    {
        auto stem = file.getFileNameWithoutExtension();
        auto number = 1;

        // A name numbered already counts on from its number
        if (stem.trim().endsWithChar (')'))
        {
            const auto open = stem.lastIndexOfChar ('(');
            const auto close = stem.lastIndexOfChar (')');

            if (open > 0 && close > open && stem.substring (open + 1, close).containsOnly ("0123456789"))
            {
                number = stem.substring (open + 1, close).getIntValue();
                stem = stem.substring (0, open);
            }
        }

        return childNamed (file.getParentDirectory(),
                           stem + "(" + juce::String (number + step) + ")" + file.getFileExtension());
    }
}
