// The pad on a real touch field of a real session: what it draws and publishes, how it animates under an injected
// clock, and the MIDI bytes its gestures send to the peer that owns its PLUGIN.

#include "TouchFieldTestSupport.h"

#include <gd_networking/MidiMessage.h>
#include <gd_touchfield/Pad.h>

#include <TestSupport.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
    using namespace touchfield_test;
    using gd_touchfield::Pad;
    using gd_touchfield::PadSnapshot;
    using gd_touchfield::TouchField;

    /** The widget nodes with a pipelineId of their own on every gesture zone that has none, as the map asks. */
    juce::String withPipelines (const juce::String& body)
    {
        // The fragment may hold several sibling nodes, while an XML document needs one root, so a
        // BODY element wraps it for parsing and is dropped again on the way out.
        auto root = juce::parseXML ("<BODY>" + body + "</BODY>");
        jassert (root != nullptr);
        // Ids are given in document order from 100, a parent before its children.
        // <TOUCH><UP/><DOWN/></TOUCH> becomes 100, 101 and 102. A pipeline that a test writes
        // itself must use an id outside this run, as the level test does with 9.
        int next = 100;

        // The lambda calls itself by name for the children, which needs a declared type: with auto
        // it could not refer to itself in its own body.
        std::function<void (juce::XmlElement&)> give = [&] (juce::XmlElement& e)
        {
            // A zone that brings its own pipelineId keeps it. UP and DOWN count as zones too, but
            // SHAKE_X and SHAKE_Y around them get no id.
            for (const auto* zone : { "TOUCH", "TOP", "BOTTOM", "LEFT", "RIGHT", "UP", "DOWN" })
                if (e.hasTagName (zone) && ! e.hasAttribute ("pipelineId"))
                    e.setAttribute ("pipelineId", next++);

            for (auto* child : e.getChildIterator())
                give (*child);
        };

        juce::String out;

        for (auto* child : root->getChildIterator())
        {
            give (*child);
            // Each top-level node is written without an XML header, so that the joined text is a
            // plain fragment again.
            out << child->toString (juce::XmlElement::TextFormat().withoutHeader().singleLine());
        }

        return out;
    }

    /** One session shown on a touch field of the given size (stretched: one map unit is the whole field). */
    struct ShownPads
    {
        // Builds the session from the body, then a field on the session's processor, and leaves an
        // empty send queue and a hand-driven clock behind. In stretch mode a 100 x 100 field makes
        // one map unit 100 px wide and 100 px high.
        ShownPads (const juce::String& body, int width, int height, int pluginId = 0)
            : session (withPipelines (body), pluginId), field (session.processor)
        {
            // The mode is set before the size, so that the layout following from setSize already
            // stretches the map.
            field.fitMode = TouchField::stretch;
            field.setSize (width, height);
            // Whatever the setup sent is dropped here, so a test's first takeMidi holds just what
            // its own gestures caused.
            session.processor.takeSent();
            EXPECT_FALSE (field.getComponents().empty()) << "the map did not load: " << body;

            // The clock lambda keeps a pointer to this object, so a ShownPads must stay where it
            // was built. Pads made by a later rebuild are not reached by this loop.
            for (const auto& [key, component] : field.getComponents())
                if (auto* p = dynamic_cast<Pad*> (component.get()))
                    p->clock = [this] { return nowMs; };
        }

        // Finds the pad by plugin id and widget id; an id that is not on the field makes at()
        // throw. Fetch the pad anew after a rebuild rather than keeping the reference.
        Pad& pad (int widgetId = 1)
        {
            auto* p = dynamic_cast<Pad*> (field.getComponents().at ({ session.processor.getPluginId(), widgetId }).get());
            jassert (p != nullptr);
            return *p;
        }

        /** The "/midi" bytes sent since the last call, each message as upper-case hex. */
        std::vector<juce::String> takeMidi()
        {
            // Taking empties the processor's whole queue, so messages on other addresses are lost
            // to later calls as well. Each MIDI message becomes bytes parted by spaces: note 36 on
            // channel nibble 2 at full velocity reads "92 24 7F".
            std::vector<juce::String> out;

            for (const auto& sent : session.processor.takeSent())
            {
                if (sent.message.getAddressText() != gd_networking::MidiMessage::addressText)
                    continue;

                // Every MIDI message must go to the session's own instance. A test in which a
                // bridge receives notes therefore needs its own reader that keeps the targets.
                EXPECT_EQ (sent.target, session.processor.getOwnUuid());
                const auto midi = gd_networking::MidiMessage::readMidiMessage (sent.message, 0);
                EXPECT_TRUE (midi.has_value()) << "a malformed /midi was sent";

                if (midi.has_value())
                    out.push_back (juce::String::toHexString (midi->getRawData(), midi->getRawDataSize()).toUpperCase());
            }

            return out;
        }

        // The time stamp handed over with each touch. It stays the same throughout; animations are
        // driven by nowMs instead.
        juce::Time at()     { return juce::Time (1000); }

        // The session is declared before the field because the field is constructed from its
        // processor. Members are destroyed in reverse, so the field and its pads go first and can
        // still send their note-offs.
        ShownSession session;
        TouchField field;
        // Milliseconds, moved forward by the tests. The start is beyond 1000 s on purpose of the
        // wrap: 5123456 ms is 5123.456 s, and a snapshot stamp holds that modulo 1000, about
        // 123.456.
        double nowMs = 5123456.0;
    };

    // Lets the expected messages be written as a braced list of literals that compares directly
    // with takeMidi's result.
    std::vector<juce::String> bytes (std::initializer_list<const char*> list)
    {
        return { list.begin(), list.end() };
    }

    //==============================================================================
    TEST (PadLook, defaultsAndColoursFollowThePadsProperties)
    {
        // One row of pad attributes with the look expected at rest and directly after a touch.
        struct LookCase
        {
            const char* name;
            const char* attributes;
            // ARGB. Without activeColour the active border takes the normal colour, and without
            // activeBgColour the active fill is the active colour at alpha 4C: colour 112233 alone
            // gives the fill 4C112233.
            juce::uint32 fill, border, activeFill, activeBorder;
            // In pixels. For the capped row, 0.3 of the 50 px height limits the border to 15 px;
            // that leaves an inner height of 35 px, and half of it, 17.5 px, limits the corner.
            float thickness, corner;
            // The effect numbers behind the texts. Surrounding blanks are ignored but case counts:
            // " shakyBorders " gives 7 and "ShakyBorders" gives 0. An absent attribute gives the
            // defaults 3 and 7, whereas an empty impactFx2 gives 0.
            int impactFx, impactFx2;
        };

        // 100 x 50 px at 100 px per map unit: border 0.005 gives 1 px (at least 1), corner 0 gives the 2 px minimum
        const LookCase cases[] = {
            { "no properties", "", 0x00000000, 0xFFFFFFFF, 0x4CFFFFFF, 0xFFFFFFFF, 1.0f, 2.0f, 3, 7 },
            { "active colour alone", R"(activeColour="ff2885ff")", 0x00000000, 0xFFFFFFFF, 0x4C2885FF, 0xFF2885FF, 1.0f, 2.0f, 3, 7 },
            { "all four", R"(colour="ff102030" activeColour="ff405060" bgColour="80000000" activeBgColour="ff00ff00")",
              0x80000000, 0xFF102030, 0xFF00FF00, 0xFF405060, 1.0f, 2.0f, 3, 7 },
            { "border and corner", R"(border="0.05" corner="0.1")", 0x00000000, 0xFFFFFFFF, 0x4CFFFFFF, 0xFFFFFFFF, 5.0f, 10.0f, 3, 7 },
            { "border capped at 0.3 of the short side", R"(border="0.4" corner="1")", 0x00000000, 0xFFFFFFFF, 0x4CFFFFFF, 0xFFFFFFFF, 15.0f, 17.5f, 3, 7 },
            { "impact texts", R"(impactFx=" shakyBorders " impactFx2="ShakyBorders")", 0x00000000, 0xFFFFFFFF, 0x4CFFFFFF, 0xFFFFFFFF, 1.0f, 2.0f, 7, 0 },
            { "impact squash", R"(impactFx="squashBounce" impactFx2="")", 0x00000000, 0xFFFFFFFF, 0x4CFFFFFF, 0xFFFFFFFF, 1.0f, 2.0f, 3, 0 },
            // Bad values: the defaults
            { "colour texts that are no hex", R"(colour="white" bgColour="#ff00zz00" activeColour="123456789")",
              0x00000000, 0xFFFFFFFF, 0x4CFFFFFF, 0xFFFFFFFF, 1.0f, 2.0f, 3, 7 },
            { "hash and 0x forms", R"(colour="#ff112233" bgColour="0x7f000000")", 0x7F000000, 0xFF112233, 0x4C112233, 0xFF112233, 1.0f, 2.0f, 3, 7 },
        };

        for (const auto& c : cases)
        {
            // A new session for every row, so no property or animation carries over to the next
            // one.
            ShownPads shown (juce::String ("<PAD widgetId=\"1\" width=\"1\" height=\"0.5\" ") + c.attributes + "><TOUCH note=\"36\"/></PAD>", 100, 100);
            auto& pad = shown.pad();
            // The pixel values in the table hold for this size alone, so a wrong layout ends the
            // test here instead of failing row after row.
            ASSERT_EQ (pad.getBounds(), juce::Rectangle<int> (0, 0, 100, 50)) << c.name;

            auto s = pad.getSnapshot();
            EXPECT_EQ (s.fillColour, c.fill) << c.name;
            EXPECT_EQ (s.borderColour, c.border) << c.name;
            EXPECT_FLOAT_EQ (s.borderThickness, c.thickness) << c.name;
            EXPECT_FLOAT_EQ (s.cornerRadius, c.corner) << c.name;
            EXPECT_EQ (s.impactFx, c.impactFx) << c.name;
            EXPECT_EQ (s.impactFx2, c.impactFx2) << c.name;
            EXPECT_TRUE (s.visible) << c.name;
            // The published rectangle is inset by half the border on each side, which puts it on
            // the middle of the stroke. A 15 px border gives x 7.5, width 85 and height 35.
            EXPECT_NEAR (s.bounds.getX(), c.thickness / 2, 1.0e-4f) << c.name;
            EXPECT_NEAR (s.bounds.getY(), c.thickness / 2, 1.0e-4f) << c.name;
            EXPECT_NEAR (s.bounds.getWidth(), 100 - c.thickness, 1.0e-4f) << c.name;
            EXPECT_NEAR (s.bounds.getHeight(), 50 - c.thickness, 1.0e-4f) << c.name;

            // Fully active right after a touch: the active colours
            pad.touchDown (0, 1.0f, { 50.0f, 25.0f }, shown.at());
            s = pad.getSnapshot();
            EXPECT_EQ (s.fillColour, c.activeFill) << c.name;
            EXPECT_EQ (s.borderColour, c.activeBorder) << c.name;
            EXPECT_EQ (s.activeAmount, 1.0f) << c.name;
            pad.touchReleased (0, { 50.0f, 25.0f }, shown.at());
        }
    }

    // A silent pad goes through shadeColour for both border and fill. The second pad checks that
    // infinities and NaN end in finite sizes.
    TEST (PadLook, silentShadesEveryColourAndNonFiniteSizesFallBack)
    {
        ShownPads shown (R"(<PAD widgetId="1" silent="1" colour="ffff0000" bgColour="ff0000ff"/>)"
                         R"(<PAD widgetId="2" y="0.5" height="0.5"/>)", 100, 100);
        const auto s = shown.pad().getSnapshot();
        EXPECT_EQ (s.borderColour, Pad::shadeColour (juce::Colour (0xFFFF0000)).getARGB());
        EXPECT_EQ (s.fillColour, Pad::shadeColour (juce::Colour (0xFF0000FF)).getARGB());
        // Pins the shade itself, since the two checks above would hold for any shadeColour: a
        // fifth of the saturation and three tenths of the brightness.
        EXPECT_EQ (Pad::shadeColour (juce::Colour (0xFFFF0000)), juce::Colour (0xFFFF0000).withMultipliedSaturation (0.2f).withMultipliedBrightness (0.3f));

        // The numbers are set on the tree as doubles, so the pad meets real infinities and a real
        // NaN and not a text it has to parse.
        auto node = shown.session.widgetNode (2);
        node.setProperty ("border", std::numeric_limits<double>::infinity(), nullptr);
        node.setProperty ("corner", std::numeric_limits<double>::quiet_NaN(), nullptr);
        node.setProperty ("crosshair", -std::numeric_limits<double>::infinity(), nullptr);
        // Refreshes the snapshot directly, so the checks below read the new values without running
        // the message loop.
        shown.pad (2).updateSnapshot();
        const auto bad = shown.pad (2).getSnapshot();
        // An infinite border falls back to the 1 px default; it is not treated as a very large
        // one, which the cap would have made 15 px on this 50 px high pad.
        EXPECT_FLOAT_EQ (bad.borderThickness, 1.0f);
        EXPECT_FLOAT_EQ (bad.cornerRadius, 2.0f);
        EXPECT_TRUE (std::isfinite (bad.ccLineWidth));
    }

    // The line is drawn in the white border colour over a black fill. A width of 10 map units is
    // 1000 px on a 100 px pad, so the whole pad must turn white; 1e30 must do the same and stay
    // finite.
    TEST (PadLook, aControllerLineWiderThanThePadCoversItHoweverHugeItsWidth)
    {
        for (const auto* crosshair : { "10", "1e30" })
        {
            ShownPads shown (juce::String (R"(<PAD widgetId="1" bgColour="ff000000" colour="ffffffff" crosshair=")") + crosshair
                             + R"("><TOUCH ccy="20"/></PAD>)", 100, 100);
            auto& pad = shown.pad();
            const auto picture = pad.createComponentSnapshot (pad.getLocalBounds());

            // Rows 10 and 90 lie well inside the 1 px border and far from the centre, so white
            // there can come from the controller line alone.
            EXPECT_EQ (picture.getPixelAt (50, 10).getBrightness(), 1.0f) << crosshair;
            EXPECT_EQ (picture.getPixelAt (50, 90).getBrightness(), 1.0f) << crosshair;
            EXPECT_TRUE (std::isfinite (pad.getSnapshot().ccLineWidth)) << crosshair;
        }
    }

    // A border of 0.04 is 4 px here. With LEFT as its one zone the pad leaves out the right side,
    // while the top border continues towards it.
    TEST (PadLook, aPadWithOnlyALeftEdgeIsDrawnOpenOnItsRight)
    {
        ShownPads shown (R"(<PAD widgetId="1" border="0.04" bgColour="ff000000" colour="ffffffff"><LEFT note="40"/></PAD>)", 100, 100);
        auto& pad = shown.pad();
        const auto picture = pad.createComponentSnapshot (pad.getLocalBounds());

        EXPECT_EQ (picture.getPixelAt (1, 50).getBrightness(), 1.0f) << "the left border";
        // Column 98 lies in the 4 px band that a closed border would cover, so black here shows
        // that the side is open.
        EXPECT_EQ (picture.getPixelAt (98, 50).getBrightness(), 0.0f) << "no border on the right";
        EXPECT_EQ (picture.getPixelAt (50, 1).getBrightness(), 1.0f) << "top border runs on";
        // The snapshot keeps the plain inner rectangle
        EXPECT_EQ (pad.getSnapshot().bounds, juce::Rectangle<float> (2.0f, 2.0f, 96.0f, 96.0f));
        EXPECT_EQ (pad.getSnapshot().edgeSides, Pad::left);
    }

    // An axis gets its line from a valid controller on the touch zone or an edge. A shake on that
    // axis takes the line away, unless something else uses the controller too.
    TEST (PadLook, crosshairLinesShowOnlyForAxesThatDriveMoreThanAShake)
    {
        struct AxisCase { const char* zone; bool x, y; };

        // SHAKE_X alone hides the x line; a CCX beside it, or an ACTION that sends on the
        // controller, brings the line back. Controller 0 counts as valid here, while 300, -1 and a
        // text do not.
        for (const auto& c : { AxisCase { R"(<TOUCH ccx="20" ccy="21"/>)", true, true },
                               AxisCase { R"(<TOUCH ccx="20"><SHAKE_X/></TOUCH>)", false, false },
                               AxisCase { R"(<TOUCH ccx="20"><SHAKE_X/><CCX/></TOUCH>)", true, false },
                               AxisCase { R"(<TOUCH ccy="20"><SHAKE_Y/><ACTION><SEND on="ccy"/></ACTION></TOUCH>)", false, true },
                               AxisCase { R"(<TOP ccy="20"/>)", false, true },
                               AxisCase { R"(<TOUCH note="36"/>)", false, false },
                               AxisCase { R"(<TOUCH ccx="0" ccy="300"/>)", true, false },
                               AxisCase { R"(<TOUCH ccx="x" ccy="-1"/>)", false, false } })
        {
            ShownPads shown (juce::String (R"(<PAD widgetId="1">)") + c.zone + "</PAD>", 100, 100);
            const auto s = shown.pad().getSnapshot();
            EXPECT_EQ (s.showsCcX, c.x) << c.zone;
            EXPECT_EQ (s.showsCcY, c.y) << c.zone;
        }
    }

    //==============================================================================
    TEST (PadAnimation, theFadeEndsOnTheSeventhTickAndTheEighthStopsTheTimer)
    {
        ShownPads shown (R"(<PAD widgetId="1"><TOUCH note="36"/></PAD>)", 100, 100);
        auto& pad = shown.pad();

        pad.touchDown (0, 1.0f, { 50.0f, 50.0f }, shown.at());
        // The release starts the fade; the timer then runs at the fade's interval, not at the one
        // used for hits.
        pad.touchReleased (0, { 50.0f, 50.0f }, shown.at());
        EXPECT_EQ (pad.getAnimationIntervalMs(), Pad::fadeIntervalMs);

        std::vector<int> levels;
        for (int tick = 0; tick < 7; ++tick)
        {
            shown.nowMs += 33.0;
            // The callback is called by hand and the message loop does not run, so the number of
            // ticks is exactly the loop's count.
            pad.timerCallback();
            levels.push_back (pad.getActivityLevel());
        }

        EXPECT_EQ (levels, (std::vector<int> { 167, 134, 101, 68, 35, 2, 0 }));
        // Level 0 is reached but the timer is still on: this tick publishes the resting look, and
        // the one after it finds nothing left to do and stops.
        EXPECT_TRUE (pad.isAnimating());
        EXPECT_EQ (pad.getSnapshot().activeAmount, 0.0f);
        shown.nowMs += 33.0;
        pad.timerCallback();
        EXPECT_FALSE (pad.isAnimating());
    }

    // A hit and a zone flash each keep the timer alive for a limited time on the injected clock.
    // Both still run shortly before half a second and have ended at 500 ms.
    TEST (PadAnimation, aHitKeepsTheTimerForItsMotionAndThenStops)
    {
        ShownPads shown (R"(<PAD widgetId="1"><TOUCH note="36"/></PAD>)", 100, 100);
        auto& pad = shown.pad();

        pad.startHitAnimation (Pad::top);
        EXPECT_EQ (pad.getAnimationIntervalMs(), Pad::animationIntervalMs);
        const auto stamped = pad.getSnapshot();
        EXPECT_EQ (stamped.edgeHitSide, Pad::top);
        // The stamp is the clock in seconds modulo 1000, about 123.456 for the starting time. The
        // wrap keeps the number small enough for a float to hold fine time steps.
        EXPECT_FLOAT_EQ (stamped.edgeHitTime, (float) std::fmod (shown.nowMs * 0.001, 1000.0));

        shown.nowMs += 400.0;
        pad.timerCallback();
        EXPECT_TRUE (pad.isAnimating());
        // 400 ms on the injected clock read back as 0.4 s, so the age of a hit comes from the
        // pad's clock and not from counting ticks.
        EXPECT_NEAR (pad.secondsSinceHit(), 0.4f, 1.0e-4f);

        shown.nowMs += 100.0;
        pad.timerCallback();
        EXPECT_FALSE (pad.isAnimating());

        // A flash likewise
        pad.startZoneFlash (4);
        // The flash starts when the hit's 500 ms are over, so from here on the flash alone keeps
        // the timer running.
        EXPECT_EQ (pad.getSnapshot().shakeHitSide, 4);
        shown.nowMs += 300.0;
        pad.timerCallback();
        EXPECT_TRUE (pad.isAnimating());
        shown.nowMs += 200.0;
        pad.timerCallback();
        EXPECT_FALSE (pad.isAnimating());
    }

    // A shake displacement must not jump back when the finger lifts. A spring carries it home
    // after the release, and the timer may stop only when it rests.
    TEST (PadAnimation, theShakeDisplacementSpringsBackAfterTheRelease)
    {
        ShownPads shown (R"(<PAD widgetId="1"><TOUCH note="36"><SHAKE_X threshold="5"><UP/><DOWN/></SHAKE_X></TOUCH></PAD>)", 100, 100);
        auto& pad = shown.pad();

        pad.touchDown (0, 1.0f, { 50.0f, 50.0f }, shown.at());
        pad.touchMoved (0, 1.0f, { 100.0f, 50.0f }, shown.at());
        // The finger moved 50 px to the right, half the pad's width, which gives a displacement of
        // 1 on x and none on y.
        EXPECT_EQ (pad.getSnapshot().shakeDisplacement, juce::Point<float> (1.0f, 0.0f));
        pad.touchReleased (0, { 100.0f, 50.0f }, shown.at());

        // It follows the spring to rest, then the timer stops
        int ticks = 0;
        // At most 200 ticks of 16 ms, 3.2 s of injected time, so a spring that does not settle
        // fails the check below instead of hanging the test.
        while (pad.isAnimating() && ticks < 200)
        {
            shown.nowMs += 16.0;
            pad.timerCallback();
            ++ticks;
        }

        EXPECT_FALSE (pad.isAnimating());
        EXPECT_GT (ticks, 7) << "no spring ran after the fade";
        // Exactly zero, not merely close to it: the spring has to end on the rest position before
        // the timer stops.
        EXPECT_EQ (pad.getSnapshot().shakeDisplacement, juce::Point<float>());
    }

    // The crosshair is kept in pixels, so a new size has to scale it on each axis separately.
    TEST (PadAnimation, resizingScalesTheCrosshairAndTheTriggerPosition)
    {
        ShownPads shown (R"(<PAD widgetId="1"><TOUCH note="36"/></PAD>)", 100, 100);
        auto& pad = shown.pad();
        pad.touchDown (0, 1.0f, { 50.0f, 50.0f }, shown.at());
        pad.touchReleased (0, { 50.0f, 50.0f }, shown.at());
        shown.session.processor.takeSent();

        shown.field.setSize (200, 50);
        // From 100 x 100 to 200 x 50, x doubles and y halves: (50, 50) becomes (100, 25), still
        // the centre.
        EXPECT_EQ (pad.getCrosshair(), juce::Point<float> (100.0f, 25.0f));
        const auto s = pad.getSnapshot();
        // Centre of the 1 px border's inner rectangle: (100, 25)
        EXPECT_EQ (s.triggerTouchLocalPx, juce::Point<float> (0.0f, 0.0f));
        EXPECT_EQ (s.touchLocalPx, juce::Point<float> (0.0f, 0.0f));
    }

    //==============================================================================
    TEST (PadIncomingMidi, lightsTheZoneThatPlaysTheNoteUnlessThePadIsTouched)
    {
        // Plugin id 2 plays on MIDI channel 3, as juce counts channels from 1. The messages below
        // therefore use channel 3.
        ShownPads shown (R"(<PAD widgetId="1"><TOUCH note="36"/><TOP note="40"/></PAD>)", 100, 100, 2);
        auto& pad = shown.pad();

        pad.touchDown (0, 1.0f, { 50.0f, 50.0f }, shown.at());
        const auto before = pad.getSnapshot();
        pad.showIncomingMidi (juce::MidiMessage::noteOn (3, 40, (juce::uint8) 100));
        const auto during = pad.getSnapshot();
        // The incoming note 40 belongs to the top edge, yet neither the edge hit nor the touch's
        // own bump changes while the finger is down.
        EXPECT_EQ (during.edgeHitSide, 0);
        EXPECT_EQ (during.bumpVector, before.bumpVector);
        pad.touchReleased (0, { 50.0f, 50.0f }, shown.at());

        // Moves one second on, beyond the half second that the hit motion lasts, before the same
        // note is shown again on the untouched pad.
        shown.nowMs += 1000.0;
        pad.showIncomingMidi (juce::MidiMessage::noteOn (3, 40, (juce::uint8) 100));
        const auto lit = pad.getSnapshot();
        EXPECT_EQ (lit.edgeHitSide, Pad::top);
        // The bump points down, away from the top edge, with the same vector and squash as a
        // finger sliding in through the top.
        EXPECT_EQ (lit.bumpVector, juce::Point<float> (0.0f, 1.0f));
        EXPECT_FLOAT_EQ (lit.squash, 0.35f);
        EXPECT_EQ (lit.activeAmount, 1.0f);

        pad.showIncomingMidi (juce::MidiMessage::noteOff (3, 40));
        EXPECT_FALSE (pad.readLook().active);
        EXPECT_EQ (pad.getAnimationIntervalMs(), Pad::fadeIntervalMs);
        // The two messages are the note-on and note-off of the touch above. Sending the shown
        // notes too would echo them to the peer that plays them.
        EXPECT_TRUE (shown.takeMidi().size() == 2u) << "lights send nothing";
    }

    // Value 127 on x is the right edge. On y the axis is turned over: 127 is pixel 0 at the top
    // and 0 is pixel 100 at the bottom.
    TEST (PadIncomingMidi, controllersMoveTheCrosshairWithTheHighEndOfYAtTheTop)
    {
        ShownPads shown (R"(<PAD widgetId="1"><TOUCH ccx="20" ccy="21"/></PAD>)", 100, 100);
        auto& pad = shown.pad();
        pad.showIncomingMidi (juce::MidiMessage::controllerEvent (1, 20, 127));
        pad.showIncomingMidi (juce::MidiMessage::controllerEvent (1, 21, 127));
        EXPECT_EQ (pad.getCrosshair(), juce::Point<float> (100.0f, 0.0f));
        pad.showIncomingMidi (juce::MidiMessage::controllerEvent (1, 21, 0));
        EXPECT_EQ (pad.getCrosshair(), juce::Point<float> (100.0f, 100.0f));
    }

    // Pads 1 and 2 sit in a group whose pipeline holds the instrument inst_1; pad 3 sits outside
    // and has no instrument to show.
    TEST (PadLevels, padsOfOneInstrumentShareItsCellAndEachNoteHasOne)
    {
        ShownPads shown (R"(<GROUP groupId="1"><PIPELINE pipelineId="9"><SOUND_SOURCE id="inst_1"/></PIPELINE>)"
                         R"(<PAD widgetId="1"><TOUCH note="36"><NOTE note="62"/><NOTE note="60"/><NOTE note="62"/><NOTE note="300"/></TOUCH></PAD>)"
                         R"(<PAD widgetId="2" x="0.5"><TOUCH note="37"><NOTE note="60"/></TOUCH></PAD></GROUP>)"
                         R"(<PAD widgetId="3"><TOUCH note="38"/></PAD>)", 100, 100);
        const auto a = shown.pad (1).getSnapshot(), b = shown.pad (2).getSnapshot(), none = shown.pad (3).getSnapshot();

        ASSERT_NE (a.instrumentLevel, nullptr);
        // The pointers themselves must be equal: both pads read one shared cell, so a level
        // written once shows on both.
        EXPECT_EQ (a.instrumentLevel, b.instrumentLevel);
        ASSERT_NE (a.soundLevels, nullptr);
        // The notes 62, 60, 62 and 300 come out as 60 and 62: sorted, the duplicate merged, and
        // 300 dropped as no MIDI note.
        ASSERT_EQ (a.soundLevels->size(), 2u);
        EXPECT_EQ ((*a.soundLevels)[0], shown.session.processor.getInstrumentLevels().getCell (0, "inst_1", 60));
        EXPECT_EQ ((*a.soundLevels)[1], shown.session.processor.getInstrumentLevels().getCell (0, "inst_1", 62));
        EXPECT_EQ ((*b.soundLevels)[0], (*a.soundLevels)[0]);
        // Without an instrument both pointers are null, so whoever reads a snapshot has to check
        // them first.
        EXPECT_EQ (none.instrumentLevel, nullptr);
        EXPECT_EQ (none.soundLevels, nullptr);
    }

    //==============================================================================
    TEST (PadGestures, aClickOnTheTouchZoneSendsItsNoteOnAndOff)
    {
        ShownPads shown (R"(<PAD widgetId="1"><TOUCH note="36"/></PAD>)", 100, 100, 2);
        // The field's touchDown takes the position before the velocity and in field coordinates;
        // the pad's own takes the velocity first.
        shown.field.touchDown (0, { 30.0f, 40.0f }, 1.0f, shown.at());
        EXPECT_EQ (shown.takeMidi(), bytes ({ "92 24 7F" }));
        shown.field.touchUp (0, { 30.0f, 40.0f }, shown.at());
        EXPECT_EQ (shown.takeMidi(), bytes ({ "82 24 00" }));
    }

    // The velocity is scaled by 127: 0.5 gives 63.5 and rounds to 64, 0.004 gives 0.508 and rounds
    // to 1. NaN plays at full velocity.
    TEST (PadGestures, velocityBytesRoundHalvesToEvenWithinOneTo127)
    {
        struct VelocityCase { float velocity; int expected; };

        // The lowest result is 1 even for 0 and negative input, because a MIDI note-on with
        // velocity 0 means note-off.
        for (const auto& c : { VelocityCase { 0.5f, 64 }, VelocityCase { 0.004f, 1 }, VelocityCase { 0.0f, 1 },
                               VelocityCase { 1.0f, 127 }, VelocityCase { 2.0f, 127 }, VelocityCase { -1.0f, 1 },
                               VelocityCase { std::numeric_limits<float>::quiet_NaN(), 127 } })
            EXPECT_EQ (Pad::velocityByte (c.velocity), c.expected) << c.velocity;

        ShownPads shown (R"(<PAD widgetId="1"><TOUCH note="36"/></PAD>)", 100, 100);
        shown.field.touchDown (0, { 30.0f, 40.0f }, 0.5f, shown.at());
        // The same rounding on the way through a real touch: hex 40 is 64.
        EXPECT_EQ (shown.takeMidi(), bytes ({ "90 24 40" }));
    }

    // On the way in the edge's note sounds before the touch zone's, and the release ends them in
    // reverse order. An exclusive edge leaves the touch note out.
    TEST (PadGestures, slidingInThroughAnEdgePlaysItsNoteWithTheTouchNoteUnlessExclusive)
    {
        struct SlideCase { const char* name; const char* top; std::vector<juce::String> on, off; int hitSide; };

        // When edge and touch zone share note 36, it is sent once on and once off. Without a top
        // zone no edge hit is shown, yet the pad still bumps and squashes from the side the finger
        // came through.
        for (const auto& c : { SlideCase { "not exclusive", R"(<TOP note="40"/>)", bytes ({ "90 28 7F", "90 24 7F" }), bytes ({ "80 24 00", "80 28 00" }), 1 },
                               SlideCase { "exclusive", R"(<TOP note="40" exclusive="1"/>)", bytes ({ "90 28 7F" }), bytes ({ "80 28 00" }), 1 },
                               SlideCase { "same note", R"(<TOP note="36"/>)", bytes ({ "90 24 7F" }), bytes ({ "80 24 00" }), 1 },
                               SlideCase { "no top zone", "", bytes ({ "90 24 7F" }), bytes ({ "80 24 00" }), 0 } })
        {
            // The pad is the lower half of the field; the touch starts above it and comes in through its top
            ShownPads shown (juce::String (R"(<PAD widgetId="1" y="0.5" height="0.5"><TOUCH note="36"/>)") + c.top + "</PAD>", 100, 200);
            // The pad covers y 100 to 200 of the field, so a touch at y 50 begins outside it and
            // must not play anything.
            shown.field.touchDown (0, { 50.0f, 50.0f }, 1.0f, shown.at());
            EXPECT_TRUE (shown.takeMidi().empty()) << c.name;

            shown.field.touchMoved (0, { 50.0f, 150.0f }, 1.0f, shown.at());
            EXPECT_EQ (shown.takeMidi(), c.on) << c.name;
            const auto s = shown.pad().getSnapshot();
            EXPECT_EQ (s.bumpVector, juce::Point<float> (0.0f, 1.0f)) << c.name;
            EXPECT_FLOAT_EQ (s.squash, 0.35f) << c.name;
            EXPECT_EQ (s.edgeHitSide, c.hitSide) << c.name;

            shown.field.touchUp (0, { 50.0f, 150.0f }, shown.at());
            EXPECT_EQ (shown.takeMidi(), c.off) << c.name;
        }
    }

    // The pad belongs to the latest touch. The held note ends before the new one starts, since
    // both are the same note and a late note-off would cut the new one.
    TEST (PadGestures, aSecondTouchTakesOverAndTheFirstNoLongerPlays)
    {
        // At 127 px a pixel is one controller step, so x 10 is sent as 0A and x 20 as 14.
        ShownPads shown (R"(<PAD widgetId="1"><TOUCH note="36" ccx="20"/></PAD>)", 127, 127);
        shown.field.touchDown (0, { 10.0f, 10.0f }, 1.0f, shown.at());
        // The controller goes out before the note-on, so the note starts with the finger's value
        // and not with the previous one.
        EXPECT_EQ (shown.takeMidi(), bytes ({ "B0 14 0A", "90 24 7F" }));
        shown.field.touchDown (1, { 20.0f, 20.0f }, 1.0f, shown.at());
        // In "B0 14 14" the first 14 is controller 20 in hex and the second is the value 20, from
        // x 20.
        EXPECT_EQ (shown.takeMidi(), bytes ({ "80 24 00", "B0 14 14", "90 24 7F" }));
        // Touch 0 is still down on the field but has lost the pad. Its move must send no
        // controller and its lift must not end touch 1's note.
        shown.field.touchMoved (0, { 30.0f, 30.0f }, 1.0f, shown.at());
        shown.field.touchUp (0, { 30.0f, 30.0f }, shown.at());
        EXPECT_TRUE (shown.takeMidi().empty());
        EXPECT_TRUE (shown.pad().isTouched());
        shown.field.touchUp (1, { 20.0f, 20.0f }, shown.at());
        EXPECT_EQ (shown.takeMidi(), bytes ({ "80 24 00" }));
    }

    // Each position is sent as a value from 0 to 127 with y turned over. The middle, 50 of 100 px,
    // gives 63.5 and is sent as 64, hex 40.
    TEST (PadGestures, controllersFollowTheCrosshairWithYHighAtTheTop)
    {
        struct ControllerCase { const char* zones; juce::Point<float> at; std::vector<juce::String> expected; };

        // A 100 x 100 pad: x 0 gives 0, x 100 gives 127; y 0 gives 127, y 100 gives 0
        for (const auto& c : { ControllerCase { R"(<TOUCH ccx="20" ccy="21"/>)", { 0.0f, 0.0f }, bytes ({ "B0 14 00", "B0 15 7F" }) },
                               ControllerCase { R"(<TOUCH ccx="20" ccy="21"/>)", { 100.0f, 100.0f }, bytes ({ "B0 14 7F", "B0 15 00" }) },
                               ControllerCase { R"(<TOUCH ccx="20" ccy="0"/>)", { 50.0f, 50.0f }, bytes ({ "B0 14 40" }) },
                               // Bad numbers send nothing
                               ControllerCase { R"(<TOUCH ccx="300" ccy="-1"/>)", { 50.0f, 50.0f }, {} },
                               ControllerCase { R"(<TOUCH ccx="128" ccy="abc"/>)", { 50.0f, 50.0f }, {} } })
        {
            // Two map units on a 50 px field give 100 px, so the pad reaches beyond the field. The
            // touches go to the pad directly, in its own coordinates.
            ShownPads shown (juce::String (R"(<PAD widgetId="1" width="2" height="2">)") + c.zones + "</PAD>", 50, 50);
            // The pad is 100 x 100 px with its origin at the field's
            auto& pad = shown.pad();
            pad.touchDown (0, 1.0f, { 50.0f, 50.0f }, shown.at());
            // The touch down at the centre already sends the controllers, so those bytes are
            // dropped and the check sees the move alone.
            shown.takeMidi();
            pad.touchMoved (0, 1.0f, c.at, shown.at());
            // A move to the very spot of the touch down still sends its value, as the row with ccy
            // 0 shows. That ccy of 0 sends nothing, just like numbers above 127, negative ones and
            // texts.
            EXPECT_EQ (shown.takeMidi(), c.expected) << c.zones << " at " << pointText (c.at);
        }
    }

    // The top edge has a note but no controller, so ccx 20 comes from the touch zone. Its x of
    // 63.5 px on a 127 px pad rounds to 64, hex 40, and goes out before the edge's note 40, hex
    // 28.
    TEST (PadGestures, anEdgeWithoutControllersUsesThoseOfTheTouchZone)
    {
        ShownPads shown (R"(<PAD widgetId="1" y="0.5" height="0.5"><TOUCH ccx="20"/><TOP note="40"/></PAD>)", 127, 254);
        shown.field.touchDown (0, { 127.0f * 0.5f, 50.0f }, 1.0f, shown.at());
        shown.field.touchMoved (0, { 127.0f * 0.5f, 150.0f }, 1.0f, shown.at());
        EXPECT_EQ (shown.takeMidi(), bytes ({ "B0 14 40", "90 28 7F" }));
    }

    // Only 0 to 127 are notes; 128 is the first number beyond. Neither the press nor the release
    // may send a byte for the others, nor for an empty or non-numeric text.
    TEST (PadGestures, badNotesPlayNothing)
    {
        for (const auto* note : { "200", "-1", "128", "x", "" })
        {
            ShownPads shown (juce::String (R"(<PAD widgetId="1"><TOUCH note=")") + note + R"("/></PAD>)", 100, 100);
            shown.field.touchDown (0, { 30.0f, 40.0f }, 1.0f, shown.at());
            shown.field.touchUp (0, { 30.0f, 40.0f }, shown.at());
            EXPECT_TRUE (shown.takeMidi().empty()) << note;
        }
    }

    // With a threshold of 10, a run of movement in one direction triggers its zone once it is long
    // enough; turning back starts a run for the opposite zone.
    TEST (PadGestures, theShakeRunTriggersUpThenDown)
    {
        ShownPads shown (R"(<PAD widgetId="1"><TOUCH><SHAKE_X threshold="10"><UP/><DOWN/></SHAKE_X></TOUCH></PAD>)", 127, 127);
        auto& pad = shown.pad();
        pad.touchDown (0, 1.0f, { 64.0f, 60.0f }, shown.at());

        struct Step { float x; int side; juce::Point<float> bump; };
        std::vector<juce::String> seen;

        // From 64 the step to 70 is 6 and too short; 80 makes it 16 and triggers UP. Going on to
        // 85 does not trigger again, and the turn back to 70, 15 below 85, triggers DOWN.
        for (const auto x : { 64.0f, 70.0f, 80.0f, 85.0f, 70.0f })
        {
            // The clock moves before each step so that every flash gets a stamp of its own. The
            // loop recognises a trigger by that stamp changing.
            shown.nowMs += 20.0;
            const auto flashBefore = pad.getSnapshot().shakeHitTime;
            pad.touchMoved (0, 1.0f, { x, 60.0f }, shown.at());
            const auto s = pad.getSnapshot();

            if (s.shakeHitTime != flashBefore)
                seen.push_back (juce::String ((int) x) + ":" + juce::String (s.shakeHitSide) + " " + pointText (s.bumpVector) + " " + juce::String (s.squash, 1));
        }

        // Each entry reads x, side, bump and squash. Side 8 is the upward run with a bump to the
        // right, side 4 the downward one with a bump to the left.
        EXPECT_EQ (seen, bytes ({ "80:8 1.0,0.0 0.2", "70:4 -1.0,0.0 0.2" }));

        // A negative threshold acts as none: a step of one triggers, no step does not
        shown.session.widgetNode (1).getChild (0).getChild (0).setProperty ("threshold", -50, nullptr);
        // Lifting and touching again starts a new run at 64, so nothing remains of the movement
        // above.
        pad.touchReleased (0, {}, shown.at());
        pad.touchDown (0, 1.0f, { 64.0f, 60.0f }, shown.at());
        pad.touchMoved (0, 1.0f, { 64.0f, 60.0f }, shown.at());
        const auto rest = pad.getSnapshot().shakeHitTime;
        pad.touchMoved (0, 1.0f, { 64.0f, 60.0f }, shown.at());
        EXPECT_EQ (pad.getSnapshot().shakeHitTime, rest);
        // Without this step a new trigger would get the same stamp as the last one and could not
        // be told from none.
        shown.nowMs += 20.0;
        pad.touchMoved (0, 1.0f, { 65.0f, 60.0f }, shown.at());
        EXPECT_NE (pad.getSnapshot().shakeHitTime, rest);
    }

    // With an edge zone but no touch zone, a press starts the trigger animation without direction,
    // at squash 1.0, and sends nothing. An entry that crosses no edge does not even take the
    // touch.
    TEST (PadGestures, aPadWithoutATouchZoneOnlyBumpsOnATouchDown)
    {
        ShownPads shown (R"(<PAD widgetId="1" y="0.5" height="0.5"><LEFT note="40"/></PAD>)", 100, 200);
        auto& pad = shown.pad();

        pad.touchDown (0, 1.0f, { 20.0f, 120.0f }, shown.at());
        auto s = pad.getSnapshot();
        EXPECT_TRUE (shown.takeMidi().empty());
        EXPECT_EQ (s.bumpVector, juce::Point<float>());
        EXPECT_FLOAT_EQ (s.squash, 1.0f);
        EXPECT_FLOAT_EQ (s.triggerTime, (float) std::fmod (shown.nowMs * 0.001, 1000.0));
        pad.touchReleased (0, {}, shown.at());

        // One second later a new trigger would stamp a larger time, so the smaller stamp below
        // proves that the entry did not trigger.
        shown.nowMs += 1000.0;
        pad.touchEntered (1, 1.0f, { 20.0f, 120.0f }, std::nullopt, shown.at());
        EXPECT_FALSE (pad.isTouched());
        EXPECT_TRUE (shown.takeMidi().empty());
        EXPECT_LT (pad.getSnapshot().triggerTime, (float) std::fmod (shown.nowMs * 0.001, 1000.0));
    }

    //==============================================================================
    TEST (PadRelease, aPadGoingAwayOrRebuiltWhileHeldSendsItsNoteOffs)
    {
        // Destroyed with the surface while the finger is down
        {
            auto shown = std::make_unique<ShownPads> (R"(<PAD widgetId="1" y="0.5" height="0.5"><TOUCH note="36"/><TOP note="40"/></PAD>)", 100, 200);
            shown->field.touchDown (0, { 50.0f, 50.0f }, 1.0f, shown->at());
            shown->field.touchMoved (0, { 50.0f, 150.0f }, 1.0f, shown->at());
            EXPECT_EQ (shown->takeMidi(), bytes ({ "90 28 7F", "90 24 7F" }));

            auto& processor = shown->session.processor;
            {
                // Only the pad goes: it ends its own notes
                TouchField other (processor);
                // A second field on the same processor shows the same map with a pad of its own,
                // so it can be destroyed while the processor stays alive to record what is sent.
                other.fitMode = TouchField::stretch;
                other.setSize (100, 200);
                auto& pad = *dynamic_cast<Pad*> (other.getComponents().begin()->second.get());
                pad.touchDown (5, 1.0f, { 50.0f, 150.0f }, shown->at());
                // Pressed directly, the pad plays the touch note alone; the top note needs a slide
                // in through the edge.
                EXPECT_EQ (shown->takeMidi(), bytes ({ "90 24 7F" }));
            }
            // One note-off, from the destroyed pad. The notes 40 and 36 held on the first field
            // are left alone.
            EXPECT_EQ (shown->takeMidi(), bytes ({ "80 24 00" }));
        }

        // A map edit while the mouse holds the pad: the edit rebuilds, the held note ends first
        ShownPads shown (R"(<PAD widgetId="1"><TOUCH note="36"/></PAD>)", 100, 100);
        shown.field.touchDown (0, { 50.0f, 50.0f }, 1.0f, shown.at());
        EXPECT_EQ (shown.takeMidi(), bytes ({ "90 24 7F" }));
        // The rebuild follows the edit through the message loop and not at once, so the count is
        // taken first and the loop runs until it rises, for two seconds at most.
        const auto builds = shown.field.getNumRebuilds();
        shown.session.plugin().appendChild (juce::ValueTree::fromXml (R"(<PAD widgetId="2" x="2"/>)"), nullptr);
        ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return shown.field.getNumRebuilds() > builds; }, 2000));
        EXPECT_EQ (shown.takeMidi(), bytes ({ "80 24 00" }));
        // The finger lifts after the rebuild has ended its note. A second note-off here would be
        // wrong, as the new pad never played one.
        shown.field.touchUp (0, { 50.0f, 50.0f }, shown.at());
        EXPECT_TRUE (shown.takeMidi().empty());
    }

    TEST (PadRelease, aTouchHeldWhileTheRoomSwitchesToOrFromItsBridgeEndsWhereItsNoteWent)
    {
        // The note-on went to the instance or to the bridge: its note-off must go there too, or the note that
        // peer plays never ends
        const juce::Uuid bridge ("ffffffffffffffffffffffffffffffff");

        // One way for the connection to change under a held finger. The first two rows keep the
        // bridge connected and edit the map; in the third the bridge itself goes, so before and
        // after are equal.
        struct Case
        {
            const char* name;
            const char* before;     // the map's connection at the touch and after the switch
            const char* after;
            bool toBridge;          // where the note-on goes
            bool bridgeLeaves;      // the bridge goes instead of the switch: the note-off goes to the instance
        };

        const Case cases[] {
            { "a switch to the bridge", "DIRECT", "DAEMON", false, false },
            { "a switch from the bridge", "DAEMON", "DIRECT", true, false },
            { "the bridge leaving", "DAEMON", "DAEMON", true, true },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            ShownPads shown (R"(<PAD widgetId="1"><TOUCH note="36"/></PAD>)", 100, 100);
            auto& processor = shown.session.processor;

            gd_networking::PeerVersion bridgeVersion;
            // The peer presents itself under the daemon's name, which is what marks it as the
            // bridge; without such a peer the daemon mode would have nobody to send to.
            bridgeVersion.name = gd_touchfield::SystemicProcessor::daemonName;
            processor.peerConnected (bridge, bridgeVersion);

            // Edits the map and reports whether the mode followed within two seconds. Any mode
            // other than daemon counts as arrived when the aim is DIRECT.
            const auto switchTo = [&] (const char* connection)
            {
                const auto daemon = juce::String (connection) == "DAEMON";
                processor.getMap().setProperty ("connection", connection, nullptr);
                return tavo_test::runMessageLoopUntil ([&]
                {
                    return (processor.getConnectionMode() == gd_touchfield::SystemicProcessor::daemon) == daemon;
                }, 2000);
            };

            // Like takeMidi, but it keeps each message's target, which is the point of this test;
            // takeMidi expects the session's own instance every time.
            const auto sentMidi = [&]
            {
                std::vector<std::pair<juce::Uuid, juce::String>> out;

                for (const auto& sent : processor.takeSent())
                    if (sent.message.getAddressText() == gd_networking::MidiMessage::addressText)
                        if (const auto midi = gd_networking::MidiMessage::readMidiMessage (sent.message, 0))
                            out.push_back ({ sent.target, juce::String::toHexString (midi->getRawData(), midi->getRawDataSize()).toUpperCase() });

                return out;
            };

            ASSERT_TRUE (switchTo (c.before));
            // The condition is never true, so this simply runs the message loop for 100 ms and
            // lets follow-up work of the switch finish before the queue is emptied.
            tavo_test::runMessageLoopUntil ([] { return false; }, 100);
            processor.takeSent();

            const auto noteTarget = c.toBridge ? bridge : processor.getOwnUuid();
            shown.field.touchDown (0, { 50.0f, 50.0f }, 1.0f, shown.at());
            EXPECT_EQ (sentMidi(), (std::vector<std::pair<juce::Uuid, juce::String>> { { noteTarget, "90 24 7F" } }));

            if (c.bridgeLeaves)
            {
                // The map still asks for DAEMON, but with the bridge gone the processor has to
                // leave that mode by itself.
                processor.peerDisconnected (bridge);
                ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&]
                {
                    return processor.getConnectionMode() != gd_touchfield::SystemicProcessor::daemon;
                }, 2000));
            }
            else
            {
                ASSERT_TRUE (switchTo (c.after));
            }

            tavo_test::runMessageLoopUntil ([] { return false; }, 100);
            shown.field.touchUp (0, { 50.0f, 50.0f }, shown.at());
            // After a switch the bridge or instance that got the note-on is still there and gets
            // the note-off. A bridge that left can no longer be reached, so the instance gets it.
            const auto offTarget = c.bridgeLeaves ? processor.getOwnUuid() : noteTarget;
            EXPECT_EQ (sentMidi(), (std::vector<std::pair<juce::Uuid, juce::String>> { { offTarget, "80 24 00" } }));
        }
    }

    // The note changes from 36 to 50 under the finger. The release must send hex 24, the note that
    // sounds, so the pad has to remember what it played instead of reading the map again.
    TEST (PadRelease, aNoteChangedWhileHeldEndsTheNoteThatWasPlayed)
    {
        ShownPads shown (R"(<PAD widgetId="1"><TOUCH note="36"/></PAD>)", 100, 100);
        shown.field.touchDown (0, { 50.0f, 50.0f }, 1.0f, shown.at());
        shown.session.widgetNode (1).getChild (0).setProperty ("note", 50, nullptr);
        shown.field.touchUp (0, { 50.0f, 50.0f }, shown.at());
        EXPECT_EQ (shown.takeMidi(), bytes ({ "90 24 7F", "80 24 00" }));
    }

    //==============================================================================
    TEST (TouchFieldLighting, theSetTakesTheMapsSunClockAndFalloffAndHonoursPictogramsUntilReapplied)
    {
        ShownPads shown (R"(<PAD widgetId="1"><TOUCH ccx="20"/></PAD>)", 100, 100);
        auto& field = shown.field;
        auto map = shown.session.processor.getMap();
        map.setProperty ("sunClockShiftHours", -2.5, nullptr);
        map.setProperty ("sunClockLockedMinute", 29000000, nullptr);

        gd_touchfield::PadLightingParams look;
        // The map has no lightFalloff at this point, so this value must come through unchanged;
        // the map's value replaces it further down.
        look.alFalloff = 0.35f;
        look.showGesturePictos = 0;
        field.setLightingParams (look);

        EXPECT_EQ (field.getLightingParams().alSunClockShiftHours, -2.5f);
        EXPECT_EQ (field.getLightingParams().alSunClockLockedMinute, 29000000);
        EXPECT_EQ (field.getLightingParams().alFalloff, 0.35f) << "no falloff on the map: the set's own";
        // The semicolons on both sides pin the complete entry, so a longer name or number that
        // contains this text would not match.
        EXPECT_TRUE (gd_touchfield::padLightingToText (field.getLightingParams()).contains (";alSunClockShiftHours=-2.5;"));
        EXPECT_FALSE (field.showsGesturePictos());
        EXPECT_EQ (field.getRendererLightingParams().showGesturePictos, 0);

        // Without pictograms the pad draws no crosshair line
        const auto withoutLines = shown.pad().createComponentSnapshot ({ 0, 0, 100, 100 });
        // The pad has no fill and its crosshair rests at the centre, so the x line would run
        // through column 50. Row 30 is clear of the border, and alpha 0 means that nothing was
        // drawn.
        EXPECT_EQ (withoutLines.getPixelAt (50, 30).getAlpha(), 0);

        // The map's falloff reaches the set as it changes; an override wins over it
        map.setProperty ("lightFalloff", 2.0, nullptr);
        // No message loop runs between the edit and this check: the field must take the map's
        // change over at once.
        EXPECT_EQ (field.getLightingParams().alFalloff, 2.0f);
        // The override is a plain member, so setting it changes nothing until refreshMapLighting
        // works the set out again.
        field.lightFalloffOverride = 5.0f;
        field.refreshMapLighting();
        EXPECT_EQ (field.getLightingParams().alFalloff, 5.0f);
        map.removeProperty ("sunClockShiftHours", nullptr);
        // A removed property goes back to 0 and does not keep the last shift of -2.5.
        EXPECT_EQ (field.getLightingParams().alSunClockShiftHours, 0.0f);

        // The editor's own set: pictograms always on
        field.reapplyLightingParams();
        EXPECT_TRUE (field.showsGesturePictos());
        EXPECT_EQ (field.getRendererLightingParams().showGesturePictos, 1);
        // The forced pictograms reach the renderer's copy alone. Writing them into the stored set
        // would change what is read back or saved as text.
        EXPECT_EQ (field.getLightingParams().showGesturePictos, 0) << "the stored set keeps its own value";
        const auto withLines = shown.pad().createComponentSnapshot ({ 0, 0, 100, 100 });
        // The same pixel as before, now covered by the x line: the pad reads the switch when it
        // paints.
        EXPECT_GT (withLines.getPixelAt (50, 30).getAlpha(), 0);
    }
}
