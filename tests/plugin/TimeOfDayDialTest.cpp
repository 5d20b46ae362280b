// The time-of-day dial on the test display, with the local time zone pinned and a clock of the test's own: drags,
// clicks, scrolls and the falloff slider by the real pointer, the room's MAP properties they write, and the words
// around local midnight.

#include "ChromeTestSupport.h"

#include <GoldenImage.h>

#include <gd_touchfield/SunClock.h>
#include <gd_touchfield/TouchField.h>
#include <ui/chrome/TimeOfDayDial.h>
#include <ui/chrome/TimeOfDayWords.h>

#include <cstdlib>
#include <ctime>

using namespace chrome_test;

namespace
{
    namespace ids = gd_touchfield::TouchFieldIds;

    // The limit for waits on two peers, which must find each other and pass map changes on; waits
    // on the dial alone get 1000 ms.
    constexpr int dialMeetWaitMs = 10000;
    constexpr const char* pinnedZone = "EST5";      // five hours behind UTC all year

    // 2026-03-10 23:30 in the pinned zone
    const double lateEveningUtcMs = (double) juce::Time (2026, 2, 11, 4, 30, 0, 0, false).toMilliseconds();

    // Sets TZ for as long as it lives and then puts the earlier state back. The environment
    // belongs to the whole process, so other threads and later tests see the change too.
    class PinnedTimeZone
    {
    public:
        PinnedTimeZone()
        {
            // Copied into a string before setenv runs, because the pointer from getenv may no
            // longer hold once the variable changes.
            if (const auto* tz = std::getenv ("TZ"))
                saved = juce::String (tz);

            // The 1 overwrites a zone that is already set. tzset must follow, or the C library may
            // go on converting with the old zone.
            setenv ("TZ", pinnedZone, 1);
            tzset();
        }

        ~PinnedTimeZone()
        {
            // A variable that was unset must be removed again: setting it to an empty string is a
            // different state.
            if (saved.has_value())
                setenv ("TZ", saved->toRawUTF8(), 1);
            else
                unsetenv ("TZ");

            tzset();
        }

    private:
        // Empty when TZ was not set at all, which is not the same as set to nothing.
        std::optional<juce::String> saved;
    };

    class DialPeer : public gd_touchfield::SystemicProcessor
    {
    public:
        ~DialPeer() override
        {
            // Ended here rather than left to the base destructor: by then the overrides below
            // would no longer be reached through virtual calls.
            shutdownSession();
            stop();
        }

        gd_networking::PeerVersion getPeerVersion() override     { return { "TAVO", 1, 0, 1, true }; }
        gd_networking::PeerContext getPeerContext() override     { return {}; }
    };

    struct TimeOfDayDialTest : testing::Test
    {
        // Declared first, so the zone is pinned before the session is built and put back only
        // after every other member is gone.
        PinnedTimeZone zone;
        // The sessions outlive the surface and the dial that listen to them
        SurfaceSession session;
        std::unique_ptr<DialPeer> peerA, peerB;
        // The two clocks move only when a test assigns to them. This one is the time of day in
        // UTC; hiResMs times the way back to now, so a test can finish that travel while the
        // minute stands still.
        double utcMs = lateEveningUtcMs;
        double hiResMs = 1000.0;
        std::unique_ptr<TestWindow> window;
        std::unique_ptr<gd_touchfield::TouchField> field;
        std::unique_ptr<TimeOfDayDial> dial;

        // Must come first in a test, since the window, field and dial are null until then. The
        // parameter hides the fixture's own session, so the same steps serve a networked peer.
        void show (gd_touchfield::SystemicProcessor& session)
        {
            window = std::make_unique<TestWindow> (juce::Rectangle<int> { 300, 200, 500, 200 });
            field = std::make_unique<gd_touchfield::TouchField> (session);
            window->addAndMakeVisible (*field);
            field->setBounds (window->getLocalBounds());

            auto lit = field->getLightingParams();
            // Mode 3 is the lit look, in which the falloff slider works; the classic-look button
            // must later bring this mode back.
            lit.mode = 3;
            field->setLightingParams (lit);

            // The lambdas read the fixture's fields at each call, so assigning to utcMs or hiResMs
            // is enough to change what the dial sees.
            dial = std::make_unique<TimeOfDayDial> (*field, session, TimeOfDayDial::Clock {
                [this] { return utcMs; }, [this] { return hiResMs; } });
            field->addAndMakeVisible (*dial);
            dial->anchor = { 400, 20 };
            dial->applyHoverWidth();
            tavo_test::runMessageLoopFor (settleMs);
        }

