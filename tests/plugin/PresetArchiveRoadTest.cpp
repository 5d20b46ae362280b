// A preset shared between two users: saved and exported as a preset archive by one processor, imported by a
// processor of another HOME, whose playground then plays the first user's own sample from its own library.

#include "InstrumentTestSupport.h"

#include <model/FileWriting.h>
#include <model/PresetFile.h>

#include <core/MapLookups.h>
#include <core/SamplePaths.h>

using namespace instrument_test;

namespace
{
    /** One user's folders: the roots of the application folders point into a HOME of its own */
    void useHome (const juce::File& home)
    {
        // The roots apply to the whole program, not to one processor, so a folder has to be asked
        // for after the call that sets its home. The tests end by passing std::nullopt to take the
        // roots away again.
        ApplicationFolders::Roots roots;
        roots.userApplicationData = home.getChildFile (".config");
        roots.commonApplicationData = home.getChildFile ("common");
        // Every setting reads as empty, so nothing configured on the machine running the test can
        // move the folders out of the given home.
        roots.readSetting = [] (const juce::String&) { return juce::String(); };
        ApplicationFolders::setRootsForTesting (roots);
    }

    // Returns the first channel as floats, whatever the file's format. A file that is missing or
    // is not audio gives an empty vector, which callers notice by its size.
    std::vector<float> readSamples (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr)
            return {};

        juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
        return { buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples() };
    }
}

TEST (PresetArchiveRoad, anExportedArchiveImportsIntoAnotherHomeWithItsUserSamples)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    ProcessorWorld world;
    const auto first = world.file ("first-home");
    const auto second = world.file ("second-home");
    // The archive lies outside both homes, so it is the only thing that passes from one user to
    // the other.
    const auto archive = world.file ("shared/Groove.tavopreset");
    ASSERT_TRUE (archive.getParentDirectory().createDirectory());

    // The first user: an instrument playing a sample of their own library, saved and exported
    useHome (first);
    const auto userSample = ApplicationFolders::getImportedSamplesFolder().getChildFile ("Claps/My Clap.wav");
    ASSERT_TRUE (userSample.getParentDirectory().createDirectory());
    juce::AudioBuffer<float> audio (1, 4800);

    // A decaying sine that stays within 0.5 of zero: nothing clips, and a shifted or shortened
    // copy would differ in its values.
    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, 0.5f * std::sin (0.05f * (float) i) * std::exp (-0.001f * (float) i));

    sampler_test::writeWav (userSample, audio, sampleRate);
    // The reference is read back from the WAV file and not taken from the buffer, so the
    // comparison at the end measures only what the archive does to the sample.
    const auto original = readSamples (userSample);
    ASSERT_FALSE (original.empty());

    {
        // The first user's processor lives in this block and is gone before the roots move to the
        // second home.
        PluginProcessor processor;
        processor.prepareToPlay (sampleRate, 480);
        juce::ValueTree kit (SoundIds::KIT);
        // USER_LIB stands for the library of whichever home is current: here it means the file
        // written above, and for the second user the same text would point at nothing.
        kit.appendChild (node (SoundIds::SOUND, { { SoundIds::soundId, 1 }, { SoundIds::minNote, 0 }, { SoundIds::maxNote, 0 },
                                                  { SoundIds::samplePath, "USER_LIB/Claps/My Clap.wav" } }), nullptr);
        addPlugin (processor, { makeInstrument ("inst_1", kit, { { 1, 0, { 0 }, 0.4f, 0.4f } }, { { ids::name, "Clapper" } }) });

        const auto saved = processor.makePresetPath ("Groove");
        // The export works from the saved preset file, so the save has to come first.
        ASSERT_TRUE (processor.savePreset (saved, { "SHARED" }));
        ASSERT_TRUE (processor.exportPresetArchive (saved, archive));
    }

    ASSERT_TRUE (archive.existsAsFile());

    // The second user has never seen the sample
    useHome (second);
    // Without this the test could pass by finding a sample that was already there, and not the one
    // the archive brought.
    ASSERT_FALSE (ApplicationFolders::getImportedSamplesFolder().getChildFile ("Claps/My Clap.wav").exists());

    {
        PluginProcessor processor;
        processor.prepareToPlay (sampleRate, 480);
        // The processor needs a plugin of its own before a preset is selected: selectPreset loads
        // the instrument into it, and the checks read it back from there.
        processor.addOwnPlugin (node (ids::PLUGIN, { { ids::pluginId, 0 } }));

        const auto imported = processor.importPresetFile (archive);
        ASSERT_TRUE (imported.existsAsFile());
        EXPECT_TRUE (imported.isAChildOf (ApplicationFolders::getUserPresetsFolder()));
        ASSERT_TRUE (processor.selectPreset (imported));

        const auto soundSource = ::findSoundSource (processor.getOwnPlugin().getChildWithName (ids::GROUP));
        EXPECT_EQ (soundSource.getProperty (ids::name).toString(), "Clapper");
        // The path is taken from the loaded instrument, not from the preset file, so it is the one
        // that playing would use.
        const auto path = soundSource.getChildWithName (SoundIds::KIT).getChild (0).getProperty (SoundIds::samplePath).toString();
        const auto file = ApplicationFolders::resolveSessionSamplePath (path, {});

        // The sample lies in the second user's library, and sounds as the first user's did
        EXPECT_TRUE (file.isAChildOf (ApplicationFolders::getImportedSamplesFolder())) << path << " -> " << file.getFullPathName();
        EXPECT_FALSE (file.isAChildOf (first)) << file.getFullPathName();
        // (a float sample travels as 24-bit FLAC: equal to a 24-bit step)
        const auto received = readSamples (file);
        // An ASSERT, because the loop below indexes both vectors by the length of the original.
        ASSERT_EQ (received.size(), original.size()) << path;

        // A 24-bit step is 2^-23, about 1.2e-7, so the tolerance spans some eight steps. A sample
        // cut down to 16 bits, with steps of about 3.1e-5, would fail.
        for (size_t i = 0; i < original.size(); ++i)
            ASSERT_NEAR (received[i], original[i], 1.0e-6f) << i;
    }

    ApplicationFolders::setRootsForTesting (std::nullopt);
}

