// Whole instruments put on the playground and taken off it through the processor's commands: the grid of a new
// instrument, empty instruments, instruments from dropped samples, samples imported into a kit until it is full,
// and removal with the sends and chokes aimed at the instrument, each one undo step of its own.

#include "InstrumentTestSupport.h"
#include "NamedPipeSupport.h"

#include <core/MapLookups.h>

#include <gd_touchfield/SessionMapValidation.h>

#include <model/InstrumentBuilding.h>
#include <model/InstrumentChokes.h>
#include <model/InstrumentColours.h>
#include <model/InstrumentFileTree.h>
#include <model/InstrumentFiles.h>
#include <model/SoundSourceRouting.h>

#include <cmath>

using namespace instrument_test;

namespace
{
    // GoogleTest builds a fresh fixture for each test, so no processor or message carries over.
    // The world is declared before the processor so that it outlives it: members are destroyed in
    // reverse order.
    struct CreationTest : public ::testing::Test
    {
        void SetUp() override
        {
            TAVO_REQUIRE_PRIVATE_NETWORK();
            processor = std::make_unique<PluginProcessor>();
            processor->onUserMessage = [this] (const juce::String& text) { messages.add (text); };
        }

        // Clears the steps left by the setup, so that the first undo in a test takes back the
        // test's own command. The returned tree shares its data with the processor's map and shows
        // later changes without being fetched again.
        juce::ValueTree add (const std::vector<juce::ValueTree>& children)
        {
            auto plugin = addPlugin (*processor, children);
            processor->getUndoManager().clearUndoHistory();
            return plugin;
        }

        /** A short WAV file of a constant level */
        juce::File sample (const juce::String& relativePath)
        {
            auto file = world.file (relativePath);
            file.getParentDirectory().createDirectory();
            juce::AudioBuffer<float> audio (1, 4800);
            juce::FloatVectorOperations::fill (audio.getWritePointer (0), 0.25f, audio.getNumSamples());
            sampler_test::writeWav (file, audio, sampleRate);
            return file;
        }

        juce::UndoManager& undo()    { return processor->getUndoManager(); }

        ProcessorWorld world;
        std::unique_ptr<PluginProcessor> processor;
        juce::StringArray messages;
    };

    std::vector<PlaygroundModel::SampleEntry> creationSamples (int count)
    {
        std::vector<PlaygroundModel::SampleEntry> samples;

        for (int i = 0; i < count; ++i)
            samples.push_back ({ "/s/" + juce::String (i) + ".wav", "S" + juce::String (i) });

        return samples;
    }

    std::vector<juce::ValueTree> creationPadsOf (const juce::ValueTree& group)
    {
        std::vector<juce::ValueTree> pads;

        // Keeps the pads in the order of the group's children, which the tests rely on when they
        // take the front, back or i-th pad; children of other types, such as pipelines, are passed
        // over.
        for (const auto& child : group)
            if (child.hasType (ids::PAD))
                pads.push_back (child);

        return pads;
    }

    juce::ValueTree creationGroupOf (PluginProcessor& processor, const juce::String& instrumentId)
    {
        // The sound source lies two levels below its group. An id that is not there gives an
        // invalid tree, whose parents are invalid too, so no pads come of it.
        return findSoundSource (processor.getOwnPlugin(), instrumentId).getParent().getParent();
    }

    int creationCountSendsTo (const juce::ValueTree& node, const juce::String& instrumentId)
    {
        return (int) PlaygroundModel::collectSends (node, [&] (const juce::ValueTree& send)
        {
            // Compares the whole destination, so a send to inst_10 is not counted for inst_1, nor
            // is one written with a plugin prefix. Chokes are sends too and do count.
            return send[ids::destination].toString() == PlaygroundModel::makeSoundSourceDestination (instrumentId);
        }).size();
    }
}

