/*
 * Checks the diagnostics panel against the static state of Diagnostics: the texts it shows, what a
 * click on its switch does to the log files, and how its rows share a small height. The panel
 * reads that state when it is built and again at refresh(), so a test that changes something
 * behind its back has to refresh before it looks. Clicks travel through the message loop, which
 * the test has to run.
 */
#include "PeerTestDoubles.h"

#include <gd_networking/Diagnostics.h>
#include <gd_networking/DiagnosticsComponent.h>

#include <TestSupport.h>

#include <gtest/gtest.h>

using gd_networking::Diagnostics;
using gd_networking::DiagnosticsComponent;

namespace
{
    class DiagnosticsPanel : public ::testing::Test
    {
    protected:
        void SetUp() override    { Diagnostics::resetForTesting(); }
        void TearDown() override { Diagnostics::resetForTesting(); }

        juce::String secondLine (DiagnosticsComponent& panel)
        {
            panel.refresh();
            return juce::StringArray::fromLines (panel.getSummary().getText())[1];
        }

        tavo_test::TemporaryFolder folder;
        gd_networking::peertest::PluginPeerDouble peer;    // not started: the panel only hands it to the report
    };
}

TEST_F (DiagnosticsPanel, withoutInitialiseTheSummarySaysNoLogIsKeptAndTheSwitchShowsOn)
{
    DiagnosticsComponent panel (peer);
    EXPECT_TRUE (panel.getSwitch().getToggleState());
    EXPECT_EQ (panel.getSwitch().getButtonText(), "Collect diagnostics");
    EXPECT_EQ (panel.getSaveButton().getButtonText(), "Save diagnostic report...");
    EXPECT_EQ (panel.getSummary().getText(), "This build's default: on\n"
                                             "This app keeps no log file (Diagnostics::initialise was never called).");
}

TEST_F (DiagnosticsPanel, countsTheLogFilesAndSwitchingOffDeletesThem)
{
    const auto logs = folder.getFile().getChildFile ("Diagnostics");
    Diagnostics::initialise ("GLIMMERDOVE", logs);
    DiagnosticsComponent panel (peer);
    const auto folderText = " in " + logs.getFullPathName();

    EXPECT_EQ (secondLine (panel), "Logs: 0 files" + folderText);

    Diagnostics::log ("one line");
    Diagnostics::flush();
    EXPECT_EQ (secondLine (panel), "Logs: 1 file" + folderText);

    // A click on the switch: the log stops and its files go
    panel.getSwitch().triggerClick();
    // The click is posted as a message, so nothing has changed until the loop has run.
    tavo_test::runMessageLoopUntil ([&] { return ! panel.getSwitch().getToggleState(); }, 2000);
    EXPECT_FALSE (Diagnostics::isEnabled());
    EXPECT_FALSE (panel.getSwitch().getToggleState());
    EXPECT_EQ (secondLine (panel), "Logs: 0 files" + folderText);
    EXPECT_TRUE (logs.findChildFiles (juce::File::findFiles, false, "*.log").isEmpty());

    // A change made elsewhere (the tray menu) shows at the next refresh
    Diagnostics::setEnabled (true);
    panel.refresh();
    EXPECT_TRUE (panel.getSwitch().getToggleState());
}

TEST_F (DiagnosticsPanel, rowsTakeWhatIsLeftFromTheTop)
{
    // Rows are cut from the top inside a margin of 12. At 240 x 100 there are 76 pixels of height:
    // the explanation takes 50, the switch gets the remaining 26 of its 28, and the button and
    // summary get 0. At 24 x 24 nothing is left for any row.
    struct LayoutCase { int w, h, explanation, switchRow, button, summary; };

    for (const auto& c : { LayoutCase { 240, 100, 50, 26, 0, 0 }, LayoutCase { 572, 166, 50, 28, 30, 18 },
                           LayoutCase { 24, 24, 0, 0, 0, 0 } })
    {
        DiagnosticsComponent panel (peer);
        panel.setSize (c.w, c.h);
        const auto label = juce::String (c.w) + " x " + juce::String (c.h);

        EXPECT_EQ (panel.getExplanation().getBounds(), juce::Rectangle<int> (12, 12, std::max (0, c.w - 24), c.explanation)) << label;
        EXPECT_EQ (panel.getSwitch().getHeight(), c.switchRow) << label;
        EXPECT_EQ (panel.getSwitch().getY(), 12 + c.explanation) << label;
        EXPECT_EQ (panel.getSaveButton().getHeight(), c.button) << label;
        EXPECT_EQ (panel.getSummary().getHeight(), c.summary) << label;
    }
}
