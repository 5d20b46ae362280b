// The loader reads the numbers of a pad's inputs from the map as whatever a file or a peer stored there: a
// digit string, a 64-bit int or a double. Beyond the int range each counts as the nearest int, as everywhere
// else in the map, and never wraps around onto another note, controller or pipeline.

#include "MapSession.h"

#include <gtest/gtest.h>

using namespace session_test;

namespace
{
    juce::ValueTree padInput (MapSession& session, int padIndex)
    {
        return session.plugin().getChild (padIndex).getChild (0);
    }

    bool playedAny (const std::vector<juce::String>& played, const juce::String& bytes)
    {
        return std::any_of (played.begin(), played.end(), [&] (const juce::String& e) { return e.contains (bytes); });
    }
}

TEST (LoaderMapNumbersTest, anInputsNoteOrControllerBeyondTheIntRangeNeverTakesTheHostsNoteOrControllerOfAnotherPad)
{
    // Pad 1 answers to host note 36 and controllers 1 and 2; pad 2 names a note or controller beyond the range,
    // which no host event carries: pad 1 keeps what it answers to
    struct Case { const char* name; juce::Identifier property; juce::var value; };

    const Case cases[] {
        { "a file's note 2^32 + 36",        ids::note, "4294967332" },
        { "a file's note -2^32 + 36",       ids::note, "-4294967260" },
        { "a peer's note 2^32 + 36",        ids::note, (juce::int64) 4294967332LL },
        { "a peer's huge note",             ids::note, 1.0e300 },
        { "a peer's hugely negative note",  ids::note, -1.0e300 },
        { "a file's ccx 2^32 + 1",          ids::ccx,  "4294967297" },
        { "a peer's ccx 2^32 + 1",          ids::ccx,  (juce::int64) 4294967297LL },
        { "a peer's huge ccx",              ids::ccx,  1.0e300 },
        { "a file's ccy 2^32 + 2",          ids::ccy,  "4294967298" },
        { "a peer's ccy 2^32 + 2",          ids::ccy,  (juce::int64) 4294967298LL },
    };

    const juce::String pads = R"(<PAD widgetId="1"><TOUCH pipelineId="10" note="36" ccx="1" ccy="2">)"
                              R"(<NOTE note="72"/><CCX ccNumber="7"/><CCY ccNumber="8"/></TOUCH></PAD>)"
                              R"(<PAD widgetId="2"><TOUCH pipelineId="20" note="40" ccx="3" ccy="4">)"
                              R"(<NOTE note="60"/><CCX ccNumber="9"/><CCY ccNumber="10"/></TOUCH></PAD>)";

    for (const auto& c : cases)
    {
        for (const auto [blockSize, offset] : { std::pair { 1, 0 }, std::pair { 64, 13 }, std::pair { 441, 440 }, std::pair { 512, 7 } })
        {
            SCOPED_TRACE (juce::String (c.name) + ", " + juce::String (blockSize) + " samples a block, at " + juce::String (offset));
            MapSession session (pads, blockSize);
            padInput (session, 1).setProperty (c.property, c.value, nullptr);
            ASSERT_EQ (session.processor.getNumLoads(), 2);

            const auto at = session.clock + offset;
            session.play ({ { at, padOn() },
                            { at + 1, juce::MidiMessage::controllerEvent (1, 1, 64) },
                            { at + 2, juce::MidiMessage::controllerEvent (1, 2, 65) },
                            { at + 40, padOff() } }, at + 41);
            const auto played = session.take();

            EXPECT_EQ (played, (std::vector<juce::String> { juce::String (at) + ":90 48 64",
                                                            juce::String (at + 1) + ":b0 07 40",
                                                            juce::String (at + 2) + ":b0 08 41",
                                                            juce::String (at + 40) + ":80 48 00" }));
            EXPECT_TRUE (session.stillSounding().empty());
        }
    }
}
