#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** The preset file: a ".preset" holds the state tree ("TAVO") as XML; a preset archive is a ZIP that keeps the same
    text in its entry "preset.xml" and its samples under "samples/". Readers tell the two apart by content. */
namespace PresetFile
{
    /** The largest preset text read from an archive; a bigger entry is not a preset */
    constexpr juce::int64 maximumPresetTextBytes = 64 * 1024 * 1024;

    /** The file begins with the four bytes of a ZIP file */
    bool isZipFile (const juce::File& file);

    /** The preset text: of the entry "preset.xml" (exact case) for an archive, else the whole file; empty when
        there is none */
    juce::String readPresetText (const juce::File& file);

    /** The tree parsed from the preset text; invalid when it does not parse. The root type is not tested. */
    juce::ValueTree loadPresetTree (const juce::File& file);

    /** Not a folder, and the extension is exactly ".preset" */
    bool isPresetFile (const juce::File& file, const juce::String& extension = ".preset");

    /** The names of the TAG children of TAGS of a "TAVO" tree, in order */
    juce::StringArray readPresetTags (const juce::ValueTree& tree);

    /** The XML text of a preset: declaration with UTF-8, wrapping at 60 columns, CR LF line ends */
    juce::String toPresetText (const juce::ValueTree& tree);

    /** Writes the tree to the destination through a temporary file beside it; an existing preset stays as it was
        unless the whole new text was written. */
    bool writePresetFile (const juce::File& destination, const juce::ValueTree& tree);
}
