/*
 * Builds a scrolling column of preset and folder rows and copies dropped files into the folder it
 * shows. Paths listed by the controller go into files, and rebuildItems turns them into rows that
 * the viewer owns and the container lays out. A click travels from the row through the container
 * and the viewer to the owner by callbacks, each looked up when it is called. Wheel, thumb and
 * selection all scroll by moving the container, and the scroll bar listens to the container to
 * place its thumb. After a drop the controller must rescan before the column lists its folder
 * again.
 */
#include "PresetFileViewer.h"

#include <model/FileWriting.h>
#include <model/FolderEntries.h>
#include <model/PresetFile.h>
#include <model/PresetUiController.h>
#include <model/RealPaths.h>
#include <core/Identifiers.h>
#include <core/SampleDecoder.h>
#include <tavoui/Fonts.h>
#include <tavoui/WindowColours.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace preset_list_colours
{
    const juce::Colour selectedFill   { tavoui::WindowColours::primary };
    // White with an alpha of 20 out of 255, so the hovered row is lightened by about 8 percent.
    const juce::Colour hoverFill      { 0x14ffffff };
    const juce::Colour separator      { tavoui::WindowColours::border };
    const juce::Colour idleText       { tavoui::WindowColours::secondaryText };
    const juce::Colour emptyText      { tavoui::WindowColours::mutedText };
    const juce::Colour thumb          { tavoui::WindowColours::scrollThumb };
    // 51 out of 255, a fifth of full opacity, so the rows stay readable under the drop highlight.
    const juce::uint8 dropFillAlpha   = 0x33;
}

namespace preset_list_detail
{
    using RealPaths::realPathOf;

    // A callback that passes the call on to the owner's callback as it is when called, if it is set by then
    std::function<void()> forwardTo (std::function<void()>& target)
    {
        // Captures the member by reference, so a callback that the owner sets or replaces later is
        // still the one called. The object that holds the target must therefore outlive the
        // returned function.
        return [&target]
        {
            if (target)
                target();
        };
    }

    // Both paths get a trailing separator, so that only whole folder names match: "/a/bc/" does
    // not start with "/a/b/", while "/a/b/c/" and "/a/b/" itself do. Upper and lower case count as
    // equal.
    bool liesInOrIs (const juce::String& path, const juce::String& folder)
    {
        return juce::File::addTrailingSeparator (path).startsWithIgnoreCase (juce::File::addTrailingSeparator (folder));
    }

    // The folder's entries into the copy folder, and those of its subfolders, links followed. A folder on the way
    // in, reached again through a link, is not entered again (the copy gets its name, empty): through a link to
    // itself or to a folder around it, each level copied would be found once more below itself. Nor is what the
    // copy already holds, reached through a link to a folder around the destination.
    bool copyEntriesInto (const juce::File& folder, const juce::File& copyFolder, const juce::String& copyArea,
                          std::vector<juce::String>& foldersOnTheWay)
    {
        // The resolved path is compared, since the same folder can be reached under different
        // names through links.
        const auto real = realPathOf (folder);

        // Reports success, so that a link back to a surrounding folder does not end the copying of
        // everything else.
        if (std::find (foldersOnTheWay.begin(), foldersOnTheWay.end(), real) != foldersOnTheWay.end())
            return true;

        foldersOnTheWay.push_back (real);

        for (const auto& [found, isDirectory] : FolderEntries::list (folder))
        {
            if (liesInOrIs (realPathOf (found), copyArea))
                continue;

            // Only folders and regular files are copied: a named pipe would be opened and waited on, with the
            // message thread, until something wrote to it, and a socket or a device has no content to copy
            if (! isDirectory && ! SampleDecoder::isRegularFile (found))
                continue;

            const auto copy = RealPaths::childNamed (copyFolder, found.getFileName());

            // The first failure ends the whole copy and is passed up through every level; entries
            // copied before it stay in the destination. The list of folders is not unwound then,
            // as it is dropped along with the copy.
            if (isDirectory ? ! (copy.createDirectory() && copyEntriesInto (found, copy, copyArea, foldersOnTheWay))
                            : ! FileWriting::replaceFileWithCopy (copy, found))
                return false;
        }

        // The list holds the folders around the current one, not all those visited. Two links side
        // by side to the same folder are thus both copied in full.
        foldersOnTheWay.pop_back();
        return true;
    }

