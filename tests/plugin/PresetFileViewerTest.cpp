// The preset list column: its rows' layout and scrolling by wheel, scroll bar and selection, clicks reaching the
// owner, its paint, and preset files and folders dropped on it.

#include "NamedPipeSupport.h"

#include <ui/library/PresetFileViewer.h>
#include <model/PresetUiController.h>
#include <TestSupport.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace preset_file_viewer_test
{
    // Upper limit on how long the window fixture runs the message loop while it waits for the
    // column's window to show; the wait ends sooner once it does.
    constexpr int windowWaitMs = 2000;

    // A controller over two folders on disk with its plugin side stubbed: the state it gives is a
    // bare TAVO tree and applying one does nothing. Folder listing is not overridden here, so
    // tests can compare the column with getFolderContents.
    struct StubController final : public PresetUiController
    {
        StubController (const juce::File& user, const juce::File& factory)
            : PresetUiController (user, factory, ".preset") {}

        juce::ValueTree getStateForPreset() override                { return juce::ValueTree ("TAVO"); }
        void applyPresetState (const juce::ValueTree&) override     {}
    };

    // Writes a small preset as XML: a root named by type, holding TAGS with one TAG. Passing
    // another type gives a well-formed file with a foreign root, and passing another tag gives two
    // presets of the same name whose texts differ. Returns the file so that a call can sit inside
    // an expression.
    juce::File writeTree (const juce::File& file, const juce::String& type, const juce::String& tag = "drums")
    {
        juce::ValueTree tree (type);
        juce::ValueTree tags ("TAGS");
        tags.appendChild (juce::ValueTree ("TAG", { { "name", tag } }), nullptr);
        tree.appendChild (tags, nullptr);
        // Callers pass nested paths such as "Sub/c.preset" whose folder does not exist yet, and
        // the write does not make it.
        file.getParentDirectory().createDirectory();
        file.replaceWithText (tree.toXmlString());
        return file;
    }

    // Builds a left-button event at height y within target, for a press that began at pressY. The
    // two heights are separate so that a drag keeps its original press point; when they differ,
    // the event is also flagged as dragged.
    juce::MouseEvent pointerEvent (juce::Component& target, float y, float pressY)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 5.0f, y },
                                 juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f,
                                 0.0f, &target, &target, now, { 5.0f, pressY }, now, 1, y != pressY);
    }

    juce::MouseWheelDetails wheelOf (float deltaY)
    {
        // The braces zero the remaining fields, so deltaY is the one movement the handler can
        // react to.
        juce::MouseWheelDetails wheel {};
        wheel.deltaY = deltaY;
        return wheel;
    }

    // The controller lists files and the column holds path strings. Order is kept, so comparing
    // the result with the column's files checks the sorting as well as the contents.
    juce::StringArray pathsOf (const juce::Array<juce::File>& files)
    {
        juce::StringArray paths;

        for (const auto& f : files)
            paths.add (f.getFullPathName());

        return paths;
    }

    // Gives each test its own user, factory and outside folders, one controller, and a column that
    // makeColumn can replace as often as a test's cases need.
    struct PresetFileViewerTest : public ::testing::Test
    {
        void SetUp() override
        {
            user.createDirectory();
            factory.createDirectory();
            sources.createDirectory();
        }

        // Made at the first call, which comes after SetUp has created the folders, then shared by
        // the columns a test makes one after another.
        StubController& getController()
        {
            if (controller == nullptr)
                controller = std::make_unique<StubController> (user, factory);

            return *controller;
        }

        // Fills the column's file list directly and rebuilds its rows, so nothing has to exist on
        // disk. The numbers are padded to two digits, as in "Kit 05.preset". A later call destroys
        // the previous column, so references to it or its rows must not be used afterwards.
        PresetFileViewer& makeColumn (int rows, int height = 300)
        {
            column = std::make_unique<PresetFileViewer> (getController());
            // The size is set before the rows arrive, so the rebuild below already knows the
            // height that decides whether a scroll bar is needed.
            column->setSize (columnWidth, height);

            for (int i = 0; i < rows; ++i)
                column->files.add (user.getChildFile ("Kit " + juce::String (i).paddedLeft ('0', 2) + ".preset")
                                       .getFullPathName());

            column->rebuildItems();
            return *column;
        }

        // Zero at the top of the list and negative once scrolled down: at -64 two rows of 32 are
        // hidden above the column.
        int containerY() const                  { return column->container.getY(); }
        // Goes through the callback the scroll bar itself uses, so y is the container's position
        // and not the thumb's.
        void scrollContainerTo (int y)          { column->scroller.onScrollTo (y); }

        // Rows get this full width when they fit, and 190 when the 10 wide scroll bar is shown
        // beside them.
        static constexpr int columnWidth = 200;

        // Members are initialised in this order, and the three folders below are built from temp,
        // so it has to stay first.
        tavo_test::TemporaryFolder temp;
        juce::File user = temp.getFile().getChildFile ("data/User Presets");
        juce::File factory = temp.getFile().getChildFile ("library/Factory Presets");
        juce::File sources = temp.getFile().getChildFile ("elsewhere");
        // Declared before the column because members are destroyed in reverse: the column, which
        // was constructed with this controller, goes first.
        std::unique_ptr<StubController> controller;
        std::unique_ptr<PresetFileViewer> column;
    };

