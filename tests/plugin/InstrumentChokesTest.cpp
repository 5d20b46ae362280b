// Instruments that silence other instruments: choke SENDs before the sound source, the older `cuts` lists they
// replace, and what happens to them when instruments are removed, replaced or restored.

#include "InstrumentTestSupport.h"

#include <core/ChokeMessage.h>
#include <core/MapLookups.h>
#include <model/InstrumentChokes.h>

#include <gd_touchfield/SessionMapValidation.h>

namespace instrument_chokes_test
{
using namespace instrument_test;

namespace
{
    // The node around the sound source, in which the choke ACTIONs sit beside it. Its own parent
    // is the whole instrument, which is what the tests remove from a PLUGIN.
    juce::ValueTree holderOf (const juce::ValueTree& plugin, const juce::String& id)
    {
        return PlaygroundModel::findSoundSourceById (plugin, id).getParent();
    }

    // The types in child order, because the order is part of what is tested: an ACTION has to come
    // before the SOUND_SOURCE.
    juce::StringArray childTypes (const juce::ValueTree& node)
    {
        juce::StringArray types;

        for (const auto& child : node)
            types.add (child.getType().toString());

        return types;
    }

    // Instruments with an id but neither sounds nor pads, which is enough for tests that only
    // change the tree and need no processor.
    juce::ValueTree pluginOf (const juce::StringArray& instrumentIds)
    {
        auto plugin = node (ids::PLUGIN);

        for (const auto& id : instrumentIds)
            plugin.appendChild (makeInstrument (id, {}, {}), nullptr);

        return plugin;
    }

