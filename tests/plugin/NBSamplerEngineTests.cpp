#include "SamplerTestSupport.h"

#include <core/ChokeMessage.h>
#include <core/DecodedSampleCache.h>
#include <core/Identifiers.h>
#include <core/NBSamplerEngine.h>
#include <core/SetSamplerMacroMessage.h>

#include <limits>
#include <thread>

using namespace sampler_test;

namespace
{
    constexpr int rate = 48000;

    struct SoundSpec
    {
        int soundId;
        int minNote;
        int maxNote;
        std::map<juce::Identifier, juce::var> properties;
    };

    /** A held, one-shot sound that never ends by itself within a test: long hold, full sustain. */
    std::map<juce::Identifier, juce::var> heldOneShot (double chokeMs)
    {
        return { { SoundIds::gainEnvTrigger, true }, { SoundIds::gainAttack, 0.0 }, { SoundIds::gainDecay, 0.0 },
                 { SoundIds::gainSustain, 1.0 }, { SoundIds::gainHold, 2000.0 }, { SoundIds::chokeReleaseTime, chokeMs } };
    }

    juce::ValueTree makeKit (const juce::File& sample, const std::vector<SoundSpec>& sounds, std::map<juce::Identifier, juce::var> kitProperties = {})
    {
        juce::ValueTree kit (SoundIds::KIT);

        for (const auto& [id, value] : kitProperties)
            kit.setProperty (id, value, nullptr);

        for (const auto& spec : sounds)
        {
            juce::ValueTree sound (SoundIds::SOUND);
            sound.setProperty (SoundIds::samplePath, sample.getFullPathName(), nullptr);
            sound.setProperty (SoundIds::soundId, spec.soundId, nullptr);
            sound.setProperty (SoundIds::minNote, spec.minNote, nullptr);
            sound.setProperty (SoundIds::maxNote, spec.maxNote, nullptr);
            sound.setProperty (SoundIds::playbackRootNote, (double) spec.minNote, nullptr);

            for (const auto& [id, value] : spec.properties)
                sound.setProperty (id, value, nullptr);

            kit.appendChild (sound, nullptr);
        }

        return kit;
    }

    struct EngineRig
    {
        EngineRig()
        {
            engine.prepare (rate, 512);
        }

        juce::AudioBuffer<float> render (int numSamples)
        {
            juce::AudioBuffer<float> out (2, numSamples);
            out.clear();
            juce::MidiBuffer midi;

            for (int start = 0; start < numSamples; start += 32)
            {
                juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), 2, start, juce::jmin (32, numSamples - start));
                engine.render (block, midi);
            }

            return out;
        }

        void noteOn (int note, float velocity = 1.0f)
        {
            engine.queueNote (juce::MidiMessage::noteOn (1, note, velocity), 0);
        }

        std::vector<int> activeNotes() const
        {
            std::vector<int> notes;

            for (int i = 0; i < engine.getNumVoices(); ++i)
                if (engine.getVoice (i)->isVoiceActive())
                    notes.push_back (engine.getVoice (i)->getCurrentlyPlayingNote());

            std::sort (notes.begin(), notes.end());
            return notes;
        }

        NBSamplerEngine engine;
    };

    gd_networking::OSCMessage makeMessage (const char* address, std::initializer_list<juce::OSCArgument> arguments)
    {
        gd_networking::OSCMessage message { juce::OSCAddressPattern (address) };

        for (const auto& argument : arguments)
            message.addArgument (argument);

        return message;
    }
}

//==============================================================================
struct VoiceCountCase
{
    const char* name;
    juce::var numVoices;
    int expected;
};

std::ostream& operator<< (std::ostream& out, const VoiceCountCase& row)   { return out << row.name; }

class EngineVoiceCounts : public testing::TestWithParam<VoiceCountCase> {};

TEST_P (EngineVoiceCounts, giveTheKitItsNumberOfVoicesWithinOneToFortyEight)
{
    ScratchFolder scratch;
    const auto sample = makeSample (scratch.file ("dc.wav"), "-r 48000 -c 1 -b 16", "synth 0.2 sine 0 dcshift 0.5");
    const auto& row = GetParam();

    std::map<juce::Identifier, juce::var> properties;

    if (! row.numVoices.isVoid())
        properties[SoundIds::numVoices] = row.numVoices;

    EngineRig rig;
    ASSERT_TRUE (rig.engine.rebuild (makeKit (sample, { { 1, 60, 60, {} } }, properties), {}));
    EXPECT_EQ (rig.engine.getNumVoices(), row.expected);
}

INSTANTIATE_TEST_SUITE_P (Kits, EngineVoiceCounts, testing::Values (
    VoiceCountCase { "absent", juce::var(), 16 },
    VoiceCountCase { "zero", 0, 1 },
    VoiceCountCase { "negative", -4, 1 },
    VoiceCountCase { "five", 5, 5 },
    VoiceCountCase { "fortyEight", 48, 48 },
    VoiceCountCase { "hundred", 100, 48 },
    // Counts from files and other peers' maps beyond an int: the nearest int, or none for one that is no number
    VoiceCountCase { "tenBillion", 1.0e10, 48 },
    VoiceCountCase { "infinite", std::numeric_limits<double>::infinity(), 48 },
    VoiceCountCase { "twoToTheThirtyTwoPlusFive", (juce::int64) 0x100000005LL, 48 },
    VoiceCountCase { "twoToTheThirtyTwoPlusFiveAsText", "4294967301", 48 },
    VoiceCountCase { "noNumber", std::numeric_limits<double>::quiet_NaN(), 16 }));

TEST (NBSamplerEngine, refusesANodeThatIsNotAKit)
{
    EngineRig rig;
    EXPECT_FALSE (rig.engine.rebuild (juce::ValueTree (SoundIds::SOUND), {}));
    EXPECT_EQ (rig.engine.getNumVoices(), 0);
}