TEST_F (PresetFileViewerTest, containerAndScrollBarFollowTheRowCountAndTheColumnHeight)
{
    struct Case
    {
        int rows, height;
        juce::Rectangle<int> container;
        bool scrollBar;
        // Whole pixels, rounded down: 300 x 300 / 640 = 140.6 gives 140. Not read for cases
        // without a scroll bar.
        int thumbHeight;
    };

    // Rows are 32 high, so the container's height is 32 times the row count: 11 rows need 352,
    // which exceeds 320 and costs the rows 10 of their width to the bar.
    const Case cases[] = {
        { 20, 300, { 0, 0, 190, 640 }, true, 140 },     // 300 / 640 x 300
        { 11, 320, { 0, 0, 190, 352 }, true, 290 },     // 320 / 352 x 320 = 290.9
        { 10, 320, { 0, 0, 200, 320 }, false, 0 },      // exactly full: no room is kept for a bar
        { 5, 300, { 0, 0, 200, 160 }, false, 0 },
        { 0, 300, { 0, 0, 200, 0 }, false, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rows) + " rows in " + juce::String (c.height));
        auto& col = makeColumn (c.rows, c.height);

        EXPECT_EQ (col.container.getBounds(), c.container);
        EXPECT_EQ (col.scroller.isVisible(), c.scrollBar);
        // The bar keeps its place at the right edge even while hidden, so this holds for the cases
        // without one too.
        EXPECT_EQ (col.scroller.getBounds(), juce::Rectangle<int> (190, 0, 10, c.height));

        if (c.scrollBar)
        {
            EXPECT_EQ (col.scroller.getThumbHeight(), c.thumbHeight);
            EXPECT_EQ (col.scroller.getThumbY(), 0.0f);
        }

        // The rows must stack without gaps and take the container's width, which is narrower when
        // the bar shows.
        for (int k = 0; k < col.items.size(); ++k)
            EXPECT_EQ (col.items[k]->getBounds(), juce::Rectangle<int> (0, 32 * k, c.container.getWidth(), 32));
    }
}

TEST_F (PresetFileViewerTest, aFolderOfThousandsOfPresetsIsLaidOutOnceAsItIsListed)
{
    // Each layout of the column stacks every row it holds and sizes the container to them: a column that lays
    // out again for each row that arrives takes time growing with the square of its rows (0.3 s for a
    // folder of 4000 presets)
    struct LayoutCounter final : public juce::ComponentListener
    {
        // Adds one for a resize and nothing for a mere move, so scrolling the container would not
        // count as a layout.
        void componentMovedOrResized (juce::Component&, bool, bool wasResized) override   { layouts += wasResized; }
        int layouts = 0;
    };

    constexpr int rows = 3000;
    // Starts empty, and the paths are then added without a rebuild, so the single rebuildItems
    // below has the whole list to lay out while it is being counted.
    auto& col = makeColumn (0, 300);

    for (int i = 0; i < rows; ++i)
        col.files.add (user.getChildFile ("Kit " + juce::String (i) + ".preset").getFullPathName());

    // Two counters, so that filling the list and replacing it are judged separately.
    LayoutCounter listed, listedAgain;
    col.container.addComponentListener (&listed);
    col.rebuildItems();
    // The listener is a local while the column belongs to the fixture and outlives it, so it has
    // to be detached before the test returns.
    col.container.removeComponentListener (&listed);

    ASSERT_EQ (col.items.size(), rows);
    EXPECT_EQ (col.container.getBounds(), juce::Rectangle<int> (0, 0, 190, 32 * rows));
    EXPECT_EQ (col.items.getLast()->getBounds(), juce::Rectangle<int> (0, 32 * (rows - 1), 190, 32));
    // A bound on the number of layouts instead of a time limit, so the result does not depend on
    // the machine's speed.
    EXPECT_LE (listed.layouts, 1);

    // a folder shown anew: the old rows go and the new ones come
    col.files.removeRange (1, rows);
    // The range removed above runs one past the end and is clipped, which leaves exactly the first
    // path.
    col.container.addComponentListener (&listedAgain);
    col.rebuildItems();
    col.container.removeComponentListener (&listedAgain);

    ASSERT_EQ (col.items.size(), 1);
    // One row fits in 300, so the bar goes and the row gets the full 200 again.
    EXPECT_EQ (col.container.getBounds(), juce::Rectangle<int> (0, 0, 200, 32));
    EXPECT_LE (listedAgain.layouts, 1);

}

TEST_F (PresetFileViewerTest, eachWheelEventMovesOneRowAndTheLastStopsWithTheLastRowAtTheBottom)
{
    // 20 rows make 640 in a column of 300, so the container's y can run from 0 down to 300 - 640 =
    // -340.
    auto& col = makeColumn (20);
    auto& row = *col.items[5];
    // The wheel is sent to a row, since the pointer is normally over one: the row has to pass the
    // event on for the list to move.
    const auto wheelOnRow = [&] (float delta) { row.mouseWheelMove (pointerEvent (row, 10.0f, 10.0f), wheelOf (delta)); };

    wheelOnRow (0.25f);
    EXPECT_EQ (containerY(), 0) << "already at the top";
    // A turn of zero must not count as downward, which would put the container at -32 here.
    wheelOnRow (0.0f);
    EXPECT_EQ (containerY(), 0);

    wheelOnRow (-0.1f);
    EXPECT_EQ (containerY(), -32);
    // The size of the delta is ignored and its sign gives the direction: -8 moves as far as -0.1
    // did.
    wheelOnRow (-8.0f);
    EXPECT_EQ (containerY(), -64) << "one row, however far the wheel turned";

    // More events than needed, now sent to the bar: from -64, eight steps reach -320, the ninth is
    // cut short at -340 and the rest must leave it there.
    for (int i = 0; i < 20; ++i)
        col.scroller.mouseWheelMove (pointerEvent (col.scroller, 10.0f, 10.0f), wheelOf (-1.0f));

    EXPECT_EQ (containerY(), -340);
    EXPECT_EQ (col.items.getLast()->getBottom() + containerY(), 300);
    // The thumb is 140 high, so its top can go no lower than 300 - 140 = 160.
    EXPECT_EQ (col.scroller.getThumbY(), 160.0f) << "the thumb's bottom at the bar's bottom";

    // The step is counted from the current position and not snapped to a row's edge: -340 + 32 =
    // -308.
    wheelOnRow (1.0f);
    EXPECT_EQ (containerY(), -308);
}

TEST_F (PresetFileViewerTest, aShortListSitsAtTheTopAndAGrownColumnLeavesNoSpaceBelowTheLastRow)
{
    auto& col = makeColumn (20);
    scrollContainerTo (-340);

    // At the old -340 the last row would end at 300 and leave 100 empty below it, so the container
    // has to come down to 400 - 640 = -240.
    col.setSize (columnWidth, 400);
    EXPECT_EQ (containerY(), -240);
    EXPECT_EQ (col.items.getLast()->getBottom() + containerY(), 400);

    // Now the 640 of rows fit: the container returns to 0, and with the bar gone it widens from
    // 190 to 200.
    col.setSize (columnWidth, 700);
    EXPECT_EQ (col.container.getBounds(), juce::Rectangle<int> (0, 0, 200, 640));
    EXPECT_FALSE (col.scroller.isVisible());
}

