// The diagnostic report: its summary, its ZIP as unzip reads it, the write that never leaves half a report, and the
// save dialog as a user drives it.

#include "PeerTestDoubles.h"
#include "PeerTestSupport.h"

#include <gd_networking/DiagnosticReport.h>
#include <gd_networking/Diagnostics.h>

#include <TestSupport.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <string>

using namespace gd_networking;

namespace
{
    /** Runs a program and returns what it printed; empty when it could not run. */
    juce::String runForReport (const juce::StringArray& command)
    {
        juce::ChildProcess process;

        if (! process.start (command))
            return {};

        // The output is read to its end before the wait, because a program that has filled the
        // pipe stops until someone reads it. The exit code is not looked at, so a failure shows in
        // the text.
        const auto output = process.readAllProcessOutput();
        process.waitForProcessToFinish (10000);
        return output;
    }

    juce::StringArray zipEntryNames (const juce::File& zip)
    {
        // -Z1 prints one entry name per line in archive order, so a test can compare the order
        // too. Without trimEnd() the last line break would add an empty name.
        return juce::StringArray::fromLines (runForReport ({ "unzip", "-Z1", zip.getFullPathName() }).trimEnd());
    }

    juce::String zipEntryText (const juce::File& zip, const juce::String& path)
    {
        // -p prints the bare content of the entry, with no heading. ChildProcess captures the
        // error stream too by default, so a complaint from unzip becomes part of the returned
        // text.
        return runForReport ({ "unzip", "-p", zip.getFullPathName(), path });
    }

    // Gives a test its own folder, a running log in it and a peer double to build reports from.
    // The time zone is UTC for the length of the test, and the static state of Diagnostics is
    // reset before and after it.
    class DiagnosticReportZip : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Copied, because the pointer from getenv() may go stale at the setenv() below. An
            // unset TZ is kept as an empty string, which TearDown() turns back into unset.
            oldTz = std::getenv ("TZ") != nullptr ? juce::String (std::getenv ("TZ")) : juce::String();
            ::setenv ("TZ", "UTC", 1);
            ::tzset();

            Diagnostics::resetForTesting();
            // The log file comes with its first line, not with initialise(), and another thread
            // writes it. One line is logged and flushed here so that the file is on disk before a
            // report is built.
            Diagnostics::initialise ("TAVO", logs());
            Diagnostics::log ("a line that makes the log");
            Diagnostics::flush();
        }

        void TearDown() override
        {
            Diagnostics::resetForTesting();

            if (oldTz.isEmpty())
                ::unsetenv ("TZ");
            else
                ::setenv ("TZ", oldTz.toRawUTF8(), 1);

            ::tzset();
        }

        juce::File logs() const     { return folder.getFile().getChildFile ("logs"); }
        juce::File target() const   { return folder.getFile().getChildFile ("report.zip"); }

        juce::StringArray filesBesideTarget() const
        {
            juce::StringArray names;

            // Subfolders are not searched or listed, so the logs folder stays out, while a
            // temporary file left by a write would show up next to report.zip.
            for (const auto& f : folder.getFile().findChildFiles (juce::File::findFiles, false))
                names.add (f.getFileName());

            return names;
        }

        tavo_test::TemporaryFolder folder;
        peertest::ChosenInterfaces machine;
        peertest::PluginPeerDouble peer;
        juce::String oldTz;
    };
}

TEST_F (DiagnosticReportZip, holdsTheSummaryTheLogsAndThePeersEntriesInPathOrder)
{
    const auto log = Diagnostics::getCurrentLogFile();
    ASSERT_TRUE (log.existsAsFile());

    auto report = buildDiagnosticReport (peer);
    ASSERT_TRUE (writeReportZip (*report, target()));

    // Sorted by path: "logs" before "network" before "report.txt", and "peers" before "tcp-stats"
    // within the same folder.
    const juce::StringArray expected { "logs/" + log.getFileName(), "network/peers.txt", "network/tcp-stats.txt", "report.txt" };
    EXPECT_EQ (zipEntryNames (target()), expected);
    EXPECT_EQ (zipEntryText (target(), "logs/" + log.getFileName()), log.loadFileAsString());
    EXPECT_EQ (zipEntryText (target(), "network/peers.txt"), peer.makePeersText());

    const auto summary = zipEntryText (target(), "report.txt");
    const auto lines = juce::StringArray::fromLines (summary);
    ASSERT_GE (lines.size(), 20) << summary;
    EXPECT_EQ (lines[0], "GLIMMERDOVE diagnostic report");
    EXPECT_EQ (lines[1], "");
    EXPECT_TRUE (lines[2].startsWith ("Created: ") && lines[2].endsWith (" (UTCZ)")) << lines[2];
    EXPECT_EQ (lines[3], "App: TAVO v1.0.1");
    EXPECT_EQ (lines[4], "Peer: " + peer.getUuid().toString() + ", room 1");
    EXPECT_EQ (lines[5], "Diagnostics collection: on (this build's default: on)");
    EXPECT_TRUE (lines[7].startsWith ("OS: ") && lines[7].endsWith ("-bit)")) << lines[7];
    EXPECT_TRUE (lines[10].startsWith ("CPU: ") && lines[10].endsWith (" MHz")) << lines[10];
    EXPECT_TRUE (lines[13].startsWith ("JUCE: JUCE v7.")) << lines[13];
    EXPECT_TRUE (summary.endsWith ("\nContents:\n  logs/" + log.getFileName() + "\n  network/peers.txt\n  network/tcp-stats.txt\n")) << summary;
}

