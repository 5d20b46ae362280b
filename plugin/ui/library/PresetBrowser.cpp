/*
 * Shows the preset library as two columns, the root folders and the contents of one folder, below
 * a row of tag buttons that filter it. Clicks and arrow keys lead to navigateTo, which brings the
 * path text, the tag outlines and the columns in line with one target path and then selects that
 * target in the controller. The controller holds the selection and the tag filter, and the browser
 * asks it for folder contents and for the next or previous preset. The constructor saves a restore
 * state before it navigates, cancel goes back to it, and confirm leaves the selection as it is.
 */
#include "PresetBrowser.h"

#include "../../model/PresetFile.h"
#include "../../model/PresetUiController.h"

#include <tavoui/Fonts.h>
#include <tavoui/WindowColours.h>
#include <tavoui/WindowManager.h>

#include <utility>
#include <vector>

namespace preset_browser_detail
{
    // Their order here is their order on screen, ahead of the other tags. One the controller
    // doesn't know gets no button.
    const juce::StringArray builtInTags { "CLEAN", "SYNC", "BASS", "KICK-BASS", "KICK", "FAST-ATTACK", "SOFT-ATTACK" };
    // Known to the controller, but never given a button.
    const juce::StringArray hiddenTags { "factory", "user" };

    constexpr float tagTextHeight = 14.0f;
    constexpr int tagPadding = 16;
    constexpr int tagCornerSize = 3;
    constexpr int contentBottomPadding = 8;

    namespace windowColours = tavoui::WindowColours;
    constexpr juce::uint32 tagOnColour = windowColours::primary;
    // The top byte is the alpha, so this is white at about 8 % opacity.
    constexpr juce::uint32 tagHoverColour = 0x14FFFFFF;
    constexpr juce::uint32 tagCarriedOutline = windowColours::secondaryText;
    constexpr juce::uint32 tagOutline = windowColours::border;
    constexpr juce::uint32 tagOffText = windowColours::secondaryText;
    constexpr juce::uint32 browserOutline = windowColours::border;

    constexpr int margin = 8;
    constexpr int tagAreaMaxHeight = 90;

    juce::Font tagFont()
    {
        return juce::Font (tavoui::embeddedTypeface()).withHeight (tagTextHeight);
    }

    juce::String withoutTagMarks (const juce::String& text)
    {
        // Strips any run of # and spaces at the start: "# BASS" becomes "BASS". Button texts go
        // through this before they are compared with a preset's tags or put in the filter.
        return text.trimCharactersAtStart ("# ");
    }

    // A path as a file; an empty text (or one that names no absolute path) is no file
    juce::File fileOf (const juce::String& path)
    {
        return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    }

    // The folder a path lies in: the path itself for the root, the path when it has no separator
    juce::String parentOf (const juce::String& path)
    {
        const auto separator = juce::File::getSeparatorString();
        const int last = path.lastIndexOf (separator);

        if (last < 0)
            return path;
        // "/a" has its only separator at 0, and cutting there would leave an empty text. "/" gives
        // itself, as does a path without a separator, and that is how the climb in navigateTo
        // knows it has reached the top.
        if (last == 0)
            return separator;
        return path.substring (0, last);
    }

    juce::StringArray pathsOf (const juce::Array<juce::File>& files)
    {
        juce::StringArray paths;
        for (const auto& file : files)
            paths.add (file.getFullPathName());
        return paths;
    }

    // The preset is loaded again on each call. An empty path, a folder or a missing file gives no
    // tags.
    juce::StringArray tagsOfPreset (const juce::String& path)
    {
        const auto file = fileOf (path);
        if (path.isEmpty() || file.isDirectory() || ! file.exists())
            return {};
        return PresetFile::readPresetTags (PresetFile::loadPresetTree (file));
    }
}

using namespace preset_browser_detail;

bool MyViewport::keyPressed (const juce::KeyPress& key)
{
    // With keys disabled this returns false, so the key press goes on to the parent components and
    // does not scroll.
    return keysEnabled && juce::Viewport::keyPressed (key);
}

//==============================================================================
TagSelector::TagButton::TagButton (TagSelector& selector, const juce::String& tag)
    : juce::ToggleButton (tag), owner (selector)
{
    setClickingTogglesState (true);

    // The keys belong to the browser: a tag with the focus would take Return, toggling itself instead of confirming
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
}

