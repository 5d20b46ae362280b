#include <core/Identifiers.h>
#include <core/Macros.h>

#include <gtest/gtest.h>

namespace
{
    juce::ValueTree mappingOf (const juce::String& parameter)
    {
        juce::ValueTree made (MacroIds::MAPPING);
        made.setProperty (MacroIds::parameter, parameter, nullptr);
        return made;
    }

    std::vector<int> macroIdsInOrder (const juce::ValueTree& owner)
    {
        std::vector<int> order;

        for (const auto& macro : owner.getChildWithName (MacroIds::MACROS))
            order.push_back ((int) macro[MacroIds::id]);

        return order;
    }

    struct MacrosTest : public ::testing::Test
    {
        juce::ValueTree owner { "SOUND_SOURCE" };
        juce::UndoManager undo;

        juce::ValueTree map (int macro, int soundId, const char* parameter, float amount = 0.5f)
        {
            auto made = setMacroMapping (owner, macro, { soundId, parameter }, amount, &undo);
            updateAutoMacroName (owner, macro, &undo);
            return made;
        }
    };
}

TEST (MacroParameters, getMappingParameterReadsDigitsASlashAndTheRest)
{
    struct Case { const char* text; int soundId; const char* parameterId; };

    const Case cases[] { { "3/gainDecay", 3, "gainDecay" }, { "12/filterCutoff", 12, "filterCutoff" }, { "3/", 3, "" },
                         { "/gainDecay", -1, "" }, { "a3/gainDecay", -1, "" }, { "3a/gainDecay", -1, "" },
                         { "gainDecay", -1, "" }, { "", -1, "" }, { "-3/gainDecay", -1, "" }, { "3/a/b", 3, "a/b" } };

    for (const auto& c : cases)
    {
        const auto parsed = getMappingParameter (mappingOf (c.text));
        EXPECT_EQ (parsed.soundId, c.soundId) << c.text;
        EXPECT_EQ (parsed.parameterId, juce::String (c.parameterId)) << c.text;
    }
}

TEST (MacroParameters, amountsAreClampedWhenRead)
{
    auto m = mappingOf ("1/gainDb");
    EXPECT_EQ (getMappingAmount (m), 0.0f);
    m.setProperty (MacroIds::amount, -3.0, nullptr);
    EXPECT_EQ (getMappingAmount (m), -1.0f);
    m.setProperty (MacroIds::amount, 0.25, nullptr);
    EXPECT_EQ (getMappingAmount (m), 0.25f);
}

TEST_F (MacrosTest, aMappingIsClampedAndAnotherAmountForTheSameParameterChangesNothing)
{
    const auto first = setMacroMapping (owner, 1, { 3, "gainDecay" }, 1.7f, &undo);
    ASSERT_TRUE (first.isValid());
    EXPECT_EQ ((double) first[MacroIds::amount], 1.0);
    EXPECT_EQ (first[MacroIds::parameter].toString(), "3/gainDecay");

    const auto second = setMacroMapping (owner, 1, { 3, "gainDecay" }, -0.2f, &undo);
    EXPECT_EQ (second, first);
    EXPECT_EQ ((double) first[MacroIds::amount], 1.0);
    EXPECT_EQ (getMacroMappings (owner, 1).size(), 1u);
}

TEST_F (MacrosTest, refusesBadNumbersAndParameters)
{
    EXPECT_FALSE (setMacroMapping (owner, 0, { 3, "gainDecay" }, 0.5f, &undo).isValid());
    EXPECT_FALSE (setMacroMapping (owner, 9, { 3, "gainDecay" }, 0.5f, &undo).isValid());
    EXPECT_FALSE (setMacroMapping (owner, 1, { -1, "gainDecay" }, 0.5f, &undo).isValid());
    EXPECT_FALSE (setMacroMapping (owner, 1, { 3, "" }, 0.5f, &undo).isValid());
    EXPECT_FALSE (owner.getChildWithName (MacroIds::MACROS).isValid()) << "a refusal leaves the owner as it was";
    EXPECT_FALSE (undo.canUndo());
}

TEST_F (MacrosTest, aParameterTakesAtMostFourMacros)
{
    for (int macro = 1; macro <= 4; ++macro)
        ASSERT_TRUE (map (macro, 3, "filterCutoff").isValid());

    EXPECT_EQ (getMacrosOfParameter (owner, { 3, "filterCutoff" }), (std::vector<int> { 1, 2, 3, 4 }));
    EXPECT_FALSE (map (5, 3, "filterCutoff").isValid());
    EXPECT_TRUE (map (5, 4, "filterCutoff").isValid()) << "another sound's parameter is another parameter";

    removeMacroMapping (getMacroMappings (owner, 2)[0], &undo);
    EXPECT_TRUE (map (5, 3, "filterCutoff").isValid());
    EXPECT_EQ (getMacrosOfParameter (owner, { 3, "filterCutoff" }), (std::vector<int> { 1, 3, 4, 5 }));
}

TEST_F (MacrosTest, newMacrosGoInAscendingOrder)
{
    for (const auto macro : { 5, 1, 3, 4, 8, 2 })
        getOrCreateMacro (owner, macro, &undo);

    EXPECT_EQ (macroIdsInOrder (owner), (std::vector<int> { 1, 2, 3, 4, 5, 8 }));
    EXPECT_EQ (getOrCreateMacro (owner, 4, &undo), findMacro (owner, 4)) << "an existing macro is found, not made again";
    EXPECT_EQ (owner.getChildWithName (MacroIds::MACROS).getNumChildren(), 6);
}

