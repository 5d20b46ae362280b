// The host's state chunk: plain XML text in its fixed shape, what a restore gives back (and from which thread it
// runs), the samples it writes, and a start-up preset that never replaces a restored project.

#include "ProcessorTestSupport.h"

#include <core/Constants.h>
#include <core/Identifiers.h>

#include <juce_cryptography/juce_cryptography.h>

#include <atomic>
#include <cmath>
#include <iterator>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

using namespace processor_test;

namespace
{
    constexpr int sessionWaitMs = 5000;

    juce::MemoryBlock chunkOf (PluginProcessor& processor)
    {
        juce::MemoryBlock chunk;
        processor.getStateInformation (chunk);
        return chunk;
    }

    juce::MemoryBlock plainChunk (const juce::ValueTree& state)
    {
        const auto text = state.createXml()->toString();
        return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
    }

    juce::MemoryBlock wrappedChunk (const juce::ValueTree& state)
    {
        juce::MemoryBlock chunk;
        juce::AudioProcessor::copyXmlToBinary (*state.createXml(), chunk);
        return chunk;
    }

    constexpr int xmlHeaderMagic = 0x21324356;     // "VC2!", the framework's header of an XML chunk

    /** Any text in the framework's binary header, as copyXmlToBinary writes it: magic, length, text and a 0 */
    juce::MemoryBlock wrappedText (const juce::String& text)
    {
        juce::MemoryOutputStream out;
        out.writeInt (xmlHeaderMagic);
        out.writeInt ((int) text.getNumBytesAsUTF8());
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    void restore (PluginProcessor& processor, const juce::MemoryBlock& chunk)
    {
        processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    }

    juce::ValueTree savedState (std::initializer_list<std::pair<juce::Identifier, juce::var>> properties)
    {
        auto state = node (StateIds::TAVO, properties);
        auto devices = node (DeviceIds::KNOWN_DEVICES);
        devices.appendChild (node (DeviceIds::KNOWN_DEVICE, { { DeviceIds::peerUuid, juce::String::repeatedString ("ab", 16) },
                                                               { DeviceIds::name, "Tablet" }, { DeviceIds::via, "GLIMMERDOVE on studio" } }),
                             nullptr);
        state.appendChild (devices, nullptr);
        return state;
    }

    juce::ValueTree embeddedSample (const juce::String& key, const juce::MemoryBlock& bytes)
    {
        return node (PresetFileIds::SAMPLE, { { PresetFileIds::key, key }, { PresetFileIds::data, juce::var (bytes) } });
    }

    juce::File writePreset (const juce::File& folder, const juce::String& name)
    {
        auto preset = node (StateIds::TAVO, { { StateIds::presetVersion, 1 } });
        const auto file = folder.getChildFile (name + Constants::presetExtension);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (preset.createXml()->toString());
        return file;
    }
}

TEST (HostStateTest, theChunkIsPlainXmlTextWithTheSavedPartsInTheirOrderAndNoSurface)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    ProcessorWorld world;
    const auto sample = sampler_test::makeSample (world.file ("user kick.wav"), "-r 48000 -c 1 -b 16", "synth 0.05 sine 100");
    PluginProcessor processor;
    processor.prepareToPlay (sampleRate, 512);
    ASSERT_TRUE (addInstruments (processor, { { "inst_1", gatedKit (sample) } }));
    processor.getStateTree().appendChild (node (StateIds::SURFACE), nullptr);

    const auto preset = writePreset (ApplicationFolders::getUserPresetsFolder(), "Groove");
    processor.refreshPresetList();
    processor.selectedPreset.assign (preset.getFullPathName());
    processor.setDirty (true);

    const auto chunk = chunkOf (processor);
    const auto text = chunk.toString();

