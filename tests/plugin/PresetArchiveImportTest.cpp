// Importing preset archives through the preset controller, from archives as the framework's builder writes them

#include "PresetTestSupport.h"

#include <model/EmbeddedSamples.h>
#include <model/PresetFile.h>

#include <juce_cryptography/juce_cryptography.h>

using preset_test::FakeController;
using preset_test::PresetControllerFixture;

namespace
{
    struct ArchiveEntry
    {
        // The entry's full path inside the archive: "preset.xml", or "samples/" followed by the
        // sample's key.
        juce::String name;
        juce::MemoryBlock bytes;
    };

    // An archive of entries stored without compression, as the framework's builder writes them
    juce::File writeStoredArchive (const juce::File& file, const std::vector<ArchiveEntry>& entries)
    {
        juce::ZipFile::Builder builder;

        // The builder owns each stream it is given, and each stream keeps its own copy of the
        // entry's bytes. Compression level 0 leaves those bytes as they are in the file, which is
        // what lets damageByte find an entry's text there.
        for (const auto& entry : entries)
            builder.addEntry (new juce::MemoryInputStream (entry.bytes, true), 0, entry.name, juce::Time::getCurrentTime());

        file.getParentDirectory().createDirectory();
        // A FileOutputStream opens an existing file at its end, so without this a second archive
        // at the same path would be appended to the first. Several tests write one path again and
        // again and need a fresh archive each time.
        file.deleteFile();
        juce::FileOutputStream out (file);
        // gtest's ASSERT macros only work in functions that return void, so a failure here is
        // recorded and the file is returned all the same.
        EXPECT_TRUE (out.openedOk()) << file.getFullPathName();
        EXPECT_TRUE (builder.writeToStream (out, nullptr));
        return file;
    }

    juce::MemoryBlock utf8Bytes (const juce::String& text)
    {
        return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
    }

    juce::String presetPlaying (const juce::String& key)
    {
        // The key goes into the attribute unescaped, so it must hold no quote, ampersand or angle
        // bracket.
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<TAVO><SOUND samplePath=\"EMBEDDED/" + key
             + "\"/><TAGS><TAG name=\"dark\"/></TAGS></TAVO>\r\n";
    }

    // An archive that carries one sample, under its key, and a preset whose sound plays it
    juce::File writeArchiveWithSample (const juce::File& file, const juce::MemoryBlock& sample)
    {
        // The key is the MD5 of the bytes in hex, a slash and a file name. The preset names it as
        // "EMBEDDED/<md5>/Kick.flac" and the archive holds it as "samples/<md5>/Kick.flac"; the
        // import can only match the two if both carry the same key.
        const auto key = juce::MD5 (sample).toHexString() + "/Kick.flac";
        return writeStoredArchive (file, { { "preset.xml", utf8Bytes (presetPlaying (key)) }, { "samples/" + key, sample } });
    }

    // Changes one byte of the file: the one at the offset into the first place that holds the text
    bool damageByte (const juce::File& file, const juce::String& text, int offset)
    {
        juce::MemoryBlock raw;

        if (! file.loadFileAsData (raw))
            return false;

        // Built with an explicit size, the string keeps the zero bytes of the zip headers, so the
        // search runs on past them.
        std::string bytes (static_cast<const char*> (raw.getData()), raw.getSize());
        const auto at = bytes.find (text.toStdString());

        if (at == std::string::npos)
            return false;

        // Flipping this bit changes the case of an ASCII letter: "SAMPLE-BYTES" at offset 7 turns
        // B into b. The file keeps its length and its headers, so the entry still looks well
        // formed and only its content disagrees with the recorded checksum.
        bytes[at + (size_t) offset] ^= 0x20;
        return file.replaceWithData (bytes.data(), bytes.size());
    }

    juce::Array<juce::File> filesBelow (const juce::File& folder)
    {
        // Hidden files are listed too, so a temporary file left behind by an import would be
        // counted. A folder that does not exist gives an empty list.
        return folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no);
    }

    juce::String samplePathOf (const juce::File& preset)
    {
        // A tree without a SOUND child gives an empty string here, so a preset that lost its sound
        // fails the comparison and does not crash the test.
        return PresetFile::loadPresetTree (preset).getChildWithName ("SOUND").getProperty ("samplePath").toString();
    }
}

