// Host chunks and files whose bytes are not UTF-8. A chunk that is not is refused as any other malformed document
// is, whether its sequence breaks off inside the text or at its end, where the framework's XML reader stepped past
// the text into the memory after it; files of another encoding read as the framework reads them, as Windows-1252.

#include "ProcessorTestSupport.h"

#include <core/Identifiers.h>
#include <model/InstrumentFiles.h>
#include <model/PresetFile.h>
#include <model/Settings.h>

#include <string>

using namespace processor_test;

namespace
{
    struct Encoding
    {
        const char* name;
        std::string value;    // the bytes of an attribute value, or of the text that ends the document
        bool atEnd;           // in the text after the child, with the document cut off behind them
        bool chunkReads;
        bool fileReads;
    };

    const Encoding encodings[] {
        { "UTF-8", "caf\xc3\xa9", false, true, true },
        { "a character reference", "caf&#233;", false, true, true },
        { "a byte of another encoding", "caf\xe9xy", false, false, true },
        { "a continuation byte with no lead", "a\x80z", false, false, true },
        { "an overlong form of a character", "caf\xc1\x86", false, false, false },
        { "a surrogate", "caf\xed\xa0\x80", false, false, false },
        { "a lead byte whose continuation bytes lie past the end", "\xf0", true, false, false },
        { "a lead byte one byte before the end", "\xe2z", true, false, false },
        { "a lead byte that reads as the end, one byte before the end", "\xe0z", true, false, false },
    };

    /** A document of the root type with a child, the encoding's bytes in an attribute of the root (or, at the
        end, as text after the child of a document cut off there) */
    std::string documentWith (const std::string& root, const std::string& child, const std::string& attributes,
                              const Encoding& encoding)
    {
        const auto head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + " " + attributes;

        if (encoding.atEnd)
            return head + "><" + child + "/>" + encoding.value;

        return head + " note=\"" + encoding.value + "\"><" + child + "/></" + root + ">\n";
    }

    juce::File writeBytes (const juce::File& file, const std::string& bytes)
    {
        file.replaceWithData (bytes.data(), bytes.size());
        return file;
    }

    juce::File writeArchive (const juce::File& file, const std::string& bytes)
    {
        juce::ZipFile::Builder builder;
        builder.addEntry (new juce::MemoryInputStream (bytes.data(), bytes.size(), true), 9, "preset.xml",
                          juce::Time::getCurrentTime());
        juce::FileOutputStream out (file);
        builder.writeToStream (out, nullptr);
        return file;
    }
}

TEST (MalformedUtf8Input, filesOfAnotherEncodingReadAsWindows1252)
{
    struct Reader
    {
        const char* name;
        const char* root;
        const char* child;
        std::function<bool (const juce::File& folder, const std::string& bytes)> reads;
    };

    const std::vector<Reader> readers {
        { "preset", "TAVO", "SURFACE", [] (const juce::File& folder, const std::string& bytes)
          {
              return PresetFile::loadPresetTree (writeBytes (folder.getChildFile ("Foreign.preset"), bytes)).hasType (StateIds::TAVO);
          } },
        { "preset archive", "TAVO", "SURFACE", [] (const juce::File& folder, const std::string& bytes)
          {
              const auto file = writeArchive (folder.getChildFile ("Foreign.tavopreset"), bytes);
              return PresetFile::readPresetArchive (file, folder.getChildFile ("Imported")).hasType (StateIds::TAVO);
          } },
        { "instrument file", "TAVO_INSTRUMENT", "GROUP", [] (const juce::File& folder, const std::string& bytes)
          {
              const auto file = writeBytes (folder.getChildFile ("Foreign" + PlaygroundModel::instrumentFileExtension), bytes);
              return PlaygroundModel::loadInstrumentInfo (file).valid;
          } },
        { "settings", "SETTINGS", "OPTIONS", [] (const juce::File&, const std::string& bytes)
          {
              const auto file = Settings::getSettingsFile();
              file.getParentDirectory().createDirectory();
              writeBytes (file, bytes);
              return Settings::load().getChildWithName ("OPTIONS").isValid();
          } },
    };

    for (const auto& reader : readers)
    {
        for (const auto& encoding : encodings)
        {
            SCOPED_TRACE (juce::String (reader.name) + " with " + encoding.name);
            ProcessorWorld world;
            const auto folder = world.file ("files");
            folder.createDirectory();

            const auto text = documentWith (reader.root, reader.child, "version=\"1\"", encoding);
            EXPECT_EQ (reader.reads (folder, text), encoding.fileReads);
        }
    }
}

TEST (MalformedUtf8Input, aHostChunkThatIsNotUtf8RestoresNothingInEitherForm)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    ProcessorWorld world;
    PluginProcessor processor;

    for (const auto wrapped : { false, true })
    {
        for (const auto& encoding : encodings)
        {
            SCOPED_TRACE (juce::String (wrapped ? "wrapped" : "plain") + " chunk with " + encoding.name);
            processor.setDefaultTempo (120.0);

            const auto text = documentWith ("TAVO", "EXTRA", "bpm=\"97\"", encoding);
            juce::MemoryOutputStream chunk;

            // The framework's header of chunks written by older versions: "VC2!" and the text's size
            if (wrapped)
            {
                chunk.write ("VC2!", 4);
                chunk.writeInt ((int) text.size());
            }

            chunk.write (text.data(), text.size());
            processor.setStateInformation (chunk.getData(), (int) chunk.getDataSize());
            EXPECT_DOUBLE_EQ (processor.getDefaultTempo(), encoding.chunkReads ? 97.0 : 120.0);
        }
    }
}