    // Text alone: no terminating zero, no header, the framework's declaration and line ends
    EXPECT_EQ (std::memchr (chunk.getData(), 0, chunk.getSize()), nullptr);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << text.substring (0, 60);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) chunk.getData(), (int) chunk.getSize()), text);

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    ASSERT_TRUE (xml->hasTagName ("TAVO"));

    juce::StringArray attributes;

    for (int i = 0; i < xml->getNumAttributes(); ++i)
        attributes.add (xml->getAttributeName (i));

    EXPECT_EQ (attributes.joinIntoString (","), "pluginVersion,presetVersion,selectedPreset,presetIsDirty,bpm");
    EXPECT_EQ (xml->getStringAttribute ("pluginVersion"), "1.0.1");
    EXPECT_EQ (xml->getStringAttribute ("selectedPreset"), "Groove.preset");
    EXPECT_TRUE (xml->getBoolAttribute ("presetIsDirty"));

    juce::StringArray children;

    for (auto* child : xml->getChildIterator())
        children.add (child->getTagName());

    // The instrument's sample lies outside both libraries: the project carries it
    EXPECT_EQ (children.joinIntoString (","), "SYSTEMIC_PROCESSOR,EMBEDDED_SAMPLES,KNOWN_DEVICES");
    // Its bytes as standard base64 text: FLAC, as the project keeps it
    const auto* carried = xml->getChildByName ("EMBEDDED_SAMPLES")->getChildByName ("SAMPLE");
    ASSERT_NE (carried, nullptr);
    EXPECT_EQ (xml->getChildByName ("EMBEDDED_SAMPLES")->getNumChildElements(), 1);
    juce::MemoryOutputStream flac;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (flac, carried->getStringAttribute ("data")));
    EXPECT_EQ (flac.getMemoryBlock().toString().substring (0, 4), "fLaC");

    // A new instance opening the project writes the sample back under its key
    ProcessorWorld elsewhere;
    PluginProcessor reopened;
    restore (reopened, chunk);
    EXPECT_TRUE (ApplicationFolders::getSessionSamplesFolder().getChildFile (carried->getStringAttribute ("key")).existsAsFile());
}

TEST (HostStateTest, aSampleFileThatDoesNotPlayIsNotCarriedAsWhatItsReaderMakesUp)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    ProcessorWorld world;
    const auto whole = sampler_test::makeSample (world.file ("whole.wav"), "-r 48000 -c 1 -b 16", "synth 0.05 sine 100");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (whole.loadFileAsData (bytes));

    // The data chunk's size stands in bytes 40..43 of a plain 16-bit WAV file
    auto claimingMore = bytes;
    ASSERT_EQ (juce::String::fromUTF8 (static_cast<const char*> (claimingMore.getData()) + 36, 4), "data");
    const juce::uint32 claimedBytes = 200000000;

    for (int i = 0; i < 4; ++i)
        static_cast<juce::uint8*> (claimingMore.getData())[40 + i] = (juce::uint8) (claimedBytes >> (8 * i));

    // The sample size stands in bytes 34..35, after the frame size in bytes 32..33
    const auto ofSampleSize = [&bytes] (int bits)
    {
        auto changed = bytes;
        auto* header = static_cast<juce::uint8*> (changed.getData());
        header[32] = (juce::uint8) ((bits + 7) / 8);
        header[34] = (juce::uint8) bits;
        return changed;
    };

    struct Case { const char* name; juce::MemoryBlock bytes; };
    const Case cases[] = {
        { "a file cut in half", juce::MemoryBlock (bytes.getData(), bytes.getSize() / 2) },
        { "a header that claims 200 MB of a file of a few kB", claimingMore },
        { "12-bit samples", ofSampleSize (12) },
        { "20-bit samples", ofSampleSize (20) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto cut = world.file ("cut.wav");
        ASSERT_TRUE (cut.replaceWithData (c.bytes.getData(), c.bytes.getSize()));

        // The instrument plays its whole sample; the other one is refused and makes no sound
        auto kit = gatedKit (whole);
        kit.appendChild (sampler_test::makeSoundNode (cut.getFullPathName(), { { SoundIds::minNote, 61 }, { SoundIds::maxNote, 61 } }),
                         nullptr);
        PluginProcessor processor;
        processor.prepareToPlay (sampleRate, 512);
        ASSERT_TRUE (addInstruments (processor, { { "inst_1", kit } }));
        ASSERT_EQ (processor.findInstrumentEngine ("inst_1")->getSoundsByChild()[1], nullptr);

        const auto xml = juce::parseXML (chunkOf (processor).toString());
        ASSERT_NE (xml, nullptr);

        // Only the whole sample is carried, not the other one as its reader makes it up: a cut-off file padded
        // out with silence (the claimed 200 MB took a second to encode, and a larger claim takes longer), a
        // sample size the reader does not know as the memory its buffer held before. It keeps its path
        const auto* carried = xml->getChildByName ("EMBEDDED_SAMPLES");
        ASSERT_NE (carried, nullptr);
        EXPECT_EQ (carried->getNumChildElements(), 1);
        EXPECT_TRUE (xml->toString().contains (cut.getFullPathName().replace ("&", "&amp;")));
    }
}

