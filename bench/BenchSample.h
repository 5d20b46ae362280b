#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace bench
{
    /** A stereo 24-bit WAV file of two detuned sines with a little noise, written once per name into the
        temporary folder: the sample that the sampler benchmarks play. It is written beside its place and moved
        there whole, so that a benchmark running at the same time never reads it half written. */
    inline juce::File writeStereoSample (const juce::String& fileName, double sampleRate, double seconds, int seed)
    {
        auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (fileName);
        juce::AudioBuffer<float> audio (2, (int) (seconds * sampleRate));
        juce::Random random (seed);

        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            audio.setSample (0, i, 0.3f * std::sin ((float) i * 0.05f) + 0.05f * (random.nextFloat() - 0.5f));
            audio.setSample (1, i, 0.3f * std::sin ((float) i * 0.07f) + 0.05f * (random.nextFloat() - 0.5f));
        }

        juce::TemporaryFile temporary (file);

        {
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (temporary.getFile().createOutputStream().release(),
                                                                                  sampleRate, 2, 24, {}, 0));
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        }

        temporary.overwriteTargetFileWithTemporary();
        return file;
    }
}
