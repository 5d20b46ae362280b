// Makes TAVO's factory library: synthesised drum samples, instruments built on them, start-up presets and the
// onboarding lesson's samples. The same seed gives the same bytes on every build, so an installed library only
// changes when this program does.
//
//   generate_factory_library <output folder>
//
// The folder is written anew: everything is made in a sibling folder first, which then takes the folder's place.

#include <core/Identifiers.h>
#include <core/SoundIds.h>
#include <gd_touchfield/TouchFieldIds.h>
#include <model/InstrumentBuilding.h>
#include <model/InstrumentColours.h>
#include <model/InstrumentFileTree.h>
#include <model/InstrumentFiles.h>
#include <model/PresetFile.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>
#include <vector>

namespace
{
    namespace ids = gd_touchfield::TouchFieldIds;

    constexpr juce::int64 librarySeed = 0x5441564f;    // "TAVO"
    // Both the synthesis and the WAV header use this rate, so pitch and length still agree if it
    // changes. The number of noise draws per voice would change, though, and with it every later
    // voice.
    constexpr double sampleRate = 44100.0;
    constexpr int bitsPerSample = 16;
    // normalise() scales each voice to this peak, so a mix that runs past 1.0 while it is being
    // made is not clipped in the 16-bit file.
    constexpr float peakLevel = 0.89f;                 // about -1 dBFS
    constexpr double twoPi = 6.283185307179586;

    const juce::String samplesFolderName { "Factory Samples" };
    const juce::String instrumentsFolderName { "Factory Instruments" };
    const juce::String presetsFolderName { "Factory Presets" };
    const juce::String lessonFolderName { "Onboarding" };

    //==============================================================================
    // Synthesis. Every voice takes its numbers from the one generator, in a fixed order.

    using Samples = std::vector<float>;

    Samples makeBuffer (double seconds)
    {
        // Rounds instead of truncating: a product such as 0.6 * 44100 may land just below 26460,
        // and truncating would then drop a sample.
        return Samples ((size_t) std::lround (seconds * sampleRate), 0.0f);
    }

    void normalise (Samples& samples)
    {
        // Finds the peak in one pass and scales in a second. A peak of 1.6 gives a factor of 0.89
        // / 1.6, about 0.556, and a quiet voice is raised in the same way.
        float peak = 0.0f;

        for (auto s : samples)
            peak = juce::jmax (peak, std::abs (s));

        // An empty or silent buffer has a peak of zero and is left as it is, which avoids a
        // division by zero.
        if (peak > 0.0f)
            for (auto& s : samples)
                s *= peakLevel / peak;
    }

    float between (juce::Random& random, float low, float high)
    {
        // Takes exactly one number from the generator. Callers keep each call in a statement of
        // its own, because C++ leaves the order of evaluation among function arguments open and
        // the order of draws decides the output.
        return low + (high - low) * random.nextFloat();
    }

    // A sine swept down from start to end Hz, with a short click of noise on top
    Samples synthKick (juce::Random& random)
    {
        // Five draws set the character of the kick before any noise is drawn. Adding, removing or
        // reordering a draw changes this voice and every voice made after it.
        const auto startHz = between (random, 110.0f, 180.0f);
        const auto endHz = between (random, 38.0f, 58.0f);
        const auto sweepSeconds = between (random, 0.02f, 0.06f);
        const auto decaySeconds = between (random, 0.12f, 0.3f);
        const auto click = between (random, 0.05f, 0.25f);

        auto samples = makeBuffer (0.6);
        double phase = 0.0;

        for (size_t i = 0; i < samples.size(); ++i)
        {
            const auto t = (double) i / sampleRate;
            // Starts at startHz and closes in on endHz exponentially. With 150 and 50 Hz, after
            // one sweepSeconds about 37% of the gap is left, so the pitch is near 87 Hz.
            const auto hz = endHz + (startHz - endHz) * std::exp (-t / sweepSeconds);
            // The phase is summed sample by sample because the frequency moves. Computing sin
            // (twoPi * hz * t) from the current hz would bend the pitch wrongly, as it applies the
            // new frequency to all the time already passed.
            phase += twoPi * hz / sampleRate;
            const auto body = std::sin (phase) * std::exp (-t / decaySeconds);
            // The noise spans -1 to 1 before scaling and fades with a 3 ms time constant, so after
            // 20 ms it is down to roughly a thousandth. A number is drawn for every sample all the
            // same, so the count of draws does not depend on the click level.
            const auto noise = (random.nextFloat() * 2.0f - 1.0f) * click * (float) std::exp (-t / 0.003);
            samples[i] = (float) body + noise;
        }

        normalise (samples);
        return samples;
    }