        void TearDown() override
        {
            // A failed assertion can leave a test with the button or Shift still down, and the
            // display would carry that into the next test. The pointer is parked in a corner for
            // the same reason.
            xdotool ({ "mouseup", "1" });
            xdotool ({ "keyup", "Shift_L" });
            movePointer ({ 5, 5 });
            // From the inside out: the dial refers to the field, and the field sits in the window.
            // The sessions are members and go later.
            dial.reset();
            field.reset();
            window.reset();
        }

        // Measured from the right edge, so it holds while the panel widens: at the open width of
        // 166 the clock is at x 153, y 13.
        juce::Point<int> clockOnScreen() const
        {
            return dial->localPointToGlobal (juce::Point<int> { dial->getWidth() - 13, 13 });
        }

        /** Hovers the clock until the panel is fully open */
        void openPanel()
        {
            // One pixel off and back, because a pointer that already rests on the clock would make
            // no movement and so no hover.
            movePointer (clockOnScreen() + juce::Point<int> (1, 0));
            movePointer (clockOnScreen());
            ASSERT_TRUE (runFor ([&] { return dial->getHoverLevel() >= 1.0f; }, 1000));
            // The x positions the slider test clicks are meant for this width. A failed ASSERT
            // here leaves only this helper; the calling test goes on.
            ASSERT_EQ (dial->getWidth(), 166);
        }

        void clickClock()
        {
            // Apart from the last press by more than the double-click time, which goes back to now at once
            tavo_test::runMessageLoopFor (juce::MouseEvent::getDoubleClickTimeout() + 50);
            movePointer (clockOnScreen());
            xdotool ({ "click", "1" });
            tavo_test::runMessageLoopFor (settleMs);
        }

        // A missing property comes back as a void var, which converts to 0. To tell a removed
        // property from a stored zero, ask hasProperty instead.
        juce::var map (gd_touchfield::SystemicProcessor& session, const juce::Identifier& property) const
        {
            return session.getMap().getProperty (property);
        }

        // Whole minutes since 1970 in UTC, the unit of the locked minute. The starting time gives
        // 29553390.
        juce::int64 utcMinute() const     { return (juce::int64) std::floor (utcMs / 60000.0); }
    };
}

