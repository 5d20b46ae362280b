// An instrument that comes from elsewhere made unique in our PLUGIN, and the self-contained tree an instrument
// leaves the playground in, with its samples made portable.

#include "ProcessorTestSupport.h"

#include <core/Identifiers.h>
#include <core/MapLookups.h>
#include <core/SoundIds.h>
#include <gd_touchfield/TouchFieldIds.h>
#include <model/InstrumentAdoption.h>
#include <model/InstrumentFileTree.h>

#include <gtest/gtest.h>

namespace instrument_files_test
{
    using processor_test::node;
    namespace ids = gd_touchfield::TouchFieldIds;

    // TOUCH goes in first, so getChild (0) of a pad is its gesture input; the tests below rely on
    // that. The fixed note 99 of SHAKE_X is the same on each pad, which would be a collision if
    // shake inputs were numbered as well.
    juce::ValueTree pad (int widgetId, int gestureNote, int ccx, double x, double y)
    {
        auto made = node (ids::PAD, { { ids::widgetId, widgetId }, { ids::x, x }, { ids::y, y } });
        made.appendChild (node (ids::TOUCH, { { ids::pipelineId, 20 + widgetId }, { ids::note, gestureNote }, { ids::ccx, ccx } }), nullptr);
        made.appendChild (node (ids::SHAKE_X, { { ids::note, 99 } }), nullptr);
        return made;
    }

    /** An instrument as an instrument file holds it: three pads on notes 60..62, a choke of its own and one of
        another instrument, a slot record */
    juce::ValueTree instrumentFromFile()
    {
        auto group = node (ids::GROUP, { { ids::groupId, 3 }, { LayoutIds::slotBox, "0 0 1 1" }, { LayoutIds::placed, "1" } });

        // Pads 0, 1 and 2 get the notes 60 to 62, the ccx values 10 to 12, and x at -0.1, 0.1 and
        // 0.3. The coordinates are relative to the instrument's centre, hence the negative one.
        for (int i = 0; i < 3; ++i)
            group.appendChild (pad (i, 60 + i, 10 + i, -0.1 + i * 0.2, 0.05), nullptr);

        auto action = node (ids::ACTION);
        action.appendChild (node (ids::SEND, { { ids::destination, "sound-source:inst_7" } }), nullptr);
        // inst_70 begins with the instrument's own id inst_7. Renaming by prefix or by plain text
        // replacement would turn it into something like inst_20, so the whole id has to match.
        action.appendChild (node (ids::SEND, { { ids::destination, "sound-source:inst_70" } }), nullptr);
        // Child 0 of the group is the first pad, and child 0 of that is its TOUCH, so the sends
        // hang below a gesture input.
        group.getChild (0).getChild (0).appendChild (action, nullptr);

        auto pipeline = node (ids::PIPELINE, { { ids::pipelineId, 5 } });
        pipeline.appendChild (node (ids::SOUND_SOURCE, { { ids::id, "inst_7" } }), nullptr);
        group.appendChild (pipeline, nullptr);
        return group;
    }

    // Collects one number per pad, in tree order. -1 stands for a missing property and also for a
    // missing TOUCH, since an invalid ValueTree hands back the default.
    std::vector<int> inputNumbers (const juce::ValueTree& group, const juce::Identifier& property)
    {
        std::vector<int> found;

        for (const auto& child : group)
            if (child.hasType (ids::PAD))
                found.push_back ((int) child.getChildWithName (ids::TOUCH).getProperty (property, -1));

        return found;
    }
}

using namespace instrument_files_test;