TEST (HostStateTest, aFloatSampleIsCarriedAsItPlaysWhereItsValuesAreNoNumbers)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    ProcessorWorld world;

    // A damaged float file: a level, then stretches of infinities and of values that are no numbers
    constexpr int stretch = 1200;
    const float values[] = { 0.5f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN(), -0.25f };
    juce::AudioBuffer<float> audio (2, stretch * (int) std::size (values));

    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (c, i, values[i / stretch]);

    const auto damaged = world.file ("damaged float.wav");
    sampler_test::writeWav (damaged, audio, sampleRate);

    PluginProcessor processor;
    processor.prepareToPlay (sampleRate, 512);
    ASSERT_TRUE (addInstruments (processor, { { "inst_1", gatedKit (damaged) } }));
    const auto* played = processor.findInstrumentEngine ("inst_1")->getSoundsByChild()[0]->getSample();
    ASSERT_NE (played, nullptr);
    ASSERT_EQ (played->decodedLength, audio.getNumSamples());

    const auto xml = juce::parseXML (chunkOf (processor).toString());
    ASSERT_NE (xml, nullptr);
    const auto* carried = xml->getChildByName ("EMBEDDED_SAMPLES");
    ASSERT_NE (carried, nullptr);
    ASSERT_EQ (carried->getNumChildElements(), 1);
    juce::MemoryOutputStream flac;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (flac, carried->getChildElement (0)->getStringAttribute ("data")));

    juce::FlacAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::MemoryInputStream (flac.getMemoryBlock(), true), true));
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->lengthInSamples, audio.getNumSamples());
    juce::AudioBuffer<float> reopened (2, audio.getNumSamples());
    ASSERT_TRUE (reader->read (&reopened, 0, reopened.getNumSamples(), 0, true, true));

    // What the project brings back plays as the sample played: silent where it is no number, not at full scale
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < audio.getNumSamples(); i += stretch / 4)
            EXPECT_NEAR (reopened.getSample (c, i), played->audio.getSample (c, i), 1.0e-6f) << "channel " << c << ", frame " << i;
}

TEST (HostStateTest, aChunkGivesBackTempoClampedSelectionDirtyFlagAndKnownDevicesInEitherForm)
{
    struct Case
    {
        double savedBpm;
        double restoredBpm;
        bool wrapped;
    };

    TAVO_REQUIRE_PRIVATE_NETWORK();

    for (const auto& c : { Case { 10.0, 20.0, false }, Case { 97.25, 97.25, true }, Case { 1000.0, 400.0, true } })
    {
        SCOPED_TRACE (c.savedBpm);
        ProcessorWorld world;
        writePreset (ApplicationFolders::getUserPresetsFolder(), "Groove");
        PluginProcessor processor;

        const auto state = savedState ({ { KitPadIds::bpm, c.savedBpm }, { StateIds::selectedPreset, "Groove.preset" },
                                         { StateIds::presetIsDirty, true } });
        restore (processor, c.wrapped ? wrappedChunk (state) : plainChunk (state));

        EXPECT_DOUBLE_EQ (processor.getDefaultTempo(), c.restoredBpm);
        ASSERT_TRUE (processor.getSelectedPreset().has_value());
        EXPECT_EQ (processor.getSelectedPreset()->getFileName(), "Groove.preset");
        EXPECT_TRUE (processor.isDirty());

        const auto known = processor.getKnownDevices();
        ASSERT_EQ (known.size(), 1u);
        EXPECT_EQ (known[0].name, "Tablet");
        EXPECT_EQ (known[0].via, "GLIMMERDOVE on studio");
        EXPECT_FALSE (known[0].connected);

        // A project saved without a selection selects nothing; anything that is no XML restores only that
        restore (processor, plainChunk (savedState ({ { KitPadIds::bpm, 130.0 } })));
        EXPECT_FALSE (processor.getSelectedPreset().has_value());
        EXPECT_FALSE (processor.isDirty());

        processor.selectedPreset.assign (world.file ("x").getFullPathName());
        const juce::String garbage ("not a chunk");
        processor.setStateInformation (garbage.toRawUTF8(), (int) garbage.getNumBytesAsUTF8());
        EXPECT_FALSE (processor.getSelectedPreset().has_value());
        EXPECT_DOUBLE_EQ (processor.getDefaultTempo(), 130.0);
    }
}

