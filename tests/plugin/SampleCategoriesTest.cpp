// Sample categories and their tags, sound names shortened by their category word and kept apart by tags, the
// category list of the library's filters, and sample files in drag and drop.

#include <model/SampleCategories.h>

#include <TestSupport.h>

namespace
{
    // Takes juce::String so one list can mix plain literals with names built from parts, such as
    // "808" + dot + "K" beside "1".
    juce::StringArray strings (std::initializer_list<juce::String> list)
    {
        juce::StringArray made;

        for (const auto& text : list)
            made.add (text);

        return made;
    }
}

TEST (SampleCategories, areTheSeventeenInTheirOrderWithTheirTags)
{
    const juce::StringArray expected { "kick", "snare", "hat", "clap", "tom", "cymbal", "ride", "perc", "shaker",
                                       "bass", "chord", "lead", "voice", "fx", "bits", "samples", "other" };
    // Each tag belongs to the category at the same position in the list above, because the loop
    // reads both with one index.
    const juce::StringArray tags { "K", "SN", "H", "CL", "T", "CY", "R", "P", "SH", "B", "CH", "L", "V", "FX", "BT", "SM", "O" };

    ASSERT_EQ (sampleCategoryNames(), expected);

    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ (getSampleCategoryTag (expected[i]), tags[i]);

    EXPECT_EQ (getSampleCategoryTag ("Kick"), "") << "only the cleaned word";
    // Compares addresses, not contents: both calls must hand out the same list object instead of
    // building a new one.
    EXPECT_EQ (&sampleCategoryNames(), &sampleCategoryNames());
}

TEST (SampleCategories, stripTheCategoryWordOnlyBeforeASeparatorAndARest)
{
    // Each row is name, category, expected result. The category is trimmed and matched in any
    // case, and a whole run of separators goes, so "KICK - 808" gives "808". "kicker" has no
    // separator after the word and "kick -_" has nothing after its separators, so both stay whole
    // and no sound ends up nameless.
    const std::tuple<const char*, const char*, const char*> cases[] {
        { "kick_808", "kick", "808" },      { "kick", "kick", "kick" },         { "kicker", "kick", "kicker" },
        { "KICK - 808", "kick", "808" },    { "kick_808", " Kick\t", "808" },   { "kick -_", "kick", "kick -_" },
        { "snare-808", "kick", "snare-808" }, { "kick_808", "", "kick_808" },   { "", "kick", "" },
        { "hat open", "hat", "open" },
    };

    for (const auto& [name, category, stripped] : cases)
        EXPECT_EQ (stripCategoryPrefix (name, category), stripped) << name << " / " << category;
}

TEST (SampleCategories, collidingNamesGetTheTagOfTheirCategory)
{
    const auto dot = juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 "));

    // The first two both shorten to "808", so each gets its tag; "clap_1" becomes "1", which
    // nothing else shares, and stays bare.
    const std::vector<NamedSample> kit { { "kick_808", "kick" }, { "snare_808", "snare" }, { "clap_1", "clap" } };
    EXPECT_EQ (makeDistinctSoundNames (kit), strings ({ "808" + dot + "K", "808" + dot + "SN", "1" }));

    // Made-up categories have no listed tag, so their first letters in capitals serve: "Metal"
    // gives "ME", "z" gives "Z". "hit" and "Hit" collide although their case differs, and a sample
    // without a category keeps its bare name.
    const std::vector<NamedSample> madeUp { { "metal hit", "Metal" }, { "Hit", "" }, { "x", "z" }, { "X", "" } };
    EXPECT_EQ (makeDistinctSoundNames (madeUp), strings ({ "hit" + dot + "ME", "Hit", "x" + dot + "Z", "X" }));

    EXPECT_TRUE (makeDistinctSoundNames ({}).isEmpty());
}

TEST (SampleCategories, theFilterListHasTheKnownOnesFirstThenTheMadeUpOnes)
{
    EXPECT_EQ (listSampleCategories ({ "Snare", "metal", "snare" }, false), juce::StringArray ({ "snare", "metal" }));
    // "other" is a known category, so it comes before "metal" although it was given later; blank
    // entries are dropped and "Metal\n" is trimmed.
    EXPECT_EQ (listSampleCategories ({ "Metal\n", "", " ", "other", "KICK" }, false),
               juce::StringArray ({ "kick", "other", "metal" }));

    // With true the known categories are listed even when unused: "hat" is already among the
    // seventeen, so only "glass" is added, as the eighteenth at index 17.
    const auto all = listSampleCategories ({ "glass", "hat" }, true);
    EXPECT_EQ (all.size(), 18);
    EXPECT_EQ (all[0], "kick");
    EXPECT_EQ (all[17], "glass");
}