    // The folder's files and subfolders into the destination; a file there of the same name is replaced only by
    // a whole copy, never deleted first
    bool copyFolderInto (const juce::File& source, const juce::File& destination)
    {
        // A destination folder that already exists counts as created, so the source is merged into
        // it and files there with other names are left as they are.
        if (! source.isDirectory() || ! destination.createDirectory())
            return false;

        std::vector<juce::String> foldersOnTheWay;
        // The destination is resolved after it has been created, so that it exists by the time
        // links on its path are followed.
        return copyEntriesInto (source, destination, realPathOf (destination), foldersOnTheWay);
    }
}

using preset_list_detail::copyFolderInto;
using preset_list_detail::liesInOrIs;
using RealPaths::realPathOf;
using preset_list_detail::forwardTo;

//==============================================================================
PresetItem::PresetItem (const juce::String& fullPath)
    : path (fullPath),
      font (juce::Font (tavoui::embeddedTypeface()).withHeight (fontHeight))
{
    setWantsKeyboardFocus (true);
}

PresetItem::~PresetItem() = default;

juce::String PresetItem::displayNameOf (const juce::String& fullPath)
{
    return fullPath.isEmpty() ? juce::String() : juce::File (fullPath).getFileNameWithoutExtension();
}

void PresetItem::mouseEnter (const juce::MouseEvent&)
{
    hover = true;
    repaint();
}

void PresetItem::mouseExit (const juce::MouseEvent&)
{
    hover = false;
    repaint();
}

void PresetItem::mouseDown (const juce::MouseEvent&)
{
    // A null image would make the framework drag a snapshot of the row; the row itself stays the only picture
    const juce::Image noPicture (juce::Image::ARGB, 1, 1, true);
    // The row is its own drag container, so shouldDropFilesWhenDraggedExternally is asked of this
    // same row, which then supplies its path.
    startDragging (dragDescription, this, juce::ScaledImage (noPicture, 1.0), false);
}

void PresetItem::mouseUp (const juce::MouseEvent&)
{
    if (onClick)
        onClick (this);
}

void PresetItem::mouseDoubleClick (const juce::MouseEvent&)
{
    // The row is chosen before the confirmation goes out, so that whoever hears onConfirm already
    // knows which row is meant.
    if (onClick)
        onClick (this);

    if (onConfirm)
        onConfirm();
}

void PresetItem::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Passed from row to container to viewer, where the scrolling is done. The event is converted
    // to the parent's coordinates at each step.
    if (auto* parent = getParentComponent())
        parent->mouseWheelMove (e.getEventRelativeTo (parent), wheel);
}

void PresetItem::paint (juce::Graphics& g)
{
    namespace colours = preset_list_colours;

    // Selection wins over hover, so the selected row keeps its colour under the pointer.
    if (selected)
        g.fillAll (colours::selectedFill);
    else if (hover)
        g.fillAll (colours::hoverFill);

    // One pixel at the bottom edge, or none when the row has no height.
    const auto lineHeight = juce::jmin (1, getHeight());
    g.setColour (colours::separator);
    g.fillRect (0, getHeight() - lineHeight, getWidth(), lineHeight);

    g.setColour (selected || hover ? juce::Colours::white : colours::idleText);
    g.setFont (font);
    g.drawText (displayNameOf (path), juce::Rectangle<int> (8, 4, juce::jmax (getWidth() - 8, 0), getHeight()),
                juce::Justification::topLeft, true);
}

bool PresetItem::shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails&,
                                                        juce::StringArray& files, bool& canMoveFiles)
{
    // The preset is handed over as a copy: the list must never lose a file to a drag
    files.add (path);
    canMoveFiles = false;
    return true;
}

//==============================================================================
PresetContainer::~PresetContainer() = default;

void PresetContainer::chooseItem (PresetItem* item, bool notify)
{
    for (auto* row : getItems())
    {
        row->selected = row == item;
        row->repaint();
    }

    // Clicks arrive with notify set. selectFile and selectItem pass false, so a selection made by
    // the program is not reported back as if the user had chosen a row.
    if (notify && onItemChosen)
        onItemChosen (item);
}

juce::Array<PresetItem*> PresetContainer::getItems() const
{
    juce::Array<PresetItem*> rows;

    for (auto* child : getChildren())
        if (auto* row = dynamic_cast<PresetItem*> (child))
            rows.add (row);

    return rows;
}

