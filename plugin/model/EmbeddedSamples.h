#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <map>

class EmbeddedSampleCache;

/** User samples carried inside a saved host state or preset as FLAC, under an embedded-sample key: the 32 lower-case
    hexadecimal digits of the MD5 of the FLAC bytes, "/", and a legal file name. Embedded samples are written back to
    disk under their key, below the instance's "Session Samples" folder.

    Keys come from files and peers, so every operation that writes a file named by a key tests the key first: a key
    can never name a place outside its folder. The tree walks change the tree they are given without undo; callers
    pass a copy of the live state. */
namespace EmbeddedSamples
{
    using Resolver = std::function<juce::File (const juce::String& samplePath)>;
    using PathMap = std::map<juce::String, juce::String>;

    /** The sample's FLAC bytes: a FLAC file byte for byte (when it reads as FLAC), any other readable audio file
        encoded at 16 bits (sources of up to 16 bits) or 24 bits, compression level 0. Empty on failure and for a file
        that does not play (SampleDecoder::checkReader). */
    juce::MemoryBlock encodeSampleAsFlac (const juce::File& file);

    juce::String makeEmbeddedSampleKey (const juce::MemoryBlock& flacBytes, const juce::File& sourceFile);

    bool isEmbeddedSampleKey (const juce::String& text);

    /** Replaces the sample path of each sound whose sample can be embedded by its "EMBEDDED/" path, and returns
        the EMBEDDED_SAMPLES tree with one SAMPLE per distinct key. Factory samples are never embedded. */
    juce::ValueTree collectEmbeddedSamples (juce::ValueTree tree, EmbeddedSampleCache& cache, const Resolver& resolver);

    /** Writes every valid SAMPLE of an EMBEDDED_SAMPLES tree below the folder, caching its bytes */
    void extractEmbeddedSamples (const juce::ValueTree& embeddedSamples, EmbeddedSampleCache& cache, const juce::File& folder);

    /** Caches the bytes and writes them to the folder's file at the key, unless that file already holds them
        (then only its modification time is renewed, which keeps it from being pruned). False when nothing valid
        could be stored or written. */
    bool writeEmbeddedSample (const juce::String& key, const juce::MemoryBlock& bytes, EmbeddedSampleCache& cache,
                              const juce::File& folder);

    /** Writes back, from the cache, every sample file under the folder that the tree's embedded paths name and that
        is missing */
    void ensureEmbeddedSampleFiles (const juce::ValueTree& tree, EmbeddedSampleCache& cache, const juce::File& folder);

    /** Stores each embedded sample the tree names in the imported folder and maps its key to the new portable path.
        False when a sample whose bytes were there could not be stored: its sounds keep their embedded paths. */
    bool importEmbeddedSamples (const juce::ValueTree& tree, EmbeddedSampleCache& cache, const juce::File& sessionFolder,
                                const juce::File& importedFolder, PathMap& newPaths);

    /** Every embedded path whose key the map holds becomes the mapped path */
    void replaceEmbeddedPaths (juce::ValueTree tree, const PathMap& newPaths);

    /** The file in the folder that now holds the bytes: an identical file of that name is reused, else the first
        free name "Name(2).ext", "Name(3).ext"...; an empty File on failure or for a name that is no file name. A
        name too long to be written beside its temporary file has its stem cut short first. */
    juce::File storeSampleFile (const juce::MemoryBlock& bytes, const juce::String& name, const juce::File& folder);

    /** Deletes the files older than the cut-off in each subfolder of the folder, then each subfolder left with only
        names beginning with "."; files directly in the folder and linked folders are left alone. */
    void pruneSampleFolders (const juce::File& folder, juce::int64 cutoffMilliseconds);
}
