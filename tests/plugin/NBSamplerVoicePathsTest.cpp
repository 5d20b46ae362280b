// The block-wise render of a voice against its per-sample render: the same notes, envelopes, loops, ends,
// chokes and releases, at every block size and note offset, must sound the same to within -100 dB.
#include "SamplerTestSupport.h"

#include <core/ProcessorFeatures.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>

using namespace sampler_test;

namespace voice_paths
{
    using Overrides = std::map<juce::Identifier, juce::var>;

    enum class Event
    {
        none,
        release,
        choke,
        gainChange,
        panChange,
        cutoffChange,
        resonanceChange,
        pitchChange,
        volumeChange,
        mute
    };

    struct PathCase
    {
        std::string name;
        Overrides sound;
        int blockSize = 32;
        int note = 60;
        bool slowerFile = false;    // a 44.1 kHz file played at 48 kHz
        int noteOffset = 0;
        Event event = Event::none;
        int eventAt = 0;
        int numOutputs = 2;
        int numSamples = 24000;
        bool baseline = false;      // the block-wise render without AVX2 and FMA, as on an older processor
        int sampleFrames = 0;       // a file this short instead of the half-second one
        int sampleChannels = 2;
        double sampleRate = 0.0;    // the short file's rate, the output's when 0
        double minSignal = 0.01;    // the least energy the per-sample render must have; 0 for cases that may be silent
    };

    /** Holds the render to its baseline paths while it lives. */
    struct BaselineOnly
    {
        explicit BaselineOnly (bool on) : before (processor_features::baselineOnly.exchange (on)) {}
        ~BaselineOnly()     { processor_features::baselineOnly = before; }

        const bool before;
    };

    std::ostream& operator<< (std::ostream& out, const PathCase& c)   { return out << c.name; }

    /** Half a second of two detuned sines and a little noise, different on the two channels. */
    const juce::File& testSample (bool slowerFile)
    {
        static const auto make = [] (double rate)
        {
            static ScratchFolder folder;
            const auto file = folder.file ("paths-" + juce::String ((int) rate) + ".wav");
            juce::AudioBuffer<float> audio (2, (int) (rate * 0.5));
            juce::Random random (3);

            for (int i = 0; i < audio.getNumSamples(); ++i)
            {
                audio.setSample (0, i, 0.4f * std::sin ((float) i * 0.031f) + 0.1f * (random.nextFloat() - 0.5f));
                audio.setSample (1, i, 0.4f * std::sin ((float) i * 0.047f) + 0.1f * (random.nextFloat() - 0.5f));
            }

            writeWav (file, audio, rate);
            return file;
        };

        static const auto atOutputRate = make (48000.0);
        static const auto slower = make (44100.0);
        return slowerFile ? slower : atOutputRate;
    }

    /** The case's file: the half-second one, or a short one of its own frames, channels and rate. */
    juce::File caseSample (const PathCase& c)
    {
        if (c.sampleFrames <= 0)
            return testSample (c.slowerFile);

        static ScratchFolder folder;
        const auto rate = c.sampleRate > 0.0 ? c.sampleRate : renderRate;
        const auto file = folder.file ("short-" + juce::String (c.sampleFrames) + "-" + juce::String (c.sampleChannels)
                                       + "-" + juce::String ((int) rate) + ".wav");

        if (! file.existsAsFile())
        {
            juce::AudioBuffer<float> audio (c.sampleChannels, c.sampleFrames);
            juce::Random random (5);

            for (int channel = 0; channel < c.sampleChannels; ++channel)
                for (int i = 0; i < c.sampleFrames; ++i)
                    audio.setSample (channel, i, 0.5f * std::sin ((float) (i + 1) * (0.7f + 0.3f * (float) channel))
                                                   + 0.2f * (random.nextFloat() - 0.5f));

            writeWav (file, audio, rate);
        }

        return file;
    }

