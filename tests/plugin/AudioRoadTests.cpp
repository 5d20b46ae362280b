/*
 * Tests the parts around the sampler engines one at a time: the record of incoming MIDI, the fade
 * of the live signal, the routing of engines to buses, the musical clock and the quantizer for
 * preview notes. Each is driven by hand, block by block, with sizes and tempos chosen so that the
 * expected positions and gains can be worked out on paper. The calls must keep their order, since
 * these objects carry their state from one block to the next.
 */
#include "SamplerTestSupport.h"

#include <core/InstrumentBusMixer.h>
#include <core/LiveGate.h>
#include <core/Metronome.h>
#include <core/MidiActivity.h>
#include <core/PreviewNoteQuantizer.h>

#include <cmath>
#include <thread>

using namespace sampler_test;

//==============================================================================
TEST (MidiActivity, packsNoteOnsNoteOffsAndControllersIntoTheRing)
{
    MidiActivity activity;

    const juce::uint8 noteOn[] { 0x92, 60, 100 };
    const juce::uint8 zeroVelocity[] { 0x92, 61, 0 };
    const juce::uint8 noteOff[] { 0x83, 62, 64 };
    const juce::uint8 controller[] { 0xb5, 7, 127 };
    const juce::uint8 pitchBend[] { 0xe0, 0, 64 };
    const juce::uint8 cutShort[] { 0x90, 60 };

    activity.record (noteOn, 3);
    activity.record (zeroVelocity, 3);
    activity.record (noteOff, 3);
    activity.record (controller, 3);
    activity.record (pitchBend, 3);
    activity.record (cutShort, 2);

    // Four of the six messages leave an entry. The pitch bend and the note-on cut to two bytes are
    // ignored and take no slot.
    EXPECT_EQ (activity.getWriteCount(), 4);
    // A note-on with velocity 0 counts as a note-off, as MIDI defines it, so only the first
    // message is counted.
    EXPECT_EQ (activity.getNoteOnCount(), 1);
    // The note is in the low byte and the channel above it, counted from 1: status 0x92 has
    // channel nibble 2, which gives 3.
    EXPECT_EQ (activity.getLastNoteOn(), 60 + 256 * 3);
    // From the top, an entry holds the kind (1 note-on, 2 note-off, 3 controller), the channel
    // counted from 0 at bit 20, the first data byte at bit 8 and the second in the low byte.
    // Unlike the last note-on above, the channel here is the bare nibble of the status byte.
    EXPECT_EQ (activity.getEntry (0), (1u << 24) | (2u << 20) | (60u << 8) | 100u);
    EXPECT_EQ (activity.getEntry (1), (2u << 24) | (2u << 20) | (61u << 8));
    EXPECT_EQ (activity.getEntry (2), (2u << 24) | (3u << 20) | (62u << 8) | 64u);
    EXPECT_EQ (activity.getEntry (3), (3u << 24) | (5u << 20) | (7u << 8) | 127u);
}

TEST (MidiActivity, threadsRecordingAtOnceTakeDifferentSlots)
{
    MidiActivity activity;
    std::vector<std::thread> threads;

    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&activity, t]
        {
            // Each thread writes on a channel of its own, so the entries can be traced back to
            // their thread afterwards.
            const juce::uint8 bytes[] { (juce::uint8) (0x90 + t), 1, 1 };

            for (int i = 0; i < 200; ++i)
                activity.record (bytes, 3);
        });

    for (auto& thread : threads)
        thread.join();

    // Four threads with 200 messages each make 800. This is read after the joins, when no one
    // writes any more.
    EXPECT_EQ (activity.getWriteCount(), 800);

    std::array<int, 4> perChannel {};

    // Reads back all 800 entries, so the ring has to be large enough to keep them. If two threads
    // had taken the same slot, one channel would come out below 200.
    for (int i = 0; i < 800; ++i)
        ++perChannel[(size_t) ((activity.getEntry (i) >> 20) & 0x0f)];

    EXPECT_EQ (perChannel, (std::array<int, 4> { 200, 200, 200, 200 }));
}