TEST (InstrumentBuilding, laysOutPadsAndSoundsOnAGridCentredOnTheOrigin)
{
    struct Case
    {
        int samples, pads;
        juce::Point<float> firstCorner, lastCorner;
    };

    // Pads are 0.15 wide and their centres 0.18 apart. Five samples make three columns and two
    // rows: the first centre is at (-0.18, -0.09), less half a pad gives (-0.255, -0.165), and the
    // fifth pad, second in the second row, has its corner at (-0.075, 0.015).
    const std::vector<Case> cases {
        { 5, 5, { -0.255f, -0.165f }, { -0.075f, 0.015f } },
        { 1, 1, { -0.075f, -0.075f }, { -0.075f, -0.075f } },
        { 130, 128, { -1.065f, -0.975f }, { 0.195f, 0.825f } },     // 12 columns, 11 rows
    };

    for (const auto& c : cases)
    {
        const auto group = PlaygroundModel::buildInstrumentGroup (creationSamples (c.samples), "Name", "ff112233");
        const auto pads = creationPadsOf (group);
        // Of 130 samples only 128 get a pad, one for each MIDI note from 0 to 127. The assertion
        // also keeps front() and back() off an empty list.
        ASSERT_EQ ((int) pads.size(), c.pads) << c.samples;
        EXPECT_NEAR ((float) pads.front()[ids::x], c.firstCorner.x, 1.0e-5f) << c.samples;
        EXPECT_NEAR ((float) pads.front()[ids::y], c.firstCorner.y, 1.0e-5f) << c.samples;
        EXPECT_NEAR ((float) pads.back()[ids::x], c.lastCorner.x, 1.0e-5f) << c.samples;
        EXPECT_NEAR ((float) pads.back()[ids::y], c.lastCorner.y, 1.0e-5f) << c.samples;
        EXPECT_EQ (pads.back()[ids::colour].toString(), "ff112233");

        // Notes count from 0 and sound ids from 1: with five pads the last one plays note 4, which
        // reaches sound 5 because that sound's range is the single note 4.
        const auto last = c.pads - 1;
        const auto touch = pads.back().getChildWithName (ids::TOUCH);
        EXPECT_EQ ((int) touch[ids::note], last);
        EXPECT_EQ ((int) touch.getChildWithName (ids::NOTE)[ids::note], last);

        const auto pipeline = group.getChildWithName (ids::PIPELINE);
        EXPECT_EQ ((int) pipeline[ids::pipelineId], c.pads);
        EXPECT_EQ ((int) pipeline.getChildWithName (ids::QUANTIZER)[ids::grid], 16);

        const auto kit = findSoundSource (group).getChildWithName (SoundIds::KIT);
        ASSERT_EQ (kit.getNumChildren(), c.pads);
        EXPECT_EQ ((int) kit.getChild (last)[SoundIds::soundId], c.pads);
        EXPECT_EQ ((int) kit.getChild (last)[SoundIds::minNote], last);
        EXPECT_EQ ((int) kit.getChild (last)[SoundIds::maxNote], last);
        EXPECT_EQ (kit.getChild (last)[SoundIds::samplePath].toString(), "/s/" + juce::String (last) + ".wav");
    }

    // Without samples the group holds just the branch with the sound source: no pad and no
    // pipeline.
    const auto empty = PlaygroundModel::buildInstrumentGroup ({}, "Instrument", "ff000000");
    ASSERT_EQ (empty.getNumChildren(), 1);
    EXPECT_EQ (findSoundSource (empty).getChildWithName (SoundIds::KIT).getNumChildren(), 0);
}

TEST (InstrumentBuilding, namesSamplesAndInstrumentFilesFromTheirFileNames)
{
    EXPECT_EQ (PlaygroundModel::sampleNameOf (juce::File ("/k/Snare 01.wav")), "Snare 01");
    EXPECT_EQ (PlaygroundModel::sampleNameOf (juce::File ("/k/a.b.flac")), "a.b");
    // A name whose only dot comes first has no extension to cut off, while the double extension of
    // an instrument file goes as a whole.
    EXPECT_EQ (PlaygroundModel::sampleNameOf (juce::File ("/k/.hidden")), ".hidden");
    EXPECT_EQ (PlaygroundModel::instrumentFileNameOf (juce::File ("/f/Deep Kick.instrument.xml")), "Deep Kick");
}

