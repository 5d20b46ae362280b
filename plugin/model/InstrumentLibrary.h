#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <map>
#include <vector>

/** Listing the instrument files of a folder: what the library browser shows of each file, read once per file
    version through a cache that the caller owns and guards, and the fingerprint that tells whether an instrument
    changed since it was loaded or saved. */
namespace InstrumentLibrary
{
    /** One listed instrument file */
    struct InstrumentFile
    {
        juce::File file;
        juce::String name, type, color;
        int padCount = 0;
    };

    using InstrumentList = std::vector<InstrumentFile>;

    struct ScanCacheEntry
    {
        juce::int64 modificationTime = 0;
        juce::int64 size = -1;
        bool valid = false;
        InstrumentFile entry;
    };

    /** By full path; entries are never removed */
    using ScanCache = std::map<juce::String, ScanCacheEntry>;

    /** The listing of a file: valid when it is a TAVO_INSTRUMENT with a GROUP; name, type and colour come from
        the GROUP's first SOUND_SOURCE. */
    bool readInstrumentFile (const juce::File& file, InstrumentFile& result);

    /** The "*.instrument.xml" files of the folder (not its subfolders) that read as instruments, sorted by path
        without regard to case. A file whose time and size are those of its cache entry is not read again. */
    InstrumentList scanInstrumentFolder (const juce::File& folder, ScanCache& cache);

    /** A decimal hash of the tree's one-line XML without its routing (output bus, cuts, chokes); empty for an
        invalid tree */
    juce::String instrumentFingerprint (const juce::ValueTree& tree);

    /** The 64-bit rolling hash (h * 101 + code point) of the fingerprint, as signed decimal text */
    juce::String hashText (const juce::String& text);

    /** The name made a legal file name, with ".instrument.xml", in the folder */
    juce::File instrumentFileIn (const juce::File& folder, const juce::String& name);

    inline const juce::String fileExtension { ".instrument.xml" };
}