void PresetContainer::layoutItems()
{
    // Without a parent there is no column to measure; parentHierarchyChanged runs this again once
    // the container has been added to one.
    auto* parent = getParentComponent();

    if (parent == nullptr)
        return;

    const auto rows = getItems();
    const auto columnHeight = parent->getHeight();
    const auto totalHeight = PresetItem::rowHeight * rows.size();
    // The strip for the scroll bar is given up only when the rows are higher than the column: 5
    // rows need 160 pixels, so a column 100 high and 200 wide gives rows of 190, while 3 rows need
    // 96 and keep the full 200.
    const auto width = juce::jmax (0, totalHeight > columnHeight ? parent->getWidth() - scrollBarWidth
                                                                 : parent->getWidth());
    // The scroll position is kept across a new layout unless it would leave a gap below the last
    // row. If 10 rows shrink to 5 in a column 100 high, scrolled to -220, then -220 + 160 lies
    // above the bottom edge, and y becomes 100 - 160 = -60.
    auto y = getY();

    if (totalHeight < columnHeight)
        y = 0;
    else if (y + totalHeight < columnHeight)
        y = columnHeight - totalHeight;

    setBounds (0, y, width, totalHeight);

    for (int k = 0; k < rows.size(); ++k)
    {
        const auto top = PresetItem::rowHeight * k;
        rows.getUnchecked (k)->setBounds (0, top, width, juce::jmin (totalHeight - top, PresetItem::rowHeight));
    }
}

void PresetContainer::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (auto* parent = getParentComponent())
        parent->mouseWheelMove (e.getEventRelativeTo (parent), wheel);
}

void PresetContainer::parentHierarchyChanged()
{
    layoutItems();
}

void PresetContainer::childrenChanged()
{
    // The framework calls this for every row added or removed. While a ScopedRowChanges lives, the
    // change is only noted, and its destructor catches up.
    if (heldRowChanges > 0)
        rowsChangedWhileHeld = true;
    else
        rowsChanged();
}

// Every row is wired again, not just the new one. That is harmless, because the callbacks are
// replaced by equal ones.
void PresetContainer::rowsChanged()
{
    for (auto* row : getItems())
        wireItem (*row);

    layoutItems();
}

PresetContainer::ScopedRowChanges::~ScopedRowChanges()
{
    // Holds can nest: only the one that brings the count to zero runs the update, and only if a
    // row changed meanwhile. The exchange clears the note, so the next hold starts afresh.
    if (--container.heldRowChanges == 0 && std::exchange (container.rowsChangedWhileHeld, false))
        container.rowsChanged();
}

void PresetContainer::parentSizeChanged()
{
    layoutItems();
}

void PresetContainer::wireItem (PresetItem& item)
{
    // A click selects the row here and then tells the viewer. The row keeps a pointer to the
    // container, so it must not be clicked after the container is gone.
    item.onClick = [this] (PresetItem* row) { chooseItem (row, true); };

    item.onCancel = forwardTo (onCancel);
    item.onConfirm = forwardTo (onConfirm);
    item.onNext = forwardTo (onNext);
    item.onPrevious = forwardTo (onPrevious);
}

//==============================================================================
PresetScroller::PresetScroller (PresetContainer& c) : container (&c)
{
    // The container must outlive the scroll bar, whose destructor still unregisters from it.
    // PresetViewer ensures this by declaring the container first, as members are destroyed in
    // reverse order.
    container->addComponentListener (this);
}

PresetScroller::~PresetScroller()
{
    container->removeComponentListener (this);
}

void PresetScroller::updateThumb()
{
    if (dragging)
    {
        // The thumb follows the pointer, not the container it moves
        repaint();
        return;
    }

    auto* viewer = getParentComponent();

    if (viewer == nullptr)
        return;

    const auto viewerWidth = viewer->getWidth();
    const auto viewerHeight = viewer->getHeight();
    const auto containerHeight = container->getHeight();
    const auto barWidth = juce::jmin (viewerWidth, PresetContainer::scrollBarWidth);

    // Placed first, so that the thumb is measured against the bar's height of this layout, not of the last one
    setBounds (viewerWidth - barWidth, 0, barWidth, viewerHeight);
    // Rows that fill the column exactly need no scroll bar either.
    setVisible (containerHeight > viewerHeight);

    const auto barHeight = getHeight();
    // The thumb takes the same share of the bar as the column shows of the rows: with a column of
    // 100 and rows of 400 it is 25 high. The lower bound of 1 avoids a division by zero when there
    // are no rows.
    thumbHeight = (int) ((float) viewerHeight / (float) juce::jmax (containerHeight, 1) * (float) barHeight);

    const auto freeSpace = barHeight - thumbHeight;
    const auto scrollRange = (float) juce::jmax (containerHeight - barHeight, 1);
    // The container's y is zero or negative, hence the absolute value. With a thumb of 25 in a bar
    // of 100 and rows of 400, y = -150 gives 150 / 300 * 75 = 37.5. When the rows fit, the free
    // space can be zero or less, and the upper limit of 1 keeps the range given to jlimit valid.
    thumbY = juce::jlimit (0.0f, freeSpace <= 1 ? 1.0f : (float) freeSpace,
                           (float) std::abs (container->getY()) / scrollRange * (float) freeSpace);
    repaint();
}

