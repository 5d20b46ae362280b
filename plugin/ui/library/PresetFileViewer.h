#pragma once

#include <model/AtomicOptionalString.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class PresetUiController;

/** One entry of a preset list column: a preset file or a folder, shown by its name. A click chooses it, a double
    click chooses and confirms it, and a press starts a drag that hands the file to the operating system when it
    leaves the plug-in window. Message thread only.
*/
class PresetItem : public juce::Component,
                   public juce::DragAndDropContainer
{
public:
    static constexpr int rowHeight = 32;
    static constexpr float fontHeight = 14.0f;
    /** The drag description; nothing inside the plug-in accepts it, so only a drop outside its window lands */
    static inline const juce::String dragDescription { "preset export" };

    explicit PresetItem (const juce::String& fullPath);
    ~PresetItem() override;

    /** What the row shows for its path: the file name without its extension */
    static juce::String displayNameOf (const juce::String& fullPath);

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;

    bool shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails& details,
                                                juce::StringArray& files, bool& canMoveFiles) override;

    std::function<void (PresetItem*)> onClick;
    std::function<void()> onCancel, onConfirm, onNext, onPrevious;
    bool hover = false, selected = false;
    juce::String path;
    juce::Font font;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetItem)
};

/** The stack of rows inside a column: as wide as the column (less the scroll bar when the rows do not fit) and as
    high as its rows. It shows the viewer's rows without owning them and wires each one as it arrives.
*/
class PresetContainer : public juce::Component
{
public:
    PresetContainer() = default;
    ~PresetContainer() override;

    std::function<void (PresetItem*)> onItemChosen { [] (PresetItem*) {} };
    std::function<void()> onCancel, onConfirm, onNext, onPrevious;

    /** Selects this row alone (nullptr deselects every row); with notify, tells onItemChosen */
    void chooseItem (PresetItem* item, bool notify);

    /** The rows among the children, in child order */
    juce::Array<PresetItem*> getItems() const;

    /** Sizes the container to its rows and the column, keeps the last row at the column's bottom or above, and
        stacks the rows */
    void layoutItems();

    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void parentHierarchyChanged() override;
    void childrenChanged() override;
    void parentSizeChanged() override;

    /** The strip at the column's right edge kept free for the scroll bar */
    static constexpr int scrollBarWidth = 10;

    /** While one lives, rows come and go without the container wiring and laying out all of its rows for each;
        it does that once, as the last one goes */
    class ScopedRowChanges
    {
    public:
        explicit ScopedRowChanges (PresetContainer& c) : container (c)  { ++container.heldRowChanges; }
        ~ScopedRowChanges();

    private:
        PresetContainer& container;
        JUCE_DECLARE_NON_COPYABLE (ScopedRowChanges)
    };

private:
    void wireItem (PresetItem& item);
    void rowsChanged();

    int heldRowChanges = 0;
    bool rowsChangedWhileHeld = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetContainer)
};

/** The thin scroll bar at a column's right edge, shown only when the rows do not fit. It follows the container's
    moves and, while its thumb is dragged, moves the container through onScrollToProportion.
*/
class PresetScroller : public juce::Component,
                       public juce::ComponentListener
{
public:
    explicit PresetScroller (PresetContainer& container);
    ~PresetScroller() override;

    std::function<void (float)> onScrollToProportion { [] (float) {} };
    std::function<void (int)> onScrollTo { [] (int) {} };

    /** Sizes and places the thumb from the container's height and position, and the bar at the column's edge */
    void updateThumb();

    /** Moves the thumb with the pointer; a press beside the thumb first brings the thumb's nearer end to it */
    void dragThumb (const juce::MouseEvent& e, bool stillDown);

    int getThumbHeight() const noexcept     { return thumbHeight; }
    float getThumbY() const noexcept        { return thumbY; }

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void parentHierarchyChanged() override;
    void paint (juce::Graphics& g) override;
    void parentSizeChanged() override;

    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;

private:
    bool dragging = false;
    int thumbHeight = 1;
    float thumbY = 0.0f;
    float dragAnchor = 0.0f;
    PresetContainer* container;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetScroller)
};

/** A scrolling list of rows: the container of rows and the scroll bar over its right edge. The wheel moves it by
    one row per event. The owner fills items and hears clicks, confirmation and cancellation through the callbacks.
*/
class PresetViewer : public juce::Component
{
public:
    PresetViewer();
    ~PresetViewer() override;

    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;

    static inline const juce::String emptyText { "no files to show" };

    std::function<void()> onCancel;
    std::function<void()> onConfirm { [] {} };
    PresetContainer container;
    PresetScroller scroller { container };
    juce::OwnedArray<PresetItem> items;
    std::function<void (PresetItem*)> onItemClicked { [] (PresetItem*) {} };
    std::function<void()> onNext { [] {} };
    std::function<void()> onPrevious { [] {} };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetViewer)
};

/** A column of the preset browser: the entries of one folder as the preset controller lists them. Preset files and
    folders dropped on it are copied into that folder, when the folder lies among the user's own (beside the user
    presets folder). Message thread only; the folder may be read from any thread.
*/
class PresetFileViewer : public PresetViewer,
                         public juce::FileDragAndDropTarget
{
public:
    explicit PresetFileViewer (PresetUiController& controller);
    ~PresetFileViewer() override;

    static inline const juce::String dropText { "drop your preset files here" };

    std::function<void (juce::File)> onFileChosen { [] (juce::File) {} };

    void setFolder (const juce::String& fullPath);
    juce::String getFolder() const;

    juce::StringArray files;

    /** Replaces every row by one per entry of files, in order */
    void rebuildItems();

    /** Appends a row for the path and shows it */
    PresetItem* addItem (const juce::String& fullPath);

    /** Selects the row of the path; when files lacks the path, the folder's list is asked for again first */
    void selectFile (const juce::String& fullPath);

    /** Selects the row alone and scrolls it into view */
    void selectItem (PresetItem* item);

    /** Scrolls the row of the path to the top, or the list to its start when no row has it */
    void scrollToFile (const juce::String& fullPath);

    bool isDragHovering() const noexcept    { return dragHover; }

    void paintOverChildren (juce::Graphics& g) override;

    bool isInterestedInFileDrag (const juce::StringArray& droppedFiles) override;
    void fileDragEnter (const juce::StringArray& droppedFiles, int x, int y) override;
    void fileDragExit (const juce::StringArray& droppedFiles) override;
    void filesDropped (const juce::StringArray& droppedFiles, int x, int y) override;

private:
    void scrollTo (int y);
    bool copyIntoFolder (const juce::File& source) const;

    bool dragHover = false;
    AtomicOptionalString folder;
    PresetUiController* controller;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetFileViewer)
};