    // A tone for the shell and noise for the wires, each with its own decay
    Samples synthSnare (juce::Random& random)
    {
        const auto toneHz = between (random, 170.0f, 240.0f);
        const auto toneDecay = between (random, 0.03f, 0.07f);
        const auto noiseDecay = between (random, 0.06f, 0.14f);
        const auto noiseLevel = between (random, 0.6f, 1.0f);

        auto samples = makeBuffer (0.4);
        float previous = 0.0f;

        for (size_t i = 0; i < samples.size(); ++i)
        {
            const auto t = (double) i / sampleRate;
            // The pitch is fixed here, so the phase can come straight from t, unlike in
            // synthKick().
            const auto tone = std::sin (twoPi * toneHz * t) * std::exp (-t / toneDecay);
            const auto white = random.nextFloat() * 2.0f - 1.0f;
            // Subtracting half the previous sample halves the lowest frequencies and raises the
            // highest by half. The next line must store the raw noise, not the filtered value, or
            // the filter would feed back on itself.
            const auto bright = white - 0.5f * previous;    // tilted up: a snare's wires hiss
            previous = white;
            samples[i] = (float) tone * 0.8f + bright * noiseLevel * (float) std::exp (-t / noiseDecay);
        }

        normalise (samples);
        return samples;
    }

    // High-passed noise; an open hat rings far longer than the 0.25 s by which a hat counts as open
    Samples synthHat (juce::Random& random, bool open)
    {
        // Either branch draws one number, but an open hat then draws more noise because its buffer
        // is longer: 0.8 s against 0.12 s.
        const auto decay = open ? between (random, 0.18f, 0.3f) : between (random, 0.015f, 0.035f);
        auto samples = makeBuffer (open ? 0.8 : 0.12);
        float previous = 0.0f, smoothed = 0.0f;

        for (size_t i = 0; i < samples.size(); ++i)
        {
            const auto t = (double) i / sampleRate;
            const auto white = random.nextFloat() * 2.0f - 1.0f;
            // The difference of neighbouring samples cancels anything constant and doubles the
            // highest frequency.
            const auto high = white - previous;
            previous = white;
            // A running average of the differenced noise. Its weights add up to 1, so it follows
            // slow movement at full size, and subtracting it below takes out more of the lows.
            smoothed = 0.7f * smoothed + 0.3f * high;
            samples[i] = (high - smoothed) * (float) std::exp (-t / decay);
        }

        normalise (samples);
        return samples;
    }

    // Two inharmonic partials: a block, a bell or a drum head, by their ratio and decay
    Samples synthPerc (juce::Random& random, float ratio, float decayLow, float decayHigh)
    {
        const auto hz = between (random, 300.0f, 900.0f);
        const auto decay = between (random, decayLow, decayHigh);
        auto samples = makeBuffer (0.5);

        for (size_t i = 0; i < samples.size(); ++i)
        {
            const auto t = (double) i / sampleRate;
            const auto first = std::sin (twoPi * hz * t) * std::exp (-t / decay);
            // The upper partial has half the level and 60% of the decay time, so the strike starts
            // bright and ends on the lower tone. At 500 Hz a ratio of 2.76 puts it at 1380 Hz.
            // This voice uses two random numbers in all, none per sample.
            const auto second = 0.5 * std::sin (twoPi * hz * ratio * t) * std::exp (-t / (decay * 0.6));
            samples[i] = (float) (first + second);
        }

        normalise (samples);
        return samples;
    }

    bool writeWav (const juce::File& file, const Samples& samples)
    {
        file.getParentDirectory().createDirectory();
        // A JUCE file output stream opens an existing file at its end, so an old file has to go
        // first or the new audio would be appended to it.
        file.deleteFile();
        std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());

        if (stream == nullptr)
            return false;

