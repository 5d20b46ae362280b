#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <map>

/** Instrument files ("name.instrument.xml"): a TAVO_INSTRUMENT tree holding a LAYOUT record and the instrument's
    GROUP, written as CR LF text without a byte-order mark. Reading them back, listing a folder of them through a
    cache that parses each file only when it changed, and the fingerprint that tells whether an instrument was
    changed since it was loaded or saved. */
namespace PlaygroundModel
{
    inline const juce::String instrumentFileExtension { ".instrument.xml" };

    /** What a LAYOUT record says; each point counts only when its text held two numbers */
    struct LayoutInfo
    {
        juce::String origin { "center" };
        float anchorX = 0.0f, anchorY = 0.0f;
        bool hasAnchor = false;
        float boundsWidth = 0.0f, boundsHeight = 0.0f;
        bool hasBounds = false;
        float padRefWidth = 0.0f, padRefHeight = 0.0f;
        bool hasPadRef = false;
    };

    /** What a reader takes from an instrument tree. The group is a copy, independent of the source. */
    struct InstrumentInfo
    {
        InstrumentInfo() = default;
        explicit InstrumentInfo (const juce::ValueTree& tree);

        bool valid = false;
        int version = 0;
        juce::String name, type, color;
        LayoutInfo layout;
        juce::ValueTree group;
    };

    /** One instrument of a folder listing */
    struct InstrumentFile
    {
        juce::File file;
        juce::String name, type, color;
        int padCount = 0;
    };

    using InstrumentList = juce::Array<InstrumentFile>;

    /** Per full path: the time and size a file had when it was last read, and what it held. Entries stay. */
    struct InstrumentScanEntry
    {
        juce::int64 modificationTimeMs = 0;
        juce::int64 size = -1;
        bool valid = false;
        InstrumentFile instrument;
    };

    using InstrumentScanCache = std::map<juce::String, InstrumentScanEntry>;

    /** Two numbers separated by a blank; false when the trimmed text has no blank */
    bool parsePointText (const juce::String& text, float& first, float& second);

    LayoutInfo readLayoutInfo (const juce::ValueTree& layout);

    /** Reads an instrument file; a file that cannot be read or is no instrument gives an invalid record. The
        group comes without routing (output bus, cuts, chokes): they belong to the playground it was saved from. */
    InstrumentInfo loadInstrumentInfo (const juce::File& file);

    /** The instruments of the folder's "*.instrument.xml" files (any case, not recursive) in path order without
        regard to case. A file is parsed again only when its time (to the millisecond) or size changed; files that are no instrument
        are left out, and added to skipped when that is given. The caller guards the cache. */
    InstrumentList scanInstrumentFolder (const juce::File& folder, InstrumentScanCache& cache,
                                         juce::Array<juce::File>* skipped = nullptr);

    /** A text that changes with the instrument's content but not with its routing: the hash of the tree's one-line
        XML without its routing (output bus, cuts, chokes); empty for an invalid tree */
    juce::String instrumentFingerprint (const juce::ValueTree& tree);

    /** The 64-bit rolling hash (h * 101 + code point) of the text, as signed decimal text */
    juce::String hashText (const juce::String& text);

    /** The file text of an instrument tree: XML declaration, an empty line, elements indented by two, CR LF */
    juce::String makeInstrumentFileText (const juce::ValueTree& instrumentTree);

    /** Replaces the file with the instrument tree's text, without its routing, through a temporary file; false
        when it could not (the old file then stays as it was) */
    bool writeInstrumentFile (const juce::ValueTree& instrumentTree, const juce::File& file);
}