TEST (NBSamplerEngine, withoutVoiceStealingANoteBeyondTheVoicesIsNotPlayed)
{
    ScratchFolder scratch;
    const auto sample = makeSample (scratch.file ("dc.wav"), "-r 48000 -c 1 -b 16", "synth 1 sine 0 dcshift 0.5");

    EngineRig rig;
    rig.engine.rebuild (makeKit (sample, { { 1, 0, 127, heldOneShot (5.0) } },
                                 { { SoundIds::numVoices, 2 }, { SoundIds::voiceStealing, false } }), {});
    rig.noteOn (60);
    rig.noteOn (62);
    rig.render (64);
    rig.noteOn (64);
    rig.render (64);

    EXPECT_EQ (rig.activeNotes(), (std::vector<int> { 60, 62 }));

    EngineRig stealing;
    auto rooted = heldOneShot (5.0);
    rooted[SoundIds::playbackRootNote] = 60.0;
    stealing.engine.rebuild (makeKit (sample, { { 1, 0, 127, rooted } }, { { SoundIds::numVoices, 2 } }), {});
    stealing.noteOn (60);
    stealing.noteOn (62);
    stealing.render (64);
    stealing.noteOn (64);
    stealing.render (4800);

    const auto notes = stealing.activeNotes();
    EXPECT_NE (std::find (notes.begin(), notes.end(), 64), notes.end());
}

//==============================================================================
struct StopRuleCase
{
    const char* name;
    std::vector<SoundSpec> sounds;
    std::map<int, int> voiceGroups;
    std::vector<int> notes;
    std::vector<int> expectedActive;
};

std::ostream& operator<< (std::ostream& out, const StopRuleCase& row)   { return out << row.name; }

class EngineStopRules : public testing::TestWithParam<StopRuleCase> {};

TEST_P (EngineStopRules, chokeOrKeepTheVoicesAlreadyPlaying)
{
    ScratchFolder scratch;
    const auto sample = makeSample (scratch.file ("dc.wav"), "-r 48000 -c 1 -b 16", "synth 1 sine 0 dcshift 0.5");
    const auto& row = GetParam();

    EngineRig rig;
    rig.engine.setVoiceGroups (row.voiceGroups);
    ASSERT_TRUE (rig.engine.rebuild (makeKit (sample, row.sounds), {}));

    for (auto note : row.notes)
    {
        rig.noteOn (note);
        rig.render (64);
    }

    // Every choke in these kits fades over 5 ms.
    rig.render (960);
    EXPECT_EQ (rig.activeNotes(), row.expectedActive);
}

INSTANTIATE_TEST_SUITE_P (Rules, EngineStopRules, testing::Values (
    StopRuleCase { "retriggeredNoteChokesItsOldVoice",
                   { { 1, 60, 60, heldOneShot (5.0) } }, {}, { 60, 60 }, { 60 } },
    StopRuleCase { "differentNotesPlayOn",
                   { { 1, 60, 60, heldOneShot (5.0) }, { 2, 61, 61, heldOneShot (5.0) } }, {}, { 60, 61 }, { 60, 61 } },
    StopRuleCase { "voiceGroupChokesTheOtherSoundOfTheGroup",
                   { { 1, 60, 60, heldOneShot (5.0) }, { 2, 61, 61, heldOneShot (5.0) } }, { { 60, 3 }, { 61, 3 } }, { 60, 61 }, { 61 } },
    StopRuleCase { "differentGroupsPlayOn",
                   { { 1, 60, 60, heldOneShot (5.0) }, { 2, 61, 61, heldOneShot (5.0) } }, { { 60, 3 }, { 61, 4 } }, { 60, 61 }, { 60, 61 } },
    StopRuleCase { "aSoundCutsTheSoundsItLists",
                   { { 1, 60, 60, heldOneShot (5.0) }, { 2, 61, 61, [] { auto p = heldOneShot (5.0); p[SoundIds::cuts] = "1"; return p; }() } },
                   {}, { 60, 61 }, { 61 } },
    StopRuleCase { "aCutGoesOneWayOnly",
                   { { 1, 60, 60, [] { auto p = heldOneShot (5.0); p[SoundIds::cuts] = "2"; return p; }() }, { 2, 61, 61, heldOneShot (5.0) } },
                   {}, { 60, 61 }, { 60, 61 } },
    StopRuleCase { "layeredSoundsThatCutEachOtherBothSound",
                   { { 1, 60, 60, [] { auto p = heldOneShot (5.0); p[SoundIds::cuts] = "2"; return p; }() },
                     { 2, 60, 60, [] { auto p = heldOneShot (5.0); p[SoundIds::cuts] = "1"; return p; }() } },
                   {}, { 60 }, { 60, 60 } },
    StopRuleCase { "layeredSoundsOfOneGroupKeepOnlyTheLast",
                   { { 1, 60, 60, heldOneShot (5.0) }, { 2, 60, 60, heldOneShot (5.0) } }, { { 60, 2 } }, { 60 }, { 60 } },
    StopRuleCase { "aCutPastTheIntRangeNamesNoSound",
                   { { 1, 60, 60, heldOneShot (5.0) }, { 2, 61, 61, [] { auto p = heldOneShot (5.0); p[SoundIds::cuts] = "4294967297"; return p; }() } },
                   {}, { 60, 61 }, { 60, 61 } }));

TEST (NBSamplerEngine, aRetriggerFadesTheOldVoiceOverItsChokeTime)
{
    ScratchFolder scratch;
    const auto sample = makeSample (scratch.file ("dc.wav"), "-r 48000 -c 1 -b 16", "synth 1 sine 0 dcshift 0.5");

    EngineRig rig;
    rig.engine.rebuild (makeKit (sample, { { 1, 60, 60, heldOneShot (20.0) } }), {});
    rig.noteOn (60, 0.5f);
    rig.render (480);
    rig.noteOn (60, 0.5f);

    // 10 ms after the retrigger the old voice is half way through its 20 ms fade: both still sound.
    rig.render (480);
    EXPECT_EQ (rig.activeNotes(), (std::vector<int> { 60, 60 }));

    rig.render (960);
    EXPECT_EQ (rig.activeNotes(), (std::vector<int> { 60 }));
}

