/*
 * Puts the toolkit's controls and icons into one real window, compares a snapshot with a stored
 * image, and then drives the controls with injected input. The fixture sends mouse, wheel and key
 * events to the window's peer, so they pass through the framework's own dispatch. Times come from
 * a counter that the helpers advance, which lets a test decide what counts as a double click.
 * Tests replace a control's callbacks with recorders and check both the value and the number of
 * reports. Work that the framework posts needs the message loop to run before it can be checked,
 * and the tests need a display.
 */
#include <GoldenImage.h>

#include <tavoui/IconButtons.h>
#include <tavoui/Icons.h>
#include <tavoui/InlineName.h>
#include <tavoui/Knob.h>
#include <tavoui/LayoutIds.h>
#include <tavoui/Scroller.h>
#include <tavoui/SegmentBar.h>
#include <tavoui/Switch.h>
#include <tavoui/TabStrip.h>
#include <tavoui/TavoLookAndFeel.h>
#include <tavoui/TextHelpers.h>
#include <tavoui/Theme.h>
#include <tavoui/VerticalSlider.h>

#include <TestSupport.h>
#include <gtest/gtest.h>

namespace toolkit_gallery_test
{
    using namespace tavoui;

    // A 16 pixel icon with 5 pixels on each side. A full row of 23 cells ends at 8 + 23 * 26 =
    // 606, within the window's 620.
    constexpr int iconCell = 26;
    constexpr int iconsPerRow = 23;

    // Every icon and every control of the toolkit in one window
    struct ToolkitGallery : juce::Component
    {
        IconButton dice { "dice" }, gear { "gear" }, toggled { "lock" };
        IconTextButton folder { "folder", "OPEN" };
        Switch off { "Sync" }, on { "Lights" };
        TabStrip tabs, iconTabs;
        tavo::ux::SegmentBar segments;
        tavo::ux::VerticalSlider slider;
        Knob smallKnob, largeKnob, amountKnob;
        InlineName name;
        juce::String nameText { "Kick 1" };
        Scroller scroller;
        // Declared after the scroller and owned by the gallery, so the scroller must not delete
        // it.
        juce::Component scrolled;

        ToolkitGallery()
        {
            for (auto* c : std::initializer_list<juce::Component*> { &dice, &gear, &toggled, &folder, &off, &on, &tabs, &iconTabs,
                                                                     &segments, &slider, &smallKnob, &largeKnob, &amountKnob,
                                                                     &name, &scroller })
                addAndMakeVisible (c);

            // The toggled look depends on the role, so both are set; role 2 is the one filled with
            // the accent when toggled.
            toggled.getProperties().set (ids::role, 2);
            toggled.setToggleState (true, juce::dontSendNotification);
            on.setOn (true);

            tabs.setTabs ({ "EDIT", "DEVICES", "ROOM 1" });
            std::vector<TabStrip::IconPainter> painters;
            // Each painter copies its icon name, because the painters live on after the loop
            // variable is gone.
            for (const juce::String icon : { "wave", "box" })
                painters.push_back ([icon] (juce::Graphics& g, juce::Rectangle<float> area) { drawIcon (g, icon, area); });
            iconTabs.setTabs ({ "SAMPLES", "INSTRUMENTS" }, std::move (painters));

            segments.labels = { "DIRECT", "DAW REC" };
            segments.outlined = true;

            slider.minValue = 0.0f;
            slider.maxValue = 1.0f;
            slider.defaultValue = 0.5f;
            slider.step = 0.1f;
            // Several tests start from this 0.8 and from the range and step above; changing them
            // moves their expected values as well as the golden image.
            slider.setValue (0.8f);

            const auto percent = [] (double v) { return formatPercent (v) + " %"; };
            smallKnob.setRange (0.0f, 1.0f, 0.5f, "Tone", percent, 0.0);
            // Set without a notification, since this is only the starting state. The test of the
            // disabled knob expects to find the 0.3 unchanged.
            smallKnob.getDial().setValue (0.3, juce::dontSendNotification);
            largeKnob.setRange (-1.0f, 1.0f, 0.0f, "Pan", percent, 0.0);
            largeKnob.setDialStyle (56.0f, 4.0f, juce::Colour (0xff36a3ff));
            largeKnob.getDial().setValue (0.4, juce::dontSendNotification);
            largeKnob.setMarks ({ { 0.2f, 1.0f, 0xffffa900, true }, { -0.3f, 0.5f, 0xff0fff9a, true } });
            amountKnob.setRange (0.0f, 1.0f, 0.0f, "Amount", percent, 0.0);
            amountKnob.setAmountMode (true);
            amountKnob.onCaptionClick = [] {};

            // The control asks for its text through this function and hands an edit back through
            // the next one, so nameText is the owner's copy and changes only on a commit.
            name.getText = [this] { return nameText; };
            name.onCommit = [this] (const juce::String& text) { nameText = text; };

            scrolled.setSize (10, 10);
            // The false leaves ownership with the gallery. The content asks for 400 pixels of
            // height, more than the 100 given to the scroller, so the gallery shows it with a
            // scrollbar.
            scroller.setViewedComponent (&scrolled, false);
            scroller.heightForWidth = [] (int) { return 400; };
        }

