// The preset browser and the header's preset strip over a preset controller of two temporary folders: what the
// columns show, what a choice loads, what Confirm keeps and Cancel brings back, the tag filter and the keys.

#include "PresetTestSupport.h"

#include <ui/library/PresetBrowser.h>
#include <ui/library/PresetSelector.h>

#include <tavoui/WindowManager.h>

#include <map>

using preset_test::FakeController;

namespace
{
    // A folder row comes out under its folder's own name, so "Kits" and the two root folders can
    // stand in the expected lists next to preset files. The order is that of the column's items,
    // and the comparisons depend on it.
    juce::StringArray namesIn (PresetFileViewer& column)
    {
        juce::StringArray names;
        for (auto* item : column.items)
            names.add (juce::File (item->path).getFileName());
        return names;
    }

    // Reads the highlight of the rows, which is a separate matter from the preset the controller
    // has selected: an empty result means that no row is lit, even if a preset is loaded.
    juce::StringArray selectedIn (PresetFileViewer& column)
    {
        juce::StringArray names;
        for (auto* item : column.items)
            if (item->selected)
                names.add (juce::File (item->path).getFileName());
        return names;
    }

    /** Clicks the row of this file name as the mouse would */
    void clickRow (PresetFileViewer& column, const juce::String& name)
    {
        for (auto* item : column.items)
        {
            if (juce::File (item->path).getFileName() == name)
            {
                // A click can refill this very column, as one on "Kits" does, so the loop must not
                // go on over the items afterwards.
                item->onClick (item);
                return;
            }
        }

        // ADD_FAILURE lets the test go on, so the expectations that follow run without the click
        // having happened and may fail as well. The first failure is the one to read.
        ADD_FAILURE() << "no row " << name;
    }

    void clickTag (TagSelector& selector, const juce::String& tag)
    {
        for (auto* button : selector.getButtons())
        {
            if (button->getButtonText() == tag)
            {
                // triggerClick posts the click instead of running it at once. The message loop has
                // to turn before the tag filter has changed, or the caller would check the old
                // state.
                button->triggerClick();
                tavo_test::runMessageLoopFor (30);
                return;
            }
        }

        ADD_FAILURE() << "no tag " << tag;
    }

    juce::StringArray buttonTexts (TagSelector& selector)
    {
        juce::StringArray texts;
        for (auto* button : selector.getButtons())
            texts.add (button->getButtonText());
        return texts;
    }

    // Gives each test three presets and the folder "Kits" in the factory folder, one preset in
    // "Kits", and one in the user folder. The browser is not made here, so that a test can first
    // select a preset or dirty the state and then call open().
    struct PresetBrowserTest : public preset_test::PresetControllerFixture
    {
        void SetUp() override
        {
            PresetControllerFixture::SetUp();
            // "KICK" here and "kick" in Boom differ only in case. Nothing but Boom carries "BASS"
            // and nothing but Crunch carries "CLEAN", so a filter of one of those tags leaves one
            // match and both together leave none.
            acid = writePreset (factory.getChildFile ("Acid.preset"), { "KICK" });
            boom = writePreset (factory.getChildFile ("Boom.preset"), { "kick", "BASS" });
            crunch = writePreset (factory.getChildFile ("Crunch.preset"), { "CLEAN" });
            deepRoom = writePreset (factory.getChildFile ("Kits").getChildFile ("Deep Room.preset"), { "SYNC" });
            mine = writePreset (user.getChildFile ("Mine.preset"), { "user" });

            // The presets must be on disk before the controller is made, so that its first list
            // holds them. A file that a test writes, damages or deletes later is a change the list
            // has not seen.
            controller = std::make_unique<FakeController> (user, factory);
            // No preset written here has this property, and loading a preset replaces the state. A
            // marker that is gone therefore shows that a preset was loaded, and one that is back
            // shows that the earlier state was restored.
            controller->state.setProperty ("marker", "unsaved", nullptr);
        }