TEST (PresetArchiveRoad, aPresetSavedAndExportedUnderANameAsLongAsAFileNameMayBeIsWrittenWhole)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    ProcessorWorld world;
    useHome (world.file ("home"));
    const auto shared = world.file ("shared");
    ASSERT_TRUE (shared.createDirectory());

    struct Case
    {
        const char* what;
        juce::String character;     // the stem is this, again and again, then "k" up to the name's 255 bytes
    };

    const Case cases[] = {
        { "characters of one byte", "k" },
        { "characters of two bytes", juce::String::fromUTF8 ("\xc3\xa9") },
        { "characters of three bytes", juce::String::fromUTF8 ("\xe9\xbc\x93") },
        { "characters of four bytes", juce::String::fromUTF8 ("\xf0\x9f\xa5\x81") },
    };

    // Fills a name to exactly the limit, counted in bytes. With ".preset" (7 bytes) 248 are left
    // for the stem: 82 characters of three bytes make 246, an 83rd would go over, and two "k" fill
    // the rest. The first loop tests the size with one more character before adding it, so it
    // never overshoots.
    const auto nameOfBytes = [] (const juce::String& character, const juce::String& extension)
    {
        juce::String stem;

        while ((int) (stem + character + extension).getNumBytesAsUTF8() <= FileWriting::fileNameBytes)
            stem += character;

        while ((int) (stem + extension).getNumBytesAsUTF8() < FileWriting::fileNameBytes)
            stem += "k";

        return stem + extension;
    };

    PluginProcessor processor;
    processor.prepareToPlay (sampleRate, 480);
    juce::ValueTree kit (SoundIds::KIT);
    // The sound has no sample path, so only the lengths of the names are put to the test here.
    kit.appendChild (node (SoundIds::SOUND, { { SoundIds::soundId, 1 }, { SoundIds::minNote, 0 }, { SoundIds::maxNote, 0 } }), nullptr);
    addPlugin (processor, { makeInstrument ("inst_1", kit, { { 1, 0, { 0 }, 0.4f, 0.4f } }, { { ids::name, "Long" } }) });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto saved = ApplicationFolders::getUserPresetsFolder().getChildFile (nameOfBytes (c.character, ".preset"));
        const auto archive = shared.getChildFile (nameOfBytes (c.character, ".tavopreset"));
        ASSERT_EQ (saved.getFileName().getNumBytesAsUTF8(), (size_t) FileWriting::fileNameBytes);
        ASSERT_EQ (archive.getFileName().getNumBytesAsUTF8(), (size_t) FileWriting::fileNameBytes);

        // Saved twice: the second replaces the first, through a temporary file as every save does
        EXPECT_TRUE (processor.savePreset (saved, { "LONG" }));
        EXPECT_TRUE (processor.savePreset (saved, { "LONGER" }));
        // The tag of the second save shows that it replaced the first file and did not fail
        // quietly.
        EXPECT_EQ (PresetFile::readPresetTags (PresetFile::loadPresetTree (saved)).joinIntoString (","), "LONGER");

        // Exported twice for the same reason as the save: the second run has to replace an archive
        // whose name leaves no byte for a longer temporary name beside it.
        EXPECT_TRUE (processor.exportPresetArchive (saved, archive));
        EXPECT_TRUE (processor.exportPresetArchive (saved, archive));
        const auto imported = processor.importPresetFile (archive);
        EXPECT_TRUE (imported.existsAsFile());
        EXPECT_EQ (PresetFile::readPresetTags (PresetFile::loadPresetTree (imported)).joinIntoString (","), "LONGER");

        // Nothing but the files themselves is left beside them
        EXPECT_EQ (shared.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
        EXPECT_EQ (shared.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
        // The two are the saved preset and the imported one. Their names differ because the
        // archive's longer extension leaves a shorter stem: 244 bytes against 248.
        EXPECT_EQ (ApplicationFolders::getUserPresetsFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2);

        // The counts above hold only if each case starts with both folders empty.
        ApplicationFolders::getUserPresetsFolder().deleteRecursively();
        shared.deleteRecursively();
        shared.createDirectory();
    }

    ApplicationFolders::setRootsForTesting (std::nullopt);
}