TEST (NBSamplerEngine, chokeMessageFadesEverySoundingNoteWithinSixMilliseconds)
{
    ScratchFolder scratch;
    const auto sample = makeSample (scratch.file ("dc.wav"), "-r 48000 -c 1 -b 16", "synth 1 sine 0 dcshift 0.5");

    EngineRig rig;
    rig.engine.rebuild (makeKit (sample, { { 1, 0, 127, heldOneShot (400.0) } }), {});

    for (auto note : { 48, 55, 60, 67 })
        rig.noteOn (note, 0.25f);

    rig.render (960);
    ASSERT_EQ (rig.activeNotes().size(), 4u);

    EXPECT_TRUE (rig.engine.handleSamplerMessage (ChokeMessage()));
    const auto output = rig.render (960);
    writeWav (scratch.file ("choke.wav"), output, rate);

    const auto during = runSox ({ scratch.file ("choke.wav").getFullPathName(), "-n", "trim", "0", "0.002", "stats" });
    const auto after = runSox ({ scratch.file ("choke.wav").getFullPathName(), "-n", "trim", "0.006", "stats" });

    EXPECT_GT (readSoxNumber (during.output, "Max level"), 0.05);
    EXPECT_EQ (readSoxNumber (after.output, "Max level"), 0.0);
    EXPECT_TRUE (rig.activeNotes().empty());
}

// Four voices: the lowest and the highest note choked, two notes struck right after the choke and held. A note
// within the choke's 6 ms takes a choked voice; the choked notes are no outer notes to protect.
TEST (NBSamplerEngine, aNoteAtTheLimitRightAfterAChokeTakesAChokedVoiceNotAHeldOne)
{
    ScratchFolder scratch;
    const auto sample = makeSample (scratch.file ("dc.wav"), "-r 48000 -c 1 -b 16", "synth 1 sine 0 dcshift 0.5");

    EngineRig rig;
    rig.engine.rebuild (makeKit (sample, { { 1, 0, 127, heldOneShot (400.0) } }, { { SoundIds::numVoices, 4 } }), {});

    for (auto note : { 48, 55 })
        rig.noteOn (note, 0.25f);

    rig.render (480);
    ASSERT_EQ (rig.activeNotes(), (std::vector<int> { 48, 55 }));

    const auto noteOn = [&] (int note, int offset)
    {
        ASSERT_TRUE (rig.engine.queueNoteWithoutAllocating (juce::MidiMessage::noteOn (1, note, 0.25f), offset));
    };

    ASSERT_TRUE (rig.engine.queueChokeWithoutAllocating (100));
    noteOn (52, 101);
    noteOn (50, 102);
    noteOn (57, 140);
    rig.render (480);

    EXPECT_EQ (rig.activeNotes(), (std::vector<int> { 50, 52, 57 })) << "the held notes sound on, the choked ones are gone";
}

TEST (NBSamplerEngine, instrumentVolumeOfMinusSixDecibelsMeasuresMinusSixDecibels)
{
    ScratchFolder scratch;
    const auto sample = makeSample (scratch.file ("sine.wav"), "-r 48000 -c 2 -b 24", "synth 1 sine 1000 gain -6");

    const auto renderWithVolume = [&] (float volumeDb)
    {
        EngineRig rig;
        rig.engine.mixSettings.volumeDb = volumeDb;
        rig.engine.rebuild (makeKit (sample, { { 1, 60, 60, heldOneShot (5.0) } }), {});
        rig.noteOn (60);
        const auto file = scratch.file ("volume.wav");
        writeWav (file, rig.render (24000), rate);
        return readSoxNumber (runSox ({ file.getFullPathName(), "-n", "trim", "0.05", "0.4", "stats" }).output, "RMS lev dB");
    };

    EXPECT_NEAR (renderWithVolume (-6.0f) - renderWithVolume (0.0f), -6.0, 0.05);
}

//==============================================================================
TEST (SetSamplerMacroMessage, readsTheMacroNumberRoundedToEvenAndTheValue)
{
    const auto floats = SetSamplerMacroMessage::fromOSCMessage (makeMessage ("/set-sampler-macro", { 2.5f, 0.7f }));
    ASSERT_TRUE (floats.has_value());
    EXPECT_EQ (floats->macroIndex, 2);
    EXPECT_FLOAT_EQ (floats->value, 0.7f);

    const auto threeAndAHalf = SetSamplerMacroMessage::fromOSCMessage (makeMessage ("/set-sampler-macro", { 3.5f, 1.0f }));
    ASSERT_TRUE (threeAndAHalf.has_value());
    EXPECT_EQ (threeAndAHalf->macroIndex, 4);

    const auto ints = SetSamplerMacroMessage::fromOSCMessage (makeMessage ("/set-sampler-macro", { 3, 1 }));
    ASSERT_TRUE (ints.has_value());
    EXPECT_EQ (ints->macroIndex, 3);
    EXPECT_FLOAT_EQ (ints->value, 1.0f);

    const SetSamplerMacroMessage written (5, 0.25f);
    EXPECT_TRUE (written.isInt32At (0));
    EXPECT_TRUE (written.isFloat32At (1));
    EXPECT_EQ (written.getAddressText(), "/set-sampler-macro");
}

TEST (SetSamplerMacroMessage, dropsPacketsOfTheWrongShape)
{
    EXPECT_FALSE (SetSamplerMacroMessage::fromOSCMessage (makeMessage ("/set-sampler-macro", { 2.0f })).has_value());
    EXPECT_FALSE (SetSamplerMacroMessage::fromOSCMessage (makeMessage ("/set-sampler-macro", { juce::String ("2"), 0.5f })).has_value());
    EXPECT_FALSE (SetSamplerMacroMessage::fromOSCMessage (makeMessage ("/set-sampler-macro/x", { 2, 0.5f })).has_value());
    EXPECT_FALSE (SetSamplerMacroMessage::fromOSCMessage (makeMessage ("/set-sampler", { 2, 0.5f })).has_value());
    EXPECT_TRUE (ChokeMessage::fromOSCMessage (makeMessage ("/choke", { 1, juce::String ("x") })).has_value());
    EXPECT_FALSE (ChokeMessage::fromOSCMessage (makeMessage ("/chokes", {})).has_value());
}