TEST_F (TimeOfDayDialTest, aDragFromNowLocksAndAClickGoesBackToNowInTimeForTheShift)
{
    show (session);
    EXPECT_EQ (dial->makeWords().status, "NOW");
    openPanel();

    // Right moves the clock later: 30 px are 29 steps of five minutes
    xdotool ({ "mousedown", "1" });
    xdotool ({ "mousemove_relative", "--", "30", "0" });
    tavo_test::runMessageLoopFor (settleMs);
    // Read with the button still down: the lock takes hold during the drag, not on release.
    EXPECT_EQ (dial->makeWords().status, "LOCKED");
    xdotool ({ "mouseup", "1" });
    tavo_test::runMessageLoopFor (settleMs);

    EXPECT_EQ ((juce::int64) map (session, ids::sunClockLockedMinute), utcMinute());
    // 29 steps of 5 minutes are 145 minutes, or 29/12 = 2.4167 hours.
    EXPECT_NEAR ((double) map (session, ids::sunClockShiftHours), 29.0 / 12.0, 1.0e-5);

    // The expected travel time is 0.5 s plus 1.5 s times the root of hours / 12, up to 8 s. For 12
    // hours that is 2.0 s, for 0.1 hours 0.5 + 1.5 * 0.0913 = 0.6369 s; a year would come to about
    // 41 s and is held at 8.
    struct Case
    {
        float shiftHours;
        double seconds;
    };

    // The locked clock from the drag first: the click unlocks it keeping the time, then animates
    const Case cases[] = { { 0.0f, 1.5 * std::sqrt ((29.0 / 12.0) / 12.0) + 0.5 }, { 12.0f, 2.0 }, { 0.1f, 0.6369 },
                           { 8760.0f, 8.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.shiftHours);

        // Zero marks the first row, which takes the clock as the drag left it. The later rows set
        // a shift with no lock.
        if (c.shiftHours != 0.0f)
            session.setSunClock (c.shiftHours, 0);

        EXPECT_TRUE (dial->makeWords().resumable);
        clickClock();
        ASSERT_TRUE (dial->isGoingBackToNow());
        EXPECT_EQ (dial->makeWords().status, "BACK TO NOW");
        EXPECT_NEAR (dial->getBackToNowSeconds(), c.seconds, 1.0e-3);
        // The lock goes when the travel starts, while the shift stays in the map until the travel
        // ends.
        EXPECT_FALSE (session.getMap().hasProperty (ids::sunClockLockedMinute));

        const auto startMs = hiResMs;
        // The clock stops 30 ms short of the end while the message loop runs for four animation
        // intervals, so the travel must follow the clock given to the dial and not count its own
        // ticks.
        hiResMs = startMs + dial->getBackToNowSeconds() * 1000.0 - 30.0;
        tavo_test::runMessageLoopFor (4 * TimeOfDayDial::animationIntervalMs);
        EXPECT_TRUE (dial->isGoingBackToNow());
        EXPECT_TRUE (session.getMap().hasProperty (ids::sunClockShiftHours));

        hiResMs = startMs + dial->getBackToNowSeconds() * 1000.0;
        EXPECT_TRUE (runFor ([&] { return ! dial->isGoingBackToNow(); }, 1000));
        // Both properties must be gone, not set to zero: following the clock is stored as their
        // absence.
        EXPECT_FALSE (session.getMap().hasProperty (ids::sunClockShiftHours));
        EXPECT_FALSE (session.getMap().hasProperty (ids::sunClockLockedMinute));
        EXPECT_EQ (dial->makeWords().status, "NOW");
    }
}

TEST_F (TimeOfDayDialTest, theRoomSeesTheClockLockedAndBackAtNow)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    peerA = std::make_unique<DialPeer>();
    peerB = std::make_unique<DialPeer>();
    auto& a = *peerA;
    auto& b = *peerB;
    a.start();
    b.start();
    // Both directions are awaited, since one peer may know the other before it is known itself.
    ASSERT_TRUE (runFor ([&] { return a.hasDefinitionOf (b.getUuid()) && b.hasDefinitionOf (a.getUuid()); }, dialMeetWaitMs));
    // Gives the map something to carry: once b sees the touchfield, the changes the dial makes in
    // a have a way to reach it.
    a.addOwnPlugin (juce::ValueTree (ids::PLUGIN));
    ASSERT_TRUE (runFor ([&] { return b.getMap().getChildWithName (ids::TOUCHFIELD).isValid(); }, dialMeetWaitMs));

    show (a);
    openPanel();
    clickClock();   // following the clock: a click locks it at this minute
    EXPECT_EQ (dial->makeWords().status, "LOCKED");
    EXPECT_TRUE (runFor ([&] { return (juce::int64) map (b, ids::sunClockLockedMinute) == utcMinute(); }, dialMeetWaitMs));

    utcMs += 3.0 * 3600000.0;   // three hours later the locked clock is three hours behind
    clickClock();
    ASSERT_TRUE (dial->isGoingBackToNow());
    hiResMs += dial->getBackToNowSeconds() * 1000.0;
    ASSERT_TRUE (runFor ([&] { return ! dial->isGoingBackToNow(); }, 1000));

    // Checked in b, so the removal itself has to travel; a value of zero left behind would fail.
    EXPECT_TRUE (runFor ([&]
    {
        return ! b.getMap().hasProperty (ids::sunClockShiftHours) && ! b.getMap().hasProperty (ids::sunClockLockedMinute);
    }, dialMeetWaitMs));
}

