// The editor as the host opens it: its size from the saved scale and the display, the main layer's header, tabs,
// floating controls and footer, and which of its surfaces draws with OpenGL, driven through its window's peer.

#include "ShellTestSupport.h"

#include <core/ApplicationFolders.h>
#include <core/Identifiers.h>
#include <core/PluginProcessor.h>
#include <model/OnboardingLesson.h>
#include <model/Settings.h>
#include <ui/PluginEditor.h>
#include <ui/library/PresetBrowser.h>
#include <model/PresetFile.h>

#include <gd_networking/SessionRooms.h>
#include <tavoui/Tour.h>
#include <gd_touchfield/TouchFieldIds.h>

using processor_test::ProcessorWorld;
using shell_test::ShellWindow;

namespace
{
    // Upper limit in milliseconds for the waits on a session or a peer. Those waits also take a
    // condition, so a large value costs time only when a test is about to fail.
    constexpr int sessionWaitMs = 15000;

    /** One instance alone in its room, its session set up, and its editor in a window of its own */
    struct EditorShell : public ::testing::Test
    {
        // GoogleTest leaves out the test body when SetUp fails fatally or skips, but still calls
        // TearDown. A test body can therefore count on a valid own PLUGIN, while TearDown has to
        // cope with members that were never created.
        void SetUp() override
        {
            TAVO_REQUIRE_PRIVATE_NETWORK();

            // Checked before the world and the processor are built, so a run without a display
            // skips with nothing to clean up.
            if (! shell_test::hasDisplay())
                GTEST_SKIP() << "needs a display";

            world = std::make_unique<ProcessorWorld>();
            processor = std::make_unique<PluginProcessor>();
            // Set before any editor exists: an editor that finds the property missing starts the
            // quick tour, whose overlay would cover the surfaces these tests click. The first-run
            // test removes the property again before it opens its editor.
            processor->getSettings()->tree.setProperty (StateIds::onboardingCompleted, true, nullptr);
            // Called by hand, then the message loop runs until the session is established and the
            // instance finds its own PLUGIN. Both conditions are needed, since tests go on to read
            // and edit that PLUGIN at once.
            processor->aloneTimerTick();
            ASSERT_TRUE (tavo_test::runMessageLoopUntil ([this] { return processor->isSessionEstablished()
                                                                         && processor->findOwnPlugin().isValid(); },
                                                         sessionWaitMs));
        }

        // Takes things down in the reverse of the order they were made. Resetting an empty pointer
        // does nothing, so this also works after a skipped or failed SetUp.
        void TearDown() override
        {
            // The window was built around a reference to the editor, and the editor around one to
            // the processor, so each goes before what it refers to.
            window.reset();
            editor.reset();
            processor.reset();
            // Messages that the destroyed objects left in the queue are delivered here, while the
            // world they ran in still exists.
            tavo_test::runMessageLoopFor (50);
            world.reset();
        }

        /** Opens the editor and lets its shader warm-up end, so that each test starts from settled surfaces */
        void openEditor()
        {
            // The editor picks its own size in its constructor, from the saved scale and the
            // display, and the window is then made to that size. A test that wants another setting
            // at opening has to write it before this call.
            editor = std::make_unique<PluginEditor> (*processor);
            window = std::make_unique<ShellWindow> (*editor, editor->getWidth(), editor->getHeight());
            // An ASSERT in a helper returns from the helper only, and the calling test goes on.
            // Tests that must not continue without a ready editor assert waitUntilReady again in
            // their own body.
            ASSERT_TRUE (waitUntilReady());
            tavo_test::runMessageLoopFor (100);
        }

        // Polls the warm-up's finished flag through the message loop for up to 20 seconds and
        // returns false on a timeout. An editor that already finished passes without a further
        // wait, so a second call costs next to nothing.
        bool waitUntilReady()
        {
            return tavo_test::runMessageLoopUntil ([this] { return editor->getShaderWarmup().finished.load(); }, 20000);
        }

        // Dereferences the editor, so it may be called only between openEditor and the reset of
        // the editor.
        MainLayer& layer()      { return editor->getMainLayer(); }

        /** A component's centre in the editor's pixels */
        juce::Point<float> centreOf (juce::Component& c)
        {
            // The centre is taken in the component's own whole pixels and then converted, so
            // parents and a UI scale between the two are accounted for. A button of 26 x 26 gives
            // (13, 13) before the conversion.
            return editor->getLocalPoint (&c, c.getLocalBounds().getCentre()).toFloat();
        }

        void click (juce::Component& c)         { window->click (centreOf (c)); }

        void clickTab (int tab)
        {
            // The tabs are one component with several areas, so a tab has no component of its own
            // to hand to click. Its area is in the coordinates of the tab strip and is converted
            // to the editor's before the click.
            auto& tabs = layer().getTabs();
            window->click (editor->getLocalPoint (&tabs, tabs.tabBounds (tab).getCentre()).toFloat());
        }

        // Declared in the order they are created. Members are destroyed in reverse, so even
        // without TearDown the window would go first and the world last.
        std::unique_ptr<ProcessorWorld> world;
        std::unique_ptr<PluginProcessor> processor;
        std::unique_ptr<PluginEditor> editor;
        std::unique_ptr<ShellWindow> window;
    };
}

//==============================================================================
TEST (EditorSize, theWindowOpensAtTheSavedScaleWithinTheDisplayAndNeverBelowTheDesignSize)
{
    // An empty display rectangle stands for no display found. The expected width and height are
    // the design size of 1216 x 704 times the scale, rounded to whole pixels.
    struct Case { float saved; juce::Rectangle<int> display; int width, height; };
    // In the first row the saved scale 2 is cut to 1040 / 734 = 1.4169, which gives 1216 x 1.4169
    // = 1723 and 704 x 1.4169 = 997. In the fifth, 600 / 734 = 0.82 would fall below the design
    // size, so the scale stays at 1.
    const Case cases[] = {
        { 2.0f, { 0, 0, 1920, 1040 }, 1723, 997 },      // the display's height decides: 1040 / 734
        { 0.8f, { 0, 0, 1920, 1040 }, 1216, 704 },
        { 1.0f, { 0, 0, 1920, 1040 }, 1216, 704 },
        { 5.0f, { 0, 0, 7680, 4320 }, 3648, 2112 },     // at most three times
        { 1.5f, { 0, 0, 1024, 600 }, 1216, 704 },       // a small display still gets the design size
        { 2.0f, {}, 2432, 1408 },                       // no display found: the saved scale
        // a saved scale that is no number (a settings file's "nan") is none: the design size
        { std::nanf (""), { 0, 0, 1920, 1040 }, 1216, 704 },
        { std::nanf (""), {}, 1216, 704 },
    };

    for (const auto& c : cases)
    {
        // The scale is compared through the sizes it gives, not directly: a difference too small
        // to move an edge by a pixel does not fail the test, and both sides must agree with one
        // and the same scale.
        const auto s = PluginEditor::openingScale (c.saved, c.display);
        EXPECT_EQ ((int) std::nearbyint (1216.0f * s), c.width) << c.saved << " on " << c.display.toString();
        EXPECT_EQ ((int) std::nearbyint (704.0f * s), c.height) << c.saved << " on " << c.display.toString();
    }
}

// Drives chooseSurfaces with plain flags and builds no editor, so this table runs without a
// display or a session. No row expects both surfaces at once.
TEST (EditorSurfaces, atMostOneSurfaceDrawsWithOpenGLAndOnlyOneThatNothingCovers)
{
    using S = PluginEditor::SurfaceState;
    struct Case { const char* name; S state; bool main, preview; };
    // The flags in order, as the rows use them: OpenGL on, ready, a window open, a dialog open,
    // the settings open, editing, devices. They are positional, so a flag inserted into
    // SurfaceState shifts the meaning of the rows after it without a compile error.
    const Case cases[] = {
        { "ready, uncovered", { true, true, false, false, false, false, false }, true, false },
        { "OpenGL off", { false, true, false, false, false, false, false }, false, false },
        { "not ready", { true, false, false, false, false, false, false }, false, false },
        { "settings open", { true, true, false, false, true, false, false }, false, true },
        { "settings open, not ready", { true, false, false, false, true, false, false }, false, false },
        { "dialog over the settings", { true, true, false, true, true, false, false }, false, false },
        { "window over the settings", { true, true, true, false, true, false, false }, false, false },
        { "window", { true, true, true, false, false, false, false }, false, false },
        { "editing", { true, true, false, false, false, true, false }, false, false },
        { "devices", { true, true, false, false, false, false, true }, false, false },
    };

    for (const auto& c : cases)
    {
        // The preview gets OpenGL only in the row where the settings are open and no dialog or
        // window lies over them. Being covered by the settings takes it from the main surface,
        // being covered once more takes it from both.
        const auto choice = PluginEditor::chooseSurfaces (c.state);
        EXPECT_EQ (choice.main, c.main) << c.name;
        EXPECT_EQ (choice.settingsPreview, c.preview) << c.name;
    }
}

//==============================================================================
TEST_F (EditorShell, theMainSurfaceDrawsWithOpenGLOnceReadyAndGivesItUpToWhatCoversIt)
{
    openEditor();
    ASSERT_TRUE (waitUntilReady());
    auto& field = editor->getTouchField();
    // Polled, because an editor whose warm-up has finished may take its renderer only on a later
    // pass of the message loop.
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return field.hasRenderer(); }, 2000))
        << "the session is ready and nothing covers the play surface";

    click (layer().getSettingsButton());
    ASSERT_TRUE (editor->getSettingsRoom().isVisible());
    // Checked with no further wait: the surface must have given up its renderer by the time the
    // click returns.
    EXPECT_FALSE (field.hasRenderer()) << "the settings room's backdrop has the OpenGL surface now";

    editor->getSettingsRoom().close();
    // close is called directly here, without a click, so the loop is run for a moment to let the
    // surface take its renderer back.
    tavo_test::runMessageLoopFor (50);
    EXPECT_TRUE (field.hasRenderer());

    clickTab (MainLayer::devicesTab);
    ASSERT_TRUE (layer().isDevicesMode());
    EXPECT_FALSE (field.hasRenderer()) << "the device frames are drawn over the components";
    clickTab (MainLayer::editTab);
    EXPECT_TRUE (field.hasRenderer());

    // A ValueTree tells its listeners inside setProperty. With no message loop between the change
    // and the check, this holds the editor to attaching and detaching the renderer in that very
    // call.
    processor->getSettings()->tree.setProperty (StateIds::enableOpenGL, false, nullptr);
    EXPECT_FALSE (field.hasRenderer());
    processor->getSettings()->tree.setProperty (StateIds::enableOpenGL, true, nullptr);
    EXPECT_TRUE (field.hasRenderer());
}

TEST_F (EditorShell, withOpenGLOffTheEditorIsReadyAtOnceAndNothingDrawsWithOpenGL)
{
    // Written before the editor exists, so it opens with OpenGL already off, rather than being
    // switched off while it runs as in the test above.
    processor->getSettings()->tree.setProperty (StateIds::enableOpenGL, false, nullptr);
    openEditor();
    ASSERT_TRUE (waitUntilReady());
    EXPECT_FALSE (editor->getTouchField().hasRenderer());
    EXPECT_FALSE (layer().getSessionWaitPopup().isVisible());
    // Put back before the fixture goes: the tests that expect a renderer rely on the setting being
    // on and do not set it first.
    processor->getSettings()->tree.setProperty (StateIds::enableOpenGL, true, nullptr);
}