TEST_F (CreationTest, emptyInstrumentsGetTheNextIdsAndColoursThatFollowTheirIds)
{
    add ({});

    const auto first = processor->createEmptyInstrument ({ 0.2f, 0.3f });
    const auto second = processor->createEmptyInstrument ({ 0.7f, 0.3f });
    ASSERT_EQ (first, "inst_1");
    ASSERT_EQ (second, "inst_2");

    for (const auto& id : { first, second })
    {
        const auto soundSource = findSoundSource (processor->getOwnPlugin(), id);
        EXPECT_EQ (soundSource[ids::name].toString(), "Instrument");
        // Both instruments have the same name, so a colour taken from the name would make them
        // alike; it is worked out from the id instead and stored as text.
        EXPECT_EQ (soundSource[LayoutIds::color].toString(),
                   PlaygroundModel::makeColourText (PlaygroundModel::nameColour (id)));
        EXPECT_EQ (creationPadsOf (creationGroupOf (*processor, id)).size(), 1u);
    }

    const auto pad = creationPadsOf (creationGroupOf (*processor, second)).front();
    // x is the pad's left edge and the position asked for is its centre: half of the 0.15 width is
    // added, so the stored value is about 0.625.
    EXPECT_NEAR ((float) pad[ids::x] + 0.075f, 0.7f, 1.0e-5f);

    // One undo takes back the second instrument alone; made again, it has the same id and colour
    const auto colour = findSoundSource (processor->getOwnPlugin(), second)[LayoutIds::color].toString();
    ASSERT_TRUE (undo().undo());
    EXPECT_FALSE (findSoundSource (processor->getOwnPlugin(), second).isValid());
    EXPECT_TRUE (findSoundSource (processor->getOwnPlugin(), first).isValid());
    // The undo freed inst_2, and the next id follows what is in the map, so the number is used
    // again rather than skipped.
    EXPECT_EQ (processor->createEmptyInstrument ({}), second);
    EXPECT_EQ (findSoundSource (processor->getOwnPlugin(), second)[LayoutIds::color].toString(), colour);
}

TEST_F (CreationTest, droppedSamplesSkipFoldersAndMissingFilesAndTakeTheirKindsColour)
{
    add ({});
    const auto kick = sample ("Drums/Kick 01.wav");
    const auto other = sample ("Drums/Thing.wav");
    world.file ("AFolder").createDirectory();

    // The first two paths are passed over without failing the drop, and the first usable sample,
    // the kick, gives the instrument its name and colour.
    ASSERT_TRUE (processor->createInstrumentFromSamples ({ world.file ("AFolder").getFullPathName(),
                                                           world.file ("missing.wav").getFullPathName(),
                                                           kick.getFullPathName(), other.getFullPathName() },
                                                         { 0.5f, 0.5f }));

    const auto soundSource = findSoundSource (processor->getOwnPlugin(), "inst_1");
    ASSERT_TRUE (soundSource.isValid());
    EXPECT_EQ (soundSource[ids::name].toString(), "Kick 01");
    EXPECT_EQ (soundSource[LayoutIds::color].toString(), "fffd004b");
    EXPECT_EQ (creationPadsOf (creationGroupOf (*processor, "inst_1")).size(), 2u);
    EXPECT_EQ (soundSource.getChildWithName (SoundIds::KIT).getChild (1)[SoundIds::samplePath].toString(), other.getFullPathName());

    // Nothing usable: nothing added, no undo step
    undo().clearUndoHistory();
    EXPECT_FALSE (processor->createInstrumentFromSamples ({ world.file ("AFolder").getFullPathName(), "" }, {}));
    // The history was cleared just above, so a step found here could only come from the refused
    // drop.
    EXPECT_FALSE (undo().canUndo());

    // The whole drop is one undo step
    EXPECT_TRUE (processor->createInstrumentFromSamples ({ other.getFullPathName() }, {}));
    ASSERT_TRUE (undo().undo());
    EXPECT_FALSE (findSoundSource (processor->getOwnPlugin(), "inst_2").isValid());
    EXPECT_TRUE (soundSource.getParent().isValid());
}

TEST_F (CreationTest, importIntoANearlyFullKitAddsWhatFitsAndSaysHowMany)
{
    // One sound covers notes 0 to 125, which leaves 126 and 127 free. The kit is full when its
    // notes run out, not at a count of sounds: it takes two more and ends with three.
    add ({ makeInstrument ("inst_1", kitOfRanges ({ { 1, 0, 125 } }), { { 1, 10, { 0 } } }) });
    juce::StringArray files;

    for (int i = 0; i < 5; ++i)
        files.add (sample ("Import " + juce::String (i) + ".wav").getFullPathName());

    ASSERT_TRUE (processor->importSamples ("inst_1", files, { 0.5f, 0.5f }));

    const auto kit = findSoundSource (processor->getOwnPlugin(), "inst_1").getChildWithName (SoundIds::KIT);
    ASSERT_EQ (kit.getNumChildren(), 3);
    EXPECT_EQ ((int) kit.getChild (1)[SoundIds::minNote], 126);
    EXPECT_EQ ((int) kit.getChild (2)[SoundIds::minNote], 127);
    // Files are taken in the order given, so Import 0 and Import 1 get in and the last three are
    // left out.
    EXPECT_EQ (kit.getChild (2)[SoundIds::name].toString(), "Import 1");
    EXPECT_EQ (creationPadsOf (creationGroupOf (*processor, "inst_1")).size(), 3u);
    EXPECT_EQ (messages, juce::StringArray ("Added 2 of 5 samples: the instrument's kit is full (128 sounds)"));

    // One undo takes the whole import back
    ASSERT_TRUE (undo().undo());
    EXPECT_EQ (kit.getNumChildren(), 1);
    EXPECT_FALSE (processor->importSamples ("inst_9", files, {}));
}

