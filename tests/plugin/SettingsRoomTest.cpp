// The settings room driven as a user drives it: key presses, clicks on section headers and buttons, the update
// check's answer (from a fetch of the test's own and from a local server), the flag file of session rooms and the
// desktop opener, each replaced by a recorder where it would leave the process.

#include "../gd_touchfield/SessionTestDoubles.h"
#include "ProcessorTestSupport.h"

#include <core/Constants.h>
#include <tavoui/Modal.h>
#include <tavoui/Tour.h>
#include <ui/settings/PadLightingPreset.h>
#include <ui/settings/SettingsRoom.h>

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <thread>

namespace
{
    // The longest wait for an update check, in milliseconds. waitForCheck returns as soon as the
    // check is finished, so only a check that hangs costs this much.
    constexpr int checkWaitMs = 5000;
    // The host that links are compared with: services() hands it to the room, and the link tests
    // pass it in directly.
    const juce::String downloadHost { "download.glimmerdove.com" };

    // The tests run as v1.0.1, so only 1.1.0 counts as newer and the "c" of 1.0.1 must not be
    // listed. The empty text between "a" and "b" must not become a line: the notes read "New",
    // "a", "b".
    const juce::String twoReleases { R"([
        { "version": "1.1.0", "new-features": ["a", "", "b"], "url_win": "https://download.glimmerdove.com/TAVO-1.1.0.exe" },
        { "version": "1.0.1", "fixes": ["c"] }
    ])" };

    // Puts the link into the JSON as it stands, without escaping, so it must contain no quote or
    // backslash. Version 2.0.0 is newer than the build, so the room offers the download.
    juce::String releaseLinkedTo (const juce::String& link)
    {
        return R"([{ "version": "2.0.0", "new-features": ["x"], "url_win": ")" + link + R"(" }])";
    }

    // Keeps the message loop running while the checker works on its thread. False means the time
    // ran out.
    bool waitForCheck (const VersionChecker& checker)
    {
        return tavo_test::runMessageLoopUntil ([&checker] { return checker.isFinished(); }, checkWaitMs);
    }

    struct SettingsRoomFixture : ::testing::Test
    {
        // The overrides are static and hold for the whole process, so they are in place before a
        // test makes a room. readSetting answers every name with empty text, which keeps this
        // machine's own settings out of the tests.
        SettingsRoomFixture()
        {
            // The settings, the flag file and the logs live in the test's own folder
            roots.userApplicationData = temp.getFile().getChildFile ("config");
            roots.commonApplicationData = temp.getFile().getChildFile ("common");
            roots.readSetting = [] (const juce::String&) { return juce::String(); };
            ApplicationFolders::setRootsForTesting (roots);
            gd_networking::SessionRooms::setFlagFileForTesting (temp.getFile().getChildFile ("rooms.txt"));
            gd_networking::Diagnostics::resetForTesting();
        }

        // The room goes before the host that has it as a child. This body runs before the members
        // are destroyed, so the temporary folder still exists while the overrides that point into
        // it are taken back.
        ~SettingsRoomFixture() override
        {
            room.reset();
            host.reset();
            gd_networking::SessionRooms::setFlagFileForTesting ({});
            gd_networking::Diagnostics::resetForTesting();
            ApplicationFolders::setRootsForTesting (std::nullopt);
        }

        // The callbacks capture the fixture and read its members when they are called, so a test
        // may change factoryFolder or openerWorks after the room was made. A null check stands for
        // an editor without an update check.
        SettingsRoom::Services services (const VersionChecker* check = nullptr)
        {
            SettingsRoom::Services s;
            s.updateCheck = check;
            s.areSessionRoomsEnabled = [this] { return roomsWatcher.getLastKnown(); };
            s.sessionRoomsMayHaveChanged = [this] { roomsWatcher.poll(); };
            s.getFactoryLibraryFolder = [this] { return factoryFolder; };
            // The target is noted before the answer is worked out, so a refused opening is counted
            // too. openWith, where a test sets it, decides instead of openerWorks.
            s.open = [this] (const juce::String& target) { opened.add (target); return openWith != nullptr ? openWith (target) : openerWorks; };
            s.downloadHost = downloadHost;
            // Remembers each call in order and the last state. hasBackdropRenderer answers from
            // that state, so the room sees its own request take effect.
            s.setBackdropRenderer = [this] (gd_touchfield::TouchField&, bool on) { rendererCalls.push_back (on); rendererAttached = on; };
            s.hasBackdropRenderer = [this] (const gd_touchfield::TouchField&) { return rendererAttached; };
            return s;
        }

        /** The room as the editor holds it: a hidden child of a host that also holds the in-window dialog */
        SettingsRoom& makeRoom (const VersionChecker* check = nullptr, int width = 1000, int height = 700)
        {
            // A second call in the same test drops the former host and then the former room, so a
            // reference from the earlier call is dead from here on. The modal is a member of the
            // fixture and is simply added to the new host.
            host = std::make_unique<tavoui::Frame>();
            host->setSize (width, height);
            room = std::make_unique<SettingsRoom> (session, services (check));
            host->addChildComponent (*room);
            // Added after the room, so a dialog lies over the page.
            host->addChildComponent (modal);
            modal.setBounds (host->getLocalBounds());
            // The counters run on from room to room within a test and also count the opening; a
            // test that needs a difference takes its own starting value.
            room->onVisibilityChanged = [this] { ++visibilityCalls; };
            room->onClosed = [this] { ++closedCalls; };
            room->onStartTour = [this] (int i) { toursStarted.push_back (i); };
            return *room;
        }

        /** A check run to its end against the update server on this host's port, or none when it did not end */
        std::unique_ptr<VersionChecker> checkAgainstServerAt (int port)
        {
            // A copy, so the folders stay the test's own and only the setting with the server's
            // address differs.
            auto serverRoots = roots;
            serverRoots.readSetting = [port] (const juce::String& name)
            {
                return name == Constants::downloadServerSettingName ? "http://127.0.0.1:" + juce::String (port) + "/updates"
                                                                    : juce::String();
            };
            ApplicationFolders::setRootsForTesting (serverRoots);

            // An empty Fetch leaves the request to the checker itself, which is what sends it to
            // the local server. The changed roots stay until the wait is over, because the check
            // runs on another thread and may read the address after the constructor has returned.
            auto check = std::make_unique<VersionChecker> (VersionChecker::Fetch(), true);
            const auto finished = waitForCheck (*check);
            ApplicationFolders::setRootsForTesting (roots);
            return finished ? std::move (check) : nullptr;
        }

        int openSettingsIndex() const   { return room->getSettingsAccordion().openIndex(); }

        int visibleBodies (const SettingsRoom::Accordion& accordion) const
        {
            // isVisible() is a component's own flag and does not ask its parents, so the count
            // also holds for a page that is not showing. The accordion's rule is that it comes to
            // 1.
            int n = 0;

            for (const auto& s : accordion.sections)
                n += s.body->isVisible() ? 1 : 0;

            return n;
        }

        // Calls mouseDown directly, so neither a window nor a display is needed. No mouseUp
        // follows: section headers act on the press, and a test of a switch has to send the
        // release itself.
        static void click (juce::Component& c)
        {
            const auto centre = c.getLocalBounds().getCentre().toFloat();
            const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), centre, {}, 1.0f, 0.0f, 0.0f,
                                      0.0f, 0.0f, &c, &c, juce::Time::getCurrentTime(), centre,
                                      juce::Time::getCurrentTime(), 1, false);
            c.mouseDown (e);
        }

        // triggerClick only posts the click. The message loop has to run before the button's
        // action has happened.
        static void press (juce::Button& b)   { b.triggerClick(); tavo_test::runMessageLoopFor (20); }

        // Hands the key to the room without going through the keyboard focus, and returns whether
        // the room took it.
        bool key (int code, juce::ModifierKeys mods = {})
        {
            return room->keyPressed (juce::KeyPress (code, mods, 0));
        }

        tavo_test::TemporaryFolder temp;
        ApplicationFolders::Roots roots;
        // Declared before the room, and so destroyed after it, since the room is built on this
        // processor.
        session_test::RecordingProcessor session;
        // The callback does nothing; tests read getLastKnown(), which follows the flag file when
        // poll() is called.
        gd_networking::SessionRooms::Watcher roomsWatcher { [] (bool) {} };
        juce::File factoryFolder;
        juce::StringArray opened;
        bool openerWorks = true;
        std::function<bool (const juce::String&)> openWith;     // the real opener, where a test asks for it
        std::unique_ptr<tavoui::Frame> host;
        tavoui::Modal modal;
        std::unique_ptr<SettingsRoom> room;
        int visibilityCalls = 0, closedCalls = 0;
        std::vector<bool> rendererCalls;
        bool rendererAttached = false;
        std::vector<int> toursStarted;
    };
}

