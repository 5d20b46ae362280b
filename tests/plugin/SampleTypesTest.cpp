/*
 * Checks the store of sample types, which sets a user's overrides above the type guessed from the
 * path. The store reads sampleTypes.txt from its folder when it is constructed, answers getType
 * from the override or the guess, and writes the file in saveOverrides. A revision number goes up
 * with each change, so the tests compare it with an earlier value.
 */
#include <model/SampleTypes.h>
#include <TestSupport.h>

using tavo::SampleTypes;

TEST (SampleTypes, letsTheUsersChoiceWinOverTheGuess)
{
    tavo_test::TemporaryFolder temp;
    SampleTypes types (temp.getFile());
    const juce::File kick ("/lib/Kick 1.wav");

    EXPECT_EQ (types.getType (kick).type, "kick");
    EXPECT_EQ (types.getType (kick).source, SampleTypes::SampleType::guessedSource);
    EXPECT_EQ (types.getType (juce::File ("/lib/Untitled.wav")).source, SampleTypes::SampleType::noSource);

    const auto before = types.getRevision();
    // The type is trimmed and lower-cased before it is kept.
    types.setType (kick, SampleTypes::TypeMark::user, " Snare\t");
    EXPECT_EQ (types.getRevision(), before + 1);
    EXPECT_EQ (types.getType (kick).type, "snare");
    EXPECT_EQ (types.getType (kick).source, SampleTypes::SampleType::userSource);

    types.setType (kick, SampleTypes::TypeMark::removed, {});
    EXPECT_EQ (types.getType (kick).type, "");
    // A removed type is empty like an unknown one; only the source tells them apart.
    EXPECT_EQ (types.getType (kick).source, SampleTypes::SampleType::removedSource);

    // With the automatic mark the guess is used, and the "clap" passed along has no effect on the
    // answer.
    types.setType (kick, SampleTypes::TypeMark::automatic, "clap");
    EXPECT_EQ (types.getType (kick).type, "kick");

    types.removeOverride (kick);
    // Four changes since the first reading: three marks set and one override removed.
    EXPECT_EQ (types.getRevision(), before + 4);
    EXPECT_EQ (types.getType (kick).source, SampleTypes::SampleType::guessedSource);
}

TEST (SampleTypes, loadsOverridesLineByLine)
{
    tavo_test::TemporaryFolder temp;
    // Five lines give four overrides. The one with two fields is skipped, a fourth field is
    // ignored, the mark is read without case, and a lone carriage return ends a line too.
    temp.getFile().getChildFile ("sampleTypes.txt").replaceWithText ("user\tClap\t/a/one.wav\r\n"
                                                                    "removed\t\t/a/two.wav\n"
                                                                    "user\t/a/short.wav\n"
                                                                    "Auto\tkick\t/a/three.wav\r"
                                                                    "user\tsnare\t/a/four.wav\textra\n");
    SampleTypes types (temp.getFile());
    const auto overrides = types.getOverrides();
    ASSERT_EQ (overrides.size(), 4u);

    EXPECT_EQ (types.getType (juce::File ("/a/one.wav")).type, "clap");
    EXPECT_EQ (types.getType (juce::File ("/a/two.wav")).source, SampleTypes::SampleType::removedSource);
    EXPECT_EQ (overrides.count ("/a/short.wav"), 0u);
    EXPECT_EQ (overrides.at ("/a/three.wav").mark, SampleTypes::TypeMark::automatic);
    EXPECT_EQ (types.getType (juce::File ("/a/four.wav")).type, "snare");
    // Loading doesn't count as a change.
    EXPECT_EQ (types.getRevision(), 0u);
}

TEST (SampleTypes, savesOneLinePerOverrideInPathOrder)
{
    tavo_test::TemporaryFolder temp;
    const auto file = temp.getFile().getChildFile ("sampleTypes.txt");

    {
        SampleTypes types (temp.getFile());
        ASSERT_TRUE (types.saveOverrides());
        // Without overrides the file still holds one line break.
        EXPECT_EQ (file.loadFileAsString(), "\r\n");

        types.setType (juce::File ("/b/x.wav"), SampleTypes::TypeMark::removed, {});
        types.setType (juce::File ("/a/y.wav"), SampleTypes::TypeMark::user, "Kick");
        types.setType (juce::File ("/B/z.wav"), SampleTypes::TypeMark::automatic, "hat");
        ASSERT_TRUE (types.saveOverrides());
    }

    // Paths are sorted by character code, so "/B" comes before "/a". A removed entry keeps its
    // empty type field, which leaves the path in the third column.
    EXPECT_EQ (file.loadFileAsString(), "auto\that\t/B/z.wav\r\nuser\tkick\t/a/y.wav\r\nremoved\t\t/b/x.wav\r\n");

    SampleTypes reloaded (temp.getFile());
    EXPECT_EQ (reloaded.getType (juce::File ("/a/y.wav")).type, "kick");
    EXPECT_EQ (reloaded.getOverrides().size(), 3u);
}