TEST_F (CreationTest, importedPadsLieOnAGridAroundTheDropPosition)
{
    add ({ makeInstrument ("inst_1", kitOfRanges ({ { 1, 0, 0 } }), { { 1, 10, { 0 } } }) });
    juce::StringArray files;

    for (int i = 0; i < 4; ++i)
        files.add (sample ("Grid " + juce::String (i) + ".wav").getFullPathName());

    ASSERT_TRUE (processor->importSamples ("inst_1", files, { 0.5f, 0.5f }));
    const auto pads = creationPadsOf (creationGroupOf (*processor, "inst_1"));
    ASSERT_EQ (pads.size(), 5u);

    // Four pads make a 2 by 2 grid of centres 0.18 apart around the drop at 0.5, so 0.5 - 0.09 =
    // 0.41 and 0.5 + 0.09 = 0.59, filled row by row. Pad 0 is the one that was there already,
    // hence i + 1 below.
    const std::vector<juce::Point<float>> centres { { 0.41f, 0.41f }, { 0.59f, 0.41f }, { 0.41f, 0.59f }, { 0.59f, 0.59f } };

    for (size_t i = 0; i < centres.size(); ++i)
    {
        EXPECT_NEAR ((float) pads[i + 1][ids::x] + 0.075f, centres[i].x, 1.0e-4f) << i;
        EXPECT_NEAR ((float) pads[i + 1][ids::y] + 0.075f, centres[i].y, 1.0e-4f) << i;
    }
}

TEST_F (CreationTest, removalTakesSendsAndChokesAlongAndOneUndoBringsThemBack)
{
    auto sender = makeInstrument ("inst_2", kitOfRanges ({ { 1, 0, 0 } }), { { 20, 20, { 0 } } });
    // A plain pad send to inst_1; together with the choke from inst_2 below it makes the two sends
    // counted before the removal. The choke that inst_1 itself holds is aimed at inst_2.
    sender.getChildWithName (ids::PAD).getChildWithName (ids::TOUCH).appendChild (
        node (ids::SEND, { { ids::message, "note-on" }, { ids::destination, "sound-source:inst_1" } }), nullptr);

    // inst_10 begins with the same text as inst_1; the choke aimed at it has to outlast the
    // removal, which a match by prefix would break.
    auto plugin = add ({ makeInstrument ("inst_1", kitOfRanges ({ { 1, 0, 0 } }), { { 10, 10, { 0 } } }), sender,
                         makeInstrument ("inst_10", kitOfRanges ({ { 1, 0, 0 } }), { { 30, 30, { 0 } } }) });
    PlaygroundModel::setChoke (plugin, "inst_2", "inst_1", true, nullptr);
    PlaygroundModel::setChoke (plugin, "inst_2", "inst_10", true, nullptr);
    PlaygroundModel::setChoke (plugin, "inst_1", "inst_2", true, nullptr);
    undo().clearUndoHistory();

    ASSERT_EQ (creationCountSendsTo (plugin, "inst_1"), 2);
    EXPECT_FALSE (processor->removeInstrument ("inst_9"));
    ASSERT_TRUE (processor->removeInstrument ("inst_1"));
    EXPECT_EQ (creationCountSendsTo (plugin, "inst_1"), 0);
    EXPECT_FALSE (findSoundSource (plugin, "inst_1").isValid());
    EXPECT_TRUE (PlaygroundModel::doesChoke (plugin, "inst_2", "inst_10"));

    // A later command is an undo step of its own: one undo takes back only it
    const auto added = processor->createEmptyInstrument ({});
    // Were the new instrument joined to the removal's undo step, this undo would bring inst_1 back
    // as well, which the check two lines on rules out.
    ASSERT_TRUE (undo().undo());
    EXPECT_FALSE (findSoundSource (plugin, added).isValid());
    EXPECT_FALSE (findSoundSource (plugin, "inst_1").isValid());

    ASSERT_TRUE (undo().undo());
    EXPECT_TRUE (findSoundSource (plugin, "inst_1").isValid());
    EXPECT_EQ (creationCountSendsTo (plugin, "inst_1"), 2);
    EXPECT_TRUE (PlaygroundModel::doesChoke (plugin, "inst_2", "inst_1"));
    EXPECT_TRUE (PlaygroundModel::doesChoke (plugin, "inst_1", "inst_2"));
}