//==============================================================================
TEST_F (SettingsRoomFixture, keepsTheUsersSectionOpenUnlessTheUpdateNoticeAsksForUpdates)
{
    auto& r = makeRoom();
    const auto& accordion = r.getSettingsAccordion();
    ASSERT_EQ (accordion.sections.size(), 6u);

    // The argument is not a section index. 0 keeps the section the user had open, here the first
    // since none was chosen yet; further down, 2 opens UPDATES, section 0, whatever was open.
    r.showSettings (0);
    EXPECT_TRUE (r.isVisible());
    EXPECT_EQ (openSettingsIndex(), 0);
    EXPECT_EQ (visibleBodies (accordion), 1);

    // A click on DISPLAY opens it and closes UPDATES; a click on the open header leaves it open
    click (*accordion.sections[1].header);
    EXPECT_EQ (openSettingsIndex(), 1);
    click (*accordion.sections[1].header);
    EXPECT_EQ (openSettingsIndex(), 1);
    EXPECT_EQ (visibleBodies (accordion), 1);
    EXPECT_TRUE (accordion.sections[1].body->isVisible());

    // Closing and showing the same room again must bring back DISPLAY, the section clicked last.
    r.close();
    r.showSettings (0);
    EXPECT_EQ (openSettingsIndex(), 1);

    // DISPLAY is still open here, so an index of 0 shows that the notice's request went before the
    // user's choice.
    r.showSettings (2);
    EXPECT_EQ (openSettingsIndex(), 0);
    EXPECT_EQ (visibleBodies (accordion), 1);
}

TEST_F (SettingsRoomFixture, escapeClosesOnlyWithoutModifiersAndArrowsActOnlyOnTheHelpPage)
{
    auto& r = makeRoom();
    r.showSettings (0);
    // Showing the room may itself call onVisibilityChanged, so the close below is measured from
    // here.
    const auto callsAfterOpen = visibilityCalls;

    struct Case
    {
        int code;
        juce::ModifierKeys mods;
    };

    // Keys that leave the settings page as it is (and that the room still takes)
    for (const auto& c : { Case { juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier },
                           Case { juce::KeyPress::escapeKey, juce::ModifierKeys::ctrlModifier },
                           Case { juce::KeyPress::escapeKey, juce::ModifierKeys::altModifier },
                           Case { juce::KeyPress::returnKey, {} }, Case { juce::KeyPress::downKey, {} },
                           Case { juce::KeyPress::upKey, {} }, Case { 'a', {} } })
    {
        SCOPED_TRACE (c.code);
        // The room reports these keys as taken even though they change nothing. Otherwise they
        // would travel on to its parents.
        EXPECT_TRUE (key (c.code, c.mods));
        EXPECT_TRUE (r.isVisible());
        EXPECT_EQ (openSettingsIndex(), 0);
    }

    EXPECT_TRUE (toursStarted.empty());
    EXPECT_TRUE (opened.isEmpty());

    // Escape without modifiers hides the room, with one call of each callback.
    EXPECT_TRUE (key (juce::KeyPress::escapeKey));
    EXPECT_FALSE (r.isVisible());
    EXPECT_EQ (visibilityCalls, callsAfterOpen + 1);
    EXPECT_EQ (closedCalls, 1);

    // Closing a hidden room calls nobody
    r.close();
    // Escape reaches a hidden room here, which must be as silent as close() on one.
    key (juce::KeyPress::escapeKey);
    EXPECT_EQ (visibilityCalls, callsAfterOpen + 1);
    EXPECT_EQ (closedCalls, 1);
}