TEST_F (EditorShell, aNoticeFromTheSettingsRoomShowsOverTheRoom)
{
    openEditor();
    editor->openSettings (0);
    auto& room = editor->getSettingsRoom();
    ASSERT_TRUE (room.isVisible());
    // The room only offers the callback and the editor fills it in. Asserted because calling an
    // empty std::function would throw.
    ASSERT_TRUE (room.showNotice != nullptr);

    // As the version's double-click tells of the copied hash
    auto& tips = editor->getTooltipDisplay();
    room.showNotice ("Copied to the clipboard: 0123abc");
    ASSERT_TRUE (tips.isShowingTip());

    // The tip's area is the footer's, and what the editor shows there is the tip, not the room
    const auto area = editor->getLocalArea (&tips, tips.getLocalBounds());
    // The tip and the footer have different parents, so both areas are converted to the editor's
    // coordinates before they are compared.
    EXPECT_EQ (area, editor->getLocalArea (&layer().getTooltipFooter(), layer().getTooltipFooter().getLocalBounds()));
    // Renders the editor with its children in their stacking order at one image pixel per unit.
    // The editor's coordinates can therefore be used to read pixels, and a room lying above the
    // tip would show in the picture.
    const auto shot = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    const auto background = tavoui::tipColours ((tavoui::look::Theme) editor->getTheme()).background;
    // Samples one pixel close to the top right corner, 5 in from the right edge and 3 down. The
    // colours are compared as text, alpha included, so a failure prints both.
    EXPECT_EQ (shot.getPixelAt (area.getRight() - 5, area.getY() + 3).toDisplayString (true), background.toDisplayString (true))
        << "the room covers the notice";
    // Asks which component would get the mouse there. The tip is on top in the picture but must
    // not be on top for clicks, so the answer has to be the room or something inside it.
    auto* hit = editor->getComponentAt (area.getCentre());
    EXPECT_TRUE (hit == &room || room.isParentOf (hit)) << "clicks there still go to the room";
}

TEST_F (EditorShell, theHeaderOpensTheSettingsRoomAndTheHelpWhoseMarkGoesForGood)
{
    // A missing property is what a first start looks like. It is removed before openEditor so that
    // the new editor already finds it missing.
    processor->getSettings()->tree.removeProperty (StateIds::helpOpened, nullptr);
    openEditor();
    shell_test::keepScreenshot (*editor, "editor");
    ASSERT_TRUE (layer().getHelpButton().hasAttention()) << "a first start draws the eye to the help";
    // The cast is to a reference, so a button that offers no tooltip would end the test with
    // std::bad_cast instead of a wrong text.
    EXPECT_EQ (dynamic_cast<juce::SettableTooltipClient&> (layer().getSettingsButton()).getTooltip(), "Settings menu.")
        << "the header's texts come from the English table";
    auto& routeSwitch = editor->getRouteSwitch();
    // Fixed pixels of an editor at the design size. Whoever moves the switch has to change this
    // rectangle and the host tests that click by position together.
    EXPECT_EQ (editor->getLocalArea (routeSwitch.getParentComponent(), routeSwitch.getBounds()), juce::Rectangle<int> (1039, 18, 129, 28))
        << "where the host tests find the route switch";

    click (layer().getHelpButton());
    EXPECT_TRUE (editor->getSettingsRoom().isVisible());
    EXPECT_FALSE (layer().getHelpButton().hasAttention());
    EXPECT_TRUE ((bool) processor->getSettings()->tree.getProperty (StateIds::helpOpened, false));
    editor->getSettingsRoom().close();

    // Only the window and the editor are replaced, the processor stays. The next editor can know
    // that the help was opened only from what was kept outside the first one.
    window.reset();
    editor.reset();
    openEditor();
    EXPECT_FALSE (layer().getHelpButton().hasAttention()) << "the next editor knows the help was opened";

    click (layer().getSettingsButton());
    EXPECT_TRUE (editor->getSettingsRoom().isVisible());
    shell_test::keepScreenshot (*editor, "editor-settings");
}

TEST_F (EditorShell, undoAndRedoInTheHeaderStepThroughTheInstancesEdits)
{
    openEditor();
    auto& undo = processor->getUndoManager();
    // Drops the steps left by the session's set-up, so that the rename is the one step there is to
    // undo.
    undo.clearUndoHistory();
    auto plugin = processor->findOwnPlugin();
    // The change is given the undo manager, without which it would be made but not recorded. The
    // edit is wrapped in performSessionEdit as one named step.
    processor->performSessionEdit ("Rename", [&] { plugin.setProperty ("testMark", 1, &undo); });
    ASSERT_TRUE (undo.canUndo());

    click (layer().getUndoButton());
    EXPECT_FALSE (processor->findOwnPlugin().hasProperty ("testMark"));
    // The redo below must still work after this extra click, so undoing with an empty history may
    // not disturb the steps waiting to be redone.
    click (layer().getUndoButton());     // nothing left: nothing happens
    click (layer().getRedoButton());
    EXPECT_TRUE (processor->findOwnPlugin().hasProperty ("testMark"));
}

TEST_F (EditorShell, undoAndRedoInTheHeaderRebuildTheSessionAsOftenForAStepOfManyInstrumentsAsForOne)
{
    // Each change of a step replayed outside a session edit rebuilt the whole session: a step of n instruments
    // cost n rebuilds of a session growing to n instruments
    namespace ids = gd_touchfield::TouchFieldIds;
    // Numbering starts here and is not reset between the steps. Each instrument takes two numbers,
    // so the 41 instruments of both steps use 5001 to 5082 with no id given twice.
    constexpr int firstMapNumber = 5000;

    openEditor();
    auto& undo = processor->getUndoManager();
    auto plugin = processor->findOwnPlugin();
    const auto childrenBefore = plugin.getNumChildren();
    auto mapNumber = firstMapNumber;

    struct Step
    {
        // How many instruments one undoable edit adds. The two counts below are the rebuilds seen
        // during the undo click and during the redo click.
        int instruments;
        int undoLoads = 0, redoLoads = 0;
    };

    Step steps[] = { { 1 }, { 40 } };

    // What an edit before the click still has coming (the session's own later rebuilds) lands before the count
    // starts, not inside the click's message loop
    const auto settle = [&]
    {
        // Waits for a stretch in which the load count stands still, 20 ms at a time. Five quiet
        // rounds end it after 100 ms. A rebuild sets quietFor to 0, the loop adds 20 at once, and
        // four more quiet rounds are then needed.
        for (auto quietFor = 0, last = processor->getNumLoads(); quietFor < 100; quietFor += 20)
        {
            tavo_test::runMessageLoopFor (20);
            const auto now = processor->getNumLoads();

            if (now != last)
                quietFor = 0;

            last = now;
        }
    };

    for (auto& step : steps)
    {
        SCOPED_TRACE (juce::String (step.instruments) + " instruments");

        // The whole loop runs inside one session edit, which makes a single undo step of it: the
        // one click below has to take away all 40 instruments.
        processor->performSessionEdit ("Add instruments", [&]
        {
            for (int i = 0; i < step.instruments; ++i)
            {
                // The group is built complete before it is attached. Its own children are added
                // with no undo manager, and only the final append to the PLUGIN is recorded, so
                // undoing that takes the group away with everything in it.
                juce::ValueTree group (ids::GROUP, { { ids::groupId, ++mapNumber } });
                group.appendChild (juce::ValueTree (ids::PAD, { { ids::widgetId, mapNumber }, { ids::zOrder, 0 } }), nullptr);
                juce::ValueTree pipeline (ids::PIPELINE, { { ids::pipelineId, ++mapNumber } });
                pipeline.appendChild (juce::ValueTree (ids::SOUND_SOURCE, { { ids::id, "many_" + juce::String (mapNumber) } }),
                                      nullptr);
                group.appendChild (pipeline, nullptr);
                plugin.appendChild (group, &undo);
            }
        });
        ASSERT_EQ (plugin.getNumChildren(), childrenBefore + step.instruments);

        settle();
        // Read right before the click and subtracted right after it, so that only the rebuilds of
        // this click are counted. The settle before it keeps late rebuilds of the previous edit
        // out.
        auto loads = processor->getNumLoads();
        click (layer().getUndoButton());
        step.undoLoads = processor->getNumLoads() - loads;
        EXPECT_EQ (processor->findOwnPlugin().getNumChildren(), childrenBefore);

        settle();
        loads = processor->getNumLoads();
        click (layer().getRedoButton());
        step.redoLoads = processor->getNumLoads() - loads;
        EXPECT_EQ (processor->findOwnPlugin().getNumChildren(), childrenBefore + step.instruments);
        // Replaying a step opens a session edit of its own, and it must be closed again
        // afterwards. A depth left above 0 would mean the instance still believes it is inside an
        // edit.
        EXPECT_EQ (processor->getSessionEditDepth(), 0);

        // Brings the PLUGIN back to its first children, so that the next step starts from the same
        // session. Children go from the end, which keeps the indexes of the ones before them
        // unchanged.
        processor->performSessionEdit ("Remove instruments", [&]
        {
            while (plugin.getNumChildren() > childrenBefore)
                plugin.removeChild (plugin.getNumChildren() - 1, &undo);
        });
    }

    // Without this the two equalities would also hold if no rebuild was counted anywhere, with 0
    // equal to 0.
    EXPECT_GE (steps[0].undoLoads, 1);
    EXPECT_EQ (steps[1].undoLoads, steps[0].undoLoads);
    EXPECT_EQ (steps[1].redoLoads, steps[0].redoLoads);
}

TEST_F (EditorShell, theDevicesTabUnlocksThePlaygroundOnlyWhileItIsOpenAndAClickElsewhereClosesIt)
{
    openEditor();
    auto& modeSwitch = layer().getModeSwitch();
    // Mode 0 is the locked playground and mode 1 the unlocked one, here and in the checks below.
    ASSERT_EQ (layer().getEditOverlay().getMode(), 0) << "the playground starts locked";

    clickTab (MainLayer::devicesTab);
    EXPECT_TRUE (layer().isDevicesMode());
    EXPECT_EQ (layer().getEditOverlay().getMode(), 1);
    EXPECT_TRUE (layer().getDevicesPanel().isVisible());
    shell_test::keepScreenshot (*editor, "editor-devices");
    EXPECT_FALSE (layer().getTimeOfDayDial().isVisible()) << "the dial shows only while locked";

    click (layer().getPlayfield());     // the frames are edited there: DEVICES stays
    // Gives a closing that is only posted by the click time to arrive. Without it the check could
    // pass simply by looking too early.
    tavo_test::runMessageLoopFor (50);
    EXPECT_TRUE (layer().isDevicesMode());

    window->click (centreOf (layer().getHeader()).withX (400.0f));
    // Waited for rather than checked at once, since the view may close on a later message than the
    // click itself.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([this] { return ! layer().isDevicesMode(); }, 1000))
        << "a click on the header closes DEVICES";
    EXPECT_EQ (layer().getEditOverlay().getMode(), 0) << "DEVICES unlocked it, so closing locks it again";
    EXPECT_TRUE (layer().getTimeOfDayDial().isVisible());

    // Unlocked by the user first: it stays unlocked after DEVICES
    click (modeSwitch);
    // From here on it is the user's unlock. DEVICES must remember that it found the playground
    // unlocked, and closing it must not lock what it did not unlock.
    ASSERT_EQ (layer().getEditOverlay().getMode(), 1);
    clickTab (MainLayer::devicesTab);
    clickTab (MainLayer::editTab);
    EXPECT_FALSE (layer().isDevicesMode());
    EXPECT_EQ (layer().getEditOverlay().getMode(), 1);
}