        void resized() override
        {
            // Rounds the division up: 23 icons give 45 / 23 = 1 row, 24 give 46 / 23 = 2.
            // Everything below is placed from this, so new icons can push the controls down.
            const auto iconRows = (iconNames().size() + iconsPerRow - 1) / iconsPerRow;
            auto y = 8 + iconRows * iconCell + 8;

            dice.setBounds (8, y, 28, 28);
            gear.setBounds (40, y, 28, 28);
            toggled.setBounds (72, y, 28, 28);
            folder.setBounds (104, y, 96, 28);
            off.setBounds (212, y + 4, 90, 20);
            on.setBounds (306, y + 4, 110, 20);
            segments.setBounds (424, y + 2, 160, 24);

            y += 36;
            tabs.setBounds (8, y, 200, 30);
            iconTabs.setBounds (216, y, 200, 30);
            name.setBounds (424, y + 4, 120, 22);

            y += 40;
            slider.setBounds (8, y, 20, 112);
            smallKnob.setBounds (40, y, 60, 60);
            largeKnob.setBounds (110, y, 70, 100);
            amountKnob.setBounds (190, y, 60, 60);
            scroller.setBounds (540, y, 60, 100);
        }

        // The free space between the amount knob, which ends at x 250, and the scroller, which
        // starts at 540. It follows the slider's y, so it moves with the rows above it.
        juce::Rectangle<float> drawingArea() const
        {
            return { 270.0f, (float) slider.getY(), 260.0f, 100.0f };
        }

        void paint (juce::Graphics& g) override
        {
            g.fillAll (palette[1]);

            g.setColour (palette[6]);
            // The remainder gives the column and the quotient the row. Index 24 falls in column 1
            // of row 1 and is drawn at 8 + 26 + 5 = 39 both across and down.
            for (int i = 0; i < iconNames().size(); ++i)
                drawIcon (g, iconNames()[i], juce::Rectangle<float> ((float) (8 + (i % iconsPerRow) * iconCell + 5),
                                                                     (float) (8 + (i / iconsPerRow) * iconCell + 5), 16.0f, 16.0f));

            const auto area = drawingArea();
            // These helpers are drawn directly because no control in the gallery stands for them;
            // each gets its own offset within the area, so they do not overlap.
            drawDiceIcon (g, { area.getX(), area.getY(), 24.0f, 24.0f }, palette[6], { true, palette[0] });
            drawDiceIcon (g, { area.getX() + 30.0f, area.getY(), 16.0f, 16.0f }, juce::Colours::white, {});
            drawEyeGlyph (g, { area.getX() + 56.0f, area.getY(), 24.0f, 24.0f }, false);
            drawEyeGlyph (g, { area.getX() + 86.0f, area.getY(), 24.0f, 24.0f }, true);

            const auto pill = juce::Rectangle<float> (area.getX(), area.getY() + 34.0f, 90.0f, 24.0f);
            paintOverlayPill (g, pill);
            g.setColour (palette[6]);
            g.setFont (font (3, false));
            g.drawText (formatPercent (0.125) + " %", pill, juce::Justification::centred);

            const auto guides = juce::Rectangle<float> (area.getX() + 120.0f, area.getY(), 100.0f, 90.0f);
            g.setColour (palette[5]);
            g.drawRect (guides);
            drawCentreGuides (g, guides, 6.0f, palette[6], true, true);
        }
    };

