// A controller on the fake MIDI bus as a playing surface of a real session: the zone reply makes it ready, frames
// of its zone size go out about 30 times a second, the session map's viewport picks what it shows, and its finger
// reports play the pads.

#include "FakeMidiDevices.h"
#include "../gd_touchfield/SessionTestDoubles.h"

#include <EraeTouchFields.h>

#include <gd_networking/MidiMessage.h>
#include <gd_touchfield/Pad.h>
#include <gd_touchfield/TouchFieldIds.h>

#include <TestSupport.h>
#include <gtest/gtest.h>

#include <functional>

namespace
{
    using namespace EraeConnect;
    using bridge_test::FakeController;
    using bridge_test::FakeMidiDevices;
    using bridge_test::fingerReport;
    using Bytes = std::vector<juce::uint8>;

    constexpr juce::uint32 colourA = 0xffff0000, colourB = 0xff00ff00, colourC = 0xff0000ff;

    // Three pads of the session: A across the top, B in the middle, C across the bottom; each its own colours
    const juce::String pads =
        R"(<PAD widgetId="1" x="0" y="0" width="1" height="0.2" colour="ffff0000" bgColour="ffff0000"><TOUCH note="40" pipelineId="101"/></PAD>)"
        R"(<PAD widgetId="2" x="0.25" y="0.45" width="0.5" height="0.2" colour="ff00ff00" bgColour="ff00ff00"><TOUCH note="36" pipelineId="102"/></PAD>)"
        R"(<PAD widgetId="3" x="0" y="0.8" width="1" height="0.2" colour="ff0000ff" bgColour="ff0000ff"><TOUCH note="38" pipelineId="103"/></PAD>)";

    struct Surface : ::testing::Test
    {
        void SetUp() override
        {
            processor.setPluginId (0);
            const auto xml = "<MAP><TOUCHFIELD><PLUGIN pluginId=\"0\" peerUuid=\"" + processor.getOwnUuid().toString() + "\">"
                             + pads + "</PLUGIN></TOUCHFIELD></MAP>";
            processor.getMap().copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (xml), nullptr);
            tavo_test::runMessageLoopFor (20);
            processor.takeSent();
        }

        void TearDown() override    { fields.reset(); }

        void start (bool answersZone = true)
        {
            controller = bus.plug ("Erae Touch MIDI", false);
            controller->answersZone = answersZone;
            fields = std::make_unique<EraeTouchFields> (processor, bus);
            fields->onChange = [this] { ++changes; };
            device = fields->getDevice (controller->outputIdentifier);
            ASSERT_NE (device, nullptr);
        }

        bool waitForFrames (size_t count)
        {
            return tavo_test::runMessageLoopUntil ([&] { return controller->receivedWithCommand (0x23).size() >= count; }, 5000);
        }

        /** Paints the controller's frame anew, as the device's timer does, until the frame shows what `shows` asks
            or 5 s have passed: a pad moved in the map is laid out on the message thread in its own time. */
        bool paintUntil (const std::function<bool (const juce::Image&)>& shows)
        {
            return tavo_test::runMessageLoopUntil ([&] { device->timerCallback(); return shows (lastFrame()); }, 5000);
        }

        /** The last frame the controller received, decoded: rows top to bottom, ARGB. */
        juce::Image lastFrame()
        {
            const auto frames = controller->receivedWithCommand (0x23);
            const auto& m = frames.back();
            const int w = m[15], h = m[16];
            const Bytes encoded (m.begin() + 17, m.end() - 2);
            const auto raw = decode7Bit (encoded.data(), encoded.size());
            juce::Image image (juce::Image::RGB, w, h, true);

            for (int i = 0; i < w * h && (size_t) (i * 3 + 2) < raw.size(); ++i)
                image.setPixelAt (i % w, h - 1 - i / w, juce::Colour (raw[(size_t) i * 3], raw[(size_t) i * 3 + 1], raw[(size_t) i * 3 + 2]));

            return image;
        }