TEST_F (EditorShell, aSelectionMadeBeforeDevicesComesBackUnlessTheUserSelectedAnotherMeanwhile)
{
    openEditor();
    auto& overlay = layer().getEditOverlay();

    // Selects through the overlay directly, so the test needs no pad with that id on the
    // playground. Only the widget id is compared later.
    overlay.selectPadQuietly (7, "3");
    layer().setDevicesMode (true);
    EXPECT_EQ (overlay.selection().kind, 0) << "DEVICES clears the selection";
    layer().setDevicesMode (false);
    EXPECT_EQ (overlay.selection().widgetId, 7);

    layer().setDevicesMode (true);
    // Made while DEVICES is open, after the old selection was put aside. Closing may bring back
    // the put-aside selection only if nothing is selected by then, so 9 must win over 7.
    overlay.selectPadQuietly (9, "3");
    layer().setDevicesMode (false);
    EXPECT_EQ (overlay.selection().widgetId, 9) << "the newer selection stays";
}

TEST_F (EditorShell, theRoomTabFollowsTheSessionRoomsFlagAndItsPanelMovesTheInstance)
{
    openEditor();
    auto& tabs = layer().getTabs();
    ASSERT_EQ (tabs.names, juce::StringArray ({ "EDIT", "DEVICES" }));

    gd_networking::SessionRooms::setEnabled (true);
    // The flag is kept outside the editor, and the watcher is what notices a change of it. Polling
    // by hand makes it look now, and the loop below lets the tabs follow.
    processor->getSessionRoomsWatcher().poll();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return tabs.names.size() == 3; }, 1000));
    EXPECT_EQ (tabs.names[2], "ROOM " + juce::String (processor->getRoom()));

    clickTab (MainLayer::roomTab);
    ASSERT_TRUE (layer().isRoomsOpen());
    ASSERT_NE (layer().getRoomsPanel(), nullptr);
    EXPECT_TRUE (layer().getRoomsPanel()->isShowing());
    shell_test::keepScreenshot (*editor, "editor-rooms");

    clickTab (MainLayer::devicesTab);
    EXPECT_FALSE (layer().isRoomsOpen()) << "DEVICES and ROOM exclude each other";
    // The panel exists only while the ROOM tab is open. A pointer or reference to it must not be
    // used after the tab closes; the test asks for it again each time.
    EXPECT_EQ (layer().getRoomsPanel(), nullptr);
    EXPECT_TRUE (layer().isDevicesMode());

    clickTab (MainLayer::roomTab);
    ASSERT_TRUE (layer().isRoomsOpen());
    // Calls what a touched tile would call. The panel must outlive its own callback, so the tab
    // closes from a later message and the test waits for it.
    layer().getRoomsPanel()->onRoomPicked (3);
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([this] { return ! layer().isRoomsOpen(); }, 1000))
        << "picking a room closes the tab after the click";
    EXPECT_EQ (processor->getRoom(), 3);
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return tabs.names[2] == "ROOM 3"; }, 1000));

    clickTab (MainLayer::roomTab);
    ASSERT_TRUE (layer().isRoomsOpen());
    gd_networking::SessionRooms::setEnabled (false);
    // Turning rooms off has to undo two things, the open panel and the third tab, so the wait
    // below asks for both together.
    processor->getSessionRoomsWatcher().poll();
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return ! layer().isRoomsOpen() && tabs.names.size() == 2; }, 1000))
        << "rooms turned off elsewhere close the ROOM tab";
}

TEST_F (EditorShell, theRoomsPanelOfTheInstancesOwnWindowKeepsAskingForPreviewsWhenTheHostEditorsPanelCloses)
{
    openEditor();
    gd_networking::SessionRooms::setEnabled (true);
    processor->getSessionRoomsWatcher().poll();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return layer().getTabs().names.size() == 3; }, 1000));

    processor->openDetachedEditor();
    auto* detached = dynamic_cast<PluginEditor*> (processor->getDetachedEditorWindow()->getContentComponent());
    ASSERT_NE (detached, nullptr);
    // The second editor is not the fixture's, so openEditor has not waited for it and its warm-up
    // is waited for here.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([detached] { return detached->getShaderWarmup().finished.load(); }, 20000));

    clickTab (MainLayer::roomTab);
    // Opened by a call, since the fixture's window sends its clicks to the host's editor only.
    detached->getMainLayer().setRoomsOpen (true);
    ASSERT_TRUE (layer().isRoomsOpen());
    ASSERT_TRUE (detached->getMainLayer().isRoomsOpen());

    // Both panels on screen, each asking for the previews
    auto& hostTiles = layer().getRoomsPanel()->getTiles();
    auto& detachedTiles = detached->getMainLayer().getRoomsPanel()->getTiles();
    // The tiles look only from time to time whether they are on screen. The limit is one such
    // interval plus half a second, and both must be watching before one of them closes, or the
    // test would prove nothing.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return hostTiles.isWatching() && detachedTiles.isWatching(); },
                                                 gd_touchfield::RoomPicker::watchCheckIntervalMs + 500));
    ASSERT_TRUE (processor->isWatchingRooms());

    layer().setRoomsOpen (false);
    // Longer than one check interval, so the closed panel's end and the next check of the one left
    // open have both happened before the processor is asked.
    tavo_test::runMessageLoopFor (gd_touchfield::RoomPicker::watchCheckIntervalMs + 200);

    ASSERT_NE (detached->getMainLayer().getRoomsPanel(), nullptr);
    EXPECT_TRUE (detached->getMainLayer().getRoomsPanel()->isShowing());
    EXPECT_TRUE (processor->isWatchingRooms()) << "the panel still on screen goes on getting the other rooms' previews";

    processor->closeDetachedEditor();
    // The same wait again: the processor may stop watching only once the last panel is gone.
    tavo_test::runMessageLoopFor (gd_touchfield::RoomPicker::watchCheckIntervalMs + 200);
    EXPECT_FALSE (processor->isWatchingRooms()) << "with no panel on screen no room is asked";
}

TEST_F (EditorShell, aRoomPickedOnTheOpenPanelAfterRoomsWereTurnedOffElsewhereLeavesTheInstanceInRoom1)
{
    openEditor();
    gd_networking::SessionRooms::setEnabled (true);
    processor->getSessionRoomsWatcher().poll();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return layer().getTabs().names.size() == 3; }, 1000));
    clickTab (MainLayer::roomTab);
    ASSERT_TRUE (layer().isRoomsOpen());

    // Another program turns rooms off; the tile is touched before the panel has heard of it
    gd_networking::SessionRooms::setEnabled (false);
    // From here until the tile is released the message loop must not run. Closing the panel is a
    // matter for later messages, and running them now would take away the tiles the test is about
    // to touch.
    processor->getSessionRoomsWatcher().poll();
    ASSERT_EQ (processor->getRoom(), 1);
    auto& tiles = layer().getRoomsPanel()->getTiles();
    const auto tile = tiles.tileBounds (5).getCentre();
    // The press and the release go straight to the tiles, not through the window, which keeps the
    // message loop out of this moment.
    tiles.pressAt (tile);
    tiles.releaseAt (tile, false, true);

    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return ! layer().isRoomsOpen() && layer().getTabs().names.size() == 2; }, 1000));
    EXPECT_EQ (processor->getRoom(), 1) << "with rooms off every instance stays in room 1";
    // A room change that comes late would slip past the check above, so the room is read again
    // after the loop has run on.
    tavo_test::runMessageLoopFor (100);
    EXPECT_EQ (processor->getRoom(), 1);
    EXPECT_EQ (readLastRoom(), 1) << "nor is room 5 recorded for the instances to come";
}

TEST_F (EditorShell, theFooterShowsTheInstancesNoticesAndOtherwiseItsGestureBudget)
{
    openEditor();
    auto& footer = layer().getTooltipFooter();
    // Moves the pointer to the bottom left, so that no component's tooltip takes the place of the
    // text the footer shows by itself.
    window->mouse ({ 5.0f, 690.0f });       // over nothing with a tooltip

    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return footer.getPaintedText() == "NOTES 0/128 · CC 0/119"; }, 1000))
        << footer.getPaintedText();

    ASSERT_NE (processor->onUserMessage, nullptr);
    // Called as the processor would call it. The footer must show the notice before the call
    // returns, as the check below does not run the loop.
    processor->onUserMessage ("Sample missing: kick.wav");
    EXPECT_EQ (footer.getPaintedText(), "Sample missing: kick.wav");
}

TEST_F (EditorShell, anEditorOpenBesideAnotherOfTheInstanceStillHearsTheInstanceOnceTheOtherCloses)
{
    // The instance's own window (opened from another instance's tab) and the host's editor, open at once; either
    // closes first, and the one left open still shows the instance's notices
    enum class First { detachedWindow, hostEditor };

    for (const auto first : { First::detachedWindow, First::hostEditor })
    {
        SCOPED_TRACE (first == First::detachedWindow ? "the detached window closes first" : "the host's editor closes first");

        // Opened before the host's editor, so the host's editor is the later of the two to hook
        // itself to the processor's callbacks. Closing either one must leave the callbacks with
        // the other.
        processor->openDetachedEditor();
        ASSERT_TRUE (processor->hasDetachedEditor());
        auto* detached = dynamic_cast<PluginEditor*> (processor->getDetachedEditorWindow()->getContentComponent());
        ASSERT_NE (detached, nullptr);

        // As a host does it: the editor through the processor, told before it goes
        std::unique_ptr<juce::AudioProcessorEditor> host (processor->createEditorIfNeeded());
        ASSERT_NE (dynamic_cast<PluginEditor*> (host.get()), nullptr);
        auto hostWindow = std::make_unique<ShellWindow> (*host, host->getWidth(), host->getHeight());

        for (auto* each : { detached, dynamic_cast<PluginEditor*> (host.get()) })
            ASSERT_TRUE (tavo_test::runMessageLoopUntil ([each] { return each->getShaderWarmup().finished.load(); }, 20000));

        tavo_test::runMessageLoopFor (100);

        // The window lets go of the editor first, then the processor is told, and only then is the
        // editor deleted. JUCE's processor remembers its active editor until editorBeingDeleted;
        // without that call the second round's createEditorIfNeeded would meet a pointer to a
        // deleted editor.
        const auto closeHostEditor = [&]
        {
            hostWindow.reset();
            processor->editorBeingDeleted (host.get());
            host.reset();
        };

        // Set to whichever editor survives, so the same checks serve both orders of closing.
        PluginEditor* left = nullptr;

        if (first == First::detachedWindow)
        {
            processor->closeDetachedEditor();
            left = dynamic_cast<PluginEditor*> (host.get());
        }
        else
        {
            closeHostEditor();
            left = detached;
        }

        tavo_test::runMessageLoopFor (50);
        // Each editor hooks the same callbacks of the one processor. An editor that simply cleared
        // them when closing would leave the other deaf, which these checks would show as null.
        ASSERT_NE (processor->onUserMessage, nullptr);
        EXPECT_NE (processor->onCueChanged, nullptr);
        EXPECT_NE (processor->onUpdateAvailable, nullptr);
        processor->onUserMessage ("Sample missing: snare.wav");
        EXPECT_EQ (left->getMainLayer().getTooltipFooter().getPaintedText(), "Sample missing: snare.wav");

        // Closes the survivor by the way that suits it, so that no editor is open for the last
        // check and the next round starts afresh.
        if (first == First::detachedWindow)
            closeHostEditor();
        else
            processor->closeDetachedEditor();

        tavo_test::runMessageLoopFor (50);
        EXPECT_EQ (processor->onUserMessage, nullptr) << "with no editor open, nothing is left to call";
    }
}