// The state of another instance, or a project from another computer, given to an instance that has a preset of
// its own selected: the selection is the chunk's, and a preset this computer lacks leaves none, never the one the
// instance showed before above a playground that is not that preset's, nor that one's name in the next save
TEST (HostStateTest, aChunkWhosePresetIsNotHereLeavesNoSelectionOfThePresetShownBefore)
{
    struct Case
    {
        const char* savedPreset;
        bool savedDirty;
        std::optional<juce::String> expectedSelection;
    };

    TAVO_REQUIRE_PRIVATE_NETWORK();

    for (const auto& c : { Case { "Fills.preset", true, "Fills.preset" }, Case { "Elsewhere.preset", false, std::nullopt },
                           Case { "Elsewhere.preset", true, std::nullopt } })
    {
        SCOPED_TRACE (juce::String (c.savedPreset) + (c.savedDirty ? " (edited)" : ""));
        ProcessorWorld world;
        const auto groove = writePreset (ApplicationFolders::getUserPresetsFolder(), "Groove");
        writePreset (ApplicationFolders::getUserPresetsFolder(), "Fills");
        PluginProcessor processor;
        processor.refreshPresetList();
        processor.selectedPreset.assign (groove.getFullPathName());

        restore (processor, plainChunk (savedState ({ { StateIds::selectedPreset, c.savedPreset },
                                                      { StateIds::presetIsDirty, c.savedDirty } })));

        const auto selected = processor.getSelectedPreset();
        EXPECT_EQ (selected.has_value() ? std::optional<juce::String> (selected->getFileName()) : std::nullopt, c.expectedSelection)
            << "selected: " << (selected.has_value() ? selected->getFileName() : juce::String ("nothing"));
        EXPECT_EQ (processor.isDirty(), c.expectedSelection.has_value() && c.savedDirty);

        // Saved again, the project still names the preset it came with, for the computer that has it
        const auto saved = juce::parseXML (chunkOf (processor).toString());
        ASSERT_NE (saved, nullptr);
        EXPECT_EQ (saved->getStringAttribute ("selectedPreset"), juce::String (c.savedPreset));
    }
}

TEST (HostStateTest, aProjectSavedAgainBeforeTheHostPlaysKeepsItsTempoAndOnceItPlaysTakesTheHosts)
{
    // A host that opens a project and saves it again with its audio off, or with the track switched off, calls
    // no block in between
    struct HostTempo : public juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (128.0);
            return info;
        }
    };

    TAVO_REQUIRE_PRIVATE_NETWORK();

    for (const auto& [restored, saved] : { std::pair { 90.0, 90.0 }, std::pair { 1000.0, 400.0 }, std::pair { 10.0, 20.0 } })
    {
        SCOPED_TRACE (restored);
        ProcessorWorld world;
        PluginProcessor processor;
        processor.prepareToPlay (sampleRate, 512);
        restore (processor, plainChunk (savedState ({ { KitPadIds::bpm, restored } })));

        const auto savedBpm = [&] { return juce::parseXML (chunkOf (processor).toString())->getDoubleAttribute ("bpm"); };
        EXPECT_DOUBLE_EQ (savedBpm(), saved);

        HostTempo host;
        processor.setPlayHead (&host);
        juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), 512);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        EXPECT_DOUBLE_EQ (savedBpm(), 128.0);
        processor.setPlayHead (nullptr);
    }
}

TEST (HostStateTest, aChunkThatEndsInsideACharacterReferenceRestoresNothing)
{
    // The framework's XML reader went past the end of such a text, into the memory after it
    TAVO_REQUIRE_PRIVATE_NETWORK();
    ProcessorWorld world;
    PluginProcessor processor;
    restore (processor, plainChunk (savedState ({ { KitPadIds::bpm, 130.0 } })));

    for (const juce::String cut : { "<TAVO>&#x", "<TAVO bpm=\"&#x31", "<TAVO><PARAM>&#X0041" })
    {
        processor.setStateInformation (cut.toRawUTF8(), (int) cut.getNumBytesAsUTF8());
        EXPECT_DOUBLE_EQ (processor.getDefaultTempo(), 130.0) << cut;

        // The same text in the framework's header, as chunks of older versions kept it
        restore (processor, wrappedText (cut));
        EXPECT_DOUBLE_EQ (processor.getDefaultTempo(), 130.0) << "wrapped " << cut;
    }
}

TEST (HostStateTest, theParameterStateHoldsTheTreeWithoutATimerOfItsOwn)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    ProcessorWorld world;
    writePreset (ApplicationFolders::getUserPresetsFolder(), "Groove");
    PluginProcessor processor;
    EXPECT_FALSE (processor.isParameterStateTicking());

    // A restore and a preset replace the tree the parameter state holds; longer than its timer's slowest period
    // goes by after each
    restore (processor, plainChunk (savedState ({ { StateIds::selectedPreset, "Groove.preset" } })));
    tavo_test::runMessageLoopFor (700);
    EXPECT_FALSE (processor.isParameterStateTicking());
    ASSERT_TRUE (processor.getSelectedPreset().has_value());

    processor.applyPresetState (node (StateIds::TAVO, { { StateIds::presetVersion, 1 } }));
    tavo_test::runMessageLoopFor (700);
    EXPECT_FALSE (processor.isParameterStateTicking());
    EXPECT_TRUE (processor.getStateTree().hasType (StateIds::TAVO));
    EXPECT_EQ ((int) processor.getStateTree()[StateIds::presetVersion], 1);
}