//==============================================================================
TEST (LiveGate, fadesOutStopsAndComesBackOneStepPerBlock)
{
    LiveGate gate;
    gate.prepare (48000.0);
    // 480 samples at 48 kHz last 10 ms, exactly the length of the fade, so one block holds a whole
    // ramp.
    juce::AudioBuffer<float> block (2, 480);

    // Plays one block the way a caller of the gate should: beginBlock comes first and decides
    // whether to render, and the gain is applied only when it returns true. The block is filled
    // with ones, so every sample afterwards is the gain itself.
    const auto renderBlock = [&]
    {
        const auto renders = gate.beginBlock();
        block.clear();

        if (renders)
        {
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (block.getWritePointer (c), 1.0f, 480);

            gate.applyGain (block);
        }

        return renders;
    };

    EXPECT_TRUE (renderBlock());
    EXPECT_FLOAT_EQ (block.getSample (0, 479), 1.0f);

    gate.setLiveRequested (false);
    EXPECT_TRUE (renderBlock()) << "the block that sees the request starts the 10 ms fade";
    EXPECT_NEAR (block.getSample (0, 0), 1.0f, 0.005f);
    EXPECT_NEAR (block.getSample (0, 240), 0.5f, 0.01f);
    // The gate still counts as running during the fade-out and stops counting with the first
    // silent block.
    EXPECT_TRUE (gate.isLiveRunning());

    EXPECT_FALSE (renderBlock()) << "the first block after the ramp is already silent";
    EXPECT_FALSE (gate.isLiveRunning());
    EXPECT_FALSE (renderBlock());

    gate.setLiveRequested (true);
    EXPECT_TRUE (renderBlock());
    EXPECT_NEAR (block.getSample (0, 240), 0.5f, 0.01f);
    // During the fade-in the gate already renders but does not yet report itself as running. That
    // follows one block later, at full gain.
    EXPECT_FALSE (gate.isLiveRunning());

    EXPECT_TRUE (renderBlock());
    EXPECT_TRUE (gate.isLiveRunning());
    EXPECT_FLOAT_EQ (block.getSample (0, 0), 1.0f);
}

//==============================================================================
TEST (InstrumentBusMixer, panGainsFollowTheCosineOfTheFarSide)
{
    const auto check = [] (float pan, float left, float right)
    {
        const auto [l, r] = InstrumentBusMixer::getPanGains (pan);
        EXPECT_NEAR (l, left, 1e-6) << pan;
        EXPECT_NEAR (r, right, 1e-6) << pan;
    };

    check (0.0f, 1.0f, 1.0f);
    check (1.0f, 0.0f, 1.0f);
    check (-1.0f, 1.0f, 0.0f);
    // Half right is a quarter turn of pi, so the left side falls to cos (pi / 4), about 0.707,
    // while the right side stays at 1.
    check (0.5f, std::cos (juce::MathConstants<float>::pi / 4.0f), 1.0f);
    // A pan beyond the range is treated as fully right.
    check (3.0f, 0.0f, 1.0f);
}

TEST (InstrumentBusMixer, busFirstChannelsSkipBusesThatAreOffOrNotStereo)
{
    using Bus = InstrumentBusMixer::BusInfo;

    // A bus that is off takes no channels, but an enabled mono bus still takes its one although it
    // can't be used. The buses thus start at 0 and 2, the mono one occupies channel 4, and the
    // last starts at 5.
    EXPECT_EQ (InstrumentBusMixer::computeBusFirstChannels ({ Bus { true, true, 2 }, Bus { true, true, 2 }, Bus { true, false, 2 },
                                                              Bus { true, true, 1 }, Bus { true, true, 2 } }),
               (std::array<int, 5> { 0, 2, -1, -1, 5 }));

    // The first bus keeps channel 0 even when it is off, so an engine has somewhere to play.
    EXPECT_EQ (InstrumentBusMixer::computeBusFirstChannels ({ Bus { true, false, 2 }, Bus {}, Bus {}, Bus {}, Bus {} }),
               (std::array<int, 5> { 0, -1, -1, -1, -1 }));
}