TEST_F (EditorShell, theWheelZoomsThePlaySurfaceAboutThePointerWithinItsLimits)
{
    openEditor();
    auto& field = editor->getTouchField();
    const auto centre = centreOf (field);
    // Converts a fixed point of the editor to map coordinates through the field's present bounds.
    // Called before and after a zoom, it tells whether the map moved under the pointer.
    const auto mapPointAt = [&] { return field.componentPointToMap (field.getLocalPoint (editor.get(), centre)); };
    const auto before = mapPointAt();

    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.5f;
    const auto wheelAt = [&] (juce::Point<float> at)
    {
        // The event is made in the editor's coordinates and then turned into the layer's own, as
        // the framework would deliver it. The handler is called directly, without moving the
        // display's pointer.
        const auto event = juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, {}, 0.0f, 0.0f, 0.0f,
                                             0.0f, 0.0f, editor.get(), editor.get(), juce::Time::getCurrentTime(), at,
                                             juce::Time::getCurrentTime(), 1, false);
        layer().mouseWheelMove (event.getEventRelativeTo (&layer()), wheel);
    };

    wheelAt (centre);
    // One wheel step divides the visible span by 1.12. From a whole map of width 1 that leaves 1 /
    // 1.12 = 0.893.
    EXPECT_NEAR (field.mapBounds.getWidth(), 1.0f / 1.12f, 1.0e-4f);
    EXPECT_NEAR (mapPointAt().x, before.x, 1.0e-3f) << "the point under the pointer stays put";
    EXPECT_NEAR (mapPointAt().y, before.y, 1.0e-3f);

    // Forty steps more would shrink the width to about 0.01 if nothing stopped them. Landing
    // exactly on the minimum shows that the zoom is held at the limit.
    for (int i = 0; i < 40; ++i)
        wheelAt (centre);

    EXPECT_FLOAT_EQ (field.mapBounds.getWidth(), MainLayer::minimumMapSpan);

    wheel.deltaY = -0.5f;

    // Sixty steps the other way would widen the span about 900 times, far more than is needed to
    // get from one limit to the other.
    for (int i = 0; i < 60; ++i)
        wheelAt (centre);

    EXPECT_FLOAT_EQ (field.mapBounds.getWidth(), MainLayer::maximumMapSpan);

    const auto outside = field.mapBounds;
    wheelAt (centreOf (layer().getHeader()));
    EXPECT_EQ (field.mapBounds, outside) << "a wheel over the header leaves the map alone";
}

TEST_F (EditorShell, theFloatingControlsSitInARowLeftOfTheLockAndTheMapSizeButtonFillsTheEditorWithTheMap)
{
    openEditor();
    auto& field = editor->getTouchField();
    auto& lock = layer().getModeSwitch();
    auto& mapSize = layer().getMapSizeButton();

    // The lock is 26 pixels square with 15 pixels to its right: its left edge is at the field's
    // width less 41. For a field 744 wide that is 703.
    EXPECT_EQ (lock.getBounds(), juce::Rectangle<int> (field.getWidth() - 41, 15, 26, 26));
    EXPECT_EQ (mapSize.getBounds(), lock.getBounds().translated (-30, 0));
    // Each control takes a slot of 30 pixels, 26 for itself and 4 of gap. The dial ends two slots
    // and one more gap left of the lock: 703 - 30 - 30 - 4 = 639 in a field 744 wide.
    EXPECT_EQ (layer().getTimeOfDayDial().getRight(), lock.getX() - 30 - 30 - 4);

    // Kept as the field's place in its own parent, to compare with after the map has been large.
    // The line below converts it to the editor's pixels for the fixed rectangle.
    const auto normal = field.getBounds();
    EXPECT_EQ (editor->getLocalArea (field.getParentComponent(), normal), juce::Rectangle<int> (8, 64, 744, 600))
        << "where the host tests find the play surface of an editor of the design size";
    click (mapSize);
    EXPECT_TRUE (mapSize.getToggleState());
    EXPECT_FALSE (layer().getHeader().isShowing());
    EXPECT_FALSE (layer().getInspectorColumn().isVisible());
    EXPECT_EQ (field.getBounds(), layer().getLocalBounds()) << "no margin around the map";

    // A click quicker than a paint leaves the framework's button looking pressed, and its own timer lets go of it
    // after the next paint, judging by the display's pointer, which these synthetic clicks do not move. A press
    // that the timer meets is let go of there, and its release does nothing: the next click waits it out.
    tavo_test::runMessageLoopFor (400);
    click (mapSize);
    EXPECT_TRUE (layer().getHeader().isShowing());
    EXPECT_EQ (field.getBounds(), normal);
}

TEST_F (EditorShell, theUiScaleZoomsTheContentAndTheWindowSizeIsKeptOnlyAtFullScale)
{
    openEditor();
    auto settings = processor->getSettings();

    // One and a half times the design size in both directions, with the UI scale still at 1: the
    // saved scale follows the window.
    editor->setSize (1824, 1056);
    EXPECT_DOUBLE_EQ ((double) settings->tree.getProperty (StateIds::scaleFactor), 1.5);
    EXPECT_EQ (layer().getBounds(), juce::Rectangle<int> (0, 0, 1824, 1056));

    // A UI scale is kept between 0.5 and 1.25, so 2 becomes 1.25. The least window grows with it:
    // 1216 x 1.25 = 1520 and 704 x 1.25 = 880.
    editor->setUiScale (2.0f);
    EXPECT_FLOAT_EQ (editor->getUiScale(), 1.25f);
    EXPECT_EQ (editor->getSizeConstrainer().getMinimumWidth(), 1520);
    EXPECT_EQ (editor->getSizeConstrainer().getMinimumHeight(), 880);

    editor->setUiScale (0.25f);
    EXPECT_FLOAT_EQ (editor->getUiScale(), 0.5f);
    // Half the design width, 1216 x 0.5, since 0.25 was raised to the smallest UI scale.
    EXPECT_EQ (editor->getSizeConstrainer().getMinimumWidth(), 608);

    editor->setUiScale (0.75f);
    // This is the design size at three quarters, 1216 x 0.75 = 912 and 704 x 0.75 = 528. The layer
    // still reports its size before scaling, and the saved 1.5 must survive this resize.
    editor->setSize (912, 528);
    EXPECT_EQ (layer().getBounds(), juce::Rectangle<int> (0, 0, 1216, 704)) << "laid out at the design size, drawn at 0.75";
    EXPECT_DOUBLE_EQ ((double) settings->tree.getProperty (StateIds::scaleFactor), 1.5) << "not written while zoomed";
}

TEST_F (EditorShell, onTheSmallestEditorEveryTourCardKeepsItsButtonsInTheWindow)
{
    openEditor();

    // Half the UI scale, and the window taken down to the least it allows
    editor->getSettingsRoom().onScaleChosen (0.5f);
    const auto& limits = editor->getSizeConstrainer();
    editor->setSize (limits.getMinimumWidth(), limits.getMinimumHeight());
    // The window does not follow the editor by itself here. It is made to fit so that the click on
    // Skip at the end lands where the button is drawn.
    window->setSize (editor->getWidth(), editor->getHeight());
    // Half the design height of 704. It makes sure that the limits really followed the UI scale
    // before the cards are measured.
    ASSERT_EQ (editor->getHeight(), 352);

    const auto& tours = tavoui::tourCatalogue();

    for (int tour = 0; tour < (int) tours.size(); ++tour)
    {
        editor->startHelpTour (tour, false);
        // Asked for again after each start, because a new tour replaces the one that was running.
        auto* overlay = editor->getOnboardingOverlay();
        ASSERT_NE (overlay, nullptr);

        for (int step = 0; step < (int) tours[(size_t) tour].steps.size(); ++step)
        {
            SCOPED_TRACE (tours[(size_t) tour].title + ", step " + juce::String (step + 1));
            ASSERT_EQ (overlay->getCurrentStep(), step);
            auto& card = overlay->getTooltip();

            // A hidden button has no place to check, so only the visible ones must lie wholly
            // inside the editor.
            for (auto* button : { &card.getSkipButton(), &card.getNextButton() })
                if (button->isVisible())
                    EXPECT_TRUE (editor->getLocalBounds().contains (editor->getLocalArea (button, button->getLocalBounds())))
                        << button->getButtonText() << " at " << editor->getLocalArea (button, button->getLocalBounds()).toString();

            // On the last step next would end the tour and take the overlay away, so it is called
            // only while another step follows.
            if (step + 1 < (int) tours[(size_t) tour].steps.size())
                overlay->next();
        }
    }

    // The card that shows the app codes is the tallest: its Skip takes the user's click
    const auto device = 3;
    // Ties the index to the title: if the catalogue is reordered, the test stops here instead of
    // measuring some other card.
    ASSERT_EQ (tours[(size_t) device].title, "Connect a Fingerloom device");
    editor->startHelpTour (device, false);
    shell_test::keepScreenshot (*editor, "editor-smallest-app-codes-card");
    auto& skip = editor->getOnboardingOverlay()->getTooltip().getSkipButton();
    click (skip);
    // The overlay goes through the message loop, and its card and button go with it, so the
    // reference to Skip must not be used from here on.
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([this] { return editor->getOnboardingOverlay() == nullptr; }, 1000))
        << "Skip ends the tour";
}

//==============================================================================
TEST_F (EditorShell, aSecondEditorClosedAtAnyMomentOfItsStartLeavesTheFirstOneDrawing)
{
    // The first editor draws with OpenGL; a second one opens beside it and closes again while its warm-up compiles
    // or just as its play surface takes a context of its own, which the OpenGL thread of the process is still
    // setting up: that thread renders the first editor's surface next
    openEditor();
    auto& field = editor->getTouchField();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return field.hasRenderer(); }, 2000));
    const auto cache = ApplicationFolders::getAppDataFolder().getChildFile ("Shader Cache");

    // With afterSurface the time runs from the moment the second editor has its renderer,
    // otherwise from the moment its window shows. Some times appear twice, as what the OpenGL
    // thread is doing at that moment differs from run to run.
    struct Case { bool afterSurface; int ms; };
    const Case cases[] = {
        { false, 0 }, { false, 20 }, { false, 40 }, { false, 60 },
        { true, 0 }, { true, 0 }, { true, 2 }, { true, 2 }, { true, 5 }, { true, 5 },
        { true, 10 }, { true, 10 }, { true, 20 }, { true, 40 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((c.afterSurface ? "closed after its surface took OpenGL, " : "closed after it showed, ")
                      + std::to_string (c.ms) + " ms");
        cache.deleteRecursively();      // nothing cached: the warm-up compiles every program

        auto second = std::make_unique<PluginEditor> (*processor);
        // A plain component on the desktop stands in for a window. It does not own the editor, and
        // as it is declared after it, it is destroyed first even when an ASSERT leaves the loop
        // early.
        auto secondWindow = std::make_unique<juce::Component>();
        secondWindow->addAndMakeVisible (*second);
        secondWindow->setBounds (80, 80, second->getWidth(), second->getHeight());
        second->setBounds (secondWindow->getLocalBounds());
        secondWindow->addToDesktop (0);
        secondWindow->setVisible (true);

        if (c.afterSurface)
            ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return second->getTouchField().hasRenderer(); }, 20000));

        tavo_test::runMessageLoopFor (c.ms);
        // The window goes before the editor, so the editor's surface loses its place on screen
        // first and is destroyed afterwards.
        secondWindow.reset();
        second.reset();

        // The first editor's surface draws on
        field.repaint();
        tavo_test::runMessageLoopFor (30);
        // A second editor that went wrong while closing would show here, on the first one, after
        // its repaint and 30 ms of message loop.
        EXPECT_TRUE (field.hasRenderer());
    }
}