TEST_F (TimeOfDayDialTest, scrollingMovesAQuarterHourOrThreeWithShiftUpToAYear)
{
    show (session);
    openPanel();

    // Button 4 is the wheel up and 5 the wheel down. Shift is let go only after the message loop
    // has run, so the scroll is handled with the key still held.
    const auto scroll = [&] (const char* button, bool shift)
    {
        if (shift)
            xdotool ({ "keydown", "Shift_L" });

        xdotool ({ "click", button });
        tavo_test::runMessageLoopFor (settleMs);

        if (shift)
            xdotool ({ "keyup", "Shift_L" });

        return (double) map (session, ids::sunClockShiftHours);
    };

    EXPECT_NEAR (scroll ("4", false), 0.25, 1.0e-6);
    EXPECT_EQ ((juce::int64) map (session, ids::sunClockLockedMinute), utcMinute()) << "a scroll freezes a running clock";
    EXPECT_NEAR (scroll ("5", false), 0.0, 1.0e-6);
    EXPECT_NEAR (scroll ("5", false), -0.25, 1.0e-6);
    // On from -0.25 with a step of three hours: -0.25 + 3 = 2.75.
    EXPECT_NEAR (scroll ("4", true), 2.75, 1.0e-6);

    // 8759 + 3 would be 8762, so it stops at 8760, which is 365 days of 24 hours. The second
    // scroll starts on the limit and must stay there.
    session.setSunClock (8759.0f, utcMinute());
    EXPECT_NEAR (scroll ("4", true), 8760.0, 1.0e-3);
    EXPECT_NEAR (scroll ("4", true), 8760.0, 1.0e-3);

    // The same at the other end: -8758 - 3 = -8761 stops at -8760.
    session.setSunClock (-8758.0f, utcMinute());
    EXPECT_NEAR (scroll ("5", true), -8760.0, 1.0e-3);
}

TEST_F (TimeOfDayDialTest, theFalloffSliderSpansATenthTo256AndRestsInTheClassicLook)
{
    show (session);
    openPanel();

    const auto clickSlider = [&] (int x)
    {
        movePointer (dial->localPointToGlobal (juce::Point<int> { x, 13 }));
        xdotool ({ "click", "1" });
        tavo_test::runMessageLoopFor (settleMs);
        return (double) map (session, ids::lightFalloff);
    };

    EXPECT_NEAR (clickSlider (32), 0.1, 1.0e-6);
    // The track runs from x 32 to 106 and its scale is logarithmic. 69 is halfway, so the value is
    // 0.1 times the root of 256 / 0.1 = 2560, about 5.06; a linear scale would give about 128.
    EXPECT_NEAR (clickSlider (69), 0.1 * std::sqrt (2560.0), 1.0e-3);
    EXPECT_NEAR (clickSlider (69), 5.06, 0.01);
    EXPECT_NEAR (clickSlider (106), 256.0, 1.0e-3);
    EXPECT_NEAR (field->getLightingParams().alFalloff, 256.0f, 1.0e-3f);
    EXPECT_TRUE (dial->getTooltip().startsWith ("Light falloff 256.00: how far the light reaches"));

    // The classic-look button: the slider rests until the lit look comes back, mode 3 as before
    movePointer (dial->localPointToGlobal (juce::Point<int> { 125, 13 }));
    EXPECT_EQ (dial->getTooltip(), "Classic look: the plain shader on black");
    xdotool ({ "click", "1" });
    tavo_test::runMessageLoopFor (settleMs);
    EXPECT_EQ (field->getLightingParams().mode, 0);

    // A click at the low end that would give 0.1 in the lit look leaves the stored 256 alone.
    EXPECT_NEAR (clickSlider (32), 256.0, 1.0e-3);
    EXPECT_EQ (dial->getTooltip(), "Light falloff (the lit look only)");

    movePointer (dial->localPointToGlobal (juce::Point<int> { 125, 13 }));
    xdotool ({ "click", "1" });
    tavo_test::runMessageLoopFor (settleMs);
    EXPECT_EQ (field->getLightingParams().mode, 3);
}