TEST (InstrumentAdoption, theSameFileAdoptedTwiceCollidesInNothingAndTakesTheLowestFreeNumbers)
{
    // Both adoptions share these sets. Each one enters the numbers it takes, and that is how the
    // second instrument learns what the first has used.
    MapIdSets sets;
    auto first = instrumentFromFile();
    auto second = instrumentFromFile();

    PlaygroundModel::adoptInstrument (first, { 0.5f, 0.5f }, sets, "inst_1");
    PlaygroundModel::adoptInstrument (second, { 0.5f, 0.5f }, sets, "inst_2");

    EXPECT_EQ (inputNumbers (first, ids::note), std::vector<int> ({ 0, 1, 2 })) << "the lowest free, not the old ones";
    EXPECT_EQ (inputNumbers (second, ids::note), std::vector<int> ({ 3, 4, 5 }));
    // Three ccx values are gone to the first instrument and the second starts at 4, so these
    // numbers count from 1, whereas the notes count from 0.
    EXPECT_EQ (inputNumbers (second, ids::ccx), std::vector<int> ({ 4, 5, 6 }));
    EXPECT_NE (first[ids::groupId], second[ids::groupId]);
    EXPECT_EQ ((int) first.getChild (0)[ids::widgetId], 0);
    EXPECT_EQ ((int) second.getChild (0)[ids::widgetId], 3);
    // Each instrument uses four pipeline ids: one per TOUCH and one for its PIPELINE, which comes
    // last. The first instrument takes 0 to 3, the second one's pads 4 to 6, and its PIPELINE is
    // left with 7.
    EXPECT_EQ ((int) second.getChildWithName (ids::PIPELINE)[ids::pipelineId], 7);
    EXPECT_EQ ((int) second.getChild (0).getChildWithName (ids::SHAKE_X)[ids::note], 99) << "shake inputs keep theirs";

    // Placement: the offset moves pads from where they were; the slot record goes
    EXPECT_NEAR ((double) first.getChild (0)[ids::x], 0.4, 1.0e-6);
    // The file has y at 0.05 and the instrument is placed at 0.5, which gives 0.55. The tolerance
    // is there because the position comes in as a float and the property is read as a double.
    EXPECT_NEAR ((double) first.getChild (0)[ids::y], 0.55, 1.0e-6);
    EXPECT_FALSE (first.hasProperty (LayoutIds::slotBox));
    EXPECT_FALSE (first.hasProperty (LayoutIds::placed));

    // Its own sends follow the new id; a send to another instrument stays
    const auto action = second.getChild (0).getChild (0).getChildWithName (ids::ACTION);
    // The path runs from pad to TOUCH to ACTION. Child 0 is the send to the instrument itself,
    // child 1 the one to inst_70.
    EXPECT_EQ (action.getChild (0)[ids::destination].toString(), "sound-source:inst_2");
    EXPECT_EQ (action.getChild (1)[ids::destination].toString(), "sound-source:inst_70");
    EXPECT_EQ (second.getChildWithName (ids::PIPELINE).getChild (0)[ids::id].toString(), "inst_2");
}

TEST (InstrumentAdoption, anInputNoGestureNoteIsLeftForLosesItsNote)
{
    MapIdSets sets;

    // Notes 0 to 125 are taken, which leaves 126 and 127 for three pads.
    for (int note = 0; note < 126; ++note)
        sets.notes.insert (note);

    auto group = instrumentFromFile();
    PlaygroundModel::adoptInstrument (group, {}, sets, "inst_1");

    // The first two pads get the last two notes. The -1 comes from inputNumbers() for a property
    // that is not there, and the next check makes sure that no -1 was stored as a note.
    EXPECT_EQ (inputNumbers (group, ids::note), std::vector<int> ({ 126, 127, -1 }));
    EXPECT_FALSE (group.getChild (2).getChild (0).hasProperty (ids::note));
}

TEST (MapLookups, takeFreeIdInRangeTakesNothingWhenTheRangeIsFull)
{
    // Within the range 1 to 3, both ends included, just 3 is free; the 5 lies outside and has no
    // influence. The first call has to enter the 3 in the set, or the second call would hand it
    // out again.
    std::set<int> taken { 1, 2, 5 };
    EXPECT_EQ (takeFreeIdInRange (taken, 1, 3), 3);
    EXPECT_EQ (takeFreeIdInRange (taken, 1, 3), -1);
    EXPECT_EQ (taken, std::set<int> ({ 1, 2, 3, 5 }));
}

