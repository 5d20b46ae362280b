/*
 * Checks how a release list is parsed, how its newest version compares with the build, how a check
 * runs and ends on the checker's thread, and when the next one is due. Most checkers here get a
 * function that stands in for the download, so a test decides what was fetched and then waits for
 * isFinished before it looks at the outcome. One test passes an empty function and goes over HTTP
 * to a socket on the same machine. Tests that touch settings first point the application folders
 * at a temporary place; that redirection is shared state of the program and is taken back when the
 * test ends.
 */
#include <model/VersionChecker.h>
#include <model/Settings.h>
#include <core/ApplicationFolders.h>
#include <core/Identifiers.h>
#include <TestSupport.h>

#include <thread>

namespace
{
    // An upper bound and no delay: the waits poll and go on as soon as their condition holds, so
    // only a failing test takes the full 10 s.
    constexpr int waitTimeoutMs = 10000;

    bool waitUntilFinished (const VersionChecker& checker)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) waitTimeoutMs;

        while (! checker.isFinished() && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (5);

        // Asked again after the loop, so a check that ends just at the deadline still counts as
        // finished.
        return checker.isFinished();
    }

    VersionChecker::Fetch answering (juce::String body)
    {
        // The lambda keeps its own copy of the body, as it is called on the checker's thread. The
        // optional is filled even for an empty or unreadable body, which stands for "something was
        // fetched", unlike the empty optional of a failed download.
        return [body] (juce::Thread&) { return std::optional<juce::String> (body); };
    }

    /** The application folders in a temporary folder while it lives; readSetting answers the settings of the
        environment, none by default */
    struct FoldersInTemporary
    {
        explicit FoldersInTemporary (std::function<juce::String (const juce::String&)> readSetting
                                         = [] (const juce::String&) { return juce::String(); })
        {
            ApplicationFolders::Roots roots;
            roots.userApplicationData = temp.getFile().getChildFile ("config");
            roots.commonApplicationData = temp.getFile().getChildFile ("common");
            roots.readSetting = std::move (readSetting);
            // Replaces the roots for the whole program, so two of these objects must not overlap:
            // the first to go would take the redirection from the other.
            ApplicationFolders::setRootsForTesting (roots);
        }

        ~FoldersInTemporary()
        {
            ApplicationFolders::setRootsForTesting (std::nullopt);
        }

        // As a member it outlives the destructor's body, so the roots are taken back before the
        // temporary folder goes.
        tavo_test::TemporaryFolder temp;
    };

    // Written oldest first, so the newest-first order must come from the parser. "1.1" has two
    // parts where three are needed, and "other" is a key the parser has to tolerate.
    const char* const threeReleases = R"([
        { "version": "1.0.2", "new-features": ["a"], "fixes": ["b", "c"] },
        { "version": "1.1", "new-features": ["never listed"] },
        { "version": "2.0.0", "notes": ["big"], "url_win": "https://example.invalid/win", "other": 1 }
    ])";
}

TEST (VersionChecker, parsesReleasesNewestFirstAndSkipsUnusableVersions)
{
    const auto releases = VersionChecker::parseReleaseNotes (threeReleases);
    ASSERT_EQ (releases.size(), 2);
    EXPECT_EQ (releases[0].getVersionText(), "2.0.0");
    EXPECT_EQ (releases[0].notes, juce::StringArray ("big"));
    EXPECT_EQ (releases[0].urlWin.toString (false), "https://example.invalid/win");
    // A link the release does not give reads as an empty URL.
    EXPECT_EQ (releases[0].urlMac.toString (false), "");
    EXPECT_EQ (releases[1].getVersionText(), "1.0.2");
    EXPECT_EQ (releases[1].fixes, juce::StringArray ("b", "c"));
}

