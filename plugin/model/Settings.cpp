#include "Settings.h"
#include "FileWriting.h"
#include "XmlText.h"

#include <core/ApplicationFolders.h>
#include <core/Constants.h>
#include <core/Identifiers.h>

#include <limits>

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #include <fcntl.h>
 #include <sys/file.h>
 #include <unistd.h>
#endif

namespace
{
    const juce::String settingsFileName { "settings.xml" };
    const juce::String unreadableSuffix { ".unreadable" };
    const juce::String lastRoomFileName { "lastRoom.txt" };

    // Keys of earlier versions that mean nothing any more
    const juce::Identifier duophonicEnabled { "duophonicEnabled" };
    const juce::Identifier onboardingUpdate1_0_3Completed { "onboardingUpdate1_0_3Completed" };
    const juce::Identifier lastMapFilename { "lastMapFilename" };
}

Settings::Settings()
    : tree (load()),
      saved (tree.createCopy())
{
}

Settings::~Settings()
{
    save();
}

juce::File Settings::getSettingsFile()
{
    return ApplicationFolders::getAppDataFolder().getChildFile (settingsFileName);
}

namespace
{
    /** The tree the settings file holds now, without its legacy keys; an invalid tree when there is no file or it
        does not read as XML */
    juce::ValueTree readStoredTree (const juce::File& file)
    {
        if (! file.existsAsFile())
            return {};

        auto stored = XmlText::parseTree (file.loadFileAsString());

        if (! stored.isValid())
            return stored;

        // A file edited by hand may name a key twice, and the tree then holds both: it reads and changes the first
        // while its XML keeps the last, so a change to the key was undone at every save, and a legacy key named
        // twice outlived its removal. The first is the one that was read, and it alone stays.
        juce::NamedValueSet once;

        for (int i = 0; i < stored.getNumProperties(); ++i)
            if (const auto name = stored.getPropertyName (i); ! once.contains (name))
                once.set (name, stored[name]);

        if (once.size() != stored.getNumProperties())
        {
            stored.removeAllProperties (nullptr);

            for (const auto& property : once)
                stored.setProperty (property.name, property.value, nullptr);
        }

        for (const auto& legacy : { duophonicEnabled, onboardingUpdate1_0_3Completed, lastMapFilename })
            stored.removeProperty (legacy, nullptr);

        return stored;
    }
}

namespace
{
    /** Holds the settings folder locked against the saves of other programs: every host that runs the plug-in
        merges its changes into what the file holds, and two merges that read the file at once each write back
        without the other's change. The folder itself is locked, so no file of the lock's own lies beside the
        settings. A lock that cannot be had in time leaves the save to go on unguarded, as a save must not hang. */
    class SettingsFolderLock
    {
    public:
        explicit SettingsFolderLock (const juce::File& folder)
        {
           #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
            constexpr int waitStepMs = 1;
            constexpr int maxWaitMs = 2000;   // far beyond the few milliseconds a merge and write take

            fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

            if (fd < 0)
                return;

            for (int waited = 0; ::flock (fd, LOCK_EX | LOCK_NB) != 0; waited += waitStepMs)
            {
                if (waited >= maxWaitMs)
                    break;

                juce::Thread::sleep (waitStepMs);
            }
           #else
            juce::ignoreUnused (folder);
           #endif
        }

        ~SettingsFolderLock()
        {
           #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
            if (fd >= 0)
                ::close (fd);
           #endif
        }

    private:
        int fd = -1;

        JUCE_DECLARE_NON_COPYABLE (SettingsFolderLock)
    };
}

juce::ValueTree Settings::load()
{
    const auto file = getSettingsFile();

    if (! file.existsAsFile())
        return Constants::makeDefaultSettings();

    auto loaded = readStoredTree (file);

    if (! loaded.isValid())
    {
        // Beside any set aside before: each may hold settings the user means to mend, and a move onto one
        // replaced it
        FileWriting::moveFile (file, file.getParentDirectory().getNonexistentChildFile (settingsFileName
                                                                                         + unreadableSuffix, {}));
        return Constants::makeDefaultSettings();
    }

    return loaded;
}