// A press off the thumb jumps it just far enough for its nearer end to meet the pointer; dragging
// then moves it by the pointer's distance from the press. The thumb's travel of 160 maps onto the
// container's 340.
TEST_F (PresetFileViewerTest, pressingTheBarBesideTheThumbBringsItsNearEndToThePointerThenItFollows)
{
    struct Case
    {
        const char* name;
        int startY;                // the container's y before the press
        float pressY, dragY;
        float thumbAfterPress, thumbAfterDrag;
        int containerAfterDrag;    // (300 - 640) x thumb y / 160, truncated
    };

    // The thumb covers 0 to 140 at the top and 160 to 300 at the end. Pressed at 250 from the top,
    // its bottom comes to 250, so its top is 110; dragging 20 further gives 130, and -340 x 130 /
    // 160 = -276.25 becomes -276. The last case presses at 200 with the thumb at the end, so that
    // press lands on the thumb and moves nothing.
    const Case cases[] = {
        { "below the thumb", 0, 250.0f, 270.0f, 110.0f, 130.0f, -276 },
        { "above the thumb", -340, 50.0f, 30.0f, 50.0f, 30.0f, -63 },
        { "on the thumb", 0, 70.0f, 120.0f, 0.0f, 50.0f, -106 },
        { "dragged past the end", 0, 250.0f, 900.0f, 110.0f, 160.0f, -340 },
        { "dragged above the start", -340, 200.0f, -500.0f, 160.0f, 0.0f, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh column per case, so no drag or scroll position carries over from the one before.
        auto& col = makeColumn (20);
        auto& bar = col.scroller;
        scrollContainerTo (c.startY);

        bar.mouseDown (pointerEvent (bar, c.pressY, c.pressY));
        EXPECT_EQ (bar.getThumbY(), c.thumbAfterPress);
        // The cast truncates towards zero, as the expected values do: a thumb at 110 gives
        // -233.75, hence -233.
        EXPECT_EQ (containerY(), (int) (-340.0f * c.thumbAfterPress / 160.0f));

        // Keeps the original press height, so the bar can measure the whole distance dragged since
        // then.
        bar.mouseDrag (pointerEvent (bar, c.dragY, c.pressY));
        EXPECT_EQ (bar.getThumbY(), c.thumbAfterDrag);
        EXPECT_EQ (containerY(), c.containerAfterDrag);

        // Letting go must not move the list once more.
        bar.mouseUp (pointerEvent (bar, c.dragY, c.pressY));
        EXPECT_EQ (containerY(), c.containerAfterDrag);

        // Released, the thumb follows the container again
        scrollContainerTo (0);
        EXPECT_EQ (bar.getThumbY(), 0.0f);
    }
}

TEST_F (PresetFileViewerTest, selectingARowScrollsItIntoViewOnlyWhenItIsOutOfSight)
{
    struct Case
    {
        int startY, row, expectedY;
    };

    // A row counts as in sight when part of it shows. In the last case row 12 spans 384 to 416,
    // which at -100 appears at 284 to 316: cut off by the bottom edge at 300, yet it stays.
    const Case cases[] = {
        { 0, 15, -212 },       // fully below: its bottom comes to the column's bottom (300 - 32 - 480)
        { 0, 19, -340 },
        { 0, 9, 0 },           // half visible at the bottom (288..320): stays
        { 0, 3, 0 },
        { -340, 2, -64 },      // above: its top comes to the column's top
        { -100, 0, 0 },
        { -100, 12, -100 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.startY) + ", row " + juce::String (c.row));
        auto& col = makeColumn (20);
        scrollContainerTo (c.startY);

        // Paths are matched ignoring case
        col.selectFile (col.files[c.row].toUpperCase());

        EXPECT_EQ (containerY(), c.expectedY);

        // Checks the other rows as well, so a selection that marks several rows fails.
        for (int k = 0; k < col.items.size(); ++k)
            EXPECT_EQ (col.items[k]->selected, k == c.row) << k;
    }
}

