/*
 * Guesses a sample's category from its name and folders, tells open hats from closed ones and
 * picks keywords out of paths. All three rest on splitNameWords, which cuts text into lower-case
 * words that are then looked up in synonym tables or word lists. Letter tests and case changes go
 * through one shared Letters object, so every function sees the same alphabet. A sample is opened
 * only when its words leave open whether a hat is open or closed; the measured durations are
 * shared between threads under a mutex.
 */
#include "SampleNames.h"

#include <core/SampleDecoder.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <map>
#include <mutex>
#include <set>

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #include <locale.h>
 #include <wctype.h>
 #if JUCE_MAC
  #include <xlocale.h>
 #endif
#endif

namespace
{
    // Both pointers refer to string literals, so rows can be copied from table to table without
    // owning any text.
    struct SynonymRow
    {
        const char* synonym;
        const char* category;
    };

    using SynonymTable = std::vector<SynonymRow>;

    SynonymTable rowsOf (std::initializer_list<const char*> synonyms, const char* category)
    {
        SynonymTable rows;

        for (const auto* synonym : synonyms)
            rows.push_back ({ synonym, category });

        return rows;
    }

    SynonymTable joined (std::initializer_list<SynonymTable> groups)
    {
        SynonymTable rows;

        for (const auto& group : groups)
            rows.insert (rows.end(), group.begin(), group.end());

        return rows;
    }

    // Order matters: the first row that matches wins
    const SynonymTable& percussionSynonyms()
    {
        // The kick row has to stand before the bass row: "bassdrum" also begins with "bass", a
        // synonym long enough to match as a prefix, and would come out as bass otherwise.
        static const auto table = joined ({
            rowsOf ({ "bassdrum", "basedrum", "kickdrum", "kick", "kik", "kck", "bd", "kd", "gc", "grosse" }, "kick"),
            rowsOf ({ "sidestick", "rimshot", "snare", "claire", "snr", "rim", "sd", "sn", "rs" }, "snare"),
            rowsOf ({ "openhat", "closedhat", "hihat", "hihats", "charley", "hat", "hh", "hhat", "hhc", "hho", "oh", "ch" }, "hat"),
            rowsOf ({ "handclap", "clap", "snap", "clp", "cp" }, "clap"),
            rowsOf ({ "floortom", "tomtom", "tom", "tm" }, "tom"),
            rowsOf ({ "ride", "rd" }, "ride"),
            rowsOf ({ "crash", "splash", "china", "cymbale", "cymbal", "cym", "gong", "tamtam", "cr" }, "cymbal"),
            rowsOf ({ "tambourine", "woodblock", "cowbell" }, "perc"),
            rowsOf ({ "shaker", "shak", "maraca", "egg" }, "shaker"),
            rowsOf ({ "cabasa", "triangle", "conga", "bongo", "clave", "guiro", "perc", "tamb", "block", "bell", "cajon",
                      "djembe", "timbale", "agogo", "cb" }, "perc"),
            rowsOf ({ "sub", "bass" }, "bass"),
            rowsOf ({ "noise", "sweep", "riser", "impact", "reverse", "vinyl", "glitch", "foley", "fx" }, "fx"),
        });

        return table;
    }

    const SynonymTable& chordSynonyms()
    {
        static const auto table = rowsOf ({ "chord", "chords", "progression", "prog", "stab" }, "chord");
        return table;
    }

    const SynonymTable& leadSynonyms()
    {
        static const auto table = rowsOf ({ "lead", "pluck", "arp", "arpeggio", "melody", "melodic", "hook", "riff", "solo" },
                                          "lead");
        return table;
    }

    const SynonymTable& voiceSynonyms()
    {
        static const auto table = rowsOf ({ "voice", "vocal", "vox", "shout", "yell", "scream", "adlib", "chant" }, "voice");
        return table;
    }

    // guessSampleCategory tries this table last and only on the sample's own name.
    const SynonymTable& otherSynonyms()
    {
        static const auto table = rowsOf ({ "sample", "loop", "songstarter", "piano", "keys", "rhodes", "wurlitzer", "organ",
                                            "guitar", "strings", "brass", "flute", "violin", "cello", "harp", "choir", "pad",
                                            "synth", "texture", "atmosphere", "ambient", "drone" }, "samples");
        return table;
    }

