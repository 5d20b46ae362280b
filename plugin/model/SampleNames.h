#pragma once

#include <juce_core/juce_core.h>

/** Words of sample names and what they say: the type a sample's name and folders suggest (kick, snare, hat...),
    whether a hat is open, and the descriptive words by which the dice pool finds samples that belong together.
    Everything here but the hat's length runs without touching the disk, on any thread. */

/** The text in lower or upper case, letters of every script, whatever locale the host runs in */
juce::String lowerCaseText (const juce::String& text);
juce::String upperCaseText (const juce::String& text);

/** CR, LF and TAB as spaces, trimmed, lower case: the form in which names and types are compared and stored */
juce::String toSingleLine (const juce::String& text);

/** The words of a text: runs of letters of any script, whatever the locale, lower case, also split where a
    capital follows a lower-case letter (OpenHat gives open, hat) and before the last capital of a run followed by
    a lower-case letter (HHOpen gives hh, open). Digits and punctuation end words and are dropped. */
juce::StringArray splitNameWords (const juce::String& text);

bool sampleNamesMatch (const juce::String& a, const juce::String& b);

/** The category the words of a sample's name, then of its folder and further ancestors suggest, or an empty text.
    A name that names two drum kinds (Kick Snare Combo) gets none, whatever its folders say. */
juce::String guessSampleCategory (const juce::String& name, const juce::String& folderName,
                                  const juce::StringArray& ancestorNames);

/** guessSampleCategory with the file's name, its folder and up to three folders above that */
juce::String guessCategoryFromPath (const juce::File& file);

/** 1 open, 0 closed, -1 when neither the file's name nor its folder's name says */
int hatOpenness (const juce::File& file);

/** Open by name, else open when the sample lasts at least 0.25 s. Lengths are read once per path and process. */
bool isOpenHat (const juce::File& file);

/** The descriptive words of a name: at least two letters, no noise words (one, shot, take, wav...) and no words
    that name a sample category by themselves */
juce::StringArray stripIgnoredNameWords (const juce::String& text);

struct SampleKeywords
{
    juce::StringArray nameWords;
    juce::StringArray folderWords;
    juce::File folder;
};

SampleKeywords sampleKeywordsFromPath (const juce::File& file);
