// Files and host chunks with processing instructions: the framework's XML reader passes over them and keeps nothing
// of them, but looped for ever on one that text follows inside an element. Each reader reads them all as blanks.

#include "ProcessorTestSupport.h"

#include <core/Identifiers.h>
#include <model/InstrumentFiles.h>
#include <model/PresetFile.h>
#include <model/Settings.h>

using namespace processor_test;

namespace
{
    // Where the instruction goes in the generated document; an empty string adds nothing at that
    // place.
    struct Placement
    {
        const char* name;
        const char* beforeRoot;
        const char* insideChild;
    };

    // The first row leaves the child empty. In the other four, text follows the instruction inside
    // the child: at once, after blanks, after a comment, or with text in front as well.
    const Placement placements[] {
        { "before the root", "<?tool run?>\n", "" },
        { "inside an element, before text", "", "<?tool run?>text" },
        { "inside an element, before blanks and text", "", "<?tool?>  \r\n text" },
        { "inside an element, before a comment and text", "", "<?tool?><!-- note -->text" },
        { "inside an element, after text and before more", "", "text<?tool?>more" },
    };

    // Joins the parts without escaping, so names and attributes must already be valid XML, quotes
    // included. The attributes land on the root, and insideChild becomes the whole content of its
    // one child.
    juce::String documentWith (const juce::String& root, const juce::String& child, const juce::String& attributes,
                               const Placement& placement)
    {
        return juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + placement.beforeRoot + "<" + root + " "
             + attributes + "><" + child + ">" + placement.insideChild + "</" + child + "></" + root + ">\n";
    }
}

TEST (XmlInstructionInput, filesWithInstructionsBeforeTextInsideAnElementRead)
{
    struct Reader
    {
        const char* name;
        const char* root;
        const char* child;
        // Writes the text to disk, loads it back through the reader under test and tells whether
        // the result is usable.
        std::function<bool (const juce::File& folder, const juce::String& text)> reads;
    };

    const std::vector<Reader> readers {
        { "preset", "TAVO", "SURFACE", [] (const juce::File& folder, const juce::String& text)
          {
              const auto file = folder.getChildFile ("Odd.preset");
              file.replaceWithText (text);
              // An invalid tree has no type, so this is false when nothing could be read.
              return PresetFile::loadPresetTree (file).hasType (StateIds::TAVO);
          } },
        { "instrument file", "TAVO_INSTRUMENT", "GROUP", [] (const juce::File& folder, const juce::String& text)
          {
              const auto file = folder.getChildFile ("Odd" + PlaygroundModel::instrumentFileExtension);
              file.replaceWithText (text);
              return PlaygroundModel::loadInstrumentInfo (file).valid;
          } },
        { "settings", "SETTINGS", "OPTIONS", [] (const juce::File&, const juce::String& text)
          {
              // The path comes from Settings, not from the folder argument, so its parent
              // directory is created here before writing.
              const auto file = Settings::getSettingsFile();
              file.getParentDirectory().createDirectory();
              file.replaceWithText (text);
              // Asks for the child rather than the root: the element that holds the instruction
              // has to survive the read.
              return Settings::load().getChildWithName ("OPTIONS").isValid();
          } },
    };

    for (const auto& reader : readers)
    {
        for (const auto& placement : placements)
        {
            SCOPED_TRACE (juce::String (reader.name) + " with an instruction " + placement.name);
            // Constructed anew for each of the 15 pairs of reader and placement, before the reader
            // writes its file.
            ProcessorWorld world;
            const auto folder = world.file ("files");
            folder.createDirectory();

            const auto text = documentWith (reader.root, reader.child, "version=\"1\"", placement);
            EXPECT_TRUE (reader.reads (folder, text));
        }
    }
}

TEST (XmlInstructionInput, aHostChunkWithInstructionsBeforeTextInsideAnElementRestores)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    ProcessorWorld world;
    PluginProcessor processor;

    for (const auto& placement : placements)
    {
        SCOPED_TRACE (juce::String ("an instruction ") + placement.name);
        // One processor serves all the placements, so the tempo goes back to 120 each time.
        // Otherwise the 97 from an earlier chunk would still be set and hide a later one that
        // failed to restore.
        processor.setDefaultTempo (120.0);

        const auto text = documentWith ("TAVO", "EXTRA", "bpm=\"97\"", placement);
        // The chunk is the plain UTF-8 text, and its size leaves out the terminating zero.
        processor.setStateInformation (text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
        EXPECT_DOUBLE_EQ (processor.getDefaultTempo(), 97.0);
    }
}
