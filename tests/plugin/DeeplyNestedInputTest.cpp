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

    /** The same chain held in an entity of the prolog and referenced inside the child: the framework's parser
        expands an entity that begins with an element into elements. Two more entities open and close a comment
        around it, so that a count of the text's own tags passes over the chain; the extra "<" keeps the
        declaration's brackets balanced, as the framework counts them. */
    juce::String entityNestedText (const juce::String& root, const juce::String& child, int depth)
    {
        juce::MemoryOutputStream out;
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE " << root << " [ <!ENTITY open \"><!--\"> <!ENTITY chain \"";

        for (int i = 0; i < depth; ++i)
            out << "<N>";

        for (int i = 0; i < depth; ++i)
            out << "</N>";

        out << "\"> <!ENTITY close \"<-->\"> ]>\n<" << root << " version=\"1\"><" << child << ">&chain;</" << child << "></"
            << root << ">\n";
        return out.toString();
    }

    /** The same chain with a comment inside each opening tag that holds what looks like the tag's end: the
        framework's reader passes over comments between a tag's name and its attributes */
    juce::String commentedNestedText (const juce::String& root, const juce::String& child, int depth)
    {
        juce::MemoryOutputStream out;
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" << root << " version=\"1\"><" << child << ">";

        for (int i = 0; i < depth; ++i)
            out << "<N <!-- /> --><?x /> ?>>";

        for (int i = 0; i < depth; ++i)
            out << "</N>";

        out << "</" << child << "></" << root << ">\n";
        return out.toString();
    }

    /** The same chain behind an element whose tag holds a stray quote: the framework's reader ends that element
        at the quote and reads the chain as content, where a reading of quotes as quotes sees one long value */
    juce::String strayQuoteNestedText (const juce::String& root, const juce::String& child, int depth)
    {
        juce::MemoryOutputStream out;
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" << root << " version=\"1\"><" << child << "><Q'>";

        for (int i = 0; i < depth; ++i)
            out << "<N>";

        for (int i = 0; i < depth; ++i)
            out << "</N>";

        out << "</" << child << "></" << root << ">\n";
        return out.toString();
    }

    struct NestingForm
    {
        const char* name;
        juce::String (*text) (const juce::String& root, const juce::String& child, int depth);
        int depth;
        bool read;
    };

    const NestingForm nestingForms[] {
        { "nested ordinarily", nestedText, ordinaryDepth, true },
        { "nested beyond any written tree", nestedText, hostileDepth, false },
        { "nested beyond any written tree inside a declared entity", entityNestedText, hostileDepth, false },
        { "nested ordinarily with comments inside its tags", commentedNestedText, ordinaryDepth, true },
        { "nested beyond any written tree with comments inside its tags", commentedNestedText, hostileDepth, false },
        { "nested beyond any written tree behind a stray quote", strayQuoteNestedText, hostileDepth, false },
    };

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
        for (const auto& form : nestingForms)
        {
            SCOPED_TRACE (juce::String (reader.name) + " " + form.name);
            ProcessorWorld world;
            const auto folder = world.file ("files");
            folder.createDirectory();

            EXPECT_EQ (reader.reads (folder, form.text (reader.root, reader.child, form.depth)), form.read);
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
        for (const auto& form : nestingForms)
        {
            SCOPED_TRACE (juce::String (wrapped ? "wrapped" : "plain") + " chunk " + form.name);
            processor.setDefaultTempo (120.0);

            auto text = form.text ("TAVO", "EXTRA", form.depth).replace ("version=\"1\"", "bpm=\"97\"");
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
            EXPECT_DOUBLE_EQ (processor.getDefaultTempo(), form.read ? 97.0 : 120.0);
        }
    }
}
