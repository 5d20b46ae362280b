#include "SamplerTestSupport.h"

#include <core/DecodedSampleCache.h>
#include <core/SampleDecoder.h>
#include <model/EmbeddedSamples.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <ostream>
#include <thread>

#include <sys/stat.h>

using namespace sampler_test;

namespace
{
    /** A mono 16-bit WAV of 100 frames followed by a chunk whose header claims `claimedBytes` while the file
        ends after the first 36 of them; those say that `count` entries of 24 bytes follow (a sampler chunk's
        loops, a cue chunk's points). */
    juce::MemoryBlock wavWithLyingChunk (const char* chunkId, juce::uint32 claimedBytes, juce::uint32 count)
    {
        juce::MemoryOutputStream out;
        const auto writeId = [&out] (const char* id) { out.write (id, 4); };
        constexpr int frames = 100;
        constexpr int chunkBytesWritten = 36;

        writeId ("RIFF");
        out.writeInt (4 + (8 + 16) + (8 + frames * 2) + 8 + chunkBytesWritten);
        writeId ("WAVE");
        writeId ("fmt ");
        out.writeInt (16);
        out.writeShort (1);
        out.writeShort (1);
        out.writeInt (44100);
        out.writeInt (44100 * 2);
        out.writeShort (2);
        out.writeShort (16);
        writeId ("data");
        out.writeInt (frames * 2);

        for (int i = 0; i < frames; ++i)
            out.writeShort ((short) (i % 2 == 0 ? 8000 : -8000));

        writeId (chunkId);
        out.writeInt ((int) claimedBytes);

        // The count sits at the same place in both kinds: after seven fields in a sampler chunk, first in a cue chunk
        const auto countAt = juce::String (chunkId) == "smpl" ? 7 : 0;

        for (int field = 0; field < chunkBytesWritten / 4; ++field)
            out.writeInt (field == countAt ? (int) count : 0);

        return out.getMemoryBlock();
    }

    /** A mono 16-bit AIFF of 100 frames followed by chunks of markers or comments, each of which counts 65535
        entries and holds none. */
    juce::MemoryBlock aiffWithLyingChunks (const char* chunkId, int numChunks)
    {
        juce::MemoryOutputStream out;
        const auto writeId = [&out] (const char* id) { out.write (id, 4); };
        constexpr int frames = 100;

        writeId ("FORM");
        out.writeIntBigEndian (4 + (8 + 18) + (8 + 8 + frames * 2) + numChunks * (8 + 2));
        writeId ("AIFF");
        writeId ("COMM");
        out.writeIntBigEndian (18);
        out.writeShortBigEndian (1);
        out.writeIntBigEndian (frames);
        out.writeShortBigEndian (16);
        const unsigned char rate[] { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 };   // 44100 as an 80-bit float
        out.write (rate, sizeof (rate));
        writeId ("SSND");
        out.writeIntBigEndian (8 + frames * 2);
        out.writeIntBigEndian (0);
        out.writeIntBigEndian (0);

        for (int i = 0; i < frames; ++i)
            out.writeShortBigEndian ((short) (i % 2 == 0 ? 8000 : -8000));

        for (int i = 0; i < numChunks; ++i)
        {
            writeId (chunkId);
            out.writeIntBigEndian (2);
            out.writeShortBigEndian ((short) 0xffff);
        }

        return out.getMemoryBlock();
    }

    NBSamplerSound::Ptr soundFor (const juce::File& file, const std::map<juce::Identifier, juce::var>& overrides = {})
    {
        return new NBSamplerSound (makeSoundNode (file.getFullPathName(), overrides), file);
    }
}

struct FormatCase
{
    const char* fileName;
    const char* options;
    int channels;
};

std::ostream& operator<< (std::ostream& out, const FormatCase& row)   { return out << row.fileName; }

class SampleFormats : public testing::TestWithParam<FormatCase> {};

TEST_P (SampleFormats, decodeThroughTheFrameworkReaders)
{
    ScratchFolder scratch;
    const auto& row = GetParam();
    const auto file = makeSample (scratch.file (row.fileName), row.options, "synth 0.5 sine 440 gain -6");

    const auto result = SampleDecoder::decode (file, {});

    ASSERT_EQ (result.status, SampleLoadStatus::loaded) << describeSampleLoadStatus (result.status);
    EXPECT_EQ (result.sample->audio.getNumChannels(), row.channels);
    EXPECT_EQ (result.sample->sampleRate, 44100.0);
    EXPECT_NEAR (result.sample->length, 22050, 2500); // an MP3 carries its encoder's priming frames
    EXPECT_GT (result.sample->audio.getMagnitude (0, result.sample->decodedLength), 0.3f);
}