// Unlike selecting, this moves the list even when the row is already visible, within the limits of
// the scroll range. A path the list lacks sends it back to the start.
TEST_F (PresetFileViewerTest, scrollingToAFileBringsItsRowToTheTopOrTheListToItsStart)
{
    struct Case
    {
        int rows, startY;
        juce::String file;
        int expectedY;
    };

    // Serves just to supply paths. The loop's first makeColumn destroys this column, so pathOf may
    // be called while the table is built but not inside the loop.
    auto& probe = makeColumn (20);
    const auto pathOf = [&] (int i) { return probe.files[i]; };

    // Row 5 starts at 160, hence -160. Row 19 starts at 608 but the list stops at -340. With 5
    // rows the content is 160 high in a column of 300, so there is nothing to scroll and it stays
    // at 0.
    const Case cases[] = {
        { 20, 0, pathOf (5), -160 },
        { 20, 0, pathOf (19), -340 },
        { 20, -200, user.getChildFile ("Missing.preset").getFullPathName(), 0 },
        { 5, 0, pathOf (3), 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        auto& col = makeColumn (c.rows);
        scrollContainerTo (c.startY);
        col.scrollToFile (c.file);
        EXPECT_EQ (containerY(), c.expectedY);
    }
}

TEST_F (PresetFileViewerTest, selectingAFileTheListLacksAsksTheControllerForTheFolderAgain)
{
    writeTree (user.getChildFile ("b.preset"), "TAVO");
    writeTree (user.getChildFile ("a.preset"), "TAVO");
    writeTree (user.getChildFile ("Sub/c.preset"), "TAVO");
    user.getChildFile ("notes.txt").replaceWithText ("not a preset");

    auto& col = makeColumn (0);
    col.setFolder (user.getFullPathName());
    const auto b = user.getChildFile ("b.preset").getFullPathName();

    // The column was made without rows, so this path is not among its files and the list has to be
    // fetched before the row can be selected.
    col.selectFile (b);

    EXPECT_EQ (col.files, pathsOf (getController().getFolderContents (user)));
    // The two presets and the folder "Sub". The text file is left out, and the preset inside "Sub"
    // belongs to that folder's own listing.
    ASSERT_EQ (col.items.size(), 3);
    EXPECT_EQ (col.container.getItems().size(), 3);

    for (auto* row : col.items)
        EXPECT_EQ (row->selected, row->path == b) << row->path;

    // Still absent after the folder is listed again: the rows remain, and the earlier selection of
    // b is cleared instead of being left on a file that was not asked for.
    col.selectFile (user.getChildFile ("Missing.preset").getFullPathName());

    EXPECT_EQ (col.items.size(), 3);

    for (auto* row : col.items)
        EXPECT_FALSE (row->selected) << row->path;
}

TEST_F (PresetFileViewerTest, eachCallbackOfARowReachesTheColumnsCallbackOfTheSameName)
{
    using Callback = std::function<void()>;

    // Pairs a row's callback with the column's through pointers to members, so that one loop can
    // connect and fire them. The name is what the column's callback records.
    struct Case
    {
        const char* name;
        Callback PresetItem::* rowCallback;
        Callback PresetViewer::* columnCallback;
    };

    const Case cases[] = {
        { "cancel", &PresetItem::onCancel, &PresetViewer::onCancel },
        { "confirm", &PresetItem::onConfirm, &PresetViewer::onConfirm },
        { "next", &PresetItem::onNext, &PresetViewer::onNext },
        { "previous", &PresetItem::onPrevious, &PresetViewer::onPrevious },
    };

    // The callbacks are assigned after the rows exist, so the rows have to look up the column's
    // callback when they fire, not copy it when they are made.
    auto& col = makeColumn (3);
    juce::StringArray heard;

    for (const auto& c : cases)
        col.*(c.columnCallback) = [&heard, name = juce::String (c.name)] { heard.add (name); };

    // The four column callbacks are set before the first row callback fires, so a crossed
    // connection shows up as a wrong name or order in heard.
    for (const auto& c : cases)
        (col.items[1]->*(c.rowCallback)) ();

    EXPECT_EQ (heard, juce::StringArray ("cancel", "confirm", "next", "previous"));
}

TEST_F (PresetFileViewerTest, theNoFilesTextIsPaintedOnlyWithoutRows)
{
    // Calls paint directly instead of taking a snapshot, which would draw the child rows too: the
    // image then holds just what the column itself paints, on a cleared background.
    const auto paintColumnAlone = [] (PresetViewer& viewer)
    {
        juce::Image image (juce::Image::ARGB, viewer.getWidth(), viewer.getHeight(), true);
        juce::Graphics g (image);
        viewer.paint (g);
        return image;
    };

    // Finds the pixel with the highest alpha. The starting colour is fully transparent, so an
    // image without any paint returns it unchanged.
    const auto strongestInk = [] (const juce::Image& image)
    {
        juce::Colour strongest;
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (data.getPixelColour (x, y).getAlpha() > strongest.getAlpha())
                    strongest = data.getPixelColour (x, y);

        return strongest;
    };

    // Glyph edges are blended, so the most covered pixel carries the text colour within rounding
    const auto ink = strongestInk (paintColumnAlone (makeColumn (0)));
    // Shows that text was really drawn; without it the colour comparisons below could rest on a
    // faint edge pixel, whose colour rounds coarsely.
    EXPECT_GT (ink.getAlpha(), 128);
    EXPECT_NEAR (ink.getRed(), 0x7f, 3);
    EXPECT_NEAR (ink.getGreen(), 0x7f, 3);
    EXPECT_NEAR (ink.getBlue(), 0x7f, 3);
    EXPECT_TRUE (strongestInk (paintColumnAlone (makeColumn (2))).isTransparent());
}

TEST_F (PresetFileViewerTest, aRowsBackgroundShowsItsSelectionAndHoverAboveAGreySeparator)
{
    struct Case
    {
        bool selected, hover;
        juce::Colour background;
    };

    // Selection wins over hover: with both flags set the row looks the same as when it is merely
    // selected.
    const Case cases[] = {
        { true, false, juce::Colour (0xff2563eb) },
        { true, true, juce::Colour (0xff2563eb) },
        { false, true, juce::Colour (0x14ffffff) },
        { false, false, juce::Colours::transparentBlack },
    };

    auto& col = makeColumn (1);
    auto& row = *col.items[0];

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (int (c.selected)) + juce::String (int (c.hover)));
        // The flags are set directly, so the paint is tested without a pointer or a click.
        row.selected = c.selected;
        row.hover = c.hover;
        // The snapshot holds this row alone, so translucent and transparent backgrounds keep their
        // own alpha instead of blending with what lies behind the row.
        const auto image = row.createComponentSnapshot (row.getLocalBounds(), true, 1.0f);

        // Right of the name, which is short
        const auto background = image.getPixelAt (row.getWidth() - 3, 16);
        EXPECT_EQ (background.getARGB(), c.background.getARGB());
        // The row is 32 high and y 31 is its last line: the separator is opaque there and covers
        // the selection colour as well.
        EXPECT_EQ (image.getPixelAt (row.getWidth() - 3, 31).getARGB(), 0xff404040u);
    }
}

// The name is what follows the last separator, less its last extension: "Kit.v2.preset" loses
// ".preset" alone, and the dot in the folder "pre.sets" does not count.
TEST (PresetFileViewerNameTest, showsTheFileNameWithoutItsExtension)
{
    EXPECT_EQ (PresetItem::displayNameOf ("/presets/Dark Kit.preset"), "Dark Kit");
    EXPECT_EQ (PresetItem::displayNameOf ("/presets/Kit.v2.preset"), "Kit.v2");
    EXPECT_EQ (PresetItem::displayNameOf ("/presets/Loops"), "Loops");
    EXPECT_EQ (PresetItem::displayNameOf ("/pre.sets/Loops"), "Loops");
}

