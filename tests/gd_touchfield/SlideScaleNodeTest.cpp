// A held pad whose axis picks notes of a scale.

#include "MapSession.h"

#include <gd_touchfield/SetAttributeMessage.h>
#include <gd_touchfield/SlideScaleNode.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace session_test;
using gd_touchfield::SlideScaleNode;

namespace
{
    // The attributes go into the XML as they are, so the caller writes names and quotes. The axis
    // listens to controller 1, and the node has no NOTE child, since its notes come from the
    // scale.
    juce::String slidePad (const juce::String& attributes)
    {
        return R"(<PAD widgetId="1"><TOUCH pipelineId="10" note="36" ccx="1"><SLIDE_SCALE_X )" + attributes + "/></TOUCH></PAD>";
    }
}

TEST (SlideScaleNode, selectsTheScaleNoteUnderEachControllerValue)
{
    struct Case
    {
        const char* scale;
        std::vector<std::pair<int, int>> valueToNote;
    };

    // The expected entry is (count - 1) x value / 127, rounded. With three notes, 31 gives 0.49
    // and stays on the first, 32 gives 0.50 and a little more and moves to the second, 95 gives
    // 1.496 and 96 gives 1.51. An empty scale selects note 0 everywhere, and a token that is no
    // number reads as 0. With 256 entries there are more notes than controller values, so some
    // can't be reached: value 1 already skips the second.
    const Case cases[] {
        { "60 62 64",             { { 0, 60 }, { 31, 60 }, { 32, 62 }, { 64, 62 }, { 95, 62 }, { 96, 64 }, { 127, 64 } } },
        { "",                     { { 0, 0 }, { 127, 0 } } },
        { "  72\t\n",             { { 0, 72 }, { 127, 72 } } },
        { "-3 x 7abc +5",         { { 0, -3 }, { 42, 0 }, { 43, 0 }, { 85, 7 }, { 127, 5 } } },   // tokens read as ints, rounding halves away from zero at 42.5
        { "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 32 33 34 35 36 37 38 39 40 41 42 43 44 45 46 47 48 49 50 51 52 53 54 55 56 57 58 59 60 61 62 63 64 65 66 67 68 69 70 71 72 73 74 75 76 77 78 79 80 81 82 83 84 85 86 87 88 89 90 91 92 93 94 95 96 97 98 99 100 101 102 103 104 105 106 107 108 109 110 111 112 113 114 115 116 117 118 119 120 121 122 123 124 125 126 127 128 129 130 131 132 133 134 135 136 137 138 139 140 141 142 143 144 145 146 147 148 149 150 151 152 153 154 155 156 157 158 159 160 161 162 163 164 165 166 167 168 169 170 171 172 173 174 175 176 177 178 179 180 181 182 183 184 185 186 187 188 189 190 191 192 193 194 195 196 197 198 199 200 201 202 203 204 205 206 207 208 209 210 211 212 213 214 215 216 217 218 219 220 221 222 223 224 225 226 227 228 229 230 231 232 233 234 235 236 237 238 239 240 241 242 243 244 245 246 247 248 249 250 251 252 253 254 255 256",
          { { 0, 1 }, { 1, 3 }, { 127, 256 } } },      // (256 - 1) x 1 / 127 = 2.007: the third entry
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.scale);
        const auto selection = SlideScaleNode::selectionFor (c.scale);

        for (const auto& [value, note] : c.valueToNote)
            EXPECT_EQ (selection[(size_t) value], note) << "value " << value;
    }
}

TEST (SlideScaleNode, aHeldTriggerSweepingUpPlaysEachScaleNoteAtEveryBlockSize)
{
    // A block of 1 puts each event in a block of its own, while 480 puts several in one. A touch
    // at 479 falls on the last sample of the first block of 480.
    for (const auto blockSize : { 1, 16, 480 })
    {
        for (const juce::int64 start : { 0, 5, 479 })
        {
            SCOPED_TRACE (juce::String (blockSize) + " samples a block, touch at " + juce::String (start));
            MapSession session (slidePad (R"(scaleUp="60 62 64" scaleDown="48 50")"), blockSize);
            ASSERT_EQ (session.processor.getNumLoads(), 1);

            const auto t = [start] (int offset) { return juce::String (start + offset) + ":"; };

            // Before any controller the selection is note 0
            session.play ({ { start, padOn() }, { start + 10, axis (0) }, { start + 20, axis (64) }, { start + 30, axis (127) },
                            { start + 40, axis (127) }, { start + 50, axis (100) }, { start + 60, padOff() } }, start + 100);
            // Each change ends the old note before it starts the new one at the same position. The
            // values 0, 64 and 127 pick 60, 62 and 64 (3c, 3e, 40); the repeated 127 plays
            // nothing. At 100 the axis falls, so the two-note down list applies: 100 / 127 = 0.79
            // rounds to its second entry, 50 (32 in hex).
            EXPECT_EQ (session.take(), (std::vector<juce::String> {
                           t (0) + "90 00 64",
                           t (10) + "80 00 00", t (10) + "90 3c 64",
                           t (20) + "80 3c 00", t (20) + "90 3e 64",
                           t (30) + "80 3e 00", t (30) + "90 40 64",
                           t (50) + "80 40 00", t (50) + "90 32 64",       // falling: the down list
                           t (60) + "80 32 00" }));

            // The next touch starts on the note left selected, and a second trigger while held is ignored
            const auto next = session.clock;
            session.play ({ { next, padOn (80) }, { next + 10, padOn (90) }, { next + 20, padOff() } }, next + 100);
            // The note is still 50, from the fall to 100 in the touch before. Its velocity is 50
            // in hex, the 80 of the first trigger; the trigger with 90 leaves no trace.
            EXPECT_EQ (session.take(), (std::vector<juce::String> { juce::String (next) + ":90 32 50", juce::String (next + 20) + ":80 32 00" }));
        }
    }
}