//==============================================================================
TEST (InstrumentFileTree, padsAreCentredOnTheirExtentWhichTheLayoutRecords)
{
    auto group = node (ids::GROUP, { { LayoutIds::slot, "x" }, { LayoutIds::slotSquare, "y" } });
    // This pad covers 0.1 to 0.2 across and 0.2 to 0.3 down, the next one 0.5 to 0.7 and 0.2 to
    // 0.4. Together they reach from 0.1 to 0.7 and from 0.2 to 0.4: centre 0.4, 0.3 and size 0.6
    // by 0.2. padRef lies between the pad sizes 0.1 and 0.2, at 0.15.
    group.appendChild (node (ids::PAD, { { ids::x, 0.1 }, { ids::y, 0.2 }, { ids::width, 0.1 }, { ids::height, 0.1 } }), nullptr);
    group.appendChild (node (ids::PAD, { { ids::x, 0.5 }, { ids::y, 0.2 }, { ids::width, 0.2 }, { ids::height, 0.2 } }), nullptr);
    // A coordinate below a pad, with seven decimals. It must come out rounded to five and not
    // shifted by the centre, since just the pads are moved.
    group.getChild (1).appendChild (node (ids::TOUCH, { { ids::x, 0.1234567 } }), nullptr);

    const auto tree = PlaygroundModel::makeInstrumentFileTree (group);

    ASSERT_TRUE (tree.hasType (LayoutIds::TAVO_INSTRUMENT));
    EXPECT_EQ ((int) tree[LayoutIds::version], 1);
    const auto layout = tree.getChild (0);
    EXPECT_EQ (layout[LayoutIds::origin].toString(), "center");
    EXPECT_EQ (layout[LayoutIds::anchor].toString(), "0.4 0.3");
    EXPECT_EQ (layout[LayoutIds::bounds].toString(), "0.6 0.2");
    EXPECT_EQ (layout[LayoutIds::padRef].toString(), "0.15 0.15");

    const auto copy = tree.getChild (1);
    EXPECT_FALSE (copy.hasProperty (LayoutIds::slot) || copy.hasProperty (LayoutIds::slotSquare));
    // 0.1 - 0.4 is -0.3. Plain double arithmetic would give -0.30000000000000004, so these exact
    // comparisons hold only because the result is rounded before it is stored.
    EXPECT_EQ ((double) copy.getChild (0)[ids::x], -0.3);
    EXPECT_EQ ((double) copy.getChild (0)[ids::y], -0.1);
    EXPECT_EQ ((double) copy.getChild (1)[ids::x], 0.1);
    EXPECT_EQ ((double) copy.getChild (1).getChild (0)[ids::x], 0.12346) << "rounded at every depth";
    EXPECT_EQ ((double) group.getChild (0)[ids::x], 0.1) << "the GROUP itself is not changed";
}

TEST (InstrumentFileTree, aGroupWithoutPadsRecordsOnlyTheOrigin)
{
    const auto layout = PlaygroundModel::makeInstrumentFileTree (node (ids::GROUP)).getChild (0);
    // Without pads there is no extent to measure, so anchor, bounds and padRef are left out and
    // not written as zeros.
    EXPECT_EQ (layout.getNumProperties(), 1);
}

TEST (InstrumentFileTree, coordinatesAreWrittenWithoutTrailingZeros)
{
    // Tiny values collapse to "0", and the negative one must not turn into "-0". 0.3 has no exact
    // float form, so "-0.3" also shows that the digits are rounded.
    const std::vector<std::pair<float, juce::String>> cases { { 0.5f, "0.5" }, { 2.0f, "2" }, { 0.000001f, "0" },
                                                              { 0.125f, "0.125" }, { -0.3f, "-0.3" }, { -0.000001f, "0" } };

    for (const auto& [value, text] : cases)
        EXPECT_EQ (PlaygroundModel::formatCoordinate (value), text) << value;
}

//==============================================================================
namespace instrument_files_test
{
    // Lays out the user, factory and session folders side by side below one temporary folder.
    // Samples made under other names, such as "elsewhere", belong to none of the three and stand
    // for files from anywhere on the disk.
    struct PortableSamples : public ::testing::Test
    {
        // The effects decide the content: the tests use another sine frequency to get a file with
        // different bytes, and the same frequency to get an identical one.
        juce::File make (const juce::String& path, const juce::String& effects)
        {
            auto file = temp.getFile().getChildFile (path);
            file.getParentDirectory().createDirectory();
            return sampler_test::makeSample (file, "-r 48000 -c 1 -b 16", "synth 0.05 " + effects);
        }

        juce::ValueTree kitOf (std::initializer_list<juce::String> paths)
        {
            auto kit = node (SoundIds::KIT);

            for (const auto& path : paths)
                kit.appendChild (node (SoundIds::SOUND, { { SoundIds::samplePath, path } }), nullptr);

            return kit;
        }