TEST_F (PresetFileViewerTest, onlyAFolderBesideTheUserPresetsTakesPresetFilesOrFolders)
{
    const auto good = writeTree (sources.getChildFile ("Good.preset"), "TAVO").getFullPathName();
    const auto notes = sources.getChildFile ("notes.txt");
    notes.replaceWithText ("text");
    const auto kits = sources.getChildFile ("Kits");
    kits.createDirectory();

    struct Case
    {
        const char* name;
        juce::String folder;
        juce::StringArray dropped;
        bool interested;
    };

    // The user folder lies in "data", the factory folder in "library" and the sources in
    // "elsewhere", so a column is accepted when its folder is under "data". "Sub" and "Backup" are
    // not created on disk, so the answer does not depend on their existing. The dropped "Kits" is
    // empty and is still accepted, and a single preset among other files is enough.
    const Case cases[] = {
        { "root column", {}, { good }, false },
        { "factory presets", factory.getFullPathName(), { good }, false },
        { "outside the user's area", sources.getFullPathName(), { good }, false },
        { "user presets", user.getFullPathName(), { good }, true },
        { "a user subfolder, a folder dropped", user.getChildFile ("Sub").getFullPathName(), { kits.getFullPathName() }, true },
        { "beside the user presets", user.getSiblingFile ("Backup").getFullPathName(), { good }, true },
        { "no preset among the files", user.getFullPathName(), { notes.getFullPathName() }, false },
        { "one preset among the files", user.getFullPathName(), { notes.getFullPathName(), good }, true },
    };

    auto& col = makeColumn (0);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        col.setFolder (c.folder);
        EXPECT_EQ (col.isInterestedInFileDrag (c.dropped), c.interested);
    }
}

TEST_F (PresetFileViewerTest, aDroppedPresetReplacesOneOfItsNameAndTheListShowsIt)
{
    // The tags differ, so the two files of the same name have different texts and the replacement
    // can be seen.
    const auto good = writeTree (sources.getChildFile ("Good.preset"), "TAVO", "new");
    const auto stale = writeTree (user.getChildFile ("Good.preset"), "TAVO", "old");
    writeTree (user.getChildFile ("Other.preset"), "TAVO");

    auto& col = makeColumn (0);
    col.setFolder (user.getFullPathName());
    // The folder's own path is not one of its entries, so selecting it makes the column fetch its
    // list without selecting a row.
    col.selectFile (user.getFullPathName());
    const auto shownBefore = col.items.size();

    col.fileDragEnter ({ good.getFullPathName() }, 10, 10);
    EXPECT_TRUE (col.isDragHovering());
    // The drop itself has to end the hover state: no fileDragExit is sent here.
    col.filesDropped ({ good.getFullPathName() }, 10, 10);

    EXPECT_FALSE (col.isDragHovering());
    // stale still names the file in the user folder, so this reads what the drop put there.
    EXPECT_EQ (stale.loadFileAsString(), good.loadFileAsString());
    EXPECT_EQ (shownBefore, 2);
    EXPECT_TRUE (col.files.contains (stale.getFullPathName()));

    // A new file appears once dropped
    const auto fresh = writeTree (sources.getChildFile ("Fresh.preset"), "TAVO");
    col.filesDropped ({ fresh.getFullPathName() }, 10, 10);

    EXPECT_EQ (user.getChildFile ("Fresh.preset").loadFileAsString(), fresh.loadFileAsString());
    // The column has to refresh itself after the drop; nothing here selects a file or rebuilds the
    // rows.
    EXPECT_EQ (col.files, pathsOf (getController().getFolderContents (user)));
    EXPECT_EQ (col.items.size(), 3);
    EXPECT_TRUE (col.files.contains (user.getChildFile ("Fresh.preset").getFullPathName()));
}

TEST_F (PresetFileViewerTest, aDroppedPresetWhoseRootIsNotTavoCopiesNothing)
{
    // One file is well-formed XML with the wrong root, the other does not parse. Both carry the
    // preset extension, so the extension alone must not let them through.
    const auto foreign = writeTree (sources.getChildFile ("Foreign.preset"), "SOMETHING");
    const auto broken = sources.getChildFile ("Broken.preset");
    broken.replaceWithText ("<not xml");

    auto& col = makeColumn (0);
    col.setFolder (user.getFullPathName());
    col.filesDropped ({ foreign.getFullPathName(), broken.getFullPathName() }, 10, 10);

    EXPECT_FALSE (user.getChildFile ("Foreign.preset").exists());
    EXPECT_FALSE (user.getChildFile ("Broken.preset").exists());
    EXPECT_TRUE (col.items.isEmpty());
}

TEST_F (PresetFileViewerTest, aDroppedFolderIsCopiedWithEverythingInIt)
{
    const auto kits = sources.getChildFile ("Kits");
    writeTree (kits.getChildFile ("a.preset"), "TAVO");
    writeTree (kits.getChildFile ("Deep/b.preset"), "TAVO");
    // Files that are not presets travel along when their folder is dropped, although the same file
    // dropped by itself would not interest the column.
    kits.getChildFile ("readme.txt").replaceWithText ("kits");

    auto& col = makeColumn (0);
    col.setFolder (user.getFullPathName());
    col.filesDropped ({ kits.getFullPathName() }, 10, 10);

    for (const auto* name : { "Kits/a.preset", "Kits/Deep/b.preset", "Kits/readme.txt" })
        EXPECT_TRUE (user.getChildFile (name).existsAsFile()) << name;

    // The copy is shown as one folder entry of the column, not as the presets inside it.
    EXPECT_TRUE (col.files.contains (user.getChildFile ("Kits").getFullPathName()));
}

