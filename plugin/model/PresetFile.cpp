#include "PresetFile.h"
#include "EmbeddedSamples.h"
#include "FileWriting.h"
#include "XmlText.h"

#include <core/SampleDecoder.h>
#include <core/SamplePaths.h>

#include <core/Identifiers.h>
#include <gd_networking/Utf8Text.h>

#include <array>
#include <cstring>
#include <vector>

namespace PresetFile
{
    namespace
    {
        const juce::String presetEntryName { "preset.xml" };
        const juce::String sampleEntryPrefix { "samples/" };

        constexpr int presetCompressionLevel = 9;
        constexpr int sampleCompressionLevel = 0;   // FLAC is compressed already
        constexpr int archiveBufferBytes = 16384;

        // An entry as the archive's central directory records it. The framework's reader takes its entries from
        // there, in the same order, but keeps no checksum and tests none: it hands out damaged bytes as they are
        struct DirectoryRecord
        {
            juce::String filename;
            juce::int64 uncompressedSize = 0;
            juce::uint32 checksum = 0;
        };

        constexpr juce::uint32 endOfDirectorySignature = 0x06054b50;
        constexpr juce::uint32 directoryRecordSignature = 0x02014b50;
        constexpr int endOfDirectoryBytes = 22;
        constexpr int directoryRecordBytes = 46;
        constexpr int largestCommentBytes = 65535;

        // The records of the first entries, read the way the framework reads them: from the last end-of-directory
        // record, at the offset it gives (or four bytes before it, where some writers point past the signature)
        std::vector<DirectoryRecord> readDirectory (const juce::File& file, int maximumRecords)
        {
            juce::FileInputStream in (file);

            if (! in.openedOk())
                return {};

            const auto total = in.getTotalLength();
            const auto tailStart = juce::jmax ((juce::int64) 0, total - endOfDirectoryBytes - largestCommentBytes);
            juce::MemoryBlock tail;

            if (! in.setPosition (tailStart) || in.readIntoMemoryBlock (tail, (ssize_t) (total - tailStart)) != tail.getSize())
                return {};

            const auto* tailBytes = static_cast<const char*> (tail.getData());
            auto end = (juce::int64) tail.getSize() - endOfDirectoryBytes;

            while (end >= 0 && juce::ByteOrder::littleEndianInt (tailBytes + end) != endOfDirectorySignature)
                --end;

            if (end < 0)
                return {};

            const auto count = juce::jmin ((int) juce::ByteOrder::littleEndianShort (tailBytes + end + 10), maximumRecords);
            auto offset = (juce::int64) juce::ByteOrder::littleEndianInt (tailBytes + end + 16);

            if (offset >= 4 && in.setPosition (offset) && (juce::uint32) in.readInt() != directoryRecordSignature
                && in.setPosition (offset - 4) && (juce::uint32) in.readInt() == directoryRecordSignature)
                offset -= 4;

            std::vector<DirectoryRecord> records;
            juce::BufferedInputStream directory (in, archiveBufferBytes);

            if (! directory.setPosition (offset))
                return {};

            for (int i = 0; i < count; ++i)
            {
                char header[directoryRecordBytes];

                if (directory.read (header, directoryRecordBytes) != directoryRecordBytes)
                    break;

                const auto nameBytes = (int) juce::ByteOrder::littleEndianShort (header + 28);
                juce::HeapBlock<char> name ((size_t) nameBytes + 1, true);

                if (directory.read (name, nameBytes) != nameBytes)
                    break;

                records.push_back ({ juce::String::fromUTF8 (name, nameBytes),
                                     (juce::int64) juce::ByteOrder::littleEndianInt (header + 24),
                                     juce::ByteOrder::littleEndianInt (header + 16) });

                directory.skipNextBytes (juce::ByteOrder::littleEndianShort (header + 30)
                                         + juce::ByteOrder::littleEndianShort (header + 32));
            }

            return records;
        }

        // The CRC-32 that a ZIP keeps of each entry (reflected, polynomial 0xedb88320)
        juce::uint32 crc32Of (const juce::MemoryBlock& bytes)
        {
            static const auto table = []
            {
                std::array<juce::uint32, 256> values {};

                for (juce::uint32 i = 0; i < 256; ++i)
                {
                    auto value = i;

                    for (int bit = 0; bit < 8; ++bit)
                        value = (value & 1) != 0 ? 0xedb88320u ^ (value >> 1) : value >> 1;

                    values[i] = value;
                }

                return values;
            }();

            juce::uint32 crc = 0xffffffffu;

            for (size_t i = 0; i < bytes.getSize(); ++i)
                crc = table[(crc ^ (juce::uint8) bytes[i]) & 0xff] ^ (crc >> 8);

            return ~crc;
        }

