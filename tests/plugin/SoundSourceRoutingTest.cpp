// Which pads can sound with their instrument's kit, the sends that follow an instrument out, and free spots.

#include "InstrumentTestSupport.h"

#include <model/PlaygroundLayout.h>
#include <model/SoundSourceRouting.h>

using namespace instrument_test;

TEST (SoundSourceRouting, aPadIsSilentWhenNoneOfItsNotesFallsOnAnAvailableSoundAndMarkingTwiceChangesNothing)
{
    auto kit = node (SoundIds::KIT);
    kit.appendChild (node (SoundIds::SOUND, { { SoundIds::minNote, 60 }, { SoundIds::maxNote, 62 }, { SoundIds::samplePath, "here.wav" } }), nullptr);
    kit.appendChild (node (SoundIds::SOUND, { { SoundIds::minNote, 70 }, { SoundIds::maxNote, 65 }, { SoundIds::samplePath, "gone.wav" } }), nullptr);
    kit.appendChild (node (SoundIds::SOUND, { { SoundIds::minNote, 80 } }), nullptr);

    // The callback notes each path it is asked for, so both the order and the absence of needless
    // questions can be checked. It decides by the path alone, so no file has to exist.
    juce::StringArray asked;
    const auto ranges = PlaygroundModel::getKitSounds (kit, [&] (const juce::String& path) { asked.add (path); return path == "here.wav"; });

    ASSERT_EQ (ranges.size(), 3u);
    EXPECT_EQ (asked, juce::StringArray ({ "here.wav", "gone.wav" })) << "a sound without a sample is not asked about";
    EXPECT_EQ (ranges[1].maxNote, 70) << "a maxNote below minNote is raised";
    // Without a maxNote the sound covers its minNote only.
    EXPECT_EQ (ranges[2].maxNote, 80);
    EXPECT_FALSE (ranges[2].available);

    auto group = node (ids::GROUP);
    // Each entry holds a pad's notes and whether it must end up silent. 62 is the last note of the
    // available sound and still counts, and one playable note is enough for { 70, 61 }. A pad
    // without notes is not marked.
    const std::vector<std::pair<std::vector<int>, bool>> pads { { { 62 }, false }, { { 70 }, true }, { { 70, 61 }, false },
                                                                 { {}, false }, { { 80 }, true } };

    for (size_t i = 0; i < pads.size(); ++i)
        group.appendChild (makePad ({ (int) i, (int) i, pads[i].first }), nullptr);

    // A mark left from before: pad 0 can sound, so marking has to take it away. The property is
    // removed, not set to false, which is why the loop below asks hasProperty.
    group.getChild (0).setProperty (ids::silent, true, nullptr);
    int changed = 0;
    PlaygroundModel::markSilentPads (group, ranges, changed);

    for (size_t i = 0; i < pads.size(); ++i)
        EXPECT_EQ (group.getChild ((int) i).hasProperty (ids::silent), pads[i].second) << "pad " << i;

    // Pad 0 lost its mark and pads 1 and 4 gained one. The counter is added to and not reset, so a
    // second pass without changes leaves it at 3.
    EXPECT_EQ (changed, 3);
    PlaygroundModel::markSilentPads (group, ranges, changed);
    EXPECT_EQ (changed, 3);
}

TEST (SoundSourceRouting, removingAnInstrumentsSendsGivesItsMacroAxisBackAndLeavesOtherSends)
{
    auto touch = node (ids::TOUCH, { { ids::ccx, 4 }, { ids::ccy, 5 } });
    auto macro = node (ids::ACTION);
    // This send is the only one that names ccx, so once it goes the axis has no user.
    macro.appendChild (node (ids::SEND, { { ids::destination, "sound-source:inst_1" }, { ids::message, "set-sampler-macro" }, { ids::on, "ccx" } }), nullptr);
    touch.appendChild (macro, nullptr);
    auto chokes = node (ids::ACTION);
    chokes.appendChild (node (ids::SEND, { { ids::destination, "sound-source:inst_1" }, { ids::message, "choke" } }), nullptr);
    // The id starts with "inst_1" as well, so comparing only the beginning of the destination
    // would wrongly remove this send.
    chokes.appendChild (node (ids::SEND, { { ids::destination, "sound-source:inst_12" }, { ids::message, "choke" } }), nullptr);
    touch.appendChild (chokes, nullptr);
    auto plugin = node (ids::PLUGIN);
    auto pad = node (ids::PAD);
    pad.appendChild (touch, nullptr);
    plugin.appendChild (pad, nullptr);

    PlaygroundModel::removeSoundSourceSends (plugin, "inst_1", nullptr);

    EXPECT_FALSE (touch.hasProperty (ids::ccx)) << "nothing uses the axis any more";
    EXPECT_TRUE (touch.hasProperty (ids::ccy));
    // The macro's ACTION is gone too, since its only send was removed; the other ACTION stays for
    // the send it still holds.
    ASSERT_EQ (touch.getNumChildren(), 1);
    ASSERT_EQ (touch.getChild (0).getNumChildren(), 1);
    EXPECT_EQ (touch.getChild (0).getChild (0)[ids::destination].toString(), "sound-source:inst_12");
}

TEST (PlaygroundLayout, aFreeSpotKeepsAGapOfTwiceTheMargin)
{
    const std::vector<juce::Rectangle<float>> taken { { 0.0f, 0.0f, 0.15f, 0.15f } };

    // The taken spot ends at 0.15, so this one leaves a gap of 0.027, which is too little, and the
    // next leaves 0.029, which is enough.
    EXPECT_FALSE (PlaygroundModel::isFreeSpot (taken, { 0.177f, 0.0f, 0.15f, 0.15f }));
    EXPECT_TRUE (PlaygroundModel::isFreeSpot (taken, { 0.179f, 0.0f, 0.15f, 0.15f }));
    EXPECT_TRUE (PlaygroundModel::isFreeSpot ({}, { 0.0f, 0.0f, 0.15f, 0.15f }));
}
