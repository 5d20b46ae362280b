#include "ApplicationFolders.h"
#include "Constants.h"
#include "SamplePaths.h"

#include <cstdlib>
#include <vector>

#if JUCE_LINUX || JUCE_BSD
 #include <pwd.h>
 #include <unistd.h>
#endif

namespace ApplicationFolders
{
    namespace
    {
        const juce::String makerFolderName { "Glimmerdove" };

        juce::SpinLock rootsLock;
        std::optional<Roots> testRoots;

        Roots currentRoots()
        {
            const juce::SpinLock::ScopedLockType lock (rootsLock);
            return testRoots.has_value() ? *testRoots : Roots::fromSystem();
        }

        juce::File createdIfAbsent (const juce::File& folder)
        {
            if (! folder.exists())
                folder.createDirectory();

            return folder;
        }

        juce::File productFolderUnder (const juce::File& root)
        {
            return root.getChildFile (makerFolderName).getChildFile (Constants::productFolderWord);
        }

        juce::String readSettingFrom (const juce::File& file, const juce::String& name)
        {
            juce::StringArray lines;
            lines.addLines (file.loadFileAsString());

            for (const auto& line : lines)
                if (line.upToFirstOccurrenceOf ("=", false, false).trim() == name)
                    return line.fromFirstOccurrenceOf ("=", false, false).trim();

            return {};
        }

        /** True when HOME is set but names no absolute folder: empty, or relative to the folder the host happens
            to run in. The framework takes such a HOME as it stands, which put the user's files under the file
            system's root or under a different folder at every start. */
        bool homeNamesNoFolder()
        {
            const auto* value = std::getenv ("HOME");
            return value != nullptr && ! juce::File::isAbsolutePath (juce::String::fromUTF8 (value));
        }

        /** The user's home as the password database has it, as the framework finds it when HOME is unset */
        juce::File passwordDatabaseHome()
        {
           #if JUCE_LINUX || JUCE_BSD
            const auto suggested = ::sysconf (_SC_GETPW_R_SIZE_MAX);
            std::vector<char> buffer ((size_t) (suggested > 0 ? suggested : 16384));
            passwd entry {};
            passwd* found = nullptr;

            if (::getpwuid_r (::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr
                 && found->pw_dir != nullptr)
            {
                const auto home = juce::String::fromUTF8 (found->pw_dir);

                if (juce::File::isAbsolutePath (home))
                    return juce::File (home);
            }
           #endif

            return {};
        }

        /** The folder "~/.config" stands for: under HOME, or under the password database's home when HOME names
            no folder */
        juce::File userConfigFolder()
        {
            if (homeNamesNoFolder())
                if (const auto home = passwordDatabaseHome(); home != juce::File())
                    return home.getChildFile (".config");

            return juce::File ("~/.config");
        }

        /** The absolute folders of a colon-separated list, most wanted first; the fallback alone when it names
            none */
        juce::Array<juce::File> xdgFolders (const char* variable, const juce::String& fallback)
        {
            juce::StringArray entries;
            entries.addTokens (juce::SystemStats::getEnvironmentVariable (variable, {}), ":", {});

            juce::Array<juce::File> folders;

            for (const auto& entry : entries)
                if (juce::File::isAbsolutePath (entry))
                    folders.add (juce::File (entry));

            if (folders.isEmpty())
                folders.add (juce::File (fallback));

            return folders;
        }
    }

    Roots Roots::fromSystem()
    {
        Roots roots;
        roots.userApplicationData = homeNamesNoFolder() ? userConfigFolder()
                                                        : juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
        roots.commonApplicationData = juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory);
        roots.readSetting = readInstallationSetting;
        return roots;
    }

    void setRootsForTesting (std::optional<Roots> roots)
    {
        const juce::SpinLock::ScopedLockType lock (rootsLock);
        testRoots = std::move (roots);
    }