TEST_F (SettingsRoomFixture, helpPageMovesWithArrowsWithinItsSectionsAndReturnActsOnTheOpenOne)
{
    // The guide has to exist as a file, since Return on the last section is expected to open it
    // and not the dialog about a missing guide.
    factoryFolder = temp.getFile().getChildFile ("factory");
    ASSERT_TRUE (factoryFolder.createDirectory());
    ASSERT_TRUE (factoryFolder.getChildFile (Constants::userGuideFileName).replaceWithText ("%PDF-1.4"));
    auto& r = makeRoom();
    const auto topicCount = (int) tavoui::tourCatalogue().size();
    // One section for each tour of the catalogue, and USER GUIDE as the last one. Its index is
    // therefore topicCount.
    ASSERT_EQ ((int) r.getHelpAccordion().sections.size(), topicCount + 1);

    r.showHelp();
    EXPECT_TRUE (r.isHelpMode());
    EXPECT_TRUE (r.getBackButton().isVisible());
    EXPECT_EQ (r.getOpenTopicIndex(), 0);

    // Up on the first section stays there and does not wrap round to the last. Down with Shift
    // changes nothing either.
    key (juce::KeyPress::upKey);
    EXPECT_EQ (r.getOpenTopicIndex(), 0);
    key (juce::KeyPress::downKey);
    EXPECT_EQ (r.getOpenTopicIndex(), 1);
    key (juce::KeyPress::downKey, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (r.getOpenTopicIndex(), 1);

    // Section 1 is open, so tour 1 is started. The same key with Ctrl must not start another.
    key (juce::KeyPress::returnKey);
    EXPECT_EQ (toursStarted, (std::vector<int> { 1 }));
    key (juce::KeyPress::returnKey, juce::ModifierKeys::ctrlModifier);
    EXPECT_EQ (toursStarted.size(), 1u);

    // Three presses more than there are topics, starting from section 1, so the last ones push
    // against the end. The open section has to stop at topicCount instead of wrapping or closing.
    for (int i = 0; i < topicCount + 3; ++i)
        key (juce::KeyPress::downKey);

    EXPECT_EQ (r.getOpenTopicIndex(), topicCount);
    EXPECT_EQ (visibleBodies (r.getHelpAccordion()), 1);

    // Return on USER GUIDE hands the guide's path, as one argument, to the opener once
    key (juce::KeyPress::returnKey);
    EXPECT_EQ (opened, juce::StringArray (factoryFolder.getChildFile (Constants::userGuideFileName).getFullPathName()));
    EXPECT_EQ (toursStarted.size(), 1u);
    EXPECT_FALSE (modal.isOpen());

    // "< SETTINGS" goes back to the settings page
    press (r.getBackButton());
    EXPECT_FALSE (r.isHelpMode());
    EXPECT_FALSE (r.getBackButton().isVisible());
}

TEST_F (SettingsRoomFixture, aMissingGuideShowsWhereItShouldBeAndOpensNothing)
{
    struct Case
    {
        const char* name;
        bool makeFolder;
        bool makeFolderNamedLikeTheGuide;
        bool openerWorks;
    };

    // Four ways to have no guide on screen: the file is missing, a folder has its name, the opener
    // refuses a guide that exists, and the room is given no factory folder at all.
    for (const auto& c : { Case { "missing", true, false, true }, Case { "a folder", true, true, true },
                           Case { "refused", true, false, false }, Case { "no factory folder", false, false, true } })
    {
        SCOPED_TRACE (c.name);
        const auto folder = temp.getFile().getChildFile (c.name);
        factoryFolder = c.makeFolder ? folder : juce::File();
        openerWorks = c.openerWorks;
        // Made in the last case as well; there the room gets an empty File and so does not know of
        // it.
        ASSERT_TRUE (folder.createDirectory());

        if (c.makeFolderNamedLikeTheGuide)
            ASSERT_TRUE (folder.getChildFile (Constants::userGuideFileName).createDirectory());
        else if (! c.openerWorks)
            ASSERT_TRUE (folder.getChildFile (Constants::userGuideFileName).replaceWithText ("%PDF"));

        opened.clear();
        auto& r = makeRoom();
        r.showSettings (0);
        r.openUserGuide();

        ASSERT_TRUE (modal.isOpen());
        EXPECT_EQ (modal.getTitle(), "User guide");
        // Only a guide that exists as a file gets as far as the opener, which is the "refused"
        // case. For the others one call here would mean that the room passed on a path without
        // looking.
        EXPECT_EQ (opened.size(), c.openerWorks ? 0 : 1);
        // The modal outlives the room of this round, so the dialog is closed before the next round
        // checks for its own.
        modal.finish (true);
    }
}

TEST_F (SettingsRoomFixture, theDesktopOpenerSaysTrueOnlyWhenTheOpenerRuns)
{
    // The desktop's opener as PATH finds it: missing, not runnable, or one that writes down what it was given
    struct Case
    {
        const char* name;
        bool present;
        bool executable;
    };

    const auto bin = temp.getFile().getChildFile ("bin");
    const auto opener = bin.getChildFile ("xdg-open");
    const auto mark = temp.getFile().getChildFile ("opened");
    ASSERT_TRUE (bin.createDirectory());

    // Sets PATH for as long as it lives. The member is initialised before the constructor's body
    // runs, so "previous" holds the old value, and the destructor puts it back even when an ASSERT
    // leaves the test early.
    struct PathFor
    {
        explicit PathFor (const juce::File& folder) { setenv ("PATH", folder.getFullPathName().toRawUTF8(), 1); }
        ~PathFor()                                  { setenv ("PATH", previous.toRawUTF8(), 1); }
        const juce::String previous { std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "" };
    };

    // Optional, so that PATH can be given back before the end of the test, ahead of the last
    // checks.
    std::optional<PathFor> path;
    path.emplace (bin);

    // A target with spaces, quotes and shell syntax reaches the opener whole, as one argument
    const auto guide = temp.getFile().getChildFile ("it's a \"guide\" $(touch nope); x.pdf");
    ASSERT_TRUE (guide.replaceWithText ("%PDF"));

    for (const auto& c : { Case { "missing", false, false }, Case { "not executable", true, false },
                           Case { "runs", true, true } })
    {
        SCOPED_TRACE (c.name);
        // Both files go before each case, so neither a result nor an opener of the round before
        // can stand in for this one's.
        mark.deleteFile();
        opener.deleteFile();

        // The script writes the number of its arguments and the first of them, each on its own
        // line. The line ending is given as a plain line feed, because JUCE would otherwise write
        // a carriage return too, and the kernel would read it as part of the interpreter's name.
        if (c.present)
        {
            // Shell built-ins only: PATH names nothing else
            ASSERT_TRUE (opener.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" + mark.getFullPathName() + "'\n",
                                                 false, false, "\n"));
            // Without the permission the file is found on PATH but cannot be run, which has to
            // count as a failure just like a missing opener.
            ASSERT_TRUE (opener.setExecutePermission (c.executable));
        }

        EXPECT_EQ (SettingsRoom::openWithDesktop (guide.getFullPathName()), c.executable);

        if (c.executable)
        {
            // The opener is a process of its own and may still be writing after openWithDesktop
            // has returned, so the test waits for the newline at the end of its output. The count
            // has to be 1: a target split at its blanks would give more.
            ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return mark.loadFileAsString().endsWithChar ('\n'); }, 5000));
            EXPECT_EQ (juce::StringArray::fromLines (mark.loadFileAsString().trimEnd()),
                       juce::StringArray (juce::String ("1"), guide.getFullPathName()));
        }
    }

    // The user guide with no opener to show it: the room says where the guide is
    opener.deleteFile();
    factoryFolder = temp.getFile().getChildFile ("factory");
    ASSERT_TRUE (factoryFolder.createDirectory());
    ASSERT_TRUE (factoryFolder.getChildFile (Constants::userGuideFileName).replaceWithText ("%PDF"));
    openWith = SettingsRoom::openWithDesktop;
    auto& r = makeRoom();
    r.showSettings (0);
    r.openUserGuide();

    path.reset();
    EXPECT_FALSE (temp.getFile().getChildFile ("nope").exists());
    ASSERT_TRUE (modal.isOpen());
    EXPECT_EQ (modal.getTitle(), "User guide");
    modal.finish (true);
}