        void TearDown() override
        {
            // The browser is built on a reference to the controller and so has to go before it.
            // Both go before the base fixture tears down.
            browser.reset();
            controller.reset();
            PresetControllerFixture::TearDown();
        }

        // Can be called again within a test: the new browser is built while the former one still
        // exists, then the former is destroyed, and references to it are dead. The count of
        // closings carries over.
        PresetBrowser& open()
        {
            browser = std::make_unique<PresetBrowser> (*controller);
            browser->onClose = [this] { ++closed; };
            browser->setSize (672, 456);
            return *browser;
        }

        // Asks the controller, not the rows. "(none)" stands for an empty optional and cannot be
        // mistaken for one of the fixture's file names.
        juce::String selectedName() const
        {
            const auto selected = controller->getSelectedPreset();
            return selected.has_value() ? selected->getFileName() : juce::String ("(none)");
        }

        juce::File acid, boom, crunch, deepRoom, mine;
        std::unique_ptr<FakeController> controller;
        std::unique_ptr<PresetBrowser> browser;
        // Goes up by one whenever a browser made by open() calls onClose. Nothing sets it back
        // between two calls of open(), so a test that loops does so itself.
        int closed = 0;
    };
}

//==============================================================================
TEST_F (PresetBrowserTest, opensOnTheFactoryFolderWithNothingSelectedWhenNoPresetIs)
{
    auto& b = open();

    EXPECT_EQ (namesIn (b.getColumn (0)), juce::StringArray ("Factory Presets", "User Presets"));
    EXPECT_EQ (selectedIn (b.getColumn (0)), juce::StringArray ("Factory Presets"));
    EXPECT_EQ (b.getColumn (1).getFolder(), factory.getFullPathName());
    EXPECT_EQ (namesIn (b.getColumn (1)), juce::StringArray ("Acid.preset", "Boom.preset", "Crunch.preset", "Kits"));
    EXPECT_TRUE (selectedIn (b.getColumn (1)).isEmpty());
    EXPECT_EQ (b.pathLabel.getText(), factory.getFullPathName());
    EXPECT_EQ (selectedName(), "(none)");
    // With no preset selected, opening must load nothing: the folder is shown and its path is in
    // the label, but what plays stays as it was.
    EXPECT_EQ (controller->applyCount, 0);
}

TEST_F (PresetBrowserTest, openingOnADirtyPresetReloadsItAndCancelAfterOthersBringsBackTheUnsavedState)
{
    ASSERT_TRUE (controller->selectPreset (boom));
    // Must come after selectPreset, since loading replaces the state. It must also come before
    // open(), because this edited state is what Cancel has to bring back, although opening reloads
    // Boom over it.
    controller->state.setProperty ("marker", "edited", nullptr);
    controller->setDirty (true);

    auto& b = open();
    EXPECT_EQ (controller->applyCount, 2) << "opened on it, the preset plays as saved";
    EXPECT_FALSE (controller->isDirty());
    EXPECT_EQ (selectedIn (b.getColumn (1)), juce::StringArray ("Boom.preset"));
    EXPECT_EQ (b.getTagSelector().getPresetTags(), juce::StringArray ("kick", "BASS"));

    // Three others, each heard at once
    clickRow (b.getColumn (1), "Acid.preset");
    EXPECT_EQ (selectedName(), "Acid.preset");
    clickRow (b.getColumn (1), "Crunch.preset");
    clickRow (b.getColumn (1), "Kits");
    EXPECT_EQ (b.getColumn (1).getFolder(), factory.getChildFile ("Kits").getFullPathName());
    clickRow (b.getColumn (1), "Deep Room.preset");
    EXPECT_EQ (selectedName(), "Deep Room.preset");
    // The count adds up as 1 for selecting Boom, 2 for the reload on opening, 3 for Acid, 4 for
    // Crunch and 5 for Deep Room. The click on "Kits" and the one on the preset inside it cause a
    // single load between them.
    EXPECT_EQ (controller->applyCount, 5);

    // Takes out what was sent up to now, so that the "restore-state" looked for below comes from
    // Cancel.
    controller->takeMessages();
    b.cancelButton.onClick();
    EXPECT_EQ (closed, 1);
    EXPECT_EQ (controller->state.getProperty ("marker").toString(), "edited");
    EXPECT_TRUE (controller->isDirty());
    EXPECT_EQ (selectedName(), "Boom.preset");
    EXPECT_TRUE (controller->takeMessages().contains ("restore-state"));
    // Cancel brings back the preset and its state but not the place: the folder last shown is
    // stored, so it is "Kits" and not Boom's own folder.
    EXPECT_EQ (controller->getBrowserState().folder, factory.getChildFile ("Kits"));
}

