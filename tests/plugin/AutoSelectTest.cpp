// AUTO: pads of ours played by another peer of the room become the edit overlay's selection at the next poll,
// except while the mouse is held in the inspector, a dialog is open or the overlay works on one instrument.

#include "ChromeTestSupport.h"
#include "InstrumentTestSupport.h"

#include <gd_networking/MidiMessage.h>
#include <ui/chrome/AutoSelectButton.h>

using namespace chrome_test;
using namespace instrument_test;

namespace
{
    constexpr int autoSelectMeetWaitMs = 10000;
    // Tests that expect no selection wait this many poll intervals, so an empty list means that
    // polls ran and selected nothing, not that none had run yet.
    constexpr int pollsToWait = 6;

    class AutoSelectProbePeer : public gd_touchfield::SystemicProcessor
    {
    public:
        // The session is ended here and not left to the base destructor: once this body is over,
        // virtual calls no longer reach the two overrides below.
        ~AutoSelectProbePeer() override
        {
            shutdownSession();
            stop();
        }

        gd_networking::PeerVersion getPeerVersion() override     { return { "TAVO", 1, 0, 1, true }; }
        gd_networking::PeerContext getPeerContext() override     { return {}; }
    };

    // The channel counts from 1, as juce::MidiMessage::noteOn takes it. With the pads made in
    // SetUp(), { 1, 36 } plays pad 7 and { 1, 37 } plays pad 8.
    struct Play
    {
        int channel, note;
    };

    // One row of the table test. An empty hold or release is skipped by the loop. The callbacks
    // take the fixture so that they can press, open a dialog or restrict the overlay; it is only
    // declared here, as its definition follows below.
    struct AutoCase
    {
        const char* name;
        bool autoOnBeforePlays;
        std::vector<Play> plays;
        std::function<void (struct AutoSelectTest&)> hold;       // before the plays
        std::function<void (struct AutoSelectTest&)> release;    // after them
        std::vector<int> selectedAfterRelease;
    };

    struct AutoSelectTest : testing::Test
    {
        ProcessorWorld world;
        PluginProcessor processor;
        AutoSelectProbePeer probe;
        RecordingOverlay overlay;
        std::unique_ptr<TestWindow> window;
        juce::Component inspector, inspectorChild, dialog;
        std::unique_ptr<AutoSelectButton> autoButton;
        // Pads reported through onPadPlayed, kept apart from overlay.selections: a pad can be
        // reported without being selected again.
        std::vector<int> played;
        juce::String groupOfPad7;

        // Makes two pads with an empty KIT, since only their notes matter here, and puts the
        // button beside a stand-alone inspector in a real window so that xdotool's pointer can
        // reach both.
        void SetUp() override
        {
            juce::ValueTree kit (SoundIds::KIT);
            const auto plugin = addPlugin (processor, { makeInstrument ("inst_1", kit, { { 7, 36, { 60 } }, { 8, 37, { 61 } } }) });
            groupOfPad7 = plugin.getChildWithName (ids::GROUP)[ids::groupId].toString();

            window = std::make_unique<TestWindow> (juce::Rectangle<int> { 200, 200, 400, 200 });
            autoButton = std::make_unique<AutoSelectButton> (processor, overlay);
            autoButton->setBounds (10, 10, 60, 26);
            window->addAndMakeVisible (*autoButton);
            inspector.setBounds (200, 0, 200, 200);
            inspectorChild.setBounds (20, 20, 100, 100);
            inspector.addAndMakeVisible (inspectorChild);
            window->addAndMakeVisible (inspector);
            autoButton->watchedArea = &inspector;
            autoButton->onPadPlayed = [this] (int widgetId) { played.push_back (widgetId); };
            // A global listener hears presses on any component of the desktop, which is how a
            // press inside the inspector, outside the button's own bounds, gets noticed.
            juce::Desktop::getInstance().addGlobalMouseListener (&autoButton->presses);

            probe.start();
            // Both directions are awaited, because play() sends to the processor by its uuid. A
            // fatal failure here keeps the test body from running.
            ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&]
            {
                return processor.hasDefinitionOf (probe.getUuid()) && probe.hasDefinitionOf (processor.getUuid());
            }, autoSelectMeetWaitMs));
        }

        void TearDown() override
        {
            // A test that failed between press and release would otherwise leave the real mouse
            // button down for the tests after it.
            xdotool ({ "mouseup", "1" });
            movePointer ({ 5, 5 });
            autoButton.reset();
            window.reset();
        }

        // Clicks only when the state differs, as a click toggles. The point { 30, 13 } is the
        // middle of the 60 x 26 button.
        void setAuto (bool on)
        {
            if (autoButton->getToggleState() != on)
                clickAt (*autoButton, { 30, 13 });

            // A loaded display may hand the click over after the settling time
            runFor ([&] { return autoButton->getToggleState() == on; });
            ASSERT_EQ (autoButton->getToggleState(), on);
        }

        // Sends one note-on from the probe and returns once the processor has counted it, so that
        // successive plays arrive in the order of the table.
        void play (Play p)
        {
            // Read before sending: a note that arrived ahead of this read would already be in the
            // count, and the wait below would run into its timeout.
            const auto before = processor.getMidiActivity().getNoteOnCount();
            probe.sendTo (gd_networking::MidiMessage (juce::MidiMessage::noteOn (p.channel, p.note, (juce::uint8) 100),
                                                      juce::Time::currentTimeMillis()),
                          processor.getUuid());
            ASSERT_TRUE (runFor ([&] { return processor.getMidiActivity().getNoteOnCount() != before; }, 5000));
        }

        void waitSomePolls()
        {
            tavo_test::runMessageLoopFor (pollsToWait * AutoSelectButton::pollIntervalMs);
        }

        std::vector<int> selectedIds() const
        {
            std::vector<int> ids;

            for (const auto& s : overlay.selections)
                ids.push_back (s.first);

            return ids;
        }
    };
}