        std::set<juce::uint32> coloursIn (const juce::Image& image)
        {
            std::set<juce::uint32> seen;

            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                    seen.insert (image.getPixelAt (x, y).getARGB());

            return seen;
        }

        /** The notes the session sent since the last call, as hex MIDI bytes. */
        std::vector<juce::String> takeMidi()
        {
            std::vector<juce::String> out;

            for (const auto& sent : processor.takeSent())
                if (sent.message.getAddressText() == gd_networking::MidiMessage::addressText)
                    if (const auto midi = gd_networking::MidiMessage::readMidiMessage (sent.message, 0))
                        out.push_back (juce::String::toHexString (midi->getRawData(), midi->getRawDataSize(), 0).toUpperCase());

            return out;
        }

        void finger (int action, float x, float y)
        {
            bus.reportFrom (controller, fingerReport (action, 3, x, y, 0.8f));
            bus.flush();
            tavo_test::runMessageLoopFor (30);
        }

        void setViewport (std::optional<juce::Rectangle<float>> area)
        {
            auto viewports = processor.getOrCreateViewports();
            viewports.removeAllChildren (nullptr);

            if (area.has_value())
            {
                juce::ValueTree v ("VIEWPORT");
                v.setProperty ("peerUuid", device->getDeviceUuid().toDashedString(), nullptr);
                v.setProperty ("x", area->getX(), nullptr);
                v.setProperty ("y", area->getY(), nullptr);
                v.setProperty ("width", area->getWidth(), nullptr);
                v.setProperty ("height", area->getHeight(), nullptr);
                viewports.appendChild (v, nullptr);
            }
        }

        session_test::RecordingProcessor processor;
        FakeMidiDevices bus;
        std::unique_ptr<EraeTouchFields> fields;
        std::shared_ptr<FakeController> controller;
        std::shared_ptr<EraeTouchField> device;
        int changes = 0;
    };
}

// Counts frames on the wall clock: run as a timed suite, with a core to itself
struct EraeFrameRate : Surface {};

TEST_F (EraeFrameRate, aZoneReplyBringsFramesOfTheZoneSizeAboutThirtyTimesASecond)
{
    start();
    ASSERT_TRUE (waitForFrames (1));
    EXPECT_TRUE (device->isReady());
    EXPECT_EQ (changes, 1);                                     // the owner hears of the new size
    ASSERT_NE (device->getTouchField(), nullptr);
    EXPECT_EQ (device->getTouchField()->getBounds(), juce::Rectangle<int> (0, 0, 42, 24));
    EXPECT_TRUE (device->getTouchField()->gridMode);

    const auto before = controller->receivedWithCommand (0x23).size();
    tavo_test::runMessageLoopFor (1000);
    const auto frames = controller->receivedWithCommand (0x23);
    const auto perSecond = frames.size() - before;
    EXPECT_GE (perSecond, 15u);                                 // a loaded machine may drop a few ticks
    EXPECT_LE (perSecond, 31u);                                 // never more often than every 33 ms

    for (const auto& m : frames)
    {
        EXPECT_EQ (m.size(), 3475u);                            // 42 x 24 x 3 = 3024 bytes, 3456 encoded
        EXPECT_EQ (Bytes (m.begin() + 12, m.begin() + 17), (Bytes { 0, 0, 0, 42, 24 }));
    }
}