TEST (VersionChecker, readsFieldsOfEachReleaseAsTheirTypesAllow)
{
    struct Case { const char* json; int count; const char* firstVersion; int features; };
    // A version needs to be a string of exactly three parts. A part without digits reads as 0:
    // "1.a.3" becomes 1.0.3, while "abc.def.ghi" becomes 0.0.0 and is dropped like a written
    // 0.0.0. Features given as a plain string count as none, and the number 1 inside the array
    // still counts as an entry. A single object without the surrounding array is no list.
    const Case cases[] = {
        { R"({"version": "1.0.2"})",                                 0, "",       0 },
        { "not json at all",                                         0, "",       0 },
        { "",                                                        0, "",       0 },
        { R"([{"version": "0.0.0"}, {"version": "abc.def.ghi"}])",    0, "",       0 },
        { R"([{"version": "1.a.3", "new-features": "a string"}])",    1, "1.0.3",  0 },
        { R"([{"version": "3.0.0", "new-features": [1, "two"]}])",    1, "3.0.0",  2 },
        { R"([{"version": "1.2.3.4"}, {"version": 7}])",              0, "",       0 },
        { "  \r\n [{\"version\": \"1.0.10\"}] \n",                   1, "1.0.10", 0 },
    };

    for (const auto& c : cases)
    {
        const auto releases = VersionChecker::parseReleaseNotes (c.json);
        // Must end the test on a wrong count, as releases[0] is read below.
        ASSERT_EQ (releases.size(), c.count) << c.json;

        if (c.count > 0)
        {
            EXPECT_EQ (releases[0].getVersionText(), c.firstVersion) << c.json;
            EXPECT_EQ (releases[0].newFeatures.size(), c.features) << c.json;
        }
    }
}

TEST (VersionChecker, comparesTheNewestReleaseWithTheBuildAsNumbers)
{
    struct Case { const char* json; bool newer; const char* latest; };
    // The rows depend on the build's own version: 1.0.1 is not newer than it and 1.0.10 is, so
    // they need new numbers once the build reaches 1.0.10. A list with no usable release gives
    // "0.0.0" as the latest version.
    const Case cases[] = {
        { threeReleases,                      true,  "2.0.0" },
        { R"([{"version": "1.0.1"}])",         false, "1.0.1" },
        { R"([{"version": "1.0.10"}])",        true,  "1.0.10" },
        { R"([{"version": "1.0.0"}])",         false, "1.0.0" },
        { R"([])",                            false, "0.0.0" },
        { "<html>Not Found</html>",           false, "0.0.0" },
    };

    for (const auto& c : cases)
    {
        VersionChecker checker (answering (c.json), true);
        ASSERT_TRUE (waitUntilFinished (checker)) << c.json;
        // Holds for the HTML page too: a result means that a body arrived, not that it held
        // releases.
        EXPECT_TRUE (checker.hasResult()) << c.json;
        EXPECT_EQ (checker.isNewerVersionAvailable(), c.newer) << c.json;
        EXPECT_EQ (checker.getLatestVersionText(), c.latest) << c.json;
    }
}

TEST (VersionChecker, endsWithoutAResultWhenNothingCouldBeFetched)
{
    VersionChecker checker ([] (juce::Thread&) { return std::optional<juce::String>(); }, true);
    ASSERT_TRUE (waitUntilFinished (checker));
    EXPECT_FALSE (checker.hasResult());
    EXPECT_FALSE (checker.isNewerVersionAvailable());
    // Empty text here, where a fetched but empty list gives "0.0.0".
    EXPECT_EQ (checker.getLatestVersionText(), "");
    EXPECT_TRUE (checker.getReleases().isEmpty());
}

TEST (VersionChecker, makesNoRequestWhenUpdateChecksAreOff)
{
    std::atomic<bool> fetched { false };
    VersionChecker checker ([&fetched] (juce::Thread&) { fetched = true; return std::optional<juce::String> ("[]"); },
                            false);
    // A checker that is switched off must still report that it has finished, or whoever waits for
    // it would wait in vain.
    ASSERT_TRUE (waitUntilFinished (checker));
    EXPECT_FALSE (fetched.load());
    EXPECT_FALSE (checker.hasResult());
}

