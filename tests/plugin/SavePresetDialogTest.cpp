// The save-preset dialog in an editor's dialog on the test display: the name it proposes, the presets that match
// what is typed, OVERWRITE for a user preset of that name, and what a confirmed name saves.

#include "PresetTestSupport.h"
#include "ShellTestSupport.h"

#include <model/PresetFile.h>
#include <ui/library/PresetSelector.h>
#include <ui/library/SavePresetDialog.h>

#include <tavoui/Modal.h>
#include <tavoui/WindowManager.h>

using preset_test::FakeController;

namespace
{
    /** An editor's layers as far as the dialog needs them: a button to start from and the dialog over it */
    struct DialogHost : public juce::Component
    {
        // The modal is added after the button, so it lies over it, and stays hidden until a dialog
        // opens. setSize comes last because it runs resized(), which gives both children their
        // bounds; without it they would have no area to click on.
        DialogHost()
        {
            addAndMakeVisible (start);
            addChildComponent (modal);
            setSize (1216, 704);
        }

        void resized() override
        {
            start.setBounds (20, 20, 28, 28);
            modal.setBounds (getLocalBounds());
        }

        juce::TextButton start { "save" };
        tavoui::Modal modal;
    };

    struct SavePresetDialogTest : public preset_test::PresetControllerFixture
    {
        // The skip comes before anything is built: GTEST_SKIP returns from SetUp and the test body
        // does not run. Of the factory names six contain "kick" whatever the case, two more than
        // the list of matches shows, and "Hats" does not.
        void SetUp() override
        {
            if (! shell_test::hasDisplay())
                GTEST_SKIP() << "needs a display";

            PresetControllerFixture::SetUp();
            for (const auto& name : { "Deep Kick", "kick back", "Kicker", "Sidekick", "Kick Room", "Zen Kick" })
                writePreset (factory.getChildFile (juce::String (name) + ".preset"));
            writePreset (factory.getChildFile ("Hats.preset"));
            // The one user preset there is at the start. Its two tags are what a preset saved
            // while it is selected has to carry on.
            mine = writePreset (user.getChildFile ("Mine.preset"), { "KICK", "dark" });

            controller = std::make_unique<FakeController> (user, factory);
            host = std::make_unique<DialogHost>();
            window = std::make_unique<shell_test::ShellWindow> (*host, host->getWidth(), host->getHeight());
        }

        // Takes things down in the reverse order of SetUp: the window shows the host, and the
        // dialog inside the host was opened with the controller. GoogleTest runs TearDown after a
        // skipped SetUp too; the three pointers are empty then and reset() does nothing.
        void TearDown() override
        {
            window.reset();
            host.reset();
            controller.reset();
            PresetControllerFixture::TearDown();
        }

        tavoui::Modal& modal()                  { return host->modal; }
        juce::TextButton& confirmButton()       { return modal().getConfirmButton(); }
        // The role is read from a property of the button, and 0 stands for one that was not set.
        // The tests expect 2 together with SAVE and 5 together with OVERWRITE.
        int confirmRole()                       { return (int) confirmButton().getProperties().getWithDefault ("tavoui.role", 0); }

        // Looks the dialog's extras up in the modal's component tree at each call, so a test that
        // opens the dialog twice does not go on with those of the first opening.
        tavo::PresetSaveExtras& extras()
        {
            auto* found = dynamic_cast<tavo::PresetSaveExtras*> (findChild (modal()));
            EXPECT_NE (found, nullptr);
            return *found;
        }

        // Depth-first search that tests the root itself before its children and returns the first
        // hit, or null when the subtree has none. The recursion hands a hit straight up, so later
        // siblings are not visited.
        static juce::Component* findChild (juce::Component& root)
        {
            if (dynamic_cast<tavo::PresetSaveExtras*> (&root) != nullptr)
                return &root;
            for (auto* child : root.getChildren())
                if (auto* found = findChild (*child))
                    return found;
            return nullptr;
        }

