// Corrupts small valid sample files (and feeds raw bytes as MP3) to the sample decoder, then plays whatever it
// accepts: a damaged file must be refused or decoded into finite, bounded audio, never crash or hang.
#include "FuzzScratch.h"

#include <core/NBSamplerSound.h>
#include <core/NBSamplerVoice.h>
#include <core/SampleDecoder.h>
#include <core/SoundDefaults.h>
#include <core/SoundIds.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <cstdlib>

namespace
{
    constexpr double seedRate = 8000.0;
    constexpr int seedFrames = 400;
    // renderFrames must stay a whole multiple of renderBlock, because the render loop asks for
    // full blocks: 256 / 32 gives 8, and a remainder would run the last one past the buffer.
    constexpr int renderFrames = 256;
    constexpr int renderBlock = 32;

    // Empty bytes mark a format without a seed: the fuzz input itself then becomes the file's
    // content under this extension.
    struct Seed
    {
        const char* extension;
        juce::MemoryBlock bytes;
    };

    juce::MemoryBlock writeSeed (juce::AudioFormat& format, int bitsPerSample, int quality)
    {
        juce::AudioBuffer<float> audio (2, seedFrames);

        for (int i = 0; i < seedFrames; ++i)
        {
            audio.setSample (0, i, 0.5f * std::sin ((float) i * 0.3f));
            audio.setSample (1, i, 0.25f * std::sin ((float) i * 0.7f));
        }

        juce::MemoryBlock bytes;
        // A writer that is created takes over the stream and deletes it; when none is created, the
        // stream still belongs to this function.
        auto* stream = new juce::MemoryOutputStream (bytes, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream, seedRate, 2, bitsPerSample, {}, quality));

        if (writer == nullptr)
        {
            delete stream;
            return {};
        }

        writer->writeFromAudioSampleBuffer (audio, 0, seedFrames);
        // Destroying the writer finishes the file and its stream, which trims the block to the
        // bytes really written, so this has to come before the return.
        writer.reset();
        return bytes;
    }

    // Built on the first call and shared by all later inputs, so callers must change only copies
    // of the bytes.
    std::vector<Seed>& seeds()
    {
        static std::vector<Seed> list = []
        {
            juce::WavAudioFormat wav;
            juce::AiffAudioFormat aiff;
            juce::FlacAudioFormat flac;
            juce::OggVorbisAudioFormat ogg;

            std::vector<Seed> made;
            made.push_back ({ ".wav", writeSeed (wav, 16, 0) });
            // JUCE stores 32-bit WAV as floating point, so flipped bits here can turn samples into
            // NaN, infinity or huge values.
            made.push_back ({ ".wav", writeSeed (wav, 32, 0) });
            made.push_back ({ ".aiff", writeSeed (aiff, 24, 0) });
            made.push_back ({ ".flac", writeSeed (flac, 16, 0) });
            made.push_back ({ ".ogg", writeSeed (ogg, 16, 0) });
            made.push_back ({ ".mp3", {} });
            return made;
        }();

        return list;
    }

    // One folder per run for the input file, removed when the program ends
    const juce::File& scratchFolder()
    {
        static const fuzz_support::ScratchFolder scratch ("tavo-fuzz-sample-files");
        return scratch.folder;
    }

    using fuzz_support::check;

    // Loads the file a second time through the sampler's own sound class and renders one note of
    // it. The sound must sit in its kit before the defaults are filled in, and the defaults must
    // be there before the sampler sound reads the tree.
    void playAccepted (const juce::File& file)
    {
        juce::ValueTree kit (SoundIds::KIT);
        juce::ValueTree sound (SoundIds::SOUND);
        sound.setProperty (SoundIds::samplePath, file.getFullPathName(), nullptr);
        kit.appendChild (sound, nullptr);
        fillKitDefaults (kit);

        juce::ReferenceCountedObjectPtr<NBSamplerSound> samplerSound (new NBSamplerSound (sound, file));

        if (! samplerSound->hasSample())
            return;

        juce::Synthesiser synth;
        // The synthesiser owns the voice once it is added, while the sound is reference counted
        // and shared with the pointer above.
        auto* voice = new NBSamplerVoice();
        voice->prepare (48000.0, renderBlock);
        synth.addVoice (voice);
        synth.addSound (samplerSound.get());
        synth.setCurrentPlaybackSampleRate (48000.0);
        // The note comes last: it needs a voice and a sound to start, and a change of sample rate
        // stops notes that already play.
        synth.noteOn (1, 72, 1.0f);

        juce::AudioBuffer<float> out (2, renderFrames);
        // A new AudioBuffer holds undefined samples and voices add to what is there, so without
        // this the check below could fail on leftovers.
        out.clear();
        juce::MidiBuffer noMidi;

        for (int start = 0; start < renderFrames; start += renderBlock)
            synth.renderNextBlock (out, noMidi, start, renderBlock);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < renderFrames; ++i)
                check (std::isfinite (out.getSample (channel, i)) && std::abs (out.getSample (channel, i)) <= 64.0f);
    }
}

// The first byte picks the seed and the second decides on the cut, so two bytes are the least that
// can be used; the rest are flips or raw content.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;

    // With six entries, a first byte of 9 gives index 3, the FLAC seed.
    const auto& seed = seeds()[data[0] % seeds().size()];
    juce::MemoryBlock bytes;

    if (seed.bytes.isEmpty())
    {
        bytes.append (data + 2, size - 2);
    }
    else
    {
        bytes = seed.bytes;
        // The place is a big-endian 16-bit number wrapped to the seed's size: 01 02 80 flips the
        // top bit of byte 258 in a seed longer than that.
        auto* target = static_cast<std::uint8_t*> (bytes.getData());

        // Each three input bytes flip bits at one place of the seed file.
        for (std::size_t i = 2; i + 2 < size; i += 3)
            target[((size_t) data[i] << 8 | data[i + 1]) % bytes.getSize()] ^= data[i + 2];

        // Cuts after the flips and keeps the front: 129 leaves 516 of 1024 bytes.
        if ((data[1] & 1) != 0)
            bytes.setSize ((size_t) data[1] * bytes.getSize() / 256);
    }

    const auto file = scratchFolder().getChildFile (juce::String ("input") + seed.extension);
    // Empty content removes the file instead, so the decoder then gets a path with nothing behind
    // it.
    file.replaceWithData (bytes.getData(), bytes.getSize());

    const auto result = SampleDecoder::decode (file, {});

    if (result.wasLoaded())
    {
        const auto& sample = *result.sample;
        // The decoded part may be shorter than the stated length, but never empty or longer.
        check (sample.decodedLength > 0 && sample.decodedLength <= sample.length);
        check (sample.audio.getNumSamples() == sample.decodedLength + DecodedSample::paddingFrames);
        check (sample.audio.getNumChannels() == 1 || sample.audio.getNumChannels() == 2);

        for (int channel = 0; channel < sample.audio.getNumChannels(); ++channel)
            for (int i = 0; i < sample.audio.getNumSamples(); ++i)
                check (std::isfinite (sample.audio.getSample (channel, i)) && std::abs (sample.audio.getSample (channel, i)) <= 8.0f);

        playAccepted (file);
    }
    else
    {
        check (result.sample == nullptr);
    }

    return 0;
}