        juce::WavAudioFormat format;
        // When no writer can be made, JUCE leaves the stream with the caller, so it stays in its
        // unique_ptr until the writer exists.
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), sampleRate, 1, bitsPerSample, {}, 0));

        if (writer == nullptr)
            return false;

        // Without this both the writer and the unique_ptr would delete the stream.
        stream.release();   // the writer owns it now
        const float* channels[] = { samples.data() };
        // Returning destroys the writer, which completes the WAV header and closes the file.
        return writer->writeFromFloatArrays (channels, 1, (int) samples.size());
    }

    //==============================================================================
    // The library being made: each sample is written once and known by its path under "Factory Samples"

    struct Library
    {
        juce::File root;
        // The one generator behind every voice. The order of the synth calls in makeSamples() is
        // therefore part of the output.
        juce::Random random { librarySeed };
        // Stays false once a write or copy has failed; generate() returns it at the end.
        bool ok = true;

        juce::String addSample (const juce::String& relativePath, const Samples& samples)
        {
            // The write stands left of && so that it still runs after an earlier failure. With ok
            // first, the remaining files would be skipped.
            ok = writeWav (root.getChildFile (samplesFolderName).getChildFile (relativePath), samples) && ok;
            // Instruments refer to a sample by this prefix, not by the output folder. "Kicks/Kick
            // 01.wav" is written under "Factory Samples" but known as "FACTORY_LIB/Kicks/Kick
            // 01.wav".
            return "FACTORY_LIB/" + relativePath;
        }

        // The source must already have been written by addSample(); a missing one makes the copy
        // fail and clears ok.
        void copyToLesson (const juce::String& relativePath, const juce::String& lessonName)
        {
            const auto target = root.getChildFile (samplesFolderName).getChildFile (lessonFolderName).getChildFile (lessonName);
            // The copy does not make missing folders, so the lesson folder must exist first.
            target.getParentDirectory().createDirectory();
            ok = root.getChildFile (samplesFolderName).getChildFile (relativePath).copyFileTo (target) && ok;
        }
    };

    struct SampleSet
    {
        // Paths as addSample() returns them, in the order made, since makeInstrumentSpecs() picks
        // them by index. The percs share one list: 0 to 2 are blocks, 3 to 5 bells, 6 and 7
        // congas.
        juce::StringArray kicks, snares, closedHats, openHats, percs;
    };

    SampleSet makeSamples (Library& library)
    {
        SampleSet set;
        // File names count from 01 while the lists count from 0, so kicks[3] is "Kick 04".
        const auto number = [] (int i) { return juce::String (i + 1).paddedLeft ('0', 2); };

        for (int i = 0; i < 8; ++i)
            set.kicks.add (library.addSample ("Kicks/Kick " + number (i) + ".wav", synthKick (library.random)));

        for (int i = 0; i < 8; ++i)
            set.snares.add (library.addSample ("Snares/Snare " + number (i) + ".wav", synthSnare (library.random)));

        for (int i = 0; i < 6; ++i)
            set.closedHats.add (library.addSample ("Hats/Closed Hat " + number (i) + ".wav", synthHat (library.random, false)));

        for (int i = 0; i < 4; ++i)
            set.openHats.add (library.addSample ("Hats/Open Hat " + number (i) + ".wav", synthHat (library.random, true)));

        // Each name says "perc" or an instrument of the perc family, and no drum of another kind
        for (int i = 0; i < 3; ++i)
            set.percs.add (library.addSample ("Percussion/Perc Block " + number (i) + ".wav", synthPerc (library.random, 2.76f, 0.02f, 0.05f)));

        for (int i = 0; i < 3; ++i)
            set.percs.add (library.addSample ("Percussion/Perc Bell " + number (i) + ".wav", synthPerc (library.random, 2.4f, 0.15f, 0.3f)));

        for (int i = 0; i < 2; ++i)
            set.percs.add (library.addSample ("Percussion/Conga " + number (i) + ".wav", synthPerc (library.random, 1.5f, 0.06f, 0.12f)));

        // The lesson plays samples of its own folder, so that the library may change around it
        library.copyToLesson ("Kicks/Kick 01.wav", "kick1.wav");
        library.copyToLesson ("Snares/Snare 01.wav", "snare1.wav");
        library.copyToLesson ("Hats/Closed Hat 01.wav", "hat1.wav");
        library.copyToLesson ("Percussion/Perc Bell 01.wav", "perc1.wav");
        return set;
    }

    //==============================================================================
    // Instruments

    struct InstrumentSpec
    {
        // The type picks the colour in buildGroup() and is also written on the group's sound
        // sources.
        juce::String name, type;
        juce::StringArray samplePaths;
    };

    juce::ValueTree buildGroup (const InstrumentSpec& spec)
    {
        std::vector<PlaygroundModel::SampleEntry> samples;

        // juce::File expects an absolute path, hence the leading slash. The file object serves
        // only to get the sample's name from the path.
        for (const auto& path : spec.samplePaths)
            samples.push_back ({ path, PlaygroundModel::sampleNameOf (juce::File ("/" + path)) });

        // A type without a colour of its own falls back to one derived from the instrument's name.
        const auto colour = PlaygroundModel::getTypeColour (spec.type).value_or (PlaygroundModel::nameColour (spec.name));
        auto group = PlaygroundModel::buildInstrumentGroup (samples, spec.name, PlaygroundModel::makeColourText (colour));

        // A ValueTree is a handle to a shared node, so setting the property through these loop
        // copies changes the group itself. A pipeline without a sound source is passed over.
        for (auto child : group)
            if (child.hasType (ids::PIPELINE))
                if (auto soundSource = child.getChildWithName (ids::SOUND_SOURCE); soundSource.isValid())
                    soundSource.setProperty (ids::type, spec.type, nullptr);

        return group;
    }

    std::vector<InstrumentSpec> makeInstrumentSpecs (const SampleSet& set)
    {
        // The presets in generate() refer to these rows by position, so a new instrument belongs
        // at the end. One inserted higher up would shift the instruments of every preset that uses
        // a later row.
        return {
            { "Deep Kick",    "kick",  { set.kicks[0] } },
            { "Punch Kick",   "kick",  { set.kicks[3] } },
            { "Kick Pair",    "kick",  { set.kicks[1], set.kicks[5] } },
            { "Tight Snare",  "snare", { set.snares[0] } },
            { "Snare Duo",    "snare", { set.snares[2], set.snares[6] } },
            { "Closed Hat",   "hat",   { set.closedHats[0] } },
            { "Hat Pair",     "hat",   { set.closedHats[1], set.openHats[0] } },
            { "Wood Perc",    "perc",  { set.percs[0] } },
            { "Perc Four",    "perc",  { set.percs[1], set.percs[3], set.percs[4], set.percs[6] } },
        };
    }

    //==============================================================================
    // Presets: a SURFACE of instruments, each placed with its pads' centre at a point of the playground

    struct Placed
    {
        // Index into the list from makeInstrumentSpecs(), which must lie within it: 3 is "Tight
        // Snare".
        int instrument;
        float x, y;
    };

    juce::ValueTree makePreset (const std::vector<InstrumentSpec>& specs, const std::vector<Placed>& placed,
                                const juce::StringArray& tags)
    {
        juce::ValueTree preset (StateIds::TAVO);
        preset.setProperty (StateIds::pluginVersion, "1.0.1", nullptr);
        preset.setProperty (StateIds::presetVersion, 1, nullptr);

        juce::ValueTree surface (StateIds::SURFACE);
        surface.setProperty (KitPadIds::quantizeGrid, 16, nullptr);
        surface.setProperty (KitPadIds::bpm, 120.0, nullptr);

        for (const auto& place : placed)
        {
            // Built afresh for each placement because the pads are moved below, and copies of a
            // ValueTree would share the moved nodes.
            auto group = buildGroup (specs[(size_t) place.instrument]);

            for (auto pad : group)
            {
                if (! pad.hasType (ids::PAD))
                    continue;

                // Adds to the pad's own position instead of replacing it, so the pads of one
                // instrument keep their layout. A pad at 0.05 placed at 0.7 ends at 0.75.
                pad.setProperty (ids::x, (double) pad.getProperty (ids::x) + place.x, nullptr);
                pad.setProperty (ids::y, (double) pad.getProperty (ids::y) + place.y, nullptr);
            }

            // Takes the same form as the instrument files generate() writes, and comes after the
            // move so that it holds the final positions.
            surface.appendChild (PlaygroundModel::makeInstrumentFileTree (group), nullptr);
        }

        preset.appendChild (surface, nullptr);

        juce::ValueTree tagsNode (StateIds::TAGS);

        for (const auto& tag : tags)
            tagsNode.appendChild (juce::ValueTree (StateIds::TAG, { { StateIds::name, tag } }), nullptr);

        // Added even when there are no tags, so the EMPTY preset still has both a surface and a
        // tags node.
        preset.appendChild (tagsNode, nullptr);
        return preset;
    }

    bool generate (const juce::File& root)
    {
        // The stages build on each other: samples give the paths, paths the specs, and specs both
        // the instrument files and the presets. A failed write does not stop the run; it only
        // turns the result false.
        Library library;
        library.root = root;

        const auto samples = makeSamples (library);
        const auto specs = makeInstrumentSpecs (samples);

        const auto instruments = root.getChildFile (instrumentsFolderName);
        instruments.createDirectory();

        for (const auto& spec : specs)
            library.ok = PlaygroundModel::writeInstrumentFile (PlaygroundModel::makeInstrumentFileTree (buildGroup (spec)),
                                                               instruments.getChildFile (spec.name + PlaygroundModel::instrumentFileExtension))
                         && library.ok;

        const auto presets = root.getChildFile (presetsFolderName);
        presets.createDirectory();

        struct PresetSpec
        {
            juce::String name;
            // Each entry is an instrument index followed by x and y, so { 3, 0.7f, 0.3f } puts
            // "Tight Snare" at x 0.7, y 0.3.
            std::vector<Placed> placed;
            juce::StringArray tags;
        };

        // Indexes into the instrument specs above: kick, snare, hat and perc in the four corners
        const std::vector<PresetSpec> presetSpecs {
            { "WELCOME",        { { 0, 0.3f, 0.3f }, { 3, 0.7f, 0.3f }, { 5, 0.3f, 0.7f }, { 7, 0.7f, 0.7f } }, { "STARTER" } },
            { "DRUM",           { { 2, 0.3f, 0.3f }, { 4, 0.7f, 0.3f }, { 6, 0.3f, 0.7f }, { 8, 0.7f, 0.7f } }, { "STARTER" } },
            { "SIMPLE STARTER", { { 1, 0.25f, 0.5f }, { 3, 0.5f, 0.5f }, { 5, 0.75f, 0.5f } },                 { "STARTER" } },
            { "PLAY",           { { 0, 0.2f, 0.5f }, { 4, 0.5f, 0.3f }, { 6, 0.5f, 0.7f }, { 8, 0.8f, 0.5f } }, { "STARTER" } },
            { "EMPTY",          {},                                                                               {} },
        };

        for (const auto& preset : presetSpecs)
            library.ok = PresetFile::writePresetFile (presets.getChildFile (preset.name + ".preset"),
                                                      makePreset (specs, preset.placed, preset.tags))
                         && library.ok;

        return library.ok;
    }
}