    // The same three properties that setChoke() writes, for example "sound-source:b" as the
    // destination for "b". Building one by hand lets a test plant a SEND that setChoke() would
    // refuse, such as one to a missing instrument.
    juce::ValueTree chokeSend (const juce::String& target)
    {
        return node (ids::SEND, { { ids::on, "note-on" }, { ids::message, "choke" }, { ids::destination, "sound-source:" + target } });
    }
}

TEST (InstrumentChokes, twoChokesShareOneActionBeforeTheSoundSourceAndRemovingBothRemovesIt)
{
    auto plugin = pluginOf ({ "a", "b", "c" });
    juce::UndoManager undo;
    // A ValueTree refers to a shared node, so this one handle shows the changes that each later
    // call makes.
    const auto holder = holderOf (plugin, "a");

    PlaygroundModel::setChoke (plugin, "a", "b", true, &undo);
    PlaygroundModel::setChoke (plugin, "a", "c", true, &undo);

    // The second choke joins the ACTION made by the first, so there is one ACTION with two SENDs,
    // in the order in which they were set.
    EXPECT_EQ (childTypes (holder), juce::StringArray ({ "ACTION", "SOUND_SOURCE" }));
    const auto action = holder.getChild (0);
    ASSERT_EQ (action.getNumChildren(), 2);
    EXPECT_EQ (action.getChild (0)[ids::on].toString(), "note-on");
    EXPECT_EQ (action.getChild (0)[ids::message].toString(), "choke");
    EXPECT_EQ (action.getChild (0)[ids::destination].toString(), "sound-source:b");
    EXPECT_EQ (action.getChild (1)[ids::destination].toString(), "sound-source:c");
    EXPECT_EQ (action.getChild (0).getNumChildren(), 0);
    EXPECT_EQ (PlaygroundModel::getChokeTargets (PlaygroundModel::findSoundSourceById (plugin, "a")), juce::StringArray ({ "b", "c" }));
    EXPECT_EQ (PlaygroundModel::getChokers (plugin, "c"), juce::StringArray ({ "a" }));

    // Taking away the first SEND must leave the ACTION for the second; only the removal of the
    // last one takes the ACTION with it.
    PlaygroundModel::setChoke (plugin, "a", "b", false, &undo);
    PlaygroundModel::setChoke (plugin, "a", "c", false, &undo);
    EXPECT_EQ (childTypes (holder), juce::StringArray ({ "SOUND_SOURCE" }));

    // Takes back however many transactions the four calls formed. On the way the ACTION and its
    // SENDs return and are removed again, so the tree ends at the lone SOUND_SOURCE it began with.
    while (undo.canUndo())
        undo.undo();

    EXPECT_EQ (childTypes (holder), juce::StringArray ({ "SOUND_SOURCE" })) << "every step went through the undo manager";
}

TEST (InstrumentChokes, anInstrumentNeverChokesItselfOrAnInstrumentThatIsNotThere)
{
    auto plugin = pluginOf ({ "a", "b" });
    // A deep copy, because a plain ValueTree copy would refer to the same node and would always
    // compare equal.
    const auto before = plugin.createCopy();

    PlaygroundModel::setChoke (plugin, "a", "a", true, nullptr);
    PlaygroundModel::setChoke (plugin, "a", "ghost", true, nullptr);
    PlaygroundModel::setChoke (plugin, "ghost", "a", true, nullptr);
    // Saved links are held to the same rule: a link from the instrument to itself and one to a
    // missing id are both dropped.
    PlaygroundModel::restoreChokeLinks (plugin, "a", { { "a", "ghost" }, { "a" } }, nullptr);
    // The copy was made before this property was set, so the comparison below holds only if the
    // conversion adds no choke and also removes the `cuts` list.
    PlaygroundModel::findSoundSourceById (plugin, "a").setProperty (KitPadIds::cuts, "a, ghost", nullptr);
    PlaygroundModel::convertCutsToChokes (plugin);
    EXPECT_TRUE (plugin.isEquivalentTo (before)) << plugin.toXmlString();

    // A SEND to an instrument that has gone is still taken away
    auto action = node (ids::ACTION);
    action.appendChild (chokeSend ("ghost"), nullptr);
    holderOf (plugin, "a").addChild (action, 0, nullptr);
    // Switching a choke off does not ask whether the target exists. The ACTION emptied by it has
    // to go as well, or the tree would differ from the copy.
    PlaygroundModel::setChoke (plugin, "a", "ghost", false, nullptr);
    EXPECT_TRUE (plugin.isEquivalentTo (before));
}

TEST (InstrumentChokes, anActionHoldingAnotherSendIsReadButNeverReused)
{
    auto plugin = pluginOf ({ "a", "b", "c" });
    auto holder = holderOf (plugin, "a");
    // One ACTION with three SENDs: a note to a remote, and the same choke of "c" twice.
    auto mixed = node (ids::ACTION);
    mixed.appendChild (node (ids::SEND, { { ids::message, "note-on" }, { ids::destination, "remote:1" } }), nullptr);
    mixed.appendChild (chokeSend ("c"), nullptr);
    mixed.appendChild (chokeSend ("c"), nullptr);
    holder.addChild (mixed, 0, nullptr);

    EXPECT_EQ (PlaygroundModel::getChokeTargets (PlaygroundModel::findSoundSourceById (plugin, "a")), juce::StringArray ({ "c" }))
        << "a second SEND to one target counts once";
    EXPECT_TRUE (PlaygroundModel::doesChoke (plugin, "a", "c"));

    PlaygroundModel::setChoke (plugin, "a", "b", true, nullptr);
    // The new choke gets an ACTION of its own, after the mixed one and still before the sound
    // source. The mixed one keeps its three SENDs.
    EXPECT_EQ (childTypes (holder), juce::StringArray ({ "ACTION", "ACTION", "SOUND_SOURCE" }));
    EXPECT_EQ (mixed.getNumChildren(), 3);
    EXPECT_EQ (holder.getChild (1).getChild (0)[ids::destination].toString(), "sound-source:b");

    // Both SENDs to "c" must go, not just the first, which takes the mixed ACTION from three SENDs
    // to one.
    PlaygroundModel::removeChokesTo (plugin, "c", nullptr);
    EXPECT_EQ (mixed.getNumChildren(), 1) << "the other SEND keeps its ACTION";
}

TEST (InstrumentChokes, legacyCutsBecomeChokesWithinTheirOwnPluginAndAreNotKept)
{
    // Spaces around an id are trimmed, empty entries are dropped, and the second "b" counts as a
    // repeat of the first.
    EXPECT_EQ (PlaygroundModel::parseCutsList (" b ,c,,b"), juce::StringArray ({ "b", "c" }));
    EXPECT_EQ (PlaygroundModel::parseCutsList (""), juce::StringArray());

    // A saved session: two PLUGINs, whose ids only count inside their own PLUGIN
    auto state = node (ids::SYSTEMIC_PROCESSOR);
    // The PLUGINs lie three levels below the root. The conversion is given the whole state here
    // and a single PLUGIN in an earlier test, so it has to find sound sources from either starting
    // point.
    auto map = node (ids::MAP);
    auto touchfield = node (ids::TOUCHFIELD);
    auto ours = pluginOf ({ "a", "b", "c" });
    auto theirs = pluginOf ({ "x" });
    touchfield.appendChild (ours, nullptr);
    touchfield.appendChild (theirs, nullptr);
    map.appendChild (touchfield, nullptr);
    state.appendChild (map, nullptr);

    // "x" does exist, but in the other PLUGIN, so it gives no choke, and neither does the "a" in
    // x's list. The property is removed in both cases, even where nothing came of it.
    PlaygroundModel::findSoundSourceById (ours, "a").setProperty (KitPadIds::cuts, " b ,c,,b, x", nullptr);
    PlaygroundModel::findSoundSourceById (theirs, "x").setProperty (KitPadIds::cuts, "a", nullptr);
    PlaygroundModel::convertCutsToChokes (state);

    EXPECT_EQ (PlaygroundModel::getChokeTargets (PlaygroundModel::findSoundSourceById (ours, "a")), juce::StringArray ({ "b", "c" }));
    EXPECT_FALSE (PlaygroundModel::findSoundSourceById (ours, "a").hasProperty (KitPadIds::cuts));
    EXPECT_FALSE (PlaygroundModel::findSoundSourceById (theirs, "x").hasProperty (KitPadIds::cuts));
    // No SENDs at all, rather than a SEND to an id that this PLUGIN does not have.
    EXPECT_TRUE (PlaygroundModel::getChokeSends (PlaygroundModel::findSoundSourceById (theirs, "x")).isEmpty());
}

TEST (InstrumentChokes, anInstrumentTakenOutOfAPresetGivesUpItsCutsAndItsSends)
{
    // This instrument stands in no PLUGIN, so its targets can't be looked up: they are handed back
    // as plain ids, whether or not such instruments exist.
    auto instrument = makeInstrument ("a", {}, {});
    auto soundSource = ::findSoundSource (instrument);
    soundSource.setProperty (KitPadIds::cuts, "c", nullptr);
    auto action = node (ids::ACTION);
    action.appendChild (chokeSend ("b"), nullptr);
    action.appendChild (chokeSend ("c"), nullptr);
    soundSource.getParent().addChild (action, 0, nullptr);

    // The ids of the `cuts` list come first, then those of the SENDs. "c" is in both and is
    // returned once, hence "c", "b".
    EXPECT_EQ (PlaygroundModel::takeChokeTargets (instrument), juce::StringArray ({ "c", "b" }));
    EXPECT_FALSE (soundSource.hasProperty (KitPadIds::cuts));
    EXPECT_EQ (childTypes (soundSource.getParent()), juce::StringArray ({ "SOUND_SOURCE" }));
    // Only the chokes are taken out; the sound source keeps its id.
    EXPECT_EQ (PlaygroundModel::getNodeId (soundSource), "a");
}

TEST (InstrumentChokes, aReplacingInstrumentTakesOverTheChokesOfTheOneItReplaces)
{
    auto plugin = pluginOf ({ "a", "d", "e" });
    // One link in each direction: "d" chokes "a", and "a" chokes "e".
    PlaygroundModel::setChoke (plugin, "d", "a", true, nullptr);
    PlaygroundModel::setChoke (plugin, "a", "e", true, nullptr);

    // Has to be read before the removal. The link to "e" goes with the instrument itself, and the
    // one from "d" is deleted by removeChokesTo().
    const auto links = PlaygroundModel::saveChokeLinks (plugin, "a");
    plugin.removeChild (holderOf (plugin, "a").getParent(), nullptr);
    PlaygroundModel::removeChokesTo (plugin, "a", nullptr);
    EXPECT_TRUE (PlaygroundModel::getChokers (plugin, "a").isEmpty());
    EXPECT_EQ (childTypes (holderOf (plugin, "d")), juce::StringArray ({ "SOUND_SOURCE" })) << "the emptied ACTION went";

    plugin.appendChild (makeInstrument ("a2", {}, {}), nullptr);
    // The links were saved for "a" but are put back under another id, so the SEND in "d" must now
    // name "a2", and "a2" gets its own SEND to "e".
    PlaygroundModel::restoreChokeLinks (plugin, "a2", links, nullptr);

    EXPECT_TRUE (PlaygroundModel::doesChoke (plugin, "a2", "e"));
    EXPECT_TRUE (PlaygroundModel::doesChoke (plugin, "d", "a2"));
    // Exactly one choker: nothing of the old id is left behind.
    EXPECT_EQ (PlaygroundModel::getChokers (plugin, "e"), juce::StringArray ({ "a2" }));
}

//==============================================================================
namespace
{
    struct ProcessorChokesTest : public ::testing::Test
    {
        void SetUp() override
        {
            TAVO_REQUIRE_PRIVATE_NETWORK();
            processor = std::make_unique<PluginProcessor>();
        }

