// The sounds of an instrument's kit seen from its pads: free notes, packed note ranges that the pads' NOTEs
// follow, one sound per pad note, removal with what refers to the sound, and the report of who plays what.

#include <core/Identifiers.h>
#include <core/Macros.h>
#include <core/NBSamplerSound.h>
#include <core/SoundIds.h>
#include <gd_touchfield/TouchFieldIds.h>
#include <model/GestureInputs.h>
#include <model/KitPresets.h>
#include <model/KitSounds.h>

#include <gtest/gtest.h>

#include <limits>
#include <set>

using namespace PlaygroundModel;

namespace kit_sounds_test
{
    namespace ids = gd_touchfield::TouchFieldIds;

    // Filled by position, so the order of the fields matters: { 1, 10, 12, 11 } is sound 1 on
    // notes 10 to 12 with root note 11. An empty maxNote or rootNote means that the SOUND gets no
    // such property at all, which is not the same as a 0.
    struct KitSoundSpec
    {
        int soundId;
        int minNote;
        std::optional<int> maxNote;
        std::optional<int> rootNote = std::nullopt;
    };

    /** GROUP > PADs (one TOUCH each, with NOTEs) and GROUP > PIPELINE > SOUND_SOURCE > KIT > SOUNDs. */
    struct Instrument
    {
        // The pads go in before the pipeline, so pad p is also child p of the group, and
        // group.getChild (0) is the first pad. Tests without pads leave padNotes empty and get a
        // group with only the pipeline.
        Instrument (const std::vector<KitSoundSpec>& sounds, const std::vector<std::vector<int>>& padNotes = {})
        {
            for (size_t p = 0; p < padNotes.size(); ++p)
            {
                juce::ValueTree pad (ids::PAD);
                // Widget ids count from 1 and z orders from 0, so the first pad has id 1 and order
                // 0.
                pad.setProperty (ids::widgetId, (int) p + 1, nullptr);
                pad.setProperty (ids::zOrder, (int) p, nullptr);
                juce::ValueTree touch (ids::TOUCH);

                for (const auto note : padNotes[p])
                {
                    juce::ValueTree noteNode (ids::NOTE);
                    noteNode.setProperty (ids::note, note, nullptr);
                    touch.appendChild (noteNode, nullptr);
                }

                pad.appendChild (touch, nullptr);
                group.appendChild (pad, nullptr);
            }

            juce::ValueTree pipeline (ids::PIPELINE);
            // A ValueTree is a reference to shared data, so the kit member and the KIT inside the
            // group are the same node. Sounds appended to kit further down are therefore part of
            // the group's tree too.
            soundSource.appendChild (kit, nullptr);
            pipeline.appendChild (soundSource, nullptr);
            group.appendChild (pipeline, nullptr);

            for (const auto& spec : sounds)
                kit.appendChild (makeSound (spec), nullptr);
        }

        static juce::ValueTree makeSound (const KitSoundSpec& spec)
        {
            juce::ValueTree sound (SoundIds::SOUND);
            sound.setProperty (SoundIds::soundId, spec.soundId, nullptr);
            sound.setProperty (SoundIds::minNote, spec.minNote, nullptr);

            // The property is left out rather than written as 0 or 127, so that a test can see how
            // a SOUND without a high note is read.
            if (spec.maxNote.has_value())
                sound.setProperty (SoundIds::maxNote, *spec.maxNote, nullptr);

            if (spec.rootNote.has_value())
                sound.setProperty (SoundIds::playbackRootNote, *spec.rootNote, nullptr);

            return sound;
        }

        juce::ValueTree sound (int child) const    { return kit.getChild (child); }