    // The categories that count as separate drums in namesTwoDrumKinds. "ride" is left out because
    // it is turned into "cymbal" there; bass, perc and fx do not count, so "kick fx" is still a
    // kick.
    const juce::StringArray drumCategoryWords { "kick", "snare", "hat", "clap", "tom", "cymbal", "shaker" };
    const juce::StringArray openHatWords { "open", "opened", "op", "oh", "hho", "openhat", "openhh" };
    const juce::StringArray closedHatWords { "closed", "close", "tight", "ch", "hhc", "short", "closedhat", "closedhh" };
    const juce::StringArray ignoredNameWords { "one", "shot", "hit", "final", "new", "old", "take", "wav", "flac", "aif",
                                               "aiff", "mono", "stereo", "dry", "wet", "v", "mk" };

    // Used only for a hat whose name and folder hold no open or closed word.
    constexpr double openHatMinimumSeconds = 0.25;
    // Shorter synonyms must match a whole word or its stem. As a prefix, "ch" would take "chord"
    // for a hat before the chord table is tried.
    constexpr int minimumSynonymLengthForPrefix = 4;

    // The letters and cases of every script, whatever locale the host runs in. The system's tests follow the
    // locale, and in the "C" locale that a program starts in unless it sets another they know ASCII only: Chœur
    // split into ch and ur and was taken for a hat, Crépuscule for a cymbal, and a name in Cyrillic or Greek had
    // no words at all
    class Letters
    {
    public:
        // Made on first use and shared from then on; the language lets only one thread build a
        // function's static object.
        static const Letters& get()
        {
            static const Letters letters;
            return letters;
        }

        bool isLetter (juce::juce_wchar c) const
        {
           #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
            // ASCII takes the framework's path below; other characters do so only when no Unicode
            // locale could be made.
            if (c >= 0x80 && unicode != (locale_t) 0)
                return iswalpha_l ((wint_t) c, unicode) != 0;
           #endif

            return juce::CharacterFunctions::isLetter (c);
        }

        juce::juce_wchar toLowerCase (juce::juce_wchar c) const  { return inCase (c, false); }
        juce::juce_wchar toUpperCase (juce::juce_wchar c) const  { return inCase (c, true); }

        // A character is upper case when lowering changes it. Digits and letters of scripts
        // without case are therefore neither upper nor lower, and make no word boundary by case in
        // splitNameWords.
        bool isUpperCase (juce::juce_wchar c) const  { return toLowerCase (c) != c; }
        bool isLowerCase (juce::juce_wchar c) const  { return toUpperCase (c) != c; }

    private:
        // One character gives exactly one character, so changed text keeps its length in
        // characters. stripCategoryPrefix relies on this when it uses the length of the lowered
        // category as a position in the name.
        juce::juce_wchar inCase (juce::juce_wchar c, bool upper) const
        {
           #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
            if (c >= 0x80 && unicode != (locale_t) 0)
                return (juce::juce_wchar) (upper ? towupper_l ((wint_t) c, unicode) : towlower_l ((wint_t) c, unicode));
           #endif

            return upper ? juce::CharacterFunctions::toUpperCase (c) : juce::CharacterFunctions::toLowerCase (c);
        }

       #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
        Letters()
        {
            // The name of a UTF-8 locale differs between systems, so the first one that exists is
            // kept. It is a locale object of its own, passed to each call, and the locale of the
            // process stays untouched. If none exists, unicode stays null and the framework's
            // functions serve all characters.
            for (const auto* name : { "C.UTF-8", "C.utf8", "UTF-8", "en_US.UTF-8" })
                if ((unicode = newlocale (LC_CTYPE_MASK, name, (locale_t) 0)) != (locale_t) 0)
                    break;
        }

        ~Letters()
        {
            if (unicode != (locale_t) 0)
                freelocale (unicode);
        }

        locale_t unicode = (locale_t) 0;
       #else
        Letters() = default;
       #endif
    };

    // Takes one plural s off, "hats" to "hat", and leaves two-letter words such as "rs" whole.
    // "bass" becomes "bas", which is why callers compare the word itself as well as its stem.
    juce::String stemOf (const juce::String& word)
    {
        return word.length() > 2 && word.endsWithChar ('s') ? word.dropLastCharacters (1) : word;
    }

    // Words of each text, split once per classification
    class WordMemo
    {
    public:
        // The returned reference stays valid while further texts are added, since a std::map does
        // not move its elements.
        const juce::StringArray& wordsOf (const juce::String& text)
        {
            auto found = words.find (text);

            if (found == words.end())
                found = words.emplace (text, splitNameWords (text)).first;

            return found->second;
        }

    private:
        std::map<juce::String, juce::StringArray> words;
    };