TEST_F (PresetBrowserTest, confirmKeepsTheChosenPresetAndStoresTheFolderAndTags)
{
    auto& b = open();
    clickRow (b.getColumn (1), "Crunch.preset");
    // Crunch carries this tag, so the filter has no reason to move the selection, and the preset
    // confirmed below is still the one clicked.
    clickTag (b.getTagSelector(), "CLEAN");

    b.confirmButton.onClick();
    EXPECT_EQ (closed, 1);
    EXPECT_EQ (selectedName(), "Crunch.preset");
    // Confirm must not restore the state from before the browser opened: the marker went when
    // Crunch was loaded and has to stay gone.
    EXPECT_FALSE (controller->state.hasProperty ("marker"));
    EXPECT_EQ (controller->getBrowserState().folder, factory);
    EXPECT_EQ (controller->getBrowserState().tags, juce::StringArray ("CLEAN"));
}

// Clicking the user root loads Mine at once, with the root lit in the left column and the preset
// in the right one. With Mine deleted, the same click has no entry to go to, so it clears the
// selection and leaves the browser standing on the folder itself.
TEST_F (PresetBrowserTest, aRootFolderOpensOnItsFirstEntryAndAnEmptyOneOnItself)
{
    auto& b = open();
    clickRow (b.getColumn (0), "User Presets");
    EXPECT_EQ (selectedName(), "Mine.preset");
    EXPECT_EQ (selectedIn (b.getColumn (0)), juce::StringArray ("User Presets"));
    EXPECT_EQ (selectedIn (b.getColumn (1)), juce::StringArray ("Mine.preset"));

    ASSERT_TRUE (mine.deleteFile());
    // The file was deleted past the controller, so the list is made anew before the click that
    // should find the folder empty.
    controller->refreshPresetList();
    clickRow (b.getColumn (0), "User Presets");
    EXPECT_EQ (selectedName(), "(none)");
    EXPECT_EQ (b.getCurrentFolder(), user.getFullPathName());
    EXPECT_TRUE (b.getColumn (1).items.isEmpty());
}

// The file's folder lies beside the two roots. The preset is still loaded and its path shown,
// though no row stands for it, so a selected preset does not imply a lit row.
TEST_F (PresetBrowserTest, aPresetOutsideBothRootsShowsItsOwnFolder)
{
    const auto elsewhere = writePreset (temp.getFile().getChildFile ("Elsewhere").getChildFile ("Out.preset"));
    auto& b = open();

    b.navigateTo (elsewhere.getFullPathName());
    EXPECT_EQ (b.getColumn (1).getFolder(), elsewhere.getParentDirectory().getFullPathName());
    EXPECT_TRUE (b.getColumn (1).items.isEmpty()) << "the controller lists the presets of its two folders only";
    EXPECT_EQ (selectedIn (b.getColumn (0)), juce::StringArray ("Factory Presets")) << "the root column stays";
    EXPECT_EQ (selectedName(), "Out.preset");
    EXPECT_EQ (b.pathLabel.getText(), elsewhere.getFullPathName());
}