TEST_F (PresetControllerFixture, anArchiveWhoseStoredBytesWereDamagedIsRefusedAndNothingOfItWritten)
{
    const juce::MemoryBlock sample ("fLaC-SAMPLE-BYTES-0123456789", 28);
    const auto imported = ApplicationFolders::getImportedSamplesFolder();

    struct Case
    {
        const char* damaged;
        const char* text;   // where the damaged byte lies, and its offset there
        int offset;
    };

    // The sample's bytes, and the preset's text: the tag "dark" would read "Dark"
    for (const auto& c : { Case { "a sample entry", "SAMPLE-BYTES", 7 }, Case { "the preset entry", "\"dark\"", 1 } })
    {
        SCOPED_TRACE (c.damaged);
        // Written anew for each case, so the damage of one case is not carried into the next.
        const auto archive = writeArchiveWithSample (temp.getFile().getChildFile ("Downloads/Kick.tavopreset"), sample);
        ASSERT_TRUE (damageByte (archive, c.text, c.offset));
        FakeController controller (user, factory);

        // A failed import answers with a File that has no path.
        EXPECT_EQ (controller.importPresetFile (archive).getFullPathName(), "");
        EXPECT_TRUE (filesBelow (user).isEmpty());
        // Both folders are checked because each case leaves one entry intact: with the sample
        // damaged the preset could still have been written, and with the preset damaged the sample
        // could have been.
        EXPECT_TRUE (filesBelow (imported).isEmpty());
    }

    // The same archive, whole, imports with its sample
    const auto archive = writeArchiveWithSample (temp.getFile().getChildFile ("Downloads/Kick.tavopreset"), sample);
    FakeController controller (user, factory);
    const auto preset = controller.importPresetFile (archive);
    ASSERT_TRUE (preset.existsAsFile());
    // The import rewrites the path from the embedded key to the library: the digest is dropped and
    // the file name stays.
    EXPECT_EQ (samplePathOf (preset), "USER_LIB/Kick.flac");
    EXPECT_EQ (PresetFile::readPresetTags (PresetFile::loadPresetTree (preset)), juce::StringArray ("dark"));
    juce::MemoryBlock stored;
    ASSERT_TRUE (imported.getChildFile ("Kick.flac").loadFileAsData (stored));
    EXPECT_EQ (stored, sample);
}