        juce::String pathOf (const juce::ValueTree& kit, int index)
        {
            return kit.getChild (index)[SoundIds::samplePath].toString();
        }

        juce::File user() const     { return temp.getFile().getChildFile ("Imported Samples"); }
        juce::File factory() const  { return temp.getFile().getChildFile ("Factory Samples"); }
        juce::File session() const  { return temp.getFile().getChildFile ("Session Samples"); }

        tavo_test::TemporaryFolder temp;
    };

    // A file that cannot be read makes this false, so a copy that is missing can never pass as
    // equal.
    bool sameBytes (const juce::File& a, const juce::File& b)
    {
        juce::MemoryBlock one, other;
        return a.loadFileAsData (one) && b.loadFileAsData (other) && one == other;
    }
}

TEST_F (PortableSamples, aTakenNameGetsANumberAndAnIdenticalFileIsReused)
{
    const auto kick = make ("elsewhere/kick.wav", "sine 100");
    // This file already has the name kick.wav in the user folder but other content, so the new
    // kick has to give way. The snare made below is the opposite case: same name and same content.
    const auto otherKick = make ("Imported Samples/kick.wav", "sine 300");
    const auto snare = make ("elsewhere/snare.wav", "sine 200");
    make ("Imported Samples/snare.wav", "sine 200");
    // Taken before the paths are made portable, so that the last check can tell an untouched file
    // from one that was overwritten with the same bytes.
    const auto snareTime = user().getChildFile ("snare.wav").getLastModificationTime();

    auto kit = kitOf ({ kick.getFullPathName(), snare.getFullPathName() });
    PlaygroundModel::PortablePathMemo memo;
    PlaygroundModel::makeSamplePathsPortable (kit, user(), factory(), session(), memo);

    EXPECT_EQ (pathOf (kit, 0), "USER_LIB/kick (2).wav");
    EXPECT_TRUE (sameBytes (user().getChildFile ("kick (2).wav"), kick));
    EXPECT_FALSE (sameBytes (otherKick, kick)) << "the file that had the name is kept";
    EXPECT_EQ (pathOf (kit, 1), "USER_LIB/snare.wav");
    // The matching path alone would not rule out a needless second copy, so the numbered name is
    // checked as well.
    EXPECT_FALSE (user().getChildFile ("snare (2).wav").exists());
    EXPECT_EQ (user().getChildFile ("snare.wav").getLastModificationTime(), snareTime) << "reused, not copied";
}

TEST_F (PortableSamples, aSessionSampleUsedTwiceIsCopiedOnceAndLibrarySamplesAreNotCopied)
{
    make ("Session Samples/0123456789abcdef0123456789abcdef/hat.wav", "sine 500");
    make ("Factory Samples/Drums/tom.wav", "sine 80");
    // The part after EMBEDDED/ is the place of the file below the session folder, which is how the
    // path leads to the hat.wav made above.
    const auto embedded = juce::String ("EMBEDDED/0123456789abcdef0123456789abcdef/hat.wav");

    auto kit = kitOf ({ embedded, embedded, "FACTORY_LIB/Drums/tom.wav", "/nowhere/gone.wav" });
    // The same sample once more, two levels below the KIT and in another type of node, so the
    // search has to go deeper than the SOUND children. kitSample shares its data with the tree, so
    // the new path can be read through it afterwards.
    auto kitSample = node (KitIds::KIT_SAMPLE, { { SoundIds::samplePath, embedded } });
    auto presets = node (KitIds::KITS);
    presets.appendChild (kitSample, nullptr);
    kit.appendChild (presets, nullptr);

    PlaygroundModel::PortablePathMemo memo;
    PlaygroundModel::makeSamplePathsPortable (kit, user(), factory(), session(), memo);

    EXPECT_EQ (pathOf (kit, 0), "USER_LIB/hat.wav");
    EXPECT_EQ (pathOf (kit, 1), "USER_LIB/hat.wav");
    EXPECT_EQ (kitSample[SoundIds::samplePath].toString(), "USER_LIB/hat.wav");
    // Three uses of the session sample end in one file. A second copy, or one of the factory
    // sample, would raise the count.
    EXPECT_EQ (user().findChildFiles (juce::File::findFiles, false).size(), 1);
    EXPECT_EQ (pathOf (kit, 2), "FACTORY_LIB/Drums/tom.wav");
    EXPECT_FALSE (user().getChildFile ("tom.wav").exists());
    EXPECT_EQ (pathOf (kit, 3), "/nowhere/gone.wav") << "a missing file keeps its path";
}