TEST_F (CreationTest, removalTakesAlongTheSendsAPeerAimedAtTheInstrumentThroughOurPluginsPrefix)
{
    // A peer writes destinations with the plugin prefix; left behind, one names an instrument that is gone
    auto sender = makeInstrument ("inst_2", kitOfRanges ({ { 1, 0, 0 } }), { { 20, 20, { 0 } } });
    auto plugin = add ({ makeInstrument ("inst_1", kitOfRanges ({ { 1, 0, 0 } }), { { 10, 10, { 0 } } }), sender });
    // The plugin's own id in the prefix makes the destination mean this very plugin, so it names
    // the same instrument as the short form does.
    const auto ownPrefix = "plugin:" + plugin[ids::pluginId].toString() + ":";
    auto senderTouch = findSoundSource (plugin, "inst_2").getParent().getParent().getChildWithName (ids::PAD)
                           .getChildWithName (ids::TOUCH);
    // The same instrument id, but in plugin 9: the removal must leave this send, which is kept as
    // a handle so that its parent can be checked afterwards.
    auto otherPlugins = node (ids::SEND, { { ids::message, "note-on" }, { ids::destination, "plugin:9:sound-source:inst_1" } });

    // Everything goes into one session edit, and inst_10 is added within it, so the send aimed at
    // inst_10 has its target when the map is validated below.
    processor->performSessionEdit ("Peer's sends", [&]
    {
        senderTouch.appendChild (node (ids::SEND, { { ids::message, "note-on" }, { ids::destination, ownPrefix + "sound-source:inst_1" } }), nullptr);
        senderTouch.appendChild (node (ids::SEND, { { ids::message, "note-on" }, { ids::destination, ownPrefix + "sound-source:inst_10" } }), nullptr);
        senderTouch.appendChild (otherPlugins, nullptr);
        PlaygroundModel::addChokeSend (findSoundSource (plugin, "inst_2"), "inst_1", nullptr);
        // Overwrites the destination that addChokeSend set, which gives the choke the long form a
        // peer would write.
        PlaygroundModel::getChokeSends (findSoundSource (plugin, "inst_2"))[0].setProperty (ids::destination, ownPrefix + "sound-source:inst_1", nullptr);
        plugin.appendChild (makeInstrument ("inst_10", kitOfRanges ({ { 1, 0, 0 } }), { { 30, 30, { 0 } } }), nullptr);
    });
    undo().clearUndoHistory();
    const auto sendsBefore = senderTouch.getNumChildren();
    ASSERT_EQ (gd_touchfield::validateSessionMap (processor->getMap()).joinIntoString ("\n"), "");

    const auto removedPipeline = (int) findSoundSource (plugin, "inst_1").getParent().getParent().getChildWithName (ids::PAD)
                                           .getChildWithName (ids::TOUCH)[ids::pipelineId];
    ASSERT_NE (processor->findPipeline (removedPipeline), nullptr);
    const auto loads = processor->getNumLoads();

    ASSERT_TRUE (processor->removeInstrument ("inst_1"));
    EXPECT_EQ (gd_touchfield::validateSessionMap (processor->getMap()).joinIntoString ("\n"), "");
    EXPECT_TRUE (PlaygroundModel::getChokeSends (findSoundSource (plugin, "inst_2")).isEmpty());
    // One child fewer: only the prefixed send to inst_1 goes, while those to inst_10 and to plugin
    // 9 stay, as do the touch's other children.
    EXPECT_EQ (senderTouch.getNumChildren(), sendsBefore - 1) << senderTouch.toXmlString();
    EXPECT_EQ (otherPlugins.getParent(), senderTouch);

    // The map goes on loading: the removed instrument's pad plays no more
    EXPECT_EQ (processor->getNumLoads(), loads + 1);
    EXPECT_EQ (processor->findPipeline (removedPipeline), nullptr);

    ASSERT_TRUE (undo().undo());
    EXPECT_EQ (senderTouch.getNumChildren(), sendsBefore);
    EXPECT_EQ (PlaygroundModel::getChokeSends (findSoundSource (plugin, "inst_2")).size(), 1);
}

