// The chrome's small widgets as they paint and what they say: the help badge, the gesture-marker button, the
// session wait card's texts and sizes, and a gallery of the chrome held to a golden image.

#include "ChromeTestSupport.h"

#include <GoldenImage.h>
#include <gd_touchfield/TouchField.h>
#include <tavoui/TavoLookAndFeel.h>
#include <tavoui/Theme.h>
#include <ui/chrome/GesturePictoButton.h>
#include <ui/chrome/HelpButton.h>
#include <ui/chrome/MapSizeButton.h>
#include <ui/chrome/ModeSwitch.h>
#include <ui/chrome/SessionWaitPopup.h>
#include <ui/chrome/TimeOfDayDial.h>
#include <ui/chrome/ZoomWidget.h>

using namespace chrome_test;

namespace
{
    struct ChromePaintTest : testing::Test
    {
        // Set before a test makes its widgets and taken back in TearDown(), which runs before the
        // fixture's member is destroyed; the global default would otherwise point to a dead
        // object.
        void SetUp() override       { juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel); }
        void TearDown() override    { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

        // The snapshot is at scale 1, so a component's own coordinates are the pixel coordinates
        // the tests read. It needs no window.
        static juce::Image paintOf (juce::Component& c)
        {
            return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
        }

        // Allows each channel to differ by up to 7 of 255, to leave room for antialiasing and
        // blending; alpha is not compared.
        static bool near (juce::Colour a, juce::Colour b)
        {
            return std::abs (a.getRed() - b.getRed()) < 8 && std::abs (a.getGreen() - b.getGreen()) < 8
                && std::abs (a.getBlue() - b.getBlue()) < 8;
        }

        tavoui::TavoLookAndFeel lookAndFeel;
    };
}

TEST_F (ChromePaintTest, aHelpButtonOf26PxWearsABadgeOf572PxUntilHelpWasOpened)
{
    // 5.72 is 0.22 of 26. The same share of 16 would be 3.52, but 5 is expected, so small buttons
    // keep a badge of a minimum size.
    EXPECT_FLOAT_EQ (HelpButton::badgeBounds (26.0f).getWidth(), 5.72f);
    EXPECT_FLOAT_EQ (HelpButton::badgeBounds (16.0f).getWidth(), 5.0f);

    HelpButton help;
    help.setSize (26, 26);
    const auto badgeCentre = HelpButton::badgeBounds (26.0f).getCentre().toInt();
    // The same pixel is read before and after setAttention(), so the colour found later can only
    // come from the badge.
    EXPECT_FALSE (near (paintOf (help).getPixelAt (badgeCentre.x, badgeCentre.y), tavoui::palette[9]));

    help.setAttention (true);
    const auto withBadge = paintOf (help);
    EXPECT_TRUE (near (withBadge.getPixelAt (badgeCentre.x, badgeCentre.y), tavoui::palette[9]));
    // About 5.7 px across: two pixels either side of the centre are in the dot, four are not
    for (const auto dx : { -2, 2 })
        EXPECT_TRUE (near (withBadge.getPixelAt (badgeCentre.x + dx, badgeCentre.y), tavoui::palette[9])) << dx;

    for (const auto dx : { -4, 4 })
        EXPECT_FALSE (near (withBadge.getPixelAt (badgeCentre.x + dx, badgeCentre.y), tavoui::palette[9])) << dx;
}

TEST_F (ChromePaintTest, theGestureMarkerButtonStartsOnAndTellsWhatAClickWillDo)
{
    GesturePictoButton pictos;
    pictos.setSize (26, 26);
    EXPECT_TRUE (pictos.getToggleState());
    EXPECT_EQ (pictos.getTooltip(), "Hide gesture markers on the mobile app");
    // Kept from before the click, to show below that the strike's colour is missing at the same
    // pixel while the button is on.
    const auto on = paintOf (pictos);

    pictos.triggerClick();
    // triggerClick() only posts the click; the message loop has to run before the state and the
    // tooltip change.
    tavo_test::runMessageLoopFor (20);
    EXPECT_FALSE (pictos.getToggleState());
    EXPECT_EQ (pictos.getTooltip(), "Show gesture markers on the mobile app");

    // The strike line from (7.5, 7.5) to (18.5, 18.5)
    const auto off = paintOf (pictos);
    EXPECT_TRUE (near (off.getPixelAt (8, 8), tavoui::palette[8]));
    EXPECT_FALSE (near (on.getPixelAt (8, 8), tavoui::palette[8]));

    MapSizeButton mapSize;
    EXPECT_EQ (mapSize.getTooltip(), "The map full size (everything else hidden) / back");
    EXPECT_FALSE (mapSize.getToggleState());
}