void PresetScroller::dragThumb (const juce::MouseEvent& e, bool stillDown)
{
    if (! dragging)
    {
        // The first event of a press fixes dragAnchor, the thumb position that later distances are
        // added to. For a thumb from 30 to 55, a press at 70 gives 70 - 25 = 45, so the thumb's
        // lower end meets the pointer.
        dragging = true;

        // A press beside the thumb brings its nearer end under the pointer; a press on it keeps it where it is
        const auto pointerY = (float) e.y;

        if (pointerY < thumbY)
            dragAnchor = pointerY;
        else if (pointerY > thumbY + (float) thumbHeight)
            dragAnchor = pointerY - (float) thumbHeight;
        else
            dragAnchor = thumbY;

        thumbY = dragAnchor;
    }

    // Cleared before the scroll below, so that a container move caused by the release makes
    // updateThumb place the thumb from the container again.
    if (! stillDown)
        dragging = false;

    const auto track = (float) juce::jmax (getHeight() - thumbHeight, 1);
    // The distance is counted from the press, not from the last event, so rounding does not add up
    // over a drag. With a track of 75, an anchor of 30 and a drag of 20, the thumb is at 50 and
    // the proportion is 50 / 75, about 0.67.
    thumbY = juce::jlimit (0.0f, track, dragAnchor + (float) e.getDistanceFromDragStartY());

    if (onScrollToProportion)
        onScrollToProportion (juce::jlimit (0.0f, 1.0f, thumbY / track));
}

void PresetScroller::mouseDown (const juce::MouseEvent& e)
{
    dragThumb (e, true);
}

void PresetScroller::mouseDrag (const juce::MouseEvent& e)
{
    dragThumb (e, true);
}

void PresetScroller::mouseUp (const juce::MouseEvent& e)
{
    dragThumb (e, false);
}

void PresetScroller::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (auto* parent = getParentComponent())
        parent->mouseWheelMove (e.getEventRelativeTo (parent), wheel);
}

void PresetScroller::parentHierarchyChanged()
{
    updateThumb();
}

void PresetScroller::paint (juce::Graphics& g)
{
    g.setColour (preset_list_colours::thumb);
    // At least 2 pixels high, since a very long list would otherwise shrink the thumb to nothing.
    g.fillRect (2, (int) thumbY, juce::jmax (getWidth() - 4, 0), juce::jmax (thumbHeight, 2));
}

void PresetScroller::parentSizeChanged()
{
    updateThumb();
}

void PresetScroller::componentMovedOrResized (juce::Component&, bool, bool)
{
    // Covers every way the container can move or grow: wheel, selection, new rows or a new column
    // size.
    updateThumb();
}

//==============================================================================
PresetViewer::PresetViewer()
{
    addAndMakeVisible (container);
    // Added after the container, so it lies on top of it and receives the presses at the right
    // edge.
    addAndMakeVisible (scroller);

    scroller.onScrollToProportion = [this] (float proportion)
    {
        // Proportion 0 puts the first row at the top and 1 puts the last row at the bottom edge.
        // With a column of 100 and rows of 400, a proportion of 0.5 gives -300 * 0.5 = -150.
        const auto y = (int) ((float) (getHeight() - container.getHeight()) * proportion);
        container.setTopLeftPosition (0, y);
    };

    scroller.onScrollTo = [this] (int y) { container.setTopLeftPosition (0, y); };

    container.onItemChosen = [this] (PresetItem* row)
    {
        if (onItemClicked)
            onItemClicked (row);
    };

    container.onCancel = forwardTo (onCancel);
    container.onConfirm = forwardTo (onConfirm);
    container.onNext = forwardTo (onNext);
    container.onPrevious = forwardTo (onPrevious);
}