TEST_F (DiagnosticReportZip, buildingAReportLeavesTheHostsLocaleAsItWas)
{
    // The report names the user's language and region. The framework finds them by switching the whole process
    // to the user's locale and "back" to the name that the switch returned, which is the new one: a report made
    // in a host that works in the "C" locale, as hosts that write numbers into their projects do, left the host
    // in the user's, where a number is written with a decimal comma
    const auto savedLocale = std::string (std::setlocale (LC_ALL, nullptr));
    // Copied, since the setenv() calls below may overwrite what getenv() points to. The optional
    // keeps an unset LC_ALL apart from an empty one.
    const auto savedLcAll = std::getenv ("LC_ALL") != nullptr ? std::optional<std::string> (std::getenv ("LC_ALL")) : std::nullopt;

    // snprintf takes its decimal sign from the current locale: "1.5" in "C", but "1,5" if a locale
    // with a decimal comma was left switched on.
    const auto numberText = []
    {
        char text[16] = {};
        std::snprintf (text, sizeof (text), "%.1f", 1.5);
        return std::string (text);
    };

    auto tried = 0;

    // C.UTF-8 is on every machine; a locale with a decimal comma where one is installed
    for (const auto* userLocale : { "C.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", "nl_NL.UTF-8" })
    {
        if (std::setlocale (LC_ALL, userLocale) == nullptr)
            continue;

        ++tried;
        SCOPED_TRACE (userLocale);
        ::setenv ("LC_ALL", userLocale, 1);
        // The environment now names the user's locale while the process works in "C", the state of
        // the host described above. A switch to the user's locale finds userLocale through LC_ALL.
        std::setlocale (LC_ALL, "C");

        const auto report = buildDiagnosticReport (peer);
        ASSERT_TRUE (writeReportZip (*report, target()));

        EXPECT_EQ (std::string (std::setlocale (LC_ALL, nullptr)), "C");
        EXPECT_EQ (numberText(), "1.5");
        EXPECT_TRUE (zipEntryText (target(), "report.txt").contains ("\nLanguage: "));
    }

    if (savedLcAll.has_value())
        ::setenv ("LC_ALL", savedLcAll->c_str(), 1);
    else
        ::unsetenv ("LC_ALL");

    std::setlocale (LC_ALL, savedLocale.c_str());

    if (tried == 0)
        GTEST_SKIP() << "no UTF-8 locale on this machine";
}

TEST_F (DiagnosticReportZip, withLoggingOffHoldsNoLogsAndSaysSo)
{
    // SetUp() has already made a log, so this also checks that a log from before the switch does
    // not reach the ZIP.
    ASSERT_TRUE (Diagnostics::setEnabled (false));

    auto report = buildDiagnosticReport (peer);
    ASSERT_TRUE (writeReportZip (*report, target()));

    EXPECT_EQ (zipEntryNames (target()), juce::StringArray ({ "network/peers.txt", "network/tcp-stats.txt", "report.txt" }));
    const auto summary = zipEntryText (target(), "report.txt");
    EXPECT_TRUE (summary.contains ("\nDiagnostics collection: off (this build's default: on)\n"));
    EXPECT_TRUE (summary.endsWith ("  network/tcp-stats.txt\n\nDiagnostics collection is off: no logs, only what the app "
                                   "knew when the report was made.\n")) << summary;
}