TEST_F (Surface, withoutAViewportTheMiddleOfTheMapShowsAtFullWidth)
{
    start();
    ASSERT_TRUE (waitForFrames (1));

    const auto visible = device->getTouchField()->getVisibleMapArea();
    EXPECT_NEAR (visible.getX(), 0.0f, 1.0e-4f);
    EXPECT_NEAR (visible.getRight(), 1.0f, 1.0e-4f);
    EXPECT_NEAR (visible.getY(), 0.2143f, 1.0e-4f);
    EXPECT_NEAR (visible.getBottom(), 0.7857f, 1.0e-4f);

    // Only the middle pad shows; its outline and fill in whole pixels: x 10.5 .. 31.5, y (0.45 - 0.2143) x 42 = 9.9 ..
    const auto image = lastFrame();
    const auto seen = coloursIn (image);
    EXPECT_EQ (seen.count (colourB), 1u);
    EXPECT_EQ (seen.count (colourA), 0u);
    EXPECT_EQ (seen.count (colourC), 0u);
    EXPECT_EQ (image.getPixelAt (21, 14).getARGB(), colourB);
    EXPECT_EQ (image.getPixelAt (5, 14).getARGB(), 0xff000000u);
}

TEST_F (Surface, aViewportShowsExactlyItsPartWithinOneTickAndItsRemovalBringsAllPadsBack)
{
    start();
    ASSERT_TRUE (waitForFrames (1));
    EXPECT_EQ (device->getTouchField()->getComponents().size(), 3u);

    setViewport (juce::Rectangle<float> (0.0f, 0.6f, 1.0f, 0.4f));
    device->timerCallback();

    auto* field = device->getTouchField();
    EXPECT_EQ (field->getVisibleMapArea(), juce::Rectangle<float> (0.0f, 0.6f, 1.0f, 0.4f));
    EXPECT_EQ (field->getComponents().size(), 2u);              // A lies outside; B overlaps; C inside
    EXPECT_EQ (field->getComponents().count ({ 0, 1 }), 0u);

    // Stretched: C fills the lower half of the 24 rows (map y 0.8 .. 1 of 0.6 .. 1)
    const auto image = lastFrame();
    EXPECT_EQ (image.getPixelAt (21, 18).getARGB(), colourC);
    EXPECT_EQ (image.getPixelAt (21, 2).getARGB(), colourB);
    EXPECT_EQ (coloursIn (image).count (colourA), 0u);

    setViewport (std::nullopt);
    device->timerCallback();
    EXPECT_EQ (field->getComponents().size(), 3u);
    EXPECT_NEAR (field->getVisibleMapArea().getY(), 0.2143f, 1.0e-4f);
}

namespace
{
    /** Status and note of each message: velocities follow the pressure, which is not the subject here. */
    std::vector<juce::String> statusAndNote (const std::vector<juce::String>& midi)
    {
        std::vector<juce::String> out;

        for (const auto& m : midi)
            out.push_back (m.substring (0, 4));

        return out;
    }
}

TEST_F (Surface, fingersPlayThePadUnderThem)
{
    start();
    ASSERT_TRUE (waitForFrames (1));
    takeMidi();

    // The middle of pad B: map (0.5, 0.55) is component y 14.1; the controller counts rows from the bottom
    finger (0, 21.0f, 24.0f - 14.1f);
    finger (1, 22.0f, 24.0f - 14.1f);
    finger (2, 22.0f, 24.0f - 14.1f);
    EXPECT_EQ (statusAndNote (takeMidi()), (std::vector<juce::String> { "9024", "8024" }));
}

TEST_F (Surface, aFingerOnTheBottomRowLandsInsideTheSurface)
{
    start();
    ASSERT_TRUE (waitForFrames (1));
    setViewport (juce::Rectangle<float> (0.0f, 0.6f, 1.0f, 0.4f));
    device->timerCallback();
    takeMidi();

    // y = 0 is the controller's bottom row: pad C, which reaches the surface's bottom edge
    finger (0, 21.0f, 0.0f);
    finger (2, 21.0f, 0.0f);
    EXPECT_EQ (statusAndNote (takeMidi()), (std::vector<juce::String> { "9026", "8026" }));
}