TEST_F (EditorShell, aDetachedWindowOfAnInstanceRestoredAtTheLastPluginIdIsTitledWithTheChannelAfterIt)
{
    // The title shows the pluginId plus one. For the largest int, 2147483647, that is 2147483648,
    // which an int cannot hold, so the sum has to be made in a wider type.
    constexpr auto lastId = std::numeric_limits<int>::max();
    shell_test::restoreWithPluginId (*processor, lastId);

    processor->openDetachedEditor();
    ASSERT_TRUE (processor->hasDetachedEditor());
    EXPECT_EQ (processor->getDetachedEditorWindow()->getName(), "TAVO - CH 2147483648");
    processor->closeDetachedEditor();
    tavo_test::runMessageLoopFor (50);
}

// The title names the channel to set a DAW track's MIDI input to: a room change, or a clash settled in the room,
// gives the instance another pluginId while its window is open
TEST_F (EditorShell, aDetachedWindowTakesTheChannelTheInstanceGetsInTheRoomItMovesTo)
{
    // Another instance waits in room 3 on pluginId 0, where this one's PLUGIN would go
    gd_networking::SessionRooms::setEnabled (true);
    // Written before the other instance is built, since a new instance takes its room from this
    // record.
    ASSERT_TRUE (writeLastRoom (3));
    PluginProcessor other;
    ASSERT_EQ (other.getRoom(), 3);
    // Lets the other instance settle in room 3 and take pluginId 0 there before the fixture's
    // instance moves in. If it were late, the two could end up with each other's ids.
    other.aloneTimerTick();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return other.getPluginId() == 0 && other.findOwnPlugin().isValid(); },
                                                 sessionWaitMs));

    ASSERT_EQ (processor->getPluginId(), 0);
    processor->openDetachedEditor();
    ASSERT_TRUE (processor->hasDetachedEditor());
    EXPECT_EQ (processor->getDetachedEditorWindow()->getName(), "TAVO - CH 1");

    // Moves the instance to room 3. Its id 0 is taken there, so it must come out with 1, and the
    // title with CH 2.
    processor->saveLastRoom (3);
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return processor->getPluginId() == 1 && processor->findOwnPlugin().isValid(); },
                                                 sessionWaitMs));
    // Waited for apart from the id: the window may take up its new title only a little after the
    // instance has its new channel.
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return processor->getDetachedEditorWindow()->getName() == "TAVO - CH 2"; }, 3000))
        << "the window says " << processor->getDetachedEditorWindow()->getName();

    processor->closeDetachedEditor();
    tavo_test::runMessageLoopFor (50);
}

TEST (EditorShellInARoom, theInstanceTabsOfTheEditorOpenAnotherInstancesEditorInAWindowOfItsOwn)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    if (! shell_test::hasDisplay())
        GTEST_SKIP() << "needs a display";

    ProcessorWorld world;
    auto room = std::make_unique<shell_test::ThreeInstances>();
    ASSERT_TRUE (room->ready) << room->state;
    (*room)[0].getSettings()->tree.setProperty (StateIds::onboardingCompleted, true, nullptr);

    {
        // The editor and its window live in a scope of their own, so that both are gone before the
        // room's instances are destroyed below.
        PluginEditor editor ((*room)[0]);
        ShellWindow window (editor, editor.getWidth(), editor.getHeight());
        auto& tabs = editor.getMainLayer().getInstanceTabs();
        ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return tabs.getTabs().size() == 3 && tabs.isShowing(); },
                                                     shell_test::shellNetworkWaitMs));

        const auto tabCentre = [&] (int i)
        {
            // Converts from the tab strip's own coordinates, as clickTab does for the main tabs.
            return editor.getLocalPoint (&tabs, tabs.tabBounds (i).getCentre()).toFloat();
        };

        window.click (tabCentre (0));       // our own: nothing
        // Time for a window that should not open: checked at once, the test would pass even if one
        // were on its way.
        tavo_test::runMessageLoopFor (300);
        EXPECT_FALSE ((*room)[0].hasDetachedEditor());

        window.click (tabCentre (2));
        ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return (*room)[2].hasDetachedEditor(); }, 5000));
        tavo_test::runMessageLoopFor (2000);     // two editors of one process draw with OpenGL side by side
        // The third tab belongs to the instance at index 2, and the title counts channels from 1.
        EXPECT_EQ ((*room)[2].getDetachedEditorWindow()->getName(), "TAVO - CH 3");
        EXPECT_FALSE ((*room)[1].hasDetachedEditor());
        (*room)[2].closeDetachedEditor();
        tavo_test::runMessageLoopFor (100);
    }

    // The instances go while the world still exists, and the loop then delivers what they left
    // behind.
    room.reset();
    tavo_test::runMessageLoopFor (100);
}

//==============================================================================
TEST_F (EditorShell, helpToursAreMarkedDoneByNameOnceEach)
{
    openEditor();
    auto& tree = processor->getSettings()->tree;
    const auto& tours = tavoui::tourCatalogue();
    ASSERT_GE (tours.size(), 2u);

    // A null before means that the property is missing, which must behave like the empty text.
    // Titles are joined with a bar.
    struct Case { const char* before; int finished; juce::String after; };
    const Case cases[] = {
        { nullptr, 0, tours[0].title },
        { "", 1, tours[1].title },
        { "Quick tour", 0, "Quick tour" },
        { "Quick tour", 1, "Quick tour|" + tours[1].title },
    };

    // The rows above spell this title out, so a renamed first tour fails here with a clear message
    // and not in the rows.
    ASSERT_EQ (tours[0].title, "Quick tour");

    for (const auto& c : cases)
    {
        if (c.before == nullptr)
            tree.removeProperty (StateIds::helpToursDone, nullptr);
        else
            tree.setProperty (StateIds::helpToursDone, c.before, nullptr);

        // Marking a tour that is already in the list must leave it unchanged: the third row goes
        // in with Quick tour and comes out without a second one.
        editor->markTourDone (tours[(size_t) c.finished].title);
        EXPECT_EQ (tree.getProperty (StateIds::helpToursDone).toString(), c.after) << (c.before ? c.before : "(missing)");
        EXPECT_TRUE (editor->isHelpTourDone (c.finished));
    }

    tree.setProperty (StateIds::helpToursDone, "Quick tour", nullptr);
    EXPECT_TRUE (editor->isHelpTourDone (0));
    EXPECT_FALSE (editor->isHelpTourDone (1));
    // An index before the first tour or past the last is not done and must not be looked up in the
    // catalogue.
    EXPECT_FALSE (editor->isHelpTourDone (-1));
    EXPECT_FALSE (editor->isHelpTourDone ((int) tours.size()));
}

TEST_F (EditorShell, theFirstRunStartsTheQuickTourOnceAndItsEndIsKept)
{
    // Takes back what SetUp wrote, so that this editor sees a first run.
    processor->getSettings()->tree.removeProperty (StateIds::onboardingCompleted, nullptr);
    openEditor();
    ASSERT_TRUE (waitUntilReady());

    auto* overlay = editor->getOnboardingOverlay();
    ASSERT_NE (overlay, nullptr) << "a first run starts the quick tour";
    EXPECT_TRUE (overlay->isRunning());
    EXPECT_EQ (overlay->getCurrentStep(), 0);
    EXPECT_EQ (overlay->getBounds(), editor->getLocalBounds());
    EXPECT_FALSE (editor->getTouchField().hasRenderer()) << "the play surface draws without OpenGL under a tour";
    shell_test::keepScreenshot (*editor, "editor-quick-tour");

    overlay->next();
    EXPECT_EQ (overlay->getStep()->targetBounds,
               editor->getLocalArea (&editor->getTouchField(), editor->getTouchField().getLocalBounds()))
        << "the second step points at the playground";

    overlay->skip();
    // The overlay is removed by a later message. The pointer taken above is not used after this
    // wait.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([this] { return editor->getOnboardingOverlay() == nullptr; }, 1000));
    // Skipping counts as having seen the quick tour, so it is not offered again, as the second
    // editor below shows.
    EXPECT_TRUE ((bool) processor->getSettings()->tree.getProperty (StateIds::onboardingCompleted, false));
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([this] { return editor->getTouchField().hasRenderer(); }, 2000));

    window.reset();
    editor.reset();
    openEditor();
    EXPECT_EQ (editor->getOnboardingOverlay(), nullptr) << "the demo runs once";
}

TEST_F (EditorShell, aTourFromTheSettingsRoomReplacesTheRunningOneAndItsStepsActOnTheEditor)
{
    openEditor();
    const auto& tours = tavoui::tourCatalogue();
    // Finds a tour by its title, so the test does not depend on the order of the catalogue. It
    // returns -1 for an unknown title, which the assertions below catch before it is used as an
    // index.
    const auto tourNamed = [&] (const juce::String& title)
    {
        for (size_t i = 0; i < tours.size(); ++i)
            if (tours[i].title == title)
                return (int) i;

        return -1;
    };

    const auto shape = tourNamed ("Shape your playground");
    const auto device = tourNamed ("Connect a Fingerloom device");
    ASSERT_GE (shape, 0);
    ASSERT_GE (device, 0);

    editor->openHelp();
    ASSERT_TRUE (editor->getSettingsRoom().isVisible());
    editor->getSettingsRoom().onStartTour (shape);
    EXPECT_FALSE (editor->getSettingsRoom().isVisible());
    auto* first = editor->getOnboardingOverlay();
    ASSERT_NE (first, nullptr);

    // Its first step points at the lock and waits until the playground is unlocked: the lock takes the click
    auto& lock = layer().getModeSwitch();
    // The overlay lies over the whole editor, so the target must match the lock exactly for the
    // click below to pass through to it.
    EXPECT_EQ (first->getStep()->targetBounds, editor->getLocalArea (&lock, lock.getLocalBounds()));
    click (lock);
    EXPECT_EQ (layer().getEditOverlay().getMode(), 1);
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return first->getCurrentStep() == 1; }, 1000))
        << "the step moves on once the playground is unlocked";

    // Replaces the running overlay, so the pointer to the first tour is not used after this.
    editor->getSettingsRoom().onStartTour (device);
    auto* second = editor->getOnboardingOverlay();
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (second->getCurrentStep(), 0) << "the running tour makes way for the new one, from its start";
    EXPECT_EQ (second->getStep()->title, tours[(size_t) device].steps[0].title);
    // Opening the devices view belongs to the second step, so starting the tour alone must not do
    // it.
    EXPECT_FALSE (layer().isDevicesMode());

    second->skip();
    tavo_test::runMessageLoopFor (50);
    EXPECT_FALSE (editor->isHelpTourDone (device)) << "a skipped tour is not done";

    // Its second step shows the devices view
    editor->startHelpTour (device, false);
    editor->getOnboardingOverlay()->next();
    EXPECT_TRUE (layer().isDevicesMode());
}

TEST_F (EditorShell, theDemoEndShowsOnlyOnceTheLessonIsCompleteAndTheSettingsRoomIsClosed)
{
    openEditor();
    // Set by hand, in place of playing the lesson to its end.
    processor->lessonFinished = true;
    editor->openSettings (0);
    // The settings room is open, so the call must do nothing and also leave the flag set, or the
    // demo's end would be lost.
    editor->showDemoEndIfPending (false);
    EXPECT_EQ (editor->getOnboardingOverlay(), nullptr);
    EXPECT_TRUE (processor->lessonFinished.load()) << "kept for the next call";

    editor->getSettingsRoom().close();
    editor->showDemoEndIfPending (false);
    auto* overlay = editor->getOnboardingOverlay();
    ASSERT_NE (overlay, nullptr);
    EXPECT_EQ (overlay->getStep()->title, "Make it your own");
    // Cleared once the end is shown, so a later call does not show it again.
    EXPECT_FALSE (processor->lessonFinished.load());

    overlay->next();
    EXPECT_EQ (overlay->getStep()->title, "Start fresh");
    overlay->next();
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([this] { return editor->getOnboardingOverlay() == nullptr; }, 1000))
        << "the last step ends with its button";
}