        // Declared before the processor and therefore destroyed after it.
        ProcessorWorld world;
        std::unique_ptr<PluginProcessor> processor;
    };
}

TEST_F (ProcessorChokesTest, aChokeIsOneUndoableStepAndARefusalLeavesNoTrace)
{
    addPlugin (*processor, { makeInstrument ("inst_1", {}, { { 1, 36, {} } }), makeInstrument ("inst_2", {}, { { 2, 37, {} } }) });
    auto& undo = processor->getUndoManager();
    // Adding the PLUGIN may have left steps of its own. With the history cleared, the choke is the
    // only thing that can be undone.
    undo.clearUndoHistory();

    EXPECT_TRUE (processor->setInstrumentChoke ("inst_1", "inst_2", true));
    EXPECT_TRUE (processor->doesInstrumentChoke ("inst_1", "inst_2"));
    EXPECT_EQ (undo.getUndoDescription(), "Choke instrument");

    // The four calls that change nothing: a choke that is already set, an instrument choking
    // itself, a target that is not there, and switching off a choke that was never on. Each
    // returns false.
    for (const auto& [choker, target, on] : { std::tuple { "inst_1", "inst_2", true }, std::tuple { "inst_1", "inst_1", true },
                                              std::tuple { "inst_2", "inst_9", true }, std::tuple { "inst_2", "inst_1", false } })
        EXPECT_FALSE (processor->setInstrumentChoke (choker, target, on)) << choker << " " << target;

    EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), 0);
    // A single undo has to take the choke back. An empty transaction left by a refusal would use
    // up this step or leave another one behind.
    ASSERT_TRUE (undo.undo());
    EXPECT_FALSE (processor->doesInstrumentChoke ("inst_1", "inst_2"));
    EXPECT_FALSE (undo.canUndo()) << "the refusals left no transaction";
}