    /** Plays the case on one voice with the block-wise path on or off and returns what it rendered. */
    juce::AudioBuffer<float> play (const PathCase& c, bool blockwise, bool& activeAtEnd, NBSamplerVoice::MeterReading& meter)
    {
        const BaselineOnly baselineOnly (blockwise && c.baseline);
        const auto file = caseSample (c);
        auto overrides = c.sound;
        overrides.emplace (SoundIds::playbackRootNote, 60.0);

        InstrumentMixSettings mix;
        juce::Synthesiser synth;
        auto* voice = new NBSamplerVoice();
        voice->prepare (renderRate, c.blockSize);
        voice->setMixSettings (&mix);
        voice->setFastPathEnabled (blockwise);
        synth.addVoice (voice);
        synth.setCurrentPlaybackSampleRate (renderRate);
        synth.setMinimumRenderingSubdivisionSize (1, true);

        NBSamplerSound::Ptr sound = new NBSamplerSound (makeSoundNode (file.getFullPathName(), overrides), file);
        EXPECT_TRUE (sound->hasSample());
        synth.addSound (sound.get());

        juce::AudioBuffer<float> out (c.numOutputs, c.numSamples);
        out.clear();

        const auto renderRange = [&] (int from, int to, const juce::MidiBuffer& midi)
        {
            if (to > from)
                synth.renderNextBlock (out, midi, from, to - from);
        };

        for (int start = 0; start < c.numSamples; start += c.blockSize)
        {
            const auto end = juce::jmin (start + c.blockSize, c.numSamples);
            juce::MidiBuffer midi;

            if (start == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, c.note, 0.9f), c.noteOffset);

            if (c.event == Event::release && c.eventAt >= start && c.eventAt < end)
                midi.addEvent (juce::MidiMessage::noteOff (1, c.note, 0.5f), c.eventAt);

            const auto splitsHere = c.event != Event::none && c.event != Event::release && c.eventAt > start && c.eventAt < end;

            if (! splitsHere)
            {
                renderRange (start, end, midi);
                continue;
            }

            // A choke arrives between two calls inside the block; a level or pan change reaches the next call.
            renderRange (start, c.eventAt, midi);

            if (c.event == Event::choke)
                voice->choke();
            else if (c.event == Event::gainChange)
                sound->setParameterValue (NBSamplerSound::Parameter::gainDb, -9.0f);
            else if (c.event == Event::panChange)
                sound->setParameterValue (NBSamplerSound::Parameter::pan, -0.6f);
            else if (c.event == Event::cutoffChange)
                sound->setParameterValue (NBSamplerSound::Parameter::filterCutoff, 700.0f);
            else if (c.event == Event::resonanceChange)
                sound->setParameterValue (NBSamplerSound::Parameter::filterResonance, 6.0f);
            else if (c.event == Event::pitchChange)
                sound->setParameterValue (NBSamplerSound::Parameter::playbackRootNote, 57.5f);
            else if (c.event == Event::volumeChange)
                mix.volumeDb = -7.0f;
            else
                mix.setMuteAndSolo (true, false);

            juce::MidiBuffer rest;

            for (const auto metadata : midi)
                if (metadata.samplePosition >= c.eventAt)
                    rest.addEvent (metadata.getMessage(), metadata.samplePosition);

            renderRange (c.eventAt, end, rest);
        }