// In the "C" locale a host starts in unless it sets another, as this program does
TEST (SampleCategories, madeUpCategoriesWithAccentedLettersAreOneWhateverTheirCase)
{
    const auto utf8 = [] (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); };
    const auto metal = utf8 ("m\xc3\xa9tal");

    // The accented letter is the bytes c3 89 as a capital and c3 a9 as a small letter. Folding
    // only ASCII letters would leave two categories here.
    EXPECT_EQ (listSampleCategories ({ utf8 ("M\xc3\xa9tal"), utf8 ("M\xc3\x89TAL") }, false).joinIntoString (", "), metal);
    EXPECT_EQ (stripCategoryPrefix (utf8 ("M\xc3\x89TAL-01"), utf8 ("M\xc3\xa9tal")), "01");
    EXPECT_EQ (makeDistinctSoundNames ({ { "Gong", utf8 ("\xc3\x89tain") }, { "Gong", utf8 ("\xc3\xa9tain") } })[1],
               utf8 ("Gong \xc2\xb7 \xc3\x89T"));
    // The literals are split after the escape because a hex escape takes in every hex digit that
    // follows, and the "c" of "clat" is one.
    EXPECT_EQ (makeDistinctSoundNames ({ { utf8 ("\xc3\xa9" "clat"), "kick" }, { utf8 ("\xc3\x89" "CLAT"), "snare" } })[0],
               utf8 ("\xc3\xa9" "clat \xc2\xb7 K"));
}

TEST (SampleFiles, onlyExistingFilesWithAnAudioExtensionAreAudioFiles)
{
    tavo_test::TemporaryFolder temp;
    const auto folder = temp.getFile();

    for (auto name : { "a.wav", "b.FLAC", "c.aiff", "d.mp3", "e.m4a", "f.txt", "g" })
        folder.getChildFile (name).replaceWithText ("x");

    // A folder that exists and has an audio extension, so neither check alone is enough to refuse
    // it.
    folder.getChildFile ("beat.wav").createDirectory();

    const std::pair<juce::String, bool> cases[] {
        { folder.getChildFile ("a.wav").getFullPathName(), true },
        { folder.getChildFile ("b.FLAC").getFullPathName(), true },
        { folder.getChildFile ("c.aiff").getFullPathName(), true },
        { folder.getChildFile ("d.mp3").getFullPathName(), true },
        { folder.getChildFile ("e.m4a").getFullPathName(), true },
        { folder.getChildFile ("f.txt").getFullPathName(), false },
        { folder.getChildFile ("g").getFullPathName(), false },
        { folder.getChildFile ("beat.wav").getFullPathName(), false },
        { folder.getChildFile ("missing.wav").getFullPathName(), false },
        { "a.wav", false },
        { "", false },
    };

    for (const auto& [path, audio] : cases)
        EXPECT_EQ (isAudioFile (path), audio) << path;
}

TEST (SampleFiles, aDragCarriesTheFirstSixteenPathsOneALine)
{
    juce::StringArray paths;

    for (int i = 0; i < 20; ++i)
        paths.add ("/s/" + juce::String (i) + ".wav");

    const auto description = makeSampleFileDragDescription (paths);
    ASSERT_TRUE (description.isString());
    const auto text = description.toString();
    ASSERT_TRUE (text.startsWith ("sample-file:"));

    juce::StringArray carried;
    // Splits at newlines only, so a path with spaces stays in one piece. Of the twenty paths, 0 to
    // 15 remain.
    carried.addTokens (text.fromFirstOccurrenceOf ("sample-file:", false, false), "\n", {});
    EXPECT_EQ (carried.size(), 16);
    EXPECT_EQ (carried[0], "/s/0.wav");
    EXPECT_EQ (carried[15], "/s/15.wav");

    EXPECT_EQ (makeSampleFileDragDescription ({ "/a b/c.wav" }).toString(), "sample-file:/a b/c.wav");
}
