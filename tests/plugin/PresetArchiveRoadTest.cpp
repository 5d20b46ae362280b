// A preset shared between two users: saved and exported as a preset archive by one processor, imported by a
// processor of another HOME, whose playground then plays the first user's own sample from its own library.

#include "InstrumentTestSupport.h"

#include <core/MapLookups.h>

using namespace instrument_test;

namespace
{
    /** One user's folders: the roots of the application folders point into a HOME of its own */
    void useHome (const juce::File& home)
    {
        ApplicationFolders::Roots roots;
        roots.userApplicationData = home.getChildFile (".config");
        roots.commonApplicationData = home.getChildFile ("common");
        roots.readSetting = [] (const juce::String&) { return juce::String(); };
        ApplicationFolders::setRootsForTesting (roots);
    }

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
    const auto archive = world.file ("shared/Groove.tavopreset");
    ASSERT_TRUE (archive.getParentDirectory().createDirectory());

    // The first user: an instrument playing a sample of their own library, saved and exported
    useHome (first);
    const auto userSample = ApplicationFolders::getImportedSamplesFolder().getChildFile ("Claps/My Clap.wav");
    ASSERT_TRUE (userSample.getParentDirectory().createDirectory());
    juce::AudioBuffer<float> audio (1, 4800);

    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, 0.5f * std::sin (0.05f * (float) i) * std::exp (-0.001f * (float) i));

    sampler_test::writeWav (userSample, audio, sampleRate);
    const auto original = readSamples (userSample);
    ASSERT_FALSE (original.empty());

    {
        PluginProcessor processor;
        processor.prepareToPlay (sampleRate, 480);
        juce::ValueTree kit (SoundIds::KIT);
        kit.appendChild (node (SoundIds::SOUND, { { SoundIds::soundId, 1 }, { SoundIds::minNote, 0 }, { SoundIds::maxNote, 0 },
                                                  { SoundIds::samplePath, "USER_LIB/Claps/My Clap.wav" } }), nullptr);
        addPlugin (processor, { makeInstrument ("inst_1", kit, { { 1, 0, { 0 }, 0.4f, 0.4f } }, { { ids::name, "Clapper" } }) });

        const auto saved = processor.makePresetPath ("Groove");
        ASSERT_TRUE (processor.savePreset (saved, { "SHARED" }));
        ASSERT_TRUE (processor.exportPresetArchive (saved, archive));
    }

    ASSERT_TRUE (archive.existsAsFile());

    // The second user has never seen the sample
    useHome (second);
    ASSERT_FALSE (ApplicationFolders::getImportedSamplesFolder().getChildFile ("Claps/My Clap.wav").exists());

    {
        PluginProcessor processor;
        processor.prepareToPlay (sampleRate, 480);
        processor.addOwnPlugin (node (ids::PLUGIN, { { ids::pluginId, 0 } }));

        const auto imported = processor.importPresetFile (archive);
        ASSERT_TRUE (imported.existsAsFile());
        EXPECT_TRUE (imported.isAChildOf (ApplicationFolders::getUserPresetsFolder()));
        ASSERT_TRUE (processor.selectPreset (imported));

        const auto soundSource = ::findSoundSource (processor.getOwnPlugin().getChildWithName (ids::GROUP));
        EXPECT_EQ (soundSource.getProperty (ids::name).toString(), "Clapper");
        const auto path = soundSource.getChildWithName (SoundIds::KIT).getChild (0).getProperty (SoundIds::samplePath).toString();
        const auto file = ApplicationFolders::resolveSessionSamplePath (path, {});

        // The sample lies in the second user's library, and sounds as the first user's did
        EXPECT_TRUE (file.isAChildOf (ApplicationFolders::getImportedSamplesFolder())) << path << " -> " << file.getFullPathName();
        EXPECT_FALSE (file.isAChildOf (first)) << file.getFullPathName();
        // (a float sample travels as 24-bit FLAC: equal to a 24-bit step)
        const auto received = readSamples (file);
        ASSERT_EQ (received.size(), original.size()) << path;

        for (size_t i = 0; i < original.size(); ++i)
            ASSERT_NEAR (received[i], original[i], 1.0e-6f) << i;
    }

    ApplicationFolders::setRootsForTesting (std::nullopt);
}