TEST_F (SettingsRoomFixture, helpTopicsShowTheirStepsOnlyAfterTheirTour)
{
    auto& r = makeRoom();
    std::set<int> done;
    // The room asks this function about each topic. It refers to the set above, so changing the
    // set is enough; the topics follow at the next showHelp().
    r.isTourDone = [&done] (int i) { return done.count (i) > 0; };
    auto& topics = r.getTopics();
    const auto& catalogue = tavoui::tourCatalogue();
    ASSERT_EQ (topics.size(), catalogue.size());

    // Checks one topic in one of two states. Before its tour it shows just the START button;
    // afterwards the description, all steps and, where a step asks for them, the codes are visible
    // too, and the button says RESTART.
    const auto check = [&] (size_t i, bool shown)
    {
        SCOPED_TRACE ((int) i);
        auto& t = *topics[i];
        EXPECT_EQ (t.description.isVisible(), shown);
        EXPECT_EQ (t.steps.size(), catalogue[i].steps.size());

        for (auto& step : t.steps)
            EXPECT_EQ (step->isVisible(), shown);

        const auto hasCodes = std::any_of (catalogue[i].steps.begin(), catalogue[i].steps.end(),
                                           [] (const tavoui::TourStep& s) { return s.showAppCodes; });
        EXPECT_EQ (t.codes != nullptr, hasCodes);

        if (t.codes != nullptr)
            EXPECT_EQ (t.codes->isVisible(), shown);

        EXPECT_EQ (t.tourButton.getButtonText(), shown ? "RESTART THE TOUR" : "START THE TOUR");
        EXPECT_TRUE (t.tourButton.isVisible());
    };

    r.showHelp();

    for (size_t i = 0; i < topics.size(); ++i)
        check (i, false);

    // The connecting topic has the codes; done, it shows them and the first topic still to do opens
    done = { 0, 3 };
    r.showHelp();
    EXPECT_EQ (r.getOpenTopicIndex(), 1);

    for (size_t i = 0; i < topics.size(); ++i)
        check (i, done.count ((int) i) > 0);

    // With every tour done there is no topic left to do, and showHelp() falls back to the first.
    // The down key moves the open section from 1 to 2 before that, so 0 must come from a new
    // choice.
    for (size_t i = 0; i < topics.size(); ++i)
        done.insert ((int) i);

    key (juce::KeyPress::downKey);
    r.showHelp();
    EXPECT_EQ (r.getOpenTopicIndex(), 0);

    // The button starts the tour of its own topic, 2, although topic 0 is the open one.
    press (topics[2]->tourButton);
    EXPECT_EQ (toursStarted, (std::vector<int> { 2 }));
}

TEST_F (SettingsRoomFixture, laysTheColumnOutBesideTheBackdropAndShowsTheLogoOnlyWhereItFits)
{
    auto& r = makeRoom (nullptr, 1000, 700);
    r.showSettings (0);

    // The column starts after the body row's margin, its spacer and a gap (16 + 32 + 16 px) and reaches the middle
    auto& column = r.getLeftColumn();
    // Taken from screen positions because getX() would be relative to the column's direct parent,
    // which need not be the room.
    const auto columnX = column.getScreenX() - r.getScreenX();
    EXPECT_EQ (columnX, 64);
    // At 1000 px the middle is 500, so the column is 500 - 64 = 436 px wide. After a gap of 16 px
    // the backdrop starts at 64 + 436 + 16 = 516 and takes the remaining 484 px.
    EXPECT_EQ (column.getWidth(), 500 - columnX);
    EXPECT_EQ (r.getBackdrop().getX(), 516);
    EXPECT_EQ (r.getBackdrop().getWidth(), 1000 - 516);
    EXPECT_TRUE (r.isLogoShown());

    // The logo sits at the middle of the backdrop, 0.6 of the space it may fill
    const auto shared = r.getLogoStage().logo.copyShared();
    const auto& bounds = r.getLogoStage().logo.getModelBounds();
    EXPECT_FLOAT_EQ (shared.centre.x, 484.0f / 2.0f);
    EXPECT_FLOAT_EQ (shared.centre.y, 350.0f);
    EXPECT_FLOAT_EQ (shared.scale, 0.6f * std::min (700.0f / bounds.height, 484.0f / bounds.width));

    // The backdrop's view puts the word's centre there
    const auto view = r.getBackdrop().getVisibleMapArea();
    EXPECT_NEAR (view.getX() + shared.centre.x / shared.scale, bounds.centre.x, 1.0e-4f);

    // Narrow rooms keep the column at 400 px; a backdrop under 120 px wide has no logo
    struct Case
    {
        int width, height;
        bool logo;
    };

    // At 900 px half the width less 64 is 386, so the minimum of 400 applies and the backdrop
    // starts at 64 + 400 + 16 = 480. At 600 px that leaves it 120 px and the logo stays; at 599 it
    // has 119 and the logo goes. The last two cases test the same limit for the height.
    for (const auto& c : { Case { 900, 700, true }, Case { 600, 700, true }, Case { 599, 700, false },
                           Case { 1000, 119, false }, Case { 1000, 120, true } })
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        host->setSize (c.width, c.height);
        r.setBounds (host->getLocalBounds());
        EXPECT_EQ (column.getWidth(), std::max (400, c.width / 2 - columnX));
        // The 0.34 share of the width is a lower bound for the backdrop's start. In these cases it
        // comes to 340 px at most and the column decides; the outer minimum keeps the start inside
        // the room.
        EXPECT_EQ (r.getBackdrop().getX(), std::min (c.width, std::max (juce::roundToInt (0.34f * (float) c.width),
                                                                         columnX + column.getWidth() + 16)));
        EXPECT_EQ (r.isLogoShown(), c.logo);

        // A scale of 0 is how the logo's shared values say that there is nothing to draw.
        if (! c.logo)
            EXPECT_EQ (r.getLogoStage().logo.copyShared().scale, 0.0f);
    }

    // Hidden, the logo is not drawn
    host->setSize (1000, 700);
    r.setBounds (host->getLocalBounds());
    EXPECT_TRUE (r.isLogoShown());
    r.close();
    // One pixel narrower, because JUCE calls resized() only when the size really changes. A layout
    // while hidden must not bring the logo back.
    r.setBounds (0, 0, 999, 700);
    EXPECT_FALSE (r.isLogoShown());
}