TEST (InstrumentBusMixer, anEngineRampsItsPanAndPlaysOnItsBus)
{
    ScratchFolder scratch;
    // A constant 0.5 instead of a tone, so that each output sample shows the gain directly.
    const auto sample = makeSample (scratch.file ("dc.wav"), "-r 48000 -c 1 -b 16", "synth 1 sine 0 dcshift 0.5");

    NBSamplerEngine engine;
    engine.prepare (48000.0, 32);
    juce::ValueTree kit (SoundIds::KIT);
    kit.appendChild (makeSoundNode (sample.getFullPathName(), flatGated ({ { SoundIds::playbackRootNote, 60.0 } })), nullptr);
    ASSERT_TRUE (engine.rebuild (kit, {}));
    engine.queueNote (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);

    InstrumentBusMixer mixer;
    mixer.prepare (32);
    mixer.setBusFirstChannels ({ 0, 2, 4, 6, 8 });

    juce::AudioBuffer<float> block (10, 32);
    // Advances by 32 with each render, so the mixer sees blocks that follow one another without a
    // gap.
    juce::int64 blockTime = 0;

    const auto render = [&] (bool allToFirstBus)
    {
        mixer.renderEngine (engine, block, blockTime, allToFirstBus, 48000.0);
        blockTime += 32;
    };

    // Ten blocks let the sound settle before its level is taken as the reference.
    for (int i = 0; i < 10; ++i)
    {
        block.clear();
        render (false);
    }

    const auto level = block.getSample (0, 31);
    EXPECT_NEAR (level, 0.5f, 1e-3);

    engine.mixSettings.pan = 1.0f;
    block.clear();
    render (false);

    EXPECT_NEAR (block.getSample (0, 0), level, 1e-4);
    // The left gain falls in a straight line from 1 to 0 over the block, reaching 0 just after it.
    // Sample i has 1 - i / 32 of the level, so the last one, at 31, still has 1 / 32.
    EXPECT_NEAR (block.getSample (0, 31), level / 32.0f, 1e-4);
    EXPECT_NEAR (block.getSample (1, 31), level, 1e-4);

    // Bus 4 starts at channel 8. The pan is still fully right, so the sound is expected on channel
    // 9 and silence on 8.
    engine.outputBus = 4;
    block.clear();
    render (false);
    EXPECT_EQ (block.getMagnitude (0, 0, 32), 0.0f);
    EXPECT_NEAR (block.getSample (9, 16), level, 1e-4);
    EXPECT_EQ (block.getSample (8, 16), 0.0f);

    mixer.setBusFirstChannels ({ 0, 2, 4, 6, -1 });
    block.clear();
    render (false);
    EXPECT_NEAR (block.getSample (1, 16), level, 1e-4) << "a bus that is off plays on the first two channels";

    mixer.setBusFirstChannels ({ 0, 2, 4, 6, 8 });
    block.clear();
    // The flag overrides the engine's bus, which is still 4 and switched on again here.
    render (true);
    EXPECT_NEAR (block.getSample (1, 16), level, 1e-4) << "all to the first bus";
}

//==============================================================================
TEST (Metronome, countsQuarterNotesFromZeroAtTheDefaultTempoWithoutAHost)
{
    Metronome metronome;
    // The first update only starts the count at zero. The ones after it move the position on.
    metronome.update (480, 48000.0, nullptr);

    auto position = *metronome.getPlayHead().getPosition();
    EXPECT_EQ (*position.getTimeInSamples(), 0);
    EXPECT_DOUBLE_EQ (*position.getPpqPosition(), 0.0);
    EXPECT_TRUE (position.getIsPlaying());

    // 100 blocks of 480 samples are one second, which is two quarter notes at 120 bpm and still
    // inside the first bar.
    for (int i = 0; i < 100; ++i)
        metronome.update (480, 48000.0, nullptr);

    position = *metronome.getPlayHead().getPosition();
    EXPECT_EQ (*position.getTimeInSamples(), 48000);
    EXPECT_NEAR (*position.getPpqPosition(), 2.0, 1e-9);
    EXPECT_DOUBLE_EQ (*position.getPpqPositionOfLastBarStart(), 0.0);
    EXPECT_DOUBLE_EQ (metronome.getCurrentTempo(), 120.0);
}

