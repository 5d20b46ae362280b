// The instrument library: listing the user's and the factory's instrument files, writing an instrument of the
// playground to a file, saving it back, and deleting a user's file into the trash as an undoable step.

#include "PluginProcessor.h"

#include <core/ApplicationFolders.h>
#include <core/Identifiers.h>
#include <core/MapLookups.h>
#include <gd_touchfield/TouchFieldIds.h>
#include <model/FileWriting.h>
#include <model/InstrumentFileTree.h>
#include <model/KitPresets.h>
#include <model/RealPaths.h>

namespace
{
    namespace ids = gd_touchfield::TouchFieldIds;

    const juce::String factoryOriginPrefix { "factory:" };
    const juce::String userCopySuffix { " mod" };

    juce::int64 modificationTimeOf (const juce::File& folder)
    {
        return folder.exists() ? folder.getLastModificationTime().toMilliseconds() : 0;
    }

    juce::String instrumentNameOf (const juce::ValueTree& soundSource)
    {
        const auto name = soundSource[ids::name].toString();
        return name.isNotEmpty() ? name : soundSource[ids::id].toString();
    }

    bool cameFromFactory (const juce::ValueTree& soundSource)
    {
        return soundSource[KitPadIds::libraryOrigin].toString().startsWith (factoryOriginPrefix);
    }

    /** What tells the file at a path from the one that was there before: another file moved or written there
        (every write goes through a file of its own) has another identity, one edited in place another time */
    juce::String fileVersionOf (const juce::File& file)
    {
        if (! file.existsAsFile())
            return {};

        return juce::String ((juce::int64) file.getFileIdentifier()) + "|" + juce::String (FileWriting::lastWriteTimeMs (file))
                + "|" + juce::String (file.getSize());
    }

    /** When the trash file was made: the milliseconds its name begins with, else its modification time */
    juce::int64 deletionTimeOf (const juce::File& trashFile)
    {
        const auto name = trashFile.getFileName();
        const auto stamp = name.upToFirstOccurrenceOf ("_", false, false);

        if (stamp.isNotEmpty() && stamp.length() < name.length() && stamp.containsOnly ("0123456789"))
            return stamp.getLargeIntValue();

        return trashFile.getLastModificationTime().toMilliseconds();
    }

    /** The file's name when restored while another file has it: "Kick 2.instrument.xml", "Kick 3..." */
    juce::File freeRestorePlace (const juce::File& folder, const juce::String& fileName)
    {
        auto destination = RealPaths::childNamed (folder, fileName);
        const auto stem = fileName.upToFirstOccurrenceOf (".", false, false);
        const auto rest = fileName.fromFirstOccurrenceOf (".", false, false);
        const auto hasDot = fileName.containsChar ('.');

        for (int n = 2; destination.exists(); ++n)
            destination = RealPaths::childNamed (folder, stem + " " + juce::String (n) + (hasDot ? "." + rest : juce::String()));

        return destination;
    }

    /** The trash file of a deletion: the milliseconds, "_" and the file's name, or, when another deletion of a
        file of that name took it within the same millisecond, the milliseconds, "_", a number, "_" and the name */
    juce::File freeTrashPlace (const juce::String& stamp, const juce::String& fileName)
    {
        const auto trash = PluginProcessor::getDeletedInstrumentsFolder();
        auto place = trash.getChildFile (stamp + "_" + fileName);

        for (int n = 2; place.exists(); ++n)
            place = trash.getChildFile (stamp + "_" + juce::String (n) + "_" + fileName);

        return place;
    }

    class DeleteInstrumentAction final : public juce::UndoableAction
    {
    public:
        DeleteInstrumentAction (PluginProcessor& p, const juce::File& f)
            : processor (p), file (f), fileName (f.getFileName()),
              stamp (juce::String (juce::Time::currentTimeMillis())),
              homeFolder (f.getParentDirectory())
        {
        }

        bool perform() override
        {
            if (file == juce::File() || ! file.existsAsFile())
                return false;

            // A move replaces what it is moved onto: a trash file another deletion left under the same name
            // would be lost, and the undo of that deletion would have nothing to bring back
            if (trashFile == juce::File() || trashFile.exists())
                trashFile = freeTrashPlace (stamp, fileName);

            if (! trashFile.getParentDirectory().createDirectory() || ! FileWriting::moveFile (file, trashFile))
                return false;

            processor.invalidateInstrumentList();
            return true;
        }