PresetViewer::~PresetViewer()
{
    // The rows go while the container and the scroll bar that show them are still whole
    items.clear();
}

void PresetViewer::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // With rows lower than the column, the lower limit passed to jlimit below would be above the
    // upper one.
    if (wheel.deltaY == 0.0f || container.getHeight() < getHeight())
        return;

    // One row per event, however far the wheel turned
    const auto step = wheel.deltaY > 0.0f ? PresetItem::rowHeight : -PresetItem::rowHeight;
    // For a column of 100 and rows of 160, y stays from -60 to 0: a step down from -32 would give
    // -64 and stops at -60.
    const auto y = juce::jlimit (getHeight() - container.getHeight(), 0, container.getY() + step);

    if (scroller.onScrollTo)
        scroller.onScrollTo (y);
}

void PresetViewer::paint (juce::Graphics& g)
{
    if (! items.isEmpty())
        return;

    g.setColour (preset_list_colours::emptyText);
    g.drawText (emptyText, getLocalBounds(), juce::Justification::centred, true);
}

//==============================================================================
PresetFileViewer::PresetFileViewer (PresetUiController& c) : controller (&c) {}

PresetFileViewer::~PresetFileViewer()
{
    files.clear();
    folder.reset();
    onFileChosen = nullptr;
}

void PresetFileViewer::setFolder (const juce::String& fullPath)
{
    // Only the name changes here. The rows stay those of the previous folder until files is filled
    // and rebuildItems is called, or selectFile is asked for a path that files lacks.
    folder.assign (fullPath);
}

juce::String PresetFileViewer::getFolder() const
{
    return folder.getOrEmpty();
}

void PresetFileViewer::rebuildItems()
{
    // Must be created before the rows are cleared. Each deleted and each added row would otherwise
    // wire and lay out all the rows again; now this happens once, when the function returns.
    const PresetContainer::ScopedRowChanges changes (container);
    // Deletes the rows, so no pointer to a row may be kept across a rebuild.
    items.clear();
    repaint();

    for (const auto& file : files)
        addItem (file);
}

PresetItem* PresetFileViewer::addItem (const juce::String& fullPath)
{
    auto* row = items.add (new PresetItem (fullPath));
    // items owns the row and the container merely shows it. Adding it triggers childrenChanged,
    // which wires and places the row. The path is not added to files.
    container.addAndMakeVisible (row);
    repaint();
    return row;
}

void PresetFileViewer::selectFile (const juce::String& fullPath)
{
    // A path already in files is taken as up to date, so moving among listed entries does not
    // query the controller. With no folder set, the list simply becomes empty.
    if (! files.contains (fullPath, true))
    {
        const auto shown = getFolder();
        files.clear();

        if (shown.isNotEmpty())
            for (const auto& entry : controller->getFolderContents (juce::File (shown)))
                files.add (entry.getFullPathName());

        rebuildItems();
    }

    for (auto* row : items)
    {
        if (row->path.equalsIgnoreCase (fullPath))
        {
            selectItem (row);
            return;
        }
    }

    // No row has the path, even after listing again, so nothing stays selected.
    container.chooseItem (nullptr, false);
}

void PresetFileViewer::selectItem (PresetItem* item)
{
    container.chooseItem (item, false);

    if (item == nullptr || container.getHeight() < getHeight())
        return;

    const auto rowY = item->getY();
    // The row's position as seen in the column. A row whose top edge is already inside leaves the
    // list where it is.
    const auto top = rowY + container.getY();
    const auto lowest = getHeight() - container.getHeight();

    // A row above the view is brought to the top edge, one below it to the bottom edge, which
    // moves the list as little as possible. In a column of 100 with 10 rows, row 8 at y 256 gives
    // 100 - 32 - 256 = -188, so its lower end meets the bottom edge.
    if (top < 0)
        scrollTo (juce::jlimit (lowest, 0, -rowY));
    else if (top >= getHeight())
        scrollTo (juce::jlimit (lowest, 0, getHeight() - item->getHeight() - rowY));
}