TEST_F (Surface, reportsBeforeTheZoneReplyAreIgnored)
{
    start (false);
    tavo_test::runMessageLoopFor (100);
    EXPECT_FALSE (device->isReady());
    EXPECT_TRUE (controller->receivedWithCommand (0x23).empty());

    finger (0, 21.0f, 10.0f);
    finger (2, 21.0f, 10.0f);

    // The reply comes late: from then on the surface is drawn and played
    bus.reportFrom (controller, { 0x7F, 0x01, 0x00, 0x2A, 0x18 });
    ASSERT_TRUE (waitForFrames (1));
    EXPECT_TRUE (takeMidi().empty());

    finger (0, 21.0f, 24.0f - 14.1f);
    EXPECT_EQ (statusAndNote (takeMidi()), (std::vector<juce::String> { "9024" }));
}

TEST_F (Surface, fingersWithCoordinatesThatAreNoNumbersAreDropped)
{
    start();
    ASSERT_TRUE (waitForFrames (1));
    takeMidi();

    const auto nan = std::numeric_limits<float>::quiet_NaN();
    finger (0, nan, 10.0f);
    finger (0, 21.0f, std::numeric_limits<float>::infinity());
    finger (0, 21.0f, 10.0f);
    finger (2, 21.0f, 10.0f);
    tavo_test::runMessageLoopFor (50);
    EXPECT_EQ (statusAndNote (takeMidi()), (std::vector<juce::String> { "9024", "8024" }));
}

TEST_F (Surface, aViewportWithNumbersFarOffTheMapIsKeptNearItAndAppliedOnce)
{
    start();
    ASSERT_TRUE (waitForFrames (1));

    auto viewports = processor.getOrCreateViewports();
    juce::ValueTree v ("VIEWPORT");
    v.setProperty ("peerUuid", device->getDeviceUuid().toDashedString(), nullptr);
    v.setProperty ("x", "1e30", nullptr);
    v.setProperty ("width", "1e-30", nullptr);
    v.setProperty ("height", "nan", nullptr);
    viewports.appendChild (v, nullptr);

    device->timerCallback();
    auto* field = device->getTouchField();
    EXPECT_EQ (field->getVisibleMapArea(), juce::Rectangle<float> (10.0f, 0.0f, 0.001f, 1.0f));

    // Unchanged map: no further rebuilds
    const auto rebuilds = field->getNumRebuilds();
    device->timerCallback();
    device->timerCallback();
    EXPECT_EQ (field->getNumRebuilds(), rebuilds);
    EXPECT_EQ (coloursIn (lastFrame()), (std::set<juce::uint32> { 0xff000000u }));
}

TEST_F (Surface, aPressForAFingerThatIsAlreadyDownEndsItsEarlierTouch)
{
    start();
    ASSERT_TRUE (waitForFrames (1));
    setViewport (juce::Rectangle<float> (0.0f, 0.0f, 1.0f, 1.0f));
    device->timerCallback();
    takeMidi();

    // The whole map on 24 rows: pad A at component y 0 .. 4.8, pad B at 10.8 .. 15.6. The controller's release of
    // the finger on A never came (a report lost on the way); the same finger then presses B
    finger (0, 21.0f, 24.0f - 2.0f);
    finger (0, 21.0f, 24.0f - 13.0f);
    finger (2, 21.0f, 24.0f - 13.0f);
    EXPECT_EQ (statusAndNote (takeMidi()), (std::vector<juce::String> { "9028", "8028", "9024", "8024" }));

    // Pressed twice on the same pad: its note starts again, and one release ends it
    finger (0, 21.0f, 24.0f - 13.0f);
    finger (0, 22.0f, 24.0f - 13.0f);
    finger (2, 22.0f, 24.0f - 13.0f);
    EXPECT_EQ (statusAndNote (takeMidi()), (std::vector<juce::String> { "9024", "8024", "9024", "8024" }));
}