TEST_F (PresetFileViewerTest, aDroppedFolderHoldingANamedPipeIsCopiedWithoutWaitingOnThePipe)
{
    const auto kits = sources.getChildFile ("Kits");
    writeTree (kits.getChildFile ("a.preset"), "TAVO");
    writeTree (kits.getChildFile ("Deep/b.preset"), "TAVO");

    // A pipe of a preset's name, and one of any other name, as a program that talks through its folder leaves
    for (const auto* pipeName : { "Live.preset", "Deep/feed" })
    {
        SCOPED_TRACE (pipeName);
        tavo_test::PipeNamedLikeASample pipe (kits.getChildFile (pipeName));
        // Without the pipe in place the rest would pass without testing anything.
        ASSERT_TRUE (pipe.wasMade());

        auto& col = makeColumn (0);
        col.setFolder (user.getFullPathName());

        // Opened, the pipe held the message thread, and with it the host's window, until something wrote to it
        EXPECT_TRUE (pipe.runsWithoutWaitingOnIt ([&] { col.filesDropped ({ kits.getFullPathName() }, 10, 10); }));

        // The pipe must not end the copy early: the regular files beside it, and those in the
        // folder below, still have to arrive.
        for (const auto* name : { "Kits/a.preset", "Kits/Deep/b.preset" })
            EXPECT_TRUE (user.getChildFile (name).existsAsFile()) << name;

        EXPECT_FALSE (user.getChildFile ("Kits").getChildFile (pipeName).exists());
        EXPECT_TRUE (col.files.contains (user.getChildFile ("Kits").getFullPathName()));
        // The next round has to start without a copy, or its checks for copied files would be met
        // by the ones this round left.
        user.getChildFile ("Kits").deleteRecursively();
    }
}

TEST_F (PresetFileViewerTest, aDroppedFolderHoldingNamesInAnotherEncodingIsCopiedWithoutWritingPastANamesEnd)
{
    const auto kits = sources.getChildFile ("Kits");
    writeTree (kits.getChildFile ("a.preset"), "TAVO");

    // A preset and a folder named in Latin-1, as an old archive unpacks them: the "\xe0" (a grave) before a space
    // decoded to the end of the text early, and the listing copied the rest of the name past the room it had
    // counted for it
    const auto longTail = std::string (200, 'x');
    // Names are assembled as raw bytes and handed to the system calls, because the framework's
    // text cannot hold a lone Latin-1 byte.
    const auto kitsBytes = kits.getFullPathName().toStdString() + "/";
    // A lone 0xe0 is not valid UTF-8: it announces a three-byte character, and a space cannot
    // continue one. The name has 204 bytes, under the usual limit of 255, while its long tail
    // makes a write past the counted room large.
    const auto latinFolder = kitsBytes + "Pi\xe0 " + longTail;
    ASSERT_EQ (::mkdir (latinFolder.c_str(), 0755), 0);

    for (const auto& path : { kitsBytes + "Groove \xe0 deux " + longTail + ".preset", latinFolder + "/d.preset" })
    {
        // Creates an empty file; what matters here is its name and not its contents.
        const auto fd = ::open (path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE (fd, 0);
        ::close (fd);
    }

    auto& col = makeColumn (0);
    col.setFolder (user.getFullPathName());
    col.filesDropped ({ kits.getFullPathName() }, 10, 10);

    // The drop has to get through the odd names and still deliver the file with a plain one.
    EXPECT_TRUE (user.getChildFile ("Kits/a.preset").existsAsFile());
    EXPECT_TRUE (col.files.contains (user.getChildFile ("Kits").getFullPathName()));
}

TEST_F (PresetFileViewerTest, aDroppedFolderWithALinkToAFolderNamedInAnotherEncodingIsCopiedWithoutWritingPastItsPath)
{
    const auto kits = sources.getChildFile ("Kits");
    writeTree (kits.getChildFile ("a.preset"), "TAVO");

    // The link's own name is UTF-8; the folder it leads to is named in Latin-1, and the path the link resolves to
    // went into the framework's text as it came, which wrote it past the room it counted for it
    const auto latinFolder = sources.getFullPathName().toStdString() + "/Pi\xe0 " + std::string (200, 'x');
    ASSERT_EQ (::mkdir (latinFolder.c_str(), 0755), 0);
    // The file gets real preset text, so that d.preset is a genuine preset at the end of the link.
    const auto preset = juce::ValueTree ("TAVO").toXmlString().toStdString();
    const auto fd = ::open ((latinFolder + "/d.preset").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE (fd, 0);
    ASSERT_EQ (::write (fd, preset.data(), preset.size()), (ssize_t) preset.size());
    ::close (fd);
    // Made with the system call because the target's path is not valid UTF-8 and cannot be passed
    // through a juce::File.
    ASSERT_EQ (::symlink (latinFolder.c_str(), (kits.getFullPathName().toStdString() + "/Linked").c_str()), 0);

    auto& col = makeColumn (0);
    col.setFolder (user.getFullPathName());
    col.filesDropped ({ kits.getFullPathName() }, 10, 10);

    EXPECT_TRUE (user.getChildFile ("Kits/a.preset").existsAsFile());
    // What the link leads to is expected under the link's own name, so the Latin-1 name does not
    // appear in the copy's path.
    EXPECT_TRUE (user.getChildFile ("Kits/Linked/d.preset").existsAsFile());
}

TEST_F (PresetFileViewerTest, aDroppedPresetOrFolderWhoseNameBeginsWithATildeLandsInTheColumnsFolder)
{
    // A tilde leads a path from a home folder, never a name in a folder
    const auto inFolder = [] (const juce::File& folder, const juce::String& name)
    {
        // Joined as text because getChildFile would take a name starting with a tilde for a path
        // of its own and leave the folder.
        return juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + name);
    };

    const auto preset = writeTree (inFolder (sources, "~Groove.preset"), "TAVO");
    const auto kits = inFolder (sources, "~Kits");
    // The tilde is on the folder and on the file inside it, so the names met while copying the
    // folder's contents are tested as well as the dropped one.
    writeTree (inFolder (kits, "~a.preset"), "TAVO");

    auto& col = makeColumn (0);
    col.setFolder (user.getFullPathName());
    col.filesDropped ({ preset.getFullPathName(), kits.getFullPathName() }, 10, 10);

    EXPECT_EQ (inFolder (user, "~Groove.preset").loadFileAsString(), preset.loadFileAsString());
    EXPECT_TRUE (inFolder (inFolder (user, "~Kits"), "~a.preset").existsAsFile());
    EXPECT_EQ (col.files, pathsOf (getController().getFolderContents (user)));
}

TEST_F (PresetFileViewerTest, aPresetDroppedOnItsOwnFolderReachedThroughALinkStaysAsItWas)
{
    const auto mine = writeTree (user.getChildFile ("Mine.preset"), "TAVO");
    const auto text = mine.loadFileAsString();
    const auto link = sources.getChildFile ("Presets link");
    // The link stands at "Presets link" and leads to the user folder; false means that an existing
    // file there would not be overwritten.
    ASSERT_TRUE (user.createSymbolicLink (link, false));

    auto& col = makeColumn (0);
    col.setFolder (user.getFullPathName());
    // Source and destination are one file under two different paths, so comparing the path texts
    // would not reveal it. Replacing the file with itself could lose its contents.
    col.filesDropped ({ link.getChildFile ("Mine.preset").getFullPathName() }, 10, 10);

    EXPECT_EQ (mine.loadFileAsString(), text);
}

TEST_F (PresetFileViewerTest, aDroppedFolderWithALinkToItselfIsCopiedOnce)
{
    const auto kits = sources.getChildFile ("Kits");
    writeTree (kits.getChildFile ("a.preset"), "TAVO");
    ASSERT_TRUE (kits.getChildFile ("Deep").createDirectory());
    // Following this link leads back to "Kits" and from there to "Deep/again" once more, without
    // end.
    ASSERT_TRUE (kits.createSymbolicLink (kits.getChildFile ("Deep/again"), false));

    auto& col = makeColumn (0);
    col.setFolder (user.getFullPathName());
    col.filesDropped ({ kits.getFullPathName() }, 10, 10);

    EXPECT_TRUE (user.getChildFile ("Kits/a.preset").existsAsFile());
    EXPECT_TRUE (user.getChildFile ("Kits/Deep").isDirectory());
    // Nothing lands loose in the user folder, and the recursive count below allows one preset in
    // total, "Kits/a.preset": a second pass through the link would add another.
    EXPECT_EQ (user.getNumberOfChildFiles (juce::File::findFiles, "*.preset"), 0);
    EXPECT_EQ (user.findChildFiles (juce::File::findFiles, true, "*.preset").size(), 1);
}

TEST_F (PresetFileViewerTest, aDroppedFolderWithALinkToAFolderAroundItOrItsTargetIsCopiedOnce)
{
    // A link inside the dropped folder leads to a folder that holds the copy being made, or the dropped folder
    // itself: through it each level copied would be found, and copied, once more below itself
    struct Case
    {
        const char* name;
        juce::File linkTarget;
        // Paths below the user folder that must and must not exist after the drop.
        std::vector<const char*> copied, notCopied;
        // Presets expected anywhere below the user folder, counting the "Mine.preset" that was
        // there before the drop.
        int presets;
    };

    // Linked to the user folder, the copy gains "Mine.preset" through the link but not the "Pack"
    // being written there: with the original "Mine.preset" and "Pack/a.preset" that makes 3.
    // Linked to the sources, which hold just "Pack", the link adds no preset, which leaves 2.
    const Case cases[] = {
        { "the folder it lands in", user, { "Pack/a.preset", "Pack/Deep/up/Mine.preset" }, { "Pack/Deep/up/Pack" }, 3 },
        { "the folder around it", sources, { "Pack/a.preset" }, { "Pack/Deep/up/Pack/a.preset" }, 2 },
    };

    auto& col = makeColumn (0);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Both folders are reset because the copies of the previous case would be counted again.
        // The order matters: the user folder must be gone before it can be created empty.
        ASSERT_TRUE (user.deleteRecursively() && user.createDirectory());
        writeTree (user.getChildFile ("Mine.preset"), "TAVO");
        const auto pack = sources.getChildFile ("Pack");
        // Succeeds in the first round too, when there is nothing to delete. In the second it
        // removes the link inside without following it, so the user folder it leads to keeps its
        // preset.
        ASSERT_TRUE (pack.deleteRecursively());
        writeTree (pack.getChildFile ("a.preset"), "TAVO");
        ASSERT_TRUE (pack.getChildFile ("Deep").createDirectory());
        ASSERT_TRUE (c.linkTarget.createSymbolicLink (pack.getChildFile ("Deep/up"), false));

        col.setFolder (user.getFullPathName());
        col.filesDropped ({ pack.getFullPathName() }, 10, 10);

        for (const auto* name : c.copied)
            EXPECT_TRUE (user.getChildFile (name).existsAsFile()) << name;

        for (const auto* name : c.notCopied)
            EXPECT_FALSE (user.getChildFile (name).exists()) << name;

        EXPECT_EQ (user.findChildFiles (juce::File::findFiles, true, "*.preset").size(), c.presets);
    }
}