void PresetFileViewer::scrollToFile (const juce::String& fullPath)
{
    if (container.getHeight() < getHeight())
        return;

    for (auto* row : items)
    {
        if (row->path.equalsIgnoreCase (fullPath))
        {
            // The last rows cannot reach the top without a gap below them: with 10 rows in a
            // column of 100, row 8 asks for -256 but the list stops at -220.
            scrollTo (juce::jlimit (getHeight() - container.getHeight(), 0, -row->getY()));
            return;
        }
    }

    scrollTo (0);
}

void PresetFileViewer::scrollTo (int y)
{
    if (scroller.onScrollTo)
        scroller.onScrollTo (y);
}

void PresetFileViewer::paintOverChildren (juce::Graphics& g)
{
    if (! dragHover)
        return;

    const auto accent = preset_list_colours::selectedFill;
    // Inset by a pixel on each side, so that the outline is not cut off at the column's edge.
    const juce::Rectangle<float> area (1.0f, 1.0f, (float) juce::jmax (getWidth() - 2, 0),
                                       (float) juce::jmax (getHeight() - 2, 0));
    constexpr float cornerSize = 8.0f;

    g.setColour (accent.withAlpha (preset_list_colours::dropFillAlpha));
    g.fillRoundedRectangle (area, cornerSize);
    g.setColour (accent);
    g.drawRoundedRectangle (area, cornerSize, 1.0f);

    g.setColour (juce::Colours::white);
    g.drawText (dropText, getLocalBounds(), juce::Justification::centred, true);
}

bool PresetFileViewer::isInterestedInFileDrag (const juce::StringArray& droppedFiles)
{
    const auto shown = getFolder();

    if (shown.isEmpty())
        return false;

    // Only the user's own folders take drops: those beside the user presets folder, never the factory ones
    const auto userArea = juce::File::addTrailingSeparator (controller->getUserPresetsFolder().getParentDirectory()
                                                                                               .getFullPathName());

    if (! juce::File (shown).getFullPathName().startsWithIgnoreCase (userArea))
        return false;

    for (const auto& path : droppedFiles)
    {
        const juce::File file (path);

        // One usable entry is enough to accept the drag; copyIntoFolder later judges each dropped
        // entry by itself.
        if (PresetFile::isPresetFile (file, controller->getExtension()) || file.isDirectory())
            return true;
    }

    return false;
}

void PresetFileViewer::fileDragEnter (const juce::StringArray&, int, int)
{
    dragHover = true;
    repaint();
}

void PresetFileViewer::fileDragExit (const juce::StringArray&)
{
    dragHover = false;
    repaint();
}

void PresetFileViewer::filesDropped (const juce::StringArray& droppedFiles, int, int)
{
    auto copied = false;

    for (const auto& path : droppedFiles)
        if (path.isNotEmpty())
            copied = copyIntoFolder (juce::File (path)) || copied;

    // A drop ends the hovering too, so the highlight is taken down here and not left to
    // fileDragExit.
    dragHover = false;
    repaint();

    // The controller lists presets from its own scan: without a new one the copies would not show
    if (copied)
    {
        controller->refreshPresetList();
        controller->sendActionMessage (PresetUiController::presetListChangedMessage);
    }

    // Asking for the folder's own path makes selectFile list the folder again unless files holds
    // that path. When no row carries it, the selection is cleared.
    selectFile (getFolder());
}

bool PresetFileViewer::copyIntoFolder (const juce::File& source) const
{
    const juce::File destinationFolder (getFolder());
    const auto destination = RealPaths::childNamed (destinationFolder, source.getFileName());

    // An entry dropped on the folder it already lies in is left alone and does not count as
    // copied, so it causes no new scan.
    if (destination.getFullPathName().equalsIgnoreCase (source.getFullPathName()))
        return false;

    if (PresetFile::isPresetFile (source, controller->getExtension()))
    {
        const auto tree = PresetFile::loadPresetTree (source);

        // The file is parsed merely as a check, before a preset of the same name could be
        // replaced: it must hold a valid tree of the expected type. What gets copied is the file
        // itself, not the parsed tree.
        if (! tree.isValid() || ! tree.hasType (StateIds::TAVO) || ! source.existsAsFile())
            return false;

        return FileWriting::replaceFileWithCopy (destination, source);
    }

    if (! source.isDirectory())
        return false;

    // A folder copied into itself or into one of its own subfolders would copy its copy again, level after level,
    // also when a link on the way to either hides that they are one
    if (liesInOrIs (realPathOf (destinationFolder), realPathOf (source)))
        return false;

    return copyFolderInto (source, destination);
}