TEST_F (SettingsRoomFixture, lightsTheBackdropOnlyWhileShownAndTunesTheOrbFromTheLook)
{
    auto& r = makeRoom();
    const auto look = pad_lighting::builtInPadLighting();

    // Hidden: the backdrop gives its renderer up and keeps its look
    r.applyBackdropLighting (true, look);
    EXPECT_EQ (rendererCalls, (std::vector<bool> { false }));

    r.showSettings (0);
    // The same call on a visible room attaches it. The list keeps the earlier "false", so the
    // order of the calls is checked too.
    r.applyBackdropLighting (true, look);
    EXPECT_EQ (rendererCalls, (std::vector<bool> { false, true }));

    // The backdrop does not take the look as it is: the room sets values of its own for the fields
    // checked here. The orb's four values further down come from the look unchanged.
    const auto& p = r.getBackdrop().getLightingParams();
    EXPECT_FLOAT_EQ (p.exposure, 1.87f * 2.8f);
    EXPECT_EQ (p.alSunFromClock, 0);
    EXPECT_EQ (p.alSkyIntensity, 0.0f);
    EXPECT_EQ (p.hazeAmount, 0.0f);
    EXPECT_EQ (p.neonStartup, 1);
    EXPECT_EQ (p.mode, 3);

    const auto shared = r.getLogoStage().logo.copyShared();
    EXPECT_FLOAT_EQ (shared.orbRadius, look.trailRadiusPx);
    EXPECT_FLOAT_EQ (shared.orbEmission, look.trailEmission);
    EXPECT_FLOAT_EQ (shared.orbWarmth, look.trailWarmth);
    EXPECT_FLOAT_EQ (shared.orbLag, look.trailLag);

    // Lit again while it has its renderer: no second one; off takes it away
    r.applyBackdropLighting (true, look);
    EXPECT_EQ (rendererCalls.size(), 2u);
    r.applyBackdropLighting (false, {});
    EXPECT_EQ (rendererCalls, (std::vector<bool> { false, true, false }));
}

TEST_F (SettingsRoomFixture, theLogoTakesThePointerOverThePageInBackdropPixels)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display";

    auto& r = makeRoom();
    host->setTopLeftPosition (40, 40);
    // On the desktop the host gets a window peer of its own. The events below go in through that
    // peer, so they take JUCE's normal way to whichever component lies under the pointer.
    host->addToDesktop (0);
    host->setVisible (true);
    r.showSettings (0);

    // The display's own pointer goes out of the way, and its events are over before ours are sent
    juce::Desktop::setMousePosition ({ 5, 5 });
    tavo_test::runMessageLoopFor (300);
    auto& backdrop = r.getBackdrop();
    auto* peer = host->getPeer();
    ASSERT_NE (peer, nullptr);
    // Each event is stamped 20 ms after the one before, so their times rise however fast the loop
    // runs.
    juce::int64 time = juce::Time::currentTimeMillis();

    const auto move = [&] (juce::Point<float> at)
    {
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, {}, juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, time += 20);
        tavo_test::runMessageLoopFor (10);
    };

    // Over the page's column, and over the backdrop's overlay: the logo gets the point in backdrop pixels
    for (const auto at : { juce::Point<float> (100.0f, 300.0f), juce::Point<float> (800.0f, 200.0f) })
    {
        SCOPED_TRACE (at.toString());
        // The backdrop starts at x = 516 in a room of 1000 px. The point at 100 becomes -416, left
        // of the backdrop, and the one at 800 becomes 284. Both count as inside, because the logo
        // follows the pointer over the whole page. y stays the same as the backdrop starts at the
        // top.
        const auto expected = juce::Point<float> (at.x - (float) backdrop.getX(), at.y);

        // A late event of the display's own pointer may still come first: ours is sent again until it lands
        for (int attempt = 0; attempt < 5 && r.getLogoStage().logo.copyShared().hover != expected; ++attempt)
            move (at);

        const auto shared = r.getLogoStage().logo.copyShared();
        EXPECT_TRUE (shared.inside);
        EXPECT_FLOAT_EQ (shared.hover.x, at.x - (float) backdrop.getX());
        EXPECT_FLOAT_EQ (shared.hover.y, at.y);
    }

    host->removeFromDesktop();
}

//==============================================================================
TEST_F (SettingsRoomFixture, updatesSayUpToDateWithoutAnAnswerAndListWhatIsNewOtherwise)
{
    {
        // Without a check the room has nothing to report and says the build is up to date. The
        // block ends the reference before the next makeRoom() destroys this room.
        auto& r = makeRoom();
        r.showSettings (0);
        EXPECT_EQ (r.getUpdateStatus().text, "TAVO v1.0.1 is up to date.");
        EXPECT_EQ (r.getUpdateStatus().paletteIndex, 7);
        EXPECT_FALSE (r.getDownloadRow().isVisible());
        EXPECT_FALSE (r.getReleaseNotes().isVisible());
        EXPECT_TRUE (r.getUpdateSwitch().on);   // checkForUpdates absent reads as on
    }

    // The fetch returns the text at once instead of asking a server, but it still runs on the
    // checker's thread, hence the wait.
    VersionChecker check ([] (juce::Thread&) { return std::optional<juce::String> (twoReleases); }, true);
    ASSERT_TRUE (waitForCheck (check));

    auto& r = makeRoom (&check);
    r.showSettings (0);
    EXPECT_EQ (r.getUpdateStatus().text, "TAVO 1.1.0 is out (this is v1.0.1).");
    EXPECT_EQ (r.getUpdateStatus().paletteIndex, 6);
    EXPECT_EQ (r.getDownloadButton().getButtonText(), "DOWNLOAD 1.1.0");
    EXPECT_TRUE (r.getDownloadRow().isVisible());
    EXPECT_TRUE (r.getReleaseNotes().isVisible());
    // Version 1.0.1 is the build itself, so its entry is left out. Of 1.1.0 the empty line between
    // "a" and "b" is dropped.
    EXPECT_EQ (r.getReleaseNotes().getText(), "New\n  - a\n  - b");

    // The release link names the download host over https: DOWNLOAD opens it
    press (r.getDownloadButton());
    EXPECT_EQ (opened, juce::StringArray ("https://download.glimmerdove.com/TAVO-1.1.0.exe"));

    // The switch writes the setting at once
    click (r.getUpdateSwitch());
    r.getUpdateSwitch().mouseUp (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 2.0f, 2.0f },
                                                   {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &r.getUpdateSwitch(),
                                                   &r.getUpdateSwitch(), juce::Time::getCurrentTime(), { 2.0f, 2.0f },
                                                   juce::Time::getCurrentTime(), 1, false));
    // The default given here is true, so false can only come from a value that was written.
    EXPECT_FALSE ((bool) getSharedSettings()->tree.getProperty ("checkForUpdates", true));
    // The settings are shared, so the property is removed again; an absent one reads as on.
    getSharedSettings()->tree.removeProperty ("checkForUpdates", nullptr);
}

