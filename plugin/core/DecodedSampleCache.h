#pragma once

#include "SampleLoadResult.h"
#include "SamplePlayRange.h"

#include <juce_core/juce_core.h>

#include <map>
#include <mutex>

/** The process-wide list of decoded samples, so that sounds playing the same file share one decoded copy.

    The cache owns nothing: an entry lives as long as some sound holds its sample. A file's key holds its path,
    last-write time and size, so a rewritten file is decoded again. Used on the message thread (or a loader
    thread); the mutex guards only the map.
*/
class DecodedSampleCache
{
public:
    static DecodedSampleCache& getInstance();

    /** Path, "|", last-write time in ms since 1970 UTC, "|", size in bytes; an unreadable time or size is 0. */
    static juce::String makeKey (const juce::File& file);

    /** A shared sample for the file that covers the range, decoding the file when no such sample is alive. */
    SampleLoadResult load (const juce::File& file, const SamplePlayRange& range);

    /** A live sample under the key that holds every frame the range needs, or nullptr. */
    std::shared_ptr<const DecodedSample> find (const juce::String& key, const SamplePlayRange& range);

    void insert (const juce::String& key, std::shared_ptr<const DecodedSample> sample);

    /** Entries whose sample is still alive. */
    int getNumLiveEntries();

private:
    std::mutex lock;
    std::map<juce::String, std::weak_ptr<const DecodedSample>> entries;
};