TEST (NBSamplerEngine, macroMessagesSetMacrosOneToEightOnly)
{
    NBSamplerEngine engine;

    EXPECT_TRUE (engine.handleSamplerMessage (makeMessage ("/set-sampler-macro", { 2.5f, 0.7f })));
    EXPECT_FLOAT_EQ (engine.getMacroValue (2), 0.7f);

    EXPECT_TRUE (engine.handleSamplerMessage (makeMessage ("/set-sampler-macro", { 9, 0.5f })));
    EXPECT_TRUE (engine.handleSamplerMessage (makeMessage ("/set-sampler-macro", { 0, 0.5f })));

    for (int k = 1; k <= 8; ++k)
        EXPECT_FLOAT_EQ (engine.getMacroValue (k), k == 2 ? 0.7f : 0.0f) << k;

    EXPECT_FALSE (engine.handleSamplerMessage (makeMessage ("/set-sampler-macro", { 1 })));
    engine.setMacroValue (1, 3.0f);
    EXPECT_FLOAT_EQ (engine.getMacroValue (1), 1.0f);
}

//==============================================================================
namespace
{
    juce::ValueTree makeMacros (int k, float value, std::vector<std::pair<juce::String, double>> mappings)
    {
        juce::ValueTree macros (MacroIds::MACROS);
        juce::ValueTree macro (MacroIds::MACRO);
        macro.setProperty (MacroIds::id, k, nullptr);
        macro.setProperty (MacroIds::value, value, nullptr);

        for (const auto& [parameter, amount] : mappings)
        {
            juce::ValueTree mapping (MacroIds::MAPPING);
            mapping.setProperty (MacroIds::parameter, parameter, nullptr);
            mapping.setProperty (MacroIds::amount, amount, nullptr);
            macro.appendChild (mapping, nullptr);
        }

        macros.appendChild (macro, nullptr);
        return macros;
    }

    float gainDecayOf (NBSamplerEngine& engine, int child)
    {
        return engine.getSoundsByChild()[(size_t) child]->getValue (NBSamplerSound::Parameter::gainDecay);
    }
}

TEST (NBSamplerEngine, aMacroMovesTheMappedGainDecayOnTheTimeSkew)
{
    ScratchFolder scratch;
    const auto sample = makeSample (scratch.file ("dc.wav"), "-r 48000 -c 1 -b 16", "synth 0.5 sine 0 dcshift 0.5");

    EngineRig rig;
    rig.engine.rebuild (makeKit (sample, { { 2, 60, 60, {} }, { 3, 61, 61, {} } }), {});
    rig.engine.setMacros (makeMacros (1, 1.0f, { { "3/gainDecay", 0.5 } }));
    rig.render (32);

    EXPECT_NEAR (gainDecayOf (rig.engine, 1), 583.97f, 0.05f);
    EXPECT_FLOAT_EQ (gainDecayOf (rig.engine, 0), 200.0f);

    rig.engine.setMacroValue (1, 0.0f);
    rig.render (32);
    EXPECT_FLOAT_EQ (gainDecayOf (rig.engine, 1), 200.0f);

    rig.engine.setMacroValue (1, 1.0f);
    rig.render (32);
    rig.engine.setMacros (makeMacros (1, 1.0f, {}));
    rig.render (32);
    EXPECT_FLOAT_EQ (gainDecayOf (rig.engine, 1), 200.0f) << "a removed mapping leaves no offset behind";
}

TEST (NBSamplerEngine, aSoundWhoseIdRunsPastTheIntRangeIsNotTheSoundOfTheWrappedId)
{
    ScratchFolder scratch;
    const auto sample = makeSample (scratch.file ("dc.wav"), "-r 48000 -c 1 -b 16", "synth 0.5 sine 0 dcshift 0.5");

    // A file's or a peer's sound at 2^32 + 3, as a 64-bit number, before the kit's sound 3: the mapping of
    // sound 3 moves sound 3 alone
    auto kit = makeKit (sample, { { 1, 60, 60, {} }, { 3, 61, 61, {} } });
    kit.getChild (0).setProperty (SoundIds::soundId, (juce::int64) 4294967299LL, nullptr);

    EngineRig rig;
    rig.engine.rebuild (kit, {});
    rig.engine.setMacros (makeMacros (1, 1.0f, { { "3/gainDecay", 0.5 } }));
    rig.render (32);

    EXPECT_FLOAT_EQ (gainDecayOf (rig.engine, 0), 200.0f) << "the sound of the wrapped id moved";
    EXPECT_NEAR (gainDecayOf (rig.engine, 1), 583.97f, 0.05f);
}

TEST (NBSamplerEngine, mappingsThatNameNoParameterMapNothing)
{
    ScratchFolder scratch;
    const auto sample = makeSample (scratch.file ("dc.wav"), "-r 48000 -c 1 -b 16", "synth 0.5 sine 0 dcshift 0.5");

    EngineRig rig;
    rig.engine.rebuild (makeKit (sample, { { 3, 60, 60, {} } }), {});
    rig.engine.setMacros (makeMacros (1, 1.0f, { { "x3/gainDecay", 1.0 }, { "3/", 1.0 }, { "3/unknownThing", 1.0 },
                                                 { "3gainDecay", 1.0 }, { "/gainDecay", 1.0 }, { "4/gainDecay", 1.0 } }));
    rig.render (32);

    EXPECT_FLOAT_EQ (gainDecayOf (rig.engine, 0), 200.0f);
}

TEST (NBSamplerEngine, setMacrosKeepsValuesFromMessagesWhileItsOwnValueStaysTheSame)
{
    NBSamplerEngine engine;
    engine.setMacros (makeMacros (2, 0.25f, {}));
    EXPECT_FLOAT_EQ (engine.getMacroValue (2), 0.25f);

    engine.setMacroValue (2, 0.9f);
    engine.setMacros (makeMacros (2, 0.25f, { { "1/gainDecay", 0.5 } }));
    EXPECT_FLOAT_EQ (engine.getMacroValue (2), 0.9f);

    engine.setMacros (makeMacros (2, 0.5f, {}));
    EXPECT_FLOAT_EQ (engine.getMacroValue (2), 0.5f);
}