TEST_F (SettingsRoomFixture, anUpdateCheckThatGotNoAnswerDoesNotSayTheBuildIsUpToDate)
{
    const juce::String unreached ("TAVO v1.0.1. The update server could not be reached.");
    const juce::String upToDate ("TAVO v1.0.1 is up to date.");

    struct Case
    {
        const char* name;
        VersionChecker::Fetch fetch;
        // False stands for update checks that are turned off. Nothing is asked then, so a missing
        // answer is not reported as an unreachable server.
        bool requestAllowed;
        juce::String status;
    };

    // Makes a fetch that returns the given text. The text is captured by value because the fetch
    // runs on another thread, after this call has returned.
    const auto answer = [] (std::optional<juce::String> body) { return [body] (juce::Thread&) { return body; }; };

    // A network that puts its own sign-in page in place of every answer, or a server that answers with what is
    // no release list, told the build nothing either
    for (const auto& c : { Case { "no answer", answer (std::nullopt), true, unreached },
                           Case { "a sign-in page", answer ("<html><body>Sign in to the network</body></html>"), true, unreached },
                           Case { "an answer cut short", answer (R"([{ "version": "2.0.0", "new-features": ["x")"), true, unreached },
                           Case { "JSON that is no list", answer (R"({ "version": "2.0.0" })"), true, unreached },
                           Case { "an empty answer", answer (juce::String()), true, unreached },
                           Case { "an empty list", answer ("[]"), true, upToDate },
                           Case { "a list without a newer release", answer (R"([{ "version": "1.0.1" }])"), true, upToDate },
                           Case { "update checks off", answer (std::nullopt), false, upToDate } })
    {
        SCOPED_TRACE (c.name);
        VersionChecker check (c.fetch, c.requestAllowed);
        ASSERT_TRUE (waitForCheck (check));

        auto& r = makeRoom (&check);
        r.showSettings (0);
        EXPECT_EQ (r.getUpdateStatus().text, c.status);
        // The same palette entry for both texts. The newer release in the test above has 6, so an
        // unreachable server is not highlighted as an update.
        EXPECT_EQ (r.getUpdateStatus().paletteIndex, 7);
        EXPECT_FALSE (r.getDownloadRow().isVisible());
        EXPECT_FALSE (r.getReleaseNotes().isVisible());
        // The room holds a pointer to this round's check, which ends with the round, so the room
        // has to go first.
        room.reset();
    }
}

TEST_F (SettingsRoomFixture, anUpdateServerThatRefusesTheConnectionIsToldAsUnreached)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    // A port that was just free on this host: nothing listens there, so the connection is refused at once
    int port = 0;
    {
        juce::StreamingSocket probe;
        ASSERT_TRUE (probe.createListener (0, "127.0.0.1"));
        port = probe.getBoundPort();
    }

    const auto check = checkAgainstServerAt (port);
    ASSERT_NE (check, nullptr);
    // The check did finish, as checkAgainstServerAt returned it, but without a result. The room
    // has to tell these two apart.
    EXPECT_FALSE (check->hasResult());

    auto& r = makeRoom (check.get());
    r.showSettings (0);
    EXPECT_EQ (r.getUpdateStatus().text, juce::String ("TAVO v1.0.1. The update server could not be reached."));
    EXPECT_FALSE (r.getDownloadRow().isVisible());
    // Ahead of the check, which is a local of this test and is still pointed to by the room.
    room.reset();
}

TEST (SettingsRoomReleaseNotes, listsEachKindOfLineOfTheNewerReleasesOnly)
{
    const auto parse = [] (const char* json) { return VersionChecker::parseReleaseNotes (json); };

    EXPECT_EQ (SettingsRoom::formatReleaseNotes (parse (R"([{ "version": "1.0.2", "notes": ["n"] }])"), "1.0.1"),
               "Notes\n  - n");
    // The groups come in a fixed order, New, Fixed, Notes, with an empty line between them.
    // Version 1.0.0 is older than the 1.0.1 passed in, so "old" is missing.
    EXPECT_EQ (SettingsRoom::formatReleaseNotes (parse (R"([{ "version": "2.0.0", "new-features": ["x"], "fixes": ["y"], "notes": ["z"] },
                                                            { "version": "1.0.0", "fixes": ["old"] }])"), "1.0.1"),
               "New\n  - x\n\nFixed\n  - y\n\nNotes\n  - z");
    // The running version itself is not newer, so its entry gives empty text and not a heading
    // without lines.
    EXPECT_EQ (SettingsRoom::formatReleaseNotes (parse (R"([{ "version": "1.0.1", "fixes": ["same"] }])"), "1.0.1"), "");
    EXPECT_EQ (SettingsRoom::levelText (0.62), "LEVEL  62%");
}

TEST (SettingsRoomDownload, opensOnlyHttpsLinksOnTheDownloadHost)
{
    struct Case
    {
        const char* link;
        bool allowed;
    };

    // Allowed are https links whose host is exactly the download host, in any case, with or
    // without port 443 and a path. Turned down are other schemes, a host that merely starts with
    // the name, the name in front of an @ or in the path, a backslash, a blank, and text that a
    // command would take for an option.
    for (const auto& c : { Case { "https://download.glimmerdove.com/TAVO.exe", true },
                           Case { "https://DOWNLOAD.glimmerdove.com:443/x?y=1", true },
                           Case { "https://download.glimmerdove.com", true },
                           Case { "http://download.glimmerdove.com/TAVO.exe", false },
                           Case { "https://download.glimmerdove.com.evil.example/x", false },
                           Case { "https://download.glimmerdove.com@evil.example/x", false },
                           Case { "https://evil.example/download.glimmerdove.com", false },
                           Case { "https://download.glimmerdove.com\\@evil.example", false },
                           Case { "https://download.glimmerdove.com/a b", false },
                           Case { "file:///etc/passwd", false },
                           Case { "javascript:alert(1)", false },
                           Case { "--help", false },
                           Case { "", false } })
    {
        SCOPED_TRACE (c.link);
        EXPECT_EQ (SettingsRoom::isAllowedDownloadLink (c.link, downloadHost), c.allowed);
    }

    // With no download host configured no link is allowed, not even one that is well formed.
    EXPECT_FALSE (SettingsRoom::isAllowedDownloadLink ("https://download.glimmerdove.com/x", {}));
}

TEST (SettingsRoomDownload, comparesTheLinksHostLetterByLetterWhateverTheLocale)
{
    // Hosts read their users' locale, where a letter outside ASCII may fold to one inside it: the dotless i
    // upper-cases to I, the long s to S, the Kelvin sign lower-cases to k. A host spelt with one is a different
    // host to a browser; and in a Turkish locale the i of the download host itself upper-cases to a dotted I
    struct Case
    {
        const char* locale;
        const char* link;
        bool allowed;
    };

    // Calling setlocale with null only asks for the current locale. The answer is copied into a
    // string because a later call may overwrite the buffer it points to.
    const auto* previous = std::setlocale (LC_CTYPE, nullptr);
    const std::string saved (previous != nullptr ? previous : "C");
    int tried = 0;

    // The first link has a dotless i in the host and must be refused. The fourth has a letter
    // beyond ASCII in the path, which is fine since only the host is compared. The last one would
    // fail if upper and lower case were matched by the Turkish rules.
    for (const auto& c : { Case { "C.UTF-8", "https://download.gl\xc4\xb1mmerdove.com/TAVO.exe", false },
                           Case { "C.UTF-8", "https://download.glimmerdove.com/TAVO.exe", true },
                           Case { "C.UTF-8", "https://DOWNLOAD.GLIMMERDOVE.COM/x", true },
                           Case { "C.UTF-8", "https://download.glimmerdove.com/\xc3\xa4.exe", true },
                           Case { "tr_TR.UTF-8", "https://DOWNLOAD.GLIMMERDOVE.COM/x", true } })
    {
        // A locale that is not installed is passed over. The test counts as skipped only when none
        // of them could be set.
        if (std::setlocale (LC_CTYPE, c.locale) == nullptr)
            continue;

        ++tried;
        SCOPED_TRACE (juce::String (c.locale) + " " + c.link);
        EXPECT_EQ (SettingsRoom::isAllowedDownloadLink (juce::String::fromUTF8 (c.link), downloadHost), c.allowed);
        // The configured host is compared without regard to case as well, so its spelling must not
        // change the result.
        EXPECT_EQ (SettingsRoom::isAllowedDownloadLink (juce::String::fromUTF8 (c.link), "Download.GlimmerDove.com"), c.allowed);
    }

    // The locale belongs to the whole process and would carry over into later tests. It is put
    // back before the skip below, which returns from the test.
    std::setlocale (LC_CTYPE, saved.c_str());

    if (tried == 0)
        GTEST_SKIP() << "no UTF-8 locale on this machine";
}