TEST_F (DiagnosticReportZip, anEntryWrittenTwiceKeepsTheSecondAndAVanishedLogIsLeftOut)
{
    auto report = buildDiagnosticReport (peer);
    report->setText ("network/peers.txt", "first");
    report->setText ("network/peers.txt", "second");
    // This file does not exist when the report is written. The write still has to succeed, just
    // without an entry for it.
    report->setFile ("logs/gone.log", folder.getFile().getChildFile ("gone.log"));

    ASSERT_TRUE (writeReportZip (*report, target()));
    EXPECT_EQ (zipEntryText (target(), "network/peers.txt"), "second");
    EXPECT_FALSE (zipEntryNames (target()).contains ("logs/gone.log"));
}

TEST_F (DiagnosticReportZip, aFailedWriteKeepsThePreviousReportAndLeavesNoPartOfTheNewOne)
{
    auto report = buildDiagnosticReport (peer);
    ASSERT_TRUE (writeReportZip (*report, target()));
    const auto previous = target().loadFileAsString();

    // A disk that fills up half-way: the process may write no file past 64 KiB, and the new report holds 1 MiB
    // that no compression shrinks
    juce::Random random (36);
    // Random letters out of 26 carry about 4.7 bits each, so 1 MiB of them still takes some 600
    // KiB when compressed, well past the 64 KiB limit. Being plain letters, they come through
    // toString() unchanged, and the fixed seed repeats the same text.
    juce::MemoryOutputStream noise;

    for (int i = 0; i < 1 << 20; ++i)
        noise.writeByte ((char) ('a' + random.nextInt (26)));

    report->setText ("network/noise.txt", noise.toString());

    const auto written = tavo_test::whenTheDiskFillsAt (64 * 1024, [&] { return writeReportZip (*report, target()); });

    EXPECT_FALSE (written);
    EXPECT_EQ (target().loadFileAsString(), previous);
    // The old report is the one file left: a temporary file begun by the failed write would be
    // listed here.
    EXPECT_EQ (filesBesideTarget(), juce::StringArray ({ "report.zip" }));

    // A folder that does not exist: refused, nothing made
    EXPECT_FALSE (writeReportZip (*report, folder.getFile().getChildFile ("missing/report.zip")));
    EXPECT_FALSE (folder.getFile().getChildFile ("missing").exists());
}

TEST_F (DiagnosticReportZip, aReportThatAFullDiskCutsShortInItsLastBytesIsNotWrittenAndKeepsThePreviousOne)
{
    auto report = buildDiagnosticReport (peer);
    ASSERT_TRUE (writeReportZip (*report, target()));
    // The size of the complete file sets the limit for the second write. A ZIP closes with an end
    // record of at least 22 bytes, so a limit 10 bytes short lets the entries through and cuts
    // into that record, where a late error is easily missed.
    const auto fullSize = target().getSize();
    const auto previous = target().loadFileAsString();

    // The same report again, with the disk filling in the last write, that of its closing directory
    const auto written = tavo_test::whenTheDiskFillsAt (fullSize - 10, [&] { return writeReportZip (*report, target()); });

    EXPECT_FALSE (written);
    EXPECT_EQ (target().getSize(), fullSize);
    EXPECT_EQ (target().loadFileAsString(), previous);
    EXPECT_EQ (filesBesideTarget(), juce::StringArray ({ "report.zip" }));
}