TEST_F (Surface, aFingersPressureBeyondTheTouchRangePlaysAtFullOrLeastVelocity)
{
    start();
    ASSERT_TRUE (waitForFrames (1));
    takeMidi();

    // The touch field takes pressures from 0 to 1: the controller's own scale may go past either end, and far past
    // it no velocity byte could be made from it
    struct Case { float z; const char* noteOn; };
    const std::vector<Case> cases {
        { 0.5f, "902440" }, { 1.0f, "90247F" }, { 2.0f, "90247F" }, { 1.0e10f, "90247F" },
        { std::numeric_limits<float>::max(), "90247F" }, { 0.0f, "902401" }, { -1.0e10f, "902401" },
    };

    for (const auto& c : cases)
    {
        bus.reportFrom (controller, fingerReport (0, 3, 21.0f, 24.0f - 14.1f, c.z));
        bus.reportFrom (controller, fingerReport (2, 3, 21.0f, 24.0f - 14.1f, c.z));
        bus.flush();
        tavo_test::runMessageLoopFor (30);
        EXPECT_EQ (takeMidi(), (std::vector<juce::String> { c.noteOn, "802400" })) << c.z;
    }
}

TEST_F (Surface, aPadMovedIntoTheViewportShowsAndPlaysAndOneMovedOutGoes)
{
    start();
    ASSERT_TRUE (waitForFrames (1));
    setViewport (juce::Rectangle<float> (0.0f, 0.6f, 1.0f, 0.4f));
    device->timerCallback();
    auto* field = device->getTouchField();
    ASSERT_EQ (field->getComponents().count ({ 0, 1 }), 0u);

    // Another peer drags pad A from the top of the map into the controller's part of it, at its left end: map
    // x 0 .. 0.2, y 0.6 .. 0.8, stretched to lights 0 .. 8 and rows 0 .. 12
    auto padA = processor.getMap().getChildWithName ("TOUCHFIELD").getChildWithName ("PLUGIN").getChild (0);
    padA.setProperty ("y", 0.6f, nullptr);
    padA.setProperty ("width", 0.2f, nullptr);
    paintUntil ([&] (const juce::Image& frame) { return frame.getPixelAt (2, 2).getARGB() == colourA; });

    EXPECT_EQ (field->getComponents().count ({ 0, 1 }), 1u);
    EXPECT_EQ (lastFrame().getPixelAt (2, 2).getARGB(), colourA);
    takeMidi();
    finger (0, 2.0f, 24.0f - 2.0f);
    finger (2, 2.0f, 24.0f - 2.0f);
    EXPECT_EQ (statusAndNote (takeMidi()), (std::vector<juce::String> { "9028", "8028" }));

    // And back out: gone from the controller, while a finger held on pad C keeps its note
    finger (0, 21.0f, 24.0f - 19.5f);
    EXPECT_EQ (statusAndNote (takeMidi()), (std::vector<juce::String> { "9026" }));
    padA.setProperty ("y", 0.0f, nullptr);
    paintUntil ([&] (const juce::Image& frame) { return coloursIn (frame).count (colourA) == 0; });
    EXPECT_EQ (coloursIn (lastFrame()).count (colourA), 0u);
    EXPECT_TRUE (takeMidi().empty());
    finger (2, 21.0f, 24.0f - 19.5f);
    EXPECT_EQ (statusAndNote (takeMidi()), (std::vector<juce::String> { "8026" }));

    // A pad that moves within the viewport keeps its component, and the touch on it goes on
    finger (0, 21.0f, 24.0f - 19.5f);
    EXPECT_EQ (statusAndNote (takeMidi()), (std::vector<juce::String> { "9026" }));
    processor.getMap().getChildWithName ("TOUCHFIELD").getChildWithName ("PLUGIN").getChild (2).setProperty ("x", 0.01f, nullptr);
    tavo_test::runMessageLoopFor (30);
    device->timerCallback();
    EXPECT_TRUE (takeMidi().empty());
    finger (2, 21.0f, 24.0f - 19.5f);
    EXPECT_EQ (statusAndNote (takeMidi()), (std::vector<juce::String> { "8026" }));
}