TEST (HostStateTest, aRestoreFromAHostThreadRunsLaterOnTheMessageThreadAndASaveMeanwhileGivesTheChunkBack)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    ProcessorWorld world;
    PluginProcessor processor;
    const auto before = processor.getDefaultTempo();
    const auto chunk = plainChunk (savedState ({ { KitPadIds::bpm, 150.0 } }));

    std::thread host ([&] { restore (processor, chunk); });
    host.join();

    // Nothing of it is applied off the message thread
    EXPECT_DOUBLE_EQ (processor.getDefaultTempo(), before);
    EXPECT_TRUE (processor.getKnownDevices().empty());
    EXPECT_EQ (chunkOf (processor), chunk);

    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return processor.getDefaultTempo() == 150.0; }, sessionWaitMs));
    EXPECT_EQ (processor.getKnownDevices().size(), 1u);
    EXPECT_NE (chunkOf (processor), chunk);
}

TEST (HostStateTest, aSaveFromAHostThreadIsWrittenOnTheMessageThreadWhileThatThreadEditsThePlayground)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    ProcessorWorld world;
    const auto sample = sampler_test::makeSample (world.file ("kick.wav"), "-r 48000 -c 1 -b 16", "synth 0.05 sine 100");
    PluginProcessor processor;
    ASSERT_TRUE (addInstruments (processor, { { "inst_1", gatedKit (sample) } }));

    // The host saves again and again from its own thread while the message thread moves the pad: every chunk is
    // whole
    std::atomic<bool> saved { false };
    std::vector<juce::MemoryBlock> chunks;
    std::thread host ([&]
    {
        for (int i = 0; i < 8; ++i)
            chunks.push_back (chunkOf (processor));

        saved = true;
    });

    int moves = 0;
    const auto moving = tavo_test::runMessageLoopUntil ([&]
    {
        if (! saved)
            processor.performSessionEdit ("Move", [&] { processor.getOwnPlugin().getChildWithName (ids::PAD).setProperty (ids::x, ++moves % 100, nullptr); });

        return saved.load();
    }, sessionWaitMs);

    host.join();
    ASSERT_TRUE (moving);

    for (const auto& chunk : chunks)
    {
        const auto state = juce::ValueTree::fromXml (chunk.toString());
        ASSERT_TRUE (state.hasType (StateIds::TAVO)) << chunk.toString();
        EXPECT_TRUE (state.getChildWithName (ids::SYSTEMIC_PROCESSOR).isValid());
    }
}

TEST (HostStateTest, aSaveFromAHostThreadWhileTheMessageThreadIsHeldGivesTheNewestStateWrittenThere)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    ProcessorWorld world;
    const auto sample = sampler_test::makeSample (world.file ("kick.wav"), "-r 48000 -c 1 -b 16", "synth 0.05 sine 100");
    PluginProcessor processor;
    ASSERT_TRUE (addInstruments (processor, { { "inst_1", gatedKit (sample) } }));

    const auto written = chunkOf (processor);
    processor.performSessionEdit ("Move", [&] { processor.getOwnPlugin().getChildWithName (ids::PAD).setProperty (ids::x, 42, nullptr); });

    // This thread runs no messages until the host's save comes back
    juce::MemoryBlock fromHost;
    std::thread host ([&] { fromHost = chunkOf (processor); });
    host.join();

    EXPECT_EQ (fromHost, written);
    EXPECT_NE (chunkOf (processor), written);
}