INSTANTIATE_TEST_SUITE_P (Formats, SampleFormats, testing::Values (
    FormatCase { "mono.wav", "-r 44100 -c 1 -b 16", 1 },
    FormatCase { "stereo.wav", "-r 44100 -c 2 -b 24", 2 },
    FormatCase { "float.wav", "-r 44100 -c 2 -e floating-point -b 32", 2 },
    FormatCase { "quad.wav", "-r 44100 -c 4 -b 16", 2 },
    FormatCase { "sample.aiff", "-r 44100 -c 2 -b 16", 2 },
    FormatCase { "sample.flac", "-r 44100 -c 2 -b 16", 2 },
    FormatCase { "sample.ogg", "-r 44100 -c 2", 2 },
    FormatCase { "sample.mp3", "-r 44100 -c 2", 2 }));

struct RefusalCase
{
    const char* name;
    SampleLoadStatus expected;
};

std::ostream& operator<< (std::ostream& out, const RefusalCase& row)   { return out << row.name; }

class SampleRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P (SampleRefusals, refuseFilesThatCannotPlayWithAClearResult)
{
    ScratchFolder scratch;
    const auto& row = GetParam();
    const juce::String name (row.name);
    juce::File file;

    if (name == "missing")
    {
        file = scratch.file ("missing.wav");
    }
    else if (name == "folder")
    {
        file = scratch.file ("folder.wav");
        file.createDirectory();
    }
    else if (name == "fifo")
    {
        file = scratch.file ("fifo.wav");
        ASSERT_EQ (mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);
    }
    else if (name == "zero bytes")
    {
        file = scratch.file ("zero.wav");
        file.create();
    }
    else if (name == "no frames")
    {
        file = makeSample (scratch.file ("noframes.wav"), "-r 44100 -c 1 -b 16", "synth 0.01 sine 440 trim 0 0");
    }
    else if (name == "garbage")
    {
        file = scratch.file ("garbage.wav");
        juce::MemoryBlock bytes (4096);
        juce::Random (42).fillBitsRandomly (bytes.getData(), bytes.getSize());
        file.replaceWithData (bytes.getData(), bytes.getSize());
    }
    else if (name == "unknown extension")
    {
        file = makeSample (scratch.file ("sample.raw"), "-r 44100 -c 1 -b 16", "synth 0.1 sine 440");
    }
    else if (name == "truncated wav" || name == "truncated aiff")
    {
        const auto extension = name == "truncated wav" ? ".wav" : ".aiff";
        const auto whole = makeSample (scratch.file (juce::String ("whole") + extension), "-r 44100 -c 2 -b 16", "synth 1 sine 440");
        juce::MemoryBlock bytes;
        whole.loadFileAsData (bytes);
        file = scratch.file (juce::String ("cut") + extension);
        file.replaceWithData (bytes.getData(), bytes.getSize() / 2);
    }
    else if (name.startsWith ("entries past the chunk"))
    {
        // Read as their counts claim, each chunk of ten bytes took most of a second, and a file of a megabyte most of a day
        const auto bytes = aiffWithLyingChunks (name.endsWith ("MARK") ? "MARK" : "COMT", 2);
        file = scratch.file ("lying.aiff");
        file.replaceWithData (bytes.getData(), bytes.getSize());
    }
    else if (name.startsWith ("chunk past the end"))
    {
        // Read as the header claims, the chunk's entries would make metadata by the ten thousand: 1 MB here takes over a second to read, and a
        // claim of 2 GB takes more memory than a machine has
        const auto chunkId = name.endsWith ("smpl") ? "smpl" : "cue ";
        const auto bytes = wavWithLyingChunk (chunkId, 1u << 20, 0x7fffffffu);
        file = scratch.file ("lying.wav");
        file.replaceWithData (bytes.getData(), bytes.getSize());
    }

    const auto result = SampleDecoder::decode (file, {});

    EXPECT_EQ (result.status, row.expected) << describeSampleLoadStatus (result.status);
    EXPECT_EQ (result.sample, nullptr);
    EXPECT_FALSE (describeSampleLoadStatus (result.status).isEmpty());