TEST_F (ChromePaintTest, theWaitCardSaysWhatItWaitsFor)
{
    struct Case
    {
        bool looking, full;
        // No value leaves the roomsEnabled callback unset, which is a different case from one that
        // returns false: the table expects the room wording for the former and the session wording
        // for the latter.
        std::optional<bool> rooms;
        // Steps done and steps in all; { 0, 0 } stands for no warm-up going on.
        std::pair<int, int> progress;
        const char* title;
        const char* bodyStart;
        int height;
    };

    // The rows also fix which state wins. Progress is the title when nothing is looked for, but
    // moves into the body during a search, and a full session overrides the search although
    // looking is true in those rows too.
    const Case cases[] = {
        { true,  false, {},    { 0, 0 }, "Looking for a session...", "joining one if TAVO is already running nearby", 64 },
        { true,  false, {},    { 2, 7 }, "Looking for a session...", "and preparing graphics 2 / 7 (first launch only)", 64 },
        { false, false, {},    { 3, 7 }, "Preparing graphics... 3 / 7", "first launch only, or after a graphics driver update", 64 },
        { true,  true,  true,  { 0, 0 }, "This room is full",
          "A room can hold up to 16 TAVO instances, one per MIDI channel, and 16 are already playing in room 4. Pick another room", 120 },
        { true,  true,  {},    { 0, 0 }, "This room is full", "A room can hold up to 16", 120 },
        { true,  true,  false, { 0, 0 }, "This session is full",
          "A session can hold up to 16 TAVO instances, one per MIDI channel, and 16 are already playing. Remove a TAVO", 120 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.title);
        SessionWaitPopup popup;
        popup.isLooking = [&] { return c.looking; };
        popup.isFull = [&] { return c.full; };
        popup.roomNumber = [] { return 4; };
        popup.warmupProgress = [&] { return c.progress; };

        // Left unset on purpose when the row has no value, so that the popup's own default is
        // tested.
        if (c.rooms.has_value())
            popup.roomsEnabled = [&] { return *c.rooms; };

        const auto texts = popup.currentTexts();
        EXPECT_EQ (texts.title, c.title);
        EXPECT_TRUE (texts.body.startsWith (c.bodyStart)) << texts.body;
        EXPECT_EQ (popup.measure ({}), juce::Point<int> (340, c.height));
    }
}

TEST_F (ChromePaintTest, theWaitCardShowsWhileWaitingFollowsAFillingSessionAndGoesForGoodWhenDone)
{
    // Counts its layouts, which shows whether the popup asks its parent to place it again when it
    // appears or changes height.
    struct Host : juce::Component
    {
        void resized() override     { ++layouts; }
        int layouts = 0;
    };

    Host host;
    host.setSize (400, 300);
    SessionWaitPopup popup;
    // Added without being made visible, so that it is the popup itself that has to appear.
    host.addChildComponent (popup);

    // The callbacks capture these by reference; changing one and letting the popup refresh plays a
    // change in the session.
    bool looking = false, full = false, done = false;
    std::pair<int, int> progress { 0, 0 };
    int finished = 0;
    popup.isLooking = [&] { return looking; };
    popup.isFull = [&] { return full; };
    popup.warmupProgress = [&] { return progress; };
    popup.isDone = [&] { return done; };
    popup.onFinished = [&] { ++finished; };

    // Runs the message loop for four refresh intervals, so at least one refresh should have seen
    // the new values.
    const auto settle = [] { tavo_test::runMessageLoopFor (4 * SessionWaitPopup::refreshIntervalMs); };

    settle();
    EXPECT_FALSE (popup.isVisible()) << "OpenGL off and a place in the session: nothing to wait for";

    looking = true;
    settle();
    EXPECT_TRUE (popup.isVisible());
    const auto layouts = host.layouts;
    EXPECT_GT (layouts, 0);

    full = true;
    settle();
    EXPECT_GT (host.layouts, layouts) << "the card grows to its full height";
    EXPECT_EQ (popup.measure ({}).y, 120);

    // Search and full state both end while the warm-up stands at 1 of 4, leaving that as the only
    // reason to stay visible.
    full = false;
    looking = false;
    progress = { 1, 4 };
    settle();
    EXPECT_TRUE (popup.isVisible()) << "still warming";

    progress = { 0, 0 };
    done = true;
    settle();
    EXPECT_FALSE (popup.isVisible());
    // Several refreshes may have seen isDone return true by now, yet the end is told once.
    EXPECT_EQ (finished, 1);

    // Being done is final: the popup neither comes back for a new search nor calls onFinished
    // again, even with isDone false once more.
    looking = true;
    done = false;
    settle();
    EXPECT_FALSE (popup.isVisible()) << "hidden for good";
    EXPECT_EQ (finished, 1);
}