        /** Types over the field's text, as a user who selected it all would */
        void type (const juce::String& text)
        {
            // The second argument asks for the change to be announced, as typing would. The
            // message loop then runs for 30 ms, so that the matches and the button have caught up
            // before a test looks at them.
            modal().getTextField().setText (text, true);
            tavo_test::runMessageLoopFor (30);
        }

        // Starts from the host's button, the way the editor would. A failed ASSERT returns from
        // this helper only; the test that called it carries on.
        void open()
        {
            showSavePresetDialog (host->start, *controller);
            ASSERT_TRUE (modal().isOpen());
            tavo_test::runMessageLoopFor (30);
        }

        juce::File mine;
        std::unique_ptr<FakeController> controller;
        std::unique_ptr<DialogHost> host;
        std::unique_ptr<shell_test::ShellWindow> window;
    };
}

TEST_F (SavePresetDialogTest, proposesTheSelectedPresetsNameAndWarnsAtOnceWhenThatOverwritesIt)
{
    // With no preset selected the dialog proposes "untitled". No user preset has that name, so the
    // button says SAVE.
    open();
    EXPECT_EQ (modal().getTitle(), "Save preset");
    EXPECT_EQ (modal().getTextField().getText(), "untitled");
    EXPECT_EQ (confirmButton().getButtonText(), "SAVE");
    EXPECT_EQ (confirmRole(), 2);
    modal().finish (false);

    // With "Mine" selected the warning has to be there without a key being typed, so this part
    // checks the button straight after open().
    ASSERT_TRUE (controller->selectPreset (mine));
    open();
    EXPECT_EQ (modal().getTextField().getText(), "Mine");
    EXPECT_EQ (confirmButton().getButtonText(), "OVERWRITE");
    EXPECT_EQ (confirmRole(), 5);

    // Only a user preset is overwritten: a factory preset's name keeps SAVE
    type ("Hats");
    // A factory preset is still listed as a match. The list and the warning answer different
    // questions: the list looks at the names of both folders, OVERWRITE at the user's alone.
    EXPECT_EQ (extras().getMatches().matches, juce::StringArray ("Hats"));
    EXPECT_EQ (confirmButton().getButtonText(), "SAVE");
    EXPECT_EQ (confirmRole(), 2);
}

TEST_F (SavePresetDialogTest, listsTheFirstFourNamesThatContainTheTextInNameOrder)
{
    open();
    struct Case { const char* typed; juce::StringArray listed; };
    // For "kick" the order ignores case: "kick back" comes before "Kick Room" (b before r), and
    // both before "Kicker" (a blank before e). "Sidekick" and "Zen Kick" are fifth and sixth and
    // drop off. Empty text lists nothing, although every name contains it.
    const Case cases[] = {
        { "kick", { "Deep Kick", "kick back", "Kick Room", "Kicker" } },     // six contain it
        { "ZEN", { "Zen Kick" } },
        { "", {} },
        { "nothing like it", {} },
    };

    for (const auto& c : cases)
    {
        type (c.typed);
        EXPECT_EQ (extras().getMatches().matches, c.listed) << c.typed;
    }
}

TEST_F (SavePresetDialogTest, aClickOnAMatchTakesItsNameAndTheButtonFollows)
{
    open();
    // "mi" is contained in "Mine" but is not the name itself, so there is one match and still no
    // warning.
    type ("mi");
    ASSERT_EQ (extras().getMatches().matches, juce::StringArray ("Mine"));
    EXPECT_EQ (confirmButton().getButtonText(), "SAVE");

    auto& matches = extras().getMatches();
    // The window takes clicks in the host's coordinates, hence the conversion. A point 11 px below
    // the top of the list lies in the first row.
    window->click (host->getLocalPoint (&matches, juce::Point<int> (matches.getWidth() / 2, 11)).toFloat());
    tavo_test::runMessageLoopFor (50);
    EXPECT_EQ (modal().getTextField().getText(), "Mine");
    EXPECT_EQ (confirmButton().getButtonText(), "OVERWRITE");
    EXPECT_TRUE (modal().isOpen());

    // Below the last match nothing is picked
    type ("mi");
    // The list holds one match again, so 60 px down lies below its row. The typed text has to stay
    // as it was.
    window->click (host->getLocalPoint (&matches, juce::Point<int> (matches.getWidth() / 2, 60)).toFloat());
    tavo_test::runMessageLoopFor (50);
    EXPECT_EQ (modal().getTextField().getText(), "mi");
}

