// Pads in a real window, painting themselves: the screenshot at rest and while the mouse holds a pad against golden
// images, and the MIDI of a click that the framework delivers through the window's peer.

#include "TouchFieldTestSupport.h"

#include <gd_networking/MidiMessage.h>
#include <gd_touchfield/Pad.h>

#include <GoldenImage.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

namespace
{
    using namespace touchfield_test;
    using gd_touchfield::TouchField;

    // 400 x 300 px, the map stretched over it: x in px is 400 x, y is 300 y
    const char* const padWindowMap =
        // Colours, a thick border and round corners, controller lines on both axes
        R"(<PAD widgetId="1" x="0.05" y="0.05" width="0.25" height="0.4" colour="ffe04040" activeColour="ffffd040" bgColour="ff301010" border="0.02" corner="0.05" crosshair="0.01">)"
            R"(<TOUCH pipelineId="10" note="36" ccx="20" ccy="21"/></PAD>)"
        // Defaults everywhere: a thin white border, transparent, tiny corners
        R"(<PAD widgetId="2" x="0.35" y="0.05" width="0.25" height="0.4"><TOUCH pipelineId="11" note="37"/></PAD>)"
        // Silent: every colour shaded
        R"(<PAD widgetId="3" x="0.65" y="0.05" width="0.3" height="0.4" silent="1" colour="ff40a0ff" bgColour="ff2060c0" border="0.01"><TOUCH pipelineId="12" note="38" ccx="22"/></PAD>)"
        // Only a LEFT edge: open on its right side
        R"(<PAD widgetId="4" x="0.05" y="0.55" width="0.4" height="0.35" colour="ff40e080" bgColour="ff103020" border="0.015" corner="0.08"><LEFT pipelineId="13" note="39"/></PAD>)"
        // Bad values: colour text that is no hex, a non-finite border, a note out of range; drawn with the defaults
        R"(<PAD widgetId="5" x="0.55" y="0.55" width="0.4" height="0.35" colour="bright red" bgColour="ff202020" border="inf"><TOUCH pipelineId="14" note="200" ccx="300"/></PAD>)";

    struct PadWindowTest : testing::Test
    {
        std::unique_ptr<ShownSession> session;
        std::unique_ptr<juce::Component> window;
        std::unique_ptr<TouchField> field;

        void SetUp() override
        {
            if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
                GTEST_SKIP() << "needs a display";

            session = std::make_unique<ShownSession> (padWindowMap, 1);
            window = std::make_unique<juce::Component>();
            field = std::make_unique<TouchField> (session->processor);
            field->fitMode = TouchField::stretch;
            window->addAndMakeVisible (*field);
            window->setBounds (60, 60, 400, 300);
            field->setBounds (window->getLocalBounds());
            window->addToDesktop (0);
            window->setVisible (true);
            tavo_test::runMessageLoopFor (50);
            ASSERT_EQ (field->getComponents().size(), 5u);
            session->processor.takeSent();
        }

        void TearDown() override
        {
            field.reset();
            window.reset();
            session.reset();
        }

        void mouse (juce::Point<float> at, bool down)
        {
            time += 20;
            window->getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at,
                                                 down ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys(),
                                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
        }

        juce::Image screenshot()    { return window->createComponentSnapshot (window->getLocalBounds()); }

        std::vector<juce::String> takeMidi()
        {
            std::vector<juce::String> out;

            for (const auto& sent : session->processor.takeSent())
                if (sent.message.getAddressText() == gd_networking::MidiMessage::addressText)
                    if (const auto midi = gd_networking::MidiMessage::readMidiMessage (sent.message, 0))
                        out.push_back (juce::String::toHexString (midi->getRawData(), midi->getRawDataSize()).toUpperCase());

            return out;
        }

        juce::int64 time = juce::Time::currentTimeMillis();
    };

    TEST_F (PadWindowTest, padsPaintThemselvesAsTheGoldenImageAtRest)
    {
        EXPECT_TRUE (tavo_test::matchesGolden (screenshot(), "gd_touchfield", "pads-at-rest"));
    }

    TEST_F (PadWindowTest, aHeldPadShowsItsActiveColoursAndLinesAtTheMouse)
    {
        mouse ({ 90.0f, 100.0f }, false);
        mouse ({ 90.0f, 100.0f }, true);
        mouse ({ 70.0f, 80.0f }, true);
        EXPECT_TRUE (tavo_test::matchesGolden (screenshot(), "gd_touchfield", "pad-held"));
        mouse ({ 70.0f, 80.0f }, false);

        // Pad 1 is 100 x 120 px at (20, 15): the press at (70, 85) in the pad gives X 89, Y 37, the drag to (50, 65)
        // X 64, Y 58; channel 2 is the pluginId 1
        using Bytes = std::vector<juce::String>;
        EXPECT_EQ (takeMidi(), (Bytes { "B1 14 59", "B1 15 25", "91 24 7F", "B1 14 40", "B1 15 3A", "81 24 00" }));
    }

    TEST_F (PadWindowTest, badValuesSendNothingMalformed)
    {
        mouse ({ 300.0f, 220.0f }, false);
        mouse ({ 300.0f, 220.0f }, true);
        mouse ({ 310.0f, 230.0f }, true);
        mouse ({ 310.0f, 230.0f }, false);
        EXPECT_TRUE (takeMidi().empty());
    }
}