TEST_F (ProcessorChokesTest, removingAnInstrumentTakesEveryChokeAimedAtItButLeavesAnIdThatStartsLikeIt)
{
    // "sound-source:inst_12" begins with "sound-source:inst_1", so ids have to be compared whole:
    // a match on the beginning would remove both chokes.
    auto plugin = addPlugin (*processor, { makeInstrument ("inst_1", {}, { { 1, 36, {} } }), makeInstrument ("inst_12", {}, { { 2, 37, {} } }),
                                           makeInstrument ("inst_3", {}, { { 3, 38, {} } }) });
    ASSERT_TRUE (processor->setInstrumentChoke ("inst_3", "inst_1", true));
    ASSERT_TRUE (processor->setInstrumentChoke ("inst_3", "inst_12", true));

    // removeGroup() is given the instrument, which is the parent of the node that holds the sound
    // source.
    processor->removeGroup (holderOf (plugin, "inst_1").getParent());

    EXPECT_EQ (PlaygroundModel::getChokeTargets (PlaygroundModel::findSoundSourceById (plugin, "inst_3")), juce::StringArray ({ "inst_12" }));
    // The ACTION stays, because it still holds the SEND to inst_12.
    EXPECT_EQ (childTypes (holderOf (plugin, "inst_3")), juce::StringArray ({ "ACTION", "SOUND_SOURCE" }));
}