        enum class EntryRead
        {
            whole,      // the bytes are the entry's, as the archive recorded them
            tooLarge,   // beyond the limit: skipped
            damaged     // not what the archive recorded: nothing of the entry may be used
        };

        // The whole entry, or nothing when it is larger than the limit (whatever its header declared) or its
        // bytes differ from those its writer recorded
        EntryRead readEntryBounded (juce::ZipFile& zip, const std::vector<DirectoryRecord>& directory, int index,
                                    juce::int64 limit, juce::MemoryBlock& bytes)
        {
            bytes.reset();
            const auto* entry = zip.getEntry (index);

            if (entry == nullptr || index >= (int) directory.size())
                return EntryRead::damaged;

            if (entry->uncompressedSize > limit)
                return EntryRead::tooLarge;

            const auto& record = directory[(size_t) index];

            if (record.filename != entry->filename || record.uncompressedSize != entry->uncompressedSize)
                return EntryRead::damaged;

            const std::unique_ptr<juce::InputStream> stream (zip.createStreamForEntry (index));

            if (stream == nullptr)
                return EntryRead::damaged;

            stream->readIntoMemoryBlock (bytes, (ssize_t) limit + 1);

            if ((juce::int64) bytes.getSize() > limit)
            {
                bytes.reset();
                return EntryRead::tooLarge;
            }

            if ((juce::int64) bytes.getSize() != record.uncompressedSize || crc32Of (bytes) != record.checksum)
            {
                bytes.reset();
                return EntryRead::damaged;
            }

            return EntryRead::whole;
        }

        juce::String readArchivedPresetText (const juce::File& file)
        {
            juce::ZipFile zip (file);
            const auto index = zip.getIndexOfFileName (presetEntryName, false);

            if (index < 0)
                return {};

            juce::MemoryBlock bytes;

            if (readEntryBounded (zip, readDirectory (file, index + 1), index, maximumPresetTextBytes, bytes)
                != EntryRead::whole)
                return {};

            return juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize());
        }
    }

    bool isZipFile (const juce::File& file)
    {
        // Opening a named pipe waits for a writer that may never come
        if (! SampleDecoder::isRegularFile (file))
            return false;

        juce::FileInputStream in (file);
        juce::uint8 header[4] = {};

        return in.openedOk() && in.read (header, 4) == 4
            && header[0] == 0x50 && header[1] == 0x4b && header[2] == 0x03 && header[3] == 0x04;
    }

    juce::String readPresetText (const juce::File& file)
    {
        if (! SampleDecoder::isRegularFile (file))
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

        const juce::TemporaryFile temporary (destination, FileWriting::temporaryBeside (destination));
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
        const auto directory = readDirectory (file, entries);

        for (int i = 0; i < entries; ++i)
        {
            const auto* entry = zip.getEntry (i);

            if (entry == nullptr)
                continue;

            // The framework keeps a name's bytes as they came, and its text functions read a name that is no
            // UTF-8 one way when they count it (up to a sequence that reads as 0) and another when they copy it:
            // a copy writes past its count
            const auto* nameBytes = entry->filename.toRawUTF8();

            if (! gd_networking::isWellFormedUtf8 (nameBytes, std::strlen (nameBytes))
                 || ! entry->filename.startsWith (sampleEntryPrefix))
                continue;

            const auto key = entry->filename.substring (sampleEntryPrefix.length());

            if (! EmbeddedSamples::isEmbeddedSampleKey (key))
                continue;

            juce::MemoryBlock bytes;
            const auto read = readEntryBounded (zip, directory, i, juce::jmin (maximumSampleBytes,
                                                                               maximumArchiveSampleBytes - totalBytes),
                                                bytes);

            // A damaged sample refuses the import: the preset would play it as it came, and its file would stand
            // in the library under the sample's name
            if (read == EntryRead::damaged)
                return {};

            if (bytes.isEmpty())
                continue;

            totalBytes += (juce::int64) bytes.getSize();
            const auto stored = EmbeddedSamples::storeSampleFile (bytes, key.fromFirstOccurrenceOf ("/", false, false),
                                                                  importFolder);

            // A sample that could not be stored (a full disk, a folder that cannot be made) fails the import: the
            // preset would name a sample that is nowhere
            if (stored == juce::File())
                return {};

            newPaths[key] = SamplePaths::makePortableSamplePath (stored, importFolder, {});
        }

        EmbeddedSamples::replaceEmbeddedPaths (tree, newPaths);
        return tree;
    }
}