//==============================================================================
struct KitChangeCase
{
    const char* name;
    std::function<void (juce::ValueTree&)> change;
    bool inPlace;
};

std::ostream& operator<< (std::ostream& out, const KitChangeCase& row)   { return out << row.name; }

class EngineKitChanges : public testing::TestWithParam<KitChangeCase> {};

TEST_P (EngineKitChanges, updateInPlaceOnlyWhenSoundParametersChanged)
{
    ScratchFolder scratch;
    const auto sample = makeSample (scratch.file ("minute.wav"), "-r 8000 -c 1 -b 16", "synth 60 sine 440");
    const auto& row = GetParam();

    EngineRig rig;
    const auto kit = makeKit (sample, { { 1, 60, 60, {} }, { 2, 61, 61, {} } });
    rig.engine.rebuild (kit, {});
    const auto before = rig.engine.getSoundsByChild();

    auto changed = kit.createCopy();
    row.change (changed);

    EXPECT_EQ (rig.engine.updateKitInPlace (changed), row.inPlace);
    EXPECT_EQ (rig.engine.getSoundsByChild(), before) << "an update in place keeps the sounds";
}

INSTANTIATE_TEST_SUITE_P (Changes, EngineKitChanges, testing::Values (
    KitChangeCase { "gainAttack", [] (juce::ValueTree& k) { k.getChild (0).setProperty (SoundIds::gainAttack, 50.0, nullptr); }, true },
    KitChangeCase { "filterCutoffAndPan", [] (juce::ValueTree& k) { k.getChild (1).setProperty (SoundIds::filterCutoff, 800.0, nullptr);
                                                                     k.getChild (1).setProperty (SoundIds::pan, -0.5, nullptr); }, true },
    KitChangeCase { "label", [] (juce::ValueTree& k) { k.getChild (0).setProperty (SoundIds::label, "Kick", nullptr); }, true },
    KitChangeCase { "cuts", [] (juce::ValueTree& k) { k.getChild (0).setProperty (SoundIds::cuts, "2", nullptr); }, true },
    KitChangeCase { "smallTrim", [] (juce::ValueTree& k) { k.getChild (0).setProperty (SoundIds::sampleLengthRatio, 0.1, nullptr); }, true },
    KitChangeCase { "trimPastTheDecodedPart", [] (juce::ValueTree& k) { k.getChild (0).setProperty (SoundIds::sampleStart, 0.9, nullptr); }, false },
    KitChangeCase { "samplePath", [] (juce::ValueTree& k) { k.getChild (0).setProperty (SoundIds::samplePath, "/elsewhere.wav", nullptr); }, false },
    KitChangeCase { "noteRange", [] (juce::ValueTree& k) { k.getChild (0).setProperty (SoundIds::maxNote, 62, nullptr); }, false },
    KitChangeCase { "soundId", [] (juce::ValueTree& k) { k.getChild (0).setProperty (SoundIds::soundId, 7, nullptr); }, false },
    KitChangeCase { "numVoices", [] (juce::ValueTree& k) { k.setProperty (SoundIds::numVoices, 8, nullptr); }, false },
    KitChangeCase { "addedSound", [] (juce::ValueTree& k) { k.appendChild (k.getChild (0).createCopy(), nullptr); }, false },
    KitChangeCase { "nodeOfAnotherType", [] (juce::ValueTree& k) { k = juce::ValueTree (SoundIds::SOUND); }, false }));

TEST (NBSamplerEngine, anUpdateInPlaceReachesTheSoundsAndTheirCutLists)
{
    ScratchFolder scratch;
    const auto sample = makeSample (scratch.file ("dc.wav"), "-r 48000 -c 1 -b 16", "synth 0.5 sine 0 dcshift 0.5");

    EngineRig rig;
    auto kit = makeKit (sample, { { 1, 60, 60, {} }, { 2, 61, 61, {} } });
    rig.engine.rebuild (kit, {});

    // The caller's own node edited in place: the engine compares against its own copy.
    kit.getChild (0).setProperty (SoundIds::gainDecay, 50.0, nullptr);
    kit.getChild (1).setProperty (SoundIds::cuts, "1", nullptr);
    ASSERT_TRUE (rig.engine.updateKitInPlace (kit));

    const auto sounds = rig.engine.getSoundsByChild();
    EXPECT_FLOAT_EQ (sounds[0]->getValue (NBSamplerSound::Parameter::gainDecay), 50.0f);
    EXPECT_TRUE (sounds[1]->cutsSound (1));
}

//==============================================================================
TEST (NBSamplerEngine, aNoteQueueFedFromThreeThreadsLosesNothing)
{
    ScratchFolder scratch;
    const auto sample = makeSample (scratch.file ("dc.wav"), "-r 48000 -c 1 -b 16", "synth 0.1 sine 0 dcshift 0.5");

    EngineRig rig;
    rig.engine.rebuild (makeKit (sample, { { 1, 0, 127, {} } }, { { SoundIds::numVoices, 4 } }), {});

    constexpr int notesPerThread = 2000;
    std::atomic<int> finishedThreads { 0 };
    std::vector<std::thread> senders;

    for (int t = 0; t < 3; ++t)
    {
        senders.emplace_back ([&, t]
        {
            for (int i = 0; i < notesPerThread; ++i)
            {
                rig.engine.queueNote (juce::MidiMessage::noteOn (1, 20 * t + i % 20, (juce::uint8) 100), i);
                rig.engine.queueNote (juce::MidiMessage::noteOff (1, 20 * t + i % 20), i);
            }

            ++finishedThreads;
        });
    }

    std::array<int, 128> counts {};
    int total = 0;
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;

    while (total < 3 * notesPerThread && juce::Time::getMillisecondCounter() < deadline)
    {
        rig.render (32);

        for (auto note : rig.engine.takeTriggeredNotes())
        {
            ++counts[(size_t) note];
            ++total;
        }
    }

    for (auto& sender : senders)
        sender.join();

    EXPECT_EQ (total, 3 * notesPerThread);

    for (int note = 0; note < 60; ++note)
        EXPECT_EQ (counts[(size_t) note], notesPerThread / 20) << note;
}