TEST (HostStateTest, embeddedSamplesAreWrittenUnderSessionSamplesOnlyForValidKeysAndAKeptFileIsRenewed)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    ProcessorWorld world;
    PluginProcessor processor;
    const juce::String bytesText ("fLaC and some bytes");
    const juce::MemoryBlock bytes (bytesText.toRawUTF8(), bytesText.getNumBytesAsUTF8());
    const auto validKeyDigest = juce::MD5 (bytes).toHexString();

    auto state = savedState ({});
    auto samples = node (PresetFileIds::EMBEDDED_SAMPLES);

    for (const auto& key : { validKeyDigest + "/kick.flac", juce::String ("../../escaped.flac"),
                             validKeyDigest + "/../../escaped.flac", juce::String ("0123/short.flac"),
                             validKeyDigest + "/" })
        samples.appendChild (embeddedSample (key, bytes), nullptr);

    samples.appendChild (node (PresetFileIds::SAMPLE, { { PresetFileIds::key, validKeyDigest + "/empty.flac" } }), nullptr);
    state.appendChild (samples, nullptr);
    restore (processor, plainChunk (state));

    const auto sessionSamples = ApplicationFolders::getSessionSamplesFolder();
    const auto written = sessionSamples.getChildFile (validKeyDigest).getChildFile ("kick.flac");
    ASSERT_TRUE (written.existsAsFile());

    juce::MemoryBlock read;
    written.loadFileAsData (read);
    EXPECT_EQ (read, bytes);

    const auto everything = ApplicationFolders::getAppDataFolder().getParentDirectory().getParentDirectory()
                                .findChildFiles (juce::File::findFiles, true, "*.flac");
    EXPECT_EQ (everything.size(), 1) << everything.getFirst().getFullPathName();

    // The same sample again: the file stays and counts as fresh for the pruning
    const auto old = juce::Time::getCurrentTime() - juce::RelativeTime::days (40);
    written.setLastModificationTime (old);
    restore (processor, plainChunk (state));
    EXPECT_GT (written.getLastModificationTime().toMilliseconds(), old.toMilliseconds() + 1000);
}

TEST (HostStateTest, aSampleRewrittenWithinTheSecondOfASaveIsCarriedAsItIsNow)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    ProcessorWorld world;
    const auto sample = world.file ("Kick.wav");

    // One length and format, so the rewritten file has the size of the first; written at 0.1 s and 0.6 s into
    // one second, as an editor that saves the sample again a moment after the host saved the project
    const auto write = [&] (float level, long nanoseconds)
    {
        juce::AudioBuffer<float> audio (1, 4800);

        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (0, i, level * std::sin ((float) i * 0.05f));

        sampler_test::writeWav (sample, audio, sampleRate);
        const timespec times[2] { { 1700000000, 0 }, { 1700000000, nanoseconds } };
        ASSERT_EQ (utimensat (AT_FDCWD, sample.getFullPathName().toRawUTF8(), times, 0), 0);
    };

    const auto carriedPeak = [] (PluginProcessor& processor)
    {
        const auto xml = juce::parseXML (chunkOf (processor).toString());
        const auto* carried = xml != nullptr ? xml->getChildByName ("EMBEDDED_SAMPLES") : nullptr;

        if (carried == nullptr || carried->getNumChildElements() != 1)
            return -1.0f;

        juce::MemoryOutputStream flac;
        juce::Base64::convertFromBase64 (flac, carried->getChildElement (0)->getStringAttribute ("data"));
        juce::FlacAudioFormat format;
        std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::MemoryInputStream (flac.getMemoryBlock(), true), true));

        if (reader == nullptr)
            return -1.0f;

        juce::AudioBuffer<float> audio (1, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, false);
        return audio.getMagnitude (0, 0, audio.getNumSamples());
    };

    write (0.5f, 100000000);
    PluginProcessor processor;
    processor.prepareToPlay (sampleRate, 512);
    ASSERT_TRUE (addInstruments (processor, { { "inst_1", gatedKit (sample) } }));
    EXPECT_NEAR (carriedPeak (processor), 0.5f, 0.01f);

    const auto size = sample.getSize();
    write (0.25f, 600000000);
    ASSERT_EQ (sample.getSize(), size);
    EXPECT_NEAR (carriedPeak (processor), 0.25f, 0.01f);
}

TEST (HostStateTest, bytesThatAreNotWhatTheirKeyNamesLeaveTheSessionSampleOfThatKeyAsItWas)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    ProcessorWorld world;
    PluginProcessor processor;
    const juce::String goodText ("fLaC the sample two projects share");
    const juce::MemoryBlock good (goodText.toRawUTF8(), goodText.getNumBytesAsUTF8());
    const auto key = juce::MD5 (good).toHexString() + "/snare.flac";

    // One project carries the sample as it is
    auto first = savedState ({});
    auto firstSamples = node (PresetFileIds::EMBEDDED_SAMPLES);
    firstSamples.appendChild (embeddedSample (key, good), nullptr);
    first.appendChild (firstSamples, nullptr);
    restore (processor, plainChunk (first));

    const auto shared = ApplicationFolders::getSessionSamplesFolder().getChildFile (key);
    ASSERT_TRUE (shared.existsAsFile());

    // Another carries other bytes under the same key: damaged on the way, of one size or another
    struct Case { const char* name; juce::String bytes; };

    for (const auto& c : { Case { "one byte changed", "fLaC the sample two projects sharE" },
                           Case { "cut short", "fLaC the sample" },
                           Case { "another sample", "fLaC some other sound altogether, longer" } })
    {
        SCOPED_TRACE (c.name);
        auto second = savedState ({});
        auto secondSamples = node (PresetFileIds::EMBEDDED_SAMPLES);
        secondSamples.appendChild (embeddedSample (key, juce::MemoryBlock (c.bytes.toRawUTF8(), c.bytes.getNumBytesAsUTF8())),
                                   nullptr);
        second.appendChild (secondSamples, nullptr);
        restore (processor, plainChunk (second));

        juce::MemoryBlock onDisk;
        ASSERT_TRUE (shared.loadFileAsData (onDisk));
        EXPECT_EQ (onDisk.toString(), goodText);
    }

    // and the first project, opened again, finds its sample
    restore (processor, plainChunk (first));
    juce::MemoryBlock onDisk;
    ASSERT_TRUE (shared.loadFileAsData (onDisk));
    EXPECT_EQ (onDisk.toString(), goodText);
}