TEST_F (SettingsRoomFixture, downloadRefusesALinkOffTheDownloadHost)
{
    for (const auto* link : { "http://download.glimmerdove.com/TAVO.exe", "https://evil.example/TAVO.exe",
                              "file:///bin/sh" })
    {
        SCOPED_TRACE (link);
        const auto json = releaseLinkedTo (link);
        VersionChecker check ([json] (juce::Thread&) { return std::optional<juce::String> (json); }, true);
        ASSERT_TRUE (waitForCheck (check));
        auto& r = makeRoom (&check);
        // The link is judged when the button is pressed, not when the row is shown: the newer
        // release is still announced and its row visible, but the press opens nothing.
        r.showSettings (2);
        ASSERT_TRUE (r.getDownloadRow().isVisible());
        press (r.getDownloadButton());
        EXPECT_TRUE (opened.isEmpty());
        // Before the check of this round goes, since the room still points to it.
        room.reset();
    }
}

TEST_F (SettingsRoomFixture, aLinkTheDesktopWouldNotOpenIsShownWithWhereItLeads)
{
    struct Case
    {
        const char* name;
        bool openerWorks;
    };

    // Declared ahead of the loops, so one finished check serves all four rooms and outlives each
    // of them.
    VersionChecker check ([] (juce::Thread&) { return std::optional<juce::String> (twoReleases); }, true);
    ASSERT_TRUE (waitForCheck (check));

    for (const auto& c : { Case { "opened", true }, Case { "refused", false } })
    {
        SCOPED_TRACE (c.name);
        openerWorks = c.openerWorks;

        // DOWNLOAD of a newer release, and the maker's website in the help row
        for (const auto download : { true, false })
        {
            SCOPED_TRACE (download ? "download" : "website");
            opened.clear();
            auto& r = makeRoom (&check);
            r.showSettings (0);
            // Help button 3 is the website. Both buttons lead through the same opener, so both
            // have to react to a refusal.
            press (download ? r.getDownloadButton() : r.getHelpButton (3));

            // The recorder counts the call before it refuses, so one entry is expected either way.
            // The dialog appears only after a refusal, and its title tells which link it was.
            ASSERT_EQ (opened.size(), 1);
            EXPECT_EQ (modal.isOpen(), ! c.openerWorks);

            if (modal.isOpen())
            {
                EXPECT_EQ (modal.getTitle(), download ? "Download" : "Website");
                modal.finish (true);
            }

            room.reset();
        }
    }
}

TEST_F (SettingsRoomFixture, displayChoicesFollowTheEditorsScaleAndGamma)
{
    auto& r = makeRoom();
    // 0.8 is none of the scales on offer, so no scale button may be lit. The gamma is a hair above
    // 1 and must still light "1.0", which an exact comparison of floats would miss.
    float scale = 0.8f, gamma = 1.0000001f;
    r.getScale = [&scale] { return scale; };
    r.getGamma = [&gamma] { return gamma; };
    std::vector<float> chosenScales, chosenGammas;
    r.onScaleChosen = [&] (float s) { chosenScales.push_back (s); };
    r.onGammaChosen = [&] (float g) { chosenGammas.push_back (g); };

    const auto onTexts = [] (juce::OwnedArray<juce::TextButton>& buttons)
    {
        juce::StringArray texts;

        for (auto* b : buttons)
            if (b->getToggleState())
                texts.add (b->getButtonText());

        return texts;
    };

    r.showSettings (0);
    EXPECT_TRUE (onTexts (r.getScaleChoices()).isEmpty());
    EXPECT_EQ (onTexts (r.getGammaChoices()), juce::StringArray ("1.0"));
    EXPECT_TRUE (r.getOpenGLSwitch().on);
    // Showing the page sets the buttons' state but must not report a choice; otherwise opening the
    // room would change the editor.
    EXPECT_TRUE (chosenScales.empty() && chosenGammas.empty());

    // The callbacks only record, so the editor's scale is still 0.8 after the press.
    press (*r.getScaleChoices()[3]);
    press (*r.getGammaChoices()[6]);
    EXPECT_EQ (chosenScales, (std::vector<float> { 1.25f }));
    EXPECT_EQ (chosenGammas, (std::vector<float> { 1.4f }));

    // The scale changed outside the room. It is read again at the next showSettings(), and 0.75
    // lights the button marked "75".
    scale = 0.75f;
    r.showSettings (0);
    EXPECT_EQ (onTexts (r.getScaleChoices()), juce::StringArray ("75"));
}

TEST_F (SettingsRoomFixture, theSessionSwitchShowsWhatTheFlagFileReadsBack)
{
    auto& r = makeRoom();
    r.showSettings (0);
    auto& toggle = r.getSessionSwitch();
    EXPECT_FALSE (toggle.on);

    // The switch gets bounds first so that the release at (2, 2) falls inside it; a release
    // outside would not count as a click.
    const auto flip = [&toggle]
    {
        toggle.setBounds (0, 0, 100, 24);
        toggle.mouseUp (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 2.0f, 2.0f }, {}, 1.0f,
                                          0.0f, 0.0f, 0.0f, 0.0f, &toggle, &toggle, juce::Time::getCurrentTime(),
                                          { 2.0f, 2.0f }, juce::Time::getCurrentTime(), 1, false));
    };

    // The click goes to the flag file, from there to the watcher and back to the switch. All three
    // are checked, as the switch shows what was read and not what was clicked.
    flip();
    EXPECT_TRUE (gd_networking::SessionRooms::isEnabled());
    EXPECT_TRUE (roomsWatcher.getLastKnown());
    EXPECT_TRUE (toggle.on);
    EXPECT_TRUE (r.getSessionText().text.startsWith ("Rooms are independent sessions"));

    // A flag file that cannot be written: the switch falls back to what the file reads, not the click
    const auto blocked = temp.getFile().getChildFile ("blocked");
    ASSERT_TRUE (blocked.replaceWithText ("a file where a folder should be"));
    gd_networking::SessionRooms::setFlagFileForTesting (blocked.getChildFile ("rooms.txt"));
    // The watcher still knows the old file's answer. It has to read the new path before the room
    // asks it again.
    roomsWatcher.poll();
    r.showSettings (0);
    EXPECT_FALSE (toggle.on);
    flip();
    EXPECT_FALSE (gd_networking::SessionRooms::isEnabled());
    EXPECT_FALSE (toggle.on);
    EXPECT_TRUE (r.getSessionText().text.startsWith ("Every TAVO"));
}

