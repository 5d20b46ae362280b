#include "EmbeddedSamples.h"
#include "EmbeddedSampleCache.h"
#include "FileWriting.h"
#include "RealPaths.h"
#include <core/Identifiers.h>

#include <core/Identifiers.h>
#include <core/SampleDecoder.h>
#include <core/SamplePaths.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_cryptography/juce_cryptography.h>

#include <cmath>
#include <set>

namespace EmbeddedSamples
{
    namespace
    {
        constexpr int digestLength = 32;
        constexpr int flacQualityFastest = 0;
        constexpr int maxNumberedNames = 10000;   // samples of one name in one folder
        const juce::String hexDigits { "0123456789abcdef" };
        const juce::String flacExtension { ".flac" };
        const juce::String fallbackSampleName { "sample" + flacExtension };

        bool isSoundWithPath (const juce::ValueTree& node)
        {
            return (node.hasType (SoundIds::SOUND) || node.hasType (KitIds::KIT_SAMPLE))
                && node.hasProperty (SoundIds::samplePath);
        }

        template <typename Visit>
        void forEachSound (juce::ValueTree node, Visit&& visit)
        {
            if (isSoundWithPath (node))
                visit (node);

            for (auto child : node)
                forEachSound (child, visit);
        }

        juce::String embeddedKeyOf (const juce::ValueTree& sound)
        {
            return SamplePaths::stripPathPrefix (sound.getProperty (SoundIds::samplePath).toString(),
                                                 SamplePaths::embeddedPrefix);
        }

        bool holdsBytes (const juce::File& file, const juce::MemoryBlock& bytes)
        {
            if (! file.existsAsFile() || file.getSize() != (juce::int64) bytes.getSize())
                return false;

            juce::MemoryBlock existing;
            return file.loadFileAsData (existing) && existing == bytes;
        }

        // The key has been tested, so its file lies in the folder; this only guards against a changed test
        juce::File fileAtKey (const juce::File& folder, const juce::String& embeddedKey)
        {
            const auto file = folder.getChildFile (embeddedKey);
            return file.isAChildOf (folder) ? file : juce::File();
        }

        bool writeBytes (const juce::File& target, const juce::MemoryBlock& bytes)
        {
            target.getParentDirectory().createDirectory();
            return FileWriting::replaceFileWithBytes (target, bytes.getData(), bytes.getSize());
        }

        bool readsAsFlac (const juce::MemoryBlock& bytes)
        {
            juce::FlacAudioFormat flac;
            const std::unique_ptr<juce::AudioFormatReader> reader (
                flac.createReaderFor (new juce::MemoryInputStream (bytes, false), true));
            return reader != nullptr && reader->lengthInSamples > 0 && reader->numChannels > 0;
        }

        // A value that is no number plays as silence (see SampleDecoder); carried as it is, an infinity would come
        // back from the project at full scale
        bool writeFloatSamples (juce::AudioFormatReader& reader, juce::AudioFormatWriter& writer)
        {
            constexpr int framesPerBlock = 16384;
            const auto numChannels = (int) reader.numChannels;
            juce::AudioBuffer<float> block (numChannels, framesPerBlock);

            for (juce::int64 start = 0; start < reader.lengthInSamples; start += framesPerBlock)
            {
                const auto numFrames = (int) juce::jmin ((juce::int64) framesPerBlock, reader.lengthInSamples - start);

                if (! reader.read (block.getArrayOfWritePointers(), numChannels, start, numFrames))
                    return false;

                for (int channel = 0; channel < numChannels; ++channel)
                {
                    auto* values = block.getWritePointer (channel);

                    for (int i = 0; i < numFrames; ++i)
                        values[i] = std::isfinite (values[i]) ? values[i] : 0.0f;
                }

                if (! writer.writeFromFloatArrays (block.getArrayOfReadPointers(), numChannels, numFrames))
                    return false;
            }

            return true;
        }

        // A sample stored beside another of its name gets a number, "(2)" and on, up to six bytes
        constexpr int numberBytes = 6;

        // The name, or for one too long to be written through its temporary file with a number its stem cut
        // short; empty when no stem is left
        juce::String nameThatFits (const juce::String& name)
        {
            if (FileWriting::stemThatFits (name, numberBytes) == name)
                return name;

            const auto dot = name.lastIndexOfChar ('.');
            const auto extension = dot > 0 ? name.substring (dot) : juce::String();
            const auto stem = FileWriting::stemThatFits (dot > 0 ? name.substring (0, dot) : name,
                                                         numberBytes + (int) extension.getNumBytesAsUTF8());

            return stem.isNotEmpty() ? stem + extension : juce::String();
        }

        bool isUsableFileName (const juce::String& name)
        {
            return name.isNotEmpty() && name != "." && name != ".."
                && ! name.containsAnyOf ("/\\:") && name == juce::File::createLegalFileName (name);
        }
    }