TEST (HostStateTest, aProjectRestoredBeforeTheFirstMapLoadIsNotReplacedByTheStartupPreset)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    for (const bool restored : { false, true })
    {
        SCOPED_TRACE (restored);
        ProcessorWorld world;
        writePreset (ApplicationFolders::getFactoryPresetsFolder(), "WELCOME");
        PluginProcessor processor;
        processor.loadWelcomeRequested = true;

        if (restored)
            restore (processor, plainChunk (savedState ({ { KitPadIds::bpm, 90.0 } })));

        processor.aloneTimerTick();
        ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return processor.hasPlaceInRoom(); }, sessionWaitMs));
        tavo_test::runMessageLoopFor (100);

        EXPECT_EQ (processor.getSelectedPreset().has_value(), ! restored);
        EXPECT_FALSE (processor.loadWelcomeRequested.load());
    }
}

TEST (HostStateTest, aProjectSavedBeforeItsRestoreHasReachedTheSessionKeepsItsPlayground)
{
    // A host saves at any time after it handed the project over: at once (for its undo), or while the session
    // is still being looked for. The saved playground waits for the session until then, and is what the
    // project holds
    TAVO_REQUIRE_PRIVATE_NETWORK();
    ProcessorWorld world;

    const auto startSession = [] (PluginProcessor& processor)
    {
        processor.aloneTimerTick();
        return tavo_test::runMessageLoopUntil ([&] { return processor.hasPlaceInRoom(); }, sessionWaitMs);
    };

    const auto holdsTheInstrument = [] (PluginProcessor& processor)
    {
        return tavo_test::runMessageLoopUntil ([&] { return findSoundSource (processor.getOwnPlugin(), "inst_1").isValid(); },
                                               sessionWaitMs);
    };

    juce::MemoryBlock project;

    {
        PluginProcessor saver;
        ASSERT_TRUE (startSession (saver));
        saver.addOwnPlugin (instrumentPlugin ({ { "inst_1", kitOfRanges ({ { 1, playedNote, playedNote } }) } }));
        ASSERT_TRUE (holdsTheInstrument (saver));
        project = chunkOf (saver);
    }

    juce::MemoryBlock savedAtOnce, savedWhileTheSessionIsLookedFor;

    {
        PluginProcessor opener;
        restore (opener, project);
        savedAtOnce = chunkOf (opener);
        tavo_test::runMessageLoopFor (100);
        savedWhileTheSessionIsLookedFor = chunkOf (opener);

        ASSERT_TRUE (startSession (opener));
        ASSERT_TRUE (holdsTheInstrument (opener)) << "the project itself restores";
    }

    for (const auto* saved : { &savedAtOnce, &savedWhileTheSessionIsLookedFor })
    {
        SCOPED_TRACE (saved == &savedAtOnce ? "saved at once" : "saved while the session is looked for");
        PluginProcessor reopened;
        restore (reopened, *saved);
        ASSERT_TRUE (startSession (reopened));
        EXPECT_TRUE (holdsTheInstrument (reopened)) << "the playground is lost";
    }
}