TEST_F (PresetFileViewerTest, anEntryDroppedOnItsOwnFolderOrInsideItselfStaysAsItWas)
{
    const auto mine = writeTree (user.getChildFile ("Mine.preset"), "TAVO");
    const auto text = mine.loadFileAsString();
    const auto kits = user.getChildFile ("Kits");
    writeTree (kits.getChildFile ("Deep/b.preset"), "TAVO");

    // The same folders as another program may hand them over: through a link elsewhere
    const auto linkToUser = sources.getChildFile ("Presets link");
    ASSERT_TRUE (user.createSymbolicLink (linkToUser, false));

    struct Case
    {
        const char* name;
        // mustNotExist is the path a copy into itself would create; an empty file means the case
        // has no such path.
        juce::File dropped, folder, mustNotExist;
    };

    // In the last two cases the dropped path runs through the link and does not begin like the
    // column's folder, yet it leads to a folder that contains it: "Presets link/Kits" is the same
    // as "Kits", which holds "Deep".
    const Case cases[] = {
        { "a preset on its own folder", mine, user, {} },
        { "a folder on its own folder", kits, user, {} },
        { "a folder on its own subfolder", kits, kits.getChildFile ("Deep"), kits.getChildFile ("Deep/Kits") },
        { "a folder through a link on its own subfolder", linkToUser, kits, kits.getChildFile ("Presets link") },
        { "a folder through a link on a subfolder of its own", linkToUser.getChildFile ("Kits"), kits.getChildFile ("Deep"),
          kits.getChildFile ("Deep/Kits") },
    };

    auto& col = makeColumn (0);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        col.setFolder (c.folder.getFullPathName());
        col.filesDropped ({ c.dropped.getFullPathName() }, 10, 10);

        // The cases share one set of folders that is not reset, so both files are checked after
        // each drop, whichever entry was dropped.
        EXPECT_EQ (mine.loadFileAsString(), text);
        EXPECT_TRUE (kits.getChildFile ("Deep/b.preset").existsAsFile());

        if (c.mustNotExist != juce::File())
            EXPECT_FALSE (c.mustNotExist.exists());
    }
}