TEST_F (ChromePaintTest, chromeGallery)
{
    // EST5 is five hours behind UTC with no daylight saving, so the dial paints the same local
    // time on every machine. tzset() makes the change take effect.
    setenv ("TZ", "EST5", 1);
    tzset();

    SurfaceSession session;
    gd_touchfield::TouchField field (session);
    RecordingOverlay overlay;

    // Filled with one opaque colour, so that translucent and antialiased edges blend against a
    // known background. It is declared before the widgets and so outlives its children.
    struct Gallery : juce::Component
    {
        void paint (juce::Graphics& g) override     { g.fillAll (juce::Colour (0xff303036)); }
    } gallery;

    gallery.setSize (560, 200);

    HelpButton help;
    help.setAttention (true);
    HelpButton helpSeen;
    GesturePictoButton pictosOn, pictosOff;
    pictosOff.setToggleState (false, juce::dontSendNotification);
    MapSizeButton mapSize, mapSizeOn;
    mapSizeOn.setToggleState (true, juce::dontSendNotification);
    // Both start alike; only the second is unlocked further down, so the image holds both states.
    ModeSwitch locked (overlay), unlocked (overlay);

    int x = 10;

    // A step of 34 leaves 8 px between the 26 px widgets. The eighth starts at 248 and ends at
    // 274, clear of the dial at 320.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &help, &helpSeen, &pictosOn, &pictosOff, &mapSize,
                                                                        &mapSizeOn, &locked, &unlocked })
    {
        gallery.addAndMakeVisible (c);
        c->setBounds (x, 10, 26, 26);
        x += 34;
    }

    // A clock held by hand, 10:10 local, shows its padlock badge
    const auto utcMs = (double) juce::Time (2026, 2, 11, 15, 10, 0, 0, false).toMilliseconds();
    // Both clock functions return constants, so the dial does not move between runs. juce::Time
    // counts months from 0, and its last argument false reads 15:10 as UTC, which is 10:10 in the
    // zone set above.
    TimeOfDayDial dial (field, session, TimeOfDayDial::Clock { [=] { return utcMs; }, [] { return 0.0; } });
    // The sun clock takes whole minutes since 1970, hence the division of the milliseconds by
    // 60000.
    session.setSunClock (0.0f, (juce::int64) (utcMs / 60000.0));
    gallery.addAndMakeVisible (dial);
    dial.anchor = { 320, 10 };
    dial.applyHoverWidth();

    ZoomWidget zoom (field);
    gallery.addAndMakeVisible (zoom);
    zoom.setBounds (350, 10, 164, 32);

    // roomsEnabled stays unset, which gives the room wording; the bounds below are the 340 x 120
    // that a full card measures.
    SessionWaitPopup popup;
    popup.isFull = [] { return true; };
    popup.roomNumber = [] { return 3; };
    gallery.addAndMakeVisible (popup);
    popup.setBounds (10, 60, 340, 120);

    unlocked.unlockWithFlash();
    tavo_test::runMessageLoopFor ((int) ModeSwitch::flashMs + 150);    // the flash has faded

    EXPECT_TRUE (tavo_test::matchesGolden (paintOf (gallery), "plugin", "chrome-gallery"));
    unsetenv ("TZ");
    tzset();
}
