#include "PresetUiController.h"
#include "FileWriting.h"
#include "FolderEntries.h"
#include "PresetFile.h"
#include "RealPaths.h"
#include <core/Identifiers.h>

#include <core/ApplicationFolders.h>
#include <core/Identifiers.h>
#include <core/SampleDecoder.h>
#include <core/SamplePaths.h>

#include <set>

namespace
{
    const juce::String untitledName { "untitled" };

    // The longest start of the name that, followed by the suffix and the extension, leaves room for the name of
    // the temporary file a preset is written through
    juce::String nameThatFits (const juce::String& name, const juce::String& suffix, const juce::String& extension)
    {
        return FileWriting::stemThatFits (name, (int) (suffix + extension).getNumBytesAsUTF8()) + suffix;
    }

    const auto& soundType = SoundIds::SOUND;
    const auto& kitSampleType = KitIds::KIT_SAMPLE;
    const auto& samplePathProperty = SoundIds::samplePath;

    bool pathsEqualIgnoringCase (const juce::File& a, const juce::File& b)
    {
        return a.getFullPathName().equalsIgnoreCase (b.getFullPathName());
    }

    int comparePaths (const juce::File& a, const juce::File& b)
    {
        return a.getFullPathName().compareIgnoreCase (b.getFullPathName());
    }

    bool liesInOrIs (const juce::File& file, const juce::File& folder)
    {
        if (folder == juce::File())
            return false;

        const auto folderPath = folder.getFullPathName() + juce::File::getSeparatorString();
        return pathsEqualIgnoringCase (file, folder) || file.getFullPathName().startsWithIgnoreCase (folderPath);
    }

    // Sample paths inside the two libraries become portable, so that a preset survives a move of either library
    void makeSamplePathsPortable (juce::ValueTree tree, const juce::File& presetFolder,
                                  const juce::File& importedSamples, const juce::File& factorySamples)
    {
        if ((tree.hasType (soundType) || tree.hasType (kitSampleType)) && tree.hasProperty (samplePathProperty))
        {
            const auto stored = tree.getProperty (samplePathProperty).toString();
            const auto file = SamplePaths::resolveSamplePath (stored, presetFolder, importedSamples, factorySamples, {});

            if (liesInOrIs (file, importedSamples) || liesInOrIs (file, factorySamples))
                tree.setProperty (samplePathProperty,
                                  SamplePaths::makePortableSamplePath (file, importedSamples, factorySamples), nullptr);
        }

        for (auto child : tree)
            makeSamplePathsPortable (child, presetFolder, importedSamples, factorySamples);
    }

    // The files below the folder, hidden ones and those behind links included, each folder entered once, known by
    // its device and node. A link to a folder around the listed one holds the listed folder again, and that the link again:
    // followed by its name, it listed every preset once more at each level, as deep as paths may go
    void findFilesBelow (const juce::File& folder, std::set<juce::String>& entered, juce::Array<juce::File>& found)
    {
        if (! entered.insert (RealPaths::folderIdentityOf (folder)).second)
            return;

        for (const auto& child : FolderEntries::list (folder))
        {
            if (child.isDirectory)
                findFilesBelow (child.file, entered, found);
            else
                found.add (child.file);
        }
    }

    // Which preset an instance shows is no part of a preset: a preset saved after a project was opened carried the
    // project's preset, and a project saved later with no preset shown named that one again
    void removeSelection (juce::ValueTree& tree)
    {
        for (const auto& selection : { StateIds::selectedPreset, StateIds::presetIsDirty })
            tree.removeProperty (selection, nullptr);
    }

    void replaceTags (juce::ValueTree& tree, const juce::StringArray& tags)
    {
        for (int i = tree.getNumChildren(); --i >= 0;)
            if (tree.getChild (i).hasType (StateIds::TAGS))
                tree.removeChild (i, nullptr);

        juce::ValueTree tagsNode (StateIds::TAGS);

        for (const auto& tag : tags)
            tagsNode.appendChild (juce::ValueTree (StateIds::TAG, { { StateIds::name, tag } }), nullptr);

        tree.appendChild (tagsNode, nullptr);
    }
}

int indexOfFileIgnoringCase (const juce::Array<juce::File>& files, const juce::File& file)
{
    for (int i = 0; i < files.size(); ++i)
        if (pathsEqualIgnoringCase (files.getReference (i), file))
            return i;

    return -1;
}

PresetUiController::PresetUiController (const juce::File& userFolder, const juce::File& factoryFolder,
                                        const juce::String& presetExtension)
    : userPresetsFolder (userFolder),
      factoryPresetsFolder (factoryFolder),
      extension (presetExtension)
{
    browserFolder.assign (factoryFolder.getFullPathName());
    refreshPresetList();
}

PresetUiController::~PresetUiController() = default;

juce::ValueTree PresetUiController::prepareStateForSaving (juce::ValueTree&)
{
    return {};
}