TEST (VersionChecker, stopsAWaitingRequestWhenDestroyed)
{
    // Both flags live outside the block, because the checker's thread writes them until the
    // checker is destroyed at the block's end.
    std::atomic<bool> started { false }, sawStop { false };

    {
        VersionChecker checker ([&started, &sawStop] (juce::Thread& thread)
        {
            started = true;

            // Bounded to 1000 rounds of 10 ms, so a stop that never comes leaves sawStop false
            // after about 10 s and fails the test instead of hanging it.
            for (int i = 0; i < 1000 && ! thread.threadShouldExit(); ++i)
                juce::Thread::sleep (10);

            sawStop = thread.threadShouldExit();

            return std::optional<juce::String> ("[{\"version\": \"9.0.0\"}]");
        }, true);

        // Without this wait the checker could be destroyed before its thread has entered the
        // function, and sawStop would stay false.
        while (! started)
            juce::Thread::sleep (1);
    }

    EXPECT_TRUE (sawStop.load());
}

TEST (VersionChecker, isDueOnlyWhenEnabledAndADayHasPassed)
{
    const auto now = juce::Time::getCurrentTime();
    // Counts back from the same now that isCheckDue is given, so the time the test takes cannot
    // shift the 23 and 25 hours.
    const auto hoursAgo = [now] (int hours) { return (now - juce::RelativeTime::hours (hours)).toISO8601 (true); };

    struct Case { bool enabled; juce::String last; bool due; };
    // The limit lies between 23 and 25 hours. A missing or unreadable time counts as no earlier
    // check, and a switched-off setting wins over any age.
    const Case cases[] = {
        { true,  "",            true },
        { false, "",            false },
        { true,  hoursAgo (23), false },
        { true,  hoursAgo (25), true },
        { false, hoursAgo (25), false },
        { true,  "garbage",     true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (VersionChecker::isCheckDue (c.enabled, c.last, now), c.due) << c.last;
}

TEST (VersionChecker, recordsTheCheckTimeOnlyWhenAskedTo)
{
    const FoldersInTemporary folders;

    {
        const auto held = getSharedSettings();
        EXPECT_TRUE (VersionChecker::shouldCheck());
        // Asked twice on purpose: if the question itself recorded a time, the second answer would
        // be false.
        EXPECT_TRUE (VersionChecker::shouldCheck());
        EXPECT_FALSE (held->tree.hasProperty (StateIds::lastUpdateCheck));

        VersionChecker::recordCheck();
        EXPECT_TRUE (held->tree.hasProperty (StateIds::lastUpdateCheck));
        EXPECT_FALSE (VersionChecker::shouldCheck());
    }

    // Read only after held has gone out of scope, so the test does not depend on when before that
    // the time reaches the file.
    EXPECT_TRUE (Settings::getSettingsFile().loadFileAsString().contains ("lastUpdateCheck"));
}

TEST (VersionChecker, releaseNotesWithAnOverlongNumberReadAsNoList)
{
    // Twenty digits exceed even a 64-bit integer, and the whole list is lost although the version
    // itself is fine. The second line has the same field with 999, which shows that the size of
    // the number decides.
    EXPECT_TRUE (VersionChecker::parseReleaseNotes (R"([{ "version": "2.0.0", "build": 99999999999999999999 }])").isEmpty());
    EXPECT_EQ (VersionChecker::parseReleaseNotes (R"([{ "version": "2.0.0", "build": 999 }])").size(), 1);
}

TEST (VersionChecker, stoppingCancelsARequestThatWaitsForTheServer)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    // A server that takes the connection and never answers: the request would wait for its time-out
    juce::StreamingSocket server;
    ASSERT_TRUE (server.createListener (0, "127.0.0.1"));
    std::atomic<bool> accepted { false };
    std::unique_ptr<juce::StreamingSocket> held;
    // Accepts on a thread of its own because waitForNextConnection blocks. The connection is kept
    // in held, as dropping it would close it and end the request without any cancel.
    std::thread acceptor ([&] { held.reset (server.waitForNextConnection()); accepted = held != nullptr; });

    const auto address = "http://127.0.0.1:" + juce::String (server.getBoundPort()) + "/";
    const FoldersInTemporary folders ([address] (const juce::String& name) { return name == "TAVO_DOWNLOAD_SERVER" ? address : juce::String(); });

    {
        // With no function given, the checker makes its own HTTP request, to the server the
        // setting names.
        VersionChecker checker ({}, true);
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) waitTimeoutMs;
        while (! accepted && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (5);
        ASSERT_TRUE (accepted.load()) << "the request reached the server";
        // Being accepted only means connected; the pause lets the request get as far as waiting
        // for its answer.
        juce::Thread::sleep (100);
        EXPECT_FALSE (checker.isFinished()) << "it waits for an answer";

        const auto start = juce::Time::getMillisecondCounterHiRes();
        checker.stop();
        EXPECT_TRUE (checker.isFinished());
        EXPECT_FALSE (checker.isThreadRunning());
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1500.0) << "ended by the cancel, not by force";
        EXPECT_FALSE (checker.hasResult());
    }

    // Closing comes before joining, so that the acceptor cannot be left blocked on the listening
    // socket. The join is needed because destroying a std::thread that is still joinable ends the
    // program.
    server.close();
    acceptor.join();
}