    juce::String matchCategoryTable (const juce::StringArray& words, const SynonymTable& table)
    {
        // Words come before rows: "bass kick" gives bass, because its first word matches, although
        // the kick row stands earlier in the table.
        for (const auto& word : words)
        {
            const auto stem = stemOf (word);

            for (const auto& row : table)
            {
                const juce::String synonym (row.synonym);

                // "hats" matches "hat" by its stem, and "kicker" matches "kick" as a prefix of at
                // least four letters.
                if (word == synonym || stem == synonym
                    || (synonym.length() >= minimumSynonymLengthForPrefix && word.startsWith (synonym)))
                    return row.category;
            }
        }

        return {};
    }

    // Compares whole words and stems only, without the prefix rule of matchCategoryTable, so a
    // looser likeness does not make a name ambiguous. Two words of one kind, as in "snare rim",
    // count once.
    bool namesTwoDrumKinds (const juce::StringArray& nameWords)
    {
        juce::StringArray collected;

        for (const auto& word : nameWords)
        {
            const auto stem = stemOf (word);

            for (const auto& row : percussionSynonyms())
            {
                if (word != row.synonym && stem != row.synonym)
                    continue;

                juce::String category (row.category);

                // With ride counted as cymbal, "ride crash" names one kind, while "kick ride"
                // names two.
                if (category == "ride")
                    category = "cymbal";

                if (drumCategoryWords.contains (category))
                    collected.addIfNotAlreadyThere (category);

                // A word counts for the first row it matches and no other.
                break;
            }
        }

        return collected.size() > 1;
    }

    double readDurationSeconds (const juce::File& file)
    {
        const auto reader = SampleDecoder::createReader (file).first;

        // The rate is tested before it divides. The 0.0 returned here lies below
        // openHatMinimumSeconds, so isOpenHat takes an unreadable file for closed.
        if (reader == nullptr || reader->sampleRate <= 0)
            return 0.0;

        return (double) reader->lengthInSamples / reader->sampleRate;
    }

    // Keeps durations by full path for the rest of the run, the 0.0 of an unreadable file
    // included, so that a file is not opened again for each question.
    double sampleDurationSeconds (const juce::File& file)
    {
        static std::mutex lock;
        static std::map<juce::String, double> durations;
        const auto path = file.getFullPathName();

        {
            const std::lock_guard<std::mutex> guard (lock);

            if (const auto found = durations.find (path); found != durations.end())
                return found->second;
        }

        // Read without the lock; two threads may measure one file, and the later simply stores it again
        const auto seconds = readDurationSeconds (file);

        const std::lock_guard<std::mutex> guard (lock);
        durations[path] = seconds;
        return seconds;
    }
}

namespace
{
    template <typename Change>
    juce::String changedCase (const juce::String& text, Change change)
    {
        juce::String changed;
        changed.preallocateBytes (text.getNumBytesAsUTF8());

        // Goes through the text by pointer, because indexing a UTF-8 string counts from its start
        // for every character.
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
            changed += juce::String::charToString (change (p.getAndAdvance()));

        return changed;
    }
}

juce::String lowerCaseText (const juce::String& text)
{
    return changedCase (text, [&letters = Letters::get()] (juce::juce_wchar c) { return letters.toLowerCase (c); });
}

juce::String upperCaseText (const juce::String& text)
{
    return changedCase (text, [&letters = Letters::get()] (juce::juce_wchar c) { return letters.toUpperCase (c); });
}

juce::String toSingleLine (const juce::String& text)
{
    // Line breaks and tabs become spaces before the trim, so those at the ends vanish and those
    // inside stay as spaces: "Kick", a tab and "Deep" give "kick deep".
    return lowerCaseText (text.replaceCharacters ("\r\n\t", "   ").trim());
}

juce::StringArray splitNameWords (const juce::String& text)
{
    const auto& letters = Letters::get();
    juce::StringArray words;
    juce::String current;

    const auto close = [&]
    {
        if (current.isNotEmpty())
            words.add (current);

        current.clear();
    };

    const auto length = text.length();

    for (int i = 0; i < length; ++i)
    {
        const auto c = text[i];

        // Digits and signs end a word and are dropped: "Kick808_Deep" gives kick and deep.
        if (! letters.isLetter (c))
        {
            close();
            continue;
        }

        // 0 stands for a missing neighbour at either end of the text.
        const auto p = i > 0 ? text[i - 1] : (juce::juce_wchar) 0;
        const auto n = i + 1 < length ? text[i + 1] : (juce::juce_wchar) 0;

        // A word starts at a capital after a small letter, "deepKick" to deep and kick, and at the
        // last capital of a run when a small letter follows. In "HHOpen" the O comes after H and
        // before p, which gives hh and open.
        if ((p != 0 && letters.isLowerCase (p) && letters.isUpperCase (c))
            || (p != 0 && letters.isUpperCase (p) && letters.isUpperCase (c) && n != 0 && letters.isLowerCase (n)))
            close();

        current += juce::String::charToString (letters.toLowerCase (c));
    }

    // The loop closes a word only when it meets a boundary, so the last one is still waiting here.
    close();
    return words;
}