    struct ToolkitGalleryTest : testing::Test
    {
        TavoLookAndFeel lookAndFeel;
        std::unique_ptr<ToolkitGallery> gallery;
        // The time stamped on injected events. It moves only when a helper or a test adds to it,
        // so the gaps between clicks do not depend on how fast the machine runs.
        juce::int64 eventTime = 0;

        void SetUp() override
        {
            // Skipping returns from SetUp and leaves out the test body, but TearDown still runs;
            // gallery is then null, and resetting it does nothing.
            if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
                GTEST_SKIP() << "needs a display";

            // Set before the gallery is made, so its controls see this look from their
            // construction on.
            juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
            gallery = std::make_unique<ToolkitGallery>();
            gallery->setBounds (40, 40, 620, 300);
            // Gives the gallery a native window and with it the peer through which all the input
            // below is sent.
            gallery->addToDesktop (0);
            gallery->setVisible (true);
            gallery->toFront (true);
            // Waits up to two seconds for the process to come to the front, since the tests that
            // type need keyboard focus.
            tavo_test::runMessageLoopUntil ([] { return juce::Process::isForegroundProcess(); }, 2000);
            eventTime = juce::Time::currentTimeMillis();
        }

        void TearDown() override
        {
            // Lets messages that are still pending arrive while the components they belong to
            // exist.
            tavo_test::runMessageLoopFor (20);
            juce::ModifierKeys::currentModifiers = {};
            // The controls go first, then the default look is taken back, and only afterwards is
            // the lookAndFeel member destroyed.
            gallery.reset();
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        }

        // The peer takes positions relative to the window, which the gallery fills, so a point in
        // a control has to be converted to gallery coordinates.
        juce::Point<float> at (juce::Component& c, float x, float y)
        {
            return gallery->getLocalPoint (&c, juce::Point<float> (x, y));
        }

        juce::Point<float> dialCentre (Knob& knob)
        {
            auto& dial = knob.getDial();
            return at (dial, (float) dial.getWidth() / 2.0f, (float) dial.getHeight() / 2.0f);
        }

        // Sends one raw mouse state, not a named action. The framework compares it with the state
        // before: a button newly held is a press, a move with it held is a drag, and a button no
        // longer held is a release.
        void mouse (juce::Point<float> position, juce::ModifierKeys mods, int gapMs = 20)
        {
            eventTime += gapMs;
            // Keys held come from the keyboard's own state, which the injected event stands for here
            juce::ModifierKeys::currentModifiers = mods;
            gallery->getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, mods,
                                                  juce::MouseInputSource::defaultPressure,
                                                  juce::MouseInputSource::defaultOrientation, eventTime);
        }

