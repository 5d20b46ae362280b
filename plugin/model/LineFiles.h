#pragma once

#include <juce_core/juce_core.h>

/** Small one-item-per-line files ("sampleFolders.txt", "sampleIndex.txt"). */

/** The file's non-blank lines, untrimmed; empty when the file is missing or a folder. Accepts CR LF, LF or CR. */
juce::StringArray readLines (const juce::File& file);

/** Writes the lines joined by CR LF, with no line end after the last, creating the parent folder first; through a
    temporary file. An empty list writes an empty file. False when it could not be written. */
bool writeLinesToFile (const juce::File& file, const juce::StringArray& lines);