int main (int argc, char** argv)
{
    // A relative path is refused because juce::File works with absolute ones. Exit code 1 means
    // wrong usage, 2 a failure to write or move.
    if (argc != 2 || ! juce::File::isAbsolutePath (argv[1]))
    {
        std::cerr << "usage: generate_factory_library <absolute output folder>\n";
        return 1;
    }

    const juce::File target (juce::String::fromUTF8 (argv[1]));
    // A sibling has the same parent as the target, so the final move stays within one folder:
    // "out" is built as "out.building".
    const auto building = target.getSiblingFile (target.getFileName() + ".building");
    // Clears what an interrupted run may have left, which would otherwise end up in the new
    // library.
    building.deleteRecursively();

    if (! building.createDirectory() || ! generate (building))
    {
        std::cerr << "could not write the factory library in " << building.getFullPathName() << "\n";
        // Only the partial build is removed here; an existing library at the target has not been
        // touched yet.
        building.deleteRecursively();
        return 2;
    }

    // Runs only once the new library is complete. The old folder must be gone before the move,
    // which cannot replace a folder that still has files in it.
    target.deleteRecursively();

    if (! building.moveFileTo (target))
    {
        // The finished library is still in the ".building" folder at this point, and the next run
        // deletes it before starting.
        std::cerr << "could not move the factory library to " << target.getFullPathName() << "\n";
        return 2;
    }

    return 0;
}