        /** (soundId, minNote, maxNote) per SOUND, in child order */
        std::vector<std::tuple<int, int, int>> ranges() const
        {
            std::vector<std::tuple<int, int, int>> found;

            // These are the raw properties, without the model's reading of them: a missing one
            // shows up as 0, not as the note the model would use in its place.
            for (const auto& s : kit)
                found.emplace_back ((int) s[SoundIds::soundId], (int) s[SoundIds::minNote], (int) s[SoundIds::maxNote]);

            return found;
        }

        /** The NOTE values of each pad, in pad child order */
        std::vector<std::vector<int>> padNotes() const
        {
            std::vector<std::vector<int>> found;

            for (const auto& pad : group)
            {
                // The group also holds the PIPELINE, which must not add an empty entry to the
                // result.
                if (! pad.hasType (ids::PAD))
                    continue;

                found.emplace_back();

                // Only notes under TOUCH are listed. A pad without notes still has its empty
                // vector, so the index in the result stays the pad's index.
                for (const auto& noteNode : pad.getChildWithName (ids::TOUCH))
                    found.back().push_back ((int) noteNode[ids::note]);
            }

            return found;
        }

        juce::ValueTree group { ids::GROUP };
        juce::ValueTree soundSource { ids::SOUND_SOURCE };
        juce::ValueTree kit { SoundIds::KIT };
    };

    using Ranges = std::vector<std::tuple<int, int, int>>;
    using PadNotes = std::vector<std::vector<int>>;
}