TEST_F (EditorShell, theLessonsLastStepInTheOpenEditorShowsTheDemoEnd)
{
    openEditor();
    processor->clearPlayground();
    processor->startOnboardingLesson();
    // The lesson's hidden text is found by its widget id, 11. The lesson reports its progress by
    // changing the cue on it.
    auto cueText = processor->getOwnPlugin().getChildWithProperty (gd_touchfield::TouchFieldIds::widgetId, 11);
    ASSERT_TRUE (cueText.isValid()) << "the lesson is on the playground";
    ASSERT_EQ (editor->getOnboardingOverlay(), nullptr);

    // What the lesson's last step does to its hidden text, while the user looks at the editor
    cueText.setProperty (OnboardingLesson::cue, OnboardingLesson::completeCue, nullptr);

    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([this] { return editor->getOnboardingOverlay() != nullptr; }, 1000))
        << "the demo's end shows while the editor is open";
    EXPECT_EQ (editor->getOnboardingOverlay()->getStep()->title, "Make it your own");
    // The editor took the flag itself: nobody called showDemoEndIfPending here, unlike in the test
    // above.
    EXPECT_FALSE (processor->lessonFinished.load());
}

TEST_F (EditorShell, aLessonEndedBehindTheSettingsRoomShowsTheDemoEndOnceTheRoomCloses)
{
    openEditor();
    processor->clearPlayground();
    processor->startOnboardingLesson();
    auto cueText = processor->getOwnPlugin().getChildWithProperty (gd_touchfield::TouchFieldIds::widgetId, 11);
    ASSERT_TRUE (cueText.isValid()) << "the lesson is on the playground";

    // The last step played from a device while the user reads the help
    editor->openHelp();
    cueText.setProperty (OnboardingLesson::cue, OnboardingLesson::completeCue, nullptr);
    // Long enough for an editor that ignored the open room to show the demo's end by mistake.
    tavo_test::runMessageLoopFor (200);
    EXPECT_EQ (editor->getOnboardingOverlay(), nullptr) << "nothing shows over the settings room";

    // A tour started from the room plays first
    const auto& tours = tavoui::tourCatalogue();
    editor->getSettingsRoom().onStartTour (1);
    tavo_test::runMessageLoopFor (100);
    ASSERT_NE (editor->getOnboardingOverlay(), nullptr);
    EXPECT_EQ (editor->getOnboardingOverlay()->getStep()->title, tours[1].steps[0].title);
    EXPECT_TRUE (processor->lessonFinished.load()) << "kept for later";
    editor->getOnboardingOverlay()->skip();
    // The tour's overlay must be seen to go first. Otherwise the next wait for an overlay could be
    // satisfied by the old one.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([this] { return editor->getOnboardingOverlay() == nullptr; }, 1000));

    editor->openSettings (0);
    editor->getSettingsRoom().close();      // as its CLOSE button and Escape do
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([this] { return editor->getOnboardingOverlay() != nullptr; }, 1000))
        << "the demo's end shows once the room is closed";
    EXPECT_EQ (editor->getOnboardingOverlay()->getStep()->title, "Make it your own");
}

//==============================================================================
TEST_F (EditorShell, theRoomHearsThePlaySurfacesLookAtOnceOnAChangeAndEveryTwoSecondsUnchanged)
{
    shell_test::ProgramPeer probe ("Fingerloom", {});
    probe.listenFor ("/padLighting");
    probe.start();
    // The peer must know the instance before the editor opens, because the first look is sent when
    // the editor starts and a peer not yet met would miss it.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return shell_test::haveMet (probe, *processor); }, sessionWaitMs));

    openEditor();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return probe.getNumHeard() >= 1; }, 1000)) << "a new editor sends its look";
    EXPECT_EQ (probe.getLastHeardText(), gd_touchfield::padLightingToText (editor->getTouchField().getLightingParams()));

    // Every 20th tick of 100 ms: ten ticks send it at most once, and it comes again (later on a loaded machine,
    // whose ticks come late)
    const auto unchanged = probe.getNumHeard();
    tavo_test::runMessageLoopFor (1000);
    // One second holds ten ticks at most and the repeat comes on every 20th, so at most one
    // message can fall into it.
    EXPECT_LE (probe.getNumHeard() - unchanged, 1) << "an unchanged look is not sent every tick";
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return probe.getNumHeard() > unchanged; }, 5000))
        << "but again after two seconds, for peers that came late";

    // A change of the look (the gesture pictograms off) goes out at the next tick
    window->click (centreOf (layer().getGesturePictoButton()));
    // Makes sure that the click really changed the look. Without it the wait below would be
    // satisfied by the text already heard.
    ASSERT_EQ (editor->getTouchField().getLightingParams().showGesturePictos, 0);
    const auto changed = gd_touchfield::padLightingToText (editor->getTouchField().getLightingParams());
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return probe.getLastHeardText() == changed; }, 1000));
}

TEST_F (EditorShell, theDevicesTabListsACompanionDeviceThatConnectsAndGivesItAFrameOnTheMap)
{
    openEditor();
    clickTab (MainLayer::devicesTab);
    auto& panel = layer().getDevicesPanel();
    ASSERT_TRUE (panel.isShowing());
    EXPECT_TRUE (panel.getSelected().isNull()) << "nothing known yet";

    shell_test::ProgramPeer phone ("Fingerloom", "A phone", 1170, 2532);
    phone.start();
    // Matches on the uuid and on the connected flag, since a device can be known without being
    // connected.
    const auto connected = [&]
    {
        for (const auto& d : processor->getKnownDevices())
            if (d.peerUuid == phone.getUuid() && d.connected)
                return true;

        return false;
    };

    ASSERT_TRUE (tavo_test::runMessageLoopUntil (connected, shell_test::shellNetworkWaitMs));
    // Waited for separately, as the panel learns of the device after the processor does.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return panel.getSelected() == phone.getUuid(); }, 2000))
        << "the device that connects while DEVICES is open is selected";

    auto& overlay = layer().getViewportOverlay();
    EXPECT_TRUE (overlay.findViewport (phone.getUuid()).isValid()) << "and gets its frame on the map";
    EXPECT_EQ (overlay.selected, phone.getUuid());
    tavo_test::runMessageLoopFor (100);
    shell_test::keepScreenshot (*editor, "editor-devices-phone");

    clickTab (MainLayer::editTab);
    EXPECT_FALSE (panel.isVisible());
    clickTab (MainLayer::devicesTab);
    EXPECT_EQ (panel.getSelected(), phone.getUuid()) << "opened again, DEVICES keeps the device it had selected";
}

//==============================================================================
TEST_F (EditorShell, aDetachedWindowIsRestoredToThreeQuartersOfItsDisplayOrToTheUiScaleWhenThatIsLarger)
{
    openEditor();

    // The frame sizes are the pixels a window adds around the editor. The expected bounds include
    // them and are centred on the display.
    struct Case { float uiScale; juce::Rectangle<int> display; int frameWidth, frameHeight; juce::Rectangle<int> expected; };
    // In the first row the editor gets 1216 x 1.25 = 1520 by 880, and with the frame the window is
    // 1536 x 919, centred on (640, 360). In the second, 1.108 gives 1347 x 780.
    const Case cases[] = {
        // fit = min (681 / 704, 1264 / 1216) x 0.75 = 0.7255: the zoom of 1.25 stays, the window exceeds the area
        { 1.25f, { 0, 0, 1280, 720 }, 16, 39, { 640 - 768, 360 - 459, 1536, 919 } },
        // fit = min (1040 / 704, 1920 / 1216) x 0.75 = 1.108
        { 1.0f, { 0, 0, 1920, 1040 }, 0, 0, { 960 - 673, 520 - 390, 1347, 780 } },
        // a large display stops at three times the design size
        { 1.0f, { 100, 50, 7680, 4320 }, 0, 0, { 100 + 3840 - 1824, 50 + 2160 - 1056, 3648, 2112 } },
    };

    for (const auto& c : cases)
    {
        editor->setUiScale (c.uiScale);
        editor->setSize (1216, 704);
        juce::Component frame;
        // The frame reaches fillBounds only as the difference between this component's size and
        // the editor's, so no real window is needed.
        frame.setSize (editor->getWidth() + c.frameWidth, editor->getHeight() + c.frameHeight);
        EXPECT_EQ (editor->fillBounds (frame, c.display), c.expected) << c.uiScale << " on " << c.display.toString();
    }
}

TEST_F (EditorShell, insideAHostsWindowTheEditorGrowsToItsDisplayLessAMarginAndBack)
{
    openEditor();
    auto& button = layer().getFillScreenButton();
    ASSERT_FALSE (editor->isFilling());
    EXPECT_EQ (button.getTitle(), "Fill screen");

    click (button);
    EXPECT_TRUE (editor->isFilling());
    // A fill leaves 16 pixels of the display's width and 80 of its height free, which gives 1584 x
    // 920.
    EXPECT_EQ (editor->getBounds().getWidth(), 1600 - 16) << "the test display is 1600 x 1000";
    EXPECT_EQ (editor->getBounds().getHeight(), 1000 - 80);
    EXPECT_EQ (button.iconName, "shrink");
    EXPECT_EQ (button.getTitle(), "Restore the window");

    window->setSize (editor->getWidth(), editor->getHeight());     // as a host's window follows its editor
    editor->setUiScale (0.75f);
    window->click (centreOf (button));     // where the content, drawn at three quarters now, shows it
    EXPECT_FALSE (editor->isFilling());
    // The UI scale changed while the editor was filling, so the size to return to is worked out
    // anew: 1216 x 0.75 = 912.
    EXPECT_EQ (editor->getBounds().getWidth(), 912) << "back to the size the UI scale gives, not an earlier one";
    EXPECT_EQ (editor->getBounds().getHeight(), 528);
    EXPECT_EQ (button.iconName, "expand");
}

TEST_F (EditorShell, insideAHostsWindowAFillOnASmallDisplayStopsAtTheEditorsLeastSizeForItsUiScale)
{
    openEditor();

    // The test display's list as a smaller screen would give it, put back afterwards
    auto& displays = const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays()).displays;
    const auto realDisplays = displays;
    // Runs on leaving the test in whatever way, also when an ASSERT returns early. Otherwise the
    // made-up display would stay for the tests that follow.
    const juce::ScopeGuard restore { [&] { displays = realDisplays; } };

    struct Case { float uiScale; int userWidth, userHeight; int width, height; };
    // Each side is the larger of the user area less its margin and the design size at the UI
    // scale. At 1.25 on 1280 x 720 that is 1520 over 1264 and 880 over 640; at 0.75 the least size
    // is 912 x 528, so 1264 x 640 stands.
    const Case cases[] = {
        { 1.25f, 1280, 720, 1520, 880 },    // the zoomed design size, not 1264 x 704
        { 1.25f, 1536, 960, 1520, 880 },
        { 1.25f, 1600, 1000, 1584, 920 },   // a display with room to spare: its user area less the margin
        { 1.0f, 1200, 700, 1216, 704 },
        { 0.75f, 1280, 720, 1264, 640 },    // a zoom below 1 lets the editor fit the display, not 1264 x 704
        { 0.5f, 1200, 700, 1184, 620 },
    };

    for (const auto& c : cases)
    {
        // Every display gets the same user area, so it does not matter on which one the editor's
        // window lies.
        for (auto& display : displays)
            display.userArea = display.totalArea.withSize (c.userWidth, c.userHeight);

        editor->setUiScale (c.uiScale);
        editor->setSize (juce::roundToInt (1216.0f * c.uiScale), juce::roundToInt (704.0f * c.uiScale));
        window->setSize (editor->getWidth(), editor->getHeight());
        editor->toggleFillScreen();
        ASSERT_TRUE (editor->isFilling());
        EXPECT_EQ (editor->getWidth(), c.width) << c.uiScale << " on " << c.userWidth << " x " << c.userHeight;
        EXPECT_EQ (editor->getHeight(), c.height) << c.uiScale << " on " << c.userWidth << " x " << c.userHeight;
        // The layer's size is the editor's divided by the UI scale: 1520 / 1.25 = 1216, and 1264 /
        // 0.75 is about 1685.
        EXPECT_GE (layer().getWidth(), 1216) << "the content keeps its design size at " << c.uiScale;
        EXPECT_GE (layer().getHeight(), 704) << "the content keeps its design size at " << c.uiScale;

        window->setSize (editor->getWidth(), editor->getHeight());
        // Restores the editor, so the next case begins with one that is not filling.
        editor->toggleFillScreen();
        ASSERT_FALSE (editor->isFilling()) << c.uiScale << " on " << c.userWidth << " x " << c.userHeight;
    }
}

