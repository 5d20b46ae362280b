/*
 * Lists the direct entries of a folder and marks which of them are folders. On Linux, BSD and
 * macOS the names are read as raw bytes, so that they can be checked before they become JUCE text;
 * elsewhere JUCE's own iterator does the walk.
 */
#include "FolderEntries.h"

#include <gd_networking/Utf8Text.h>

#include <cstring>

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #include <dirent.h>
 #include <sys/stat.h>
#endif

namespace FolderEntries
{
    std::vector<Entry> list (const juce::File& folder)
    {
        std::vector<Entry> entries;

       #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
        const auto folderPath = folder.getFullPathName().toStdString();
        auto* const handle = ::opendir (folderPath.c_str());

        if (handle == nullptr)
            return entries;

        // The root "/" already ends in a slash and stays as it is, while "/a/b" becomes "/a/b/".
        const auto prefix = folderPath.empty() || folderPath.back() != '/' ? folderPath + "/" : folderPath;

        while (const auto* found = ::readdir (handle))
        {
            const auto* name = found->d_name;

            if (std::strcmp (name, ".") == 0 || std::strcmp (name, "..") == 0
                 || ! gd_networking::isWellFormedUtf8 (name, std::strlen (name)))
                continue;

            const auto path = prefix + name;
            struct stat info {};
            // stat follows links, so a link to a folder counts as a folder. A link whose target is
            // gone fails here and is still listed, as no folder.
            const auto isDirectory = ::stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode);

            // Built from the path as a whole: the framework's getChildFile reads a leading "~" as a home folder
            entries.push_back ({ juce::File (juce::String::fromUTF8 (path.c_str(), (int) path.size())), isDirectory });
        }

        ::closedir (handle);
       #else
        for (const auto& found : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories,
                                                               juce::File::FollowSymlinks::yes))
            entries.push_back ({ found.getFile(), found.isDirectory() });
       #endif

        return entries;
    }
}
