#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** The preset file: a ".preset" holds the state tree ("TAVO") as XML; a preset archive is a ZIP that keeps the same
    text in its entry "preset.xml" and its samples under "samples/". Readers tell the two apart by content. */
namespace PresetFile
{
    /** The largest preset text read from an archive; a bigger entry is not a preset */
    constexpr juce::int64 maximumPresetTextBytes = 64 * 1024 * 1024;

    /** Limits on the samples an archive may carry: archives are exchanged between users, and a hostile one must
        not fill the memory or the disk */
    constexpr juce::int64 maximumSampleBytes = 256 * 1024 * 1024;
    constexpr juce::int64 maximumArchiveSampleBytes = 1024 * 1024 * 1024;
    constexpr int maximumArchiveEntries = 4096;

    /** The file begins with the four bytes of a ZIP file */
    bool isZipFile (const juce::File& file);

    /** The preset text: of the entry "preset.xml" (exact case) for an archive, else the whole file; empty when
        there is none, when the entry's bytes are not those its checksum recorded, and for anything but a regular
        file */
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

    /** Writes a preset archive: "preset.xml" (deflated) and one stored entry "samples/<key>" per SAMPLE of the
        embedded samples tree, through a temporary file beside the destination. True when it replaced the
        destination. */
    bool writePresetArchive (const juce::File& destination, const juce::ValueTree& preset,
                             const juce::ValueTree& embeddedSamples);

    /** Reads a preset in either form. From the archive of a "TAVO" preset, the carried samples are stored in the
        import folder and the preset's embedded paths point at them; samples with an invalid key or an entry name
        that is no well-formed UTF-8, no content or beyond the limits are skipped. An archive holding a sample
        whose bytes are not those its checksum recorded gives an invalid tree, and that sample is not stored; so
        does one with a sample that could not be stored (the samples stored before it stay). Other trees are
        returned without storing anything. */
    juce::ValueTree readPresetArchive (const juce::File& file, const juce::File& importFolder);
}