TEST (HostStateTest, aSampleWhoseNameIsAsLongAsTheSystemAllowsComesBackWithTheProject)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    ProcessorWorld world;

    // 83 characters of three bytes and two of one: a stem of 251 bytes, with ".wav" a name of 255, the most a name
    // may have. Its key's name ends in ".flac", a byte longer
    const auto stem = juce::String::repeatedString (juce::String::fromUTF8 ("\xe5\xa4\xaa"), 83) + "ab";
    ASSERT_EQ (stem.getNumBytesAsUTF8(), 251u);

    juce::AudioBuffer<float> audio (1, 4800);

    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, 0.5f * std::sin ((float) i * 0.05f));

    const auto sample = world.file (stem + ".wav");
    sampler_test::writeWav (sample, audio, sampleRate);
    ASSERT_TRUE (sample.existsAsFile());

    juce::MemoryBlock chunk;

    {
        PluginProcessor saving;
        saving.prepareToPlay (sampleRate, 512);
        ASSERT_TRUE (addInstruments (saving, { { "inst_1", gatedKit (sample) } }));
        chunk = chunkOf (saving);
    }

    const auto xml = juce::parseXML (chunk.toString());
    ASSERT_NE (xml, nullptr);
    const auto* carried = xml->getChildByName ("EMBEDDED_SAMPLES");
    ASSERT_NE (carried, nullptr);
    ASSERT_EQ (carried->getNumChildElements(), 1);
    const auto key = carried->getChildElement (0)->getStringAttribute ("key");

    // The project opened where the sample file is not: the sample comes back from the project alone
    ASSERT_TRUE (sample.deleteFile());
    PluginProcessor reopened;
    restore (reopened, chunk);

    const auto extracted = ApplicationFolders::getSessionSamplesFolder().getChildFile (key);
    EXPECT_LE ((int) extracted.getFileName().getNumBytesAsUTF8(), 255) << key;
    EXPECT_TRUE (extracted.existsAsFile()) << key;

    // and the project's sound names the sample by that key
    std::function<bool (const juce::XmlElement&)> namesKey = [&] (const juce::XmlElement& element)
    {
        if (element.getStringAttribute ("samplePath") == "EMBEDDED/" + key)
            return true;

        for (const auto* child : element.getChildIterator())
            if (namesKey (*child))
                return true;

        return false;
    };

    EXPECT_TRUE (namesKey (*xml));
}

// The name of a preset that a project or a preset file once carried is no selection of ours: once the instance shows
// no preset, its project names none
TEST (HostStateTest, aProjectSavedWithNoPresetShownNamesNoneWhateverAnEarlierProjectOrPresetNamed)
{
    struct Case
    {
        const char* what;
        std::function<void (PluginProcessor&)> before;
    };

    const auto restoreFills = [] (PluginProcessor& processor)
    {
        restore (processor, plainChunk (savedState ({ { StateIds::selectedPreset, "Fills.preset" }, { StateIds::presetIsDirty, true } })));
        ASSERT_TRUE (processor.getSelectedPreset().has_value());
    };

    const Case cases[] = {
        { "a project that showed a preset here", [&] (PluginProcessor& processor) { restoreFills (processor); } },
        { "a preset saved after that project and then shown", [&] (PluginProcessor& processor)
          {
              restoreFills (processor);
              const auto mine = ApplicationFolders::getUserPresetsFolder().getChildFile ("Mine.preset");
              ASSERT_TRUE (processor.savePreset (mine, {}));
              const auto saved = juce::parseXML (mine);
              ASSERT_NE (saved, nullptr);
              EXPECT_FALSE (saved->hasAttribute ("selectedPreset")) << "a preset names no selection";
              EXPECT_FALSE (saved->hasAttribute ("presetIsDirty"));

              PluginProcessor fresh;
              ASSERT_TRUE (fresh.selectPreset (mine));
              ASSERT_TRUE (processor.selectPreset (mine));
          } },
        { "a preset file from before that names another preset", [&] (PluginProcessor& processor)
          {
              const auto old = ApplicationFolders::getUserPresetsFolder().getChildFile ("Old.preset");
              old.replaceWithText (node (StateIds::TAVO, { { StateIds::presetVersion, 1 }, { StateIds::selectedPreset, "Fills.preset" },
                                                          { StateIds::presetIsDirty, true } }).createXml()->toString());
              processor.refreshPresetList();
              ASSERT_TRUE (processor.selectPreset (old));
          } },
    };

    TAVO_REQUIRE_PRIVATE_NETWORK();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ProcessorWorld world;
        writePreset (ApplicationFolders::getUserPresetsFolder(), "Fills");
        PluginProcessor processor;
        processor.refreshPresetList();
        c.before (processor);

        // A folder chosen in the browser: no preset shown
        processor.selectPreset (ApplicationFolders::getUserPresetsFolder());
        ASSERT_FALSE (processor.getSelectedPreset().has_value());

        const auto saved = juce::parseXML (chunkOf (processor).toString());
        ASSERT_NE (saved, nullptr);
        EXPECT_EQ (saved->getStringAttribute ("selectedPreset"), "");
        EXPECT_FALSE (saved->hasAttribute ("presetIsDirty"));

        PluginProcessor reopened;
        restore (reopened, chunkOf (processor));
        EXPECT_FALSE (reopened.getSelectedPreset().has_value()) << "reopened: " << reopened.getPresetName();
    }
}
