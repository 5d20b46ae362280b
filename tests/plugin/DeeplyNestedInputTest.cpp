// Files and host chunks nested far deeper than any tree the plug-in writes: each reader refuses them as it refuses
// any other malformed input, and still reads the same shape at an ordinary depth.

#include "ProcessorTestSupport.h"

#include <core/Identifiers.h>
#include <model/InstrumentFiles.h>
#include <model/PresetFile.h>
#include <model/Settings.h>

using namespace processor_test;

namespace
{
    constexpr int ordinaryDepth = 40;
    constexpr int hostileDepth = 200000;

    /** A well-formed document of the root type with a chain of the given depth below its first child */
    juce::String nestedText (const juce::String& root, const juce::String& child, int depth)
    {
        juce::MemoryOutputStream out;
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" << root << " version=\"1\"><" << child << ">";

        for (int i = 0; i < depth; ++i)
            out << "<N a=\"/>\">";

        for (int i = 0; i < depth; ++i)
            out << "</N>";

        out << "</" << child << "></" << root << ">\n";
        return out.toString();
    }

    juce::File writeArchive (const juce::File& file, const juce::String& text)
    {
        juce::ZipFile::Builder builder;
        builder.addEntry (new juce::MemoryInputStream (text.toRawUTF8(), text.getNumBytesAsUTF8(), true), 9,
                          "preset.xml", juce::Time::getCurrentTime());
        juce::FileOutputStream out (file);
        builder.writeToStream (out, nullptr);
        return file;
    }
}

TEST (DeeplyNestedInput, filesNestedBeyondAnyWrittenTreeAreRefusedAndOrdinaryOnesRead)
{
    struct Reader
    {
        const char* name;
        const char* root;
        const char* child;
        std::function<bool (const juce::File& folder, const juce::String& text)> reads;
    };

    const std::vector<Reader> readers {
        { "preset", "TAVO", "SURFACE", [] (const juce::File& folder, const juce::String& text)
          {
              const auto file = folder.getChildFile ("Deep.preset");
              file.replaceWithText (text);
              return PresetFile::loadPresetTree (file).hasType (StateIds::TAVO);
          } },
        { "preset archive", "TAVO", "SURFACE", [] (const juce::File& folder, const juce::String& text)
          {
              const auto file = writeArchive (folder.getChildFile ("Deep.tavopreset"), text);
              return PresetFile::readPresetArchive (file, folder.getChildFile ("Imported")).hasType (StateIds::TAVO);
          } },
        { "instrument file", "TAVO_INSTRUMENT", "GROUP", [] (const juce::File& folder, const juce::String& text)
          {
              const auto file = folder.getChildFile ("Deep" + PlaygroundModel::instrumentFileExtension);
              file.replaceWithText (text);
              return PlaygroundModel::loadInstrumentInfo (file).valid;
          } },
        { "settings", "SETTINGS", "OPTIONS", [] (const juce::File&, const juce::String& text)
          {
              const auto file = Settings::getSettingsFile();
              file.getParentDirectory().createDirectory();
              file.replaceWithText (text);
              return Settings::load().getChildWithName ("OPTIONS").isValid();
          } },
    };

    for (const auto& reader : readers)
    {
        for (const auto depth : { ordinaryDepth, hostileDepth })
        {
            SCOPED_TRACE (juce::String (reader.name) + " nested " + juce::String (depth));
            ProcessorWorld world;
            const auto folder = world.file ("files");
            folder.createDirectory();

            EXPECT_EQ (reader.reads (folder, nestedText (reader.root, reader.child, depth)), depth == ordinaryDepth);
        }
    }
}

TEST (DeeplyNestedInput, aHostChunkNestedBeyondAnyWrittenTreeRestoresNothingInEitherForm)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    ProcessorWorld world;
    PluginProcessor processor;

    for (const auto wrapped : { false, true })
    {
        for (const auto depth : { ordinaryDepth, hostileDepth })
        {
            SCOPED_TRACE (juce::String (wrapped ? "wrapped" : "plain") + " chunk nested " + juce::String (depth));
            processor.setDefaultTempo (120.0);

            auto text = nestedText ("TAVO", "EXTRA", depth).replace ("version=\"1\"", "bpm=\"97\"");
            juce::MemoryBlock chunk;

            if (wrapped)
            {
                chunk.append ("VC2!", 4);
                const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) text.getNumBytesAsUTF8() + 1);
                chunk.append (&length, 4);
                chunk.append (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
            }
            else
            {
                chunk.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
            }

            processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
            EXPECT_DOUBLE_EQ (processor.getDefaultTempo(), depth == ordinaryDepth ? 97.0 : 120.0);
        }
    }
}