TEST_F (ProcessorChokesTest, aRestoredStateTurnsItsOlderCutsIntoChokes)
{
    const auto sample = sampler_test::makeSample (world.file ("dc.wav"), "-r 48000 -c 1 -b 16", "synth 0.1 sine 0 dcshift 0.5");
    juce::MemoryBlock chunk;

    {
        // A second processor that only writes the state. The braces end its life before the
        // fixture's processor loads what it saved.
        PluginProcessor saving;
        saving.prepareToPlay (sampleRate, 512);
        addPlugin (saving, { makeInstrument ("inst_1", gatedKit (sample), { { 1, 36, { playedNote } } }),
                             makeInstrument ("inst_2", gatedKit (sample), { { 2, 37, { playedNote } } }) });
        saving.getStateInformation (chunk);
    }

    // As an older version saved it: the choke as a `cuts` list
    const auto xml = juce::parseXML (chunk.toString());
    // The saved chunk is XML text, which is why the test can parse it, change one property and
    // write it back.
    ASSERT_NE (xml, nullptr);
    auto state = juce::ValueTree::fromXml (*xml);
    auto legacy = findSoundSource (state, "inst_1");
    ASSERT_TRUE (legacy.isValid());
    // The list also names its own instrument, which the conversion has to leave out.
    legacy.setProperty (KitPadIds::cuts, "inst_2, inst_1", nullptr);
    const auto text = state.createXml()->toString();
    // text is kept in a variable because toRawUTF8() points into it. The byte count leaves out the
    // terminating zero.
    chunk.replaceAll (text.toRawUTF8(), text.getNumBytesAsUTF8());

    processor->prepareToPlay (sampleRate, 512);
    processor->setStateInformation (chunk.getData(), (int) chunk.getSize());
    processor->aloneTimerTick();
    // Engines are not there at once after a state is set, so the checks wait until the second
    // instrument has its engine.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return processor->findInstrumentEngine ("inst_2") != nullptr; }, engineWaitMs));

    EXPECT_TRUE (processor->doesInstrumentChoke ("inst_1", "inst_2"));
    // A `cuts` list works in one direction only, and so must the choke made from it.
    EXPECT_FALSE (processor->doesInstrumentChoke ("inst_2", "inst_1"));
    EXPECT_FALSE (findSoundSource (processor->getOwnPlugin(), "inst_1").hasProperty (KitPadIds::cuts));
}