TEST (NBSamplerEngine, theStartedNotesListKeepsTheFirstSixtyFourUntilRead)
{
    ScratchFolder scratch;
    const auto sample = makeSample (scratch.file ("dc.wav"), "-r 48000 -c 1 -b 16", "synth 0.1 sine 0 dcshift 0.5");

    EngineRig rig;
    rig.engine.rebuild (makeKit (sample, { { 1, 0, 127, {} } }), {});

    for (int i = 0; i < 70; ++i)
        rig.noteOn (i);

    rig.engine.queueNote (juce::MidiMessage::noteOn (1, 100, (juce::uint8) 0), 0);
    rig.render (32);

    const auto notes = rig.engine.takeTriggeredNotes();
    ASSERT_EQ (notes.size(), 64u);
    EXPECT_EQ (notes.front(), 0);
    EXPECT_EQ (notes.back(), 63);
    EXPECT_TRUE (rig.engine.takeTriggeredNotes().empty());
}

TEST (NBSamplerEngine, aReplacedKitIsFreedOnTheMessageThreadNotTheAudioThread)
{
    ScratchFolder scratch;
    const auto first = makeSample (scratch.file ("first.wav"), "-r 48000 -c 1 -b 16", "synth 0.2 sine 0 dcshift 0.5");
    const auto second = makeSample (scratch.file ("second.wav"), "-r 48000 -c 1 -b 16", "synth 0.2 sine 0 dcshift 0.25");
    const auto firstKey = DecodedSampleCache::makeKey (first);

    EngineRig rig;
    rig.engine.rebuild (makeKit (first, { { 1, 60, 60, heldOneShot (5.0) } }), {});
    rig.noteOn (60);
    rig.render (64);

    rig.engine.rebuild (makeKit (second, { { 1, 60, 60, heldOneShot (5.0) } }), {});
    rig.render (64);

    EXPECT_NE (DecodedSampleCache::getInstance().find (firstKey, {}), nullptr)
        << "the audio thread gave the old kit back instead of freeing it";

    rig.engine.collectGarbage();
    EXPECT_EQ (DecodedSampleCache::getInstance().find (firstKey, {}), nullptr);
}

TEST (NBSamplerEngine, levelMetersFollowTheSoundingNotes)
{
    ScratchFolder scratch;
    const auto sample = makeSample (scratch.file ("sine.wav"), "-r 48000 -c 1 -b 16", "synth 1 sine 440 gain -6");

    EngineRig rig;
    rig.engine.rebuild (makeKit (sample, { { 1, 60, 60, heldOneShot (5.0) } }), {});
    rig.noteOn (60);
    const auto output = rig.render (9600);
    rig.engine.updateLevelMeter (output, output.getNumSamples(), rate);

    EXPECT_GT (rig.engine.noteLevelPublished[60].load(), 0.5f);
    EXPECT_EQ (rig.engine.noteLevelPublished[61].load(), 0.0f);
    EXPECT_NEAR (rig.engine.noteFrequency[60].load(), 440.0f, 10.0f);
    EXPECT_GT (rig.engine.levelPublished.load(), 0.5f);
}

