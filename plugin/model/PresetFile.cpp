#include "PresetFile.h"
#include "FileWriting.h"

#include <core/Identifiers.h>

namespace PresetFile
{
    namespace
    {
        const juce::String presetEntryName { "preset.xml" };

        juce::String readArchivedPresetText (const juce::File& file)
        {
            juce::ZipFile zip (file);
            const auto index = zip.getIndexOfFileName (presetEntryName, false);

            if (index < 0)
                return {};

            const auto* entry = zip.getEntry (index);

            if (entry == nullptr || entry->uncompressedSize > maximumPresetTextBytes)
                return {};

            const std::unique_ptr<juce::InputStream> stream (zip.createStreamForEntry (index));

            if (stream == nullptr)
                return {};

            // The declared size may lie: read no more than the limit allows
            juce::MemoryBlock bytes;
            stream->readIntoMemoryBlock (bytes, (ssize_t) maximumPresetTextBytes + 1);

            if ((juce::int64) bytes.getSize() > maximumPresetTextBytes)
                return {};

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

        return juce::ValueTree::fromXml (text);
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
}