    juce::MemoryBlock encodeSampleAsFlac (const juce::File& file)
    {
        // A named pipe would hold the save up until something wrote to it
        if (! SampleDecoder::isRegularFile (file))
            return {};

        if (file.getFileExtension().equalsIgnoreCase (".flac"))
        {
            juce::MemoryBlock bytes;

            // Only audio is embedded: a file that merely carries the extension stays out of the saved state
            if (! file.loadFileAsData (bytes) || (juce::int64) bytes.getSize() != file.getSize() || ! readsAsFlac (bytes))
                return {};

            return bytes;
        }

        const auto [reader, format] = SampleDecoder::createReader (file);

        // Only a file that plays is carried. Of any other, the reader would make up what the project carries:
        // the silence of a cut-off file, as much as its header claims (gigabytes to encode for a file of a few
        // bytes), or for a sample size it does not know, the memory its buffer held before.
        if (reader == nullptr || SampleDecoder::checkReader (*format, *reader, file.getSize()) != SampleLoadStatus::loaded)
            return {};

        juce::MemoryBlock encoded;
        auto stream = std::make_unique<juce::MemoryOutputStream> (encoded, false);
        const auto bitsPerSample = reader->bitsPerSample <= 16 ? 16 : 24;

        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (stream.get(), reader->sampleRate,
                                                                               reader->numChannels, bitsPerSample,
                                                                               {}, flacQualityFastest));

        if (writer == nullptr)
            return {};

        stream.release();   // the writer owns it now

        if (! (reader->usesFloatingPointData ? writeFloatSamples (*reader, *writer) : writer->writeFromAudioReader (*reader, 0, -1)))
            return {};