TEST (VersionChecker, aVersionNumberBeyondTheIntRangeIsTheNearestIntAndNeverWrapsOntoAnother)
{
    // A release's number past the int range reads as the nearest int: its digits never wrap around onto a small
    // version, older or newer than the build, or onto 0.0.0, which drops the release
    struct Case { const char* json; bool newer; const char* latest; int count; };
    // With 32-bit wrapping, 4294967298 would become 2, 4294967296 would become 0 and drop the
    // release, 1.0.4294967297 would become 1.0.1, and -4294967294 would become a newer 2.0.0.
    // Negative numbers are kept and rank below the build.
    const Case cases[] = {
        { R"([{"version": "4294967298.0.0"}])",                       true,  "2147483647.0.0",  1 },
        { R"([{"version": "4294967296.0.0"}])",                       true,  "2147483647.0.0",  1 },
        { R"([{"version": "2147483648.0.0"}])",                       true,  "2147483647.0.0",  1 },
        { R"([{"version": "99999999999999999999.0.0"}])",             true,  "2147483647.0.0",  1 },
        { R"([{"version": "1.0.4294967297"}])",                       true,  "1.0.2147483647",  1 },
        { R"([{"version": "-4294967294.0.0"}])",                      false, "-2147483648.0.0", 1 },
        { R"([{"version": "-2147483648.0.0"}])",                      false, "-2147483648.0.0", 1 },
        { R"([{"version": "3.0.0"}, {"version": "4294967297.0.0"}])", true,  "2147483647.0.0",  2 },
        { R"([{"version": "-1.0.5"}])",                               false, "-1.0.5",          1 },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (VersionChecker::parseReleaseNotes (c.json).size(), c.count) << c.json;

        VersionChecker checker (answering (c.json), true);
        ASSERT_TRUE (waitUntilFinished (checker)) << c.json;
        EXPECT_EQ (checker.isNewerVersionAvailable(), c.newer) << c.json;
        EXPECT_EQ (checker.getLatestVersionText(), juce::String (c.latest)) << c.json;
    }
}

TEST (VersionChecker, aLastNoticeTimeAfterNowCountsAsAClockThatRanAheadAndLeavesTheNoticeDue)
{
    // A clock that ran ahead when the notice was last shown, or a settings file that says so, must not hold the
    // notice back until that time comes: a notice shown "in the future" was shown at no time that has passed
    const FoldersInTemporary folders;

    const auto now = juce::Time::getCurrentTime();
    const auto inHours = [now] (int hours) { return (now + juce::RelativeTime::hours (hours)).toISO8601 (true); };

    struct Case { juce::String last; bool due; };
    const Case cases[] = {
        { inHours (1),                        true },
        { inHours (24 * 365 * 10),            true },
        { "2999-01-01T00:00:00.000+00:00",    true },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (VersionChecker::isCheckDue (true, c.last, now), c.due) << c.last;
        // A switched-off check stays off, whatever time is stored.
        EXPECT_FALSE (VersionChecker::isCheckDue (false, c.last, now)) << c.last;

        ASSERT_TRUE (Settings::getSettingsFile().getParentDirectory().createDirectory());
        // Goes through the settings file as well, so the stored text is followed all the way to
        // shouldCheck and not only handed to isCheckDue.
        ASSERT_TRUE (Settings::getSettingsFile().replaceWithText ("<SETTINGS checkForUpdates=\"1\" lastUpdateCheck=\"" + c.last + "\"/>"));
        EXPECT_EQ (VersionChecker::shouldCheck(), c.due) << c.last;
    }
}