TEST_F (PresetControllerFixture, anArchiveWhoseSamplesCouldNotBeStoredFailsToImportAndKeepsWhatWasThere)
{
    juce::MemoryBlock sample;

    // Each turn appends one byte of the counter, which makes a sample of 100000 bytes, twice the
    // room that the full disk below leaves.
    for (int i = 0; i < 100000; ++i)
        sample.append (&i, 1);

    const auto archive = writeArchiveWithSample (temp.getFile().getChildFile ("Downloads/Kick.tavopreset"), sample);
    juce::MemoryBlock archiveBytes;
    ASSERT_TRUE (archive.loadFileAsData (archiveBytes));
    // This preset already has the name the import would choose for Kick.tavopreset, so a failed
    // import that wrote or cleaned up under that name would show in its text.
    const auto mine = writePreset (user.getChildFile ("Kick.preset"), { "mine" });
    const auto myText = mine.loadFileAsString();
    const auto imported = ApplicationFolders::getImportedSamplesFolder();

    struct Case
    {
        const char* what;
        std::function<juce::File (FakeController&)> import;
    };

    const Case cases[] = {
        // Room for the preset, not for the sample
        { "the disk fills", [&] (FakeController& controller)
          {
              return tavo_test::whenTheDiskFillsAt (50000, [&] { return controller.importPresetFile (archive); });
          } },
        { "a file stands where the samples folder goes", [&] (FakeController& controller)
          {
              // With a plain file at its path the samples folder cannot be created. The file is
              // removed again before returning, so that the checks after the call find nothing
              // there and the last import of the test can make the folder.
              imported.getParentDirectory().createDirectory();
              imported.replaceWithText ("in the way");
              const auto result = controller.importPresetFile (archive);
              imported.deleteFile();
              return result;
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FakeController controller (user, factory);

        EXPECT_EQ (c.import (controller).getFullPathName(), "");
        // The one file is the preset that was there before; a half-written import or a temporary
        // file would make it two.
        EXPECT_EQ (filesBelow (user).size(), 1);
        EXPECT_EQ (mine.loadFileAsString(), myText);
        EXPECT_TRUE (filesBelow (imported).isEmpty());
        juce::MemoryBlock now;
        ASSERT_TRUE (archive.loadFileAsData (now));
        EXPECT_EQ (now, archiveBytes);
    }

    // With room, it imports beside the preset of the same name
    FakeController controller (user, factory);
    const auto preset = controller.importPresetFile (archive);
    EXPECT_EQ (preset.getFullPathName(), user.getChildFile ("Kick (2).preset").getFullPathName());
    EXPECT_EQ (samplePathOf (preset), "USER_LIB/Kick.flac");
    EXPECT_EQ (imported.getChildFile ("Kick.flac").getSize(), (juce::int64) sample.getSize());
}

TEST_F (PresetControllerFixture, importsAnArchiveWhoseNameIsAsLongAsAFileNameMayBe)
{
    const juce::MemoryBlock sample ("fLaC-LONG-NAME", 14);
    const auto twoBytes = juce::String::fromUTF8 ("\xc3\xa9");       // 2 bytes in UTF-8
    const auto threeBytes = juce::String::fromUTF8 ("\xe9\xbc\x93");  // 3 bytes in UTF-8

    struct Case
    {
        const char* what;
        juce::String fileName;   // 255 bytes, the most a file name holds
    };

    // Each name comes to 255 bytes: 244 + 11 for ".tavopreset", 122 x 2 + 11, 81 x 3 + 1 + 11, 255
    // alone, and 251 + 4. With ".preset" (7 bytes) a stem of 244 still fits, and " (2)" brings it
    // to exactly 255, but stems of 251 and 255 have to be shortened.
    const Case cases[] = {
        { "the archive extension", juce::String::repeatedString ("k", 244) + ".tavopreset" },
        { "characters of two bytes", juce::String::repeatedString (twoBytes, 122) + ".tavopreset" },
        { "characters of three bytes", juce::String::repeatedString (threeBytes, 81) + "k.tavopreset" },
        { "no extension", juce::String::repeatedString ("k", 255) },
        { "another extension", juce::String::repeatedString ("k", 251) + ".zip" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_EQ (c.fileName.getNumBytesAsUTF8(), (size_t) 255);
        const auto archive = writeArchiveWithSample (temp.getFile().getChildFile ("Downloads").getChildFile (c.fileName),
                                                     sample);
        ASSERT_TRUE (archive.existsAsFile());
        const auto stem = archive.getFileNameWithoutExtension();
        FakeController controller (user, factory);

        // Twice: the second lies beside the first, under a numbered name
        const auto first = controller.importPresetFile (archive);
        const auto second = controller.importPresetFile (archive);

        for (const auto& preset : { first, second })
        {
            EXPECT_TRUE (preset.existsAsFile());

            // Skipping only the missing preset lets the other one and the remaining cases still be
            // checked.
            if (! preset.existsAsFile())
                continue;

            EXPECT_EQ (preset.getParentDirectory().getFullPathName(), user.getFullPathName());
            EXPECT_EQ (preset.getFileExtension(), ".preset");
            EXPECT_EQ (PresetFile::readPresetTags (PresetFile::loadPresetTree (preset)), juce::StringArray ("dark"));
            // Both presets share one library file, since the second import brings the same bytes
            // under the same name.
            EXPECT_EQ (samplePathOf (preset), "USER_LIB/Kick.flac");
        }

        EXPECT_NE (first, second);
        // The name may be shortened but must stay a prefix of the archive's stem, so a cut through
        // the middle of a character would show. For the second preset the four characters of "
        // (2)" are taken off first.
        EXPECT_TRUE (stem.startsWith (first.getFileNameWithoutExtension())) << first.getFileName();
        EXPECT_TRUE (second.getFileNameWithoutExtension().endsWith (" (2)")) << second.getFileName();
        EXPECT_TRUE (stem.startsWith (second.getFileNameWithoutExtension().dropLastCharacters (4))) << second.getFileName();
        EXPECT_EQ (controller.getPresets().size(), 2);

        // Shortened names of different cases can be the same run of "k", and the count above
        // expects two presets, so each case begins with an empty folder.
        user.deleteRecursively();
        user.createDirectory();
        archive.deleteFile();
    }
}

TEST_F (PresetControllerFixture, importsASampleWhoseNameIsAsLongAsAFileNameMayBe)
{
    const auto threeBytes = juce::String::fromUTF8 ("\xe9\xbc\x93");      // 3 bytes in UTF-8
    const auto fourBytes = juce::String::fromUTF8 ("\xf0\x9d\x84\x9e");   // 4 bytes in UTF-8
    const auto imported = ApplicationFolders::getImportedSamplesFolder();

    // Names of samples a user's library may hold, and that a key carries as they were; the last two reach 255
    // bytes with ".flac"
    for (const auto& name : { juce::String ("Kick.flac"), juce::String::repeatedString ("k", 123) + ".flac",
                              juce::String::repeatedString (threeBytes, 83) + "k.flac",
                              juce::String::repeatedString (fourBytes, 62) + "kk.flac" })
    {
        SCOPED_TRACE (name);
        ASSERT_LE (name.getNumBytesAsUTF8(), (size_t) 255);

        // Two samples of one name: the second is stored beside the first, under a numbered name
        for (const auto& sample : { juce::MemoryBlock ("fLaC-FIRST", 10), juce::MemoryBlock ("fLaC-SECOND", 11) })
        {
            // The two keys share the file name and differ in the digest, so only the bytes tell
            // the samples apart.
            const auto key = juce::MD5 (sample).toHexString() + "/" + name;
            ASSERT_TRUE (EmbeddedSamples::isEmbeddedSampleKey (key));
            const auto archive = writeStoredArchive (temp.getFile().getChildFile ("Downloads/Long.tavopreset"),
                                                     { { "preset.xml", utf8Bytes (presetPlaying (key)) },
                                                       { "samples/" + key, sample } });
            FakeController controller (user, factory);
            const auto preset = controller.importPresetFile (archive);
            EXPECT_TRUE (preset.existsAsFile());

            if (! preset.existsAsFile())
                continue;

            const auto path = samplePathOf (preset);
            EXPECT_TRUE (path.startsWith ("USER_LIB/")) << path;
            juce::MemoryBlock stored;
            // What follows the first slash is the path within the library: "USER_LIB/Kick.flac"
            // gives "Kick.flac". The numbered name is not spelled out; the content shows that each
            // preset found its own sample.
            EXPECT_TRUE (imported.getChildFile (path.fromFirstOccurrenceOf ("/", false, false)).loadFileAsData (stored)) << path;
            EXPECT_EQ (stored, sample);
        }

        EXPECT_EQ (filesBelow (imported).size(), 2);
        // The count above expects the two samples of one name, so the library is emptied before
        // the next.
        imported.deleteRecursively();
    }
}

TEST_F (PresetControllerFixture, anArchiveWhoseSampleEntryIsNamedInBytesThatAreNotUtf8ImportsWithoutThatSample)
{
    // The framework's text functions read such a name one way when they count it and another when they copy it,
    // and a copy of the key wrote past what it had counted
    const juce::MemoryBlock sample ("fLaC-SAMPLE-BYTES-0123456789", 28);
    const auto digest = juce::MD5 (sample).toHexString();
    const auto imported = ApplicationFolders::getImportedSamplesFolder();
    const auto tail = juce::String::repeatedString ("k", 64) + ".flac";

    // In turn: a continuation byte with no lead byte, an overlong form, two lead bytes followed by
    // a letter, and an encoded surrogate. The "z" is no hex digit, so it ends the escape before
    // it.
    for (const auto* name : { "\x80", "\xc0\x80", "\xe0z", "\xe9z", "\xed\xa0\x80" })
    {
        SCOPED_TRACE (juce::String::toHexString (name, (int) std::strlen (name)));
        const auto key = digest + "/" + juce::String::fromUTF8 (name, (int) std::strlen (name)) + tail;
        // The preset asks for "Kick.flac" under the same digest, a well-formed key that no entry
        // of the archive has. The import must still deliver the preset and leave the library
        // empty.
        const auto archive = writeStoredArchive (temp.getFile().getChildFile ("Downloads/Foreign.tavopreset"),
                                                 { { "preset.xml", utf8Bytes (presetPlaying (digest + "/Kick.flac")) },
                                                   { "samples/" + key, sample } });
        FakeController controller (user, factory);
        const auto preset = controller.importPresetFile (archive);

        ASSERT_TRUE (preset.existsAsFile());
        EXPECT_EQ (PresetFile::readPresetTags (PresetFile::loadPresetTree (preset)), juce::StringArray ("dark"));
        EXPECT_TRUE (filesBelow (imported).isEmpty());
        // Each case imports an archive of the same name, so the preset is removed to let the next
        // one start alike.
        preset.deleteFile();
    }
}