        writer.reset();   // finishes the stream and its header
        return encoded;
    }

    juce::String makeEmbeddedSampleKey (const juce::MemoryBlock& flacBytes, const juce::File& sourceFile)
    {
        auto name = juce::File::createLegalFileName (sourceFile.getFileNameWithoutExtension() + flacExtension);

        if (name.isEmpty() || name.startsWithChar ('.'))
            name = fallbackSampleName;

        // The framework cuts a name by characters only: a stem of characters of several bytes that took up a whole
        // file name beside ".wav" is a byte too long beside ".flac", and no file of that key could ever be written
        while ((int) name.getNumBytesAsUTF8() > FileWriting::fileNameBytes)
            name = name.dropLastCharacters (flacExtension.length() + 1) + flacExtension;

        return juce::MD5 (flacBytes).toHexString() + "/" + name;
    }

    bool isEmbeddedSampleKey (const juce::String& text)
    {
        if (text.indexOfChar ('/') != digestLength)
            return false;

        if (! text.substring (0, digestLength).containsOnly (hexDigits))
            return false;

        return isUsableFileName (text.substring (digestLength + 1));
    }

    juce::ValueTree collectEmbeddedSamples (juce::ValueTree tree, EmbeddedSampleCache& cache, const Resolver& resolver)
    {
        juce::ValueTree embedded (PresetFileIds::EMBEDDED_SAMPLES);
        std::set<juce::String> added;

        forEachSound (tree, [&] (juce::ValueTree sound)
        {
            const auto path = sound.getProperty (SoundIds::samplePath).toString();

            if (path.isEmpty() || SamplePaths::stripPathPrefix (path, SamplePaths::factoryLibraryPrefix).isNotEmpty())
                return;

            juce::String sampleKey;
            const auto embeddedKey = SamplePaths::stripPathPrefix (path, SamplePaths::embeddedPrefix);

            if (embeddedKey.isNotEmpty() && cache.contains (embeddedKey))
            {
                sampleKey = embeddedKey;
            }
            else if (resolver != nullptr)
            {
                const auto file = resolver (path);

                if (file != juce::File() && file.existsAsFile())
                    sampleKey = cache.addFile (file);
            }

            if (sampleKey.isEmpty())
                return;

            sound.setProperty (SoundIds::samplePath, SamplePaths::embeddedPrefix + "/" + sampleKey, nullptr);

            if (added.insert (sampleKey).second)
                embedded.appendChild (juce::ValueTree (PresetFileIds::SAMPLE,
                                                       { { PresetFileIds::key, sampleKey },
                                                         { PresetFileIds::data, cache.getData (sampleKey) } }),
                                      nullptr);
        });

        return embedded;
    }

    void extractEmbeddedSamples (const juce::ValueTree& embeddedSamples, EmbeddedSampleCache& cache, const juce::File& folder)
    {
        for (const auto& sample : embeddedSamples)
        {
            if (! sample.hasType (PresetFileIds::SAMPLE))
                continue;

            const auto* bytes = sample.getProperty (PresetFileIds::data).getBinaryData();

            if (bytes != nullptr)
                writeEmbeddedSample (sample.getProperty (PresetFileIds::key).toString(), *bytes, cache, folder);
        }
    }

    bool writeEmbeddedSample (const juce::String& sampleKey, const juce::MemoryBlock& bytes, EmbeddedSampleCache& cache,
                              const juce::File& folder)
    {
        if (! isEmbeddedSampleKey (sampleKey) || bytes.isEmpty() || folder == juce::File())
            return false;

        // The key names its bytes by their digest, and every project that carries the sample shares its file:
        // bytes damaged on the way would take the place of the good ones that the other projects play
        if (! sampleKey.startsWith (juce::MD5 (bytes).toHexString()))
            return false;

        cache.store (sampleKey, bytes);
        const auto target = fileAtKey (folder, sampleKey);

        if (target == juce::File())
            return false;

        // A file that holds other bytes (a damaged or foreign one) is replaced, not trusted by its size
        if (holdsBytes (target, bytes))
            return target.setLastModificationTime (juce::Time::getCurrentTime());

        return writeBytes (target, bytes);
    }

    void ensureEmbeddedSampleFiles (const juce::ValueTree& tree, EmbeddedSampleCache& cache, const juce::File& folder)
    {
        if (folder == juce::File())
            return;

        forEachSound (tree, [&] (const juce::ValueTree& sound)
        {
            const auto sampleKey = embeddedKeyOf (sound);

            if (! isEmbeddedSampleKey (sampleKey))
                return;

            const auto target = fileAtKey (folder, sampleKey);

            if (target == juce::File() || target.existsAsFile())
                return;

            if (const auto bytes = cache.getData (sampleKey); ! bytes.isEmpty())
                writeBytes (target, bytes);
        });
    }

    bool importEmbeddedSamples (const juce::ValueTree& tree, EmbeddedSampleCache& cache, const juce::File& sessionFolder,
                                const juce::File& importedFolder, PathMap& newPaths)
    {
        auto allStored = true;

        forEachSound (tree, [&] (const juce::ValueTree& sound)
        {
            const auto sampleKey = embeddedKeyOf (sound);

            if (! isEmbeddedSampleKey (sampleKey) || newPaths.count (sampleKey) > 0)
                return;

            auto bytes = cache.getData (sampleKey);

            if (bytes.isEmpty() && sessionFolder != juce::File())
                if (const auto onDisk = fileAtKey (sessionFolder, sampleKey); onDisk.existsAsFile())
                    onDisk.loadFileAsData (bytes);

            if (bytes.isEmpty())
                return;

            const auto stored = storeSampleFile (bytes, sampleKey.fromFirstOccurrenceOf ("/", false, false), importedFolder);

            if (stored != juce::File())
                newPaths[sampleKey] = SamplePaths::makePortableSamplePath (stored, importedFolder, {});
            else
                allStored = false;
        });

        return allStored;
    }

    void replaceEmbeddedPaths (juce::ValueTree tree, const PathMap& newPaths)
    {
        forEachSound (tree, [&] (juce::ValueTree sound)
        {
            const auto sampleKey = embeddedKeyOf (sound);

            if (sampleKey.isEmpty())
                return;

            if (const auto found = newPaths.find (sampleKey); found != newPaths.end())
                sound.setProperty (SoundIds::samplePath, found->second, nullptr);
        });
    }

    juce::File storeSampleFile (const juce::MemoryBlock& bytes, const juce::String& name, const juce::File& folder)
    {
        const auto legalName = nameThatFits (juce::File::createLegalFileName (name));

        if (bytes.isEmpty() || folder == juce::File() || ! isUsableFileName (legalName))
            return {};

        folder.createDirectory();
        const auto named = RealPaths::childNamed (folder, legalName);
        auto target = named;

        // The name, then its numbered names in order: the first that holds these bytes already is the sample, for
        // a sample whose name was taken was stored under a new number again by every preset that carried it. The
        // first free name is taken by making the file at once: another host that stores other bytes under that
        // name at the same time saw the name free too, and the later of the two writes replaced the other's file,
        // so that one preset played the other's sample
        for (int step = 0; ! FileWriting::createOnlyIfAbsent (target); target = RealPaths::numberedSiblingOf (named, ++step))
        {
            if (! target.exists() || step >= maxNumberedNames)
                return {};

            if (holdsBytes (target, bytes))
                return target;
        }

        if (writeBytes (target, bytes))
            return target;

        target.deleteFile();
        return {};
    }

    void pruneSampleFolders (const juce::File& folder, juce::int64 cutoffMilliseconds)
    {
        for (const auto& sub : folder.findChildFiles (juce::File::findDirectories, false, "*",
                                                      juce::File::FollowSymlinks::no))
        {
            if (sub.isSymbolicLink())
                continue;

            for (const auto& file : sub.findChildFiles (juce::File::findFiles, false, "*",
                                                        juce::File::FollowSymlinks::no))
                if (file.getLastModificationTime().toMilliseconds() < cutoffMilliseconds)
                    file.deleteFile();

            auto keep = false;

            for (const auto& entry : sub.findChildFiles (juce::File::findFilesAndDirectories, false, "*",
                                                         juce::File::FollowSymlinks::no))
                keep = keep || ! (entry.isHidden() || entry.getFileName().startsWithChar ('.'));

            if (! keep)
                sub.deleteRecursively (false);
        }
    }
}