TEST_F (MacrosTest, readsOfMissingMacrosAreEmpty)
{
    EXPECT_EQ (getMacroName (owner, 1), juce::String());
    EXPECT_EQ (getMacroValue (owner, 1), 0.0f);
    EXPECT_TRUE (getMacroMappings (owner, 1).empty());

    auto macro = getOrCreateMacro (owner, 2, &undo);
    macro.setProperty (MacroIds::value, 0.75, nullptr);
    macro.setProperty (MacroIds::name, "Tone", nullptr);
    EXPECT_EQ (getMacroValue (owner, 2), 0.75f);
    EXPECT_EQ (getMacroName (owner, 2), "Tone");
}

TEST_F (MacrosTest, automaticNamesFollowTheLabelsOfWhatAMacroDrives)
{
    struct Case
    {
        std::vector<std::pair<int, const char*>> parameters;
        const char* expected;
    };

    const Case cases[] {
        { { { 3, "filterCutoff" }, { 3, "filterResonance" }, { 5, "filterCutoff" } }, "Cutoff +1" },
        { { { 3, "gainAttack" }, { 3, "pitchAttack" } }, "Attack" },
        { { { 3, "gainDb" } }, "Level" },
        { { { 3, "somethingElse" }, { 3, "gainDecay" }, { 4, "gainDb" } }, "SomethingElse +2" },
    };

    for (const auto& c : cases)
    {
        owner = juce::ValueTree ("SOUND_SOURCE");

        for (const auto& [soundId, parameter] : c.parameters)
            map (1, soundId, parameter);

        EXPECT_EQ (getMacroName (owner, 1), c.expected);
        EXPECT_EQ (findMacro (owner, 1)[MacroIds::nameBy].toString(), "auto");
    }
}

TEST_F (MacrosTest, anAutomaticNameTakenByAnotherMacroGetsANumber)
{
    map (1, 3, "filterCutoff");
    map (2, 4, "filterCutoff");
    map (3, 5, "filterCutoff");

    EXPECT_EQ (getMacroName (owner, 1), "Cutoff");
    EXPECT_EQ (getMacroName (owner, 2), "Cutoff 2");
    EXPECT_EQ (getMacroName (owner, 3), "Cutoff 3");
    EXPECT_EQ (makeUniqueMacroName (owner, "Cutoff 2", 2), "Cutoff 2") << "a macro does not collide with itself";
}

TEST_F (MacrosTest, namesTheUserGaveStayAndAutomaticOnesGoWithTheLastMapping)
{
    map (1, 3, "filterCutoff");
    auto named = getOrCreateMacro (owner, 2, &undo);
    named.setProperty (MacroIds::name, "Mine", nullptr);
    named.setProperty (MacroIds::nameBy, "user", nullptr);
    map (2, 3, "gainDb");

    auto unmarked = getOrCreateMacro (owner, 3, &undo);
    unmarked.setProperty (MacroIds::name, "Older", nullptr);
    map (3, 3, "gainDecay");

    EXPECT_EQ (getMacroName (owner, 2), "Mine");
    EXPECT_EQ (getMacroName (owner, 3), "Older") << "a name that automatic naming did not give stays";

    removeMacroMapping (getMacroMappings (owner, 2)[0], &undo);
    EXPECT_EQ (getMacroName (owner, 2), "Mine");

    removeMacroMapping (getMacroMappings (owner, 1)[0], &undo);
    EXPECT_TRUE (findMacro (owner, 1).isValid()) << "the macro stays";
    EXPECT_FALSE (findMacro (owner, 1).hasProperty (MacroIds::name));
    EXPECT_FALSE (findMacro (owner, 1).hasProperty (MacroIds::nameBy));
}

TEST_F (MacrosTest, aDuplicatedSoundIsDrivenByTheSameMacrosAndTheyAreRenamed)
{
    map (2, 3, "filterCutoff", -0.4f);
    map (2, 5, "gainDb", 0.3f);
    map (6, 3, "gainDecay", 0.9f);

    // Macro 6 already drives sound 9's decay: that one is not copied again
    ASSERT_TRUE (map (6, 9, "gainDecay", 0.1f).isValid());
    findMacro (owner, 2).setProperty (MacroIds::name, "Stale", nullptr);

    undo.beginNewTransaction ("Duplicate pad");
    EXPECT_EQ (copySoundMacroMappings (owner, 3, 9, &undo), 1);

    const auto copied = getMacroMappings (owner, 2).back();
    EXPECT_EQ (copied[MacroIds::parameter].toString(), "9/filterCutoff");
    EXPECT_FLOAT_EQ (getMappingAmount (copied), -0.4f);
    EXPECT_EQ (getMacroName (owner, 2), "Cutoff +1") << "the naming of macro 2 ran again";

    undo.undo();
    EXPECT_EQ (getMacroMappings (owner, 2).size(), 2u) << "the copy is one step of the caller's transaction";
}

TEST_F (MacrosTest, removingASoundsMappingsLeavesTheOthers)
{
    map (1, 3, "filterCutoff");
    map (1, 4, "filterCutoff");
    map (2, 3, "gainDb");

    removeSoundMacroMappings (owner, 3, &undo);

    EXPECT_EQ (getMacroMappings (owner, 1).size(), 1u);
    EXPECT_EQ (getMacroMappings (owner, 1)[0][MacroIds::parameter].toString(), "4/filterCutoff");
    EXPECT_TRUE (getMacroMappings (owner, 2).empty());
    EXPECT_FALSE (findMacro (owner, 2).hasProperty (MacroIds::name));
}
