#pragma once

#include <core/NBSamplerSound.h>
#include <core/NBSamplerVoice.h>
#include <core/SoundDefaults.h>
#include <core/SoundIds.h>

#include <TestSupport.h>
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <map>

namespace sampler_test
{
    constexpr int soxTimeoutMs = 60000;
    constexpr double renderRate = 48000.0;
    constexpr int renderBlock = 32;

    /** A folder of its own under the temp folder, deleted with the object. */
    struct ScratchFolder : tavo_test::TemporaryFolder
    {
        juce::File file (const juce::String& name) const     { return getFile().getChildFile (name); }
    };

    struct ToolResult
    {
        bool ok = false;
        juce::String output;
    };

    /** Runs sox with the given arguments; its text output (stdout and stderr) comes back. */
    inline ToolResult runSox (const juce::StringArray& arguments)
    {
        juce::ChildProcess process;
        juce::StringArray command { "sox" };
        command.addArray (arguments);

        if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return {};

        const auto output = process.readAllProcessOutput();

        if (! process.waitForProcessToFinish (soxTimeoutMs))
        {
            process.kill();
            return { false, output };
        }

        return { process.getExitCode() == 0, output };
    }

    /** Makes a sample with sox: "-n" plus the output options, the file and the synth effect arguments. */
    inline juce::File makeSample (const juce::File& target, const juce::String& formatOptions, const juce::String& effects)
    {
        // No dither: silence must stay digital silence and levels must be exact.
        juce::StringArray arguments { "-D", "-n" };
        arguments.addTokens (formatOptions, " ", {});
        arguments.add (target.getFullPathName());
        arguments.addTokens (effects, " ", {});
        arguments.removeEmptyStrings();

        const auto result = runSox (arguments);
        EXPECT_TRUE (result.ok) << result.output;
        return target;
    }

    /** One number from sox's output, the text after a label such as "RMS lev dB" or "Rough   frequency:". */
    inline double readSoxNumber (const juce::String& output, const juce::String& label)
    {
        for (const auto& line : juce::StringArray::fromLines (output))
            if (line.trimStart().startsWith (label))
                return line.fromFirstOccurrenceOf (label, false, false)
                           .trimCharactersAtStart (": \t").upToFirstOccurrenceOf (" ", false, false).getDoubleValue();

        ADD_FAILURE() << "no \"" << label << "\" in sox output:\n" << output;
        return 0.0;
    }

    inline void writeWav (const juce::File& target, const juce::AudioBuffer<float>& audio, double rate)
    {
        target.deleteFile();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> stream (target.createOutputStream().release());
        ASSERT_NE (stream, nullptr);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    /** A SOUND node with every default written in, then the given overrides. */
    inline juce::ValueTree makeSoundNode (const juce::String& samplePath, const std::map<juce::Identifier, juce::var>& overrides = {})
    {
        juce::ValueTree kit (SoundIds::KIT);
        juce::ValueTree sound (SoundIds::SOUND);
        sound.setProperty (SoundIds::samplePath, samplePath, nullptr);
        kit.appendChild (sound, nullptr);
        fillKitDefaults (kit);

        for (const auto& [id, value] : overrides)
            sound.setProperty (id, value, nullptr);

        return sound;
    }

    /** A flat gated amplitude: no attack, no decay, full sustain; every other value as given. */
    inline std::map<juce::Identifier, juce::var> flatGated (std::map<juce::Identifier, juce::var> more = {})
    {
        more.emplace (SoundIds::gainAttack, 0.0);
        more.emplace (SoundIds::gainDecay, 0.0);
        more.emplace (SoundIds::gainSustain, 1.0);
        more.emplace (SoundIds::gainEnvTrigger, false);
        return more;
    }

    /** A synthesiser with voices of our own, as the engine drives them: prepared and rendered in 32-sample blocks. */
    struct VoiceRig
    {
        explicit VoiceRig (int numVoices = 1, double rate = renderRate)
            : sampleRate (rate)
        {
            for (int i = 0; i < numVoices; ++i)
            {
                auto* voice = new NBSamplerVoice();
                voice->prepare (rate, renderBlock);
                voice->setMixSettings (&mix);
                synth.addVoice (voice);
            }

            synth.setCurrentPlaybackSampleRate (rate);
        }

        NBSamplerSound::Ptr addSound (const juce::ValueTree& node, const juce::File& file)
        {
            NBSamplerSound::Ptr sound = new NBSamplerSound (node, file);
            EXPECT_TRUE (sound->hasSample()) << describeSampleLoadStatus (sound->getLoadStatus());
            synth.addSound (sound.get());
            return sound;
        }

        NBSamplerVoice& voice (int index = 0)    { return *static_cast<NBSamplerVoice*> (synth.getVoice (index)); }

        /** Renders n samples in blocks of 32 into a buffer with the given channel count. */
        juce::AudioBuffer<float> render (int numSamples, int numChannels = 2)
        {
            juce::AudioBuffer<float> out (numChannels, numSamples);
            out.clear();
            juce::MidiBuffer noMidi;

            for (int start = 0; start < numSamples; start += renderBlock)
                synth.renderNextBlock (out, noMidi, start, juce::jmin (renderBlock, numSamples - start));

            return out;
        }

        double sampleRate;
        InstrumentMixSettings mix;
        juce::Synthesiser synth;
    };
}