TEST_F (SavePresetDialogTest, theNewPresetKeepsTheTagsOfTheOneSelectedWhenTheDialogOpened)
{
    ASSERT_TRUE (controller->selectPreset (mine));
    // Set after the preset was selected, so the state differs from the preset's file. The marker
    // found in the saved file shows that the current state was written and not a copy of "Mine".
    controller->state.setProperty ("marker", "edited", nullptr);
    open();
    type ("Night Kit");
    // A real click on the button instead of finish(true), so the way from the button to the save
    // is covered as well.
    window->click (host->getLocalPoint (&confirmButton(), confirmButton().getLocalBounds().getCentre()).toFloat());

    EXPECT_FALSE (modal().isOpen());
    const auto saved = user.getChildFile ("Night Kit.preset");
    ASSERT_TRUE (saved.existsAsFile());
    const auto tree = PresetFile::loadPresetTree (saved);
    EXPECT_EQ (PresetFile::readPresetTags (tree), juce::StringArray ("KICK", "dark"));
    EXPECT_EQ (tree.getProperty ("marker").toString(), "edited");
    EXPECT_EQ (controller->getSelectedPreset(), std::optional<juce::File> (saved));
}

TEST_F (SavePresetDialogTest, cancelledBlankOrFolderNamesSaveNothingAndAFailedSaveSaysSo)
{
    // Counts files and folders at all depths, so a "Sub" folder made for "Sub/Kit" would show up
    // even if no preset were written into it.
    const auto before = user.findChildFiles (juce::File::findFilesAndDirectories, true).size();
    struct Case { const char* typed; bool confirm; bool alert; };
    // A blank name closes the dialog quietly although it was confirmed. The three names that would
    // lead to another folder are turned down with an alert.
    const Case cases[] = {
        { "Not Now", false, false },
        { "   ", true, false },
        { "../Outside", true, true },
        { "Sub/Kit", true, true },
        { "..", true, true },
    };

    for (const auto& c : cases)
    {
        open();
        type (c.typed);
        modal().finish (c.confirm);
        tavo_test::runMessageLoopFor (20);

        // The alert uses the same modal as the dialog, so a modal still open after finish() is the
        // alert. It is closed below, and the next case opens its dialog on a free modal.
        EXPECT_EQ (modal().isOpen(), c.alert) << c.typed;
        if (c.alert)
        {
            EXPECT_EQ (modal().getTitle(), "Save preset");
            modal().finish (true);
        }
    }

    EXPECT_EQ (user.findChildFiles (juce::File::findFilesAndDirectories, true).size(), before);
    // "../Outside" would land one folder up, where the count over the user folder does not look,
    // so that place is checked by itself.
    EXPECT_FALSE (temp.getFile().getChildFile ("Outside.preset").exists());
}

TEST_F (SavePresetDialogTest, withoutADialogInReachNothingOpensAndNothingIsSaved)
{
    // This button has no parent, so no modal can be found from it. The count of 1 below is the
    // preset "Mine" from SetUp.
    juce::TextButton alone { "save" };
    showSavePresetDialog (alone, *controller);
    tavo_test::runMessageLoopFor (20);
    EXPECT_FALSE (modal().isOpen());
    EXPECT_EQ (user.findChildFiles (juce::File::findFiles, true).size(), 1);
}