TEST_F (PortableSamples, aSampleWhoseNameBeginsWithATildeIsCopiedIntoTheLibraryUnderItsName)
{
    // "~" first is a name like any other, not a path from a home folder
    const auto clap = make ("elsewhere/~clap.wav", "sine 100");
    // The same file name from another folder, with other content, so the second copy needs a
    // number while keeping its tilde.
    const auto otherClap = make ("further/~clap.wav", "sine 300");

    auto kit = kitOf ({ clap.getFullPathName(), otherClap.getFullPathName() });
    PlaygroundModel::PortablePathMemo memo;
    PlaygroundModel::makeSamplePathsPortable (kit, user(), factory(), session(), memo);

    EXPECT_EQ (pathOf (kit, 0), "USER_LIB/~clap.wav");
    // JUCE takes a path that begins with "~" for an absolute one in the home folder. With "./" in
    // front, the name stays inside the user folder.
    EXPECT_TRUE (sameBytes (user().getChildFile ("./~clap.wav"), clap));
    EXPECT_EQ (pathOf (kit, 1), "USER_LIB/~clap (2).wav");
    EXPECT_TRUE (sameBytes (user().getChildFile ("./~clap (2).wav"), otherClap));
}

TEST_F (PortableSamples, whenEveryNumberedNameIsTakenNothingIsOverwritten)
{
    const auto clap = make ("elsewhere/clap.wav", "sine 100");
    user().createDirectory();
    user().getChildFile ("clap.wav").replaceWithText ("other");

    // Takes the names "clap (2).wav" to "clap (999).wav"; the plain clap.wav was taken above. None
    // of them matches the real sample in content, so none can be reused either.
    for (int i = 2; i <= 999; ++i)
        user().getChildFile ("clap (" + juce::String (i) + ").wav").replaceWithText ("other");

    auto kit = kitOf ({ clap.getFullPathName() });
    PlaygroundModel::PortablePathMemo memo;
    PlaygroundModel::makeSamplePathsPortable (kit, user(), factory(), session(), memo);

    // The sample keeps its full path, so the instrument still plays from the original place
    // although it has not become portable.
    EXPECT_EQ (pathOf (kit, 0), clap.getFullPathName());
    EXPECT_EQ (user().getChildFile ("clap (999).wav").loadFileAsString(), "other");
}

TEST_F (PortableSamples, aCopyCutShortByAFullDiskLeavesThePathAsItWasAndNoCopyBehind)
{
    juce::MemoryBlock bytes;

    // Appends one byte of the counter per turn, which makes 100000 bytes in a repeating pattern.
    // The content need not be audio, because the file is just copied here.
    for (int i = 0; i < 100000; ++i)
        bytes.append (&i, 1);

    const auto loop = temp.getFile().getChildFile ("elsewhere/loop.wav");
    loop.getParentDirectory().createDirectory();
    ASSERT_TRUE (loop.replaceWithData (bytes.getData(), bytes.getSize()));
    user().createDirectory();

    // The disk fills in the middle of the copy, and within its last few bytes
    for (const auto room : { (juce::int64) bytes.getSize() / 2, (juce::int64) bytes.getSize() - 10 })
    {
        // The two rounds leave room for 50000 and for 99990 of the 100000 bytes. The second is the
        // harder one, as nearly the whole file has been taken when writing fails.
        SCOPED_TRACE (room);
        // Kit and memo are new in each round, so nothing remembered from the first failure can
        // decide the second.
        auto kit = kitOf ({ loop.getFullPathName() });
        PlaygroundModel::PortablePathMemo memo;

        tavo_test::whenTheDiskFillsAt (room, [&] { PlaygroundModel::makeSamplePathsPortable (kit, user(), factory(), session(), memo); });

        EXPECT_EQ (pathOf (kit, 0), loop.getFullPathName());
        // Looks for leftovers under whatever name, so neither a partial kick of the copy nor a
        // temporary file may remain in the user folder.
        EXPECT_EQ (user().getNumberOfChildFiles (juce::File::findFiles), 0);
    }
}
