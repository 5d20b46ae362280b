// The quantizer of a group pipeline moves the notes of a pad onto the host's grid: 120 bpm at 48 kHz puts a
// sixteenth line every 6000 samples.

#include "MapSession.h"

#include <gd_touchfield/QuantizerNode.h>
#include <gd_touchfield/SetAttributeMessage.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>

using namespace session_test;

namespace
{
    constexpr juce::int64 sixteenth = 6000;      // samples between grid lines at 120 bpm, 48 kHz, grid 16

    // A pad on note 36 playing note 60, into a group pipeline that quantizes before the sound source
    const juce::String pad = R"(<PAD widgetId="1"><TOUCH pipelineId="10" note="36"><NOTE note="60"/></TOUCH></PAD>)";

    juce::String quantizer (const juce::String& attributes = {})   { return "<QUANTIZER " + attributes + "/>"; }

    juce::String at (juce::int64 sample, const char* bytes)       { return juce::String (sample) + ":" + bytes; }

    juce::int64 nextLine (juce::int64 sample)                      { return (sample + sixteenth - 1) / sixteenth * sixteenth; }
}

TEST (QuantizerNode, movesEachNoteToTheNextLineAndKeepsItsLengthAtEveryOffsetAndBlockSize)
{
    for (const auto blockSize : { 1, 32, 441, 480, 512, 4096 })
    {
        for (const juce::int64 touch : { 0, 1, 100, 5999, 6000, 6001, 11999, 12345 })
        {
            SCOPED_TRACE (juce::String (blockSize) + " samples a block, touch at " + juce::String (touch));

            if (blockSize == 1 && touch > 6001)
                continue;       // one sample a block is slow; the first lines show it

            MapSession session (pad, blockSize, quantizer());
            ASSERT_EQ (session.processor.getNumLoads(), 1);

            const auto release = touch + 1000;
            session.play ({ { touch, padOn() }, { release, padOff() } }, nextLine (touch) + 1001 + blockSize);

            const auto delay = nextLine (touch) - touch;
            EXPECT_EQ (session.take(), (std::vector<juce::String> { at (touch + delay, "90 3c 64"), at (release + delay, "80 3c 00") }));
        }
    }
}