        bool undo() override
        {
            if (trashFile == juce::File() || ! trashFile.existsAsFile())
                return false;

            // Another program may have removed the folder once the deletion had emptied it
            const auto destination = freeRestorePlace (homeFolder, fileName);

            if (! homeFolder.createDirectory() || ! FileWriting::moveFile (trashFile, destination))
                return false;

            file = destination;
            processor.invalidateInstrumentList();
            return true;
        }

    private:
        PluginProcessor& processor;
        juce::File file;
        const juce::String fileName;
        const juce::String stamp;
        juce::File trashFile;
        const juce::File homeFolder;
    };
}

//==============================================================================
juce::File PluginProcessor::userInstrumentFile (const juce::String& name)
{
    return InstrumentLibrary::instrumentFileIn (ApplicationFolders::getUserInstrumentsFolder(), name);
}

juce::File PluginProcessor::getFactoryInstrumentsFolder()
{
    return ApplicationFolders::getFactoryLibraryFolder().getChildFile ("Factory Instruments");
}

juce::File PluginProcessor::getDeletedInstrumentsFolder()
{
    return ApplicationFolders::getAppDataFolder().getChildFile ("Deleted Instruments");
}

juce::ValueTree PluginProcessor::findOwnSoundSource (const juce::String& instrumentId)
{
    juce::ValueTree found;

    withOwnPlugin ([&] (juce::ValueTree soundSource)
    {
        if (! found.isValid() && soundSource[ids::id].toString() == instrumentId)
            found = soundSource;
    });

    return found;
}

//==============================================================================
PluginProcessor::InstrumentList PluginProcessor::getLibraryInstruments()
{
    const juce::ScopedLock lock (instrumentListLock);

    const auto userFolder = ApplicationFolders::getUserInstrumentsFolder();
    const auto factoryFolder = getFactoryInstrumentsFolder();
    const auto userTime = modificationTimeOf (userFolder);
    const auto factoryTime = modificationTimeOf (factoryFolder);
    const auto now = juce::Time::getMillisecondCounterHiRes();

    if (cachedLibraryListValid && userTime == cachedUserFolderTime && factoryTime == cachedFactoryFolderTime
         && now - cachedLibraryListBuiltMs < (double) instrumentListLifetimeMs)
        return cachedLibraryList;

    auto result = listInstrumentFiles (userFolder);
    const auto userCount = result.size();

    // A user's instrument hides the factory one of the same name
    for (const auto& factory : listInstrumentFiles (factoryFolder))
        if (std::none_of (result.begin(), result.begin() + userCount,
                          [&] (const auto& user) { return user.name == factory.name; }))
            result.add (factory);

    cachedLibraryList = result;
    cachedUserFolderTime = userTime;
    cachedFactoryFolderTime = factoryTime;
    cachedLibraryListBuiltMs = now;
    cachedLibraryListValid = true;
    return result;
}

PluginProcessor::InstrumentList PluginProcessor::listInstruments (int source)
{
    if (source == 0)
        return getLibraryInstruments();

    return listInstrumentFiles (source == 2 ? ApplicationFolders::getUserInstrumentsFolder() : getFactoryInstrumentsFolder());
}

void PluginProcessor::invalidateInstrumentList()
{
    {
        const juce::ScopedLock lock (instrumentListLock);
        cachedLibraryListValid = false;
    }

    if (onInstrumentLibraryChanged != nullptr)
        onInstrumentLibraryChanged();
}

bool PluginProcessor::hasFactoryInstrumentNamed (const juce::String& name)
{
    const auto factory = listInstruments (1);
    return std::any_of (factory.begin(), factory.end(), [&] (const auto& entry) { return entry.name == name; });
}

