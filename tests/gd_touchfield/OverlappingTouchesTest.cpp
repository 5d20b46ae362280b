// Two touches of one pad that overlap, as two devices (or a device and the host's keyboard) give them: two
// note-ons of the gesture note, then two note-offs. Whatever the pad plays through, and whether the pad is
// hidden while some of them are still held, every touch ends.

#include "MapSession.h"

#include <gd_touchfield/DisableMessage.h>

#include <gtest/gtest.h>

using namespace session_test;

TEST (OverlappingTouches, everyTouchOfOnePadEndsWhateverThePadPlaysThrough)
{
    const juce::String note = R"(<NOTE note="60"/>)";
    const juce::String steps = R"(<STEPS><STEP pipelineId="11"><NOTE note="60"/></STEP><STEP pipelineId="12"><NOTE note="62"/></STEP>
                                  <STEP pipelineId="13"><NOTE note="64"/></STEP></STEPS>)";

    struct Case
    {
        const char* name;
        juce::String padBody;
        int numTouches;
        bool hideWhileHeld = false;
    };

    const Case cases[] {
        { "a note",                     note,  2 },
        { "steps",                      steps, 2 },
        { "steps, seventeen touches",   steps, 17 },
        { "a note, hidden",             note,  2,  true },
        { "steps, hidden",              steps, 2,  true },
        { "steps, three, hidden",       steps, 3,  true },
    };

    for (const auto blockSize : { 1, 64, 480 })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + ", " + juce::String (blockSize) + " samples a block");
            MapSession session (R"(<PAD widgetId="1"><TOUCH pipelineId="10" note="36">)" + c.padBody + "</TOUCH></PAD>", blockSize);
            ASSERT_EQ (session.processor.getNumLoads(), 1);

            // The first touch ends while the others are held; they end later, one after the other
            std::vector<std::pair<juce::int64, juce::MidiMessage>> touches { { 1000, padOff() } };

            for (int i = 0; i < c.numTouches; ++i)
                touches.push_back ({ 10 + 20 * i, padOn (90 + i) });

            session.play (touches, 1920);

            if (c.hideWhileHeld)
            {
                session.act (10, 0, gd_touchfield::DisableMessage());
                session.play ({}, 2880);
                EXPECT_TRUE (session.stillSounding().empty()) << "hiding the pad ends the touches still held";
            }

            touches.clear();

            for (int i = 1; i < c.numTouches; ++i)
                touches.push_back ({ 3000 + 10 * i, padOff() });

            session.play (touches, 4800);
            EXPECT_TRUE (session.stillSounding().empty());
        }
    }
}
