/*
 * Runs CcNode and ActionNode over short lists of timed MIDI events and checks what they produce
 * and what they leave behind. StageRunner wraps a node, returns its output, and keeps the gesture
 * buffer as it stands after the run in gestureTexts. Both are read as texts such as "4:b0 07 63",
 * the event's time followed by its bytes in hex.
 */
#include "NodeTestSupport.h"

#include <gd_touchfield/ActionNode.h>
#include <gd_touchfield/CcNode.h>

#include <gtest/gtest.h>

using namespace session_test;

TEST (CcNodeTest, axisControllerBecomesTheMapsControllerOnAClampedChannel)
{
    struct Case { int channel; int ccNumber; const char* expected; };

    // Channel 0 becomes the first MIDI channel (b0) and 20 becomes the last (bf). A ccNumber of -1
    // keeps the axis's own 20, hex 14, while 200 is cut to its low seven bits, 72 or hex 48. The
    // value 99 stays hex 63 throughout.
    for (const auto c : { Case { 0, 7, "4:b0 07 63" }, Case { 20, -1, "4:bf 14 63" }, Case { 2, 200, "4:b1 48 63" } })
    {
        SCOPED_TRACE (c.channel);
        RecordingProcessor processor;
        gd_touchfield::CcNode node (processor, mapNode (ids::CCX, { { ids::channel, c.channel }, { ids::ccNumber, c.ccNumber } }), 20);
        StageRunner runner (node);

        // Controller 21 is not the axis given to the node, so it yields no output.
        const auto out = runner.run (events ({ { 4, juce::MidiMessage::controllerEvent (1, 20, 99) },
                                               { 5, juce::MidiMessage::controllerEvent (1, 21, 1) } }));
        EXPECT_EQ (out, std::vector<juce::String> { c.expected });
        // Both events are still there: the node adds its controller to the output and takes
        // nothing out of the gesture.
        EXPECT_EQ (runner.gestureTexts.size(), 2u);
    }
}

TEST (CcNodeTest, controllerNumbersBeyondTheIntRangeAreTheNearestInt)
{
    // A file's digit string or a peer's number past the int range counts as the nearest int, whose low seven
    // bits are 127; below the range it is negative, which keeps the axis's own number
    struct Case { const char* name; juce::var ccNumber; const char* expected; };

    // Cutting 4294967297 to 32 bits would leave 1, and 0x100000005 would leave 5; the expected 7f
    // shows that neither number wraps around. The lowest number gives 14, the axis's own 20.
    const Case cases[] {
        { "a file's huge number",       "4294967297",                      "4:b0 7f 63" },
        { "a peer's huge number",       1.0e300,                           "4:b0 7f 63" },
        { "a peer's 64-bit number",     (juce::int64) 0x100000005LL,       "4:b0 7f 63" },
        { "a peer's lowest number",     -1.0e300,                          "4:b0 14 63" },
        { "a file's number as text",    "7",                               "4:b0 07 63" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RecordingProcessor processor;
        // The map node names no channel, and the expected b0 shows that this means the first one.
        gd_touchfield::CcNode node (processor, mapNode (ids::CCX, { { ids::ccNumber, c.ccNumber } }), 20);
        StageRunner runner (node);

        EXPECT_EQ (runner.run (events ({ { 4, juce::MidiMessage::controllerEvent (1, 20, 99) } })), std::vector<juce::String> { c.expected });
    }
}

TEST (ActionNodeTest, withoutPassthruExactlyTheMatchedEventsAreTakenOut)
{
    RecordingProcessor processor;
    processor.setPluginId (0);
    RecordingActionable target (processor, { "/note-on", "/note-off", "/ccx", "/ccy" });
    processor.registerSoundSource ("s", &target);

    auto action = mapNode (ids::ACTION, { { ids::passthru, false } });
    // Sends exist for note-on and ccx only, although the target would also accept note-off and
    // ccy.
    action.appendChild (makeSend ("note-on", "sound-source:s", "@forward"), nullptr);
    action.appendChild (makeSend ("ccx", "sound-source:s", "@forward"), nullptr);
    // The node belongs to note 36 and to the controllers 20 and 21 of its two axes.
    gd_touchfield::ActionNode node (processor, action, 36, 20, 21);
    StageRunner runner (node);

    runner.run (events ({ { 1, juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100) },
                          { 2, juce::MidiMessage::noteOn (1, 37, (juce::uint8) 100) },
                          { 3, juce::MidiMessage::controllerEvent (1, 20, 5) },
                          { 4, juce::MidiMessage::controllerEvent (1, 22, 6) },
                          { 5, juce::MidiMessage::controllerEvent (1, 21, 7) },
                          { 6, juce::MidiMessage::noteOff (1, 36) } }));

    // Note 37 and controller 22 are foreign to this node and stay. The note-off of 36 and
    // controller 21 are removed even though no send forwards them, which is why four events vanish
    // and two messages arrive below.
    EXPECT_EQ (runner.gestureTexts, (std::vector<juce::String> { "2:90 25 64", "4:b0 16 06" }));

    std::vector<juce::String> addresses;
    for (const auto& m : target.takeReceived())
        addresses.push_back (m.getAddressText());

    // The target was declared after the processor and is destroyed before it, so its registration
    // has to end while both still exist.
    processor.unregisterSoundSource ("s");
    EXPECT_EQ (addresses, (std::vector<juce::String> { "/note-on", "/ccx" }));
}

TEST (ActionNodeTest, withPassthruTheGestureBufferStaysAsItWas)
{
    RecordingProcessor processor;
    gd_touchfield::ActionNode node (processor, mapNode (ids::ACTION), 36, std::nullopt, std::nullopt);
    StageRunner runner (node);

    runner.run (events ({ { 1, juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100) }, { 2, juce::MidiMessage::controllerEvent (1, 20, 5) } }));
    // The ACTION sets no passthru, which counts as true: even the node's own note 36 stays in the
    // buffer.
    EXPECT_EQ (runner.gestureTexts, (std::vector<juce::String> { "1:90 24 64", "2:b0 14 05" }));
}