TEST (PresetArchiveRoad, aSampleWhoseNameBeginsWithATildeTravelsWithItsPresetIntoTheOtherLibrary)
{
    // A tilde leads a path from a home folder, never a name in a folder: the sample is stored as any other
    TAVO_REQUIRE_PRIVATE_NETWORK();
    ProcessorWorld world;
    const auto archive = world.file ("shared/Tilde.tavopreset");
    ASSERT_TRUE (archive.getParentDirectory().createDirectory());

    useHome (world.file ("first-home"));
    const auto userSample = ApplicationFolders::getImportedSamplesFolder().getChildFile ("Claps/~Clap.wav");
    ASSERT_TRUE (userSample.getParentDirectory().createDirectory());
    juce::AudioBuffer<float> audio (1, 4800);

    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, 0.5f * std::sin (0.05f * (float) i));

    sampler_test::writeWav (userSample, audio, sampleRate);

    {
        PluginProcessor processor;
        processor.prepareToPlay (sampleRate, 480);
        juce::ValueTree kit (SoundIds::KIT);
        // The tilde stands inside the path, after the folder, and has to be read as part of the
        // file name.
        kit.appendChild (node (SoundIds::SOUND, { { SoundIds::soundId, 1 }, { SoundIds::minNote, 0 }, { SoundIds::maxNote, 0 },
                                                  { SoundIds::samplePath, "USER_LIB/Claps/~Clap.wav" } }), nullptr);
        addPlugin (processor, { makeInstrument ("inst_1", kit, { { 1, 0, { 0 }, 0.4f, 0.4f } }) });

        const auto saved = processor.makePresetPath ("Tilde");
        ASSERT_TRUE (processor.savePreset (saved, {}));
        ASSERT_TRUE (processor.exportPresetArchive (saved, archive));
    }

    // The other library has no such sample, or another one of the same name
    struct Case { const char* home; bool holdsAnother; const char* stored; };
    // The sample travels as FLAC, so "~Clap.wav" arrives as "~Clap.flac". Where that name is taken
    // by other content, a number is added without a space, unlike the " (2)" of presets.
    const Case cases[] = { { "second-home", false, "~Clap.flac" }, { "third-home", true, "~Clap(2).flac" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.home);
        useHome (world.file (c.home));

        if (c.holdsAnother)
        {
            // The "./" is needed: on systems with home folders JUCE takes a path that begins with
            // a tilde as absolute, and getChildFile would leave the library.
            const auto other = ApplicationFolders::getImportedSamplesFolder().getChildFile ("./~Clap.flac");
            ASSERT_TRUE (other.getParentDirectory().createDirectory());
            ASSERT_TRUE (other.replaceWithText ("another sample"));
        }

        // Created after useHome and destroyed at the end of each turn, so no processor sees the
        // roots change under it.
        PluginProcessor processor;
        processor.prepareToPlay (sampleRate, 480);
        processor.addOwnPlugin (node (ids::PLUGIN, { { ids::pluginId, 0 } }));

        const auto imported = processor.importPresetFile (archive);
        ASSERT_TRUE (imported.existsAsFile());
        ASSERT_TRUE (processor.selectPreset (imported));

        const auto soundSource = ::findSoundSource (processor.getOwnPlugin().getChildWithName (ids::GROUP));
        const auto path = soundSource.getChildWithName (SoundIds::KIT).getChild (0).getProperty (SoundIds::samplePath).toString();
        const auto file = ApplicationFolders::resolveSessionSamplePath (path, {});
        EXPECT_TRUE (file.isAChildOf (ApplicationFolders::getImportedSamplesFolder())) << path << " -> " << file.getFullPathName();
        EXPECT_EQ (file.getFileName(), c.stored);
        // The file standing in the way in the third home is text and would read as no samples at
        // all, so the count also shows that the preset found the right file.
        EXPECT_EQ (readSamples (file).size(), (size_t) audio.getNumSamples());
    }

    ApplicationFolders::setRootsForTesting (std::nullopt);
}