// Shows two independent states: the fill says the tag is selected in the filter, the brighter
// outline that the current preset carries it.
void TagSelector::TagButton::paintButton (juce::Graphics& g, bool isMouseOverButton, bool)
{
    const auto bounds = getLocalBounds().toFloat();
    const bool on = getToggleState();

    if (on || isMouseOverButton)
    {
        g.setColour (juce::Colour (on ? tagOnColour : tagHoverColour));
        g.fillRoundedRectangle (bounds, (float) tagCornerSize);
    }

    const bool carried = owner.getPresetTags().contains (withoutTagMarks (getButtonText()));
    g.setColour (juce::Colour (carried ? tagCarriedOutline : tagOutline));
    g.drawRoundedRectangle (1.0f, 1.0f, juce::jmax (0.0f, bounds.getWidth() - 2.0f),
                            juce::jmax (0.0f, bounds.getHeight() - 2.0f), (float) tagCornerSize, 1.0f);

    g.setColour (on ? juce::Colours::white : juce::Colour (tagOffText));
    g.setFont (tagFont());
    g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centred, true);
}

//==============================================================================
TagSelector::TagSelector (PresetUiController& presetController, const juce::StringArray& selectedTags)
    : controller (presetController)
{
    // The viewport must not delete the content, which is a member of this class.
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (true, false);
    viewport.setScrollBarThickness (scrollBarWidth);
    addAndMakeVisible (viewport);

    buildTagButtons (selectedTags);
}

TagSelector::~TagSelector()
{
    // The buttons belong to tagButtons and are only shown by content, so they are detached while
    // both still exist.
    content.removeAllChildren();
}

// Makes one button per tag: first the built-in ones in their fixed order, then the others in the
// controller's order, with duplicates dropped. Known tags user, KICK, warm, BASS, warm give BASS,
// KICK, warm.
void TagSelector::buildTagButtons (const juce::StringArray& selectedTags)
{
    content.removeAllChildren();
    tagButtons.clear();

    juce::StringArray known;
    for (const auto& tag : controller.allTags)
        if (! hiddenTags.contains (tag))
            known.add (tag);

    juce::StringArray shown;
    for (const auto& tag : builtInTags)
        if (known.contains (tag))
            shown.add (tag);
    for (const auto& tag : known)
        if (! shown.contains (tag))
            shown.add (tag);

    for (const auto& tag : shown)
    {
        auto* button = tagButtons.add (std::make_unique<TagButton> (*this, tag));
        button->setToggleState (selectedTags.contains (tag), juce::dontSendNotification);
        button->onClick = [this]
        {
            // onChange takes a reference it may write to, so the tags need a named variable.
            auto tags = getSelectedTags();
            onChange (tags);
        };
        content.addAndMakeVisible (button);
    }

    resized();
}

// The result follows the order of the buttons, not the order in which they were clicked.
juce::StringArray TagSelector::getSelectedTags() const
{
    juce::StringArray tags;
    for (const auto* button : tagButtons)
        if (button->getToggleState())
            tags.add (withoutTagMarks (button->getButtonText()));
    return tags;
}

// Changes the outlines only, not which tags are selected. The buttons read presetTags while
// painting, hence the repaint.
void TagSelector::setPresetTags (const juce::StringArray& tags)
{
    presetTags = tags;
    for (auto* button : tagButtons)
        button->repaint();
}