TEST_F (CreationTest, aDropThatNeedsMoreGestureNotesThanAreLeftIsRefusedWhole)
{
    // 126 of the 128 gesture notes are taken: three samples need three
    std::vector<PadSpec> pads;

    // The second number of a PadSpec is its gesture note, so these pads take 0 to 125 and leave
    // 126 and 127. All of them play the kit's single note 0, so it is the gesture notes and not
    // the kit that run out.
    for (int note = 0; note < 126; ++note)
        pads.push_back ({ 100 + note, note, { 0 } });

    add ({ makeInstrument ("inst_1", kitOfRanges ({ { 1, 0, 0 } }), pads) });
    juce::StringArray files;

    for (int i = 0; i < 3; ++i)
        files.add (sample ("Many " + juce::String (i) + ".wav").getFullPathName());

    // Unlike an import into a nearly full kit, which adds what fits, a new instrument is made with
    // all its usable samples or not at all: two free notes for three samples give no instrument.
    EXPECT_FALSE (processor->createInstrumentFromSamples (files, {}));
    ASSERT_EQ (messages.size(), 1);
    EXPECT_TRUE (messages[0].startsWith ("Can't add 3 samples as an instrument")) << messages[0];
    EXPECT_FALSE (findSoundSource (processor->getOwnPlugin(), "inst_2").isValid());
    EXPECT_FALSE (undo().canUndo());
}

// An import that can make no pad is refused as a drop is: no sound or kit of it stays, and the undo history keeps
// the steps it had, the one to redo among them
TEST_F (CreationTest, anImportThatFindsNoGestureNoteLeftLeavesTheMapAndTheUndoHistoryAsTheyWere)
{
    const auto file = sample ("Late.wav").getFullPathName();

    // The kit holds note 0 alone and has room for the sound, so only the gesture note is missing.
    // Without a kit the import would need to make one first, and that must not stay behind either.
    for (const auto withKit : { true, false })
    {
        SCOPED_TRACE (withKit ? "into a kit" : "into an instrument without a kit");
        // A new processor for each round, so the map and the history start over; the message
        // handler belongs to the processor and has to be set again.
        processor = std::make_unique<PluginProcessor>();
        processor->onUserMessage = [this] (const juce::String& text) { messages.add (text); };
        messages.clear();

        // Every gesture note is taken
        std::vector<PadSpec> pads;

        for (int note = 0; note < 128; ++note)
            pads.push_back ({ 100 + note, note, { 0 } });

        add ({ makeInstrument ("inst_1", withKit ? kitOfRanges ({ { 1, 0, 0 } }) : juce::ValueTree(), pads) });
        // Making a change and undoing it leaves one step to redo. A new undoable change would
        // discard that step, so it gives away an import that changed the map and then took its
        // change back.
        processor->setPlaygroundQuantize (4);
        ASSERT_TRUE (processor->undo());
        const auto before = processor->getOwnPlugin().toXmlString();

        EXPECT_FALSE (processor->importSamples ("inst_1", { file }, { 0.5f, 0.5f }));
        EXPECT_TRUE (messages.contains ("Can't add a pad: all 128 gesture notes of this plugin are taken")) << messages.joinIntoString ("|");
        EXPECT_TRUE (processor->getOwnPlugin().toXmlString() == before) << "the map is as it was";
        EXPECT_EQ (undo().getUndoDescriptions().joinIntoString ("|"), "") << "no step was left";
        EXPECT_EQ (undo().getRedoDescriptions().joinIntoString ("|"), "Playground quantize") << "the step to redo is kept";
    }
}

TEST_F (CreationTest, importedPadsTakeConsecutiveStackingPlacesFromThePendingIndex)
{
    add ({ makeInstrument ("inst_1", kitOfRanges ({ { 1, 0, 3 } }),
                           { { 1, 10, { 0 } }, { 2, 11, { 1 } }, { 3, 12, { 2 } }, { 4, 13, { 3 } } }) });
    juce::StringArray files;

    for (int i = 0; i < 3; ++i)
        files.add (sample ("Stack " + juce::String (i) + ".wav").getFullPathName());

    // Set just before the import, which uses it once and puts it back to -1. The three new pads
    // get 2, 3 and 4; the existing four come first among the group's pads, so the new ones start
    // at index 4 below.
    processor->pendingPadZIndex = 2;
    ASSERT_TRUE (processor->importSamples ("inst_1", files, { 0.5f, 0.5f }));
    EXPECT_EQ (processor->pendingPadZIndex, -1);

    const auto pads = creationPadsOf (creationGroupOf (*processor, "inst_1"));
    ASSERT_EQ (pads.size(), 7u);

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ ((int) pads[(size_t) (4 + i)][ids::zOrder], 2 + i) << i;
}