TEST_F (PresetBrowserTest, upAndDownWithNothingSelectedAlternateBetweenTheTwoRootFolders)
{
    auto& b = open();
    const auto up = juce::KeyPress (juce::KeyPress::upKey);

    // The browser opens on the factory folder, so up goes to the user folder, down back to factory
    // and up to user again. With two roots both keys come to the same thing, and no step may load
    // a preset.
    EXPECT_TRUE (b.keyPressed (up));
    EXPECT_EQ (b.getCurrentFolder(), user.getFullPathName());
    EXPECT_TRUE (b.keyPressed (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_EQ (b.getCurrentFolder(), factory.getFullPathName());
    EXPECT_TRUE (b.keyPressed (up));
    EXPECT_EQ (b.getCurrentFolder(), user.getFullPathName());
    EXPECT_EQ (selectedName(), "(none)");

    // With a selection the keys step through the presets of its root folder
    EXPECT_TRUE (b.keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
    EXPECT_EQ (selectedName(), "Mine.preset");
    controller->setDirty (false);
    b.navigateTo (acid.getFullPathName());
    EXPECT_TRUE (b.keyPressed (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_EQ (selectedName(), "Boom.preset");
    EXPECT_TRUE (b.keyPressed (juce::KeyPress (juce::KeyPress::leftKey)));
    EXPECT_EQ (selectedName(), "(none)");
    EXPECT_EQ (b.getCurrentFolder(), factory.getFullPathName());
}

TEST_F (PresetBrowserTest, escapeAndReturnActOnlyWithoutShiftCtrlAndAlt)
{
    // The flag acts is checked twice: as the return value of keyPressed, which tells whether the
    // key was used, and as the count of closings, 1 or 0. Plain up is used by the browser, as the
    // test before shows, but with shift it has to be left alone.
    struct Case { int key; juce::ModifierKeys mods; bool acts; };
    const Case cases[] = {
        { juce::KeyPress::escapeKey, {}, true },
        { juce::KeyPress::returnKey, {}, true },
        { juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, false },
        { juce::KeyPress::returnKey, juce::ModifierKeys::ctrlModifier, false },
        { juce::KeyPress::returnKey, juce::ModifierKeys::altModifier, false },
        { juce::KeyPress::upKey, juce::ModifierKeys::shiftModifier, false },
        { 'a', {}, false },
    };

    for (const auto& c : cases)
    {
        auto& b = open();
        // open() does not reset the count, so without this line the second case would see 2
        // closings instead of 1.
        closed = 0;
        EXPECT_EQ (b.keyPressed (juce::KeyPress (c.key, c.mods, 0)), c.acts) << c.key << " " << c.mods.getRawFlags();
        EXPECT_EQ (closed, c.acts ? 1 : 0) << c.key << " " << c.mods.getRawFlags();
    }
}

// Starts on Acid, which carries only "KICK". Choosing "BASS" moves to Boom, the one match. Adding
// "CLEAN" leaves no match, as Boom lacks "CLEAN" and Crunch lacks "BASS", so Boom stays loaded
// while the tags marked as the preset's own are cleared.
TEST_F (PresetBrowserTest, aTagThePresetLacksMovesToTheNextMatchingPresetOrClearsOnlyTheHighlight)
{
    ASSERT_TRUE (controller->selectPreset (acid));
    auto& b = open();
    controller->takeMessages();

    clickTag (b.getTagSelector(), "BASS");
    EXPECT_TRUE (controller->takeMessages().contains ("selected-tags"));
    EXPECT_EQ (controller->tagFilter, juce::StringArray ("BASS"));
    EXPECT_EQ (selectedName(), "Boom.preset") << "the next preset carrying the tag";
    EXPECT_EQ (namesIn (b.getColumn (1)), juce::StringArray ("Boom.preset")) << "the folder lists what matches";
    EXPECT_EQ (b.getTagSelector().getPresetTags(), juce::StringArray ("kick", "BASS"));

    clickTag (b.getTagSelector(), "CLEAN");
    // "CLEAN" stands first although "BASS" was clicked first: the filter does not follow the order
    // of the clicks. It is the order in which the next test expects the two buttons.
    EXPECT_EQ (controller->tagFilter, juce::StringArray ("CLEAN", "BASS"));
    EXPECT_EQ (selectedName(), "Boom.preset") << "nothing carries both: the selection stays";
    EXPECT_TRUE (b.getTagSelector().getPresetTags().isEmpty());
}

TEST_F (PresetBrowserTest, theBuiltInTagsComeFirstOnlyWhenPresetsCarryThemInThatExactForm)
{
    struct Case { juce::StringArray all; juce::StringArray shown; };
    // In the first case "KICK" comes before "BASS" in the list but after it on the buttons, since
    // the built-in tags have an order of their own. Lower-case "kick" does not count as built in
    // and follows them. The second case shows that such other tags keep the order given: "kick",
    // then "dark". "user" and "factory" get no button.
    const Case cases[] = {
        { { "KICK", "kick", "BASS", "CLEAN", "SYNC", "user" }, { "CLEAN", "SYNC", "BASS", "KICK", "kick" } },
        { { "kick", "factory", "dark", "FAST-ATTACK" }, { "FAST-ATTACK", "kick", "dark" } },
        { {}, {} },
    };

    for (const auto& c : cases)
    {
        controller->allTags = c.all;
        // The chosen tag is matched by exact case too: "kick" is on while "KICK" beside it stays
        // off. In the last case the choice has no button at all, which must do no harm.
        TagSelector selector (*controller, { "kick" });
        EXPECT_EQ (buttonTexts (selector), c.shown) << c.all.joinIntoString (",");

        for (auto* button : selector.getButtons())
            EXPECT_EQ (button->getToggleState(), button->getButtonText() == "kick");
    }
}

TEST_F (PresetBrowserTest, aLongTagListWrapsIntoCentredRowsThatScrollOnlyVertically)
{
    for (int i = 0; i < 30; ++i)
        controller->allTags.add ("TAG-" + juce::String (i));

    TagSelector selector (*controller, {});
    selector.setSize (300, 74);

    // The width of the scroll bar is kept free at the right, so the buttons wrap and are centred
    // in what remains and not in the full 300.
    const int usable = 300 - TagSelector::scrollBarWidth;
    std::map<int, juce::Range<int>> rows;
    for (auto* button : selector.getButtons())
    {
        const auto bounds = button->getBounds();
        EXPECT_EQ (bounds.getHeight(), TagSelector::rowHeight);
        EXPECT_GE (bounds.getX(), 0);
        EXPECT_LE (bounds.getRight(), usable);
        auto& row = rows[bounds.getY()];
        // A new map entry is the empty range from 0 to 0. Joining it with the first button would
        // stretch the row to the left edge and spoil the check of its centring, so the first
        // button's range replaces it.
        row = row.isEmpty() ? bounds.getHorizontalRange() : row.getUnionWith (bounds.getHorizontalRange());
    }

    ASSERT_GT (rows.size(), 2u);
    // The gap on the left must equal the gap on the right. The tolerance of 1 covers an odd
    // remainder: 7 free pixels split into 3 and 4.
    for (const auto& [y, extent] : rows)
        EXPECT_NEAR (extent.getStart(), usable - extent.getEnd(), 1) << "row at " << y;

    // More than two rows are taller than the 74 given here, so the vertical bar shows. The content
    // is exactly as wide as the usable width, which leaves nothing to scroll sideways.
    EXPECT_EQ (selector.getContent().getHeight(), TagSelector::rowHeight * (int) rows.size() + 8);
    EXPECT_EQ (selector.getContent().getWidth(), usable);
    EXPECT_TRUE (selector.getViewport().isVerticalScrollBarShown());
    EXPECT_FALSE (selector.getViewport().isHorizontalScrollBarShown());
}

TEST_F (PresetBrowserTest, theTagFilterSitsOverTwoColumnsOfHalfTheWidth)
{
    auto& b = open();
    // Of 672 a margin of 8 on both sides leaves 656. The filter ends at 8 + 74 = 82 and the
    // columns start 16 below, at 98, with 456 - 98 - 8 = 350 in height. Each column gets (656 -
    // 16) / 2 = 320, so the second starts at 8 + 320 + 16 = 344.
    EXPECT_EQ (b.getTagSelector().getBounds(), juce::Rectangle<int> (8, 8, 656, 74));
    EXPECT_EQ (b.getColumn (0).getBounds(), juce::Rectangle<int> (8, 98, 320, 350));
    EXPECT_EQ (b.getColumn (1).getBounds(), juce::Rectangle<int> (344, 98, 320, 350));

    // Too small for everything: the filter shrinks to 40 - 16 = 24, the columns would start at 8 +
    // 24 + 16 = 48, below the bottom edge, and their height must end at 0 instead of going
    // negative. The width is (44 - 16) / 2 = 14.
    b.setSize (60, 40);
    EXPECT_EQ (b.getTagSelector().getBounds(), juce::Rectangle<int> (8, 8, 44, 24));
    EXPECT_EQ (b.getColumn (1).getBounds(), juce::Rectangle<int> (38, 48, 14, 0));
}

//==============================================================================
TEST_F (PresetBrowserTest, theStripNamesTheSelectedPresetAndMarksItDirty)
{
    const auto noExtension = writePreset (user.getChildFile ("Plain"));
    struct Case { const char* name; std::function<void()> set; juce::String text; };
    // The cases share one controller and build on what the one before left, so their order
    // matters: "no extension" has to clear the dirty flag set by "dirty". A folder as the
    // selection reads like no selection, and a suggested name without a preset is shown with the
    // star of an unsaved one.
    const Case cases[] = {
        { "nothing", [&] { controller->selectedPreset.reset(); }, "select preset" },
        { "clean", [&] { controller->selectPreset (deepRoom); }, "Deep Room" },
        { "dirty", [&] { controller->selectPreset (deepRoom); controller->setDirty (true); }, "Deep Room*" },
        { "no extension", [&] { controller->selectedPreset.assign (noExtension.getFullPathName()); controller->setDirty (false); }, "Plain" },
        { "a folder", [&] { controller->selectedPreset.assign (factory.getFullPathName()); }, "select preset" },
        { "pending name", [&] { controller->selectedPreset.reset(); controller->suggestedName.assign ("SALTY_GROOVE"); }, "SALTY_GROOVE*" },
    };

    // Host, window manager and strip are declared so that each is there before the one that is
    // given it, and they are destroyed in the reverse order.
    juce::Component host;
    tavoui::WindowManager windows (host);
    PresetSelector strip (windows, *controller);
    strip.setSize (304, 32);

    for (const auto& c : cases)
    {
        c.set();
        tavo_test::runMessageLoopFor (20);
        // The strip is never on screen, so nothing would paint it by itself; the snapshot forces
        // the paint.
        strip.createComponentSnapshot (strip.getLocalBounds());   // the name is taken at paint time
        EXPECT_EQ (strip.getBrowseButton().getButtonText(), c.text) << c.name;
    }
}

TEST_F (PresetBrowserTest, theStripStepsThroughPresetsButNeverToAFolderOrNothing)
{
    juce::Component host;
    tavoui::WindowManager windows (host);
    PresetSelector strip (windows, *controller);

    strip.getNextButton().onClick();
    EXPECT_EQ (selectedName(), "Acid.preset") << "nothing selected: the first of the factory presets";
    strip.getNextButton().onClick();
    strip.getNextButton().onClick();
    EXPECT_EQ (selectedName(), "Crunch.preset");
    // Remembered on Crunch, so that the step towards the "Kits" folder can be shown to load
    // nothing: neither a folder nor Crunch once more.
    const auto applied = controller->applyCount;
    strip.getNextButton().onClick();
    EXPECT_EQ (selectedName(), "Crunch.preset") << "the next entry is the Kits folder";
    EXPECT_EQ (controller->applyCount, applied);
    strip.getPreviousButton().onClick();
    EXPECT_EQ (selectedName(), "Boom.preset");

    // Nothing in the list: the controller gives no file, and nothing is loaded
    controller->tagFilter = { "NOTHING-CARRIES-THIS" };
    controller->selectedPreset.reset();
    strip.getPreviousButton().onClick();
    strip.getNextButton().onClick();
    // The one load more is the step back to Boom above. The two clicks on the empty list add none.
    EXPECT_EQ (controller->applyCount, applied + 1);
    EXPECT_EQ (selectedName(), "(none)");
}

TEST_F (PresetBrowserTest, theStripLaysOutWithAndWithoutItsSaveButton)
{
    juce::Component host;
    tavoui::WindowManager windows (host);
    PresetSelector strip (windows, *controller);

    struct Case { bool save; int width; int browse, previous, next; };
    // With the save button, browse spans 56 to 248, a gap of 8 follows, and the two arrows of 24
    // end at 304. Without it everything moves left by 56, which gives 200, 224 and a width of 248.
    const Case cases[] = { { true, 304, 56, 256, 280 }, { false, 248, 0, 200, 224 } };

    for (const auto& c : cases)
    {
        strip.showSave = c.save;
        const auto size = strip.measure ({});
        EXPECT_EQ (size, juce::Point<int> (c.width, 32));
        // The height given, 28, differs from the measured 32, which shows that the buttons take
        // the strip's real height and not the preferred one.
        strip.setSize (size.x, 28);
        EXPECT_EQ (strip.getBrowseButton().getBounds(), juce::Rectangle<int> (c.browse, 0, 192, 28));
        EXPECT_EQ (strip.getPreviousButton().getBounds(), juce::Rectangle<int> (c.previous, 0, 24, 28));
        EXPECT_EQ (strip.getNextButton().getBounds(), juce::Rectangle<int> (c.next, 0, 24, 28));
    }
}

TEST_F (PresetBrowserTest, theBrowseButtonOpensTheBrowserWindowUnlessItHasAnActionOfItsOwn)
{
    juce::Component host;
    host.setSize (1216, 704);
    tavoui::WindowManager windows (host);

    {
        PresetSelector strip (windows, *controller);
        strip.getBrowseButton().onClick();
        ASSERT_TRUE (windows.isOpen);
        auto* window = dynamic_cast<tavoui::WindowPresetBrowser*> (windows.getWindow());
        ASSERT_NE (window, nullptr);
        EXPECT_EQ (window->title, "Select Preset");
        EXPECT_NE (dynamic_cast<PresetBrowser*> (&window->getBrowser()), nullptr);

        window->getBrowser().confirmButton.onClick();
        EXPECT_FALSE (windows.isOpen);

        int browsed = 0;
        // An action set from outside takes the place of the window: it runs once and the window
        // manager stays closed.
        strip.onBrowse = [&] { ++browsed; };
        strip.getBrowseButton().onClick();
        EXPECT_EQ (browsed, 1);
        EXPECT_FALSE (windows.isOpen);
    }

    // The strip is gone before the controller: no message reaches it
    controller->sendActionMessage ("selected-preset");
    // The message is posted and not delivered on the spot, so a strip still registered as a
    // listener would be reached only while the loop runs.
    tavo_test::runMessageLoopFor (20);
}

TEST_F (PresetBrowserTest, presetsAnotherInstanceSavedOrDeletedSinceTheListWasMadeAreSeenByTheBrowserAndTheStrip)
{
    // Another instance of the same library, in this host or another, changes the folders after this list was made
    juce::Component host;
    host.setSize (1216, 704);
    tavoui::WindowManager windows (host);
    PresetSelector strip (windows, *controller);

    ASSERT_TRUE (controller->selectPreset (acid));
    // Both changes are made without calling refreshPresetList, so the strip and the browser have
    // to find out about them by themselves.
    ASSERT_TRUE (boom.deleteFile());
    const auto nova = writePreset (user.getChildFile ("Nova.preset"), { "FRESH" });

    // The step after Acid is the next preset there is, not the one that is gone
    strip.getNextButton().onClick();
    EXPECT_EQ (selectedName(), "Crunch.preset");
    strip.getPreviousButton().onClick();
    EXPECT_EQ (selectedName(), "Acid.preset");

    strip.getBrowseButton().onClick();
    auto* window = dynamic_cast<tavoui::WindowPresetBrowser*> (windows.getWindow());
    ASSERT_NE (window, nullptr);
    auto* browser = dynamic_cast<PresetBrowser*> (&window->getBrowser());
    ASSERT_NE (browser, nullptr);

    EXPECT_EQ (namesIn (browser->getColumn (1)), juce::StringArray ("Acid.preset", "Crunch.preset", "Kits"));
    // Nova alone carries this tag, so its button proves that the tags were gathered again and not
    // just the file names.
    EXPECT_TRUE (buttonTexts (browser->getTagSelector()).contains ("FRESH"));

    clickRow (browser->getColumn (0), "User Presets");
    EXPECT_EQ (namesIn (browser->getColumn (1)), juce::StringArray ("Mine.preset", "Nova.preset"));
    clickRow (browser->getColumn (1), "Nova.preset");
    EXPECT_EQ (selectedName(), "Nova.preset");
    browser->confirmButton.onClick();
    EXPECT_FALSE (windows.isOpen);
}

TEST_F (PresetBrowserTest, aPresetThatCannotBeLoadedIsSteppedOverByTheStripAndTheBrowserKeys)
{
    // Boom, between Acid and Crunch, cannot be loaded: damaged before the list was made, or behind its back after
    struct Case { const char* name; juce::String text; bool afterTheList; };
    const Case cases[] = {
        { "not XML", "<TAVO name=\"cut sho", false },
        { "empty", {}, false },
        { "another root", "<SETTINGS/>", false },
        { "damaged after the list", "\x01\x02 garbage", true },
    };

    for (const auto& c : cases)
    {
        // The case before left Boom damaged. It has to be whole again here, above all for the last
        // case, where the controller must list it as good before it is damaged.
        writePreset (boom, { "kick", "BASS" });
        if (! c.afterTheList)
            ASSERT_TRUE (boom.replaceWithText (c.text));

        controller = std::make_unique<FakeController> (user, factory);
        controller->state.setProperty ("marker", "unsaved", nullptr);

        if (c.afterTheList)
            ASSERT_TRUE (boom.replaceWithText (c.text));

        juce::Component host;
        tavoui::WindowManager windows (host);
        PresetSelector strip (windows, *controller);

        ASSERT_TRUE (controller->selectPreset (acid)) << c.name;
        strip.getNextButton().onClick();
        EXPECT_EQ (selectedName(), "Crunch.preset") << c.name << ": the step after Acid";
        strip.getPreviousButton().onClick();
        EXPECT_EQ (selectedName(), "Acid.preset") << c.name << ": the step back before Crunch";
        // The presets have no marker, so its absence reads as an empty text. It would still say
        // "unsaved" if the name had changed without the preset being loaded.
        EXPECT_EQ (controller->state.getProperty ("marker").toString(), "") << c.name << ": Acid is what plays";

        // The browser lists the folders when it opens: its keys step over Boom too
        auto& b = open();
        EXPECT_TRUE (b.keyPressed (juce::KeyPress (juce::KeyPress::downKey)));
        EXPECT_EQ (selectedName(), "Crunch.preset") << c.name << ": the browser's down key";
        EXPECT_TRUE (b.keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
        EXPECT_EQ (selectedName(), "Acid.preset") << c.name << ": the browser's up key";
        // The next round replaces the controller that this browser refers to, so the browser has
        // to go first.
        browser.reset();
    }
}
