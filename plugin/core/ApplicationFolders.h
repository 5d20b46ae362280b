#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

/** The plug-in's folders: the user's application-data folder and the factory library, with their named
    sub-folders. Every other part of the plug-in takes these folders from here and never builds the roots itself. */
namespace ApplicationFolders
{
    /** Where the roots come from; the system's by default, replaced in tests. */
    struct Roots
    {
        juce::File userApplicationData;     // ~/.config, or the XDG_CONFIG_HOME line of ~/.config/user-dirs.dirs
        juce::File commonApplicationData;   // the machine-wide folder JUCE names
        std::function<juce::String (const juce::String& name)> readSetting;

        static Roots fromSystem();
    };

    /** Replaces the roots until called again with nothing (tests only). */
    void setRootsForTesting (std::optional<Roots> roots);

    /** The name of the setting that names the factory library folder */
    inline const juce::String factoryLibrarySettingName { "FACTORY_LIB_DIRECTORY" };

    /** The name of the setting that names the bridge program GLIMMERDOVE */
    inline const juce::String bridgeProgramSettingName { "GLIMMERDOVE_PROGRAM" };

    /** Reads a setting of the installation: "NAME=value" lines in "Glimmerdove/TAVO.conf" under the machine-wide
        configuration folders first (every folder of XDG_CONFIG_DIRS in its order, /etc/xdg by default), then under
        the user's; empty when none has it. */
    juce::String readInstallationSetting (const juce::String& name);

    /** A setting of the installation as the current roots read it (the system's, or a test's) */
    juce::String readSetting (const juce::String& name);

    juce::File getAppDataFolder();
    juce::File getFactoryLibraryFolder();

    /** The bridge program: the absolute path the installation setting names, else the installed bridge
        "Glimmerdove/GLIMMERDOVE/GLIMMERDOVE" in the machine's applications folder. The file may be missing. */
    juce::File getBridgeProgramFile();

    juce::File getUserInstrumentsFolder();
    juce::File getUserPresetsFolder();
    juce::File getImportedSamplesFolder();
    juce::File getDicePicksFolder();
    juce::File getSessionSamplesFolder();
    juce::File getFactoryPresetsFolder();
    juce::File getFactorySamplesFolder();

    /** The file a stored sample path of the plug-in's own sounds names, with "Imported Samples", "Factory Samples"
        and "Session Samples" as the three libraries. Those folders are taken once per process. */
    juce::File resolveSessionSamplePath (const juce::String& storedPath, const juce::File& baseFolder);
}