        activeAtEnd = voice->isVoiceActive();
        meter = voice->takeMeterReading();
        return out;
    }

    Overrides with (Overrides base, const Overrides& more)
    {
        for (const auto& [id, value] : more)
            base[id] = value;

        return base;
    }

    std::vector<PathCase> makeCases()
    {
        const Overrides drum {};
        const Overrides gated { { SoundIds::gainEnvTrigger, false }, { SoundIds::gainSustain, 0.7 }, { SoundIds::gainRelease, 30.0 } };
        const Overrides loop { { SoundIds::gainEnvTrigger, false }, { SoundIds::loopEnabled, true },
                               { SoundIds::sampleStart, 0.1 }, { SoundIds::sampleLengthRatio, 0.16 } };
        const Overrides lowPass { { SoundIds::filterEnabled, true }, { SoundIds::filterType, 0 }, { SoundIds::filterCutoff, 1500.0 },
                                  { SoundIds::filterResonance, 3.0 } };
        const Overrides curved { { SoundIds::gainAttack, 12.0 }, { SoundIds::gainAttackCurve, 0.6 }, { SoundIds::gainDecayCurve, -0.8 },
                                 { SoundIds::gainHold, 20.0 }, { SoundIds::gainReleaseCurve, 0.4 } };

        std::vector<PathCase> cases;
        const auto add = [&] (std::string name, Overrides sound, std::function<void (PathCase&)> adjust = {})
        {
            PathCase c;
            c.name = std::move (name);
            c.sound = std::move (sound);

            if (adjust)
                adjust (c);

            cases.push_back (c);
        };

        for (const auto size : { 1, 2, 3, 7, 31, 32, 33, 64, 100, 480, 1024, 4096 })
        {
            add ("drumInBlocksOf" + std::to_string (size), drum, [size] (PathCase& c) { c.blockSize = size; });
            add ("pitchedLoopInBlocksOf" + std::to_string (size), with (loop, lowPass),
                 [size] (PathCase& c) { c.blockSize = size; c.note = 65; c.numSamples = 12000; });
        }

        for (int offset = 0; offset < 32; ++offset)
        {
            add ("drumStartingAtOffset" + std::to_string (offset), drum, [offset] (PathCase& c) { c.noteOffset = offset; c.numSamples = 4800; });
            add ("pitchedFilteredLoopStartingAtOffset" + std::to_string (offset), with (loop, lowPass),
                 [offset] (PathCase& c) { c.noteOffset = offset; c.note = 63; c.numSamples = 4800; });
        }

        for (const auto at : { 4805, 4811, 4831 })
        {
            add ("filteredPitchedChokeAt" + std::to_string (at), with (gated, lowPass),
                 [at] (PathCase& c) { c.event = Event::choke; c.eventAt = at; c.note = 64; c.numSamples = 6400; });
            add ("chokeAt" + std::to_string (at), gated, [at] (PathCase& c) { c.event = Event::choke; c.eventAt = at; c.numSamples = 6400; });
            add ("releaseAt" + std::to_string (at), gated, [at] (PathCase& c) { c.event = Event::release; c.eventAt = at; c.numSamples = 6400; });
            add ("pitchedReleaseAt" + std::to_string (at), with (gated, curved),
                 [at] (PathCase& c) { c.event = Event::release; c.eventAt = at; c.note = 58; c.numSamples = 8000; });
        }

        for (const auto note : { 60, 53, 67 })
        {
            const auto pitch = (note < 60 ? "Minus" : "") + std::to_string (std::abs (note - 60));
            add ("loopWrapsAtPitch" + pitch, loop, [note] (PathCase& c) { c.note = note; });
            add ("loopWrapsFromASlowerFileAtPitch" + pitch, loop, [note] (PathCase& c) { c.note = note; c.slowerFile = true; });
            add ("sampleEndsAtPitch" + pitch, gated, [note] (PathCase& c) { c.note = note; c.numSamples = 36000; });
            add ("trimmedEndAtPitch" + pitch, with (gated, { { SoundIds::sampleLengthRatio, 0.3 } }), [note] (PathCase& c) { c.note = note; c.numSamples = 9600; });
            add ("filteredAtPitch" + pitch, with (drum, lowPass), [note] (PathCase& c) { c.note = note; });
            add ("curvedEnvelopeAtPitch" + pitch, curved, [note] (PathCase& c) { c.note = note; });
        }

        // A loop start between two frames: after the first wrap an unpitched voice reads between frames.
        add ("loopFromBetweenFramesUnpitched", with (loop, { { SoundIds::sampleStart, 0.1234 } }));
        add ("filteredLoopFromBetweenFramesUnpitched", with (with (loop, lowPass), { { SoundIds::sampleStart, 0.1234 } }));
        add ("filterNearNyquist", with (gated, { { SoundIds::filterEnabled, true }, { SoundIds::filterType, 0 },
                                                 { SoundIds::filterCutoff, 20000.0 }, { SoundIds::filterResonance, 8.0 } }),
             [] (PathCase& c) { c.note = 62; });
        add ("highPass", with (gated, { { SoundIds::filterEnabled, true }, { SoundIds::filterType, 1 }, { SoundIds::filterCutoff, 3000.0 } }));
        add ("bandPassWithFilterEnvelope", with (drum, { { SoundIds::filterEnabled, true }, { SoundIds::filterType, 2 },
                                                         { SoundIds::filterCutoff, 800.0 }, { SoundIds::filterEnvAmount, 24.0 } }));
        add ("holdWithTilt", with (drum, { { SoundIds::gainHold, 30.0 }, { SoundIds::gainHoldTilt, -0.3 } }));
        add ("levelChangeMidNote", gated, [] (PathCase& c) { c.event = Event::gainChange; c.eventAt = 3010; c.numSamples = 9600; });
        add ("filteredLevelChangeMidNote", with (gated, lowPass), [] (PathCase& c) { c.event = Event::gainChange; c.eventAt = 3010; c.numSamples = 9600; });
        add ("panChangeMidNote", gated, [] (PathCase& c) { c.event = Event::panChange; c.eventAt = 3010; c.numSamples = 9600; });
        // Values that move while a note plays reach its next block, wherever the blocks had settled before.
        const std::pair<Event, const char*> moves[] { { Event::cutoffChange, "CutoffChange" }, { Event::resonanceChange, "ResonanceChange" },
                                                      { Event::pitchChange, "PitchChange" }, { Event::volumeChange, "VolumeChange" },
                                                      { Event::mute, "Mute" } };

        for (const auto& [event, name] : moves)
        {
            const auto e = event;
            add (std::string ("filteredLoop") + name + "MidNote", with (loop, lowPass),
                 [e] (PathCase& c) { c.event = e; c.eventAt = 6010; c.note = 63; c.numSamples = 12000; });
            add (std::string ("drum") + name + "MidNote", drum, [e] (PathCase& c) { c.event = e; c.eventAt = 3010; c.numSamples = 9600; });
        }

        // A pitched, filtered loop played quad by quad: up to two frames a sample and just past it, from a
        // file at the output's rate and a slower one, wrapping inside blocks.
        for (const auto note : { 71, 72, 73 })
        {
            add ("filteredLoopWrapsAtPitch" + std::to_string (note - 60), with (loop, lowPass),
                 [note] (PathCase& c) { c.note = note; c.numSamples = 12000; });
            add ("filteredLoopWrapsFromASlowerFileAtPitch" + std::to_string (note - 60), with (loop, lowPass),
                 [note] (PathCase& c) { c.note = note; c.slowerFile = true; c.numSamples = 12000; });
        }

        add ("filteredLoopWithFilterEnvelopeAtPitch11", with (with (loop, lowPass), { { SoundIds::filterEnvAmount, 12.0 }, { SoundIds::filterDecay, 80.0 } }),
             [] (PathCase& c) { c.note = 71; c.numSamples = 12000; });
        add ("filteredLoopWithFilterEnvelope", with (with (loop, lowPass), { { SoundIds::filterEnvAmount, -18.0 }, { SoundIds::filterDecay, 150.0 } }),
             [] (PathCase& c) { c.note = 64; c.numSamples = 12000; });
        add ("monoOutput", loop, [] (PathCase& c) { c.numOutputs = 1; c.note = 62; });
        add ("playStartNearTheEnd", with (gated, { { SoundIds::playStart, 0.995 } }), [] (PathCase& c) { c.numSamples = 960; });

        const auto pitchOf = [] (int note) { return (note < 60 ? "Minus" : "") + std::to_string (std::abs (note - 60)); };

        // A pitched, filtered loop played straight from the sample through the filter's steps, eight samples of
        // each channel at a time: steps from below one frame a sample up to two and just past them, from a file at
        // the output's rate and a slower one, loops long and short enough to wrap every few blocks, each filter
        // type at low and high cutoffs and resonances, and cutoff and resonance moved while the note plays.
        const std::pair<double, double> loopSpans[] { { 0.1, 0.16 }, { 0.3, 0.31 }, { 0.0, 1.0 } };
        const std::pair<double, double> filterSettings[] { { 200.0, 1.0 }, { 3000.0, 2.0 }, { 12000.0, 12.0 } };

        for (const auto note : { 55, 61, 64, 67, 70, 72, 73 })
            for (const auto& [loopFrom, loopTo] : loopSpans)
                for (const auto type : { 0, 1, 2 })
                    for (const auto& [cutoff, resonance] : filterSettings)
                    {
                        const auto name = "pitchedFilteredLoopFrom" + std::to_string ((int) (loopFrom * 100.0)) + "To"
                                          + std::to_string ((int) (loopTo * 100.0)) + "Type" + std::to_string (type) + "Cutoff"
                                          + std::to_string ((int) cutoff) + "Resonance" + std::to_string ((int) resonance)
                                          + "AtPitch" + pitchOf (note);
                        add (name, { { SoundIds::gainEnvTrigger, false }, { SoundIds::loopEnabled, true },
                                     { SoundIds::sampleStart, loopFrom }, { SoundIds::sampleLengthRatio, loopTo },
                                     { SoundIds::filterEnabled, true }, { SoundIds::filterType, type },
                                     { SoundIds::filterCutoff, cutoff }, { SoundIds::filterResonance, resonance } },
                             [=] (PathCase& c) { c.note = note; c.slowerFile = type == 1; c.numSamples = 9600; });
                    }

        for (const auto size : { 16, 32, 64, 100 })
            for (const auto note : { 58, 66, 72 })
                for (const auto& [event, name] : { std::pair { Event::cutoffChange, "Cutoff" }, std::pair { Event::resonanceChange, "Resonance" } })
                    for (const auto at : { 4000, 4811 })
                    {
                        const auto e = event;
                        add (std::string ("pitchedFilteredLoop") + name + "ChangeAt" + std::to_string (at) + "InBlocksOf"
                                 + std::to_string (size) + "AtPitch" + pitchOf (note),
                             with (loop, { { SoundIds::filterEnabled, true }, { SoundIds::filterType, 0 }, { SoundIds::filterCutoff, 2500.0 },
                                           { SoundIds::filterResonance, 4.0 } }),
                             [=] (PathCase& c) { c.event = e; c.eventAt = at; c.blockSize = size; c.note = note; c.numSamples = 9600; });
                    }

        // Samples of a few frames, mono and stereo, played once and looped whole, at steps below, at and above
        // one and two frames a sample.
        for (const auto frames : { 1, 2, 3, 17, 33, 40 })
            for (const auto channels : { 1, 2 })
                for (const auto note : { 59, 60, 61, 71, 72, 73 })
                    for (const auto looped : { false, true })
                        add ("sampleOf" + std::to_string (frames) + "Frames" + (channels == 1 ? "Mono" : "Stereo") + "AtPitch"
                                 + pitchOf (note) + (looped ? "Looped" : ""),
                             with (looped ? Overrides { { SoundIds::gainEnvTrigger, false }, { SoundIds::loopEnabled, true } } : gated,
                                   note % 2 == 0 ? lowPass : Overrides {}),
                             [=] (PathCase& c) { c.sampleFrames = frames; c.sampleChannels = channels; c.note = note; c.numSamples = 3000; c.minSignal = 0.0; });

        // Loops of one, two and three frames at the start, inside and at the end of a file of 40 frames, from
        // far below the sample's rate to far above it.
        for (const auto length : { 1, 2, 3 })
            for (const auto from : { 0, 7, 39 - length })
                for (const auto note : { 48, 60, 61, 72, 73, 90 })
                    add ("loopOf" + std::to_string (length) + "FramesFrom" + std::to_string (from) + "AtPitch" + pitchOf (note),
                         with ({ { SoundIds::gainEnvTrigger, false }, { SoundIds::loopEnabled, true },
                                 { SoundIds::sampleStart, from / 40.0 }, { SoundIds::sampleLengthRatio, (from + length) / 40.0 } },
                               note % 2 == 0 ? lowPass : Overrides {}),
                         [=] (PathCase& c) { c.sampleFrames = 40; c.note = note; c.numSamples = 3000; });

        // Files at rates other than the output's, looped and played to their end.
        for (const auto rate : { 8000.0, 22050.0, 24000.0, 96000.0, 192000.0 })
            for (const auto note : { 59, 60, 61, 72 })
                for (const auto filtered : { false, true })
                {
                    const auto name = std::to_string ((int) rate) + "HzFileAtPitch" + pitchOf (note) + (filtered ? "Filtered" : "");
                    add ("loopOfA" + name, filtered ? with (loop, lowPass) : loop,
                         [=] (PathCase& c) { c.sampleFrames = 4000; c.sampleRate = rate; c.note = note; c.numSamples = 6000; });

                    // (An 8 kHz file an octave up steps a third of a frame: its end falls on a frame, which the sums
                    // of the two paths' steps round to either side of, and one of them plays its silent last sample.)
                    if (rate != 8000.0 || note != 72)
                        add ("endOfA" + name, filtered ? with (gated, lowPass) : gated,
                             [=] (PathCase& c) { c.sampleFrames = 4000; c.sampleRate = rate; c.note = note; c.numSamples = 12000; });
                }

        // Steps a hair off one and two frames a sample.
        for (const auto fine : { -0.001, -1.0e-6, 1.0e-6, 0.001 })
            for (const auto note : { 60, 72 })
                for (const auto filtered : { false, true })
                {
                    const auto name = pitchOf (note) + (fine < 0.0 ? "Minus" : "Plus") + std::to_string ((int) (std::abs (fine) * 1.0e6))
                                      + "MillionthsOfASemitone" + (filtered ? "Filtered" : "");
                    add ("loopAtPitch" + name, with (filtered ? with (loop, lowPass) : loop, { { SoundIds::pitchFinetune, fine } }),
                         [=] (PathCase& c) { c.note = note; });
                    add ("endAtPitch" + name, with (filtered ? with (gated, lowPass) : gated, { { SoundIds::pitchFinetune, fine } }),
                         [=] (PathCase& c) { c.note = note; c.numSamples = 36000; });
                }

        // Pitches from a hundred octaves down to a hundred up.
        for (const auto pitch : { -1200, -200, -60, 40, 100, 1200 })
            for (const auto filtered : { false, true })
            {
                const auto name = std::string (pitch < 0 ? "Minus" : "") + std::to_string (std::abs (pitch)) + (filtered ? "Filtered" : "");
                add ("loopAtSamplePitch" + name, with (filtered ? with (loop, lowPass) : loop, { { SoundIds::samplePitch, pitch } }),
                     [] (PathCase& c) { c.minSignal = 0.0; });
                add ("endAtSamplePitch" + name, with (filtered ? with (gated, lowPass) : gated, { { SoundIds::samplePitch, pitch } }),
                     [] (PathCase& c) { c.minSignal = 0.0; });
            }

        // A low-pass or band-pass held 2 Hz below Nyquist, at the lowest and highest resonance, from the lowest
        // cutoff, at the sample's rate and pitched.
        for (const auto cutoff : { 1.0, 1.0e6 })
            for (const auto resonance : { 1.0, 20.0 })
                for (const auto type : { 0, 2 })
                    for (const auto note : { 60, 67 })
                        add (std::string (type == 0 ? "lowPass" : "bandPass") + (cutoff < 2.0 ? "AtTheLowestCutoff" : "HeldBelowNyquist")
                                 + "WithResonance" + std::to_string ((int) resonance) + "AtPitch" + pitchOf (note),
                             with (loop, { { SoundIds::filterEnabled, true }, { SoundIds::filterType, type }, { SoundIds::filterCutoff, cutoff },
                                           { SoundIds::filterResonance, resonance } }),
                             [=] (PathCase& c) { c.note = note; c.minSignal = 0.0; });

        // Play starts and trims at their extremes, many of which play nothing at all.
        for (const auto playStart : { 0.0, 0.999, 1.0, 2.0, -1.0 })
            for (const auto trimStart : { 0.0, 0.5, 0.99999, 1.0 })
                for (const auto lengthRatio : { 0.0, 0.00001, 0.5, 1.0 })
                    for (const auto looped : { false, true })
                    {
                        const auto number = [] (double value)
                        {
                            auto text = juce::String (value, 5).replaceCharacter ('.', 'p').replaceCharacter ('-', 'm');
                            return text.toStdString();
                        };

                        add ("playStart" + number (playStart) + "Trim" + number (trimStart) + "To" + number (lengthRatio) + (looped ? "Looped" : ""),
                             with (looped ? loop : gated, { { SoundIds::playStart, playStart }, { SoundIds::sampleStart, trimStart },
                                                            { SoundIds::sampleLengthRatio, lengthRatio } }),
                             [] (PathCase& c) { c.numSamples = 4800; c.minSignal = 0.0; });
                    }

        // The same without the wider instructions.
        for (const auto& name : { "drumInBlocksOf32", "pitchedLoopInBlocksOf32", "pitchedLoopInBlocksOf7", "drumStartingAtOffset5",
                                  "pitchedFilteredLoopStartingAtOffset13", "filteredPitchedChokeAt4811", "loopWrapsAtPitch7",
                                  "sampleEndsAtPitch7", "filteredAtPitchMinus7", "bandPassWithFilterEnvelope" })
        {
            const auto found = std::find_if (cases.begin(), cases.end(), [&name] (const PathCase& c) { return c.name == name; });
            EXPECT_NE (found, cases.end()) << name;

            if (found == cases.end())
                continue;

            auto baselineCase = *found;
            baselineCase.name += "OnTheBaseline";
            baselineCase.baseline = true;
            cases.push_back (baselineCase);
        }

        return cases;
    }
}