bool Settings::save() const
{
    if (! tree.isValid())
        return false;

    // Every host that runs the plug-in, and every program that reads the file, holds a tree of its own, read when
    // it started: this one's changes since its last save go onto what the file holds now, so that what the others
    // saved in the meantime is kept rather than overwritten with this tree's stale copy of it
    const auto file = getSettingsFile();
    const SettingsFolderLock folderLock (file.getParentDirectory());
    const auto stored = readStoredTree (file);
    auto toWrite = tree;

    if (stored.isValid())
    {
        toWrite = stored.createCopy();

        for (int i = 0; i < tree.getNumProperties(); ++i)
        {
            const auto name = tree.getPropertyName (i);

            if (! saved.hasProperty (name) || saved[name] != tree[name])
                toWrite.setProperty (name, tree[name], nullptr);
        }

        for (int i = 0; i < saved.getNumProperties(); ++i)
            if (const auto name = saved.getPropertyName (i); ! tree.hasProperty (name))
                toWrite.removeProperty (name, nullptr);

        // The finished tours are a list: the names another program added since this tree was read stay in it
        if (tree.hasProperty (StateIds::helpToursDone) && saved[StateIds::helpToursDone] != tree[StateIds::helpToursDone])
        {
            const auto names = [] (const juce::var& list)
            {
                juce::StringArray parts;
                parts.addTokens (list.toString(), tourNameSeparator, {});
                parts.removeEmptyStrings();
                return parts;
            };

            auto done = names (tree[StateIds::helpToursDone]);
            const auto before = names (saved[StateIds::helpToursDone]);

            for (const auto& name : names (stored[StateIds::helpToursDone]))
                if (! before.contains (name))
                    done.addIfNotAlreadyThere (name);

            toWrite.setProperty (StateIds::helpToursDone, done.joinIntoString (tourNameSeparator), nullptr);
        }
    }

    const auto xml = toWrite.createXml();

    if (xml == nullptr)
        return false;

    // Most holders only read: a file that holds these very bytes already is left alone, without the write and
    // the flush to disk that every instance's construction would otherwise pay
    const auto bytes = FileWriting::withCrLfLineEnds (xml->toString()).toStdString();
    auto written = false;

    if (file.existsAsFile() && file.getSize() == (juce::int64) bytes.size())
    {
        juce::MemoryBlock existing;
        written = file.loadFileAsData (existing) && existing.matches (bytes.data(), bytes.size());
    }

    if (! written)
        written = FileWriting::replaceFileWithBytes (file, bytes.data(), bytes.size());

    if (written)
        saved = tree.createCopy();

    return written;
}

bool Settings::isUpdateCheckEnabled() const
{
    return (bool) tree.getProperty (StateIds::checkForUpdates, true);
}

std::shared_ptr<Settings> getSettings (SettingsHolder& holder)
{
    const juce::SpinLock::ScopedLockType lock (holder.lock);

    if (auto existing = holder.settings.lock())
        return existing;

    auto created = std::make_shared<Settings>();
    holder.settings = created;
    return created;
}

std::shared_ptr<Settings> getSharedSettings()
{
    static SettingsHolder holder;
    return getSettings (holder);
}

juce::File getLastRoomFile()
{
    return ApplicationFolders::getAppDataFolder().getChildFile (lastRoomFileName);
}

int readLastRoom()
{
    constexpr int defaultRoom = 1;
    const auto text = getLastRoomFile().loadFileAsString().trim();

    if (text.isEmpty() || ! text.containsOnly ("0123456789"))
        return defaultRoom;

    // Digits past what an int holds stay at its largest rather than wrap round to whatever room they land on
    constexpr auto largest = std::numeric_limits<int>::max();
    int room = 0;

    for (const auto digit : text)
        room = room > (largest - (int) (digit - '0')) / 10 ? largest : room * 10 + (int) (digit - '0');

    return room;
}

bool writeLastRoom (int room)
{
    return FileWriting::replaceFileWithText (getLastRoomFile(), juce::String (room));
}

juce::String getVersionString()
{
    return Constants::pluginVersionText;
}