    juce::String readInstallationSetting (const juce::String& name)
    {
        // Every machine-wide folder in its order, then the user's: a desktop puts a folder of its own before
        // /etc/xdg, where an installation writes
        auto folders = xdgFolders ("XDG_CONFIG_DIRS", "/etc/xdg");
        folders.add (xdgFolders ("XDG_CONFIG_HOME", userConfigFolder().getFullPathName()).getFirst());

        for (const auto& folder : folders)
        {
            const auto value = readSettingFrom (folder.getChildFile (makerFolderName).getChildFile ("TAVO.conf"), name);

            if (value.isNotEmpty())
                return value;
        }

        return {};
    }

    juce::String readSetting (const juce::String& name)
    {
        const auto roots = currentRoots();
        return roots.readSetting != nullptr ? roots.readSetting (name) : juce::String();
    }

    juce::File getAppDataFolder()
    {
        return createdIfAbsent (productFolderUnder (currentRoots().userApplicationData));
    }

    juce::File getFactoryLibraryFolder()
    {
        const auto roots = currentRoots();
        const auto configured = roots.readSetting != nullptr ? roots.readSetting (factoryLibrarySettingName)
                                                             : juce::String();

        if (configured.isNotEmpty() && juce::File::isAbsolutePath (configured) && juce::File (configured).isDirectory())
            return juce::File (configured);

        return createdIfAbsent (productFolderUnder (roots.commonApplicationData));
    }

    juce::File getBridgeProgramFile()
    {
        const auto roots = currentRoots();
        const auto configured = roots.readSetting != nullptr ? roots.readSetting (bridgeProgramSettingName) : juce::String();

        // Only an absolute path: a bare name would be looked up in whatever folder the host runs in
        if (configured.isNotEmpty() && juce::File::isAbsolutePath (configured))
            return juce::File (configured);

        return juce::File::getSpecialLocation (juce::File::globalApplicationsDirectory)
                   .getChildFile ("Glimmerdove").getChildFile ("GLIMMERDOVE").getChildFile ("GLIMMERDOVE");
    }

    juce::File getUserInstrumentsFolder()  { return createdIfAbsent (getAppDataFolder().getChildFile ("User Instruments")); }
    juce::File getUserPresetsFolder()      { return createdIfAbsent (getAppDataFolder().getChildFile ("User Presets")); }
    juce::File getImportedSamplesFolder()  { return getAppDataFolder().getChildFile ("Imported Samples"); }
    juce::File getDicePicksFolder()        { return getAppDataFolder().getChildFile ("Dice Picks"); }
    juce::File getSessionSamplesFolder()   { return getAppDataFolder().getChildFile ("Session Samples"); }
    juce::File getFactoryPresetsFolder()   { return createdIfAbsent (getFactoryLibraryFolder().getChildFile ("Factory Presets")); }
    juce::File getFactorySamplesFolder()   { return createdIfAbsent (getFactoryLibraryFolder().getChildFile ("Factory Samples")); }

    juce::File resolveSessionSamplePath (const juce::String& storedPath, const juce::File& baseFolder)
    {
        struct Libraries
        {
            juce::File imported = getImportedSamplesFolder();
            juce::File factory = getFactorySamplesFolder();
            juce::File session = getSessionSamplesFolder();
        };

        // Taken once: a change of the factory library setting while the host runs is not seen here. Roots set for
        // a test are followed at once, so that each test resolves into its own folders.
        const auto testing = [] { const juce::SpinLock::ScopedLockType lock (rootsLock); return testRoots.has_value(); }();

        if (testing)
        {
            const Libraries current;
            return SamplePaths::resolveSamplePath (storedPath, baseFolder, current.imported, current.factory, current.session);
        }

        static const Libraries libraries;

        return SamplePaths::resolveSamplePath (storedPath, baseFolder,
                                               libraries.imported, libraries.factory, libraries.session);
    }
}
