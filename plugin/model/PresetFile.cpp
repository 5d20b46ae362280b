#include "PresetFile.h"
#include "EmbeddedSamples.h"
#include "FileWriting.h"
#include "XmlText.h"

#include <core/SamplePaths.h>

#include <core/Identifiers.h>

namespace PresetFile
{
    namespace
    {
        const juce::String presetEntryName { "preset.xml" };
        const juce::String sampleEntryPrefix { "samples/" };

        constexpr int presetCompressionLevel = 9;
        constexpr int sampleCompressionLevel = 0;   // FLAC is compressed already
        constexpr int archiveBufferBytes = 16384;

        // The whole entry, or nothing when it is larger than the limit (whatever its header declared)
        juce::MemoryBlock readEntryBounded (juce::ZipFile& zip, int index, juce::int64 limit)
        {
            const auto* entry = zip.getEntry (index);

            if (entry == nullptr || entry->uncompressedSize > limit)
                return {};

            const std::unique_ptr<juce::InputStream> stream (zip.createStreamForEntry (index));

            if (stream == nullptr)
                return {};

            juce::MemoryBlock bytes;
            stream->readIntoMemoryBlock (bytes, (ssize_t) limit + 1);

            if ((juce::int64) bytes.getSize() > limit)
                return {};

            return bytes;
        }

        juce::String readArchivedPresetText (const juce::File& file)
        {
            juce::ZipFile zip (file);
            const auto index = zip.getIndexOfFileName (presetEntryName, false);

            if (index < 0)
                return {};

            const auto bytes = readEntryBounded (zip, index, maximumPresetTextBytes);
            return juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize());
        }
    }

    bool isZipFile (const juce::File& file)
    {
        if (! file.existsAsFile())
            return false;

        juce::FileInputStream in (file);
        juce::uint8 header[4] = {};

        return in.openedOk() && in.read (header, 4) == 4
            && header[0] == 0x50 && header[1] == 0x4b && header[2] == 0x03 && header[3] == 0x04;
    }

    juce::String readPresetText (const juce::File& file)
    {
        if (! file.existsAsFile())
            return {};

        if (isZipFile (file))
            return readArchivedPresetText (file);

        return file.loadFileAsString();
    }

    juce::ValueTree loadPresetTree (const juce::File& file)
    {
        const auto text = readPresetText (file);

        if (text.isEmpty())
            return {};

        return XmlText::parseTree (text);
    }

    bool isPresetFile (const juce::File& file, const juce::String& extension)
    {
        return ! file.isDirectory() && file.getFileExtension() == extension;
    }

    juce::StringArray readPresetTags (const juce::ValueTree& tree)
    {
        juce::StringArray tags;

        if (! tree.hasType (StateIds::TAVO))
            return tags;

        for (const auto& tag : tree.getChildWithName (StateIds::TAGS))
            if (tag.hasType (StateIds::TAG))
                tags.add (tag.getProperty (StateIds::name).toString());

        return tags;
    }

    juce::String toPresetText (const juce::ValueTree& tree)
    {
        const auto xml = tree.createXml();
        return xml != nullptr ? xml->toString() : juce::String();
    }

    bool writePresetFile (const juce::File& destination, const juce::ValueTree& tree)
    {
        const auto text = toPresetText (tree);

        if (text.isEmpty())
            return false;

        return FileWriting::replaceFileWithText (destination, text);
    }

    bool writePresetArchive (const juce::File& destination, const juce::ValueTree& preset,
                             const juce::ValueTree& embeddedSamples)
    {
        const auto text = toPresetText (preset);

        if (text.isEmpty() || destination == juce::File() || destination.isDirectory())
            return false;

        const auto now = juce::Time::getCurrentTime();
        juce::ZipFile::Builder builder;
        const auto utf8 = text.toStdString();
        builder.addEntry (new juce::MemoryInputStream (utf8.data(), utf8.size(), true), presetCompressionLevel,
                          presetEntryName, now);

        for (const auto& sample : embeddedSamples)
        {
            const auto key = sample.getProperty (PresetFileIds::key).toString();
            const auto* bytes = sample.getProperty (PresetFileIds::data).getBinaryData();

            if (! sample.hasType (PresetFileIds::SAMPLE) || bytes == nullptr || bytes->isEmpty()
                || ! EmbeddedSamples::isEmbeddedSampleKey (key))
                continue;

            builder.addEntry (new juce::MemoryInputStream (*bytes, true), sampleCompressionLevel,
                              sampleEntryPrefix + key, now);
        }

        const juce::TemporaryFile temporary (destination, juce::TemporaryFile::useHiddenFile);
        juce::int64 archiveBytes = 0;

        {
            juce::FileOutputStream out (temporary.getFile(), archiveBufferBytes);

            if (! out.openedOk() || ! builder.writeToStream (out, nullptr))
                return false;

            out.flush();
            archiveBytes = out.getPosition();

            if (out.getStatus().failed())
                return false;
        }

        // The stream counts what it was given, not what reached the disk: a last write cut short by a full disk
        // leaves no failure behind, and must not replace a good archive
        if (temporary.getFile().getSize() != archiveBytes)
            return false;

        return temporary.overwriteTargetFileWithTemporary();
    }

    juce::ValueTree readPresetArchive (const juce::File& file, const juce::File& importFolder)
    {
        auto tree = loadPresetTree (file);

        // Nothing is stored for a tree the caller will reject
        if (! tree.hasType (StateIds::TAVO) || ! isZipFile (file))
            return tree;

        juce::ZipFile zip (file);
        EmbeddedSamples::PathMap newPaths;
        juce::int64 totalBytes = 0;
        const auto entries = juce::jmin (zip.getNumEntries(), maximumArchiveEntries);

        for (int i = 0; i < entries; ++i)
        {
            const auto* entry = zip.getEntry (i);

            if (entry == nullptr || ! entry->filename.startsWith (sampleEntryPrefix))
                continue;

            const auto key = entry->filename.substring (sampleEntryPrefix.length());

            if (! EmbeddedSamples::isEmbeddedSampleKey (key))
                continue;

            const auto bytes = readEntryBounded (zip, i, juce::jmin (maximumSampleBytes,
                                                                     maximumArchiveSampleBytes - totalBytes));

            if (bytes.isEmpty())
                continue;

            totalBytes += (juce::int64) bytes.getSize();
            const auto stored = EmbeddedSamples::storeSampleFile (bytes, key.fromFirstOccurrenceOf ("/", false, false),
                                                                  importFolder);

            if (stored != juce::File())
                newPaths[key] = SamplePaths::makePortableSamplePath (stored, importFolder, {});
        }

        EmbeddedSamples::replaceEmbeddedPaths (tree, newPaths);
        return tree;
    }
}
