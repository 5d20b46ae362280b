#pragma once

#include "AtomicOptionalString.h"

#include <juce_events/juce_events.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <optional>

/** The processor's preset model: the two preset folders and the sorted list of every preset with its tags, which
    preset is selected and whether the playground changed since (the dirty flag), saving, stepping and one restore
    point. The processor derives from it and gives it the state through four virtual operations.

    Everything runs on the message thread, except that the selected preset, the browsed folder, the suggested name
    and the dirty flag may be read from any thread (they are replaced atomically). Listeners hear "dirty",
    "selected-preset", "restore-state" and "preset-list-changed" through the action broadcaster, and
    "selected-tags" when a browser changes the tag filter. */
class PresetUiController : public juce::ActionBroadcaster
{
public:
    static inline const juce::String dirtyMessage { "dirty" };
    static inline const juce::String selectedPresetMessage { "selected-preset" };
    static inline const juce::String restoreStateMessage { "restore-state" };
    static inline const juce::String presetListChangedMessage { "preset-list-changed" };
    static inline const juce::String selectedTagsMessage { "selected-tags" };

    struct PresetEntry
    {
        juce::File file;
        juce::ValueTree tree;
        juce::StringArray tags;
    };

    struct RestoreState
    {
        bool dirty = false;
        std::optional<juce::File> selected;
        juce::ValueTree state;
    };

    /** What a preset browser is built from: the preset file extension and the folders it browses */
    struct Folders
    {
        juce::String extension;
        juce::StringArray folders;
    };

    struct BrowserState
    {
        juce::File folder;
        juce::StringArray tags;
    };

    /** Scans both folders for presets */
    PresetUiController (const juce::File& userPresetsFolder, const juce::File& factoryPresetsFolder,
                        const juce::String& extension);

    ~PresetUiController() override;

    /** A copy of the current state to be stored in a preset */
    virtual juce::ValueTree getStateForPreset() = 0;

    /** Makes a preset tree (of type "TAVO") the current state */
    virtual void applyPresetState (const juce::ValueTree& preset) = 0;

    /** The embedded samples of a preset tree, rewriting its sample paths to the embedded form; none here */
    virtual juce::ValueTree prepareStateForSaving (juce::ValueTree& preset);

    /** Turns the embedded samples a tree refers to into library files and points the tree at them; nothing here.
        False when one of them could not be stored. */
    virtual bool restoreEmbeddedSamples (juce::ValueTree& preset);

    /** The selected preset's file name without extension, "untitled" without a selection */
    virtual juce::String getPresetName() const;

    /** Stores the flag and always tells the listeners ("dirty") */
    virtual void setDirty (bool isDirty);

    bool isDirty() const noexcept { return dirty.load() != 0; }

    /** Rebuilds the preset list and every tag from both folders; sends nothing */
    void refreshPresetList();
    void scanPresetFiles() { refreshPresetList(); }

    /** An empty path or a folder selects nothing (a folder becomes the browsed folder) and lowers the dirty flag.
        A preset file is applied and selected only when it reads as a "TAVO" tree; a file that does not leaves
        the state and the selection as they were and gives false. "selected-preset" follows every change. */
    bool selectPreset (const juce::File& file);

    /** Saves the current state with portable sample paths and the tags as the file, through a temporary file.
        On success the file is listed and selected and the flag lowered; a failed save changes nothing and gives
        false. "preset-list-changed" and "selected-preset" follow in both cases. */
    bool savePreset (const juce::File& file, const juce::StringArray& tags);

    /** Copies a preset or preset archive into the user presets folder ("Name (2).preset" beside an existing
        one), its carried samples into the imported samples; the new file, or an empty File when the preset or
        any of its samples could not be read whole or stored (no preset is written then) */
    juce::File importPresetFile (const juce::File& source);

    /** Writes a preset with the samples it uses as a preset archive */
    bool exportPresetArchive (const juce::File& preset, const juce::File& destination);

    void saveRestoreState();
    void restoreState();
    bool hasRestoreState() const { return storedRestoreState.has_value(); }

    juce::File makePresetPath (const juce::String& name) const;

    /** The listed presets in a folder that pass the tag filter, and its subfolders holding such presets, sorted */
    juce::Array<juce::File> getFolderContents (const juce::File& folder) const;
    bool matchesTagFilter (const juce::StringArray& tags) const;

    /** The entry after (before) the selected preset in its root folder's listing, wrapping; listed files that do
        not read as presets are stepped over. An empty File when nothing is left to step to. */
    juce::File getNextPreset() const;
    juce::File getPreviousPreset() const;
    juce::File getCurrentRootFolder() const;

    /** The extension and the user and factory preset folders, in that order */
    Folders getFolders() const;

    void setBrowserState (const BrowserState& state);
    BrowserState getBrowserState() const;

    std::optional<juce::File> getSelectedPreset() const;
    std::optional<juce::File> getBrowsedFolder() const;

    const juce::Array<PresetEntry>& getPresets() const noexcept { return presets; }
    const juce::File& getUserPresetsFolder() const noexcept     { return userPresetsFolder; }
    const juce::File& getFactoryPresetsFolder() const noexcept  { return factoryPresetsFolder; }
    const juce::String& getExtension() const noexcept           { return extension; }

    /** The selected preset's path; assign() selects a preset without loading it or telling anybody */
    AtomicOptionalString selectedPreset;

    /** The name proposed for a generated playground; cleared by selectPreset */
    AtomicOptionalString suggestedName;

    /** Tags a listed preset must all carry in getFolderContents; empty = no filter */
    juce::StringArray tagFilter;

    /** Every tag of the listed presets, each once, in list order */
    juce::StringArray allTags;

protected:
    /** The flag alone, without telling anybody */
    void storeDirty (bool isDirty) noexcept { dirty.store (isDirty ? 1 : 0); }

private:
    void insertSorted (PresetEntry entry);
    int indexOfPreset (const juce::File& file) const;
    bool canBeSteppedTo (const juce::File& item) const;
    juce::File stepFromSelection (int direction) const;

    const juce::File userPresetsFolder;
    const juce::File factoryPresetsFolder;
    const juce::String extension;

    juce::Array<PresetEntry> presets;   // sorted by full path, without regard to case
    AtomicOptionalString browsedFolder;
    std::atomic<int> dirty { 0 };
    std::optional<RestoreState> storedRestoreState;

    AtomicOptionalString browserFolder;
    juce::StringArray browserTags;

    JUCE_DECLARE_NON_COPYABLE (PresetUiController)
};

/** The index of the file in the array, paths compared without regard to case; -1 when absent */
int indexOfFileIgnoringCase (const juce::Array<juce::File>& files, const juce::File& file);