bool sampleNamesMatch (const juce::String& a, const juce::String& b)
{
    return toSingleLine (a) == toSingleLine (b);
}

juce::String guessSampleCategory (const juce::String& name, const juce::String& folderName,
                                  const juce::StringArray& ancestorNames)
{
    WordMemo memo;

    // Decided before any folder is looked at: "kick snare 01" stays without a category even in a
    // folder named Kicks.
    if (namesTwoDrumKinds (memo.wordsOf (name)))
        return {};

    juce::StringArray others;
    others.add (folderName);
    others.addArray (ancestorNames);

    // Each table is tried on the name, then the folder, then the ancestors, before the next table
    // gets its turn. Percussion in a folder thus outranks a later table's word in the name: "Lead
    // 01" in a folder Kicks is a kick.
    for (const auto* table : { &percussionSynonyms(), &chordSynonyms(), &leadSynonyms(), &voiceSynonyms() })
    {
        if (auto category = matchCategoryTable (memo.wordsOf (name), *table); category.isNotEmpty())
            return category;

        for (const auto& other : others)
            if (auto category = matchCategoryTable (memo.wordsOf (other), *table); category.isNotEmpty())
                return category;
    }

    // Folders are left out here, so a folder named Loops alone does not make its files "samples".
    return matchCategoryTable (memo.wordsOf (name), otherSynonyms());
}

juce::String guessCategoryFromPath (const juce::File& file)
{
    constexpr int maximumAncestors = 3;
    const auto folder = file.getParentDirectory();

    juce::StringArray ancestors;
    auto current = folder.getParentDirectory();

    // The file's own folder is passed separately, so the ancestors start one level above it,
    // nearest first. The root is its own parent, which ends the loop without adding it:
    // /A/B/C/x.wav gives B and A.
    for (int i = 0; i < maximumAncestors; ++i)
    {
        const auto parent = current.getParentDirectory();

        if (parent.getFullPathName().equalsIgnoreCase (current.getFullPathName()))
            break;

        ancestors.add (current.getFileName());
        current = parent;
    }

    return guessSampleCategory (file.getFileNameWithoutExtension(), folder.getFileName(), ancestors);
}

// Gives 1 for open, 0 for closed and -1 when no word tells. An open word returns at once while a
// closed one is only remembered, so open wins wherever the two stand in the name and folder.
int hatOpenness (const juce::File& file)
{
    auto result = -1;

    for (const auto& text : { file.getFileNameWithoutExtension(), file.getParentDirectory().getFileName() })
    {
        for (const auto& word : splitNameWords (text))
        {
            if (openHatWords.contains (word))
                return 1;

            if (closedHatWords.contains (word))
                result = 0;
        }
    }

    return result;
}

bool isOpenHat (const juce::File& file)
{
    const auto byName = hatOpenness (file);

    // The words decide first, which spares opening the file; only -1 goes on to the measured
    // length.
    if (byName >= 0)
        return byName == 1;

    return sampleDurationSeconds (file) >= openHatMinimumSeconds;
}

juce::StringArray stripIgnoredNameWords (const juce::String& text)
{
    juce::StringArray kept;

    // guessSampleCategory gets the word alone, without folders, so that only words that name a
    // category themselves are dropped. "Deep_Kick_Final_02" leaves just deep: kick has a category,
    // final is ignored and the digits never form a word.
    for (const auto& word : splitNameWords (text))
        if (word.length() >= 2 && ! ignoredNameWords.contains (word) && guessSampleCategory (word, {}, {}).isEmpty())
            kept.add (word);

    return kept;
}

SampleKeywords sampleKeywordsFromPath (const juce::File& file)
{
    SampleKeywords keywords;
    // Set before folderWords, which is taken from this folder's name.
    keywords.folder = file.getParentDirectory();
    keywords.nameWords = stripIgnoredNameWords (file.getFileNameWithoutExtension());
    keywords.folderWords = stripIgnoredNameWords (keywords.folder.getFileName());
    return keywords;
}