TEST_F (ProcessorChokesTest, aTargetWhoseIdNoDestinationCanNameIsNeverChokedSoTheMapGoesOnLoading)
{
    // "kit:2" reads back from "sound-source:kit:2" as the sound source "kit": a choke of it would name one that
    // no instrument declares, and a map with such a send is not built at all
    const auto pipelineOfPad = [] (const juce::ValueTree& plugin, const juce::String& id)
    {
        // From the sound source up to its holder and on to the instrument, then down through PAD
        // to TOUCH, which names the pipeline that the pad starts.
        return (int) findSoundSource (plugin, id).getParent().getParent().getChildWithName (ids::PAD)
                         .getChildWithName (ids::TOUCH)[ids::pipelineId];
    };

    juce::MemoryBlock chunk;

    {
        PluginProcessor saving;
        saving.prepareToPlay (sampleRate, 512);
        auto plugin = addPlugin (saving, { makeInstrument ("inst_1", {}, { { 1, 36, {} } }), makeInstrument ("kit:2", {}, { { 2, 37, {} } }),
                                           makeInstrument ("inst_3", {}, { { 3, 38, {} } }) });

        // The refusal is reported and nothing is written, so the map below still validates and its
        // pipelines can be found.
        EXPECT_FALSE (saving.setInstrumentChoke ("inst_1", "kit:2", true));
        EXPECT_FALSE (saving.doesInstrumentChoke ("inst_1", "kit:2"));
        EXPECT_TRUE (saving.setInstrumentChoke ("kit:2", "inst_3", true)) << "the id can choke others";
        // Joined into one string so that a failure prints the problems found; an empty string
        // means there are none.
        EXPECT_EQ (gd_touchfield::validateSessionMap (saving.getMap()).joinIntoString ("\n"), "");
        EXPECT_NE (saving.findPipeline (pipelineOfPad (plugin, "inst_3")), nullptr);
        saving.getStateInformation (chunk);
    }

    // As an older version saved it: the choke as a `cuts` list
    const auto xml = juce::parseXML (chunk.toString());
    ASSERT_NE (xml, nullptr);
    auto state = juce::ValueTree::fromXml (*xml);
    // One target that can't be named and one that can. The first must be dropped without costing
    // the second.
    findSoundSource (state, "inst_1").setProperty (KitPadIds::cuts, "kit:2, inst_3", nullptr);
    const auto text = state.createXml()->toString();
    chunk.replaceAll (text.toRawUTF8(), text.getNumBytesAsUTF8());

    processor->prepareToPlay (sampleRate, 512);
    processor->setStateInformation (chunk.getData(), (int) chunk.getSize());
    processor->aloneTimerTick();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return findSoundSource (processor->getOwnPlugin(), "inst_3").isValid(); }, engineWaitMs));

    EXPECT_TRUE (processor->doesInstrumentChoke ("inst_1", "inst_3"));
    EXPECT_FALSE (processor->doesInstrumentChoke ("inst_1", "kit:2"));
    // This choke was saved as a SEND and not as a `cuts` list, so it shows that the existing SENDs
    // come through the load as well.
    EXPECT_TRUE (processor->doesInstrumentChoke ("kit:2", "inst_3"));
    EXPECT_EQ (gd_touchfield::validateSessionMap (processor->getMap()).joinIntoString ("\n"), "");

    // One bad SEND would stop the whole map from being built, so each pad is checked and not just
    // the one whose choke was refused.
    for (const auto* id : { "inst_1", "kit:2", "inst_3" })
        EXPECT_NE (processor->findPipeline (pipelineOfPad (processor->getOwnPlugin(), id)), nullptr) << id << "'s pad plays";
}

