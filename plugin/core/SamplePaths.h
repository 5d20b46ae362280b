#pragma once

#include <juce_core/juce_core.h>

// Portable sample paths: "USER_LIB/", "FACTORY_LIB/" or "EMBEDDED/" and a path below that library's root.
namespace SamplePaths
{
    inline const juce::String userLibraryPrefix    { "USER_LIB" };
    inline const juce::String factoryLibraryPrefix { "FACTORY_LIB" };
    inline const juce::String embeddedPrefix       { "EMBEDDED" };

    /** What follows the prefix and its slash (exact case), or an empty text when the path does not begin so */
    juce::String stripPathPrefix (const juce::String& path, const juce::String& prefix);

    /** The file a stored sample path names. An empty file for an empty path, for a library path whose library is
        not given, and for a library path that would leave its library (".." that climbs out, an absolute rest):
        stored paths come from presets and peers, and must not reach files outside the library they name.
        Any other absolute path stands as it is; a relative one lies below the base folder when one is given. */
    juce::File resolveSamplePath (const juce::String& storedPath,
                                  const juce::File& baseFolder,
                                  const juce::File& userLibrary,
                                  const juce::File& factoryLibrary,
                                  const juce::File& embeddedFolder);

    /** "USER_LIB/" or "FACTORY_LIB/" and the path relative to that library when the file lies inside it (with
        forward slashes), else the file's full path; an empty text for an empty file. */
    juce::String makePortableSamplePath (const juce::File& file,
                                         const juce::File& userLibrary,
                                         const juce::File& factoryLibrary);
}