TEST (QuantizerNode, passesEverythingThroughWithoutATempoToFollow)
{
    struct Case
    {
        const char* name;
        std::function<void (MapSession&)> setUp;
        juce::String attributes;
    };

    const std::vector<Case> cases {
        { "no play head",       [] (MapSession& s) { s.usePlayHead = false; }, {} },
        { "no position",        [] (MapSession& s) { s.playHead.reportsPosition = false; }, {} },
        { "no tempo",           [] (MapSession& s) { s.playHead.bpm.reset(); }, {} },
        { "tempo 0",            [] (MapSession& s) { s.playHead.bpm = 0.0; }, {} },
        { "a tempo whose beat no number of samples holds", [] (MapSession& s) { s.playHead.bpm = 1e-310; }, {} },
        { "grid 0",             [] (MapSession&) {}, "grid=\"0\"" },
        { "negative grid",      [] (MapSession&) {}, "grid=\"-4\"" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MapSession session (pad, 480, quantizer (c.attributes));
        c.setUp (session);
        session.play ({ { 100, padOn() }, { 700, padOff() }, { 901, padOn (90) } }, 960);
        EXPECT_EQ (session.take(), (std::vector<juce::String> { at (100, "90 3c 64"), at (700, "80 3c 00"), at (901, "90 3c 5a") }));
    }
}

TEST (QuantizerNode, releasesWhatWaitsOnTimeWhenTheTempoGoesAway)
{
    // Quantizing stops while a touch's note-on waits for its line: the host stops reporting its tempo or its
    // position, or an action turns the grid off. The waiting note-on still comes on its line, and the touch's
    // note-off, which has no line to wait for any more, still never comes before it: the note keeps its
    // played length. Events after that pass at once.
    struct Case
    {
        const char* name;
        std::function<void (MapSession&)> stop;
    };

    const Case cases[] {
        { "no tempo",           [] (MapSession& s) { s.playHead.bpm.reset(); } },
        { "no position",        [] (MapSession& s) { s.playHead.reportsPosition = false; } },
        { "no play head",       [] (MapSession& s) { s.usePlayHead = false; } },
        { "grid 0",             [] (MapSession& s) { s.act (900, 0, gd_touchfield::SetAttributeMessage ("grid", "0")); } },
        { "negative grid",      [] (MapSession& s) { s.act (900, 0, gd_touchfield::SetAttributeMessage ("grid", "-4")); } },
    };

    for (const auto& c : cases)
    {
        for (const auto blockSize : { 64, 512 })
        {
            SCOPED_TRACE (juce::String (c.name) + ", " + juce::String (blockSize) + " samples a block");
            MapSession session (pad, blockSize, quantizer());
            session.play ({ { 100, padOn() } }, 512);
            EXPECT_TRUE (session.take().empty()) << "the note-on waits for its line";

            c.stop (session);
            session.play ({ { 3000, padOff() } }, 12000);
            EXPECT_EQ (session.take(), (std::vector<juce::String> { at (6000, "90 3c 64"), at (8900, "80 3c 00") }));
            EXPECT_TRUE (session.stillSounding().empty()) << "the touch ended its note";

            session.play ({ { 20100, padOn() }, { 20200, padOff() } }, 20480);
            EXPECT_EQ (session.take(), (std::vector<juce::String> { at (20100, "90 3c 64"), at (20200, "80 3c 00") }));
            EXPECT_TRUE (session.stillSounding().empty());
        }
    }
}

TEST (QuantizerNode, aSecondNoteOffWhileTheTempoIsAwayLeavesTheNextNoteItsOwnNoteOff)
{
    MapSession session (pad, 512, quantizer());
    session.play ({ { 100, padOn() } }, 512);

    // The host repeats the note-off while the first one waits behind its note-on: the repeat passes at once
    session.playHead.bpm.reset();
    session.play ({ { 3000, padOff() }, { 7000, padOff() } }, 7168);
    EXPECT_EQ (session.take(), (std::vector<juce::String> { at (6000, "90 3c 64"), at (7000, "80 3c 00") }));

    // The tempo comes back before the waiting note-off plays: the next touch waits for its line and still
    // gets a note-off after it
    session.playHead.bpm = 120.0;
    session.play ({ { 7500, padOn() }, { 7600, padOff() } }, 12800);
    EXPECT_EQ (session.take(), (std::vector<juce::String> { at (8900, "80 3c 00"), at (12000, "90 3c 64"), at (12100, "80 3c 00") }));
    EXPECT_TRUE (session.stillSounding().empty());
}

TEST (QuantizerNode, keepsOneWaitingNoteOnPerKeyAndCoversStrayNoteOffsOnce)
{
    MapSession session (pad, 480, quantizer());

    // A second touch before the first plays is dropped, its note-off with it: the waiting note has its own
    session.play ({ { 100, padOn() }, { 200, padOff() }, { 300, padOn (80) }, { 400, padOff() } }, 12960);
    EXPECT_EQ (session.take(), (std::vector<juce::String> { at (6000, "90 3c 64"), at (6100, "80 3c 00") }));

    // A note-off with no note behind it waits for the next line; a further one is dropped
    session.play ({ { 13100, padOff() }, { 13200, padOff() } }, 25000);
    EXPECT_EQ (session.take(), (std::vector<juce::String> { at (18000, "80 3c 00") }));
    EXPECT_TRUE (session.stillSounding().empty());
}

TEST (QuantizerNode, aNoteOffWithNoNoteBehindItCoversNoNoteThatComesAfterIt)
{
    // The first note-off ends a note the node never saw (held before the node was there); the touch that
    // follows before the line waits for the same line, and its own note-off still ends it
    MapSession session (pad, 480, quantizer());
    session.play ({ { 100, padOff() }, { 200, padOn() }, { 300, padOff() } }, 12960);
    EXPECT_EQ (session.take(), (std::vector<juce::String> { at (6000, "80 3c 00"), at (6000, "90 3c 64"), at (6100, "80 3c 00") }));
    EXPECT_TRUE (session.stillSounding().empty());
}

TEST (QuantizerNode, withQuantizedNoteOffsEndsANoteOnTheLineAfterTheNext)
{
    MapSession session (pad, 512, quantizer ("quantizeNoteOff=\"1\""));
    session.play ({ { 100, padOn() }, { 1100, padOff() } }, 12800);
    EXPECT_EQ (session.take(), (std::vector<juce::String> { at (6000, "90 3c 64"), at (12000, "80 3c 00") }));

    // A note-off just before its note-on's line never lands on that line
    session.play ({ { 13000, padOn() }, { 17999, padOff() } }, 31000);
    EXPECT_EQ (session.take(), (std::vector<juce::String> { at (18000, "90 3c 64"), at (24000, "80 3c 00") }));
}

TEST (QuantizerNode, quantizesControllersOnlyWhenAsked)
{
    const juce::String axisPad = R"(<PAD widgetId="1"><TOUCH pipelineId="10" note="36" ccx="1"><CCX ccNumber="7"/></TOUCH></PAD>)";

    for (const auto quantizeCc : { false, true })
    {
        SCOPED_TRACE (quantizeCc);
        MapSession session (axisPad, 480, quantizer (quantizeCc ? "quantizeCc=\"1\"" : ""));
        session.play ({ { 250, axis (9) } }, 6480);
        EXPECT_EQ (session.take(), (std::vector<juce::String> { at (quantizeCc ? 6000 : 250, "b0 07 09") }));
    }
}

TEST (QuantizerNode, followsTheGridAndFlagsSetByActions)
{
    MapSession session (pad, 480, quantizer());

    // Node 0 of the group pipeline 900; an eighth grid puts lines 12000 samples apart
    session.act (900, 0, gd_touchfield::SetAttributeMessage ("grid", "8"));
    session.play ({ { 100, padOn() }, { 200, padOff() } }, 12480);
    EXPECT_EQ (session.take(), (std::vector<juce::String> { at (12000, "90 3c 64"), at (12100, "80 3c 00") }));

    session.act (900, 0, gd_touchfield::SetAttributeMessage ("quantizeNoteOff", "1"));
    session.act (900, 0, gd_touchfield::SetAttributeMessage ("colour", "3"));
    session.play ({ { 12600, padOn() }, { 12700, padOff() } }, 48480);
    EXPECT_EQ (session.take(), (std::vector<juce::String> { at (24000, "90 3c 64"), at (36000, "80 3c 00") }));
}

TEST (QuantizerNode, startsFromTheHostPositionAtTheBlockStart)
{
    // The transport started half a sixteenth before the session's first sample
    MapSession session (pad, 512, quantizer());
    session.playHead.ppqAtStart = 0.125;
    session.play ({ { 0, padOn() }, { 10, padOff() } }, 4000);
    EXPECT_EQ (session.take(), (std::vector<juce::String> { at (3000, "90 3c 64"), at (3010, "80 3c 00") }));
}

TEST (QuantizerNode, aQuantizedNoteOffNeverPlaysBeforeTheNoteOnThatWaits)
{
    // A whole-note grid holds a touch back to quarter note 4, sample 96000 at 120 bpm and 24720 when the tempo
    // goes to 480 bpm at sample 960; the line after the next one of what the grid or the tempo became meanwhile
    // lies well before that
    struct Case
    {
        const char* name;
        std::function<void (MapSession&)> change;
        juce::int64 line;
    };

    const Case cases[] {
        { "a finer grid",       [] (MapSession& s) { s.act (900, 0, gd_touchfield::SetAttributeMessage ("grid", "64")); }, 96000 },
        { "a faster tempo",     [] (MapSession& s) { s.playHead.bpm = 480.0; s.playHead.ppqAtStart = -(double) s.clock / MapSession::sampleRate * 6.0; }, 24720 },
    };

    for (const auto& c : cases)
    {
        for (const auto blockSize : { 64, 480 })
        {
            SCOPED_TRACE (juce::String (c.name) + ", " + juce::String (blockSize) + " samples a block");
            MapSession session (pad, blockSize, quantizer ("grid=\"1\" quantizeNoteOff=\"1\""));
            session.play ({ { 100, padOn() } }, 960);
            EXPECT_TRUE (session.take().empty()) << "the note-on waits";

            c.change (session);
            session.play ({ { 1000, padOff() } }, 200000);

            const auto heard = session.take();
            ASSERT_EQ (heard.size(), 2u);
            EXPECT_EQ (heard[0], at (c.line, "90 3c 64"));
            EXPECT_TRUE (heard[1].endsWith ("80 3c 00"));
            EXPECT_GE (heard[1].upToFirstOccurrenceOf (":", false, false).getLargeIntValue(), c.line);
            EXPECT_TRUE (session.stillSounding().empty());
        }
    }
}

TEST (QuantizerNode, aGridBeyondTheIntRangeIsTheFinestNotAnotherOne)
{
    // Digits beyond the int range, from a file or a peer's "/set-attribute", make the finest grid there is: the
    // notes keep their samples, as they do on a grid of the highest int, instead of wrapping round to sixteenths
    struct Case { const char* name; juce::String attributes; std::function<void (MapSession&)> change; };

    const Case cases[] {
        { "the highest int",        "grid=\"2147483647\"", [] (MapSession&) {} },
        { "a file's digits",        "grid=\"4294967312\"", [] (MapSession&) {} },
        { "a peer's action",        {},                    [] (MapSession& s) { s.act (900, 0, gd_touchfield::SetAttributeMessage ("grid", "4294967312")); } },
    };

    for (const auto& c : cases)
    {
        for (const auto blockSize : { 1, 32, 441, 512 })
        {
            SCOPED_TRACE (juce::String (c.name) + ", " + juce::String (blockSize) + " samples a block");
            MapSession session (pad, blockSize, quantizer (c.attributes));
            c.change (session);
            session.play ({ { 100, padOn() }, { 1100, padOff() } }, 12100);
            EXPECT_EQ (session.take(), (std::vector<juce::String> { at (100, "90 3c 64"), at (1100, "80 3c 00") }));
        }
    }
}

TEST (QuantizerNode, aFloodOfQuantizedControllersLeavesNoNoteSounding)
{
    // A slow grid holds every controller of a moving axis until its line: however many come meanwhile, the
    // touch's note-off still waits with them and ends its note
    const juce::String axisPad = R"(<PAD widgetId="1"><TOUCH pipelineId="10" note="36" ccx="1"><NOTE note="60"/><CCX ccNumber="7"/></TOUCH></PAD>)";

    for (const auto blockSize : { 32, 441, 512 })
    {
        SCOPED_TRACE (juce::String (blockSize) + " samples a block");
        MapSession session (axisPad, blockSize, quantizer ("grid=\"1\" quantizeCc=\"1\""));

        std::vector<std::pair<juce::int64, juce::MidiMessage>> events { { 100, padOn() } };

        for (int i = 0; i < 3000; ++i)
            events.push_back ({ 200 + 10 * i, axis (i % 128) });

        events.push_back ({ 40000, padOff() });
        session.play (events, 200000);

        const auto heard = session.take();
        EXPECT_TRUE (std::find (heard.begin(), heard.end(), at (96000, "90 3c 64")) != heard.end());

        // The axis comes to its line at the last value it was moved to (2999 % 128)
        std::vector<juce::String> controllers;
        std::copy_if (heard.begin(), heard.end(), std::back_inserter (controllers), [] (const juce::String& e) { return e.contains (":b0 07"); });
        ASSERT_FALSE (controllers.empty());
        EXPECT_EQ (controllers.back(), at (96000, "b0 07 37"));
        EXPECT_TRUE (session.stillSounding().empty()) << "the touch ended its note";

        const auto next = session.clock + 100;
        session.play ({ { next, padOn() }, { next + 100, padOff() } }, next + 200000);
        EXPECT_TRUE (session.stillSounding().empty());
    }
}

TEST (QuantizerNode, whatWaitsKeepsItsTimeWhenTheHostPreparesAtAnotherRate)
{
    // The host prepares at another sample rate while a touch waits for the sixteenth line at 0.125 s, or while
    // its note sounds and its note-off waits: the line and the note's played length are times, and a note that
    // came on its line ends after the length it was played with, at any rate
    struct Case
    {
        const char* name;
        juce::int64 changeAt, release;   // release: a sample of the session's clock, after the change when past it
        double releaseSeconds;           // where that is in time
    };

    const Case cases[] {
        { "the note-on and its note-off wait",     1536, 1100, 1100.0 / 48000.0 },
        { "the note-off waits",                    6144, 1100, 1100.0 / 48000.0 },
        { "the touch ends after the change",       1536, -1,   0.05 },
    };

    for (const auto newRate : { 96000.0, 24000.0 })
    {
        for (const auto& c : cases)
        {
            for (const auto blockSize : { 64, 512 })
            {
                SCOPED_TRACE (juce::String (c.name) + " at " + juce::String (newRate) + " Hz, " + juce::String (blockSize) + " samples a block");
                MapSession session (pad, blockSize, quantizer());

                // The session's clock counts samples at 48 kHz up to the change and at the new rate after it
                const auto clockAt = [&] (double seconds)
                {
                    const auto changeSeconds = (double) c.changeAt / MapSession::sampleRate;
                    return seconds < changeSeconds ? (juce::int64) std::llround (seconds * MapSession::sampleRate)
                                                   : c.changeAt + (juce::int64) std::llround ((seconds - changeSeconds) * newRate);
                };

                const auto release = c.release >= 0 ? c.release : clockAt (c.releaseSeconds);
                std::vector<std::pair<juce::int64, juce::MidiMessage>> events { { 100, padOn() } };

                if (release < c.changeAt)
                    events.push_back ({ release, padOff() });

                session.play (events, c.changeAt);

                // The host's position runs on from where it was
                session.playHead.ppqAtStart += (double) c.changeAt * (120.0 / 60.0) * (1.0 / MapSession::sampleRate - 1.0 / newRate);
                session.playHead.sampleRate = newRate;
                session.processor.prepareMidi (newRate, blockSize);

                if (release >= c.changeAt)
                    session.play ({ { release, padOff() } }, release + 1);

                session.play ({}, clockAt (0.5));

                const auto delaySeconds = 0.125 - 100.0 / MapSession::sampleRate;
                EXPECT_EQ (session.take(), (std::vector<juce::String> { at (clockAt (0.125), "90 3c 64"),
                                                                        at (clockAt (c.releaseSeconds + delaySeconds), "80 3c 00") }));
            }
        }
    }
}

TEST (QuantizerNode, aNoteWaitingForItsLineStillComesOnItWhenTheTempoChanges)
{
    // The host's tempo changes at sample 1536 while a touch at sample 100 waits for the sixteenth line at quarter
    // note 0.25: the line comes later at a slower tempo and sooner at a faster one, and the note keeps the length
    // it was played with, 1000 samples
    struct Case
    {
        double bpm;
        juce::int64 line;
    };

    // 1536 samples at 120 bpm are 0.064 quarter notes; the 0.186 left to the line take 8928 samples at 60 bpm
    const Case cases[] { { 60.0, 1536 + 8928 }, { 240.0, 1536 + 2232 }, { 120.0, 6000 } };

    for (const auto& c : cases)
    {
        for (const juce::int64 release : { 1100, 2000 })
        {
            for (const auto blockSize : { 64, 512 })
            {
                SCOPED_TRACE (juce::String (c.bpm) + " bpm, released at " + juce::String (release) + ", " + juce::String (blockSize) + " samples a block");
                MapSession session (pad, blockSize, quantizer());
                const auto releasedBefore = release < 1536;
                std::vector<std::pair<juce::int64, juce::MidiMessage>> before { { 100, padOn() } };

                if (releasedBefore)
                    before.push_back ({ release, padOff() });

                session.play (before, 1536);

                // The host's position runs on from where it was, at the new tempo
                session.playHead.ppqAtStart += 1536.0 / MapSession::sampleRate * (120.0 - c.bpm) / 60.0;
                session.playHead.bpm = c.bpm;

                if (! releasedBefore)
                    session.play ({ { release, padOff() } }, release + 1);

                session.play ({}, 40000);

                const auto delay = c.line - 100;
                EXPECT_EQ (session.take(), (std::vector<juce::String> { at (c.line, "90 3c 64"), at (release + delay, "80 3c 00") }));
                EXPECT_TRUE (session.stillSounding().empty());
            }
        }
    }
}

TEST (QuantizerNode, waitingNoteOffsAndControllersStayOnTheirLinesWhenTheTempoChanges)
{
    // What waits for a line of its own when the host's tempo changes at the first block start from a given sample
    // on: a quantized note-off of a note that sounds, for quarter note 0.75 (the line after the next one from
    // sample 6100), a quantized controller and a note-off of no note, each for quarter note 0.5, and a quantized
    // note-off for 0.5 behind its note-on, which waits for 0.25. At 120 bpm a quarter note is 24000 samples; from
    // the change on it is 48000 at 60 bpm and 12000 at 240 bpm
    const juce::String axisPad = R"(<PAD widgetId="1"><TOUCH pipelineId="10" note="36" ccx="1"><NOTE note="60"/><CCX ccNumber="7"/></TOUCH></PAD>)";

    struct Heard
    {
        double line;
        const char* bytes;
    };

    struct Case
    {
        const char* name;
        juce::String attributes;
        std::vector<std::pair<juce::int64, juce::MidiMessage>> events;
        juce::int64 changeFrom;
        std::vector<Heard> heard;
    };

    const Case cases[] {
        { "a quantized note-off", "quantizeNoteOff=\"1\"", { { 6000, padOn() }, { 6100, padOff() } }, 6144,
          { { 0.25, "90 3c 64" }, { 0.75, "80 3c 00" } } },
        { "a quantized controller", "quantizeCc=\"1\"", { { 6100, axis (9) } }, 6144, { { 0.5, "b0 07 09" } } },
        { "a note-off of no note", {}, { { 6100, padOff() } }, 6144, { { 0.5, "80 3c 00" } } },
        { "a quantized note-off behind its note-on", "quantizeNoteOff=\"1\"", { { 100, padOn() }, { 1100, padOff() } }, 1536,
          { { 0.25, "90 3c 64" }, { 0.5, "80 3c 00" } } },
    };

    for (const auto& c : cases)
    {
        for (const auto bpm : { 60.0, 240.0 })
        {
            for (const auto blockSize : { 1, 7, 64, 441, 4096 })
            {
                SCOPED_TRACE (juce::String (c.name) + " at " + juce::String (bpm) + " bpm, " + juce::String (blockSize) + " samples a block");
                MapSession session (axisPad, blockSize, quantizer (c.attributes));
                const auto change = (c.changeFrom + blockSize - 1) / blockSize * blockSize;
                session.play (c.events, change);

                session.playHead.ppqAtStart += (double) change / MapSession::sampleRate * (120.0 - bpm) / 60.0;
                session.playHead.bpm = bpm;
                session.play ({}, 40000);

                const auto changeLine = (double) change / 24000.0;
                std::vector<juce::String> expected;

                for (const auto& h : c.heard)
                    expected.push_back (at (h.line <= changeLine ? std::llround (h.line * 24000.0)
                                                                 : change + std::llround ((h.line - changeLine) * 60.0 / bpm * MapSession::sampleRate),
                                            h.bytes));

                EXPECT_EQ (session.take(), expected);
                EXPECT_TRUE (session.stillSounding().empty());
            }
        }
    }
}

TEST (QuantizerNode, whatWaitsForALineKeepsWhatIsLeftOfItsWaitWhenTheHostLoopsBack)
{
    // The host goes back to quarter note 0 at a block start from sample 8192 on, as at the end of a loop,
    // and its tempo changes there or stays: a quantized note-off waiting for quarter note 0.75, and a quantized
    // controller and a note-off of no note waiting for 0.5, come after what was left of their wait in quarter
    // notes, at the tempo from then on; at an unchanged tempo that is the sample they were given
    const juce::String axisPad = R"(<PAD widgetId="1"><TOUCH pipelineId="10" note="36" ccx="1"><NOTE note="60"/><CCX ccNumber="7"/></TOUCH></PAD>)";

    struct Case
    {
        const char* name;
        juce::String attributes;
        std::vector<std::pair<juce::int64, juce::MidiMessage>> events;
        double line;
        const char* waiting;
    };

    const Case cases[] {
        { "a quantized note-off", "quantizeNoteOff=\"1\"", { { 6000, padOn() }, { 6100, padOff() } }, 0.75, "80 3c 00" },
        { "a quantized controller", "quantizeCc=\"1\"", { { 6100, axis (9) } }, 0.5, "b0 07 09" },
        { "a note-off of no note", {}, { { 6100, padOff() } }, 0.5, "80 3c 00" },
    };

    for (const auto& c : cases)
    {
        for (const auto bpm : { 60.0, 120.0, 240.0 })
        {
            for (const auto blockSize : { 1, 7, 64, 441, 4096 })
            {
                SCOPED_TRACE (juce::String (c.name) + " at " + juce::String (bpm) + " bpm, " + juce::String (blockSize) + " samples a block");
                MapSession session (axisPad, blockSize, quantizer (c.attributes));
                // At an even sample, so that no line falls half-way between two samples at 240 bpm
                const auto change = (8192 + 2 * blockSize - 1) / (2 * blockSize) * (2 * blockSize);
                session.play (c.events, change);

                session.playHead.ppqAtStart = -(double) change / MapSession::sampleRate * bpm / 60.0;
                session.playHead.bpm = bpm;
                session.play ({}, 60000);

                const auto left = c.line - (double) change / 24000.0;
                auto heard = session.take();

                if (c.events.size() > 1)
                {
                    ASSERT_FALSE (heard.empty());
                    EXPECT_EQ (heard.front(), at (6000, "90 3c 64"));
                    heard.erase (heard.begin());
                }

                EXPECT_EQ (heard, (std::vector<juce::String> { at (change + std::llround (left * 60.0 / bpm * MapSession::sampleRate), c.waiting) }));
                EXPECT_TRUE (session.stillSounding().empty());
            }
        }
    }
}

TEST (QuantizerNode, aTouchJustPastALineAtAVerySlowTempoKeepsItsSampleAndItsLength)
{
    // Below about 0.0007 bpm the closeness that counts as on a line spans samples: at 1e-6 bpm the sixteenth lines
    // are 7.2e11 samples apart, and a touch 70 samples after the line at quarter note 0 counts as on it. It plays
    // where it came, never before, and its note keeps the 20 samples it was played with
    for (const auto blockSize : { 1, 7, 64, 441, 4096 })
    {
        for (const juce::int64 touch : { 1, 70, 700 })
        {
            SCOPED_TRACE (juce::String (blockSize) + " samples a block, touch at " + juce::String (touch));
            MapSession session (pad, blockSize, quantizer());
            session.playHead.bpm = 1e-6;
            session.play ({ { touch, padOn() }, { touch + 20, padOff() } }, touch + 21);
            EXPECT_EQ (session.take(), (std::vector<juce::String> { at (touch, "90 3c 64"), at (touch + 20, "80 3c 00") }));
            EXPECT_TRUE (session.stillSounding().empty());
        }
    }
}