        // Press and drag send the same thing and differ only in what came before. The names serve
        // the reader of a test. A release keeps the extra keys but drops the button.
        void press (juce::Point<float> p, int extraMods = 0)   { mouse (p, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | extraMods)); }
        void drag (juce::Point<float> p, int extraMods = 0)    { mouse (p, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | extraMods)); }
        void release (juce::Point<float> p, int extraMods = 0) { mouse (p, juce::ModifierKeys (extraMods)); }

        void click (juce::Point<float> p, int extraMods = 0)
        {
            press (p, extraMods);
            release (p, extraMods);
        }

        // The second press comes 40 ms after the first at the same place, close enough for the
        // framework to count two clicks.
        void doubleClick (juce::Point<float> p)
        {
            click (p);
            click (p);
        }

        void wheel (juce::Point<float> p, float deltaY, int extraMods = 0)
        {
            mouse (p, juce::ModifierKeys (extraMods), 300);   // a move first, so the wheel lands on the right component
            // Only the vertical delta is set; the flags for reversed, smooth and inertial
            // scrolling stay off, as for an ordinary wheel.
            juce::MouseWheelDetails details { 0.0f, deltaY, false, false, false };
            eventTime += 20;
            juce::ModifierKeys::currentModifiers = juce::ModifierKeys (extraMods);
            gallery->getPeer()->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, p, eventTime, details);
        }

        // The editor answers Return and Escape through a message of its own
        void key (const juce::KeyPress& k)
        {
            // The peer passes the key to whichever component has the focus, so a test that types
            // has to wait for the editor's focus first.
            gallery->getPeer()->handleKeyPress (k);
            tavo_test::runMessageLoopFor (20);
        }

        void typeText (const juce::String& text)
        {
            for (auto c : text)
                key (juce::KeyPress ((int) c, 0, c));
        }
    };

    TEST_F (ToolkitGalleryTest, showsEveryIconAndControlAsTheGoldenImage)
    {
        // Gives posted layout and repaint work time to finish before the picture is taken.
        tavo_test::runMessageLoopFor (50);
        // The scale of 1 keeps the picture at the gallery's own 620 by 300 pixels, whatever the
        // scaling of the display.
        const auto shot = gallery->createComponentSnapshot (gallery->getLocalBounds(), true, 1.0f);
        EXPECT_TRUE (tavo_test::matchesGolden (shot, "tavoui", "toolkit-gallery"));
    }

    TEST_F (ToolkitGalleryTest, clickingTheSelectedTabDoesNothingAndAnotherSelectsIt)
    {
        auto& tabs = gallery->tabs;
        std::vector<int> reported;
        tabs.onTabSelected = [&] (int i) { reported.push_back (i); };

        click (at (tabs, 30, 15));   // tab 0, already selected
        EXPECT_TRUE (reported.empty());

        // x 100 lies in the second tab. The strip changes its own selection here and then reports
        // it, unlike the segment bar below.
        click (at (tabs, 100, 15));
        EXPECT_EQ (reported, std::vector<int> { 1 });
        EXPECT_EQ (tabs.selected, 1);

        click (at (tabs, 100, 15));
        EXPECT_EQ (reported.size(), 1u);
    }

    TEST_F (ToolkitGalleryTest, segmentPressReportsButTheOwnerSelects)
    {
        auto& bar = gallery->segments;
        std::vector<int> reported;
        bar.onSelect = [&] (int i) { reported.push_back (i); };

        // Ten pixels from the right edge is inside the last of the two segments, index 1.
        click (at (bar, (float) bar.getWidth() - 10.0f, 12));
        EXPECT_EQ (reported, std::vector<int> { 1 });
        // The bar only reports the press. An owner that wants the segment to appear selected has
        // to set selected itself.
        EXPECT_EQ (bar.selected, 0);
    }

    TEST_F (ToolkitGalleryTest, switchTogglesOnlyOnAReleaseInsideAnEnabledSwitch)
    {
        auto& sw = gallery->off;
        std::vector<bool> reported;
        sw.onChange = [&] (bool state) { reported.push_back (state); };

        click (at (sw, 10, 10));
        EXPECT_EQ (reported, std::vector<bool> { true });

        press (at (sw, 10, 10));
        // The switch is 20 pixels high, so y 40 is well below it.
        drag (at (sw, 10, 40));
        release (at (sw, 10, 40));   // dragged off before the release
        EXPECT_EQ (reported.size(), 1u);

        sw.setEnabled (false);
        click (at (sw, 10, 10));
        EXPECT_EQ (reported.size(), 1u);
        // Still on from the first click: neither the release outside nor the click while disabled
        // has changed it.
        EXPECT_TRUE (sw.on);
    }

    TEST_F (ToolkitGalleryTest, sliderFineDragDoubleClickAndWheel)
    {
        auto& slider = gallery->slider;
        auto gestureEnds = 0;
        slider.onGestureEnd = [&] { ++gestureEnds; };

        // Shift-drag: 0.01 per pixel upwards, whatever the step, from where the value was
        const auto handle = at (slider, 10.0f, slider.yForValue (0.8f));
        press (handle, juce::ModifierKeys::shiftModifier);
        // A plain press would move the handle to the pointer, while a press with shift only takes
        // hold of the value.
        EXPECT_FLOAT_EQ (slider.value, 0.8f);   // a fine press moves nothing
        drag (handle.translated (0, -7), juce::ModifierKeys::shiftModifier);
        EXPECT_NEAR (slider.value, 0.87f, 1.0e-5f);
        // Measured from the press and not from the last position: 13 pixels below the start gives
        // 0.80 - 0.13 = 0.67. Neither result is rounded to the step of 0.1.
        drag (handle.translated (0, 13), juce::ModifierKeys::shiftModifier);
        EXPECT_NEAR (slider.value, 0.67f, 1.0e-5f);
        release (handle.translated (0, 13), juce::ModifierKeys::shiftModifier);
        // The whole drag, both moves included, counts as one gesture.
        EXPECT_EQ (gestureEnds, 1);

        // A double click restores the default
        const auto middle = at (slider, 10.0f, 30.0f);
        // The single presses inside a double click may move the value on their own, so only the
        // final value is checked.
        doubleClick (middle);
        EXPECT_NEAR (slider.value, 0.5f, 1.0e-5f);

        // The wheel steps by the slider's step, or by 0.01 with shift
        const auto ends = gestureEnds;
        wheel (middle, 0.2f);
        EXPECT_NEAR (slider.value, 0.6f, 1.0e-5f);
        wheel (middle, -0.2f);
        wheel (middle, -0.2f);
        // From 0.5 the wheel went up to 0.6 and then down twice to 0.4. The delta of 0.2 moves the
        // value by one step of 0.1, not by its own size.
        EXPECT_NEAR (slider.value, 0.4f, 1.0e-5f);
        wheel (middle, 0.2f, juce::ModifierKeys::shiftModifier);
        EXPECT_NEAR (slider.value, 0.41f, 1.0e-5f);
        // Each of the four wheel moves ends a gesture of its own.
        EXPECT_EQ (gestureEnds, ends + 4);
    }

    TEST_F (ToolkitGalleryTest, aDisabledSliderMovesForNoGesture)
    {
        auto& slider = gallery->slider;
        std::vector<float> heard;
        auto gestureEnds = 0;
        slider.onValueChange = [&] (float v) { heard.push_back (v); };
        slider.onGestureEnd = [&] { ++gestureEnds; };
        slider.setEnabled (false);

        const auto middle = at (slider, 10.0f, 30.0f);
        for (const auto mods : { 0, (int) juce::ModifierKeys::shiftModifier })
        {
            press (middle, mods);
            drag (middle.translated (0, 20), mods);
            release (middle.translated (0, 20), mods);
        }
        // Moves the event time on, so the double click is not counted as a continuation of the
        // presses just made.
        eventTime += 2000;
        doubleClick (middle);
        wheel (middle, 0.2f);
        wheel (middle, -0.2f, juce::ModifierKeys::shiftModifier);

        EXPECT_FLOAT_EQ (slider.value, 0.8f);
        EXPECT_TRUE (heard.empty());
        EXPECT_EQ (gestureEnds, 0);

        // A drag that began on an enabled slider still ends its gesture when the slider is disabled under it
        slider.setEnabled (true);
        // On the enabled slider a plain press moves the value at once, which gives the single
        // report. y 60 is near the middle of the 112 pixels and snaps to 0.5.
        press (middle.translated (0, 30));
        ASSERT_EQ (heard.size(), 1u);
        EXPECT_NEAR (slider.value, 0.5f, 1.0e-5f);
        slider.setEnabled (false);
        drag (middle.translated (0, 50));
        release (middle.translated (0, 50));
        EXPECT_EQ (heard.size(), 1u);
        // The end is reported although the drag after disabling moved nothing, so an owner that
        // waits for the end of a gesture is not left waiting.
        EXPECT_EQ (gestureEnds, 1);
    }

    TEST_F (ToolkitGalleryTest, amountDragReportsAnAmountPerPixelWithThePointerUnbounded)
    {
        auto& knob = gallery->amountKnob;
        std::vector<float> drags;
        auto ends = 0;
        knob.onAmountDrag = [&] (float d) { drags.push_back (d); };
        knob.onGestureEnd = [&] { ++ends; };
        auto source = juce::Desktop::getInstance().getMainMouseSource();

        struct Case { int mods; float expected; };
        for (const auto& c : { Case { 0, 0.5f }, Case { juce::ModifierKeys::ctrlModifier, 0.125f } })
        {
            drags.clear();
            const auto centre = dialCentre (knob);
            press (centre, c.mods);
            // Unbounded movement lets the drag go on past the edge of the screen. It has to last
            // exactly from press to release, or the pointer would stay captured afterwards.
            EXPECT_TRUE (source.isUnboundedMouseMovementEnabled());
            drag (centre.translated (0, -30), c.mods);
            drag (centre.translated (0, -75), c.mods);
            ASSERT_FALSE (drags.empty());
            // The report is the total since the press: 75 pixels at 1/150 each give 0.5. The
            // distance since the previous event, 45 pixels, would give only 0.3. With ctrl the
            // drag runs at a quarter of that speed, 75 / 600 = 0.125.
            EXPECT_FLOAT_EQ (drags.back(), c.expected);
            release (centre.translated (0, -75), c.mods);
            EXPECT_FALSE (source.isUnboundedMouseMovementEnabled());
        }

        EXPECT_EQ (ends, 2);
        EXPECT_DOUBLE_EQ (knob.getDial().getValue(), 0.0);   // the value itself never moved
    }

    TEST_F (ToolkitGalleryTest, aWholeStepKnobReportsOnlyWholeStepsFromWhereItsDragStarted)
    {
        auto& knob = gallery->smallKnob;
        knob.setRange (0.0f, 10.0f, 5.0f, "Steps", [] (double v) { return juce::String (v, 2); }, 0.0);
        knob.getDial().wholeSteps = true;
        // Starts off the whole numbers on purpose, to show what the steps are counted from.
        knob.getDial().setValue (3.25, juce::dontSendNotification);
        std::vector<double> heard;
        knob.onValueChange = [&] (double v) { heard.push_back (v); };

        const auto centre = dialCentre (knob);
        press (centre);
        // Moves one pixel at a time and lets the message loop run in between, so a value between
        // two steps would have many chances to be reported.
        for (int dy = 1; dy <= 60; ++dy)
        {
            drag (centre.translated (0, (float) -dy), 0);
            tavo_test::runMessageLoopFor (1);
        }
        release (centre.translated (0, -60));
        tavo_test::runMessageLoopFor (20);

        ASSERT_FALSE (heard.empty());
        // Shows that the drag moved the knob at all; the rounding checks would also hold for a
        // value that stayed at 3.25.
        EXPECT_GT (knob.getDial().getValue(), 3.25);
        // Steps count from the start of the drag, so 4.25 and 5.25 pass, while 4.0 would fail with
        // a difference of 0.75.
        for (const auto v : heard)
            EXPECT_NEAR (v - 3.25, std::round (v - 3.25), 1.0e-9) << v;
        EXPECT_NEAR (knob.getDial().getValue() - 3.25, std::round (knob.getDial().getValue() - 3.25), 1.0e-9);
    }

    TEST_F (ToolkitGalleryTest, aDisabledKnobTakesNoTypedValueNorAnyDrag)
    {
        auto& knob = gallery->smallKnob;
        auto& amountKnob = gallery->amountKnob;
        std::vector<double> values;
        std::vector<float> amounts;
        auto edits = 0, ends = 0, amountDoubleClicks = 0;
        // Both knobs report into the same recorders, so one set of checks at the end covers them
        // both.
        for (auto* k : { &knob, &amountKnob })
        {
            k->onValueChange = [&] (double v) { values.push_back (v); };
            k->onGestureEnd = [&] { ++ends; };
            k->setEnabled (false);
        }
        knob.getDial().wholeSteps = true;
        amountKnob.onAmountEdit = [&] (float) { ++edits; };
        amountKnob.onAmountDrag = [&] (float d) { amounts.push_back (d); };
        amountKnob.onAmountDoubleClick = [&] (const juce::MouseEvent&) { ++amountDoubleClicks; };
        auto source = juce::Desktop::getInstance().getMainMouseSource();

        // A click on the value text opens no editor
        click (at (knob, 30, 42));
        tavo_test::runMessageLoopFor (20);
        EXPECT_FALSE (knob.getValueEditor().isVisible());

        // A plain or a fine drag moves nothing
        for (const auto mods : { 0, (int) juce::ModifierKeys::shiftModifier })
        {
            const auto centre = dialCentre (knob);
            press (centre, mods);
            drag (centre.translated (0, -10), mods);
            drag (centre.translated (0, -40), mods);
            release (centre.translated (0, -40), mods);
        }
        // Still the value that the gallery set at the start.
        EXPECT_DOUBLE_EQ (knob.getDial().getValue(), 0.3);

        // An amount knob neither starts an amount drag nor answers a double click
        eventTime += 2000;
        const auto centre = dialCentre (amountKnob);
        press (centre);
        // Unbounded movement is what marks a started amount drag, so it must stay off here even
        // while the button is held.
        EXPECT_FALSE (source.isUnboundedMouseMovementEnabled());
        drag (centre.translated (0, -75));
        release (centre.translated (0, -75));
        eventTime += 2000;
        doubleClick (centre);

        // Runs the loop before the checks, so a report that was only posted would be heard as
        // well.
        tavo_test::runMessageLoopFor (20);
        EXPECT_TRUE (values.empty());
        EXPECT_TRUE (amounts.empty());
        EXPECT_EQ (edits, 0);
        EXPECT_EQ (amountDoubleClicks, 0);
        EXPECT_EQ (ends, 0);
    }

    TEST_F (ToolkitGalleryTest, inlineNameCommitsOnReturnAndKeepsItsTextOnEscape)
    {
        auto& name = gallery->name;
        auto commits = 0;
        // Replaces the gallery's own handler, so it has to store the text itself; the control
        // reads its name back from nameText.
        name.onCommit = [&] (const juce::String& text)
        {
            ++commits;
            gallery->nameText = text;
        };

        doubleClick (at (name, 30, 11));
        ASSERT_TRUE (name.isEditing());
        // Focus can arrive later than the editor. Keys sent before that would miss it.
        ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return name.getEditor().hasKeyboardFocus (false); }, 2000));
        // The whole name is selected when editing starts, so typing replaces it instead of adding
        // to it.
        EXPECT_EQ (name.getEditor().getHighlightedText(), "Kick 1");

        typeText ("Snare");
        key (juce::KeyPress (juce::KeyPress::escapeKey));
        // The editor hands Return and Escape on through a posted message: on a busy machine it comes later
        EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return ! name.isEditing(); }, 2000));
        // Leaves time for a late commit, for example one caused by the closing editor losing its
        // focus, before checking that there was none.
        tavo_test::runMessageLoopFor (100);
        EXPECT_EQ (commits, 0);
        EXPECT_EQ (gallery->nameText, "Kick 1");

        eventTime += 2000;   // a new double click, not the third and fourth clicks of the last
        doubleClick (at (name, 30, 11));
        ASSERT_TRUE (name.isEditing());
        ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return name.getEditor().hasKeyboardFocus (false); }, 2000));
        typeText ("Snare");
        key (juce::KeyPress (juce::KeyPress::returnKey));
        EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return commits > 0 && ! name.isEditing(); }, 2000));
        // Exactly one: closing the editor after Return must not commit a second time.
        EXPECT_EQ (commits, 1);
        EXPECT_EQ (gallery->nameText, "Snare");
    }

    TEST_F (ToolkitGalleryTest, aDisabledInlineNameOpensNoEditor)
    {
        auto& name = gallery->name;
        auto commits = 0;
        name.onCommit = [&] (const juce::String&) { ++commits; };
        name.setEnabled (false);

        doubleClick (at (name, 30, 11));
        tavo_test::runMessageLoopFor (20);
        EXPECT_FALSE (name.isEditing());
        // With no editor open, Return has nothing to commit.
        key (juce::KeyPress (juce::KeyPress::returnKey));
        tavo_test::runMessageLoopFor (20);
        EXPECT_EQ (commits, 0);

        name.setEnabled (true);
        eventTime += 2000;
        doubleClick (at (name, 30, 11));
        // The same point opens the editor once the name is enabled, which shows that the earlier
        // click failed because of the disabled state and not because it missed.
        EXPECT_TRUE (name.isEditing());
    }

    TEST_F (ToolkitGalleryTest, scrollerGivesItsContentTheWidthLeftBesideTheScrollbar)
    {
        auto& scroller = gallery->scroller;
        // The content is 400 high in a viewport of 100, so a scrollbar is needed and takes 8 of
        // the 60 pixels, leaving 52.
        EXPECT_EQ (gallery->scrolled.getBounds(), juce::Rectangle<int> (0, 0, 60 - 8, 400));

        std::vector<int> asked;
        scroller.heightForWidth = [&] (int w) { asked.push_back (w); return 200; };
        scroller.setSize (60, 300);
        // The content now asks for 200 and fits into 300, so it gets the full width of 60. It is
        // also stretched to the 300 of the viewport, because fillViewport is on.
        EXPECT_EQ (gallery->scrolled.getBounds(), juce::Rectangle<int> (0, 0, 60, 300));
        // Setting this field alone changes nothing until fitContent() lays the content out again;
        // the content then keeps the 200 it asked for.
        scroller.fillViewport = false;
        scroller.fitContent();
        EXPECT_EQ (gallery->scrolled.getHeight(), 200);
        // Keeps the 8 pixels free even though no scrollbar is needed, so the width is 52 again.
        // The height has to be asked for at that same width, since wrapped content may need more
        // room when it is narrower.
        scroller.reserveScrollbar = true;
        scroller.fitContent();
        EXPECT_EQ (gallery->scrolled.getWidth(), 52);
        EXPECT_EQ (asked.back(), 52);
    }

    TEST_F (ToolkitGalleryTest, iconButtonSpinEndsAndStopsItsTimer)
    {
        auto& dice = gallery->dice;
        // Started directly, without a click, so only the run of the animation is tested.
        dice.startSpin();
        EXPECT_TRUE (dice.isSpinning());
        // The spin has to end by itself while the message loop runs. The two seconds are only an
        // upper limit, and the wait ends as soon as the condition holds.
        EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return ! dice.isSpinning(); }, 2000));
    }
}