TEST_F (ProcessorChokesTest, aChokeSilencesItsTargetOnTheChokingNotesOwnSampleWhateverTheHostBlocksAndHowFastTheyCome)
{
    // The target holds a level of 0.5, the choking instrument one of 0.125. Host samples: the target's pad at
    // 4100, the choking pad at 4400 (heard 32 samples later, at 4432), the target's pad again at 5000, after
    // the choke. The blocks come one after the other as fast as an offline render asks for them.
    const auto loud = sampler_test::makeSample (world.file ("loud.wav"), "-r 48000 -c 1 -b 16", "synth 2 sine 0 dcshift 0.5");
    // With 0.5 and 0.125 the output level tells which instruments sound: 0.5 the target alone,
    // 0.125 the choking one alone, 0.625 both. Each file lasts two seconds, far longer than the
    // 6000 samples that are rendered.
    const auto quiet = sampler_test::makeSample (world.file ("quiet.wav"), "-r 48000 -c 1 -b 16", "synth 2 sine 0 dcshift 0.125");
    constexpr int chokeHeardAt = 4432, secondTargetNote = 5000;
    // The choke's fade in samples. The checks for silence start only after it, since the level in
    // between is neither one nor the other.
    constexpr int fadeSamples = (int) (NBSamplerEngine::chokeFadeSeconds * sampleRate) + 32;   // and a margin

    // 1024 puts all three hits into the block that starts at 4096, at offsets 4, 304 and 904, so
    // the choke must stop the first target note and spare the second within one block. 512 has the
    // first two in one block. The changing sizes repeat every 786 samples and include a block of a
    // single sample.
    const std::vector<std::pair<const char*, std::vector<int>>> blockCases {
        { "32", { 32 } }, { "33", { 33 } }, { "512", { 512 } }, { "1024", { 1024 } },
        { "changing", { 100, 10, 1, 31, 33, 512, 28, 7, 64 } }
    };

    for (const auto& [name, sizes] : blockCases)
    {
        SCOPED_TRACE (std::string ("host blocks of ") + name);
        // Reset first, because the assignment alone would build the new processor while the old
        // one is still alive.
        processor.reset();
        processor = std::make_unique<PluginProcessor>();
        // 1024 is the largest block in the cases above.
        processor->prepareToPlay (sampleRate, 1024);

        auto plugin = node (ids::PLUGIN, { { ids::pluginId, 0 } });
        plugin.appendChild (makeInstrument ("inst_1", kitOf ({ { playedNote, loud } }), { { 1, 36, { playedNote } } }), nullptr);
        plugin.appendChild (makeInstrument ("inst_2", kitOf ({ { playedNote, quiet } }), { { 2, 37, { playedNote } } }), nullptr);
        // The choke is written into the tree before the processor gets it, so it is part of the
        // map from the start.
        PlaygroundModel::setChoke (plugin, "inst_2", "inst_1", true, nullptr);
        processor->addOwnPlugin (plugin);

        ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&]
        {
            for (const auto* id : { "inst_1", "inst_2" })
            {
                auto* engine = processor->findInstrumentEngine (id);

                // An engine can exist before its sample is loaded, and the entry for its sound is
                // null until then. Rendering before that would make the levels depend on the speed
                // of loading.
                if (engine == nullptr || engine->getSoundsByChild().empty() || engine->getSoundsByChild()[0] == nullptr)
                    return false;
            }

            return true;
        }, engineWaitMs));

        // Host positions with the note that selects the pad. A hit is heard 32 samples later and
        // is given 48 more to reach its level, so the checks begin at 4100 + 32 + 48 = 4180 for
        // the first and at 5080 for the third.
        const std::vector<std::pair<int, int>> padHits { { 4100, 36 }, { 4400, 37 }, { secondTargetNote, 36 } };
        std::vector<float> output;
        juce::MidiBuffer midi;

        // Runs until at least 6000 samples are there. The last block may go past that, and the
        // checks stop at 6000.
        for (size_t i = 0; output.size() < 6000; ++i)
        {
            const auto done = (int) output.size();
            const auto size = sizes[i % sizes.size()];
            juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), size);
            buffer.clear();
            midi.clear();

            // An event's position counts from the start of its block: the hit at 4400 is at 304 in
            // a block that starts at 4096. The range leaves out its end, so a hit on a border
            // falls into one block and not into two.
            for (const auto& [sample, pad] : padHits)
                if (sample >= done && sample < done + size)
                    midi.addEvent (juce::MidiMessage::noteOn (1, pad, 1.0f), sample - done);

            processor->processBlock (buffer, midi);

            for (int s = 0; s < size; ++s)
                output.push_back (buffer.getSample (0, s));
        }

        // The target sounds alone, at its full level, right up to the choking note
        for (int i = 4132 + 48; i < chokeHeardAt; ++i)
            ASSERT_NEAR (output[(size_t) i], 0.5f, 0.001f) << "at " << i;

        // Then it fades out within the choke's fade, and only the choking instrument is heard
        for (int i = chokeHeardAt + fadeSamples; i < secondTargetNote + 32; ++i)
            ASSERT_NEAR (output[(size_t) i], 0.125f, 0.001f) << "at " << i;

        // The target's note after the choke plays on
        for (int i = secondTargetNote + 32 + 48; i < 6000; ++i)
            ASSERT_NEAR (output[(size_t) i], 0.625f, 0.001f) << "at " << i;
    }
}