void TagSelector::resized()
{
    viewport.setBounds (getLocalBounds());

    // The scroll bar's width is kept free whether or not it shows, so its appearance cannot change
    // how the rows break.
    const int usable = juce::jmax (0, viewport.getWidth() - scrollBarWidth);
    const auto font = tagFont();

    // Rows of buttons, each as wide as its text: a button that would overflow a row that holds any starts the next
    std::vector<std::vector<std::pair<TagButton*, int>>> rows;
    int rowWidth = 0;

    for (auto* button : tagButtons)
    {
        const int width = font.getStringWidth (button->getButtonText()) + tagPadding;

        // With 100 px usable and widths of 40, 50 and 30, the first two share a row (90) and the
        // third would make 120, so it starts the next.
        if (rows.empty() || (! rows.back().empty() && rowWidth + width > usable))
        {
            rows.emplace_back();
            rowWidth = 0;
        }

        rows.back().emplace_back (button, width);
        rowWidth += width;
    }

    for (size_t row = 0; row < rows.size(); ++row)
    {
        int width = 0;
        for (const auto& [button, buttonWidth] : rows[row])
            width += buttonWidth;

        // Centres the row: 90 px of buttons in 100 start at x = 5. A tag wider than the usable
        // width has a row to itself and a negative x, which cuts it on both sides.
        int x = (usable - width) / 2;
        for (const auto& [button, buttonWidth] : rows[row])
        {
            button->setBounds (x, (int) row * rowHeight, buttonWidth, rowHeight);
            x += buttonWidth;
        }
    }

    content.setSize (usable, rowHeight * (int) rows.size() + contentBottomPadding);
}

//==============================================================================
PresetBrowser::PresetBrowser (PresetUiController& presetController)
    : controller (presetController),
      tagSelector (presetController, presetController.tagFilter)
{
    tagSelector.onChange = [this] (juce::StringArray& tags) { tagsChanged (tags); };
    addAndMakeVisible (tagSelector);

    createColumns();

    // Cancel brings back what was playing before the browser opened
    controller.saveRestoreState();

    // navigateTo selects a preset in the controller, so the restore state has to be saved and the
    // columns have to exist by this point.
    const auto selected = controller.getSelectedPreset();
    if (selected.has_value() && selected->existsAsFile())
    {
        selectedFile.assign (selected->getFullPathName());
        navigateTo (selected->getFullPathName());
    }
    else
    {
        navigateTo (controller.getFactoryPresetsFolder().getFullPathName());
    }

    cancelButton.onClick = [this] { cancel(); };
    confirmButton.onClick = [this] { confirm(); };
    revealButton.onClick = [this] { reveal(); };
}

PresetBrowser::~PresetBrowser() = default;

// The first column is filled here once with the two root folders; the second stays empty until
// navigateTo gives it a folder.
void PresetBrowser::createColumns()
{
    auto* roots = columns.add (std::make_unique<PresetFileViewer> (controller));
    roots->files = { controller.getFactoryPresetsFolder().getFullPathName(),
                     controller.getUserPresetsFolder().getFullPathName() };
    roots->rebuildItems();

    columns.add (std::make_unique<PresetFileViewer> (controller));

    for (int index = 0; index < numColumns; ++index)
    {
        auto* column = columns[index];

        // The handlers look up onFileChosen when they run, not now, so it can be assigned further
        // down. Clicks and steps in a column thus take the same route.
        column->onItemClicked = [column] (PresetItem* item) { column->onFileChosen (fileOf (item->path)); };
        column->onNext = [this, column] { column->onFileChosen (controller.getNextPreset()); };
        column->onPrevious = [this, column] { column->onFileChosen (controller.getPreviousPreset()); };
        column->onConfirm = [this] { confirm(); };
        column->onCancel = [this] { cancel(); };

        if (index == 0)
            column->onFileChosen = [this] (juce::File file) { chooseFromRoots (file); };
        else
            column->onFileChosen = [this] (juce::File file) { chooseFromFolder (file); };

        addAndMakeVisible (column);
    }
}

void PresetBrowser::chooseFromRoots (const juce::File& file)
{
    // A root folder opens on its first entry, which plays when it is a preset
    if (file.isDirectory())
    {
        const auto contents = controller.getFolderContents (file);
        if (! contents.isEmpty())
        {
            navigateTo (contents.getFirst().getFullPathName());
            return;
        }
    }

    // Reached for an empty root folder, which is then shown without entries.
    navigateTo (file.getFullPathName());
}

void PresetBrowser::chooseFromFolder (const juce::File& file)
{
    // navigateTo records files only; here a chosen folder is recorded as well. reveal finds no
    // file under that path and falls back to currentFolder.
    selectedFile.assign (file.getFullPathName());
    navigateTo (file.getFullPathName());
}