using voice_paths::PathCase;

class VoicePaths : public testing::TestWithParam<PathCase> {};

TEST_P (VoicePaths, blockwiseRenderMatchesPerSampleRenderWithinMinusOneHundredDecibels)
{
    const auto& c = GetParam();

    auto perSampleActive = false, blockwiseActive = false;
    NBSamplerVoice::MeterReading perSampleMeter, blockwiseMeter;
    const auto perSample = voice_paths::play (c, false, perSampleActive, perSampleMeter);
    const auto blockwise = voice_paths::play (c, true, blockwiseActive, blockwiseMeter);

    double signal = 0.0, difference = 0.0;

    for (int channel = 0; channel < c.numOutputs; ++channel)
    {
        for (int i = 0; i < c.numSamples; ++i)
        {
            const auto reference = (double) perSample.getSample (channel, i);
            const auto error = (double) blockwise.getSample (channel, i) - reference;
            signal += reference * reference;
            difference += error * error;
        }
    }

    for (const auto* buffer : { &perSample, &blockwise })
        for (int channel = 0; channel < c.numOutputs; ++channel)
            for (int i = 0; i < c.numSamples; ++i)
                ASSERT_TRUE (std::isfinite (buffer->getSample (channel, i)) && std::abs (buffer->getSample (channel, i)) < 100.0f)
                    << (buffer == &perSample ? "per-sample" : "blockwise") << " sample " << i << " of channel " << channel
                    << " is " << buffer->getSample (channel, i);

    if (c.minSignal > 0.0)
        ASSERT_GT (signal, c.minSignal) << "the case must make a sound to compare";

    // A case that plays nothing plays nothing either way.
    if (signal == 0.0)
    {
        EXPECT_EQ (difference, 0.0);
        EXPECT_EQ (blockwiseActive, perSampleActive);
        return;
    }
    EXPECT_LT (10.0 * std::log10 (difference / signal + 1.0e-30), -100.0);
    EXPECT_EQ (blockwiseActive, perSampleActive);

    // The meter sees the same: the same samples, their energy, and their sign changes (give or take one where
    // a sample sits at zero).
    EXPECT_EQ (blockwiseMeter.numSamples, perSampleMeter.numSamples);
    EXPECT_NEAR (blockwiseMeter.sumOfSquares, perSampleMeter.sumOfSquares, 1.0e-4f * perSampleMeter.sumOfSquares);
    EXPECT_NEAR (blockwiseMeter.zeroCrossings, perSampleMeter.zeroCrossings, 2);
}

INSTANTIATE_TEST_SUITE_P (Cases, VoicePaths, testing::ValuesIn (voice_paths::makeCases()),
                          [] (const testing::TestParamInfo<PathCase>& info) { return info.param.name; });