TEST_F (EditorShell, anEditorClosedWhileItFillsTheScreenOpensNextAtTheSizeItHadBefore)
{
    auto settings = processor->getSettings();
    // Neither 1 nor the scale of a filled editor, so an unwanted write to it shows. It opens the
    // editor at 1216 x 1.125 = 1368 by 704 x 1.125 = 792.
    settings->tree.setProperty (StateIds::scaleFactor, 1.125, nullptr);
    const auto savedScale = [&] { return (double) settings->tree.getProperty (StateIds::scaleFactor); };

    // Inside a host's window, and in the instance's own window
    openEditor();
    ASSERT_EQ (editor->getHeight(), 792);
    click (layer().getFillScreenButton());
    ASSERT_TRUE (editor->isFilling());
    EXPECT_DOUBLE_EQ (savedScale(), 1.125) << "the filled editor is " << editor->getBounds().toString();
    // Closed while still filling: closing must not record the filled size either.
    window.reset();
    editor.reset();

    openEditor();
    EXPECT_EQ (editor->getBounds().getWidth(), 1368) << "opened after an editor that was closed while it filled the screen";
    EXPECT_EQ (editor->getBounds().getHeight(), 792);
    click (layer().getFillScreenButton());
    window->setSize (editor->getWidth(), editor->getHeight());     // as a host's window follows its editor
    click (layer().getFillScreenButton());
    EXPECT_EQ (editor->getBounds().getHeight(), 704);
    // A restore goes to the design size at the UI scale, here 1216 x 704, and that is an ordinary
    // size of the editor again, so it is saved as 1.
    EXPECT_DOUBLE_EQ (savedScale(), 1.0) << "the size a restore comes back to is kept";
    // The restore above has saved 1, so the value is set again for the check of the detached
    // window.
    settings->tree.setProperty (StateIds::scaleFactor, 1.125, nullptr);

    processor->openDetachedEditor();
    auto* detached = dynamic_cast<PluginEditor*> (processor->getDetachedEditorWindow()->getContentComponent());
    ASSERT_NE (detached, nullptr);
    detached->toggleFillScreen();
    ASSERT_TRUE (detached->isFilling());
    EXPECT_DOUBLE_EQ (savedScale(), 1.125) << "the filled window's editor is " << detached->getBounds().toString();
    processor->closeDetachedEditor();
    tavo_test::runMessageLoopFor (100);
}

TEST_F (EditorShell, aDetachedWindowFillsItsDisplayAndADragTakesItBackUnderThePointer)
{
    processor->openDetachedEditor();
    ASSERT_TRUE (processor->hasDetachedEditor());
    // Hides the fixture's window of the same name, which stays empty in this test: only the
    // processor's own window is used.
    auto* window = processor->getDetachedEditorWindow();
    auto* detached = dynamic_cast<PluginEditor*> (window->getContentComponent());
    ASSERT_NE (detached, nullptr);
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return detached->getShaderWarmup().finished.load(); }, 20000));

    const auto userArea = juce::Desktop::getInstance().getDisplays().getDisplayForPoint (window->getScreenPosition())->userArea;
    detached->toggleFillScreen();
    // Unlike a fill inside a host's window, this one leaves no margin: the window covers the user
    // area exactly.
    EXPECT_EQ (window->getScreenBounds(), userArea);
    EXPECT_TRUE (detached->isFilling());
    detached->getMainLayer().refreshFillScreenButton();
    EXPECT_EQ (detached->getMainLayer().getFillScreenButton().iconName, "shrink");

    // Dragged by its title bar at three quarters of its width: the normal size, still three quarters under the pointer
    const auto pointerX = userArea.getX() + userArea.getWidth() * 3 / 4;
    // A window that comes back from a fill asks where the pointer is, and nothing else in this
    // test moves it there.
    juce::Desktop::getInstance().getMainMouseSource().setScreenPosition ({ (float) pointerX, 10.0f });
    // Worked out while the window still fills, so the normal size does not depend on whether the
    // window is filling.
    const auto expected = detached->fillBounds (*window, userArea);
    // Moving a filled window is what a drag of its title bar amounts to, and it makes the window
    // take its normal size.
    window->setTopLeftPosition (window->getX() + 20, window->getY());
    EXPECT_EQ (window->getWidth(), expected.getWidth());
    EXPECT_EQ (window->getHeight(), expected.getHeight());
    // The pointer was at three quarters of the wide window and must be at three quarters of the
    // narrower one, or the title bar would slip from under it. The tolerance covers the 20 pixels
    // moved and rounding.
    EXPECT_NEAR ((double) (pointerX - window->getX()) / window->getWidth(), 0.75, 0.02);
    EXPECT_FALSE (detached->isFilling());

    // Toggled while it has its normal size: it fills again; toggled again: centred at the normal size
    detached->toggleFillScreen();
    EXPECT_EQ (window->getScreenBounds(), userArea);
    detached->toggleFillScreen();
    EXPECT_EQ (window->getBounds(), detached->fillBounds (*window, userArea));

    processor->closeDetachedEditor();
    tavo_test::runMessageLoopFor (100);
}

//==============================================================================
TEST_F (EditorShell, theHeadersPresetStripOpensTheBrowserWhereAChoiceIsHeardAndEscapeBringsBackTheStateBefore)
{
    // Two presets of the instance's own playground, told apart by a mark on its state
    auto& state = processor->getStateTree();
    const auto folder = processor->getUserPresetsFolder();
    state.setProperty ("testMark", "first", nullptr);
    ASSERT_TRUE (processor->savePreset (folder.getChildFile ("First Light.preset"), {}));
    state.setProperty ("testMark", "second", nullptr);
    ASSERT_TRUE (processor->savePreset (folder.getChildFile ("Second Wind.preset"), {}));
    // This state is in neither preset, so it can come back only from what the browser kept when it
    // opened.
    state.setProperty ("testMark", "unsaved", nullptr);
    processor->setDirty (true);

    openEditor();
    auto& strip = layer().getPresetSelector();
    const auto mark = [&] { return processor->getStateTree().getProperty ("testMark").toString(); };
    // The strip's text follows the state after a while, so it is polled for up to two seconds.
    const auto stripReads = [&] (const juce::String& text)
    {
        return tavo_test::runMessageLoopUntil ([&] { return strip.getBrowseButton().getButtonText() == text; }, 2000);
    };

    // In the header, between the help button and the route switch, without a save button of its own
    EXPECT_TRUE (layer().getHeader().isParentOf (&strip));
    EXPECT_EQ (strip.getWidth(), 248);
    EXPECT_FALSE (strip.getSaveButton().isVisible());
    // The strip names the preset saved last and adds a star, because the state has been marked as
    // changed since.
    EXPECT_TRUE (stripReads ("Second Wind*"));

    auto& windows = editor->getWindowManager();
    click (strip.getBrowseButton());
    ASSERT_TRUE (windows.isOpen);
    // Hides the fixture's window of the same name for the rest of the test, so the Escape below
    // goes to the peer of the preset window. The clicks still go through the fixture's own helper.
    auto* window = dynamic_cast<tavoui::WindowPresetBrowser*> (windows.getWindow());
    ASSERT_NE (window, nullptr);
    auto* browser = dynamic_cast<PresetBrowser*> (&window->getBrowser());
    ASSERT_NE (browser, nullptr);
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return browser->hasKeyboardFocus (true); }, 2000));
    // Opening the browser loads the current preset afresh. The unsaved mark and the star are gone
    // for now and return only on Escape.
    EXPECT_EQ (mark(), "second") << "opened on it, the preset plays as saved";
    EXPECT_FALSE (processor->isDirty());
    auto& field = editor->getTouchField();
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return ! field.hasRenderer(); }, 2000))
        << "the window covers the play surface, which gives up OpenGL";
    shell_test::keepScreenshot (*editor, "editor-preset-browser");

    auto& column = browser->getColumn (1);
    ASSERT_EQ (column.items.size(), 2);
    click (*column.items[0]);
    EXPECT_EQ (mark(), "first");
    EXPECT_TRUE (stripReads ("First Light"));

    // The header behind the window takes no click
    click (strip.getNextButton());
    EXPECT_EQ (mark(), "first");

    window->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return ! windows.isOpen; }, 2000));
    // Escape restores the state as it was, the mark of unsaved changes included, and not just the
    // preset that was loaded before.
    EXPECT_EQ (mark(), "unsaved");
    EXPECT_TRUE (processor->isDirty());
    EXPECT_TRUE (stripReads ("Second Wind*"));
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return field.hasRenderer(); }, 2000));

    // Confirm keeps what was chosen
    click (strip.getBrowseButton());
    ASSERT_TRUE (windows.isOpen);
    // Fetched again: the first browser went with the window that Escape closed.
    browser = dynamic_cast<PresetBrowser*> (&dynamic_cast<tavoui::WindowPresetBrowser*> (windows.getWindow())->getBrowser());
    click (*browser->getColumn (1).items[0]);
    click (browser->confirmButton);
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return ! windows.isOpen; }, 2000));
    EXPECT_EQ (mark(), "first");
    EXPECT_TRUE (stripReads ("First Light"));

    // The strip's arrows step through the list
    click (strip.getNextButton());
    EXPECT_EQ (mark(), "second");
    EXPECT_TRUE (stripReads ("Second Wind"));
    click (strip.getPreviousButton());
    EXPECT_EQ (mark(), "first");
}

TEST_F (EditorShell, theHeadersSaveButtonAsksForANameAndSavesTheStateAsAUserPreset)
{
    openEditor();
    processor->getStateTree().setProperty ("testMark", "saved", nullptr);

    auto& save = layer().getSavePresetButton();
    EXPECT_TRUE (layer().getHeader().isParentOf (&save));
    EXPECT_LT (save.getRight(), layer().getPresetSelector().getX()) << "just left of the preset strip";
    click (save);

    auto& modal = editor->getModal();
    ASSERT_TRUE (modal.isOpen());
    EXPECT_EQ (modal.getTitle(), "Save preset");
    EXPECT_EQ (modal.getTextField().getText(), "untitled");
    // The flag has the field report the change as typing would, and the loop run after it lets
    // that report arrive before Return is pressed.
    modal.getTextField().setText ("Night Kit", true);
    tavo_test::runMessageLoopFor (30);
    shell_test::keepScreenshot (*editor, "editor-save-preset");
    window->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    tavo_test::runMessageLoopFor (50);

    EXPECT_FALSE (modal.isOpen());
    const auto saved = processor->getUserPresetsFolder().getChildFile ("Night Kit.preset");
    ASSERT_TRUE (saved.existsAsFile());
    // Read back from the file, so the check covers what was written and not merely the state still
    // in memory.
    EXPECT_EQ (PresetFile::loadPresetTree (saved).getProperty ("testMark").toString(), "saved");
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return layer().getPresetSelector().getBrowseButton().getButtonText() == "Night Kit"; }, 2000));
}