bool PresetUiController::restoreEmbeddedSamples (juce::ValueTree&)
{
    return true;
}

juce::String PresetUiController::getPresetName() const
{
    if (const auto selected = getSelectedPreset())
        return selected->getFileNameWithoutExtension();

    return untitledName;
}

void PresetUiController::setDirty (bool isDirty)
{
    storeDirty (isDirty);
    sendActionMessage (dirtyMessage);
}

std::optional<juce::File> PresetUiController::getSelectedPreset() const
{
    if (const auto path = selectedPreset.get(); path.has_value() && juce::File::isAbsolutePath (*path))
        return juce::File (*path);

    return std::nullopt;
}

std::optional<juce::File> PresetUiController::getBrowsedFolder() const
{
    if (const auto path = browsedFolder.get(); path.has_value() && juce::File::isAbsolutePath (*path))
        return juce::File (*path);

    return std::nullopt;
}

void PresetUiController::refreshPresetList()
{
    presets.clearQuick();

    for (const auto& folder : { factoryPresetsFolder, userPresetsFolder })
    {
        if (! folder.isDirectory())
            continue;

        std::set<juce::String> entered;
        juce::Array<juce::File> files;
        findFilesBelow (folder, entered, files);

        for (const auto& file : files)
        {
            // A named pipe of a preset's name is no preset: reading it would wait for a writer
            if (! PresetFile::isPresetFile (file, extension) || ! SampleDecoder::isRegularFile (file))
                continue;

            auto tree = PresetFile::loadPresetTree (file);
            auto tags = PresetFile::readPresetTags (tree);
            presets.add ({ file, std::move (tree), std::move (tags) });
        }
    }

    std::stable_sort (presets.begin(), presets.end(), [] (const PresetEntry& a, const PresetEntry& b)
    {
        return comparePaths (a.file, b.file) < 0;
    });

    allTags.clear();

    for (const auto& entry : presets)
        for (const auto& tag : entry.tags)
            allTags.addIfNotAlreadyThere (tag);
}

bool PresetUiController::selectPreset (const juce::File& file)
{
    suggestedName.reset();

    if (file == juce::File() || ! file.existsAsFile())
    {
        if (file != juce::File() && file.isDirectory())
            browsedFolder.assign (file.getFullPathName());

        selectedPreset.reset();
        storeDirty (false);
        sendActionMessage (selectedPresetMessage);
        return false;
    }

    auto tree = PresetFile::loadPresetTree (file);

    // A file that is no preset must not reset the playground and then show itself as loaded
    if (! tree.isValid() || ! tree.hasType (StateIds::TAVO))
        return false;

    removeSelection (tree);
    applyPresetState (tree);
    selectedPreset.assign (file.getFullPathName());
    setDirty (false);
    sendActionMessage (selectedPresetMessage);
    return true;
}

int PresetUiController::indexOfPreset (const juce::File& file) const
{
    for (int i = 0; i < presets.size(); ++i)
        if (pathsEqualIgnoringCase (presets.getReference (i).file, file))
            return i;

    return -1;
}

void PresetUiController::insertSorted (PresetEntry entry)
{
    int index = 0;

    while (index < presets.size() && comparePaths (presets.getReference (index).file, entry.file) <= 0)
        ++index;

    presets.insert (index, std::move (entry));
}

bool PresetUiController::savePreset (const juce::File& file, const juce::StringArray& tags)
{
    auto tree = getStateForPreset().createCopy();
    makeSamplePathsPortable (tree, file.getParentDirectory(), ApplicationFolders::getImportedSamplesFolder(),
                             ApplicationFolders::getFactorySamplesFolder());

    // A sample that only the project carries goes into the library with the preset: one that could not be stored
    // there (a full disk) would leave the preset naming a file that only this computer's session samples hold, for
    // as long as they are kept
    const auto samplesStored = restoreEmbeddedSamples (tree);
    removeSelection (tree);
    replaceTags (tree, tags);

    file.getParentDirectory().createDirectory();
    const auto saved = samplesStored && PresetFile::writePresetFile (file, tree);

    if (saved)
    {
        for (auto index = indexOfPreset (file); index >= 0; index = indexOfPreset (file))
            presets.remove (index);

        insertSorted ({ file, tree, tags });

        for (const auto& tag : tags)
            allTags.addIfNotAlreadyThere (tag);

        selectedPreset.assign (file.getFullPathName());
        storeDirty (false);
    }

    sendActionMessage (presetListChangedMessage);
    sendActionMessage (selectedPresetMessage);
    return saved;
}