TEST (Metronome, clampsTheDefaultTempoAndHonoursTheOverride)
{
    Metronome metronome;
    metronome.setDefaultTempo (500.0);
    EXPECT_DOUBLE_EQ (metronome.getDefaultTempo(), 400.0);
    metronome.setDefaultTempo (5.0);
    EXPECT_DOUBLE_EQ (metronome.getDefaultTempo(), 20.0);

    // Clamped to 400 again. The second update adds one second at that tempo, 400 / 60 or about
    // 6.67 quarter notes.
    metronome.setDefaultTempo (500.0);
    metronome.update (48000, 48000.0, nullptr);
    metronome.update (48000, 48000.0, nullptr);
    EXPECT_NEAR (*metronome.getPlayHead().getPosition()->getPpqPosition(), 400.0 / 60.0, 1e-9);

    // The override changes the speed but not the position reached: one more second at 60 bpm adds
    // one quarter note.
    metronome.setTempoOverride (60.0);
    metronome.update (48000, 48000.0, nullptr);
    EXPECT_NEAR (*metronome.getPlayHead().getPosition()->getPpqPosition(), 400.0 / 60.0 + 1.0, 1e-9);
}

TEST (Metronome, followsAPlayingHostAndRunsFreeAtTheHostTempoWhenItStops)
{
    struct HostHead : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override   { return info; }
        PositionInfo info;
    };

    HostHead host;
    host.info.setBpm (90.0);
    host.info.setIsPlaying (true);
    host.info.setPpqPosition (17.5);

    Metronome metronome;
    metronome.update (480, 48000.0, &host);

    EXPECT_TRUE (metronome.hasSeenHostPosition());
    EXPECT_DOUBLE_EQ (*metronome.getPlayHead().getPosition()->getPpqPosition(), 17.5);
    EXPECT_DOUBLE_EQ (metronome.getCurrentTempo(), 90.0);

    // The host still reports 17.5 but no longer plays, so the metronome goes on by itself from
    // there. One second at 90 bpm adds 1.5 quarter notes.
    host.info.setIsPlaying (false);
    metronome.update (48000, 48000.0, &host);
    EXPECT_NEAR (*metronome.getPlayHead().getPosition()->getPpqPosition(), 17.5 + 1.5, 1e-9);
}

//==============================================================================
namespace
{
    juce::AudioPlayHead::PositionInfo playingAt (double ppq, double bpm = 120.0)
    {
        juce::AudioPlayHead::PositionInfo info;
        info.setPpqPosition (ppq);
        info.setBpm (bpm);
        info.setIsPlaying (true);
        return info;
    }

    std::vector<std::pair<int, juce::MidiMessage>> eventsOf (const juce::MidiBuffer& midi)
    {
        std::vector<std::pair<int, juce::MidiMessage>> events;

        for (const auto metadata : midi)
            events.emplace_back (metadata.samplePosition, metadata.getMessage());

        return events;
    }

    /** Runs 32-sample blocks from a position until the given quarter note; returns each event with its ppq. */
    std::vector<std::pair<double, juce::MidiMessage>> runUntil (PreviewNoteQuantizer& quantizer, double from, double until)
    {
        constexpr double rate = 48000.0;
        constexpr double bpm = 120.0;
        // 32 samples at 48 kHz and 120 bpm are 32 / 24000, about 0.00133 quarter notes.
        const auto beatsPerBlock = 32.0 * bpm / (rate * 60.0);
        std::vector<std::pair<double, juce::MidiMessage>> events;

        // Each block is given the position of its first sample. An event's own position is that
        // plus its offset in the block, with 24000 samples to a quarter note.
        for (auto ppq = from; ppq < until; ppq += beatsPerBlock)
            for (const auto& [offset, message] : eventsOf (quantizer.process (32, rate, playingAt (ppq, bpm))))
                events.emplace_back (ppq + offset * bpm / (60.0 * rate), message);

        return events;
    }
}

TEST (PreviewNoteQuantizer, holdsANoteOnBackToTheNextGridPoint)
{
    struct GridCase { int grid; double expected; };

    // The grid is given as a fraction of a whole note, so 16 means steps of 0.25 quarter notes and
    // 4 means steps of 1. From 3.1 the next points are 3.25 and 4.0.
    for (const auto& c : { GridCase { 16, 3.25 }, GridCase { 4, 4.0 } })
    {
        PreviewNoteQuantizer quantizer;
        quantizer.setDefaultGrid (c.grid);
        quantizer.queue (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 100));

        const auto events = runUntil (quantizer, 3.1, 4.5);
        ASSERT_EQ (events.size(), 1u) << c.grid;
        // Allows a difference of one block.
        EXPECT_NEAR (events[0].first, c.expected, 32.0 / 24000.0) << c.grid;
        EXPECT_TRUE (events[0].second.isNoteOn());
        EXPECT_EQ (events[0].second.getVelocity(), 100);
    }

    PreviewNoteQuantizer immediate;
    // A grid of 0 turns the waiting off, and the note plays at the start of the block that picks
    // it up.
    immediate.setDefaultGrid (0);
    immediate.queue (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 100));
    const auto events = eventsOf (immediate.process (32, 48000.0, playingAt (3.1)));
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].first, 0);
}

