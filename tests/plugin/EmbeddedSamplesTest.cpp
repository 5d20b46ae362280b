/*
 * Follows a user's sample as it travels inside saved state. Collecting encodes the library files
 * that samplePath properties name, rewrites those paths to EMBEDDED/ ones and returns a tree of
 * keys and bytes; extracting writes such a tree into the session folder and the cache; importing
 * copies samples into the library and maps their paths to USER_LIB/ ones. A key joins these steps:
 * the MD5 digest of the FLAC bytes, a slash and a file name. The tests use real files in temporary
 * folders, and one stops and resumes a second process with POSIX signals.
 */
#include <model/EmbeddedSamples.h>
#include <model/EmbeddedSampleCache.h>
#include <core/Identifiers.h>
#include <core/SamplePaths.h>
#include <TestSupport.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_cryptography/juce_cryptography.h>

#include <csignal>
#include <thread>

#include <sys/types.h>

namespace
{
    constexpr double sampleRate = 44100.0;
    constexpr int sampleCount = 4410;

    // The same arguments give the same bytes, which lets tests make two files that share a digest;
    // another level changes the samples but not the file size.
    juce::File writePlainWav (const juce::File& file, int bits, float level = 0.5f, int channels = 1)
    {
        file.getParentDirectory().createDirectory();
        // A JUCE FileOutputStream opens an existing file at its end, so without the delete a
        // second call would append to the old WAV.
        file.deleteFile();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file),
                                                                              sampleRate, (unsigned) channels, bits, {}, 0));
        EXPECT_NE (writer, nullptr);
        juce::AudioBuffer<float> buffer (channels, sampleCount);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < sampleCount; ++i)
                buffer.setSample (c, i, level * std::sin ((float) i * 0.05f));

        writer->writeFromAudioSampleBuffer (buffer, 0, sampleCount);
        return file;
    }

    int flacBitsOf (const juce::MemoryBlock& bytes)
    {
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatReader> reader (flac.createReaderFor (new juce::MemoryInputStream (bytes, false), true));
        return reader != nullptr ? (int) reader->bitsPerSample : 0;
    }

    juce::ValueTree soundWithPath (const juce::String& path, const juce::Identifier& type = "SOUND")
    {
        return juce::ValueTree (type, { { "samplePath", path } });
    }

    EmbeddedSamples::Resolver resolverUnder (const juce::File& user, const juce::File& factory, const juce::File& session)
    {
        return [=] (const juce::String& path) { return SamplePaths::resolveSamplePath (path, {}, user, factory, session); };
    }

    // Shaped like a digest, 32 lower-case hex digits, but computed from no bytes, for tests that
    // need just a valid key.
    const juce::String digest = juce::String::repeatedString ("a", 32);

    // A library that holds a kick of its own, and a project that carries another kick of the same name
    struct LibraryWithAnotherKick
    {
        LibraryWithAnotherKick()
        {
            imported.createDirectory();
            imported.getChildFile ("Kick.flac").replaceWithText ("another kick");
            cache.store (kickKey, kick);
        }

        // The order matters: the folders are built from temp and kickKey from kick, and the tests
        // unpack these members by position with a structured binding.
        tavo_test::TemporaryFolder temp;
        const juce::File session = temp.getFile().getChildFile ("Session Samples");
        const juce::File imported = temp.getFile().getChildFile ("Imported Samples");
        EmbeddedSampleCache cache;
        const juce::MemoryBlock kick { "kick bytes", 10 };
        const juce::String kickKey = juce::MD5 (kick).toHexString() + "/Kick.flac";
    };
}