juce::File PresetUiController::importPresetFile (const juce::File& source)
{
    const auto tree = PresetFile::readPresetArchive (source, ApplicationFolders::getImportedSamplesFolder());

    if (! tree.hasType (StateIds::TAVO))
        return {};

    // Any name the archive could have gives a preset name that can be written, the archive's own cut short
    const auto name = source.getFileNameWithoutExtension();
    auto destination = makePresetPath (nameThatFits (name, {}, extension));

    for (int number = 2; destination.exists(); ++number)
        destination = makePresetPath (nameThatFits (name, " (" + juce::String (number) + ")", extension));

    userPresetsFolder.createDirectory();

    if (! PresetFile::writePresetFile (destination, tree))
        return {};

    refreshPresetList();
    sendActionMessage (presetListChangedMessage);
    return destination;
}

bool PresetUiController::exportPresetArchive (const juce::File& preset, const juce::File& destination)
{
    auto tree = PresetFile::loadPresetTree (preset).createCopy();

    if (! tree.hasType (StateIds::TAVO))
        return false;

    const auto samples = prepareStateForSaving (tree);
    return PresetFile::writePresetArchive (destination, tree, samples);
}

void PresetUiController::saveRestoreState()
{
    storedRestoreState = RestoreState { isDirty(), getSelectedPreset(), getStateForPreset() };
}

void PresetUiController::restoreState()
{
    if (! storedRestoreState.has_value())
        return;

    applyPresetState (storedRestoreState->state);

    if (storedRestoreState->selected.has_value())
        selectedPreset.assign (storedRestoreState->selected->getFullPathName());
    else
        selectedPreset.reset();

    storeDirty (storedRestoreState->dirty);
    sendActionMessage (restoreStateMessage);
}

juce::File PresetUiController::makePresetPath (const juce::String& name) const
{
    return RealPaths::childNamed (userPresetsFolder, name + extension);
}

bool PresetUiController::matchesTagFilter (const juce::StringArray& tags) const
{
    for (const auto& wanted : tagFilter)
        if (! tags.contains (wanted))
            return false;

    return true;
}

juce::Array<juce::File> PresetUiController::getFolderContents (const juce::File& folder) const
{
    juce::Array<juce::File> contents;

    for (const auto& entry : presets)
        if (pathsEqualIgnoringCase (entry.file.getParentDirectory(), folder) && matchesTagFilter (entry.tags))
            contents.add (entry.file);

    if (folder.isDirectory())
    {
        for (const auto& [sub, isDirectory] : FolderEntries::list (folder))
        {
            if (! isDirectory)
                continue;

            for (const auto& entry : presets)
            {
                if (entry.file.getFullPathName().startsWithIgnoreCase (sub.getFullPathName() + juce::File::getSeparatorString())
                    && matchesTagFilter (entry.tags))
                {
                    contents.add (sub);
                    break;
                }
            }
        }
    }

    std::stable_sort (contents.begin(), contents.end(), [] (const juce::File& a, const juce::File& b)
    {
        return comparePaths (a, b) < 0;
    });

    return contents;
}

juce::File PresetUiController::getCurrentRootFolder() const
{
    if (const auto selected = getSelectedPreset())
    {
        for (const auto& root : { factoryPresetsFolder, userPresetsFolder })
            if (liesInOrIs (*selected, root))
                return root;

        return {};
    }

    return getBrowsedFolder().value_or (factoryPresetsFolder);
}

juce::File PresetUiController::getNextPreset() const
{
    return stepFromSelection (1);
}

juce::File PresetUiController::getPreviousPreset() const
{
    return stepFromSelection (-1);
}

bool PresetUiController::canBeSteppedTo (const juce::File& item) const
{
    // selectPreset refuses a file that is no preset: a step onto one would load nothing and leave the selection
    // where it was, so the next step came to the same file again and the presets after it were out of reach
    if (const auto index = indexOfPreset (item); index >= 0)
        return presets.getReference (index).tree.hasType (StateIds::TAVO);

    return true;
}

juce::File PresetUiController::stepFromSelection (int direction) const
{
    const auto items = getFolderContents (getCurrentRootFolder());
    const auto count = items.size();

    if (count == 0)
        return {};

    // No match gives the first item going forward and the last going back
    const auto selected = getSelectedPreset();
    auto index = selected.has_value() ? indexOfFileIgnoringCase (items, *selected) : -1;

    if (direction < 0)
        index = std::max (0, index);

    for (int tried = 0; tried < count; ++tried)
    {
        index = (index + direction + count) % count;

        if (canBeSteppedTo (items.getReference (index)))
            return items.getReference (index);
    }

    return {};
}

PresetUiController::Folders PresetUiController::getFolders() const
{
    return { extension, { userPresetsFolder.getFullPathName(), factoryPresetsFolder.getFullPathName() } };
}

void PresetUiController::setBrowserState (const BrowserState& state)
{
    browserFolder.assign (state.folder.getFullPathName());
    browserTags = state.tags;
}

PresetUiController::BrowserState PresetUiController::getBrowserState() const
{
    const auto path = browserFolder.getOrEmpty();
    return { juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File(), browserTags };
}