TEST (SlideScaleNode, aReplacedScaleTakesEffectAtTheNextBlockStartingFromChannelOne)
{
    MapSession session (slidePad (R"(scaleUp="60 62 64")"), 64);
    session.play ({ { 0, padOn() }, { 10, axis (127) } }, 64);
    EXPECT_EQ (session.take(), (std::vector<juce::String> { "0:90 00 64", "10:80 00 00", "10:90 40 64" }));

    // Node 1 of pipeline 10 (after the input node); other attributes change nothing
    session.act (10, 1, gd_touchfield::SetAttributeMessage ("scaleUp", "70 71"));
    // Goes to the same node before the next block, so an attribute wrongly taken for a scale would
    // change the notes expected below.
    session.act (10, 1, gd_touchfield::SetAttributeMessage ("note", "5"));
    session.play ({ { 100, padOff() } }, 128);
    // The change comes at 64, the start of the next block, without a new controller event: the
    // axis still stands at 127, which picks the last entry of the new scale, 71 (47 in hex). The
    // pad's release then ends 71, not the note it was first triggered with.
    EXPECT_EQ (session.take(), (std::vector<juce::String> { "64:80 40 00", "64:90 47 64", "100:80 47 00" }));
    EXPECT_TRUE (session.stillSounding().empty());
}

TEST (SlideScaleNode, scalesReplacedFromOtherThreadsWhilePlayingLeaveNothingSounding)
{
    MapSession session (slidePad (R"(scaleUp="60 62 64" scaleDown="50 52")"), 32);
    std::atomic<bool> done { false };

    // Two peers' socket threads replacing both lists as fast as they can
    std::vector<std::thread> writers;

    for (int w = 0; w < 2; ++w)
    {
        writers.emplace_back ([&, w]
        {
            for (int i = 0; ! done.load(); ++i)
            {
                // The base stays between 40 and 99, so the highest note written is 104 and each
                // one is a valid MIDI note. The offset of 7 gives the two writers different scales
                // at the same step.
                const auto base = 40 + (i + w * 7) % 60;
                auto& node = *session.processor.findPipeline (10)->getNode (1);
                // Called directly on the node, so the replacement happens on the writer's thread
                // while the test's thread plays. Even steps write the up list and odd steps the
                // down list.
                node.handleAction (gd_touchfield::SetAttributeMessage (i % 2 == 0 ? "scaleUp" : "scaleDown",
                                                                       juce::String (base) + " " + juce::String (base + 3) + " " + juce::String (base + 5)));
            }
        });
    }

    juce::int64 t = 0;

    for (int touch = 0; touch < 300; ++touch)
    {
        std::vector<std::pair<juce::int64, juce::MidiMessage>> events { { t + 3, padOn() } };

        for (int k = 0; k < 8; ++k)
            events.push_back ({ t + 5 + k * 9, axis ((touch * 37 + k * 29) % 128) });

        events.push_back ({ t + 90, padOff() });
        // Each touch takes 96 samples, three blocks of 32, with the release at 90, so every touch
        // has ended before the next begins.
        session.play (events, t + 96);
        t = session.clock;
    }

    done = true;

    // The writers use the session and the flag by reference, so they must end before either goes.
    // Keep ASSERT macros out of the stretch between starting and joining them: an early return
    // would destroy running threads, which ends the program.
    for (auto& writer : writers)
        writer.join();

    // Two more blocks without events let the node take up the last scales written before the check
    // for sounding notes.
    session.play ({}, t + 64);
    EXPECT_TRUE (session.stillSounding().empty());

    // The last scale published is the one played
    session.processor.findPipeline (10)->getNode (1)->handleAction (gd_touchfield::SetAttributeMessage ("scaleUp", "120 121"));
    // The last touch ended falling, from 101 to 2, so this trigger starts on a note of whichever
    // down list was written last, which depends on the threads' timing. The rise to 127 then picks
    // the last entry of the new up list.
    session.play ({ { t + 100, padOn() }, { t + 110, axis (127) }, { t + 120, padOff() } }, t + 160);
    const auto events = session.take();
    ASSERT_EQ (events.size(), 4u);
    // The four events are on, off, on, off. Only the third is known beforehand: note 121 (79 in
    // hex) with velocity 100.
    EXPECT_TRUE (events[2].endsWith ("90 79 64")) << events[2];
}
