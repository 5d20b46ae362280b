// Presets as users exchange them and as hosts hand them back: damaged plain presets, damaged preset archives (ZIP
// with "preset.xml" and the samples they carry) and host state chunks, plain and with the old binary header. Each
// must be read or refused, never crash, hang or read past its bytes; an archive stores no more than its limits
// allow, and a tree that reads, written again as a preset, reads back the same.
#include "FuzzScratch.h"

#include <core/Identifiers.h>
#include <core/PluginProcessor.h>
#include <model/PresetFile.h>

#include <juce_cryptography/juce_cryptography.h>

#include <cstdint>
#include <cstdlib>

namespace
{
    // One folder per run for the input file and the samples an archive carries, removed when the program ends
    const juce::File& scratchFolder()
    {
        static const fuzz_support::ScratchFolder scratch ("tavo-fuzz-preset-files");
        return scratch.folder;
    }

    using fuzz_support::check;
    using fuzz_support::mutate;

    juce::ValueTree makePreset (const juce::String& sampleKey)
    {
        juce::ValueTree preset (StateIds::TAVO);
        preset.setProperty (StateIds::pluginVersion, "1.0.1", nullptr);
        juce::ValueTree tags (StateIds::TAGS);
        tags.appendChild (juce::ValueTree (StateIds::TAG, { { StateIds::name, "dark" } }), nullptr);
        preset.appendChild (tags, nullptr);
        preset.appendChild (juce::ValueTree (SoundIds::SOUND, { { SoundIds::samplePath, "EMBEDDED/" + sampleKey } }), nullptr);
        return preset;
    }

    struct Seeds
    {
        juce::MemoryBlock archive;
        juce::MemoryBlock presetText;
        juce::MemoryBlock stateChunk;
    };

    const Seeds& seeds()
    {
        static const Seeds made = []
        {
            Seeds seeds;
            const juce::MemoryBlock sample ("fLaC-0123456789abcdef", 21);
            const auto key = juce::MD5 (sample).toHexString() + "/Kick.flac";
            const auto preset = makePreset (key);

            juce::ValueTree embedded (PresetFileIds::EMBEDDED_SAMPLES);
            embedded.appendChild (juce::ValueTree (PresetFileIds::SAMPLE, { { PresetFileIds::key, key },
                                                                            { PresetFileIds::data, sample } }), nullptr);

            const auto archiveFile = scratchFolder().getChildFile ("seed.tavopreset");

            if (! PresetFile::writePresetArchive (archiveFile, preset, embedded) || ! archiveFile.loadFileAsData (seeds.archive))
                std::abort();

            archiveFile.deleteFile();

            const auto text = PresetFile::toPresetText (preset);
            seeds.presetText.append (text.toRawUTF8(), text.getNumBytesAsUTF8());

            // A chunk as a host keeps it: the state with its samples as base64 text
            auto state = preset.createCopy();
            auto chunkSamples = embedded.createCopy();
            chunkSamples.getChild (0).setProperty (PresetFileIds::data, juce::Base64::toBase64 (sample.getData(), sample.getSize()), nullptr);
            state.appendChild (chunkSamples, nullptr);
            const auto chunkText = state.createXml()->toString();
            seeds.stateChunk.append (chunkText.toRawUTF8(), chunkText.getNumBytesAsUTF8());
            return seeds;
        }();

        return made;
    }

    juce::int64 storedBytes (const juce::File& folder)
    {
        juce::int64 total = 0;

        for (const auto& file : folder.findChildFiles (juce::File::findFiles, true))
            total += file.getSize();

        return total;
    }

    // What reads as a preset, written again, reads back as the same tree
    void checkRewrites (const juce::ValueTree& tree)
    {
        if (! tree.isValid())
            return;

        PresetFile::readPresetTags (tree);
        const auto file = scratchFolder().getChildFile ("rewritten.preset");

        if (PresetFile::writePresetFile (file, tree))
            check (PresetFile::loadPresetTree (file).isEquivalentTo (tree));
    }

    void readPresetFile (const juce::MemoryBlock& bytes)
    {
        const auto file = scratchFolder().getChildFile ("input.preset");
        const auto importFolder = scratchFolder().getChildFile ("imported");
        importFolder.deleteRecursively();
        // Written through a stream: replacing a file with no bytes removes it
        file.deleteFile();
        file.create();
        if (! bytes.isEmpty())
            juce::FileOutputStream (file).write (bytes.getData(), bytes.getSize());

        PresetFile::isZipFile (file);
        checkRewrites (PresetFile::loadPresetTree (file));

        const auto tree = PresetFile::readPresetArchive (file, importFolder);
        check (storedBytes (importFolder) <= PresetFile::maximumArchiveSampleBytes);
        checkRewrites (tree);
    }

    void readStateChunk (const juce::MemoryBlock& bytes, bool binaryHeader)
    {
        if (! binaryHeader)
        {
            checkRewrites (PluginProcessor::parseStateChunk (bytes.getData(), (int) bytes.getSize()));
            return;
        }

        // The header that chunks written before the plain text state carry: "VC2!" and the text's size
        juce::MemoryOutputStream chunk;
        chunk.writeInt (0x21324356);
        chunk.writeInt ((int) bytes.getSize());
        chunk.write (bytes.getData(), bytes.getSize());
        checkRewrites (PluginProcessor::parseStateChunk (chunk.getData(), (int) chunk.getDataSize()));
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;

    const auto& made = seeds();
    const juce::MemoryBlock raw (data + 2, size - 2);

    switch (data[0] % 6)
    {
        case 0:  readPresetFile (mutate (made.archive, data, size)); break;
        case 1:  readPresetFile (mutate (made.presetText, data, size)); break;
        case 2:  readPresetFile (raw); break;
        case 3:  readStateChunk (mutate (made.stateChunk, data, size), (data[1] & 2) != 0); break;
        case 4:  readStateChunk (raw, false); break;
        default: readStateChunk (raw, true); break;
    }

    return 0;
}
