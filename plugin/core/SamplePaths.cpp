#include "SamplePaths.h"

namespace SamplePaths
{
    juce::String stripPathPrefix (const juce::String& path, const juce::String& prefix)
    {
        if (prefix.isEmpty() || ! path.startsWith (prefix) || path[prefix.length()] != '/')
            return {};

        return path.substring (prefix.length() + 1);
    }

    namespace
    {
        // A prefix counts only with its slash and something behind it: "USER_LIB/" alone is an ordinary name
        bool hasPrefix (const juce::String& path, const juce::String& prefix)
        {
            return stripPathPrefix (path, prefix).isNotEmpty();
        }

        // The rest of a library path as a child of the library, or nothing when it would lie outside it
        juce::File childInside (const juce::File& root, const juce::String& rest)
        {
            if (root == juce::File() || rest.isEmpty() || rest.startsWith (juce::File::getSeparatorString()))
                return {};

            // The framework takes a leading "~" for a home folder; "./" keeps a file named so in the library
            const auto child = root.getChildFile (rest.startsWithChar ('~') ? "./" + rest : rest);

            if (! child.isAChildOf (root))
                return {};

            return child;
        }
    }

    juce::File resolveSamplePath (const juce::String& storedPath,
                                  const juce::File& baseFolder,
                                  const juce::File& userLibrary,
                                  const juce::File& factoryLibrary,
                                  const juce::File& embeddedFolder)
    {
        if (storedPath.isEmpty())
            return {};

        for (const auto& [prefix, root] : { std::pair { userLibraryPrefix, userLibrary },
                                            std::pair { factoryLibraryPrefix, factoryLibrary },
                                            std::pair { embeddedPrefix, embeddedFolder } })
            if (hasPrefix (storedPath, prefix))
                return childInside (root, storedPath.substring (prefix.length() + 1));

        if (juce::File::isAbsolutePath (storedPath))
            return juce::File (storedPath);

        if (baseFolder == juce::File())
            return {};

        return baseFolder.getChildFile (storedPath);
    }

    juce::String makePortableSamplePath (const juce::File& file,
                                         const juce::File& userLibrary,
                                         const juce::File& factoryLibrary)
    {
        if (file == juce::File())
            return {};

        for (const auto& [prefix, root] : { std::pair { userLibraryPrefix, userLibrary },
                                            std::pair { factoryLibraryPrefix, factoryLibrary } })
            if (root != juce::File() && file.isAChildOf (root))
                return prefix + "/" + file.getRelativePathFrom (root).replaceCharacter ('\\', '/');

        return file.getFullPathName();
    }
}