//==============================================================================
bool PluginProcessor::writeInstrumentFile (const juce::String& instrumentId, const juce::File& target)
{
    juce::ValueTree group;

    for (const auto& child : getOwnPlugin())
    {
        if (child.hasType (ids::GROUP) && findSoundSource (child)[ids::id].toString() == instrumentId)
        {
            group = child;
            break;
        }
    }

    if (! group.isValid())
        return false;

    // The file gets a copy: the playground itself stays as it is
    auto fileTree = PlaygroundModel::makeInstrumentFileTree (group);
    removeSoundSourceRouting (fileTree);

    std::function<void (const juce::ValueTree&)> refreshKits = [&] (const juce::ValueTree& node)
    {
        if (node.hasType (ids::SOUND_SOURCE))
            PlaygroundModel::refreshCurrentKitPreset (node);

        for (const auto& child : node)
            refreshKits (child);
    };

    refreshKits (fileTree);

    PlaygroundModel::PortablePathMemo memo;
    PlaygroundModel::makeSamplePathsPortable (fileTree, ApplicationFolders::getImportedSamplesFolder(),
                                              ApplicationFolders::getFactorySamplesFolder(),
                                              ApplicationFolders::getSessionSamplesFolder(), memo);

    const auto xml = fileTree.createXml();

    if (! FileWriting::replaceFileWithText (target, xml != nullptr ? xml->toString() : juce::String()))
        return false;

    rememberInstrumentFingerprint (instrumentId, target);
    invalidateInstrumentList();
    return true;
}

namespace
{
    /** What a save under a new name tells the user: the instrument it leaves as it was is the user's own file or
        the factory's */
    juce::String savedAsNotice (const juce::String& newName, const juce::String& oldName, bool fromFactory)
    {
        return "Saved as \"" + newName + "\" in your instruments. " + (fromFactory ? "The factory \"" : "Your \"")
                + oldName + "\" is untouched.";
    }
}

juce::String PluginProcessor::findUserCopyName (const juce::ValueTree& soundSource)
{
    const auto name = instrumentNameOf (soundSource);

    if (! cameFromFactory (soundSource) || userInstrumentFile (name).exists() || ! hasFactoryInstrumentNamed (name))
        return {};

    auto candidate = InstrumentLibrary::nameWithSuffix (name, userCopySuffix);

    for (int n = 2; userInstrumentFile (candidate).exists() || hasFactoryInstrumentNamed (candidate); ++n)
        candidate = InstrumentLibrary::nameWithSuffix (name, userCopySuffix + " " + juce::String (n));

    return candidate;
}

juce::File PluginProcessor::makeUserCopyTarget (const juce::String& instrumentId)
{
    auto soundSource = findOwnSoundSource (instrumentId);

    if (! soundSource.isValid())
        return {};

    auto name = instrumentNameOf (soundSource);

    if (const auto candidate = findUserCopyName (soundSource); candidate.isNotEmpty())
    {
        soundSource.setProperty (ids::name, candidate, nullptr);

        if (onUserMessage != nullptr)
            onUserMessage (savedAsNotice (candidate, name, true));

        name = candidate;
    }

    return userInstrumentFile (name);
}

bool PluginProcessor::saveInstrumentToLibrary (const juce::String& instrumentId)
{
    auto soundSource = findOwnSoundSource (instrumentId);
    const auto* baseline = findInstrumentBaseline (instrumentId, soundSource);

    if (baseline == nullptr || ! soundSource.isValid())
        return false;

    const auto name = instrumentNameOf (soundSource);
    auto target = userInstrumentFile (name);
    juce::String newName, message;

    if (target.exists())
    {
        // Only the file the instrument came from is overwritten; another file of that name keeps its content,
        // one that took the place of that file since it was read or written as well
        if (target != baseline->sourceFile || fileVersionOf (target) != baseline->sourceVersion)
        {
            auto candidate = name;

            for (int n = 2; userInstrumentFile (candidate).exists() || (cameFromFactory (soundSource) && hasFactoryInstrumentNamed (candidate)); ++n)
                candidate = InstrumentLibrary::nameWithSuffix (name, " " + juce::String (n));

            newName = candidate;
            message = savedAsNotice (candidate, name, false);
        }
    }
    else if (cameFromFactory (soundSource))
    {
        newName = findUserCopyName (soundSource);

        if (newName.isNotEmpty())
            message = savedAsNotice (newName, name, true);
    }
    else
    {
        return false;
    }

    // The file carries the new name, but the instrument takes it only when the file was written: a save that
    // failed must leave it under the name whose file it came from, or no later save would find that file again
    const auto hadName = soundSource.hasProperty (ids::name);
    const auto oldName = soundSource[ids::name];

    if (newName.isNotEmpty())
    {
        soundSource.setProperty (ids::name, newName, nullptr);
        target = userInstrumentFile (newName);
    }

    target.getParentDirectory().createDirectory();

    if (! writeInstrumentFile (instrumentId, target))
    {
        if (newName.isNotEmpty() && hadName)
            soundSource.setProperty (ids::name, oldName, nullptr);
        else if (newName.isNotEmpty())
            soundSource.removeProperty (ids::name, nullptr);

        return false;
    }

    if (message.isNotEmpty() && onUserMessage != nullptr)
        onUserMessage (message);

    return true;
}