TEST (PresetArchiveRoad, aPresetWhoseProjectSampleCannotBeStoredInTheLibraryIsNotSaved)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    ProcessorWorld world;
    useHome (world.file ("home"));

    // A sample that only the project carries, larger than the room the disk has left
    constexpr int sampleBytes = 65536;
    constexpr juce::int64 roomBytes = 16384;
    // The bytes are all zero and no real audio; the test needs only their size and their digest.
    const juce::MemoryBlock bytes (sampleBytes, true);
    const auto key = juce::MD5 (bytes).toHexString() + "/Project Clap.flac";

    PluginProcessor processor;
    processor.prepareToPlay (sampleRate, 480);

    // The sample reaches the processor as it would from a host's project: a state tree with the
    // key and the bytes, written as XML, where the binary property becomes text. No file of it
    // exists in the library yet.
    auto project = node (StateIds::TAVO);
    auto carried = node (PresetFileIds::EMBEDDED_SAMPLES);
    carried.appendChild (node (PresetFileIds::SAMPLE, { { PresetFileIds::key, key }, { PresetFileIds::data, juce::var (bytes) } }), nullptr);
    project.appendChild (carried, nullptr);
    const auto chunk = project.createXml()->toString();
    processor.setStateInformation (chunk.toRawUTF8(), (int) chunk.getNumBytesAsUTF8());

    juce::ValueTree kit (SoundIds::KIT);
    // The same key as in the project's state, so the sound refers to the carried bytes.
    kit.appendChild (node (SoundIds::SOUND, { { SoundIds::soundId, 1 }, { SoundIds::minNote, 0 }, { SoundIds::maxNote, 0 },
                                              { SoundIds::samplePath, SamplePaths::embeddedPrefix + "/" + key } }), nullptr);
    addPlugin (processor, { makeInstrument ("inst_1", kit, { { 1, 0, { 0 }, 0.4f, 0.4f } }, { { ids::name, "Clapper" } }) });

    const auto saved = processor.makePresetPath ("Groove");
    // The 65536 bytes of the sample cannot fit into 16384, and saving needs them in the library,
    // so the whole save has to report failure.
    const auto wasSaved = tavo_test::whenTheDiskFillsAt (roomBytes, [&] { return processor.savePreset (saved, {}); });

    EXPECT_FALSE (wasSaved);
    EXPECT_FALSE (saved.exists()) << PresetFile::loadPresetTree (saved).toXmlString();

    // With room for the sample the preset is saved, smaller than that room, and plays the sample from the library
    ASSERT_TRUE (processor.savePreset (saved, {}));
    // A preset that carried the sample itself would exceed 65536 bytes. Being under 16384, the
    // preset alone would have fitted on the full disk, so it was the sample that stopped the first
    // save.
    EXPECT_LT (saved.getSize(), roomBytes);

    // Searches depth first and returns the first path that is not empty; a sound without one does
    // not end the search. It is a std::function because a lambda held in auto could not call
    // itself by name.
    std::function<juce::String (const juce::ValueTree&)> samplePathIn = [&] (const juce::ValueTree& tree)
    {
        if (tree.hasType (SoundIds::SOUND))
            return tree.getProperty (SoundIds::samplePath).toString();

        for (const auto& child : tree)
            if (const auto found = samplePathIn (child); found.isNotEmpty())
                return found;

        return juce::String();
    };

    const auto path = samplePathIn (PresetFile::loadPresetTree (saved));
    const auto file = ApplicationFolders::resolveSessionSamplePath (path, {});
    EXPECT_TRUE (file.isAChildOf (ApplicationFolders::getImportedSamplesFolder())) << path;
    // The size matches to the byte, so the sample was written whole and not encoded again on its
    // way into the library.
    EXPECT_EQ (file.getSize(), (juce::int64) sampleBytes) << path;

    ApplicationFolders::setRootsForTesting (std::nullopt);
}