    const auto sound = soundFor (file);
    EXPECT_FALSE (sound->hasSample());
    EXPECT_EQ (sound->getLoadStatus(), row.expected);

    // Nor is it carried in a saved state
    EXPECT_TRUE (EmbeddedSamples::encodeSampleAsFlac (file).isEmpty());
}

INSTANTIATE_TEST_SUITE_P (Files, SampleRefusals, testing::Values (
    RefusalCase { "missing", SampleLoadStatus::missingFile },
    RefusalCase { "folder", SampleLoadStatus::notARegularFile },
    RefusalCase { "fifo", SampleLoadStatus::notARegularFile },
    RefusalCase { "zero bytes", SampleLoadStatus::empty },
    RefusalCase { "no frames", SampleLoadStatus::empty },
    RefusalCase { "garbage", SampleLoadStatus::unreadable },
    RefusalCase { "unknown extension", SampleLoadStatus::unknownFormat },
    RefusalCase { "truncated wav", SampleLoadStatus::truncated },
    RefusalCase { "truncated aiff", SampleLoadStatus::truncated },
    RefusalCase { "chunk past the end: smpl", SampleLoadStatus::unreadable },
    RefusalCase { "chunk past the end: cue", SampleLoadStatus::unreadable },
    RefusalCase { "entries past the chunk: MARK", SampleLoadStatus::unreadable },
    RefusalCase { "entries past the chunk: COMT", SampleLoadStatus::unreadable }));

TEST (SampleLoading, labelsShorterThanTheirFieldsAreRefusedWithoutReadingTheFileForEachOfThem)
{
    // Each label of no length after the first would have the rest of the file read as its text
    constexpr int numLabels = 5000;
    juce::MemoryOutputStream out;
    const auto whole = wavWithLyingChunk ("smpl", 36, 0);
    out.write (whole.getData(), whole.getSize());
    out.write ("LIST", 4);
    out.writeInt (4 + numLabels * 8);
    out.write ("adtl", 4);

    for (int i = 0; i < numLabels; ++i)
    {
        out.write ("labl", 4);
        out.writeInt (0);
    }

    juce::MemoryBlock bytes (out.getData(), out.getDataSize());
    const auto riffSize = juce::ByteOrder::swapIfBigEndian ((juce::uint32) (bytes.getSize() - 8));
    bytes.copyFrom (&riffSize, 4, 4);

    ScratchFolder scratch;
    const auto file = scratch.file ("labels.wav");
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    const auto status = SampleDecoder::decode (file, {}).status;
    EXPECT_EQ (status, SampleLoadStatus::unreadable) << describeSampleLoadStatus (status);
    EXPECT_TRUE (EmbeddedSamples::encodeSampleAsFlac (file).isEmpty());
}

TEST (SampleLoading, aListOfLabelsCutOffByTheFileEndIsRefusedWithoutReadingOnForever)
{
    // A list of labels whose chunk claims 64 bytes, of which the file holds one label of 12
    juce::MemoryOutputStream out;
    const auto whole = wavWithLyingChunk ("smpl", 36, 0);
    out.write (whole.getData(), whole.getSize());
    out.write ("LIST", 4);
    out.writeInt (64);
    out.write ("adtl", 4);
    out.write ("labl", 4);
    out.writeInt (4);
    out.writeInt (1);

    // The RIFF header claims the list whole
    juce::MemoryBlock bytes (out.getData(), out.getDataSize());
    const auto riffSize = juce::ByteOrder::swapIfBigEndian ((juce::uint32) (whole.getSize() - 8 + 8 + 64));
    bytes.copyFrom (&riffSize, 4, 4);

    const auto folder = std::make_shared<ScratchFolder>();
    const auto file = folder->file ("labels.wav");
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    // Read on a thread of its own, so that a reader that never ends leaves the test all the same (and its
    // thread behind, with what it reads)
    struct Outcome
    {
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
        SampleLoadStatus status = SampleLoadStatus::loaded;
    };

    const auto outcome = std::make_shared<Outcome>();

    std::thread ([outcome, folder, file]
    {
        const auto status = SampleDecoder::decode (file, {}).status;
        const std::lock_guard<std::mutex> guard (outcome->lock);
        outcome->status = status;
        outcome->done = true;
        outcome->ended.notify_all();
    }).detach();

    std::unique_lock<std::mutex> guard (outcome->lock);
    ASSERT_TRUE (outcome->ended.wait_for (guard, std::chrono::seconds (5), [&] { return outcome->done; }))
        << "the reader still reads";
    EXPECT_EQ (outcome->status, SampleLoadStatus::unreadable) << describeSampleLoadStatus (outcome->status);
}