TEST_F (SettingsRoomFixture, theCreditsSpellEveryNameAsWritten)
{
    auto& r = makeRoom();
    r.showSettings (0);

    // A letter beyond ASCII read byte by byte would show as two others ("SÃ¸rvik")
    const auto line = r.getCreditsLine().text;
    // In C++17 a u8 literal is made of plain char and can be compared with std::string.
    EXPECT_EQ (line.toStdString(), u8"Made by Ada Quill, Bram Okafor and Lin Sørvik, with Teo Marchetti on sound.");
    // Counts characters, not bytes. One letter takes two bytes in UTF-8, so a text read byte by
    // byte would have 76.
    EXPECT_EQ (line.length(), 75);
}

TEST_F (SettingsRoomFixture, theVersionLabelNamesTheBuildAndTheQuickTourClosesTheRoomFirst)
{
    auto& r = makeRoom();
    // The label shows just the first seven characters of the source revision.
    EXPECT_EQ (r.getVersionLabel().text,
               "v1.0.1  (" + juce::String (Constants::sourceRevision).substring (0, 7) + ")");

    std::vector<juce::String> order;
    // Takes the place of the fixture's counter, so both callbacks write into one list and their
    // order can be checked. The tour points at parts of the editor that the room would cover if it
    // closed afterwards.
    r.onClosed = [&] { order.push_back ("closed"); };
    r.onStartQuickTour = [&] { order.push_back ("tour"); };
    r.showSettings (0);
    press (r.getHelpButton (1));
    EXPECT_EQ (order, (std::vector<juce::String> { "closed", "tour" }));
    EXPECT_FALSE (r.isVisible());

    // The room is hidden at this point. The help button both shows it and switches it to the help
    // page.
    press (r.getHelpButton (2));
    EXPECT_TRUE (r.isHelpMode());
    EXPECT_TRUE (r.isVisible());

    press (r.getHelpButton (3));
    EXPECT_EQ (opened, juce::StringArray ("https://glimmerdove.com"));
}

//==============================================================================
// The room against the update check of a real server in the private network
namespace
{
    /** Answers one GET with a JSON body */
    class ReleaseServer
    {
    public:
        // Port 0 lets the system pick a free one, which getPort() reports. The thread starts last,
        // when the socket and the body are ready. If listening failed, it finds no connection and
        // ends by itself.
        explicit ReleaseServer (juce::MemoryBlock bodyToSend) : body (std::move (bodyToSend))
        {
            listening = listener.createListener (0, "127.0.0.1");
            thread = std::thread ([this] { serve(); });
        }

        // Closing the listener ends a wait for a connection that never came, so that join() can
        // return. A std::thread destroyed without a join would terminate the program.
        ~ReleaseServer()
        {
            listener.close();
            thread.join();
        }

        bool isListening() const { return listening; }
        int getPort() const      { return listener.getBoundPort(); }

    private:
        void serve()
        {
            std::unique_ptr<juce::StreamingSocket> connection (listener.waitForNextConnection());

            // Null when the listener was closed or never listened; there is nobody to answer then.
            if (connection == nullptr)
                return;

            juce::String request;
            char buffer[1024];

            // Reads until the empty line that ends a request's headers, since one read may bring
            // only a part of them. With 50 tries of up to 100 ms each, a silent client holds the
            // thread for about 5 seconds at most, which the destructor's join would have to wait
            // for.
            for (int tries = 0; tries < 50 && ! request.contains ("\r\n\r\n"); ++tries)
            {
                if (connection->waitUntilReady (true, 100) != 1)
                    continue;

                // The last argument tells read() to return what has arrived instead of waiting for
                // a full buffer, which a short request would not fill.
                const auto got = connection->read (buffer, (int) sizeof (buffer), false);

                if (got <= 0)
                    return;

                request += juce::String::fromUTF8 (buffer, got);
            }

            // The length is counted in the body's bytes, so it is right for a body that is not
            // UTF-8 as well.
            const auto header = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                                + juce::String (body.getSize()) + "\r\nConnection: close\r\n\r\n";
            // Header and body are joined as raw bytes. Going through a juce::String would change
            // the third test case's body.
            juce::MemoryBlock response (header.toRawUTF8(), header.getNumBytesAsUTF8());
            response.append (body.getData(), body.getSize());
            connection->write (response.getData(), (int) response.getSize());
            // Holds the connection open a little longer; it closes when this function returns.
            juce::Thread::sleep (50);
        }

        const juce::MemoryBlock body;
        juce::StreamingSocket listener;
        bool listening = false;
        std::thread thread;
    };
}

TEST_F (SettingsRoomFixture, showsTheNotesOfTheLocalUpdateServersReleases)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    // The size leaves out the terminating zero, which would otherwise be sent as part of the JSON.
    const auto bytesOf = [] (const juce::String& text) { return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()); };

    // The third answer is not UTF-8 (a Latin-1 e acute): it reads as 8-bit text
    juce::MemoryBlock latin1 = bytesOf (R"([{ "version": "1.1.0", "new-features": ["caf)");
    latin1.append ("\xe9\"] }]", 6);

    struct Case
    {
        juce::MemoryBlock body;
        juce::String notes;
    };

    // The second release is the running version, so empty notes stand for "nothing newer" and lead
    // to the other branch below. In the third case the byte has to come out as the character with
    // the code 0xe9.
    for (const auto& c : { Case { bytesOf (twoReleases), "New\n  - a\n  - b" },
                           Case { bytesOf (R"([{ "version": "1.0.1" }])"), {} },
                           Case { latin1, juce::String ("New\n  - caf") + juce::String::charToString (0xe9) } })
    {
        const auto& body = c.body;
        const auto newer = c.notes.isNotEmpty();
        SCOPED_TRACE (c.notes);
        // A server answers one connection and is then done, so each case gets its own.
        ReleaseServer server (body);
        ASSERT_TRUE (server.isListening());

        const auto check = checkAgainstServerAt (server.getPort());
        ASSERT_NE (check, nullptr);

        auto& r = makeRoom (check.get());
        r.showSettings (0);

        if (newer)
        {
            EXPECT_EQ (r.getReleaseNotes().getText(), c.notes);
            EXPECT_TRUE (r.getReleaseNotes().isVisible());
        }
        else
        {
            EXPECT_EQ (r.getUpdateStatus().text, "TAVO v1.0.1 is up to date.");
            EXPECT_FALSE (r.getReleaseNotes().isVisible());
            EXPECT_FALSE (r.getDownloadRow().isVisible());
        }

        // The room points to this round's check, so it goes before the check and the server do.
        room.reset();
    }
}