TEST (NBSamplerEngine, kitAndMacroChangesWhileTheAudioThreadRendersReachItSafely)
{
    ScratchFolder scratch;
    const auto first = makeSample (scratch.file ("first.wav"), "-r 48000 -c 1 -b 16", "synth 0.3 sine 220");
    const auto second = makeSample (scratch.file ("second.wav"), "-r 48000 -c 2 -b 16", "synth 0.3 sine 330");

    EngineRig rig;
    auto kit = makeKit (first, { { 1, 60, 60, {} }, { 2, 61, 61, {} } });
    rig.engine.rebuild (kit, {});

    std::atomic<bool> stop { false };
    std::atomic<int> renders { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (2, 32);
        juce::MidiBuffer midi;

        while (! stop.load())
        {
            block.clear();
            rig.engine.render (block, midi);
            rig.engine.updateLevelMeter (block, 32, rate);
            ++renders;
        }
    });

    std::thread network ([&]
    {
        for (int i = 0; ! stop.load(); ++i)
        {
            rig.engine.queueNote (juce::MidiMessage::noteOn (1, 60 + i % 2, (juce::uint8) 100), 0);
            rig.engine.setMacroValue (1 + i % 8, (float) (i % 10) / 10.0f);

            if (i % 50 == 0)
                rig.engine.requestChoke();

            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    for (int round = 0; round < 60; ++round)
    {
        kit.getChild (0).setProperty (SoundIds::gainDecay, 50.0 + round, nullptr);
        kit.getChild (1).setProperty (SoundIds::cuts, round % 2 == 0 ? "1" : "", nullptr);

        if (! rig.engine.updateKitInPlace (kit))
            ADD_FAILURE() << "a parameter change should update in place";

        rig.engine.setMacros (makeMacros (1 + round % 8, 0.5f, { { "1/gainDecay", 0.5 }, { "2/filterCutoff", -0.25 } }));
        rig.engine.setVoiceGroups ({ { 60, round % 3 }, { 61, 1 } });

        if (round % 10 == 9)
        {
            kit.getChild (0).setProperty (SoundIds::samplePath, (round % 20 == 9 ? second : first).getFullPathName(), nullptr);
            rig.engine.rebuild (kit, {});
        }

        for (const auto* voice = rig.engine.getVoice (0); voice != nullptr; voice = nullptr)
            juce::ignoreUnused (voice->playPositionFraction.load(), voice->ampDisplay.level.load());

        juce::ignoreUnused (rig.engine.levelPublished.load(), rig.engine.noteLevelPublished[60].load(), rig.engine.takeTriggeredNotes());
        rig.engine.collectGarbage();
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    stop = true;
    audio.join();
    network.join();

    EXPECT_GT (renders.load(), 0);
    EXPECT_EQ (rig.engine.getNumVoices(), 16);
}

TEST (NBSamplerEngine, queuedNotesStartAtTheirOwnSampleOnTheOwnersTimeline)
{
    ScratchFolder scratch;
    const auto dc = makeSample (scratch.file ("dc.wav"), "-r 48000 -c 1 -b 16", "synth 1 sine 0 dcshift 0.5");

    // The owner's host block starts at 1000; its notes play 32 samples after their offsets into it
    SampleTimeline timeline { 32 };
    timeline.hostBlockStart = 1000;
    NBSamplerEngine engine (&timeline);
    engine.prepare (rate, 32);
    ASSERT_TRUE (engine.rebuild (makeKit (dc, { { 1, 60, 60, flatGated ({ { SoundIds::gainRelease, 0.0 } }) } }), {}));

    engine.queueNote (juce::MidiMessage::noteOn (1, 60, 1.0f), 5);
    engine.queueNote (juce::MidiMessage::noteOff (1, 60), 5 + 200);
    engine.queueNote (juce::MidiMessage::noteOn (1, 60, 1.0f), 1000);

    // Renders of every length, as the owner's fixed blocks and a one-shot export make them
    std::vector<float> output;
    juce::MidiBuffer noMidi;
    juce::int64 time = 1000;

    for (const auto length : { 3, 32, 1, 31, 64, 17, 2048 })
    {
        juce::AudioBuffer<float> block (2, length);
        block.clear();
        engine.render (block, noMidi, time);
        time += length;

        for (int i = 0; i < length; ++i)
            output.push_back (block.getSample (0, i));
    }

    const auto firstSound = std::find_if (output.begin(), output.end(), [] (float s) { return s != 0.0f; }) - output.begin();
    EXPECT_EQ (firstSound, 5 + 32);
    EXPECT_GT (output[5 + 32 + 190], 0.1f);
    EXPECT_EQ (output[5 + 32 + 600], 0.0f) << "the note-off of the same render ended the note";
    EXPECT_EQ (output[1000 + 32 - 1], 0.0f);
    EXPECT_NE (output[1000 + 32], 0.0f);
}

TEST (NBSamplerEngine, notesBeyondTheWaitingRoomStayQueuedAndAllPlay)
{
    ScratchFolder scratch;
    const auto dc = makeSample (scratch.file ("dc.wav"), "-r 48000 -c 1 -b 16", "synth 0.1 sine 0 dcshift 0.5");

    NBSamplerEngine engine;
    engine.prepare (rate, 32);
    ASSERT_TRUE (engine.rebuild (makeKit (dc, { { 1, 0, 127, flatGated() } }), {}));

    // Far more notes than one render takes and than wait at once, most of them due only much later
    constexpr int numNotes = 3 * NBSamplerEngine::waitingNoteCapacity;

    for (int i = 0; i < numNotes; ++i)
        ASSERT_TRUE (engine.queueNoteWithoutAllocating (juce::MidiMessage::noteOn (1, i % 128, 1.0f), (i * 97) % 20000));

    juce::AudioBuffer<float> block (2, 32);
    juce::MidiBuffer noMidi;
    size_t started = 0;

    for (int render = 0; render < 2000; ++render)
    {
        block.clear();
        engine.render (block, noMidi);
        started += engine.takeTriggeredNotes().size();
    }

    EXPECT_EQ (started, (size_t) numNotes);
    EXPECT_EQ (engine.droppedDirectNotes.load(), 0);
}

TEST (NBSamplerEngine, aSoundTrimmedLateInALongFileChangesInPlaceUntilItsTrimLeavesTheWindow)
{
    ScratchFolder scratch;
    const auto minute = makeSample (scratch.file ("minute.wav"), "-r 8000 -c 1 -b 16", "synth 60 sine 440");

    EngineRig rig;
    auto kit = makeKit (minute, { { 1, 60, 60, flatGated ({ { SoundIds::sampleStart, 0.5 }, { SoundIds::sampleLengthRatio, 0.7 } }) } });
    ASSERT_TRUE (rig.engine.rebuild (kit, {}));

    struct Change { juce::Identifier property; double value; bool inPlace; };

    // The window holds 15 s from the trim start at 30 s: up to 45 s of the minute
    const Change changes[] {
        { SoundIds::gainDb, -3.0, true },
        { SoundIds::sampleLengthRatio, 0.74, true },
        { SoundIds::sampleStart, 0.52, true },
        { SoundIds::sampleStart, 0.4, false },
    };

    for (const auto& change : changes)
    {
        auto edited = kit.createCopy();
        edited.getChild (0).setProperty (change.property, change.value, nullptr);
        EXPECT_EQ (rig.engine.updateKitInPlace (edited), change.inPlace) << change.property.toString() << " " << change.value;

        if (change.inPlace)
            kit = edited;
    }

    // Start and length moved together are judged by where they take the played part together
    for (const auto& [start, ratio, inPlace] : { std::tuple { 0.6, 0.8, false }, std::tuple { 0.6, 0.62, true } })
    {
        auto both = kit.createCopy();
        both.getChild (0).setProperty (SoundIds::sampleStart, start, nullptr);
        both.getChild (0).setProperty (SoundIds::sampleLengthRatio, ratio, nullptr);
        EXPECT_EQ (rig.engine.updateKitInPlace (both), inPlace) << start << " " << ratio;
    }
}

//==============================================================================
namespace
{
    /** One fixed block of the engine, with a note-on at the given sample, or none for -1. */
    juce::AudioBuffer<float> renderFixedBlock (NBSamplerEngine& engine, int noteOnAt = -1, int note = 60)
    {
        juce::AudioBuffer<float> block (2, 32);
        block.clear();
        juce::MidiBuffer midi;

        if (noteOnAt >= 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), noteOnAt);

        engine.render (block, midi);
        return block;
    }

    bool isSilent (const juce::AudioBuffer<float>& block)
    {
        return block.getMagnitude (0, block.getNumSamples()) == 0.0f;
    }
}

// An engine whose notes have all ended renders nothing until the next note: the next one still starts on its own
// sample and sounds as it would on an engine that never played
TEST (NBSamplerEngine, aNoteAfterARestStartsOnItsSampleAndSoundsAsOnAFreshEngine)
{
    ScratchFolder scratch;
    const auto sine = makeSample (scratch.file ("sine.wav"), "-r 48000 -c 1 -b 16", "synth 0.05 sine 440");
    const auto kit = makeKit (sine, { { 1, 60, 60, flatGated ({ { SoundIds::gainRelease, 0.0 } }) } }, { { SoundIds::numVoices, 2 } });

    for (int offset = 0; offset < 32; ++offset)
    {
        SCOPED_TRACE ("note-on at sample " + std::to_string (offset));

        NBSamplerEngine rested, fresh;
        rested.prepare (rate, 32);
        fresh.prepare (rate, 32);
        ASSERT_TRUE (rested.rebuild (kit, {}));
        ASSERT_TRUE (fresh.rebuild (kit, {}));

        // The first note plays its 50 ms sample out; then the engine rests for a while with nothing on its meters
        renderFixedBlock (rested, 3);
        int blocks = 1;

        while (! isSilent (renderFixedBlock (rested)) && blocks < 1000)
            ++blocks;

        for (int i = 0; i < 15000 && rested.noteLevelPublished[60].load() > 0.0f; ++i)
            ASSERT_TRUE (isSilent (renderFixedBlock (rested)));

        ASSERT_EQ (rested.noteLevelPublished[60].load(), 0.0f) << "the note's meter falls to nothing";

        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE (isSilent (renderFixedBlock (rested)));

        for (int block = 0; block < 4; ++block)
        {
            const auto a = renderFixedBlock (rested, block == 0 ? offset : -1);
            const auto b = renderFixedBlock (fresh, block == 0 ? offset : -1);

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < 32; ++i)
                    ASSERT_EQ (a.getSample (channel, i), b.getSample (channel, i)) << "block " << block << ", sample " << i;

            if (block == 0)
            {
                for (int i = 0; i < offset; ++i)
                    EXPECT_EQ (a.getSample (0, i), 0.0f);
            }
        }
    }
}

// What still sounds, or plays silence on its way to a sound, goes on through blocks that bring no event: a release,
// a stolen voice's fade, a sample that opens with silence
TEST (NBSamplerEngine, aReleaseAFadeAndASilentOpeningPlayOnThroughBlocksWithoutEvents)
{
    ScratchFolder scratch;
    const auto dc = makeSample (scratch.file ("dc.wav"), "-r 48000 -c 1 -b 16", "synth 1 sine 0 dcshift 0.5");

    // A 20 ms release after a note-off with no note after it
    {
        NBSamplerEngine engine;
        engine.prepare (rate, 32);
        ASSERT_TRUE (engine.rebuild (makeKit (dc, { { 1, 60, 60, flatGated ({ { SoundIds::gainRelease, 20.0 } }) } }), {}));
        renderFixedBlock (engine, 0);

        juce::AudioBuffer<float> block (2, 32);
        block.clear();
        juce::MidiBuffer off;
        off.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
        engine.render (block, off);

        // 20 ms is 30 blocks: the release still sounds 15 blocks on, and has ended 60 blocks on
        for (int i = 0; i < 15; ++i)
            renderFixedBlock (engine);

        EXPECT_FALSE (isSilent (renderFixedBlock (engine)));

        for (int i = 0; i < 60; ++i)
            renderFixedBlock (engine);

        EXPECT_TRUE (isSilent (renderFixedBlock (engine)));
    }

    // One voice: a second note steals it on the last sample of a block, whose new note ends at once; the stolen
    // note's fade runs on into the next block, which brings no event
    {
        const auto sound = flatGated ({ { SoundIds::gainRelease, 0.0 } });
        NBSamplerEngine engine;
        engine.prepare (rate, 32);
        ASSERT_TRUE (engine.rebuild (makeKit (dc, { { 1, 60, 60, sound }, { 2, 62, 62, sound } },
                                              { { SoundIds::numVoices, 1 } }), {}));
        renderFixedBlock (engine, 0, 60);

        juce::AudioBuffer<float> block (2, 32);
        block.clear();
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 62, 0.8f), 31);
        midi.addEvent (juce::MidiMessage::noteOff (1, 62), 31);
        engine.render (block, midi);

        // The fade lasts 1 ms, 48 samples and a frame or two
        const auto next = renderFixedBlock (engine);
        EXPECT_GT (std::abs (next.getSample (0, 0)), 0.01f) << "the stolen note's fade goes on";
        EXPECT_GT (std::abs (next.getSample (0, 12)), 0.0f);

        for (int i = 0; i < 10; ++i)
            renderFixedBlock (engine);

        EXPECT_TRUE (isSilent (renderFixedBlock (engine))) << "and everything has ended";
    }

    // A sample that opens with 50 ms of silence: the voice plays through it, nothing on its meter, and is heard
    // 2400 samples after its start
    {
        const auto late = makeSample (scratch.file ("late.wav"), "-r 48000 -c 1 -b 16", "synth 0.1 sine 0 dcshift 0.5 pad 0.05");
        NBSamplerEngine engine;
        engine.prepare (rate, 32);
        ASSERT_TRUE (engine.rebuild (makeKit (late, { { 1, 60, 60, flatGated() } }), {}));

        int firstSound = -1;

        for (int block = 0; block < 200 && firstSound < 0; ++block)
        {
            const auto output = renderFixedBlock (engine, block == 0 ? 0 : -1);

            for (int i = 0; i < 32 && firstSound < 0; ++i)
                if (output.getSample (0, i) != 0.0f)
                    firstSound = block * 32 + i;
        }

        EXPECT_NEAR (firstSound, 2400, 2);
    }
}

TEST (NBSamplerEngine, aMappingWhoseSoundIdRunsPastTheIntRangeMapsNoSound)
{
    ScratchFolder scratch;
    const auto sample = makeSample (scratch.file ("dc.wav"), "-r 48000 -c 1 -b 16", "synth 0.5 sine 0 dcshift 0.5");

    // 2^32 + 3: read as an int it must not come round to sound 3
    EngineRig rig;
    rig.engine.rebuild (makeKit (sample, { { 3, 60, 60, {} } }), {});
    rig.engine.setMacros (makeMacros (1, 1.0f, { { "4294967299/gainDecay", 1.0 }, { "99999999999999999999/gainDecay", 1.0 } }));
    rig.render (32);

    EXPECT_FLOAT_EQ (gainDecayOf (rig.engine, 0), 200.0f);
}