TEST_F (SavePresetDialogTest, thePresetStripsOwnSaveButtonOpensTheSameDialog)
{
    tavoui::WindowManager windows (*host);
    PresetSelector strip (windows, *controller);
    // The strip has to be in the host and have bounds before the click, which goes through the
    // window. It is a local of the test while the host is the fixture's, so it is taken out again
    // at the end.
    host->addAndMakeVisible (strip);
    strip.setBounds (400, 20, 304, 32);

    window->click (host->getLocalPoint (&strip.getSaveButton(), strip.getSaveButton().getLocalBounds().getCentre()).toFloat());
    ASSERT_TRUE (modal().isOpen());
    EXPECT_EQ (modal().getTitle(), "Save preset");
    modal().finish (false);
    host->removeChildComponent (&strip);
}

TEST_F (SavePresetDialogTest, aConfirmedSaveNeverReplacesAUserPresetTheDialogDidNotWarnOf)
{
    // The dialog said SAVE for what was typed; by the confirm a user preset of that name is there: another
    // instance of the library saved it meanwhile, or the name saved (trimmed) is not the one looked at
    struct Case
    {
        const char* what;
        const char* typed;
        const char* existingName;
        bool savedMeanwhile;
    };

    const Case cases[] = {
        { "saved by another instance after the name was typed", "Night Kit", "Night Kit", true },
        { "a blank after the name of a user preset", "Mine ", "Mine", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Gives this instance's state a content of its own, so a file replaced by mistake would
        // differ from what was there before.
        controller->state.setProperty ("marker", "this instance", nullptr);
        open();
        type (c.typed);

        const auto existing = user.getChildFile (juce::String (c.existingName) + ".preset");

        // In the first case the file appears after the button was set to SAVE, and nothing is
        // typed afterwards. In the second the blank is trimmed, "Mine " is compared as "Mine", and
        // the button has to warn already.
        if (c.savedMeanwhile)
        {
            EXPECT_EQ (confirmButton().getButtonText(), "SAVE");
            writePreset (existing, { "theirs" });
        }
        else
        {
            EXPECT_EQ (confirmButton().getButtonText(), "OVERWRITE") << "the name saved is that of a user preset";
        }

        // Read after the other instance's write, so "before" is their preset and not the state
        // when the dialog opened.
        const auto before = existing.loadFileAsString();

        // Confirms only where no warning was given. With OVERWRITE on the button a confirm would
        // rightly replace the file, so that case goes on to the cancel.
        if (confirmButton().getButtonText() == "SAVE")
        {
            modal().finish (true);
            tavo_test::runMessageLoopFor (20);
            EXPECT_EQ (existing.loadFileAsString(), before) << "replaced without a warning";
            EXPECT_TRUE (modal().isOpen()) << "the user hears why nothing was saved";
            EXPECT_FALSE (controller->getSelectedPreset() == std::optional<juce::File> (existing));
        }

        // Closes whichever is open: the alert after the refused save, or the dialog that was not
        // confirmed. Neither may touch the file.
        modal().finish (false);
        tavo_test::runMessageLoopFor (20);
        EXPECT_EQ (existing.loadFileAsString(), before);
    }
}

TEST_F (SavePresetDialogTest, aNameBeginningWithATildeIsAUserPresetLikeAnyOther)
{
    // A tilde leads a path from a home folder, never a name in a folder: the preset belongs with the user's ones
    const auto old = writePreset (preset_test::fileIn (user, "~Old Kit.preset"), { "theirs" });

    open();
    type ("~Old Kit");
    EXPECT_EQ (confirmButton().getButtonText(), "OVERWRITE") << "the user preset of that name is replaced";
    type ("~Night");
    EXPECT_EQ (confirmButton().getButtonText(), "SAVE");
    modal().finish (true);
    tavo_test::runMessageLoopFor (20);

    EXPECT_FALSE (modal().isOpen());
    const auto saved = preset_test::fileIn (user, "~Night.preset");
    EXPECT_TRUE (saved.existsAsFile());
    EXPECT_EQ (controller->getSelectedPreset(), std::optional<juce::File> (saved));
    EXPECT_TRUE (old.existsAsFile());
}