TEST_F (TimeOfDayDialTest, dayWordsAroundLocalMidnight)
{
    show (session);
    // A fixed kind of day, so the words depend on nothing but the clock; 4 reads as overcast.
    dial->dayKindOf = [] (float, juce::int64) { return 4; };

    struct Case
    {
        float shiftHours;
        juce::int64 lockedMinute;
        const char* time;
        const char* status;
        const char* day;
        const char* tooltipState;
    };

    const auto lateMinute = utcMinute() + 29;   // 23:59 local
    // The day word goes by the local date, not by spans of 24 hours: one hour on from 23:30 is
    // already tomorrow. In the row with 0.02 hours, 72 seconds after 23:59 is 00:00 of the next
    // day.
    const Case cases[] = {
        { 0.0f,    0,          "23:30", "NOW",    "overcast day",                  " (now)" },
        { 1.0f,    0,          "00:30", "HELD",   "tomorrow \xc2\xb7 overcast day",  " (held by hand, tomorrow)" },
        { -24.0f,  0,          "23:30", "HELD",   "yesterday \xc2\xb7 overcast day", " (held by hand, yesterday)" },
        { 72.0f,   0,          "23:30", "HELD",   "in 3 days \xc2\xb7 overcast day", " (held by hand, in 3 days)" },
        { -72.0f,  0,          "23:30", "HELD",   "3 days ago \xc2\xb7 overcast day", " (held by hand, 3 days ago)" },
        { 0.0f,    lateMinute, "23:59", "LOCKED", "overcast day",                  " (locked)" },
        { 0.02f,   lateMinute, "00:00", "LOCKED", "tomorrow \xc2\xb7 overcast day",  " (locked, tomorrow)" },
        // 18 seconds: held, though the tooltip rounds it to now
        { 0.005f,  0,          "23:30", "HELD",   "overcast day",                  " (now)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.shiftHours) + " h, minute " + juce::String (c.lockedMinute));
        session.setSunClock (c.shiftHours, c.lockedMinute);
        dial->updateTooltip();
        const auto words = dial->makeWords();
        EXPECT_EQ (words.time, c.time);
        EXPECT_EQ (words.status, c.status);
        EXPECT_EQ (words.day, juce::String::fromUTF8 (c.day));

        // The qualified call reads the stored text directly, past any override; a plain
        // getTooltip() answers for the part under the pointer, as the slider test shows.
        const auto tooltip = dial->juce::SettableTooltipClient::getTooltip();
        EXPECT_TRUE (tooltip.contains (juce::String (c.tooltipState) + " - an overcast day. Drag or scroll")) << tooltip;
        // A clock locked at the present minute has no shift but still offers the way back; only
        // NOW offers the lock.
        EXPECT_TRUE (tooltip.endsWith (words.status == "NOW" ? "click to lock it here" : "click to travel back to now")) << tooltip;
    }
}

TEST_F (TimeOfDayDialTest, theCaptionShowsWhileThePanelIsOpenUnderTheTopRow)
{
    show (session);
    TimeOfDayWords caption (*dial);
    field->addChildComponent (caption);
    caption.anchorArea = { 100, 10, 300, 36 };
    caption.refresh (true);
    EXPECT_FALSE (caption.isVisible());

    openPanel();
    ASSERT_TRUE (runFor ([&] { return caption.isVisible(); }, 1000));
    // The anchor area ends at 10 + 36 = 46, and the caption starts 4 px below it.
    EXPECT_EQ (caption.getY(), 50);
    EXPECT_EQ (caption.getHeight(), 45);
    EXPECT_EQ (caption.getRight(), dial->getRight() + 3);
    EXPECT_EQ (caption.getWords().status, "NOW");

    dial->dayKindOf = [] (float, juce::int64) { return 1; };
    session.setSunClock (1.0f, 0);
    caption.refresh (true);
    EXPECT_EQ (caption.getWords().day, juce::String::fromUTF8 ("tomorrow \xc2\xb7 clear day"));
    // The picture can be compared because the zone, both clocks and the kind of day are all fixed.
    EXPECT_TRUE (tavo_test::matchesGolden (field->createComponentSnapshot ({ 200, 0, 220, 100 }, true, 1.0f),
                                           "plugin", "time-of-day-open"));

    movePointer ({ 5, 5 });
    EXPECT_TRUE (runFor ([&] { return ! caption.isVisible(); }, 1000));
}

TEST_F (TimeOfDayDialTest, aHugeShiftFromAPeerReadsAsAYear)
{
    show (session);

    for (const auto shift : { 1.0e30, -1.0e30 })
    {
        // Written straight into the map, as a change from a peer would be, so setSunClock has no
        // chance to limit it. The dial has to limit what it reads.
        session.getMap().setProperty (ids::sunClockShiftHours, shift, nullptr);
        EXPECT_EQ (dial->getShiftHours(), shift > 0 ? 8760.0f : -8760.0f);
        EXPECT_EQ (dial->makeWords().status, "HELD");
        dial->updateTooltip();
        EXPECT_TRUE (dial->createComponentSnapshot (dial->getLocalBounds()).isValid());
    }
}

TEST_F (TimeOfDayDialTest, theSurfaceLightsTheHourTheDialShowsWhenAPeerShiftsBeyondAYear)
{
    show (session);
    const auto locked = utcMinute();

    // Each of these reads as a year either way, and 365 whole days leave the time of day at 23:30.
    // Without the limit, 8761.5 would show 01:00.
    for (const auto shift : { 1.0e5, -1.0e5, 8761.5, 1.0e30, -1.0e30 })
    {
        SCOPED_TRACE (juce::String (shift).toStdString());
        session.getMap().setProperty (ids::sunClockShiftHours, shift, nullptr);
        session.getMap().setProperty (ids::sunClockLockedMinute, locked, nullptr);

        // The surface draws the renderer's copy of the set, whose sun turns 15 degrees an hour
        const auto surface = gd_touchfield::effectiveLighting (field->getRendererLightingParams(), (std::int64_t) utcMs);
        const auto words = dial->makeWords().time;
        const auto dialHour = words.upToFirstOccurrenceOf (":", false, false).getIntValue()
                            + words.fromFirstOccurrenceOf (":", false, false).getIntValue() / 60.0f;
        EXPECT_EQ (words, "23:30");
        // 23:30 is 23.5 hours, so the sun must stand at 352.5 degrees. A surface that limited the
        // shift differently from the dial would miss this.
        EXPECT_FLOAT_EQ (surface.alSunAngle, 15.0f * dialHour) << "the dial shows " << words;
    }
}

TEST_F (TimeOfDayDialTest, aLockedMinuteFromAPeerBeyondTheIntRangeReadsAsTheNearestInt)
{
    show (session);
    constexpr auto highest = std::numeric_limits<int>::max();
    constexpr auto lowest = std::numeric_limits<int>::min();

    // The values come in as a double, an int64 and a string, since a stored property can have any
    // of these types; the string is read as its number.
    const struct { juce::var stored; juce::int64 read; } cases[] {
        { 1.0e20, highest },
        { -1.0e20, lowest },
        { (juce::int64) 1 << 40, highest },             // a plain cast drops its high bits: 0, no lock at all
        { ((juce::int64) 1 << 32) + 5, highest },       // the same cast: minute 5 of 1970
        { -((juce::int64) 1 << 33), lowest },
        { "29000000", 29000000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored.toString().toStdString());
        session.getMap().setProperty (ids::sunClockLockedMinute, c.stored, nullptr);
        EXPECT_EQ (dial->getLockedMinute(), c.read);
        EXPECT_EQ (dial->makeWords().status, "LOCKED");
        dial->updateTooltip();
        EXPECT_TRUE (dial->createComponentSnapshot (dial->getLocalBounds()).isValid());
    }
}

TEST_F (TimeOfDayDialTest, aDoubleClickGoesBackToNowAtOnce)
{
    show (session);
    openPanel();
    // Locked 90 minutes ago and shifted 5 hours on, the dial stands 3.5 hours ahead, far enough
    // that a single click would start a travel.
    session.setSunClock (5.0f, utcMinute() - 90);

    // 80 ms apart, so the two presses count as a double click, the case clickClock waits to avoid.
    xdotool ({ "click", "--repeat", "2", "--delay", "80", "1" });
    tavo_test::runMessageLoopFor (settleMs);

    EXPECT_FALSE (dial->isGoingBackToNow());
    EXPECT_FALSE (session.getMap().hasProperty (ids::sunClockShiftHours));
    EXPECT_FALSE (session.getMap().hasProperty (ids::sunClockLockedMinute));
    EXPECT_EQ (dial->makeWords().status, "NOW");
}