// Takes the path of a preset or of a folder. A preset shows its parent folder with the preset
// chosen, a folder shows its contents with nothing chosen.
void PresetBrowser::navigateTo (const juce::String& target)
{
    const auto targetFile = fileOf (target);
    const bool isFolder = targetFile.isDirectory();

    if (! isFolder)
        selectedFile.assign (target);

    tagSelector.setPresetTags (tagsOfPreset (target));

    const auto folder = isFolder ? target : parentOf (target);
    currentFolder = folder;
    pathLabel.setText (target, juce::dontSendNotification);

    const auto factory = controller.getFactoryPresetsFolder().getFullPathName();
    const auto user = controller.getUserPresetsFolder().getFullPathName();
    const auto isRoot = [&] (const juce::String& path)
    {
        return path.equalsIgnoreCase (factory) || path.equalsIgnoreCase (user);
    };

    // Only a root folder itself moves the choice in the left column; for a subfolder that column
    // is left as it is.
    if (isRoot (folder))
        columns[0]->selectFile (folder);

    // (folder, child) pairs from the target up to its root folder, or to the top of the file system outside both
    std::vector<std::pair<juce::String, juce::String>> chain { { folder, targetFile.existsAsFile() ? target : juce::String() } };
    // For /lib/Factory/Bass/a with the root /lib/Factory the chain becomes (/lib, Factory),
    // (Factory, Bass), (Bass, a). The root is tested after its own pair is inserted, so it appears
    // as a child too. Outside both roots the loop ends where a path is its own parent.
    for (auto current = folder;;)
    {
        const auto parent = parentOf (current);
        if (parent.equalsIgnoreCase (current))
            break;

        chain.insert (chain.begin(), { parent, current });
        if (isRoot (current))
            break;

        current = parent;
    }

    // Matched from the right: the folder column shows the last pair, the target's folder with the target chosen
    int pair = (int) chain.size() - 1;
    for (int index = numColumns - 1; index >= 1; --index)
    {
        auto& column = *columns[index];

        // With two columns this happens when the chain has a single pair, as for a folder at the
        // top of the file system. The column is then emptied.
        if (pair < index)
        {
            column.setFolder ({});
            column.files.clear();
            column.rebuildItems();
            continue;
        }

        const auto& [pairFolder, child] = chain[(size_t) pair];
        // A folder already on show is not listed again and keeps its scroll position; only the
        // choice changes. Code that changes what the list should hold, such as tagsChanged, must
        // therefore refill the column itself.
        if (! column.getFolder().equalsIgnoreCase (pairFolder))
        {
            column.setFolder (pairFolder);
            column.files = pathsOf (controller.getFolderContents (fileOf (pairFolder)));
            column.rebuildItems();
            column.selectFile (child);
            column.scrollToFile (child);
        }
        else
        {
            column.selectFile (child);
        }

        --pair;
    }

    // The target is handed over even when it is a folder.
    controller.selectPreset (targetFile);
}

void PresetBrowser::tagsChanged (juce::StringArray& tags)
{
    // Set before the calls below, which list the folder, test the preset and look for the next one
    // under the new filter.
    controller.tagFilter = tags;
    controller.sendActionMessage (PresetUiController::selectedTagsMessage);

    const auto selected = controller.getSelectedPreset();
    if (! selected.has_value())
    {
        navigateTo (currentFolder);
        return;
    }

    const auto preset = *selected;
    auto& folderColumn = *columns[1];

    // Refilled by hand, because navigateTo would see the same folder and keep the old list.
    if (preset.isDirectory())
        folderColumn.files = pathsOf (controller.getFolderContents (preset));
    else if (preset.existsAsFile())
        folderColumn.files = pathsOf (controller.getFolderContents (preset.getParentDirectory()));
    folderColumn.rebuildItems();

    // A preset that still passes the filter stays selected, and navigating to it again chooses it
    // in the refilled column. Otherwise the next preset takes its place, and if there is none,
    // only the tag outlines are cleared.
    if (controller.matchesTagFilter (tagsOfPreset (preset.getFullPathName())))
    {
        navigateTo (preset.getFullPathName());
        return;
    }

    const auto next = controller.getNextPreset();
    if (next != juce::File())
        navigateTo (next.getFullPathName());
    else
        tagSelector.setPresetTags ({});
}