TEST_F (PresetFileViewerTest, aDropCutShortByAFullDiskKeepsThePresetItWouldHaveReplaced)
{
    // A preset large enough for the disk to fill in the middle of its copy
    const auto makeLarge = [] (const juce::File& file)
    {
        juce::ValueTree tree ("TAVO");
        // 50000 times four characters make a text of 200000, far beyond the 4096 at which the disk
        // is made to fill.
        tree.setProperty ("notes", juce::String::repeatedString ("new ", 50000), nullptr);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (tree.toXmlString());
        return file;
    };

    struct Case
    {
        const char* what;
        juce::File dropped, kept;
    };

    // Building the table writes the first large preset; the second entry merely names its paths,
    // and its file is written just below.
    const Case cases[] = {
        { "a preset", makeLarge (sources.getChildFile ("Good.preset")), user.getChildFile ("Good.preset") },
        { "a folder", sources.getChildFile ("Kits"), user.getChildFile ("Kits/Deep.preset") },
    };

    makeLarge (sources.getChildFile ("Kits/Deep.preset"));
    auto& col = makeColumn (0);
    col.setFolder (user.getFullPathName());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Puts a small older preset where the drop is headed and remembers its text, creating
        // "Kits" in the user folder for the second case.
        const auto previous = writeTree (c.kept, "TAVO", "old").loadFileAsString();

        tavo_test::whenTheDiskFillsAt (4096, [&] { col.filesDropped ({ c.dropped.getFullPathName() }, 10, 10); });

        EXPECT_EQ (c.kept.loadFileAsString(), previous);
        // The preset kept is the sole file in its folder, so no partly written copy may stay
        // behind beside it.
        EXPECT_EQ (c.kept.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1);
    }
}

    /** The column as a window of its own, with the mouse played through its peer */
    struct PresetFileViewerWindowTest : public PresetFileViewerTest
    {
        void SetUp() override
        {
            // Skipping here returns from SetUp before the column exists, and the test's body is
            // then not run, so the tests can use column without a null check of their own.
            if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
                GTEST_SKIP() << "needs a display";

            // Creates the folders first, since makeColumn builds the controller over them. Five
            // rows take 160 of the 300, so no scrolling shifts the click positions.
            PresetFileViewerTest::SetUp();
            auto& col = makeColumn (5);
            col.setTopLeftPosition (320, 260);
            col.addToDesktop (0);
            col.setVisible (true);
            // Mouse events go in through the peer and need a window that is showing, which can
            // take a few turns of the message loop.
            tavo_test::runMessageLoopUntil ([&col] { return col.getPeer() != nullptr && col.isShowing(); }, windowWaitMs);

            col.onItemClicked = [this] (PresetItem* row) { heard.add ("clicked " + juce::String (column->items.indexOf (row))); };
            col.onConfirm = [this] { heard.add ("confirm"); };
        }

        // Sends one mouse state to the window: a position within it and whether the left button is
        // held. Calls that differ in held make a press or a release.
        void pointer (juce::Point<float> at, bool held)
        {
            // The clock is stepped by hand, so timing does not depend on the machine: two clicks
            // in a row have their presses 80 ms apart, close enough for a double click.
            time += 40;
            const auto mods = held ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys();
            // Set as well as passed to the peer, so code that asks for the current modifiers sees
            // the same button state as the event.
            juce::ModifierKeys::currentModifiers = mods;

            if (auto* peer = column->getPeer())
                peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                        juce::MouseInputSource::defaultPressure,
                                        juce::MouseInputSource::defaultOrientation, time);

            // Lets anything the event posted to the message loop arrive before the next event or
            // check.
            tavo_test::runMessageLoopFor (10);
        }

        // Press and release at the same point, so no drag comes between them.
        void click (juce::Point<float> at)
        {
            pointer (at, true);
            pointer (at, false);
        }

        // Records the callbacks in the order they fire, so a test can check their sequence as well
        // as their number.
        juce::StringArray heard;
        juce::int64 time = juce::Time::currentTimeMillis();
    };

TEST_F (PresetFileViewerWindowTest, aClickOnARowSelectsItAndTellsTheOwnerWhichRow)
{
    // pointer() does nothing without a peer, so a missing window is reported here and not as a
    // click that went unheard.
    ASSERT_NE (column->getPeer(), nullptr);
    // 32 x 3 + 10 = 106, which lies in row 3 (96 to 128).
    click ({ 40.0f, 32.0f * 3 + 10.0f });

    EXPECT_EQ (heard, juce::StringArray ("clicked 3"));

    for (int k = 0; k < column->items.size(); ++k)
        EXPECT_EQ (column->items[k]->selected, k == 3) << k;

    // The pointer stays where it clicked, so the row is still hovered after the release.
    EXPECT_TRUE (column->items[3]->hover);
}

TEST_F (PresetFileViewerWindowTest, aDoubleClickSelectsTheRowAndThenConfirms)
{
    ASSERT_NE (column->getPeer(), nullptr);
    // Both clicks are at y 42, inside row 1 (32 to 64); the second follows soon enough to make a
    // double click.
    click ({ 40.0f, 32.0f + 10.0f });
    click ({ 40.0f, 32.0f + 10.0f });

    // Each release chooses the row; the double click chooses it once more, then confirms
    EXPECT_EQ (heard, juce::StringArray ("clicked 1", "clicked 1", "clicked 1", "confirm"));
    EXPECT_TRUE (column->items[1]->selected);
}
}
