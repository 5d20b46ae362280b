#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

/** The fixed sample categories with their short tags, sound names shortened by their category word, the category
    list of the library's filters, and sample files in drag and drop. Pure functions; message thread. */

/** The 17 categories, "kick" to "other", in their fixed order. */
const juce::StringArray& sampleCategoryNames();

/** "K" for "kick"... "O" for "other"; empty for a word that is no category. */
juce::String getSampleCategoryTag (const juce::String& category);

/** The name without a leading category word and its separators (kick_808 as a kick is 808); the name itself when
    nothing would remain or no space, "-" or "_" follows the word. */
juce::String stripCategoryPrefix (const juce::String& name, const juce::String& category);

struct NamedSample
{
    juce::String name;
    juce::String category;
};

/** The stripped names, with " · " and the category's tag added to the names that would collide
    ("808 · K", "808 · SN"). */
juce::StringArray makeDistinctSoundNames (const std::vector<NamedSample>& entries);

/** The known categories (all of them, or those in use) in their order, followed by the made-up ones in use. */
juce::StringArray listSampleCategories (const juce::StringArray& categoriesInUse, bool includeAllKnown);

/** An existing file (no folder) with an audio file's extension. */
bool isAudioFile (const juce::String& path);

/** "sample-file:" and the first 16 paths, one a line: what the sample browser's drags carry. */
juce::var makeSampleFileDragDescription (const juce::StringArray& paths);