TEST_F (ProcessorChokesTest, aChokeAlsoSilencesATargetNoteThatWaitsForItsKitToLoad)
{
    // The target's kit is being replaced by one with a sound for the note its pad plays, which the old kit
    // lacks: the pad's note waits for the new kit. A choke after the note, by the choking instrument's pad or
    // by a "/choke" message, fades whatever the target sounds: the waiting note must not start once the kit
    // is in, long after the choke
    const auto loud = sampler_test::makeSample (world.file ("loud.wav"), "-r 48000 -c 1 -b 16", "synth 2 sine 0 dcshift 0.5");
    const auto quiet = sampler_test::makeSample (world.file ("quiet.wav"), "-r 48000 -c 1 -b 16", "synth 2 sine 0 dcshift 0.125");
    constexpr int blockSize = 512;

    // Positions in padHits count from the start of each call and not from the start of the render,
    // so 100 is always in the first block of that call.
    const auto renderBlocks = [&] (int numBlocks, const std::vector<std::pair<int, int>>& padHits)
    {
        std::vector<float> output;
        juce::MidiBuffer midi;

        for (int block = 0; block < numBlocks; ++block)
        {
            juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), blockSize);
            buffer.clear();
            midi.clear();

            for (const auto& [sample, pad] : padHits)
                if (sample >= block * blockSize && sample < (block + 1) * blockSize)
                    midi.addEvent (juce::MidiMessage::noteOn (1, pad, 1.0f), sample - block * blockSize);

            processor->processBlock (buffer, midi);

            for (int s = 0; s < blockSize; ++s)
                output.push_back (buffer.getSample (0, s));
        }

        return output;
    };

    for (const auto byMessage : { false, true })
    {
        SCOPED_TRACE (byMessage ? "a \"/choke\" message" : "the choking instrument's pad");
        processor.reset();
        processor = std::make_unique<PluginProcessor>();
        processor->prepareToPlay (sampleRate, blockSize);

        auto plugin = node (ids::PLUGIN, { { ids::pluginId, 0 } });
        // The target's pad plays playedNote, but its first kit only has a sound for 62.
        plugin.appendChild (makeInstrument ("inst_1", kitOf ({ { 62, loud } }), { { 1, 36, { playedNote } } }), nullptr);
        plugin.appendChild (makeInstrument ("inst_2", kitOf ({ { playedNote, quiet } }), { { 2, 37, { playedNote } } }), nullptr);
        PlaygroundModel::setChoke (plugin, "inst_2", "inst_1", true, nullptr);
        processor->addOwnPlugin (plugin);
        // Both first kits have to be in before the new one is asked for, so that the pending load
        // below can only be the replacement.
        ASSERT_TRUE (waitForSounds (*processor, "inst_1", 1) && waitForSounds (*processor, "inst_2", 1));

        // The new kit is asked for; until the message thread takes it in, it stays on its way
        auto soundSource = findSoundSource (processor->getOwnPlugin(), "inst_1");
        // The KIT node stays and only its contents are replaced, keeping the sound for 62 and
        // adding the missing one.
        soundSource.getChildWithName (SoundIds::KIT).copyPropertiesAndChildrenFrom (kitOf ({ { 62, loud }, { playedNote, loud } }), nullptr);
        processor->syncInstrumentEngine (soundSource);
        // Without a pending load the note would have nothing to wait for, and the test would pass
        // without trying the case.
        ASSERT_TRUE (processor->findInstrumentEngine ("inst_1")->isLoadPending());

        if (byMessage)
        {
            // Both branches render four blocks while the load is still pending. Here the target's
            // note is in the first of them, and the choke arrives between the second and the
            // third.
            renderBlocks (2, { { 100, 36 } });
            processor->deliverToSoundSource ("inst_1", ChokeMessage());
            renderBlocks (2, {});
        }
        else
        {
            // Both hits fall into the first block, the choking one 300 samples after the target's.
            renderBlocks (4, { { 100, 36 }, { 400, 37 } });
        }

        ASSERT_TRUE (processor->waitForPendingLoads (engineWaitMs));
        // Rendered with no new hits, so a target that sounds here could only come from the note
        // that was waiting.
        const auto after = renderBlocks (8, {});

        // Only the choking instrument, when its pad played, is heard
        const auto [low, high] = std::minmax_element (after.begin(), after.end());
        // If both the lowest and the highest sample are near one level, the whole stretch is. That
        // level is 0 after the message, since inst_2 was not played, and 0.125 after the pad. A
        // waiting note that started after all would add 0.5 to it.
        EXPECT_NEAR (*low, byMessage ? 0.0f : 0.125f, 0.001f);
        EXPECT_NEAR (*high, byMessage ? 0.0f : 0.125f, 0.001f);
    }
}
} // namespace instrument_chokes_test