struct PlayableCase
{
    const char* name;
    const char* options;
    const char* effects;
    int length;
    bool audible;
};

std::ostream& operator<< (std::ostream& out, const PlayableCase& row)   { return out << row.name; }

class PlayableFiles : public testing::TestWithParam<PlayableCase> {};

TEST_P (PlayableFiles, loadWhateverTheirLengthOrLevelAndPlay)
{
    ScratchFolder scratch;
    const auto& row = GetParam();
    const auto file = makeSample (scratch.file (row.name), row.options, row.effects);

    const auto result = SampleDecoder::decode (file, {});
    ASSERT_EQ (result.status, SampleLoadStatus::loaded) << describeSampleLoadStatus (result.status);
    EXPECT_EQ (result.sample->length, row.length);
    EXPECT_LE (result.sample->decodedLength, (int) std::ceil (SamplePlayRange::maxPlaySeconds * result.sample->sampleRate));

    VoiceRig rig;
    rig.addSound (makeSoundNode (file.getFullPathName(), flatGated()), file);
    rig.synth.noteOn (1, 60, 1.0f);
    const auto output = rig.render (4800);

    EXPECT_TRUE (rig.voice().isVoiceActive()) << "the note plays on";

    if (row.audible)
        EXPECT_GT (output.getMagnitude (0, 960, 3840), 0.3f);
    else
        EXPECT_EQ (output.getMagnitude (0, 0, 4800), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Files, PlayableFiles, testing::Values (
    PlayableCase { "over-five-minutes.wav", "-r 8000 -c 1 -b 8", "synth 301 sine 440", 301 * 8000, true },
    PlayableCase { "silence.flac", "-r 44100 -c 1 -b 16", "synth 0.5 sine 440 vol 0", 22050, false },
    PlayableCase { "silence.wav", "-r 48000 -c 2 -b 24", "synth 0.5 sine 440 vol 0", 24000, false }));

TEST (SampleLoading, aSoundWithoutSamplePathHasNoSample)
{
    NBSamplerSound::Ptr sound = new NBSamplerSound (makeSoundNode (""), juce::File());
    EXPECT_FALSE (sound->hasSample());
    EXPECT_EQ (sound->getLoadStatus(), SampleLoadStatus::noPath);
}

struct WindowCase
{
    const char* name;
    double sampleStart;
    double lengthRatio;
    int firstFrame;
    int decodedLength;
    int playEnd;
};

std::ostream& operator<< (std::ostream& out, const WindowCase& row)   { return out << row.name; }

class SampleWindows : public testing::TestWithParam<WindowCase> {};

// A 280 s file at 8 kHz: 2240000 frames, of which a window holds at most 15 s, 120000 frames. The fractions
// are exact in float, as the sound keeps them.
TEST_P (SampleWindows, decodeOnlyFifteenSecondsFromTheTrimStart)
{
    ScratchFolder scratch;
    const auto& row = GetParam();
    const auto file = makeSample (scratch.file ("long.flac"), "-r 8000 -c 1 -b 16", "synth 280 sine 440");

    const auto sound = soundFor (file, { { SoundIds::sampleStart, row.sampleStart }, { SoundIds::sampleLengthRatio, row.lengthRatio } });
    ASSERT_TRUE (sound->hasSample()) << describeSampleLoadStatus (sound->getLoadStatus());

    const auto& window = *sound->getSample();
    EXPECT_EQ (sound->getLength(), 2240000);
    EXPECT_EQ (window.length, 2240000);
    EXPECT_EQ (window.firstFrame, row.firstFrame);
    EXPECT_EQ (sound->getWindowStart(), row.firstFrame);
    EXPECT_EQ (window.decodedLength, row.decodedLength);
    EXPECT_EQ (window.audio.getNumSamples(), row.decodedLength + DecodedSample::paddingFrames);
    EXPECT_EQ (window.audio.getMagnitude (0, row.decodedLength, DecodedSample::paddingFrames), 0.0f);
    EXPECT_EQ (sound->getPlayEnd(), row.playEnd);
    EXPECT_TRUE (sound->coversPlayRange());

    // Frame i of the window is frame firstFrame + i of the file, at both ends of the window.
    std::unique_ptr<juce::AudioFormatReader> reader (SampleDecoder::getFormatManager().createReaderFor (file));
    ASSERT_NE (reader, nullptr);
    constexpr int compared = 256;

    for (const auto offset : { 0, row.decodedLength - compared })
    {
        if (offset < 0 || row.decodedLength < compared)
            continue;

        juce::AudioBuffer<float> direct (1, compared);
        ASSERT_TRUE (reader->read (&direct, 0, compared, row.firstFrame + offset, true, false));

        for (int i = 0; i < compared; ++i)
            ASSERT_EQ (window.audio.getSample (0, offset + i), direct.getSample (0, i)) << "window frame " << offset + i;
    }
}

INSTANTIATE_TEST_SUITE_P (Trims, SampleWindows, testing::Values (
    WindowCase { "fromTheStart", 0.0, 1.0, 0, 120000, 120000 },
    WindowCase { "sevenEighthsIn", 0.875, 1.0, 1960000, 120000, 2080000 },
    WindowCase { "halfwayWithAShorterLength", 0.5, 0.53125, 1120000, 120000, 1190000 },
    WindowCase { "nearTheEnd", 0.984375, 1.0, 2205000, 35000, 2240000 },
    WindowCase { "atTheEnd", 1.0, 1.0, 2240000, 0, 2240000 },
    WindowCase { "lengthEndingBeforeTheStart", 0.5, 0.25, 1120000, 120000, 1120000 }));

TEST (SampleLoading, aLengthRatioChangeNeverNeedsAudioOutsideTheWindow)
{
    ScratchFolder scratch;
    const auto file = makeSample (scratch.file ("minute.flac"), "-r 8000 -c 1 -b 16", "synth 60 sine 440");

    const auto fromStart = soundFor (file);
    const auto shortTrim = soundFor (file, { { SoundIds::sampleLengthRatio, 0.1 } });
    const auto fromHalf = soundFor (file, { { SoundIds::sampleStart, 0.5 } });

    EXPECT_EQ (shortTrim->getSample(), fromStart->getSample()) << "one trim start, one window";
    EXPECT_EQ (shortTrim->getPlayEnd(), 48000);
    EXPECT_EQ (fromHalf->getPlayEnd(), 360000);

    for (const auto ratio : { 0.0f, 0.1f, 0.55f, 0.75f, 1.0f })
    {
        EXPECT_TRUE (fromStart->canApplyInPlace (SoundIds::sampleLengthRatio, ratio)) << ratio;
        EXPECT_TRUE (fromHalf->canApplyInPlace (SoundIds::sampleLengthRatio, ratio)) << ratio;
    }
}

TEST (SampleLoading, aTrimMovedPastTheDecodedPartAsksForARebuild)
{
    ScratchFolder scratch;
    const auto file = makeSample (scratch.file ("minute.wav"), "-r 8000 -c 1 -b 16", "synth 60 sine 440");
    const auto sound = soundFor (file);

    EXPECT_TRUE (sound->coversPlayRange());
    sound->setParameter (SoundIds::sampleStart, 0.9f);
    EXPECT_FALSE (sound->coversPlayRange());
    EXPECT_LE (sound->getPlayEnd(), sound->getSample()->decodedLength);
}

TEST (DecodedSampleCache, soundsOfOneFileShareOneDecodedCopy)
{
    ScratchFolder scratch;
    const auto file = makeSample (scratch.file ("shared.wav"), "-r 44100 -c 2 -b 16", "synth 0.5 sine 440");

    auto first = soundFor (file);
    auto second = soundFor (file, { { SoundIds::gainDb, -6.0 } });

    ASSERT_TRUE (first->hasSample());
    EXPECT_EQ (first->getSample(), second->getSample());

    const auto key = DecodedSampleCache::makeKey (file);
    EXPECT_TRUE (key.startsWith (file.getFullPathName() + "|"));
    EXPECT_TRUE (key.endsWith ("|" + juce::String (file.getSize())));
    EXPECT_NE (DecodedSampleCache::getInstance().find (key, {}), nullptr);

    first = nullptr;
    second = nullptr;
    EXPECT_EQ (DecodedSampleCache::getInstance().find (key, {}), nullptr);
}

TEST (DecodedSampleCache, soundsShareAWindowOnlyWhenTheirTrimsStartOnTheSameFrame)
{
    ScratchFolder scratch;
    const auto file = makeSample (scratch.file ("minute.wav"), "-r 8000 -c 1 -b 16", "synth 60 sine 440");
    const auto key = DecodedSampleCache::makeKey (file);

    const auto half = soundFor (file, { { SoundIds::sampleStart, 0.5 } });
    const auto halfShorter = soundFor (file, { { SoundIds::sampleStart, 0.5 }, { SoundIds::sampleLengthRatio, 0.6 } });
    const auto halfAndABit = soundFor (file, { { SoundIds::sampleStart, 0.5000001 } }); // still frame 240000
    auto quarter = soundFor (file, { { SoundIds::sampleStart, 0.25 } });

    ASSERT_TRUE (half->hasSample() && quarter->hasSample());
    EXPECT_EQ (halfShorter->getSample(), half->getSample());
    EXPECT_EQ (halfAndABit->getSample(), half->getSample());
    EXPECT_NE (quarter->getSample(), half->getSample());
    EXPECT_EQ (half->getSample()->firstFrame, 240000);
    EXPECT_EQ (quarter->getSample()->firstFrame, 120000);

    EXPECT_EQ (DecodedSampleCache::getInstance().find (key, { 0.5, 1.0 }).get(), half->getSample());
    EXPECT_EQ (DecodedSampleCache::getInstance().find (key, { 0.25, 0.3 }).get(), quarter->getSample());
    EXPECT_EQ (DecodedSampleCache::getInstance().find (key, { 0.75, 1.0 }), nullptr);
    EXPECT_EQ (DecodedSampleCache::getInstance().find (key, {}), nullptr);

    quarter = nullptr;
    EXPECT_EQ (DecodedSampleCache::getInstance().find (key, { 0.25, 1.0 }), nullptr);
    EXPECT_EQ (DecodedSampleCache::getInstance().find (key, { 0.5, 1.0 }).get(), half->getSample());
}

TEST (DecodedSampleCache, decodesAFileAgainOnceItIsRewritten)
{
    ScratchFolder scratch;
    const auto file = makeSample (scratch.file ("rewritten.wav"), "-r 44100 -c 1 -b 16", "synth 0.5 sine 440");
    const auto before = soundFor (file);
    ASSERT_TRUE (before->hasSample());

    makeSample (file, "-r 44100 -c 1 -b 16", "synth 0.25 sine 880");
    const auto after = soundFor (file);

    ASSERT_TRUE (after->hasSample());
    EXPECT_NE (after->getSample(), before->getSample());
    EXPECT_EQ (after->getLength(), 11025);
    EXPECT_EQ (before->getLength(), 22050);
}

TEST (DecodedSampleCache, aRewriteOfTheSameSizeWithinASecondStillGetsANewKey)
{
    ScratchFolder scratch;
    const auto file = makeSample (scratch.file ("same-size.wav"), "-r 44100 -c 1 -b 16", "synth 0.5 sine 440");
    const auto before = DecodedSampleCache::makeKey (file);

    juce::Thread::sleep (20);
    makeSample (file, "-r 44100 -c 1 -b 16", "synth 0.5 sine 880");

    EXPECT_NE (DecodedSampleCache::makeKey (file), before);
}

struct InPlaceCase
{
    const char* name;
    double builtStart;
    double builtRatio;
    juce::Identifier property;
    float value;
    bool inPlace;
};

std::ostream& operator<< (std::ostream& out, const InPlaceCase& row)   { return out << row.name; }

class SoundInPlaceChanges : public testing::TestWithParam<InPlaceCase> {};

// A 60 s file at 8 kHz: 480000 frames. Built from half way, a sound holds the window [240000, 360000).
TEST_P (SoundInPlaceChanges, needARebuildOnlyWhenTheyPlayAudioOutsideTheWindow)
{
    ScratchFolder scratch;
    const auto& row = GetParam();
    const auto file = makeSample (scratch.file ("minute.wav"), "-r 8000 -c 1 -b 16", "synth 60 sine 440");
    const auto sound = soundFor (file, { { SoundIds::sampleStart, row.builtStart }, { SoundIds::sampleLengthRatio, row.builtRatio } });
    ASSERT_TRUE (sound->hasSample());

    const auto before = sound->state.createCopy();
    EXPECT_EQ (sound->canApplyInPlace (row.property, row.value), row.inPlace);
    EXPECT_TRUE (sound->state.isEquivalentTo (before)) << "asking changes nothing";

    // Applied all the same, the sound agrees with its answer.
    sound->setParameter (row.property, row.value);
    EXPECT_EQ (sound->coversPlayRange(), row.inPlace);
}

INSTANTIATE_TEST_SUITE_P (Changes, SoundInPlaceChanges, testing::Values (
    InPlaceCase { "sameStart", 0.5, 1.0, SoundIds::sampleStart, 0.5f, true },
    InPlaceCase { "laterStartPlaysPastTheWindow", 0.5, 1.0, SoundIds::sampleStart, 0.55f, false },
    InPlaceCase { "earlierStartBeforeTheWindow", 0.5, 1.0, SoundIds::sampleStart, 0.45f, false },
    InPlaceCase { "startFromTheFileStart", 0.0, 1.0, SoundIds::sampleStart, 0.1f, false },
    InPlaceCase { "laterStartWithinAShortLength", 0.5, 0.7, SoundIds::sampleStart, 0.55f, true },
    InPlaceCase { "laterStartInAWindowThatReachesTheFileEnd", 0.9, 1.0, SoundIds::sampleStart, 0.95f, true },
    InPlaceCase { "nothingLeftToPlay", 0.5, 1.0, SoundIds::sampleStart, 1.0f, true },
    InPlaceCase { "longerLength", 0.5, 0.6, SoundIds::sampleLengthRatio, 1.0f, true },
    InPlaceCase { "lengthEndingBeforeTheStart", 0.5, 1.0, SoundIds::sampleLengthRatio, 0.1f, true },
    InPlaceCase { "shorterLengthMakesRoomForALaterStart", 0.5, 1.0, SoundIds::sampleLengthRatio, 0.7f, true },
    InPlaceCase { "gain", 0.5, 1.0, SoundIds::gainDb, -6.0f, true },
    InPlaceCase { "loop", 0.5, 1.0, SoundIds::loopEnabled, 1.0f, true }));

TEST (NBSamplerSound, aNewStartIsJudgedWithTheLengthAppliedBefore)
{
    ScratchFolder scratch;
    const auto file = makeSample (scratch.file ("minute.wav"), "-r 8000 -c 1 -b 16", "synth 60 sine 440");
    const auto sound = soundFor (file, { { SoundIds::sampleStart, 0.5 } });

    EXPECT_FALSE (sound->canApplyInPlace (SoundIds::sampleStart, 0.55f));
    sound->setParameter (SoundIds::sampleLengthRatio, 0.7f);
    EXPECT_TRUE (sound->canApplyInPlace (SoundIds::sampleStart, 0.55f));
}

struct WindowClampCase
{
    const char* name;
    float sampleStart;
    double trimStart;
    int playEnd;
};

std::ostream& operator<< (std::ostream& out, const WindowClampCase& row)   { return out << row.name; }

class TrimsMovedWhilePlaying : public testing::TestWithParam<WindowClampCase> {};

// A macro moves the trim start on the audio thread of a sound that holds [30000, 45000) of a 60 s ramp at
// 1 kHz (60000 frames; 15 s are 15000 frames): what plays is cut to the window.
TEST_P (TrimsMovedWhilePlaying, playOnlyWhatTheWindowHolds)
{
    ScratchFolder scratch;
    const auto& row = GetParam();
    constexpr int length = 60000;
    const auto rampAt = [] (double frame) { return 0.1f + 0.8f * (float) (frame / length); };

    juce::AudioBuffer<float> ramp (1, length);

    for (int i = 0; i < length; ++i)
        ramp.setSample (0, i, rampAt (i));

    const auto file = scratch.file ("ramp.wav");
    writeWav (file, ramp, 1000.0);

    VoiceRig rig;
    const auto sound = rig.addSound (makeSoundNode (file.getFullPathName(), flatGated ({ { SoundIds::sampleStart, 0.5 },
                                                                                        { SoundIds::playbackRootNote, 0.0 } })), file);
    ASSERT_EQ (sound->getWindowStart(), 30000);

    sound->setParameterValue (NBSamplerSound::Parameter::sampleStart, row.sampleStart);
    EXPECT_DOUBLE_EQ (sound->getTrimStart(), row.trimStart);
    EXPECT_EQ (sound->getPlayEnd(), row.playEnd);

    // 127 semitones over the root at 1 kHz into 48 kHz: about 32 frames a sample, so the note runs through
    // the whole window within the render.
    rig.synth.noteOn (1, 127, 1.0f);
    const auto output = rig.render (480);

    EXPECT_FALSE (rig.voice().isVoiceActive());
    EXPECT_FLOAT_EQ (rig.voice().startPositionFraction.load(), (float) (row.trimStart / length));
    EXPECT_GE (rig.voice().getPosition(), 30000.0);
    EXPECT_LE (rig.voice().getPosition(), 45000.0 + 32.0);

    for (int i = 0; i < output.getNumSamples(); ++i)
        ASSERT_LE (std::abs (output.getSample (0, i)), rampAt (row.playEnd + 1)) << i;
}

INSTANTIATE_TEST_SUITE_P (Trims, TrimsMovedWhilePlaying, testing::Values (
    WindowClampCase { "asBuilt", 0.5f, 30000.0, 45000 },
    WindowClampCase { "laterInside", 0.625f, 37500.0, 45000 },
    WindowClampCase { "beforeTheWindow", 0.125f, 30000.0, 30000 },
    WindowClampCase { "afterTheWindow", 0.875f, 45000.0, 45000 }));

TEST (NBSamplerSound, playsOnlyTheNotesOfItsRange)
{
    ScratchFolder scratch;
    const auto file = makeSample (scratch.file ("range.wav"), "-r 44100 -c 1 -b 16", "synth 0.1 sine 440");

    const auto ranged = soundFor (file, { { SoundIds::minNote, 36 }, { SoundIds::maxNote, 38 } });
    EXPECT_FALSE (ranged->appliesToNote (35));
    EXPECT_TRUE (ranged->appliesToNote (36));
    EXPECT_TRUE (ranged->appliesToNote (38));
    EXPECT_FALSE (ranged->appliesToNote (39));
    EXPECT_TRUE (ranged->appliesToChannel (16));

    const auto inverted = soundFor (file, { { SoundIds::minNote, 40 }, { SoundIds::maxNote, 39 } });

    for (int note = 0; note < 128; ++note)
        EXPECT_FALSE (inverted->appliesToNote (note)) << note;
}

TEST (NBSamplerSound, readsItsCutListLeniently)
{
    ScratchFolder scratch;
    const auto file = makeSample (scratch.file ("cuts.wav"), "-r 44100 -c 1 -b 16", "synth 0.1 sine 440");
    const auto sound = soundFor (file, { { SoundIds::cuts, " 3, ,5,abc,-2," } });

    EXPECT_EQ (sound->getCuts(), juce::Array<int> ({ 3, 5, 0, -2 }));
    EXPECT_TRUE (sound->cutsSound (5));
    EXPECT_FALSE (sound->cutsSound (4));

    sound->setCuts ("");
    EXPECT_TRUE (sound->getCuts().isEmpty());
    EXPECT_FALSE (sound->cutsSound (3));
}

TEST (NBSamplerSound, setParameterKnowsSwitchesChoicesAndCurves)
{
    ScratchFolder scratch;
    const auto file = makeSample (scratch.file ("params.wav"), "-r 44100 -c 1 -b 16", "synth 0.1 sine 440");
    const auto sound = soundFor (file);

    sound->setParameter (SoundIds::loopEnabled, std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE (sound->isOn (NBSamplerSound::Parameter::loopEnabled));
    EXPECT_TRUE ((bool) sound->state[SoundIds::loopEnabled]);

    sound->setParameter (SoundIds::filterType, 1.9f);
    EXPECT_EQ (sound->getValue (NBSamplerSound::Parameter::filterType), 1.0f);
    EXPECT_EQ ((int) sound->state[SoundIds::filterType], 1);

    sound->setParameter (SoundIds::gainAttack, 250.0f);
    EXPECT_FLOAT_EQ (sound->getGainEnvelope().attack, 0.25f);

    sound->setParameter (SoundIds::pitchHoldTilt, 0.5f);
    EXPECT_FLOAT_EQ (sound->getPitchEnvelope().holdTilt, 0.5f);
    EXPECT_TRUE (sound->state[SoundIds::pitchHoldTilt].isDouble());

    sound->setParameter (SoundIds::gainEnvTrigger, 0.0f);
    EXPECT_FALSE (sound->getGainEnvelope().oneShot);

    sound->setParameter (SoundIds::chokeReleaseTime, 40.0f);
    EXPECT_FLOAT_EQ (sound->getChokeEnvelope().release, 0.04f);
    EXPECT_FLOAT_EQ (sound->getChokeEnvelope().attack, 0.001f);

    const auto before = sound->state.createCopy();
    sound->setParameter (juce::Identifier ("unknownThing"), 3.0f);
    EXPECT_TRUE (sound->state.isEquivalentTo (before));
}