bool PluginProcessor::deleteInstrumentFile (const juce::File& file)
{
    const auto userFolder = ApplicationFolders::getUserInstrumentsFolder();

    if (file == juce::File() || ! file.existsAsFile() || ! file.isAChildOf (userFolder))
        return false;

    // The trash keeps what was deleted in the last 30 days, counted from the deletion
    const auto cutoff = juce::Time::currentTimeMillis() - trashLifetimeMs;

    for (const auto& old : getDeletedInstrumentsFolder().findChildFiles (juce::File::findFiles, false, "*",
                                                                         juce::File::FollowSymlinks::no))
        if (deletionTimeOf (old) < cutoff)
            old.deleteFile();

    undoManager.beginNewTransaction ("Delete instrument");
    const auto moved = undoManager.perform (new DeleteInstrumentAction (*this, file));
    undoManager.beginNewTransaction ({});
    return moved;
}

//==============================================================================
const PluginProcessor::InstrumentBaseline* PluginProcessor::findInstrumentBaseline (const juce::String& instrumentId,
                                                                                    const juce::ValueTree& soundSource) const
{
    if (const auto baseline = instrumentFingerprints.find (instrumentId); baseline != instrumentFingerprints.end())
        return &baseline->second;

    for (const auto& baseline : setAsideBaselines)
        if (soundSource.isValid() && baseline.soundSource == soundSource)
            return &baseline;

    return nullptr;
}

void PluginProcessor::rememberInstrumentFingerprint (const juce::String& instrumentId, const juce::File& sourceFile)
{
    const auto soundSource = findOwnSoundSource (instrumentId);

    if (! soundSource.isValid())
        return;

    // Kept as it was before for a save that follows: where the file came from
    const auto* before = findInstrumentBaseline (instrumentId, soundSource);
    auto kept = before != nullptr ? *before : InstrumentBaseline();

    auto& baseline = instrumentFingerprints[instrumentId];
    baseline = kept;
    baseline.soundSource = soundSource;
    baseline.fingerprint = PlaygroundModel::instrumentFingerprint (soundSource.getParent().getParent());

    if (sourceFile != juce::File())
    {
        baseline.sourceFile = sourceFile;
        baseline.sourceVersion = fileVersionOf (sourceFile);
    }
}

bool PluginProcessor::isInstrumentModified (const juce::String& instrumentId)
{
    const auto soundSource = findOwnSoundSource (instrumentId);
    const auto* baseline = findInstrumentBaseline (instrumentId, soundSource);

    return baseline != nullptr && soundSource.isValid()
            && PlaygroundModel::instrumentFingerprint (soundSource.getParent().getParent()) != baseline->fingerprint;
}

juce::var PluginProcessor::getInstrumentOutputBus (const juce::String& instrumentId)
{
    const auto soundSource = findOwnSoundSource (instrumentId);
    return soundSource.isValid() ? soundSource.getProperty (KitPadIds::outputBus, 0) : juce::var (0);
}

void PluginProcessor::setInstrumentOutputBus (const juce::String& instrumentId, const juce::var& value)
{
    auto soundSource = findOwnSoundSource (instrumentId);

    if (soundSource.isValid() && (int) soundSource.getProperty (KitPadIds::outputBus, 0) != (int) value)
        soundSource.setProperty (KitPadIds::outputBus, value, &undoManager);
}