TEST_F (EditorShell, escapeInThePresetWindowBringsBackTheStateBeforeWhereverInTheWindowTheFocusWent)
{
    processor->getStateTree().setProperty ("testMark", "first", nullptr);
    ASSERT_TRUE (processor->savePreset (processor->getUserPresetsFolder().getChildFile ("First Light.preset"), {}));

    openEditor();
    auto& strip = layer().getPresetSelector();
    auto& windows = editor->getWindowManager();
    const auto mark = [&] { return processor->getStateTree().getProperty ("testMark").toString(); };

    // Ways the keyboard focus could leave the browser for another part of the window: the Tab key, and a press on
    // one of the window's buttons that slides off it before the release, so that the button does nothing
    enum class Away { tab, pressSlidingOffAButton };

    for (const auto away : { Away::tab, Away::pressSlidingOffAButton })
    {
        SCOPED_TRACE (away == Away::tab ? "tab" : "press sliding off a button");
        // Set anew in each round, so that both ways of moving the focus start from the same
        // unsaved state.
        processor->getStateTree().setProperty ("testMark", "unsaved", nullptr);
        processor->setDirty (true);

        click (strip.getBrowseButton());
        ASSERT_TRUE (windows.isOpen);
        auto* presetWindow = dynamic_cast<tavoui::WindowPresetBrowser*> (windows.getWindow());
        ASSERT_NE (presetWindow, nullptr);
        auto& browser = dynamic_cast<PresetBrowser&> (presetWindow->getBrowser());
        // The focus has to start in the browser, or moving it away would prove nothing.
        ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return browser.hasKeyboardFocus (true); }, 2000));
        // Loads another preset, so that Escape has something to undo.
        click (*browser.getColumn (1).items[0]);
        ASSERT_EQ (mark(), "first");

        if (away == Away::tab)
        {
            // Eight presses take the focus several stops on, with time after each for the focus to
            // move. It may go round inside the window but not out of it.
            for (int i = 0; i < 8; ++i)
            {
                presetWindow->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey));
                tavo_test::runMessageLoopFor (20);
            }
        }
        else
        {
            // Reveal, the one button that leaves the window open, is let go of over the window's title
            const auto title = editor->getLocalPoint (presetWindow, juce::Point<int> (presetWindow->getWidth() / 2, 10)).toFloat();
            // The button is let go of outside its area, which JUCE does not count as a click, but
            // the press has already had its chance to take the focus.
            window->press (centreOf (browser.revealButton));
            window->drag (title);
            window->release (title);
        }

        ASSERT_TRUE (windows.isOpen);
        EXPECT_TRUE (presetWindow->isParentOf (juce::Component::getCurrentlyFocusedComponent()))
            << "the focus never goes to the editor behind the window";
        presetWindow->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
        EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return ! windows.isOpen; }, 2000));
        EXPECT_EQ (mark(), "unsaved") << "Escape is the browser's Cancel";
        EXPECT_TRUE (processor->isDirty());
    }
}

TEST (EditorShellInARoom, aFullRoomShowsItsCardWhileTheEditorIsOpenUntilTheInstanceHasAPlace)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    if (! shell_test::hasDisplay())
        GTEST_SKIP() << "needs a display";

    namespace ids = gd_touchfield::TouchFieldIds;
    ProcessorWorld world;

    // Sixteen other instances hold every channel of the room
    const auto fullTouchfield = []
    {
        juce::ValueTree touchfield (ids::TOUCHFIELD);

        // Channels 0 to 15, each with a fresh uuid, so none of these entries can be taken for the
        // instance's own PLUGIN.
        for (int id = 0; id < 16; ++id)
            touchfield.appendChild (juce::ValueTree (ids::PLUGIN, { { ids::peerUuid, juce::Uuid().toString() },
                                                                    { ids::pluginId, id } }), nullptr);

        return touchfield;
    };

    for (const auto movedInWhileOpen : { false, true })
    {
        SCOPED_TRACE (movedInWhileOpen ? "moved into the full room while the editor is open" : "full when the editor opens");
        PluginProcessor processor;
        processor.getSettings()->tree.setProperty (StateIds::onboardingCompleted, true, nullptr);
        // With OpenGL off the editor is ready at once, so the card seen below comes from the full
        // room and not from a shader warm-up.
        processor.getSettings()->tree.setProperty (StateIds::enableOpenGL, false, nullptr);

        if (movedInWhileOpen)
        {
            processor.aloneTimerTick();
            ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return processor.findOwnPlugin().isValid(); }, sessionWaitMs));
        }
        else
        {
            // Here the room is filled before the instance has been given a turn to take a channel.
            // In the other round it first gets a place in one room and then moves to another.
            processor.getMap().appendChild (fullTouchfield(), nullptr);
            ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return processor.isRoomFull(); }, sessionWaitMs));
        }

        PluginEditor editor (processor);
        ShellWindow window (editor, editor.getWidth(), editor.getHeight());
        auto& popup = editor.getMainLayer().getSessionWaitPopup();

        if (movedInWhileOpen)
        {
            // The card must be seen to be gone first. Only then does its showing up later prove
            // that the move into the full room brought it back.
            ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return ! popup.isVisible(); }, 2000));
            // Picks a room other than the present one, whichever that is, since setting the same
            // room again would be no move.
            processor.setRoom (processor.getRoom() == 3 ? 4 : 3);
            processor.getMap().appendChild (fullTouchfield(), nullptr);
            ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return processor.isRoomFull(); }, sessionWaitMs));
        }

        // Past the pop-up's ticks and the main layer's, which would have hidden a card with nothing to wait for
        tavo_test::runMessageLoopFor (500);
        EXPECT_TRUE (popup.isVisible()) << "the room is full and nothing says so";
        EXPECT_EQ (popup.getHeight(), SessionWaitPopup::fullHeightPx);
        EXPECT_TRUE (popup.currentTexts().title.endsWith (" is full")) << popup.currentTexts().title;

        // In another room, empty, the instance takes a channel and the card goes
        processor.setRoom (processor.getRoom() == 5 ? 6 : 5);
        // Gives the instance its turn in the empty room by hand, as SetUp does, after which it can
        // take a channel.
        processor.aloneTimerTick();
        ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return processor.findOwnPlugin().isValid(); }, sessionWaitMs));
        EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return ! popup.isVisible(); }, 2000));
        EXPECT_FALSE (processor.isRoomFull());

        processor.getSettings()->tree.setProperty (StateIds::enableOpenGL, true, nullptr);
    }

    tavo_test::runMessageLoopFor (100);
}

TEST_F (EditorShell, escapeClosesTheDevicesViewOrTheRoomsPanelOnlyWithoutModifiers)
{
    openEditor();
    gd_networking::SessionRooms::setEnabled (true);
    processor->getSessionRoomsWatcher().poll();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return layer().getTabs().names.size() == 3; }, 1000));

    const auto isOpen = [this] (int tab) { return tab == MainLayer::devicesTab ? layer().isDevicesMode() : layer().isRoomsOpen(); };
    // Sends Escape to the window's peer and returns whether the editor used the key. The loop runs
    // before returning, so a view that closes by a later message has closed when the caller looks.
    const auto press = [this] (juce::ModifierKeys mods)
    {
        const auto used = window->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey, mods, 0));
        tavo_test::runMessageLoopFor (30);
        return used;
    };

    for (const auto tab : { (int) MainLayer::devicesTab, (int) MainLayer::roomTab })
    {
        SCOPED_TRACE (tab == MainLayer::devicesTab ? "DEVICES" : "ROOM");
        clickTab (tab);
        ASSERT_TRUE (isOpen (tab));

        for (const auto mods : { juce::ModifierKeys::shiftModifier, juce::ModifierKeys::ctrlModifier, juce::ModifierKeys::altModifier })
        {
            // The return value is left alone here, since only the open view matters.
            press (mods);
            EXPECT_TRUE (isOpen (tab)) << "Escape with a modifier held (" << mods << ") leaves the view open";
        }

        EXPECT_TRUE (press ({}));
        EXPECT_FALSE (isOpen (tab)) << "a plain Escape closes it";
        EXPECT_FALSE (layer().isDevicesMode() || layer().isRoomsOpen());
        // An unused key must be reported as such, because a host can act on Escape only if its
        // plug-in lets it through.
        EXPECT_FALSE (press ({})) << "with nothing open, Escape goes on to the host";
    }

    // Turned off again, as the flag lies outside the editor and would otherwise stay on after this
    // test.
    gd_networking::SessionRooms::setEnabled (false);
    processor->getSessionRoomsWatcher().poll();
}

TEST_F (EditorShell, returnInThePresetWindowConfirmsAfterAClickOnATag)
{
    const auto folder = processor->getUserPresetsFolder();
    processor->getStateTree().setProperty ("testMark", "kick", nullptr);
    // Each preset has one tag and a mark of its own, so choosing a tag can be told by the mark
    // that gets loaded.
    ASSERT_TRUE (processor->savePreset (folder.getChildFile ("Kick Room.preset"), { "KICK" }));
    processor->getStateTree().setProperty ("testMark", "bass", nullptr);
    ASSERT_TRUE (processor->savePreset (folder.getChildFile ("Bass Room.preset"), { "BASS" }));

    openEditor();
    auto& windows = editor->getWindowManager();
    click (layer().getPresetSelector().getBrowseButton());
    ASSERT_TRUE (windows.isOpen);
    auto& browser = dynamic_cast<PresetBrowser&> (dynamic_cast<tavoui::WindowPresetBrowser*> (windows.getWindow())->getBrowser());
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return browser.hasKeyboardFocus (true); }, 2000));

    // The button is looked up by its text, and stays null when the tag is missing, which the
    // assertion below reports.
    TagSelector::TagButton* kick = nullptr;
    for (auto* button : browser.getTagSelector().getButtons())
        if (button->getButtonText() == "KICK")
            kick = button;
    ASSERT_NE (kick, nullptr);

    click (*kick);
    // The tag picks its preset, which loads through the message loop: on a busy machine that can take a while
    const auto markIs = [&] (const char* mark) { return processor->getStateTree().getProperty ("testMark").toString() == mark; };
    // The result is not used here: the assertion on the mark further down reports a timeout and
    // prints the mark that was found instead.
    tavo_test::runMessageLoopUntil ([&] { return markIs ("kick"); }, 2000);
    ASSERT_EQ (browser.getTagSelector().getSelectedTags(), juce::StringArray ("KICK"));
    ASSERT_EQ (processor->getStateTree().getProperty ("testMark").toString(), "kick");

    // Sent to the editor's window and not to the browser, so the key takes the path it would take
    // from wherever the click on the tag left the focus.
    window->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return ! windows.isOpen; }, 2000))
        << "Return is the browser's Confirm, wherever the click left the focus";
    EXPECT_EQ (processor->getStateTree().getProperty ("testMark").toString(), "kick");

    // Reached with an open window only when the wait above has failed. The browser may be read
    // only in that case, as a closed window has taken it along, and the window is then closed
    // before the editor is torn down.
    if (windows.isOpen)
    {
        EXPECT_EQ (browser.getTagSelector().getSelectedTags().joinIntoString (","), "KICK") << "the tag stays chosen";
        windows.closeWindow();
    }
}
