/*
 * Checks how a sample's file name and folders become words, a category, a hat's openness and
 * keywords. The table tests use paths for which no file is made, so the text of the path must give
 * the answer. Hat openness is different: where the words say nothing, the length of the audio
 * decides, so that test writes WAV files into a temporary folder. The last test compares whole
 * names, in which spaces between words still count.
 */
#include <model/SampleNames.h>
#include <TestSupport.h>

#include "NamedPipeSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
    // Makes a mono 16-bit WAV, 0.25 seconds being 11025 samples. The folder comes first because a
    // FileOutputStream doesn't create missing parents. The writer completes the header when it is
    // destroyed at the end, so the file is readable on return.
    void writeSilence (const juce::File& file, double seconds)
    {
        constexpr double sampleRate = 44100.0;
        file.getParentDirectory().createDirectory();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file),
                                                                              sampleRate, 1, 16, {}, 0));
        // A failure here returns from this helper only; the calling test goes on.
        ASSERT_NE (writer, nullptr);
        juce::AudioBuffer<float> buffer (1, (int) (seconds * sampleRate));
        buffer.clear();
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }
}

TEST (SampleNames, splitsNamesIntoLowerCaseWords)
{
    struct Case { const char* text; juce::StringArray words; };
    // Digits and punctuation end a word and are dropped. A run of capitals stays together, but its
    // last capital goes to the lower-case letters behind it: "HHOpen" gives "hh" and "open".
    const Case cases[] = {
        { "OpenHat",            { "open", "hat" } },
        { "ClosedHH",           { "closed", "hh" } },
        { "HHOpen",             { "hh", "open" } },
        { "Kick_01 (Dry)",      { "kick", "dry" } },
        { "BD 808",             { "bd" } },
        { "snare-tight2Short",  { "snare", "tight", "short" } },
        { "",                   {} },
        { "808",                {} },
    };

    for (const auto& c : cases)
        EXPECT_EQ (splitNameWords (c.text), c.words) << c.text;
}

