#include "SamplerTestSupport.h"

#include <core/DecodedSampleCache.h>
#include <core/SampleDecoder.h>

#include <limits>
#include <ostream>

#include <sys/stat.h>

using namespace sampler_test;

namespace
{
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
    else if (name == "over five minutes")
    {
        file = makeSample (scratch.file ("long.wav"), "-r 8000 -c 1 -b 8", "synth 301 sine 440");
    }
    else if (name == "silence")
    {
        file = makeSample (scratch.file ("silence.flac"), "-r 44100 -c 1 -b 16", "synth 0.5 sine 440 vol 0");
    }

    const auto result = SampleDecoder::decode (file, {});

    EXPECT_EQ (result.status, row.expected) << describeSampleLoadStatus (result.status);
    EXPECT_EQ (result.sample, nullptr);
    EXPECT_FALSE (describeSampleLoadStatus (result.status).isEmpty());

    const auto sound = soundFor (file);
    EXPECT_FALSE (sound->hasSample());
    EXPECT_EQ (sound->getLoadStatus(), row.expected);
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
    RefusalCase { "over five minutes", SampleLoadStatus::tooLong },
    RefusalCase { "silence", SampleLoadStatus::silent }));

TEST (SampleLoading, aSoundWithoutSamplePathHasNoSample)
{
    NBSamplerSound::Ptr sound = new NBSamplerSound (makeSoundNode (""), juce::File());
    EXPECT_FALSE (sound->hasSample());
    EXPECT_EQ (sound->getLoadStatus(), SampleLoadStatus::noPath);
}

TEST (SampleLoading, decodesOnlyTheFifteenSecondsAfterTheTrimStart)
{
    ScratchFolder scratch;
    const auto file = makeSample (scratch.file ("minute.flac"), "-r 8000 -c 1 -b 16", "synth 60 sine 440");

    const auto fromStart = soundFor (file);
    ASSERT_TRUE (fromStart->hasSample());
    EXPECT_EQ (fromStart->getLength(), 480000);
    EXPECT_EQ (fromStart->getSample()->decodedLength, 15 * 8000 + 4);
    EXPECT_EQ (fromStart->getPlayEnd(), 15 * 8000);

    const auto fromHalf = soundFor (file, { { SoundIds::sampleStart, 0.5 } });
    ASSERT_TRUE (fromHalf->hasSample());
    EXPECT_EQ (fromHalf->getSample()->decodedLength, 45 * 8000 + 4);
    EXPECT_EQ (fromHalf->getPlayEnd(), 45 * 8000);

    const auto shortTrim = soundFor (file, { { SoundIds::sampleLengthRatio, 0.1 } });
    EXPECT_EQ (shortTrim->getPlayEnd(), 48000);
    EXPECT_EQ (shortTrim->getSample(), fromHalf->getSample());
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
