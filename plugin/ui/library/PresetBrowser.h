#pragma once

#include "PresetFileViewer.h"

#include "../../model/AtomicOptionalString.h"

#include <tavoui/WindowPresetBrowser.h>

#include <functional>

class PresetUiController;

namespace tavoui
{
    class WindowManager;
}

/** A viewport whose own key handling can be switched off */
class MyViewport : public juce::Viewport
{
public:
    bool keysEnabled = true;

    bool keyPressed (const juce::KeyPress& key) override;
};

/** The tag filter across the top of the preset browser: one toggle button per tag of the presets, in centred rows
    that scroll vertically. The buttons of the tags that the preset last navigated to carries are outlined. */
class TagSelector : public juce::Component
{
public:
    class TagButton : public juce::ToggleButton
    {
    public:
        TagButton (TagSelector& owner, const juce::String& tag);

        void paintButton (juce::Graphics&, bool isMouseOverButton, bool isButtonDown) override;

    private:
        TagSelector& owner;
    };

    TagSelector (PresetUiController& controller, const juce::StringArray& selectedTags);
    ~TagSelector() override;

    void resized() override;

    /** The texts of the toggled buttons in button order, without leading "#" and spaces */
    juce::StringArray getSelectedTags() const;

    /** The tags of the preset last navigated to, outlined; repaints the buttons */
    void setPresetTags (const juce::StringArray& tags);
    const juce::StringArray& getPresetTags() const noexcept { return presetTags; }

    /** Builds a button for every known tag, the built-in ones first, toggled on for the selected tags */
    void buildTagButtons (const juce::StringArray& selectedTags);

    const juce::OwnedArray<TagButton>& getButtons() const noexcept { return tagButtons; }
    MyViewport& getViewport() noexcept { return viewport; }
    juce::Component& getContent() noexcept { return content; }

    /** Called after every click on a tag button, with the selected tags */
    std::function<void (juce::StringArray&)> onChange = [] (juce::StringArray&) {};

    static constexpr int rowHeight = 32;
    static constexpr int scrollBarWidth = 16;

private:
    juce::Component content;
    MyViewport viewport;
    juce::StringArray presetTags;
    juce::OwnedArray<TagButton> tagButtons;
    PresetUiController& controller;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TagSelector)
};

/** Chooses a preset by folder and by tag: the tag filter over two columns, the two preset root folders on the left
    and what the current folder holds on the right. A chosen preset is loaded at once, so that it is heard while
    browsing; Confirm keeps it, Cancel brings back the state from before the browser opened. Message thread only. */
class PresetBrowser : public tavoui::PresetBrowserView
{
public:
    explicit PresetBrowser (PresetUiController& controller);
    ~PresetBrowser() override;

    /** Moves both columns, the path label and the tag highlight to a file or folder, and selects it */
    void navigateTo (const juce::String& target);

    /** The tag filter changed to these tags */
    void tagsChanged (juce::StringArray& tags);

    void paintOverChildren (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    PresetFileViewer& getColumn (int index) noexcept { return *columns[index]; }
    TagSelector& getTagSelector() noexcept          { return tagSelector; }
    juce::String getSelectedFile() const             { return selectedFile.getOrEmpty(); }
    const juce::String& getCurrentFolder() const noexcept { return currentFolder; }

    static constexpr int numColumns = 2;

private:
    void createColumns();
    void chooseFromRoots (const juce::File& file);
    void chooseFromFolder (const juce::File& file);
    void confirm();
    void cancel();
    void reveal();

    PresetUiController& controller;
    AtomicOptionalString selectedFile;
    juce::String currentFolder;
    juce::OwnedArray<PresetFileViewer> columns;
    TagSelector tagSelector;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBrowser)
};

/** Shows the preset browser window for the controller in the editor's window manager, in place of any window it
    shows; the new window */
tavoui::WindowPresetBrowser* openPresetBrowserWindow (tavoui::WindowManager& windowManager,
                                                      PresetUiController& controller);