bool PresetBrowser::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // A key with one of these modifiers is not consumed and goes on to the parent components.
    if (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown())
        return false;

    const auto selection = controller.getSelectedPreset();
    const auto code = key.getKeyCode();

    if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey)
    {
        if (selection.has_value())
        {
            const auto step = code == juce::KeyPress::upKey ? controller.getPreviousPreset() : controller.getNextPreset();
            navigateTo (step.getFullPathName());
        }
        else
        {
            const auto& user = controller.getUserPresetsFolder();
            // With nothing selected both arrows do the same and switch between the roots: from the
            // user folder to the factory folder, from anywhere else to the user folder.
            const auto other = currentFolder.equalsIgnoreCase (user.getFullPathName())
                                   ? controller.getFactoryPresetsFolder() : user;
            navigateTo (other.getFullPathName());
        }
        return true;
    }

    if (code == juce::KeyPress::leftKey)
    {
        // Goes up one level from the selection: from a preset to its folder, from a folder to its
        // parent.
        if (selection.has_value() && *selection != juce::File())
            navigateTo (selection->getParentDirectory().getFullPathName());
        return true;
    }

    if (code == juce::KeyPress::rightKey)
    {
        // Acts only while nothing is selected. The key counts as used either way, so no parent
        // component reacts to it.
        if (! selection.has_value())
            navigateTo (controller.getNextPreset().getFullPathName());
        return true;
    }

    // Both close the window: nothing of the browser is touched after them
    if (code == juce::KeyPress::escapeKey)
    {
        cancel();
        return true;
    }

    if (code == juce::KeyPress::returnKey)
    {
        confirm();
        return true;
    }

    return false;
}

// Stores the folder and the tags as they stand, and calls onClose last because the browser may be
// gone afterwards.
void PresetBrowser::confirm()
{
    controller.setBrowserState ({ fileOf (currentFolder), tagSelector.getSelectedTags() });
    onClose();
}

// The browser state is written after restoreState, so the folder and tags of this visit are what
// remains, even though the selection goes back.
void PresetBrowser::cancel()
{
    controller.restoreState();
    controller.setBrowserState ({ fileOf (currentFolder), tagSelector.getSelectedTags() });
    onClose();
}

void PresetBrowser::reveal()
{
    // The file last chosen, else the folder shown
    const auto chosen = fileOf (selectedFile.getOrEmpty());
    const auto target = chosen.existsAsFile() ? chosen : fileOf (currentFolder);

    // Does nothing when neither path exists, for example when currentFolder is empty.
    if (target.exists())
        target.revealToUser();
}

void PresetBrowser::resized()
{
    const int width = getWidth();
    const int height = getHeight();
    // At 600 x 400 the tag area is 90 high and the selector gets 584 x 74 inside its margins. The
    // columns start at x = 8 and x = 308, each 284 wide and 294 high, from y = 98.
    const int tagArea = juce::jmin (height, tagAreaMaxHeight);

    tagSelector.setBounds (margin, margin, juce::jmax (width - 2 * margin, 0), juce::jmax (tagArea - 2 * margin, 0));

    // Each column takes half the width, less its margins
    const int slot = width / 2;
    for (int index = 0; index < numColumns; ++index)
    {
        const int used = index * slot;
        columns[index]->setBounds (margin + used, tagArea + margin,
                                   juce::jmax (juce::jmin (width - used, slot) - 2 * margin, 0),
                                   juce::jmax (height - tagArea - 2 * margin, 0));
    }
}

// Drawn after the children, so that none of them can cover the outline.
void PresetBrowser::paintOverChildren (juce::Graphics& g)
{
    g.setColour (juce::Colour (browserOutline));
    g.drawRect (getLocalBounds(), 1);
}

//==============================================================================
tavoui::WindowPresetBrowser* openPresetBrowserWindow (tavoui::WindowManager& windowManager,
                                                      PresetUiController& controller)
{
    // The browser shows the folders as they are now, with what other instances of the library saved, renamed or
    // deleted since the list was last made
    controller.refreshPresetList();
    // Sent after the refresh, so listeners that read the list find the new one. Both steps come
    // before the browser is built, since its constructor already lists a folder.
    controller.sendActionMessage (PresetUiController::presetListChangedMessage);
    return windowManager.openWindow<tavoui::WindowPresetBrowser> (std::make_unique<PresetBrowser> (controller));
}
