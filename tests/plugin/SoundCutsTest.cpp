// Cut lists inside a kit: the tolerant reading, one cut at a time, cuts between groups of sounds, and the
// renumbering and clean-up that copies and removals need.

#include <core/SoundIds.h>
#include <model/SoundCuts.h>

#include <gtest/gtest.h>

using namespace PlaygroundModel;

namespace sound_cuts_test
{
    // A null cuts text leaves the property out altogether, which is not the same as a sound with
    // an empty list.
    juce::ValueTree kitWithSounds (std::initializer_list<std::pair<int, const char*>> sounds)
    {
        juce::ValueTree kit (SoundIds::KIT);

        for (const auto& [id, cuts] : sounds)
        {
            juce::ValueTree sound (SoundIds::SOUND);
            sound.setProperty (SoundIds::soundId, id, nullptr);

            if (cuts != nullptr)
                sound.setProperty (SoundIds::cuts, cuts, nullptr);

            kit.appendChild (sound, nullptr);
        }

        return kit;
    }

    juce::var cutsOf (const juce::ValueTree& kit, int child)
    {
        return kit.getChild (child).getProperty (SoundIds::cuts);
    }
}

using namespace sound_cuts_test;

TEST (SoundCuts, parseCutListIsTolerantAndKeepsOrder)
{
    struct Case { const char* text; std::vector<int> expected; };

    // In the first case the blank entry, the repeated 3 and the negative -2 are dropped and the
    // first places kept, giving 3, 5. Text is read up to its first non-digit, so 4x gives 4 and
    // abc gives 0, which stays in the list as an id.
    const Case cases[] { { " 3, ,5,3,-2", { 3, 5 } }, { "", {} }, { "7", { 7 } }, { "2,1", { 2, 1 } },
                         { "4x,abc", { 4, 0 } }, { ",,", {} }, { "12 , 3", { 12, 3 } } };

    for (const auto& c : cases)
        EXPECT_EQ (parseCutList (c.text), c.expected) << c.text;
}

TEST (SoundCuts, cuttingAndUncuttingEditsTheListAndDropsAnEmptyOne)
{
    auto kit = kitWithSounds ({ { 1, "3" }, { 3, nullptr }, { 4, nullptr } });
    juce::UndoManager undo;

    setSoundCut (kit, 1, 4, true, &undo);
    EXPECT_EQ (cutsOf (kit, 0), juce::var ("3,4"));

    // Puts both removals in one transaction apart from the added cut, so a single undo brings back
    // "3,4" and not just "4" or "3".
    undo.beginNewTransaction();
    setSoundCut (kit, 1, 3, false, &undo);
    // This takes the last id out, and the property goes with it instead of staying as an empty
    // text.
    setSoundCut (kit, 1, 4, false, &undo);
    EXPECT_FALSE (kit.getChild (0).hasProperty (SoundIds::cuts));

    undo.undo();
    EXPECT_EQ (cutsOf (kit, 0), juce::var ("3,4"));
}

TEST (SoundCuts, aCutToOrFromAMissingSoundChangesNothing)
{
    auto kit = kitWithSounds ({ { 1, " 3 ,3" }, { 3, nullptr } });

    // Sound 9 is missing first as the target, then as the source.
    setSoundCut (kit, 1, 9, true, nullptr);
    setSoundCut (kit, 9, 1, true, nullptr);
    setSoundCut (kit, 1, 3, true, nullptr);    // already cut: the untidy text stays as it is

    // A list that had been parsed and written again would read "3".
    EXPECT_EQ (cutsOf (kit, 0), juce::var (" 3 ,3"));
    EXPECT_FALSE (kit.getChild (1).hasProperty (SoundIds::cuts));
}

TEST (SoundCuts, aRepeatedSoundIdNamesTheLastSound)
{
    // Two sounds share id 1; the cut lands on the second and the first stays without a list.
    auto kit = kitWithSounds ({ { 1, nullptr }, { 1, nullptr }, { 2, nullptr } });
    setSoundCut (kit, 1, 2, true, nullptr);

    EXPECT_FALSE (kit.getChild (0).hasProperty (SoundIds::cuts));
    EXPECT_EQ (cutsOf (kit, 1), juce::var ("2"));
}

TEST (SoundCuts, remapSoundCutsPointsTheSourceAtTheCopy)
{
    struct Case { bool keepSelf; const char* expected; };

    // The copy has id 9 and its source id 2. With keepSelf the source's cut of itself becomes the
    // copy's cut of itself, so "2,5" turns into "9,5"; without it the 2 is dropped and "5"
    // remains.
    for (const auto& c : { Case { true, "9,5" }, Case { false, "5" } })
    {
        juce::ValueTree copy (SoundIds::SOUND);
        copy.setProperty (SoundIds::soundId, 9, nullptr);
        copy.setProperty (SoundIds::cuts, "2,5", nullptr);

        remapSoundCuts (copy, 2, c.keepSelf, nullptr);
        EXPECT_EQ (copy.getProperty (SoundIds::cuts), juce::var (c.expected)) << c.keepSelf;
    }
}

TEST (SoundCuts, removeCutsToClearsEveryListOfTheId)
{
    // Sound 1 loses its only entry and so the whole property, while sound 3 keeps the 1 from
    // "2,1".
    auto kit = kitWithSounds ({ { 1, "2" }, { 2, nullptr }, { 3, "2,1" } });
    removeCutsTo (kit, 2, nullptr);

    EXPECT_FALSE (kit.getChild (0).hasProperty (SoundIds::cuts));
    EXPECT_EQ (cutsOf (kit, 2), juce::var ("1"));
}

TEST (SoundCuts, doesSoundCutNeedsPairsAndEveryPairCut)
{
    auto kit = kitWithSounds ({ { 1, "1,3" }, { 2, "3" }, { 3, nullptr } });

    // Sound 1 does list itself, but the pair is skipped, and no pairs at all means false, not
    // true.
    EXPECT_FALSE (doesSoundCut (kit, { 1 }, { 1 }));    // a sound with itself makes no pair
    EXPECT_TRUE (doesSoundCut (kit, { 1, 2 }, { 3 }));
    EXPECT_FALSE (doesSoundCut (kit, { 1, 3 }, { 2 }));
    EXPECT_FALSE (doesSoundCut (kit, { 7 }, { 3 }));

    // Sound 1 still cuts 3, but the pair of 2 and 3 is now uncut, and one such pair is enough for
    // false.
    kit.getChild (1).removeProperty (SoundIds::cuts, nullptr);
    EXPECT_FALSE (doesSoundCut (kit, { 1, 2 }, { 3 }));
}

TEST (SoundCuts, setCutsBetweenMakesEachCutTheOthersButNotItself)
{
    auto kit = kitWithSounds ({ { 1, nullptr }, { 2, nullptr } });
    // Of the four combinations, 1 with 1 and 2 with 2 are left out, which leaves 1 to 2 and 2 to
    // 1.
    setCutsBetween (kit, { 1, 2 }, { 1, 2 }, true, nullptr);

    EXPECT_EQ (cutsOf (kit, 0), juce::var ("2"));
    EXPECT_EQ (cutsOf (kit, 1), juce::var ("1"));
    EXPECT_EQ (makeCutPairs ({ 1, 2 }, { 1, 2 }), (std::vector<CutPair> { { 1, 2 }, { 2, 1 } }));

    setCutsBetween (kit, { 1, 2 }, { 1, 2 }, false, nullptr);
    EXPECT_FALSE (kit.getChild (0).hasProperty (SoundIds::cuts));
    EXPECT_FALSE (kit.getChild (1).hasProperty (SoundIds::cuts));
}