TEST_F (CreationTest, anInstrumentFileFromTheFactoryKeepsItsOriginAndAutoPlacementAvoidsOtherPads)
{
    // This pad covers 0.4 to 0.55 both ways, so its centre is 0.475, the very spot both files are
    // asked to be put at below.
    add ({ makeInstrument ("inst_1", kitOfRanges ({ { 1, 0, 0 } }), { { 1, 10, { 0 }, 0.4f, 0.4f } }) });

    auto group = makeInstrument ("inst_7", kitOfRanges ({ { 1, 0, 0 } }), { { 1, 1, { 0 }, 0.0f, 0.0f } }, { { ids::name, "Deep Kick" } });
    const auto tree = PlaygroundModel::makeInstrumentFileTree (group);
    const auto factoryFile = PluginProcessor::getFactoryInstrumentsFolder().getChildFile ("Kicks/Deep Kick.instrument.xml");
    const auto otherFile = world.file ("elsewhere/Deep Kick.instrument.xml");
    factoryFile.getParentDirectory().createDirectory();
    otherFile.getParentDirectory().createDirectory();
    ASSERT_TRUE (PlaygroundModel::writeInstrumentFile (tree, factoryFile));
    ASSERT_TRUE (PlaygroundModel::writeInstrumentFile (tree, otherFile));

    // With the last argument true a free place is looked for; false, used further down, takes the
    // position as given even on top of another pad.
    const auto fromFactory = processor->addInstrumentFromFile (factoryFile, { 0.475f, 0.475f }, true);
    ASSERT_TRUE (fromFactory.isNotEmpty());
    // The origin is "factory:" and the file's name without its double extension; the folder Kicks
    // is left out.
    EXPECT_EQ (findSoundSource (processor->getOwnPlugin(), fromFactory)[KitPadIds::libraryOrigin].toString(), "factory:Deep Kick");

    // The asked-for spot is taken by inst_1's pad: the new pad lands beside it, not on it
    const auto placed = readPadRect (creationPadsOf (creationGroupOf (*processor, fromFactory)).front());
    EXPECT_FALSE (placed.intersects (juce::Rectangle<float> (0.4f, 0.4f, 0.15f, 0.15f)));

    // The contents equal those of the factory file, so the origin found there is not something
    // read from the file itself.
    const auto fromElsewhere = processor->addInstrumentFromFile (otherFile, { 0.475f, 0.475f }, false);
    ASSERT_TRUE (fromElsewhere.isNotEmpty());
    EXPECT_FALSE (findSoundSource (processor->getOwnPlugin(), fromElsewhere).hasProperty (KitPadIds::libraryOrigin));
    const auto unplaced = readPadRect (creationPadsOf (creationGroupOf (*processor, fromElsewhere)).front());
    EXPECT_TRUE (unplaced.intersects (juce::Rectangle<float> (0.4f, 0.4f, 0.15f, 0.15f)));

    // Each add is one undo step
    ASSERT_TRUE (undo().undo());
    EXPECT_FALSE (findSoundSource (processor->getOwnPlugin(), fromElsewhere).isValid());
    EXPECT_TRUE (findSoundSource (processor->getOwnPlugin(), fromFactory).isValid());
    EXPECT_EQ (processor->addInstrumentFromFile (world.file ("nothing.instrument.xml"), {}, true), "");
}

