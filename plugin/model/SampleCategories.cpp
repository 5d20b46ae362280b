/*
 * Derives what the library shows from one fixed table: the category list, the short tags and the
 * sound names without their category word. Category words given by callers mostly pass through
 * toSingleLine first, so they are compared as trimmed lower-case text. makeDistinctSoundNames
 * strips the names, looks for those that came out equal, and only then asks for tags. The last two
 * functions test a path and pack dragged paths into one string.
 */
#include "SampleCategories.h"
#include "SampleIndex.h"
#include "SampleNames.h"

namespace
{
    struct CategoryTag
    {
        const char* category;
        const char* tag;
    };

    // The order of the rows is the order listSampleCategories gives. The words stand in lower case
    // because they are compared exactly with cleaned category words.
    constexpr CategoryTag sampleCategoryTags[] {
        { "kick", "K" },   { "snare", "SN" }, { "hat", "H" },     { "clap", "CL" },   { "tom", "T" },
        { "cymbal", "CY" }, { "ride", "R" },  { "perc", "P" },    { "shaker", "SH" }, { "bass", "B" },
        { "chord", "CH" }, { "lead", "L" },   { "voice", "V" },   { "fx", "FX" },     { "bits", "BT" },
        { "samples", "SM" }, { "other", "O" }
    };

    constexpr int maxDraggedFiles = 16;
    const juce::String sampleFileDragPrefix ("sample-file:");
    const juce::String nameSeparators (" -_");
    const juce::String tagJoint (juce::CharPointer_UTF8 (" \xc2\xb7 "));   // space, middle dot, space
    constexpr int madeUpTagLength = 2;
}

const juce::StringArray& sampleCategoryNames()
{
    static const auto names = []
    {
        juce::StringArray made;

        for (const auto& row : sampleCategoryTags)
            made.add (row.category);

        return made;
    }();

    return names;
}

juce::String getSampleCategoryTag (const juce::String& category)
{
    for (const auto& row : sampleCategoryTags)
        if (category == row.category)
            return row.tag;

    return {};
}

juce::String stripCategoryPrefix (const juce::String& name, const juce::String& category)
{
    const auto cleaned = toSingleLine (category);

    // The length test keeps a name no longer than the word whole, and keeps name[cleaned.length()]
    // below inside the text. Only the name is lowered here, as toSingleLine has already lowered
    // the category.
    if (cleaned.isEmpty() || cleaned.length() >= name.length() || lowerCaseText (name.substring (0, cleaned.length())) != cleaned)
        return name;

    if (! nameSeparators.containsChar (name[cleaned.length()]))
        return name;

    const auto rest = name.substring (cleaned.length()).trimCharactersAtStart (nameSeparators);
    return rest.isNotEmpty() ? rest : name;
}

juce::StringArray makeDistinctSoundNames (const std::vector<NamedSample>& entries)
{
    juce::StringArray stripped;

    for (const auto& entry : entries)
        stripped.add (stripCategoryPrefix (entry.name, entry.category));

    auto shown = stripped;
    juce::StringArray compared;

    for (const auto& name : stripped)
        compared.add (lowerCaseText (name));

    for (int i = 0; i < stripped.size(); ++i)
    {
        int count = 0;

        // Each name also counts itself, so 2 is the first real collision: kick_808 and snare_808
        // both strip to 808 and both count 2.
        for (const auto& other : compared)
            count += other == compared[i] ? 1 : 0;

        if (count < 2)
            continue;

        const auto category = toSingleLine (entries[(size_t) i].category);
        auto tag = getSampleCategoryTag (category);

        // A category outside the table gets its first two characters as its tag, so "vinyl" gives
        // "VI"; an empty category leaves the name without a tag.
        if (tag.isEmpty())
            tag = upperCaseText (category.substring (0, madeUpTagLength));

        if (tag.isNotEmpty())
            shown.set (i, stripped[i] + tagJoint + tag);
    }

    return shown;
}

juce::StringArray listSampleCategories (const juce::StringArray& categoriesInUse, bool includeAllKnown)
{
    juce::StringArray inUse;

    for (const auto& category : categoriesInUse)
        if (const auto cleaned = toSingleLine (category); cleaned.isNotEmpty())
            inUse.addIfNotAlreadyThere (cleaned);

    juce::StringArray result;

    for (const auto& known : sampleCategoryNames())
        if (includeAllKnown || inUse.contains (known))
            result.add (known);

    // Known categories in use are in the result by now and are passed over: with "Vinyl", "snare"
    // and "kick" in use the list is kick, snare, vinyl.
    for (const auto& category : inUse)
        result.addIfNotAlreadyThere (category);

    return result;
}

bool isAudioFile (const juce::String& path)
{
    // Dropped files come with absolute paths; anything else names no file of this computer
    return path.isNotEmpty() && juce::File::isAbsolutePath (path) && tavo::SampleIndex::isSampleFile (juce::File (path));
}

juce::var makeSampleFileDragDescription (const juce::StringArray& paths)
{
    juce::StringArray carried;

    for (int i = 0; i < juce::jmin (maxDraggedFiles, paths.size()); ++i)
        carried.add (paths[i]);

    return sampleFileDragPrefix + carried.joinIntoString ("\n");
}