TEST (SampleNames, guessesTheCategoryFromNameThenFolders)
{
    struct Case { const char* path; const char* category; };
    // The name is asked before the folders. Kick and snare in one name give no category, and the
    // Kicks folder doesn't settle it, yet ride wins over crash and perc over kick. For "808.wav" a
    // Snares folder counts three levels up but not five.
    const Case cases[] = {
        { "/lib/Kick_01.wav",                       "kick" },
        { "/lib/BD 808.wav",                        "kick" },
        { "/lib/Snares/808.wav",                    "snare" },
        { "/lib/Kicks/Kick Snare Combo.wav",        "" },
        { "/lib/Ride Crash.wav",                    "ride" },
        { "/lib/Perc Kick.wav",                     "perc" },
        { "/lib/Loops/Texture 3.wav",               "samples" },
        { "/lib/Pads/Untitled.wav",                 "" },
        { "/lib/crashcymbal.wav",                   "cymbal" },
        { "/lib/snapped.wav",                       "clap" },
        { "/lib/kdx.wav",                           "" },
        { "/lib/Drums/Snares/Deep/One/808.wav",     "snare" },
        { "/lib/Snares/Far/Deep/One/Two/808.wav",   "" },
        { "/lib/Vocals/Hey.wav",                    "voice" },
        { "/lib/Stabs/Hey.wav",                     "chord" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (guessCategoryFromPath (juce::File (c.path)), c.category) << c.path;
}

// In the "C" locale a host starts in unless it sets another, as this program does
TEST (SampleNames, wordsOfEveryScriptAreWholeWordsInTheHostsLocale)
{
    const auto utf8 = [] (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); };

    struct Split { const char* text; std::vector<const char*> words; };
    // The expected words are lower case in the other scripts too. In the last row the escaped
    // bytes end the word; its literal is split because the "2" would otherwise be read as part of
    // the hex escape.
    const Split splits[] = {
        { "Ch\xc5\x93ur",                                    { "ch\xc5\x93ur" } },
        { "Cr\xc3\xa9puscule 02",                            { "cr\xc3\xa9puscule" } },
        { "\xd0\x91\xd0\xbe\xd1\x87\xd0\xba\xd0\xb0Open",    { "\xd0\xb1\xd0\xbe\xd1\x87\xd0\xba\xd0\xb0", "open" } },
        { "\xce\x9a\xce\xa1\xce\x9f\xce\xa4\xce\x9f\xce\xa3", { "\xce\xba\xcf\x81\xce\xbf\xcf\x84\xce\xbf\xcf\x83" } },
        { "Kick\xc3\x97" "2",                                { "kick" } },
    };

    for (const auto& split : splits)
    {
        juce::StringArray expected;

        for (const auto* word : split.words)
            expected.add (utf8 (word));

        // Joined into one string, a wrong split shows up readably in the failure message.
        EXPECT_EQ (splitNameWords (utf8 (split.text)).joinIntoString (" | "), expected.joinIntoString (" | "))
            << split.text;
    }

    struct Guess { const char* path; const char* category; };
    // Were an escaped letter to end a word, pieces such as "ch", "oh" or "tom" would be left over
    // and could be matched as words.
    const Guess guesses[] = {
        { "/lib/Ch\xc5\x93ur.wav",            "" },
        { "/lib/Cr\xc3\xa9puscule.wav",       "" },
        { "/lib/Oh\xc3\xa9.wav",              "" },
        { "/lib/Tom\xc3\xa1s Loop.wav",       "samples" },
        { "/lib/Caisse Claire \xc3\xa0 Balais.wav", "snare" },
    };

    for (const auto& guess : guesses)
        EXPECT_EQ (guessCategoryFromPath (juce::File (utf8 (guess.path))), juce::String (guess.category)) << guess.path;
}

TEST (SampleNames, decidesHatOpennessByWordsThenByLength)
{
    tavo_test::TemporaryFolder temp;
    const auto at = [&temp] (const char* relative) { return temp.getFile().getChildFile (relative); };

    // 1 means open, 0 closed and -1 that the words don't decide. An open or closed word in the
    // name wins over one in the folder.
    EXPECT_EQ (hatOpenness (juce::File ("/x/HH_Open.wav")), 1);
    EXPECT_EQ (hatOpenness (juce::File ("/x/Closed/HH_Open.wav")), 1);
    EXPECT_EQ (hatOpenness (juce::File ("/x/Open/Tight Hat.wav")), 1);
    EXPECT_EQ (hatOpenness (juce::File ("/x/Hats/ClosedHH.wav")), 0);
    EXPECT_EQ (hatOpenness (juce::File ("/x/Hats/Hat 1.wav")), -1);

    writeSilence (at ("Hats/Hat long.wav"), 0.3);
    writeSilence (at ("Hats/Hat short.wav"), 0.2);
    // Exactly a quarter of a second already counts as open.
    writeSilence (at ("Hats/Hat quarter.wav"), 0.25);
    writeSilence (at ("Hats/Hat closed long.wav"), 0.3);

    EXPECT_TRUE (isOpenHat (at ("Hats/Hat long.wav")));
    EXPECT_FALSE (isOpenHat (at ("Hats/Hat short.wav")));
    EXPECT_TRUE (isOpenHat (at ("Hats/Hat quarter.wav")));
    // The word "closed" wins over the length, which alone would make this hat open.
    EXPECT_FALSE (isOpenHat (at ("Hats/Hat closed long.wav")));
    EXPECT_FALSE (isOpenHat (at ("Hats/Hat missing.wav")));

    // A named pipe has no length to read: it counts as closed, without being opened
    tavo_test::PipeNamedLikeASample pipe (at ("Hats/Hat pipe.wav"));
    // Without the pipe the next check would prove nothing, as a missing file counts as closed too.
    ASSERT_TRUE (pipe.wasMade());
    EXPECT_TRUE (pipe.runsWithoutWaitingOnIt ([&] { EXPECT_FALSE (isOpenHat (pipe.file)); }));
}

TEST (SampleNames, keepsOnlyDescriptiveWords)
{
    EXPECT_EQ (stripIgnoredNameWords ("Deep Kick One Shot Take 2 Final"), juce::StringArray ("deep"));
    EXPECT_EQ (stripIgnoredNameWords ("Dusty Vinyl Kicker x"), juce::StringArray ("dusty"));

    const auto keywords = sampleKeywordsFromPath (juce::File ("/lib/Warm Tape Drums/Warm Snare 3.wav"));
    EXPECT_EQ (keywords.nameWords, juce::StringArray ("warm"));
    // Only the folder directly around the file gives folder words, and "drums" stays among them.
    // The name loses "snare" and its number.
    EXPECT_EQ (keywords.folderWords, juce::StringArray ("warm", "tape", "drums"));
    EXPECT_EQ (keywords.folder, juce::File ("/lib/Warm Tape Drums"));
}

TEST (SampleNames, comparesNamesOnOneLineWithoutCase)
{
    EXPECT_EQ (toSingleLine ("  Big\tKick\r\n "), "big kick");
    EXPECT_TRUE (sampleNamesMatch ("Kick\n", " kick"));
    // Splitting into words would make these two equal, since it drops the digit.
    EXPECT_FALSE (sampleNamesMatch ("Kick 1", "Kick1"));
}