TEST_F (CreationTest, anInstrumentFileWhosePadIsNoPlaceOnThePlaygroundIsRefusedAsDamaged)
{
    // The number reader takes "nan", "inf" and digits beyond a float's range; nothing the plug-in writes holds them
    struct Case { juce::Identifier property; const char* value; };
    // "1e41" is a plain number to a double but past the largest float, about 3.4e38, so it becomes
    // infinite once narrowed. The four cases put one bad value in turn on position and size.
    const Case cases[] { { ids::x, "1e41" }, { ids::y, "nan" }, { ids::width, "inf" }, { ids::height, "-inf" } };
    add ({ makeInstrument ("inst_1", kitOfRanges ({ { 1, 0, 0 } }), { { 1, 10, { 0 }, 0.1f, 0.1f } }) });

    for (const auto& c : cases)
    {
        auto group = makeInstrument ("inst_7", kitOfRanges ({ { 1, 0, 0 } }), { { 1, 1, { 0 }, 0.2f, 0.2f }, { 2, 2, { 0 }, 0.5f, 0.5f } });
        auto tree = PlaygroundModel::makeInstrumentFileTree (group);
        // Only the first of the two pads is damaged, and the whole file still has to be refused.
        tree.getChildWithName (ids::GROUP).getChildWithName (ids::PAD).setProperty (c.property, c.value, nullptr);
        const auto file = world.file ("elsewhere/Damaged.instrument.xml");
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (PlaygroundModel::writeInstrumentFile (tree, file));

        EXPECT_FALSE (PlaygroundModel::loadInstrumentInfo (file).valid) << c.property.toString() << "=" << c.value;

        const auto id = processor->addInstrumentFromFile (file, { 0.5f, 0.5f }, true);
        EXPECT_EQ (id, "") << c.property.toString() << "=" << c.value;

        for (const auto& pad : creationPadsOf (creationGroupOf (*processor, id)))
            for (const auto& property : { ids::x, ids::y, ids::width, ids::height })
                EXPECT_TRUE (std::isfinite ((float) pad[property])) << c.property.toString() << "=" << c.value
                                                                     << ": the pad's " << property.toString() << " " << pad[property].toString();
    }
}

TEST_F (CreationTest, aPipeNamedLikeASampleIsNeverOpenedAsOne)
{
    // A named pipe is no sample: opened for reading it waits for a writer, and the command with it
    tavo_test::PipeNamedLikeASample pipe (world.file ("Drums/Pipe.wav"));
    ASSERT_TRUE (pipe.wasMade());
    const auto kick = sample ("Drums/Kick.wav");

    auto soundOnThePipe = kitOfRanges ({ { 1, 0, 0 } });
    // The only sound of inst_1 names the pipe from the start, which the saving and writing steps
    // at the end of the test depend on.
    soundOnThePipe.getChild (0).setProperty (SoundIds::samplePath, pipe.file.getFullPathName(), nullptr);
    add ({ makeInstrument ("inst_1", soundOnThePipe, { { 1, 10, { 0 } } }) });
    const auto path = pipe.file.getFullPathName();

    // Dropped as a new instrument, beside a real sample: only the real one makes a pad
    EXPECT_TRUE (pipe.runsWithoutWaitingOnIt ([&]
    {
        // The pipe alone leaves no usable sample, so nothing is made and the id inst_2 stays free
        // for the drop that follows.
        EXPECT_FALSE (processor->createInstrumentFromSamples ({ path }, { 0.2f, 0.2f }));
        EXPECT_TRUE (processor->createInstrumentFromSamples ({ path, kick.getFullPathName() }, { 0.5f, 0.5f }));
    })) << "dropped as an instrument";

    const auto dropped = findSoundSource (processor->getOwnPlugin(), "inst_2").getChildWithName (SoundIds::KIT);
    ASSERT_EQ (dropped.getNumChildren(), 1);
    EXPECT_EQ (dropped.getChild (0)[SoundIds::samplePath].toString(), kick.getFullPathName());

    // Imported into a kit: nothing is added
    EXPECT_TRUE (pipe.runsWithoutWaitingOnIt ([&]
    {
        EXPECT_FALSE (processor->importSamples ("inst_1", { path }, { 0.5f, 0.5f }));
    })) << "imported into a kit";

    EXPECT_EQ (findSoundSource (processor->getOwnPlugin(), "inst_1").getChildWithName (SoundIds::KIT).getNumChildren(), 1);

    // A kit that names the pipe (from a preset or a host state) is saved without carrying it
    juce::MemoryBlock state;
    EXPECT_TRUE (pipe.runsWithoutWaitingOnIt ([&] { processor->getStateInformation (state); })) << "saved";
    // The state still has to come out: passing over the pipe must not mean passing over the save.
    EXPECT_GT (state.getSize(), 0u);

    // Written as an instrument file: the pipe is not copied into the library
    const auto instrumentFile = world.file ("Saved.instrument.xml");
    EXPECT_TRUE (pipe.runsWithoutWaitingOnIt ([&]
    {
        // The sound naming the pipe does not make the command fail: the instrument file is written
        // all the same.
        EXPECT_TRUE (processor->writeInstrumentFile ("inst_1", instrumentFile));
    })) << "written as an instrument file";

    EXPECT_TRUE (instrumentFile.existsAsFile());
}