TEST_F (AutoSelectTest, aPlayedPadIsSelectedAtTheNextPollOnceAndWithItsGroup)
{
    setAuto (true);
    play ({ 1, 36 });
    ASSERT_TRUE (runFor ([&] { return ! overlay.selections.empty(); }, 1000));
    EXPECT_EQ (overlay.selections.front(), (std::pair<int, juce::String> { 7, groupOfPad7 }));
    // Guards the comparison above, which would also hold if both group ids were empty.
    EXPECT_FALSE (groupOfPad7.isEmpty());
    EXPECT_EQ (played, std::vector<int> { 7 });

    // The same pad again while it is the only selection: told, not selected again
    play ({ 1, 36 });
    ASSERT_TRUE (runFor ([&] { return played.size() == 2; }, 1000));
    // The second report shows that the note was handled; the further polls give a wrong second
    // selection time to appear.
    waitSomePolls();
    EXPECT_EQ (selectedIds(), std::vector<int> { 7 });

    // The overlay records each selection in turn, so the expected list is the history 7, 8 and not
    // the current selection alone.
    play ({ 1, 37 });
    EXPECT_TRUE (runFor ([&] { return selectedIds() == std::vector<int> { 7, 8 }; }, 1000));
}

TEST_F (AutoSelectTest, playsHeldBackOrDroppedByTheCasesOfTheTable)
{
    // Presses on the inspector's child, so a press anywhere below the watched area has to count.
    // The hold is checked before the first play is sent.
    const auto pressInInspector = [] (AutoSelectTest& t)
    {
        movePointer (t.inspectorChild.localPointToGlobal (juce::Point<int> { 50, 50 }));
        xdotool ({ "mousedown", "1" });
        tavo_test::runMessageLoopFor (settleMs);
        EXPECT_TRUE (t.autoButton->isPressHeld());
    };

    // The two cases with two plays use opposite orders, 37 then 36 giving pad 7 and 36 then 37
    // giving pad 8, so neither the first play nor a fixed pad would satisfy both.
    const std::vector<AutoCase> cases {
        { "mouse held after a press in the inspector: the last play is selected on release", true,
          { { 1, 37 }, { 1, 36 } }, pressInInspector,
          [] (AutoSelectTest&) { xdotool ({ "mouseup", "1" }); }, { 7 } },
        { "a dialog open: the last play during it is selected once it closed", true,
          { { 1, 36 }, { 1, 37 } },
          [] (AutoSelectTest& t) { t.window->addAndMakeVisible (t.dialog); t.dialog.setBounds (100, 100, 50, 50); t.dialog.enterModalState (false); },
          [] (AutoSelectTest& t) { t.dialog.exitModalState (0); t.window->removeChildComponent (&t.dialog); }, { 8 } },
        { "the overlay works on one instrument: plays are consumed, never selected", true,
          { { 1, 36 } },
          [] (AutoSelectTest& t) { t.overlay.restriction = "inst_1"; },
          [] (AutoSelectTest& t) { t.overlay.restriction.reset(); }, {} },
        { "a note on another instance's channel", true, { { 2, 36 } }, {}, {}, {} },
        { "plays before AUTO was turned on", false, { { 1, 37 } }, {},
          [] (AutoSelectTest& t) { t.setAuto (true); }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setAuto (c.autoOnBeforePlays);
        // Without this, the pad selected by an earlier case could still be the only selection, and
        // playing it again would select nothing.
        overlay.current = {};
        overlay.selections.clear();

        if (c.hold)
            c.hold (*this);

        for (const auto& p : c.plays)
            play (p);

        waitSomePolls();
        EXPECT_TRUE (overlay.selections.empty()) << "nothing is selected while held back";

        if (c.release)
            c.release (*this);

        waitSomePolls();
        EXPECT_EQ (selectedIds(), c.selectedAfterRelease);
        // Each case starts from AUTO off, so one that wants it on goes through a real switch-on.
        setAuto (false);
    }
}