// A key becomes a relative path below the session folder, so the check must refuse whatever could
// lead elsewhere. Each row but the first breaks one part of the form: 32 lower-case hex digits,
// one slash, a legal file name of limited length.
TEST (EmbeddedSamples, acceptsOnlyKeysThatNameAFileInsideItsFolder)
{
    struct Case { juce::String key; bool valid; };
    const juce::String hex ("0123456789abcdef0123456789abcdef");
    const Case cases[] = {
        { hex + "/Kick.flac",       true },
        { hex.toUpperCase() + "/Kick.flac", false },
        { hex + "/..",              false },
        { hex + "/.",               false },
        { hex + "/",                false },
        { hex + "/a:b.flac",        false },
        { hex + "/Hat #1.flac",     false },
        { hex + "/a\\b.flac",       false },
        { hex + "/sub/x.flac",      false },
        { hex.substring (1) + "/x.flac", false },
        { hex + "x/y.flac",         false },
        { "../" + hex + "/x.flac",  false },
        { hex + "/" + juce::String::repeatedString ("a", 130) + ".flac", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (EmbeddedSamples::isEmbeddedSampleKey (c.key), c.valid) << c.key;
}

TEST (EmbeddedSamples, namesTheKeyAfterTheDigestAndALegalName)
{
    juce::MemoryBlock bytes ("flac bytes", 10);
    const auto expectedDigest = juce::MD5 (bytes).toHexString();

    // The # goes because the key check refuses it, and .wav becomes .flac because the bytes are
    // FLAC whatever the source was.
    EXPECT_EQ (EmbeddedSamples::makeEmbeddedSampleKey (bytes, juce::File ("/x/Hat #1.wav")), expectedDigest + "/Hat 1.flac");
    EXPECT_EQ (EmbeddedSamples::makeEmbeddedSampleKey (bytes, juce::File ("/x/.wav")), expectedDigest + "/sample.flac");
    EXPECT_TRUE (EmbeddedSamples::isEmbeddedSampleKey (EmbeddedSamples::makeEmbeddedSampleKey (bytes, juce::File ("/x/Kick.aif"))));
}

TEST (EmbeddedSamples, encodesEachSourceAtTheDepthItNeeds)
{
    tavo_test::TemporaryFolder temp;
    struct Case { int sourceBits; int flacBits; };
    // JUCE's FLAC writer offers 16 and 24 bits, so 8 is raised to 16 and 32 comes down to 24.
    const Case cases[] = { { 8, 16 }, { 16, 16 }, { 24, 24 }, { 32, 24 } };

    for (const auto& c : cases)
    {
        const auto wav = writePlainWav (temp.getFile().getChildFile ("s" + juce::String (c.sourceBits) + ".wav"), c.sourceBits);
        const auto flac = EmbeddedSamples::encodeSampleAsFlac (wav);
        EXPECT_EQ (flacBitsOf (flac), c.flacBits) << c.sourceBits;
    }

    // A source that is FLAC already comes back byte for byte, so its digest stays the same; the
    // capitals show that the case of the extension does not matter.
    const auto flacFile = temp.getFile().getChildFile ("Copy.FLAC");
    const auto encoded = EmbeddedSamples::encodeSampleAsFlac (writePlainWav (temp.getFile().getChildFile ("c.wav"), 16));
    flacFile.replaceWithData (encoded.getData(), encoded.getSize());
    EXPECT_EQ (EmbeddedSamples::encodeSampleAsFlac (flacFile), encoded);

    // The extension alone is not enough: without a look at the content, any text renamed to .flac
    // would travel in a saved project.
    const auto fakeFlac = temp.getFile().getChildFile ("notes.flac");
    fakeFlac.replaceWithText ("secret notes, not audio");
    EXPECT_TRUE (EmbeddedSamples::encodeSampleAsFlac (fakeFlac).isEmpty());
    EXPECT_TRUE (EmbeddedSamples::encodeSampleAsFlac (temp.getFile().getChildFile ("missing.wav")).isEmpty());
    EXPECT_TRUE (EmbeddedSamples::encodeSampleAsFlac (temp.getFile()).isEmpty());
}

TEST (EmbeddedSamples, carriesEachUserSampleOnceAndNeverAFactorySample)
{
    tavo_test::TemporaryFolder temp;
    const auto user = temp.getFile().getChildFile ("Imported Samples");
    const auto factory = temp.getFile().getChildFile ("Factory Samples");
    const auto session = temp.getFile().getChildFile ("Session Samples");

    // The two Kick.wav files hold the same samples under the same name, so they encode to one key.
    // Snare.wav holds those samples too, but its name makes a second key with the same digest.
    writePlainWav (user.getChildFile ("Kick.wav"), 16);
    writePlainWav (user.getChildFile ("Other/Kick.wav"), 16);
    writePlainWav (user.getChildFile ("Snare.wav"), 16);
    writePlainWav (factory.getChildFile ("Hat.wav"), 16);

    juce::ValueTree state ("TAVO");
    state.appendChild (soundWithPath ("USER_LIB/Kick.wav"), nullptr);
    state.appendChild (soundWithPath ("USER_LIB/Kick.wav", "KIT_SAMPLE"), nullptr);
    state.appendChild (soundWithPath ("USER_LIB/Other/Kick.wav"), nullptr);
    state.appendChild (soundWithPath ("USER_LIB/Snare.wav"), nullptr);
    state.appendChild (soundWithPath ("FACTORY_LIB/Hat.wav"), nullptr);
    state.appendChild (soundWithPath ("USER_LIB/Missing.wav"), nullptr);
    state.appendChild (soundWithPath ("USER_LIB/../../etc/passwd"), nullptr);

    EmbeddedSampleCache cache;
    const auto embedded = EmbeddedSamples::collectEmbeddedSamples (state, cache, resolverUnder (user, factory, session));

    // Seven nodes give two entries: the three kicks share one, the snare has the other, and the
    // factory, missing and outside paths add none.
    ASSERT_EQ (embedded.getNumChildren(), 2);
    const auto kickPath = state.getChild (0).getProperty ("samplePath").toString();
    EXPECT_TRUE (kickPath.startsWith ("EMBEDDED/"));
    EXPECT_EQ (state.getChild (1).getProperty ("samplePath").toString(), kickPath);
    EXPECT_EQ (state.getChild (2).getProperty ("samplePath").toString(), kickPath);
    EXPECT_NE (state.getChild (3).getProperty ("samplePath").toString(), kickPath);
    EXPECT_EQ (state.getChild (4).getProperty ("samplePath").toString(), "FACTORY_LIB/Hat.wav");
    EXPECT_EQ (state.getChild (5).getProperty ("samplePath").toString(), "USER_LIB/Missing.wav");
    EXPECT_EQ (state.getChild (6).getProperty ("samplePath").toString(), "USER_LIB/../../etc/passwd");

    const auto first = embedded.getChild (0);
    EXPECT_EQ ("EMBEDDED/" + first.getProperty (PresetFileIds::key).toString(), kickPath);
    ASSERT_NE (first.getProperty (PresetFileIds::data).getBinaryData(), nullptr);
    EXPECT_EQ (juce::MD5 (*first.getProperty (PresetFileIds::data).getBinaryData()).toHexString(),
               kickPath.fromFirstOccurrenceOf ("/", false, false).upToFirstOccurrenceOf ("/", false, false));

    // a second save takes embedded paths from the cache
    const auto again = EmbeddedSamples::collectEmbeddedSamples (state, cache, resolverUnder (user, factory, session));
    // The first four nodes now name two embedded paths, and their bytes must go into the new tree
    // as well, or a second save would lose the samples.
    EXPECT_EQ (again.getNumChildren(), 2);
    EXPECT_EQ (state.getChild (0).getProperty ("samplePath").toString(), kickPath);
}

TEST (EmbeddedSamples, writesOnlyValidKeysAndRenewsIdenticalFiles)
{
    tavo_test::TemporaryFolder temp;
    const auto session = temp.getFile().getChildFile ("Session Samples");
    EmbeddedSampleCache cache;
    juce::MemoryBlock bytes ("0123456789", 10);
    const auto digest = juce::MD5 (bytes).toHexString();

    juce::ValueTree embedded (PresetFileIds::EMBEDDED_SAMPLES);

    // Only the first of these five keys has the right form. The entry added after the loop is the
    // reverse case, a good key whose data is text.
    for (const auto& key : { digest + "/Good.flac", digest + "/..", digest.toUpperCase() + "/Up.flac",
                             digest + "/a:b.flac", digest + "/Hat #1.flac" })
        embedded.appendChild (juce::ValueTree (PresetFileIds::SAMPLE, { { PresetFileIds::key, key },
                                                                         { PresetFileIds::data, bytes } }), nullptr);

    embedded.appendChild (juce::ValueTree (PresetFileIds::SAMPLE, { { PresetFileIds::key, digest + "/Text.flac" },
                                                                     { PresetFileIds::data, "not binary" } }), nullptr);

    EmbeddedSamples::extractEmbeddedSamples (embedded, cache, session);

    const auto all = temp.getFile().findChildFiles (juce::File::findFiles, true);
    ASSERT_EQ (all.size(), 1);
    EXPECT_EQ (all[0], session.getChildFile (digest + "/Good.flac"));
    EXPECT_TRUE (cache.contains (digest + "/Good.flac"));
    EXPECT_FALSE (cache.contains (digest + "/.."));

    const auto good = all[0];
    // pruneSampleFolders judges files by their modification time, so writing an unchanged sample
    // has to renew it, or a sample in use could be removed. From 40 days ago it must move to
    // within a day of now.
    const auto longAgo = juce::Time::getCurrentTime() - juce::RelativeTime::days (40);
    good.setLastModificationTime (longAgo);
    ASSERT_TRUE (EmbeddedSamples::writeEmbeddedSample (digest + "/Good.flac", bytes, cache, session));
    EXPECT_GT (good.getLastModificationTime(), longAgo + juce::RelativeTime::days (39));

    good.replaceWithText ("abcdefghij");   // same size, other bytes
    // Equal size must not pass for equal content: both versions have 10 bytes, and the key
    // promises these ones.
    ASSERT_TRUE (EmbeddedSamples::writeEmbeddedSample (digest + "/Good.flac", bytes, cache, session));
    juce::MemoryBlock onDisk;
    good.loadFileAsData (onDisk);
    EXPECT_EQ (onDisk, bytes);
}

TEST (EmbeddedSamples, bringsBackMissingSampleFilesFromTheCache)
{
    tavo_test::TemporaryFolder temp;
    const auto session = temp.getFile().getChildFile ("Session Samples");
    EmbeddedSampleCache cache;
    juce::MemoryBlock bytes ("abc", 3);
    cache.store (digest + "/Kick.flac", bytes);

    juce::ValueTree state ("TAVO");
    state.appendChild (soundWithPath ("EMBEDDED/" + digest + "/Kick.flac"), nullptr);
    // A valid key that the cache does not hold leaves nothing to write, and the next key is not
    // valid at all; neither may keep the kick from being restored.
    state.appendChild (soundWithPath ("EMBEDDED/" + digest + "/Unknown.flac"), nullptr);
    state.appendChild (soundWithPath ("EMBEDDED/" + digest + "/.."), nullptr);

    EmbeddedSamples::ensureEmbeddedSampleFiles (state, cache, session);
    EXPECT_EQ (session.getChildFile (digest + "/Kick.flac").loadFileAsString(), "abc");
    EXPECT_FALSE (session.getChildFile (digest + "/Unknown.flac").exists());
}

TEST (EmbeddedSamples, importsIntoTheLibraryBesideADifferentFileOfTheSameName)
{
    LibraryWithAnotherKick library;
    auto& [temp, session, imported, cache, kick, kickKey] = library;
    juce::MemoryBlock snare ("snare bytes", 11);
    const auto snareKey = juce::MD5 (snare).toHexString() + "/Snare.flac";
    // The snare is in the session folder but not the cache, the kick the other way round, so
    // importing has to look in both.
    session.getChildFile (snareKey).getParentDirectory().createDirectory();
    session.getChildFile (snareKey).replaceWithData (snare.getData(), snare.getSize());
    // The library already holds this snare, so importing must reuse the file instead of adding
    // Snare(2).flac.
    imported.getChildFile ("Snare.flac").replaceWithData (snare.getData(), snare.getSize());

    juce::ValueTree state ("TAVO");
    state.appendChild (soundWithPath ("EMBEDDED/" + kickKey), nullptr);
    state.appendChild (soundWithPath ("EMBEDDED/" + snareKey), nullptr);
    // Found in neither place, so it gets no new path and keeps its embedded one.
    state.appendChild (soundWithPath ("EMBEDDED/" + digest + "/Lost.flac"), nullptr);

    EmbeddedSamples::PathMap newPaths;
    // Importing fills the map from embedded to library paths and replacing applies it to the
    // state, so they must run in this order.
    EmbeddedSamples::importEmbeddedSamples (state, cache, session, imported, newPaths);
    EmbeddedSamples::replaceEmbeddedPaths (state, newPaths);

    EXPECT_EQ (state.getChild (0).getProperty ("samplePath").toString(), "USER_LIB/Kick(2).flac");
    EXPECT_EQ (state.getChild (1).getProperty ("samplePath").toString(), "USER_LIB/Snare.flac");
    EXPECT_EQ (state.getChild (2).getProperty ("samplePath").toString(), "EMBEDDED/" + digest + "/Lost.flac");
    EXPECT_EQ (imported.getChildFile ("Kick(2).flac").loadFileAsString(), "kick bytes");
    EXPECT_EQ (imported.getChildFile ("Kick.flac").loadFileAsString(), "another kick");
    EXPECT_EQ (imported.getNumberOfChildFiles (juce::File::findFiles), 3);
}

TEST (EmbeddedSamples, presetsThatShareASampleNamedLikeAnotherInTheLibraryStoreItOnce)
{
    LibraryWithAnotherKick library;
    auto& [temp, session, imported, cache, kick, kickKey] = library;

    // Each preset saved from the project, or saved again, turns the project's kick into a library file
    juce::StringArray paths;

    // A new state each time asks for the same embedded kick. Pass one finds Kick.flac taken by
    // other bytes and stores Kick(2).flac; passes two and three must recognise their bytes there,
    // or the names would go on to Kick(3).flac and Kick(4).flac.
    for (int preset = 0; preset < 3; ++preset)
    {
        juce::ValueTree state ("TAVO");
        state.appendChild (soundWithPath ("EMBEDDED/" + kickKey), nullptr);

        EmbeddedSamples::PathMap newPaths;
        EXPECT_TRUE (EmbeddedSamples::importEmbeddedSamples (state, cache, session, imported, newPaths));
        EmbeddedSamples::replaceEmbeddedPaths (state, newPaths);
        paths.add (state.getChild (0).getProperty ("samplePath").toString());
    }

    EXPECT_EQ (paths.joinIntoString (", "), "USER_LIB/Kick(2).flac, USER_LIB/Kick(2).flac, USER_LIB/Kick(2).flac");
    EXPECT_EQ (imported.getNumberOfChildFiles (juce::File::findFiles), 2);
    EXPECT_EQ (imported.getChildFile ("Kick.flac").loadFileAsString(), "another kick");

    // A numbered name of its own counts on from its number, as before
    EXPECT_EQ (EmbeddedSamples::storeSampleFile (juce::MemoryBlock ("other", 5), "Kick(2).flac", imported).getFileName(),
               "Kick(3).flac");
}

TEST (EmbeddedSamples, anotherHostImportingASampleOfTheSameNameAtTheSameTimeKeepsBothFiles)
{
    // This host saves a preset whose kick its project carries while another host saves one with another kick of the
    // same name, one so long that the other host's write into the library is still under way
    tavo_test::TemporaryFolder temp;
    const auto session = temp.getFile().getChildFile ("Session Samples");
    const auto imported = temp.getFile().getChildFile ("Imported Samples");
    ASSERT_TRUE (imported.createDirectory().wasOk());

    constexpr size_t longSampleBytes = 96 * 1024 * 1024;
    juce::MemoryBlock theirs (longSampleBytes);

    // The pattern moves on by one every 4096 bytes, byte 0 being 0 and byte 4096 being 1, so
    // neighbouring blocks that were swapped show up in the comparison at the end.
    for (size_t i = 0; i < longSampleBytes; ++i)
        static_cast<char*> (theirs.getData())[i] = (char) (i * 7 + (i >> 12));

    const auto theirsFile = temp.getFile().getChildFile ("theirs.bytes");
    ASSERT_TRUE (theirsFile.replaceWithData (theirs.getData(), theirs.getSize()));

    const auto pidFile = temp.getFile().getChildFile ("probe.pid");
    juce::ChildProcess other;
    ASSERT_TRUE (other.start (juce::StringArray { tavo_test::toolPath ("embedded_import_probe").getFullPathName(),
                                                  pidFile.getFullPathName(), theirsFile.getFullPathName(), "Kick.flac",
                                                  imported.getFullPathName(), session.getFullPathName() }));

    // An ASSERT that fails below leaves the test early, and this guard then kills the child, even
    // a stopped one. Declared after the process it refers to, it is destroyed first.
    struct EndsWithTheTest
    {
        juce::ChildProcess& process;
        ~EndsWithTheTest() { if (process.isRunning()) process.kill(); }
    } endsWithTheTest { other };

    // The other write is held still halfway, its bytes in a file of its own beside the name it will take
    const auto otherWrite = [&]
    {
        // A size under 48 MiB of the 96 leaves at least half still to write when the stop signal
        // arrives, and an empty file shows no write yet.
        for (const auto& file : imported.findChildFiles (juce::File::findFiles, false, "*"))
            if (file.getFileName() != "Kick.flac" && file.getSize() > 0 && file.getSize() < (juce::int64) longSampleBytes / 2)
                return file;

        return juce::File();
    };

    const auto deadline = juce::Time::getMillisecondCounter() + 20000u;

    // Ends once the write is seen, after 20 seconds, or when the probe has exited. The pause is
    // short because a longer one could miss the first half of the write.
    while (! (pidFile.existsAsFile() && otherWrite() != juce::File()) && juce::Time::getMillisecondCounter() < deadline
           && other.isRunning())
        std::this_thread::sleep_for (std::chrono::microseconds (100));

    // An empty or missing file gives 0, and kill with 0 would signal the test's own process group,
    // so pid > 0 has to come first in the condition.
    const auto pid = (pid_t) pidFile.loadFileAsString().getIntValue();
    ASSERT_TRUE (pid > 0 && otherWrite() != juce::File() && ::kill (pid, SIGSTOP) == 0) << "the other write was not caught";
    // The write may have run on between the look and the signal, so it is checked again now that
    // the process is stopped.
    ASSERT_NE (otherWrite(), juce::File()) << "the other write ended before it was held";

    EmbeddedSampleCache cache;
    juce::MemoryBlock mine ("my kick", 7);
    const auto key = juce::MD5 (mine).toHexString() + "/Kick.flac";
    cache.store (key, mine);
    juce::ValueTree preset ("TAVO");
    preset.appendChild (soundWithPath ("EMBEDDED/" + key), nullptr);

    EmbeddedSamples::PathMap newPaths;
    // The whole import runs while the other process stands still; after SIGCONT that process meets
    // whatever this host has put into the library.
    EmbeddedSamples::importEmbeddedSamples (preset, cache, session, imported, newPaths);
    EmbeddedSamples::replaceEmbeddedPaths (preset, newPaths);
    ::kill (pid, SIGCONT);

    ASSERT_TRUE (other.waitForProcessToFinish (20000));
    const auto theirPath = other.readAllProcessOutput().trim();
    EXPECT_EQ (other.getExitCode(), 0u);

    const auto myPath = preset.getChild (0)["samplePath"].toString();
    const auto inLibrary = [&] (const juce::String& path)
    {
        juce::MemoryBlock bytes;
        imported.getChildFile (path.fromFirstOccurrenceOf ("USER_LIB/", false, false)).loadFileAsData (bytes);
        return bytes;
    };

    ASSERT_TRUE (myPath.startsWith ("USER_LIB/")) << myPath;
    // Which host gets Kick.flac and which a numbered name is left open; what counts is that the
    // names differ and each file holds its own host's bytes.
    EXPECT_NE (myPath, theirPath);
    EXPECT_TRUE (inLibrary (myPath) == mine) << myPath << " no longer holds this host's kick";
    EXPECT_TRUE (inLibrary (theirPath) == theirs) << theirPath << " does not hold the other host's kick";
}

TEST (EmbeddedSamples, refusesToStoreUnderANameThatIsNoFileName)
{
    tavo_test::TemporaryFolder temp;
    juce::MemoryBlock bytes ("x", 1);
    const auto folder = temp.getFile().getChildFile ("lib");

    EXPECT_EQ (EmbeddedSamples::storeSampleFile (bytes, "..", folder), juce::File());
    EXPECT_EQ (EmbeddedSamples::storeSampleFile (bytes, "", folder), juce::File());
    EXPECT_EQ (EmbeddedSamples::storeSampleFile ({}, "a.flac", folder), juce::File());
    // The slash is taken out instead of the name being refused: ../a.flac becomes ..a.flac, an
    // ordinary name inside the folder.
    EXPECT_EQ (EmbeddedSamples::storeSampleFile (bytes, "../a.flac", folder), folder.getChildFile ("..a.flac"));
}

TEST (EmbeddedSamples, prunesOnlyOldSampleFoldersBelowTheFolder)
{
    tavo_test::TemporaryFolder temp;
    const auto session = temp.getFile().getChildFile ("Session Samples");
    const auto old = juce::Time::getCurrentTime() - juce::RelativeTime::days (40);
    const auto cutoff = (juce::Time::getCurrentTime() - juce::RelativeTime::days (30)).toMilliseconds();

    const auto make = [&session] (const juce::String& relative, juce::Time time)
    {
        const auto f = session.getChildFile (relative);
        f.getParentDirectory().createDirectory();
        f.replaceWithText ("x");
        f.setLastModificationTime (time);
        return f;
    };

    make ("old/a.flac", old);
    make ("old/b.flac", old);
    // Files are judged one by one: a.flac goes although its neighbour is new, and the folder stays
    // for b.flac.
    make ("mixed/a.flac", old);
    const auto recent = make ("mixed/b.flac", juce::Time::getCurrentTime());
    // A recent file whose name starts with a dot does not save its folder, while direct.flac stays
    // despite its age because it lies in no sample folder.
    make ("dotted/.keep", juce::Time::getCurrentTime());
    const auto direct = make ("direct.flac", old);

    EmbeddedSamples::pruneSampleFolders (session, cutoff);

    EXPECT_FALSE (session.getChildFile ("old").exists());
    EXPECT_FALSE (session.getChildFile ("mixed/a.flac").exists());
    EXPECT_TRUE (recent.existsAsFile());
    EXPECT_FALSE (session.getChildFile ("dotted").exists());
    EXPECT_TRUE (direct.existsAsFile());
}

TEST (EmbeddedSampleCache, encodesAChangedFileAgain)
{
    tavo_test::TemporaryFolder temp;
    const auto wav = writePlainWav (temp.getFile().getChildFile ("Kick.wav"), 16, 0.5f);
    EmbeddedSampleCache cache;

    const auto first = cache.addFile (wav);
    ASSERT_TRUE (EmbeddedSamples::isEmbeddedSampleKey (first));
    EXPECT_EQ (cache.addFile (wav), first);
    EXPECT_EQ (juce::MD5 (cache.getData (first)).toHexString(), first.substring (0, 32));

    // Half the level changes the samples but leaves the file as long as before, so size cannot
    // reveal the change. The time is then moved five seconds ahead because two quick writes could
    // carry the same one.
    writePlainWav (wav, 16, 0.25f);
    wav.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (5));
    const auto second = cache.addFile (wav);
    EXPECT_NE (second, first);
    // The earlier encoding has to stay, because paths made from the first key may still ask for
    // it.
    EXPECT_TRUE (cache.contains (first));
    EXPECT_TRUE (cache.addFile (temp.getFile().getChildFile ("missing.wav")).isEmpty());
}