TEST (DiagnosticReportText, describePeerFallsBackOnTheAddressAndLeavesOutAnUnknownDaw)
{
    // An empty name becomes "Unnamed peer", the track goes in brackets, a DAW called "Unknown" is
    // left out, and the address stands in for a missing host name. With neither host name nor
    // address, the text ends after the name.
    struct Case { const char* name; PeerContext context; const char* host; const char* expected; };
    PeerContext unknownDaw;
    unknownDaw.dawName = "Unknown";
    PeerContext full;
    full.dawName = "Live";
    full.hostName = "studio";
    full.trackName = "Drums";

    const Case cases[] {
        { "", unknownDaw, "192.168.1.20", "Unnamed peer on 192.168.1.20" },
        { "TAVO", full, "192.168.1.20", "TAVO (Drums) in Live on studio" },
        { "TAVO", unknownDaw, "", "TAVO" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (describePeer (c.name, c.context, PeerAddress { c.host, 1, 2 }), juce::String (c.expected)) << c.expected;

    EXPECT_EQ (formatUtcOffset (0), "Z");
    EXPECT_EQ (formatUtcOffset (3600), "+01:00");
    EXPECT_EQ (formatUtcOffset (-(3 * 3600 + 30 * 60)), "-03:30");
    // At -1800 seconds the hours come to 0, which carries no sign, so the minus has to come from
    // the offset as a whole.
    EXPECT_EQ (formatUtcOffset (-30 * 60), "-00:30");
}

//==============================================================================
namespace
{
    // Searches below parent, depth first: a child is tested before its own children, and parent
    // itself is not tested. Without matches, the first component of type T is taken. The component
    // tree keeps ownership of the result.
    template <typename T>
    T* findReportDialogChild (juce::Component& parent, const std::function<bool (T&)>& matches = {})
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* found = dynamic_cast<T*> (child); found != nullptr && (! matches || matches (*found)))
                return found;

            if (auto* deeper = findReportDialogChild<T> (*child, matches))
                return deeper;
        }

        return nullptr;
    }

    // Returns the first file browser in the windows on the desktop. Null means that no dialog is
    // open, so the test can wait for both opening and closing.
    juce::FileBrowserComponent* findOpenReportBrowser()
    {
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* browser = findReportDialogChild<juce::FileBrowserComponent> (*desktop.getComponent (i)))
                return browser;

        return nullptr;
    }

    bool pressReportDialogButton (const juce::String& text)
    {
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
        {
            if (auto* button = findReportDialogChild<juce::TextButton> (*desktop.getComponent (i),
                                                                        [&] (juce::TextButton& b) { return b.getButtonText() == text; }))
            {
                // triggerClick() posts the click as a message, so true means that the button was
                // found, not that its action has run. The caller must run the message loop.
                button->triggerClick();
                return true;
            }
        }

        return false;
    }

    struct SavedReportResult
    {
        int calls = 0;
        juce::String title, message;
        bool isError = false;
    };
}

TEST_F (DiagnosticReportZip, saveDialogWritesAZipUnderTheNameTheUserTyped)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display";

    // The callback holds its own reference, so a call that comes after a failed ASSERT has ended
    // the test still writes to live memory.
    auto result = std::make_shared<SavedReportResult>();
    const auto record = [result] (const juce::String& title, const juce::String& message, bool isError)
    {
        ++result->calls;
        result->title = title;
        result->message = message;
        result->isError = isError;
    };

    // Cancelled: nothing written, nothing said
    Diagnostics::chooseAndSaveReport (peer, record);
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([] { return findOpenReportBrowser() != nullptr; }, 10000));
    const auto proposed = findOpenReportBrowser()->getSelectedFile (0).getFileName();
    EXPECT_TRUE (std::regex_match (proposed.toStdString(), std::regex ("TAVO diagnostics [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}-[0-9]{2}\\.zip")))
        << proposed;
    ASSERT_TRUE (pressReportDialogButton ("Cancel"));
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([] { return findOpenReportBrowser() == nullptr; }, 5000));
    // The browser may close before a callback arrives. Another 200 ms of messages gives an
    // unwanted call time to show up, so that the count of 0 means something.
    tavo_test::runMessageLoopFor (200);
    EXPECT_EQ (result->calls, 0);

    // A name typed with another extension is saved as .zip
    Diagnostics::chooseAndSaveReport (peer, record);
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([] { return findOpenReportBrowser() != nullptr; }, 10000));
    // A full path in the name box puts the file into the test's folder, whatever folder the dialog
    // opened in.
    findOpenReportBrowser()->setFileName (folder.getFile().getChildFile ("my report.txt").getFullPathName());
    ASSERT_TRUE (pressReportDialogButton ("Save"));
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([result] { return result->calls > 0; }, 10000));

    // The typed extension is replaced, not added to: the name is not "my report.txt.zip".
    const auto saved = folder.getFile().getChildFile ("my report.zip");
    EXPECT_EQ (result->calls, 1);
    EXPECT_EQ (result->title, "Diagnostic report saved");
    EXPECT_EQ (result->message, "Saved as \"my report.zip\".\n\nPlease email it to the GLIMMERDOVE team, with a few words on "
                                "what you were doing and what went wrong.");
    EXPECT_FALSE (result->isError);
    EXPECT_FALSE (folder.getFile().getChildFile ("my report.txt").exists());
    EXPECT_TRUE (zipEntryNames (saved).contains ("report.txt"));

    Diagnostics::flush();
    EXPECT_TRUE (Diagnostics::getCurrentLogFile().loadFileAsString().contains ("Diagnostic report saved: my report.zip"));
}