TEST (PreviewNoteQuantizer, aHeldNoteKeepsThePlayedLengthAfterItsGridPoint)
{
    PreviewNoteQuantizer quantizer;
    quantizer.setDefaultGrid (16);
    quantizer.queue (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 100));
    // The note-on has to be processed at 3.1 before the note-off is queued, because the played
    // length is measured between the two positions.
    quantizer.process (32, 48000.0, playingAt (3.1));

    // 0.1 quarter notes later the note-off arrives, before the note-on has played at 3.25.
    quantizer.queue (juce::MidiMessage::noteOff (1, 40));
    auto events = runUntil (quantizer, 3.2, 3.5);

    ASSERT_EQ (events.size(), 2u);
    EXPECT_NEAR (events[0].first, 3.25, 0.002);
    EXPECT_TRUE (events[1].second.isNoteOff());
    // The length of 0.1, from 3.1 to 3.2, is kept and counted from the grid point: 3.25 + 0.1 =
    // 3.35.
    EXPECT_NEAR (events[1].first, 3.35, 0.002);
}

TEST (PreviewNoteQuantizer, theSeventeenthHeldNoteIsDropped)
{
    PreviewNoteQuantizer quantizer;
    quantizer.setDefaultGrid (4);

    for (int note = 0; note < 17; ++note)
        quantizer.queue (juce::MidiMessage::noteOn (1, 30 + note, (juce::uint8) 100));

    // At 0.5 the next quarter note is 1.0, so all the notes have to wait, and there is room for
    // 16.
    quantizer.process (32, 48000.0, playingAt (0.5));
    EXPECT_EQ (quantizer.getNumActiveSlots(), 16);

    const auto events = runUntil (quantizer, 0.6, 1.2);
    // No note-offs were queued, so the events are the 16 note-ons released at 1.0.
    EXPECT_EQ (events.size(), 16u);
}

TEST (PreviewNoteQuantizer, whenTheTransportStopsWaitingNotesPlayAtOnce)
{
    PreviewNoteQuantizer quantizer;
    quantizer.setDefaultGrid (4);
    quantizer.queue (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 100));
    // Processed while playing, so the note is waiting for 1.0 when its note-off arrives at 0.51.
    quantizer.process (32, 48000.0, playingAt (0.5));
    quantizer.queue (juce::MidiMessage::noteOff (1, 40));
    quantizer.process (32, 48000.0, playingAt (0.51));

    juce::AudioPlayHead::PositionInfo stopped;
    stopped.setPpqPosition (0.52);
    stopped.setBpm (120.0);
    stopped.setIsPlaying (false);

    const auto events = eventsOf (quantizer.process (32, 48000.0, stopped));
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0].first, 0);
    EXPECT_TRUE (events[0].second.isNoteOn());
    // The note-off comes one sample after the note-on, which keeps the two in order and the note
    // from hanging.
    EXPECT_EQ (events[1].first, 1);
    EXPECT_TRUE (events[1].second.isNoteOff());
    EXPECT_EQ (quantizer.getNumActiveSlots(), 0);
}

TEST (PreviewNoteQuantizer, aNoteWithItsOwnGridIgnoresTheDefault)
{
    PreviewNoteQuantizer quantizer;
    quantizer.setDefaultGrid (4);
    // Grid 0 for note 41 alone, so it plays at once at 3.1, where the default would hold it until
    // 4.0.
    quantizer.setNoteGrid (41, 0);
    quantizer.queue (juce::MidiMessage::noteOn (1, 41, (juce::uint8) 100));

    EXPECT_EQ (eventsOf (quantizer.process (32, 48000.0, playingAt (3.1))).size(), 1u);

    quantizer.dropAll();
    quantizer.queue (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 100));
    quantizer.dropAll();
    EXPECT_TRUE (eventsOf (quantizer.process (32, 48000.0, playingAt (3.1))).empty());
}
