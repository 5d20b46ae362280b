#include <model/PresetFile.h>
#include <TestSupport.h>

namespace
{
    const char* const presetText = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                   "<TAVO pluginVersion=\"1.0.1\"><TAGS><TAG name=\"dark\"/><TAG name=\"loud\"/>"
                                   "<TAG name=\"dark\"/></TAGS></TAVO>\r\n";

    juce::File writeArchive (const juce::File& file, const juce::String& entryName, const juce::String& text)
    {
        juce::ZipFile::Builder builder;
        builder.addEntry (new juce::MemoryInputStream (text.toRawUTF8(), text.getNumBytesAsUTF8(), true), 9,
                          entryName, juce::Time::getCurrentTime());
        juce::FileOutputStream out (file);
        builder.writeToStream (out, nullptr);
        return file;
    }
}

TEST (PresetFile, readsThePresetOfAnArchiveOrAPlainFile)
{
    tavo_test::TemporaryFolder temp;
    const auto plain = temp.getFile().getChildFile ("Plain.preset");
    plain.replaceWithText (presetText);
    const auto archive = writeArchive (temp.getFile().getChildFile ("Packed.tavopreset"), "preset.xml", presetText);
    const auto zipNamedPreset = writeArchive (temp.getFile().getChildFile ("Zip.preset"), "preset.xml", presetText);
    const auto wrongEntry = writeArchive (temp.getFile().getChildFile ("Wrong.tavopreset"), "Preset.XML", presetText);

    EXPECT_FALSE (PresetFile::isZipFile (plain));
    EXPECT_TRUE (PresetFile::isZipFile (archive));
    EXPECT_FALSE (PresetFile::isZipFile (temp.getFile()));
    EXPECT_FALSE (PresetFile::isZipFile (temp.getFile().getChildFile ("missing")));

    for (const auto& file : { plain, archive, zipNamedPreset })
    {
        const auto tree = PresetFile::loadPresetTree (file);
        EXPECT_TRUE (tree.hasType ("TAVO")) << file.getFileName();
        EXPECT_EQ (PresetFile::readPresetTags (tree), juce::StringArray ("dark", "loud", "dark"));
    }

    EXPECT_EQ (PresetFile::readPresetText (wrongEntry), "");
    EXPECT_FALSE (PresetFile::loadPresetTree (wrongEntry).isValid());
}

TEST (PresetFile, knowsPresetsByTheirExactExtension)
{
    EXPECT_TRUE (PresetFile::isPresetFile (juce::File ("/x/Song.preset")));
    EXPECT_FALSE (PresetFile::isPresetFile (juce::File ("/x/Song.PRESET")));
    EXPECT_FALSE (PresetFile::isPresetFile (juce::File ("/x/Song.preset.bak")));
}

TEST (PresetFile, findsNoTagsOutsideATavoTree)
{
    EXPECT_TRUE (PresetFile::readPresetTags (juce::ValueTree::fromXml ("<OTHER><TAGS><TAG name=\"a\"/></TAGS></OTHER>")).isEmpty());
    EXPECT_TRUE (PresetFile::readPresetTags (juce::ValueTree::fromXml ("<TAVO/>")).isEmpty());
    EXPECT_TRUE (PresetFile::readPresetTags ({}).isEmpty());
}

TEST (PresetFile, writesTheXmlTextWithCrLfThroughATemporaryFile)
{
    tavo_test::TemporaryFolder temp;
    const auto file = temp.getFile().getChildFile ("Saved.preset");
    juce::ValueTree tree ("TAVO");
    tree.setProperty ("presetVersion", 1, nullptr);
    tree.appendChild (juce::ValueTree ("TAGS"), nullptr);

    ASSERT_TRUE (PresetFile::writePresetFile (file, tree));
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_TRUE (text.contains ("<TAGS/>"));
    EXPECT_EQ (temp.getFile().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    EXPECT_FALSE (PresetFile::writePresetFile (temp.getFile().getChildFile ("no/such/folder/x.preset"), tree));
    EXPECT_FALSE (PresetFile::writePresetFile (file, {}));
    EXPECT_EQ (file.loadFileAsString(), text);
}
