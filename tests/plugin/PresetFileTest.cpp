/*
 * Checks how presets are read from and written to disk, both as plain XML files and as zip
 * archives that carry their samples along. A preset tree names a sample by a key under EMBEDDED/,
 * the archive holds the bytes under samples/ with the same key, and reading it back puts the file
 * into an import folder and points the path at USER_LIB/. Some archives are made by the code under
 * test, others are built entry by entry to hold names and contents of the test's choosing. The
 * tests that touch the disk work in a temporary folder of their own, so counting its files also
 * shows whether anything was left behind.
 */
#include <model/PresetFile.h>
#include <TestSupport.h>

#include <juce_cryptography/juce_cryptography.h>

namespace
{
    // "dark" stands in the list twice: the tags are expected back in file order with the repeat
    // kept, so any removal of duplicates is left to the caller.
    const char* const presetText = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                   "<TAVO pluginVersion=\"1.0.1\"><TAGS><TAG name=\"dark\"/><TAG name=\"loud\"/>"
                                   "<TAG name=\"dark\"/></TAGS></TAVO>\r\n";

    // A FileOutputStream appends to a file that already exists, so the file given here must be
    // new. The stream is closed on return, and the archive is complete by then.
    juce::File writeArchive (const juce::File& file, const juce::String& entryName, const juce::String& text)
    {
        juce::ZipFile::Builder builder;
        // The builder takes ownership of the stream. The stream keeps its own copy of the text, so
        // it does not depend on the caller's string.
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
    // An archive under the plain extension: it must load like the others, as the content decides
    // how a file is read and not its name.
    const auto zipNamedPreset = writeArchive (temp.getFile().getChildFile ("Zip.preset"), "preset.xml", presetText);
    // Entry names are matched by exact case, so this archive opens but has no preset in it, which
    // gives an empty text and an invalid tree.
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
    // One child means that the temporary file is gone after a successful write.
    EXPECT_EQ (temp.getFile().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    // Neither failure may do damage: the absent folder is reported, and an invalid tree is refused
    // before the existing file changes, as the comparison below shows.
    EXPECT_FALSE (PresetFile::writePresetFile (temp.getFile().getChildFile ("no/such/folder/x.preset"), tree));
    EXPECT_FALSE (PresetFile::writePresetFile (file, {}));
    EXPECT_EQ (file.loadFileAsString(), text);
}

namespace
{
    // The key has to be the one given to embeddedSample, since it is the only link between the
    // sound's path and the bytes.
    juce::ValueTree presetWithSample (const juce::String& key)
    {
        juce::ValueTree tree ("TAVO");
        tree.appendChild (juce::ValueTree ("SOUND", { { "samplePath", "EMBEDDED/" + key } }), nullptr);

        // long and repetitive, so that a deflated entry is easy to tell from a stored one
        tree.setProperty ("notes", juce::String::repeatedString ("deflate me ", 200), nullptr);
        return tree;
    }

    juce::ValueTree embeddedSample (const juce::String& key, const juce::MemoryBlock& bytes)
    {
        juce::ValueTree samples ("EMBEDDED_SAMPLES");
        samples.appendChild (juce::ValueTree ("SAMPLE", { { "key", key }, { "data", bytes } }), nullptr);
        return samples;
    }

    void addEntry (juce::ZipFile::Builder& builder, const juce::String& name, const juce::MemoryBlock& bytes)
    {
        // an empty block is given as an empty range: JUCE copies an empty block through a null pointer
        auto* stream = bytes.isEmpty() ? new juce::MemoryInputStream ("", 0, false)
                                       : new juce::MemoryInputStream (bytes, true);
        // Level 0 stores the bytes as they are, and the builder takes ownership of the stream.
        builder.addEntry (stream, 0, name, juce::Time::getCurrentTime());
    }
}

TEST (PresetFile, carriesSamplesStoredAndThePresetDeflated)
{
    tavo_test::TemporaryFolder temp;
    // The length of 21 leaves out the terminating zero, so the bytes compared at the end are
    // exactly the text.
    const juce::MemoryBlock flac ("FLAC-BYTES-0123456789", 21);
    const auto key = juce::MD5 (flac).toHexString() + "/Kick.flac";
    const auto archive = temp.getFile().getChildFile ("Out.tavopreset");

    ASSERT_TRUE (PresetFile::writePresetArchive (archive, presetWithSample (key), embeddedSample (key, flac)));
    EXPECT_TRUE (PresetFile::isZipFile (archive));

    juce::MemoryBlock raw;
    archive.loadFileAsData (raw);
    const std::string rawBytes (static_cast<const char*> (raw.getData()), raw.getSize());
    // A stored entry shows its bytes in the raw file and a deflated one does not, so searching for
    // both texts tells how each was packed. Entry names are plain in a zip either way.
    EXPECT_NE (rawBytes.find ("FLAC-BYTES-0123456789"), std::string::npos);
    EXPECT_EQ (rawBytes.find ("deflate me deflate me"), std::string::npos);
    EXPECT_NE (rawBytes.find (("samples/" + key).toStdString()), std::string::npos);

    const auto imported = temp.getFile().getChildFile ("Imported Samples");
    const auto tree = PresetFile::readPresetArchive (archive, imported);
    // The hash part of the key is dropped on import and only the file name remains.
    EXPECT_EQ (tree.getChild (0).getProperty ("samplePath").toString(), "USER_LIB/Kick.flac");

    juce::MemoryBlock stored;
    imported.getChildFile ("Kick.flac").loadFileAsData (stored);
    EXPECT_EQ (stored, flac);
}

TEST (PresetFile, anArchiveCutShortByAFullDiskIsReportedAndTheOldOneKept)
{
    tavo_test::TemporaryFolder temp;
    juce::MemoryBlock flac;

    for (int i = 0; i < 100000; ++i)
        flac.append (&i, 1);

    const auto key = juce::MD5 (flac).toHexString() + "/Kick.flac";
    const auto archive = temp.getFile().getChildFile ("Out.tavopreset");
    ASSERT_TRUE (PresetFile::writePresetArchive (archive, presetWithSample (key), embeddedSample (key, flac)));
    const auto fullSize = archive.getSize();
    juce::MemoryBlock previous;
    archive.loadFileAsData (previous);

    // The disk fills in the middle of the archive, and within its last few bytes
    for (const auto room : { fullSize / 2, fullSize - 10 })
    {
        SCOPED_TRACE (room);
        const auto written = tavo_test::whenTheDiskFillsAt (room, [&]
        {
            return PresetFile::writePresetArchive (archive, presetWithSample (key), embeddedSample (key, flac));
        });

        EXPECT_FALSE (written);
        juce::MemoryBlock now;
        archive.loadFileAsData (now);
        EXPECT_EQ (now, previous);
        EXPECT_EQ (temp.getFile().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    }
}

TEST (PresetFile, storesOnlySamplesWithValidKeys)
{
    tavo_test::TemporaryFolder temp;
    const juce::MemoryBlock first ("first", 5), second ("second", 6);
    // The right shape is enough for a key: this is not the hash of either content, and the samples
    // are stored all the same.
    const auto key = juce::String::repeatedString ("b", 32) + "/Snare.flac";

    juce::ZipFile::Builder builder;
    const auto preset = presetWithSample (key).toXmlString();
    addEntry (builder, "preset.xml", juce::MemoryBlock (preset.toRawUTF8(), preset.getNumBytesAsUTF8()));
    // The first three names do not have the form of 32 hex digits, a slash and a file name: one
    // lacks the folder, and two use ".." to step upwards. The same valid key then comes twice with
    // different bytes, and last comes a valid key without content.
    addEntry (builder, "samples/abc.flac", first);
    addEntry (builder, "samples/../x.flac", first);
    addEntry (builder, "samples/" + juce::String::repeatedString ("c", 32) + "/..", first);
    addEntry (builder, "samples/" + key, first);
    addEntry (builder, "samples/" + key, second);
    addEntry (builder, "samples/" + juce::String::repeatedString ("d", 32) + "/Empty.flac", {});

    const auto archive = temp.getFile().getChildFile ("In.tavopreset");
    {
        // The inner block closes the stream, so the archive is fully on disk before it is read.
        juce::FileOutputStream out (archive);
        ASSERT_TRUE (builder.writeToStream (out, nullptr));
    }

    const auto imported = temp.getFile().getChildFile ("Imported Samples");
    const auto tree = PresetFile::readPresetArchive (archive, imported);

    // Both samples are kept, the second under a numbered name, and the path follows the later
    // entry.
    EXPECT_EQ (tree.getChild (0).getProperty ("samplePath").toString(), "USER_LIB/Snare(2).flac");
    EXPECT_EQ (imported.getChildFile ("Snare.flac").loadFileAsString(), "first");
    EXPECT_EQ (imported.getChildFile ("Snare(2).flac").loadFileAsString(), "second");
    // The three files are the archive and the two snares, so none of the other entries, the empty
    // one included, was written anywhere in the folder.
    EXPECT_EQ (temp.getFile().findChildFiles (juce::File::findFiles, true).size(), 3);
}

TEST (PresetFile, storesNothingForATreeThatIsNoPreset)
{
    tavo_test::TemporaryFolder temp;
    const juce::MemoryBlock flac ("x", 1);
    const auto key = juce::String::repeatedString ("e", 32) + "/Kick.flac";
    const auto archive = temp.getFile().getChildFile ("Other.tavopreset");
    // Writing does not mind the type of the tree; it is the reader that returns such a tree but
    // leaves its samples alone, without even creating the import folder.
    ASSERT_TRUE (PresetFile::writePresetArchive (archive, juce::ValueTree ("OTHER"), embeddedSample (key, flac)));

    const auto imported = temp.getFile().getChildFile ("Imported Samples");
    EXPECT_TRUE (PresetFile::readPresetArchive (archive, imported).hasType ("OTHER"));
    EXPECT_FALSE (imported.exists());
}
