// Two touches of one pad that overlap, as two devices (or a device and the host's keyboard) give them: two
// note-ons of the gesture note, then two note-offs. Whatever the pad plays through, whether its note changes
// between them, and whether the pad is hidden while some of them are still held, every touch ends.

#include "MapSession.h"

#include <gd_touchfield/DisableMessage.h>
#include <gd_touchfield/SetAttributeMessage.h>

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
        const char* changedAttribute = nullptr;     // of the pad's NOTE, after the first touch
    };

    const Case cases[] {
        { "a note",                     note,  2 },
        { "steps",                      steps, 2 },
        { "steps, seventeen touches",   steps, 17 },
        { "a note, hidden",             note,  2,  true },
        { "steps, hidden",              steps, 2,  true },
        { "steps, three, hidden",       steps, 3,  true },
        { "a note, renumbered",         note,  2,  false, "note" },
        { "a note, rechannelled",       note,  3,  false, "channel" },
        { "a note, renumbered, hidden", note,  2,  true,  "note" },
    };

    for (const auto blockSize : { 1, 64, 480 })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + ", " + juce::String (blockSize) + " samples a block");
            MapSession session (R"(<PAD widgetId="1"><TOUCH pipelineId="10" note="36">)" + c.padBody + "</TOUCH></PAD>", blockSize);
            ASSERT_EQ (session.processor.getNumLoads(), 1);

            // The first touch ends while the others are held; they end later, one after the other
            session.play ({ { 10, padOn (90) } }, 960);

            if (c.changedAttribute != nullptr)
                session.act (10, 1, gd_touchfield::SetAttributeMessage (c.changedAttribute, "7"));

            std::vector<std::pair<juce::int64, juce::MidiMessage>> touches { { 2000, padOff() } };

            for (int i = 1; i < c.numTouches; ++i)
                touches.push_back ({ 1000 + 20 * i, padOn (90 + i) });

            session.play (touches, 2880);

            if (c.hideWhileHeld)
            {
                session.act (10, 0, gd_touchfield::DisableMessage());
                session.play ({}, 3840);
                EXPECT_TRUE (session.stillSounding().empty()) << "hiding the pad ends the touches still held";
            }

            touches.clear();

            for (int i = 1; i < c.numTouches; ++i)
                touches.push_back ({ 4000 + 10 * i, padOff() });

            session.play (touches, 5760);
            EXPECT_TRUE (session.stillSounding().empty());
        }
    }
}