// The tests stay in the namespace: a batched build puts other files after this one
namespace kit_sounds_test
{

TEST (KitSounds, anEmptyKitGetsItsFirstSoundOnNoteZero)
{
    Instrument instrument ({});
    EXPECT_EQ (nextFreeSoundNote (instrument.kit), 0);

    // The new sound covers just the free note, so its low, high and root notes are all 0, and ids
    // start at 1.
    const auto sound = addSound (instrument.kit, nullptr);
    ASSERT_TRUE (sound.isValid());
    EXPECT_EQ (sound[SoundIds::soundId], juce::var (1));
    EXPECT_EQ (sound[SoundIds::name], juce::var ("Sound 1"));
    EXPECT_EQ (sound[SoundIds::minNote], juce::var (0));
    EXPECT_EQ (sound[SoundIds::maxNote], juce::var (0));
    EXPECT_EQ (sound[SoundIds::playbackRootNote], juce::var (0));
    EXPECT_TRUE (sound.hasProperty (SoundIds::gainHold));
    EXPECT_EQ (instrument.kit.indexOf (sound), 0);
}

TEST (KitSounds, aKitReachingNote127IsFull)
{
    // In each round one sound reaches note 127: on that note alone, at the end of a long range, or
    // with a high note of 3 below its low note 127. The last counts as well, since a range never
    // ends below its low note.
    for (const auto& spec : { KitSoundSpec { 4, 127, 127 }, KitSoundSpec { 4, 10, 127 }, KitSoundSpec { 4, 127, 3 } })
    {
        Instrument instrument ({ { 1, 0, 0 }, spec });
        EXPECT_EQ (nextFreeSoundNote (instrument.kit), -1);
        EXPECT_FALSE (addSound (instrument.kit, nullptr).isValid());
        // The source covers a single note and notes 1 to 9 are free in every round, yet the copy
        // is refused: what counts is the note after the highest one in use, not a gap. A refusal
        // returns an invalid tree and leaves the kit at two sounds.
        EXPECT_FALSE (duplicateSound (instrument.kit, instrument.sound (0), 1, instrument.group, nullptr).isValid());
        EXPECT_EQ (instrument.kit.getNumChildren(), 2);
    }

    // The boundary from the other side: with 126 as the highest note, 127 is still free and can be
    // taken.
    Instrument almost ({ { 1, 0, 126 } });
    EXPECT_EQ (nextFreeSoundNote (almost.kit), 127);
    EXPECT_EQ (addSound (almost.kit, nullptr)[SoundIds::soundId], juce::var (2));
}

TEST (KitSounds, spreadingPacksRangesAndTheNotesFollow)
{
    // One run of spreadSoundNotes: the kit and the pads' notes going in, then the ranges and notes
    // expected from it. Ranges are listed in child order, which is also the order in which they
    // are packed.
    struct Case
    {
        std::vector<KitSoundSpec> sounds;
        PadNotes notesBefore;
        Ranges expected;
        PadNotes notesAfter;
    };

    // Packing starts at the lowest low note in the kit, whichever sound has it, and each sound
    // keeps its width. In the first case that is 10: widths 3, 1 and 3 give 10-12, 13 and 14-16. A
    // NOTE keeps its offset within its sound, so 43, two above 41, becomes 16, while 90 belongs to
    // no sound and stays.
    const Case cases[] {
        // Gaps close from the lowest note on
        { { { 1, 10, 12 }, { 2, 40, 40 }, { 3, 41, 43 } }, { { 40, 41, 43, 11, 90 } },
          { { 1, 10, 12 }, { 2, 13, 13 }, { 3, 14, 16 } }, { { 13, 14, 16, 11, 90 } } },
        // Past 127 the ranges are cut off, and a later sound's own notes map to 127
        { { { 1, 10, 127 }, { 2, 10, 20 }, { 3, 5, 5 } }, { { 5, 127, 15 } },
          { { 1, 5, 122 }, { 2, 123, 127 }, { 3, 127, 127 } }, { { 127, 122, 10 } } },
        { { { 1, 120, 125 }, { 2, 0, 5 }, { 3, 7, 7 } }, { { 0, 5, 7 } },
          { { 1, 0, 5 }, { 2, 6, 11 }, { 3, 12, 12 } }, { { 6, 11, 12 } } },
        { { { 1, 100, 120 }, { 2, 121, 126 }, { 3, 0, 0 } }, { { 0, 110 } },
          { { 1, 0, 20 }, { 2, 21, 26 }, { 3, 27, 27 } }, { { 27, 10 } } },
        { { { 1, 125, 126 }, { 2, 5, 6 }, { 3, 0, 0 } }, { { 0, 6 } },
          { { 1, 0, 1 }, { 2, 2, 3 }, { 3, 4, 4 } }, { { 4, 3 } } },
        { { { 1, 120, 126 }, { 2, 127, 127 }, { 3, 118, 119 } }, { { 127, 118 } },
          { { 1, 118, 124 }, { 2, 125, 125 }, { 3, 126, 127 } }, { { 125, 126 } } },
        { { { 1, 110, 120 }, { 2, 121, 126 }, { 3, 100, 110 } }, { { 100, 126 } },
          { { 1, 100, 110 }, { 2, 111, 116 }, { 3, 117, 127 } }, { { 117, 116 } } },
        // Overlapping old ranges: the first sound in child order keeps notes 7 and 8
        { { { 1, 5, 8 }, { 2, 7, 9 } }, { { 7, 8, 9 } },
          { { 1, 5, 8 }, { 2, 9, 11 } }, { { 7, 8, 11 } } },
    };

    // Each NOTE has to be mapped once, from the old ranges. In the second case note 15 is sound
    // 1's and becomes 10, which lies in sound 2's old range of 10 to 20; a second mapping would
    // send it on to 123.
    for (const auto& c : cases)
    {
        Instrument instrument (c.sounds, c.notesBefore);
        spreadSoundNotes (instrument.kit, instrument.group, nullptr);
        EXPECT_EQ (instrument.ranges(), c.expected);
        EXPECT_EQ (instrument.padNotes(), c.notesAfter);
    }
}

TEST (KitSounds, spreadingMovesTheRootNoteWithTheLowNoteUnclamped)
{
    // The low notes become 10, 13 and 14, and each root note moves by the same distance as its low
    // note. Sound 2 moves down by 27, so its root goes from 60 to 33.
    Instrument instrument ({ { 1, 10, 12, 11 }, { 2, 40, 40, 60 }, { 3, 126, 127, 2 } });
    spreadSoundNotes (instrument.kit, instrument.group, nullptr);

    EXPECT_EQ (instrument.sound (0)[SoundIds::playbackRootNote], juce::var (11));
    EXPECT_EQ (instrument.sound (1)[SoundIds::playbackRootNote], juce::var (33));
    // This comes to -110. Holding it at 0 would change the distance between root and low note,
    // which has to stay 124 here.
    EXPECT_EQ (instrument.sound (2)[SoundIds::playbackRootNote], juce::var (2 + 14 - 126));
}

TEST (KitSounds, aDuplicateLandsBeforeThePositionAndTheKitIsRespread)
{
    // The copy takes one note although its source covers three. Placed at index 1 it gets 39, and
    // sound 2 with its eleven notes moves up by one to 40-50, as do the pad notes 39, 45 and 49.
    Instrument instrument ({ { 1, 36, 38, 37 }, { 2, 39, 49 } }, { { 36, 39, 45, 49 } });
    instrument.sound (0).setProperty (SoundIds::cuts, "1,2", nullptr);

    juce::UndoManager undo;
    undo.beginNewTransaction();
    const auto copy = duplicateSound (instrument.kit, instrument.sound (0), 1, instrument.group, &undo);

    ASSERT_TRUE (copy.isValid());
    EXPECT_EQ (instrument.kit.indexOf (copy), 1);
    EXPECT_EQ (instrument.ranges(), (Ranges { { 1, 36, 38 }, { 3, 39, 39 }, { 2, 40, 50 } }));
    // The source's root lies one above its low note, 37 over 36, and the copy keeps that distance:
    // 39 + 1.
    EXPECT_EQ (copy[SoundIds::playbackRootNote], juce::var (40));
    // The source's own id in its list becomes the copy's id, so a sound that cuts itself gives a
    // copy that cuts itself. The 2 names another sound and stays.
    EXPECT_EQ (copy[SoundIds::cuts], juce::var ("3,2"));
    EXPECT_EQ (instrument.padNotes(), (PadNotes { { 36, 40, 46, 50 } }));

    // The new sound, the moved ranges and the changed pad notes all belong to one transaction, so
    // a single undo brings everything back.
    undo.undo();
    EXPECT_EQ (instrument.ranges(), (Ranges { { 1, 36, 38 }, { 2, 39, 49 } }));
    EXPECT_EQ (instrument.padNotes(), (PadNotes { { 36, 39, 45, 49 } }));
}

TEST (KitSounds, unsharingGivesEachLaterNoteACopyRightAfterTheSharedSound)
{
    Instrument instrument ({ { 1, 36, 36 }, { 2, 37, 37 } }, { { 36 }, { 36 }, { 36 }, { 37 } });

    // The first pad keeps sound 1, so two copies are made for the three pads that share it.
    EXPECT_EQ (unshareSounds (instrument.group, instrument.kit, nullptr), 2);
    // Each copy goes directly after sound 1 and pushes the earlier one back. Sound 3 first gets
    // note 37 for the second pad; then sound 4 takes 37 for the third pad and sound 3 moves to 38,
    // with the second pad's note following. Sound 2 ends on 39, and so does the fourth pad.
    EXPECT_EQ (instrument.ranges(), (Ranges { { 1, 36, 36 }, { 4, 37, 37 }, { 3, 38, 38 }, { 2, 39, 39 } }));
    EXPECT_EQ (instrument.padNotes(), (PadNotes { { 36 }, { 38 }, { 37 }, { 39 } }));
}

TEST (KitSounds, unsharingStopsWhenTheKitIsFull)
{
    Instrument instrument ({ { 1, 125, 125 }, { 2, 126, 126 } }, { { 125 }, { 125 }, { 125 } });

    // The first copy moves sound 2 up to 127, which fills the kit. The third pad then finds no
    // free note and goes on sharing 125 with the first; the copy already made stays, and the count
    // covers only copies that were made.
    EXPECT_EQ (unshareSounds (instrument.group, instrument.kit, nullptr), 1);
    EXPECT_EQ (instrument.ranges(), (Ranges { { 1, 125, 125 }, { 3, 126, 126 }, { 2, 127, 127 } }));
    EXPECT_EQ (instrument.padNotes(), (PadNotes { { 125 }, { 126 }, { 125 } }));
}

TEST (KitSounds, removingASoundTakesWhatOnlyItAnsweredAndWhatReferredToIt)
{
    // Sounds 1 and 2 overlap on note 38, so removing sound 2 must not take away a NOTE that sound
    // 1 still answers.
    Instrument instrument ({ { 1, 36, 38 }, { 2, 38, 40 }, { 3, 41, 41 } }, { { 36, 38 }, { 41 } });
    instrument.sound (0).setProperty (SoundIds::cuts, "2", nullptr);
    instrument.sound (2).setProperty (SoundIds::cuts, "2,1", nullptr);
    // Two mappings of the same macro, one per sound, show that only the removed sound's mapping
    // goes.
    setMacroMapping (instrument.soundSource, 1, { 2, "gainDecay" }, 0.5f, nullptr);
    setMacroMapping (instrument.soundSource, 1, { 3, "gainDecay" }, 0.5f, nullptr);

    // The loop variable is a copy of the reference, not of the data, so the path is written to the
    // SOUND in the kit.
    for (auto sound : instrument.kit)
        sound.setProperty (SoundIds::samplePath, "USER_LIB/a.wav", nullptr);

    // The preset is made while all three sounds are in the kit and is stored beside it in the
    // SOUND_SOURCE, so it holds an entry for sound 2 that the removal has to take out as well.
    juce::ValueTree kits (KitIds::KITS);
    kits.appendChild (makeKitPreset (instrument.soundSource, "A"), nullptr);
    instrument.soundSource.appendChild (kits, nullptr);

    juce::UndoManager undo;
    // The setup above was written without an undo manager, so the undo further down takes back the
    // removal and nothing before it.
    undo.beginNewTransaction();
    removeSound (instrument.kit, instrument.sound (1), instrument.group, &undo);

    // Note 38 is also sound 1's: its NOTE stays; the gap of 39-40 closes
    EXPECT_EQ (instrument.ranges(), (Ranges { { 1, 36, 38 }, { 3, 39, 39 } }));
    EXPECT_EQ (instrument.padNotes(), (PadNotes { { 36, 38 }, { 39 } }));
    // Its list named only sound 2. An emptied list is removed as a property, not left behind as an
    // empty text.
    EXPECT_FALSE (instrument.sound (0).hasProperty (SoundIds::cuts));
    // From "2,1" only the removed id goes. Ids are not renumbered, so sound 3 keeps its id
    // although it is now the second child.
    EXPECT_EQ (instrument.sound (1)[SoundIds::cuts], juce::var ("1"));
    EXPECT_EQ (getMacroMappings (instrument.soundSource, 1).size(), 1u);
    EXPECT_EQ (kits.getChild (0).getNumChildren(), 2);

    undo.undo();
    EXPECT_EQ (instrument.ranges(), (Ranges { { 1, 36, 38 }, { 2, 38, 40 }, { 3, 41, 41 } }));
    EXPECT_EQ (getMacroMappings (instrument.soundSource, 1).size(), 2u);
    EXPECT_EQ (kits.getChild (0).getNumChildren(), 3);
}

TEST (KitSounds, removingASoundDeletesTheNotesOnlyItAnswered)
{
    Instrument instrument ({ { 1, 36, 36 }, { 2, 37, 39 }, { 3, 40, 40 } }, { { 37, 36 }, { 39, 40 } });
    removeSound (instrument.kit, instrument.sound (1), instrument.group, nullptr);

    EXPECT_EQ (instrument.ranges(), (Ranges { { 1, 36, 36 }, { 3, 37, 37 } }));
    // Notes 37 and 39 were answered by sound 2 alone and are deleted. The 37 left on the second
    // pad is the former 40, which followed sound 3 down; deleting by the new numbers would have
    // taken it too.
    EXPECT_EQ (instrument.padNotes(), (PadNotes { { 36 }, { 37 } }));

    Instrument other ({ { 1, 36, 36 } });
    // This sound has the same values as the one in the kit but is another node. Trees compare by
    // identity, so it is not a child of the kit and nothing is removed.
    removeSound (other.kit, Instrument::makeSound ({ 1, 36, 36 }), other.group, nullptr);
    EXPECT_EQ (other.kit.getNumChildren(), 1);
}

TEST (KitSounds, missingSoundIdsComeAfterTheHighestInChildOrder)
{
    Instrument instrument ({ { 4, 0, 0 }, { 0, 1, 1 }, { 2, 2, 2 }, { 0, 3, 3 } });
    // The spec always writes an id, so the 0 of these two sounds is taken off again to leave the
    // property missing.
    instrument.sound (1).removeProperty (SoundIds::soundId, nullptr);
    instrument.sound (3).removeProperty (SoundIds::soundId, nullptr);

    assignMissingSoundIds (instrument.kit, nullptr);

    // The highest id is 4, so the two get 5 and 6 in child order. The unused 3 is not filled, and
    // existing ids stay as they are.
    EXPECT_EQ (instrument.ranges(), (Ranges { { 4, 0, 0 }, { 5, 1, 1 }, { 2, 2, 2 }, { 6, 3, 3 } }));
}

TEST (KitSounds, aNewSoundBesideAnIdAtTheTopOfTheIntRangeTakesAFreeIdOfItsOwn)
{
    // Ids from a file or a peer: the largest int, a 64-bit number past it, a double past it, digits past it
    for (const auto& top : { juce::var (std::numeric_limits<int>::max()), juce::var ((juce::int64) 4294967299LL),
                             juce::var (1.0e12), juce::var ("99999999999999999999") })
    {
        SCOPED_TRACE (top.toString().toStdString());
        Instrument instrument ({ { 1, 0, 0 }, { 2, 1, 1 }, { 3, 2, 2 } });
        instrument.sound (1).setProperty (SoundIds::soundId, top, nullptr);

        // With this id gone, all three ways to a new id run beside the huge one: adding,
        // duplicating and filling in a missing id.
        instrument.sound (0).removeProperty (SoundIds::soundId, nullptr);

        ASSERT_TRUE (addSound (instrument.kit, nullptr).isValid());
        ASSERT_TRUE (duplicateSound (instrument.kit, instrument.sound (2), 1, instrument.group, nullptr).isValid());
        assignMissingSoundIds (instrument.kit, nullptr);

        std::set<int> ids;

        for (const auto& sound : instrument.kit)
        {
            EXPECT_GT (getSoundId (sound), 0);
            ids.insert (getSoundId (sound));
        }

        // A set drops repeats, so its size equals the number of sounds only if no two share an id.
        EXPECT_EQ ((int) ids.size(), instrument.kit.getNumChildren()) << instrument.kit.toXmlString();
    }
}

TEST (KitSounds, usageListsTheSoundsWhoseLowNoteAPadPlays)
{
    Instrument instrument ({ { 1, 36, 36 }, { 2, 37, 39 }, { 3, 40, 40 } }, { { 36, 38, 36 }, { 41 }, { 37, 40 } });
    // The first pad gets a second input besides its TOUCH, playing sound 3's note, so that the
    // report has to keep the two apart.
    auto left = juce::ValueTree (ids::LEFT);
    juce::ValueTree noteNode (ids::NOTE);
    noteNode.setProperty (ids::note, 40, nullptr);
    left.appendChild (noteNode, nullptr);
    instrument.group.getChild (0).appendChild (left, nullptr);

    const auto usage = getSoundUsage (instrument.group, instrument.kit);

    // Pad 2 plays only note 41, which no sound starts at; note 38 lies in sound 2's range but is not its low note
    ASSERT_EQ (usage.size(), 2u);
    EXPECT_EQ (usage[0].padNumber, 1);
    EXPECT_EQ (usage[0].widgetId, 1);
    EXPECT_EQ (usage[0].padName, "PAD 1");
    // The pad's own list names each sound once across its inputs, while an input's list has one
    // entry per matching note: 36 is there twice, which gives { 1, 1 }.
    EXPECT_EQ (usage[0].soundIds, (std::vector<int> { 1, 3 }));
    ASSERT_EQ (usage[0].inputs.size(), 2u);
    EXPECT_EQ (usage[0].inputs[0].inputIndex, (int) touchInput);
    EXPECT_EQ (usage[0].inputs[0].soundIds, (std::vector<int> { 1, 1 }));
    EXPECT_EQ (usage[0].inputs[1].inputIndex, (int) leftEdgeInput);
    // The number is the pad's place among all pads, so leaving out the second pad doesn't turn the
    // third into number 2.
    EXPECT_EQ (usage[1].padNumber, 3);
    EXPECT_EQ (usage[1].soundIds, (std::vector<int> { 2, 3 }));
    EXPECT_EQ (collectSoundIds (usage), (std::set<int> { 1, 2, 3 }));
}

TEST (KitSounds, aMissingMaxNoteMeansTheSameNotesToTheModelAndTheSampler)
{
    // Sound 1 has no high note and runs up to 127. Sound 2's high note lies below its low note, so
    // its range is the low note alone, 50 to 50.
    Instrument instrument ({ { 1, 40, std::nullopt }, { 2, 50, 45 } });
    NBSamplerSound sampled (instrument.sound (0), juce::File());

    const auto [low, high] = getSoundNoteRange (instrument.sound (0));
    EXPECT_EQ (low, 40);
    EXPECT_EQ (high, 127);

    // The whole MIDI range is compared, so the model and the sampler must agree at both ends: 39
    // is out, 40 and 127 are in.
    for (int note = 0; note < 128; ++note)
        EXPECT_EQ (sampled.appliesToNote (note), note >= low && note <= high) << note;

    EXPECT_EQ (findSoundForNote (instrument.kit, 60).first, instrument.sound (0));
    EXPECT_EQ (getSoundNoteRange (instrument.sound (1)), std::make_pair (50, 50));

    // Only a missing high note is filled in. Sound 2's 45 is present, so it isn't counted, and a
    // second call finds nothing to do.
    EXPECT_EQ (fillMissingMaxNotes (instrument.kit), 1);
    EXPECT_EQ (instrument.sound (0)[SoundIds::maxNote], juce::var (127));
    EXPECT_EQ (fillMissingMaxNotes (instrument.kit), 0);
}

TEST (KitSounds, collectNoteNumbersVisitsTheWholeTree)
{
    Instrument instrument ({}, { { 3, 5 }, { 5, 9 } });
    std::set<int> notes;
    // Note 5 is on both pads and appears once, as the numbers are gathered in a set.
    collectNoteNumbers (instrument.group, notes);
    EXPECT_EQ (notes, (std::set<int> { 3, 5, 9 }));

    // setProperty returns the tree it was called on, so the new sound can be passed straight on.
    EXPECT_TRUE (hasSamplePath (Instrument::makeSound ({ 1, 0, 0 }).setProperty (SoundIds::samplePath, "", nullptr)));
    EXPECT_FALSE (hasSamplePath (Instrument::makeSound ({ 1, 0, 0 })));
}
}
