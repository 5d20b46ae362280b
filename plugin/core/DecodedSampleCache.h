#pragma once

#include "SampleLoadResult.h"
#include "SamplePlayRange.h"

#include <juce_core/juce_core.h>

#include <map>
#include <mutex>
#include <utility>

/** The process-wide list of decoded windows, so that sounds playing the same window of a file share one
    decoded copy.

    The cache owns nothing: an entry lives as long as some sound holds its sample. An entry is keyed by its
    file's key (path, last-write time and size, so a rewritten file is decoded again) and by the first frame
    of its window: sounds whose trims start at different frames of one file hold different windows. Used on
    the message thread (or a loader thread); the mutex guards only the map.
*/
class DecodedSampleCache
{
public:
    static DecodedSampleCache& getInstance();

    /** Path, "|", last-write time in ms since 1970 UTC, "|", size in bytes; an unreadable time or size is 0. */
    static juce::String makeKey (const juce::File& file);

    /** A shared window of the file for the range, decoding it when no such window is alive. */
    SampleLoadResult load (const juce::File& file, const SamplePlayRange& range);

    /** The live window under the file key that the range decodes to, or nullptr. */
    std::shared_ptr<const DecodedSample> find (const juce::String& key, const SamplePlayRange& range);

    /** Lists a decoded window under its file key and its first frame. */
    void insert (const juce::String& key, std::shared_ptr<const DecodedSample> sample);

    /** Entries whose sample is still alive. */
    int getNumLiveEntries();

private:
    std::mutex lock;
    // File key and first frame of the window
    using EntryKey = std::pair<juce::String, int>;

    std::map<EntryKey, std::weak_ptr<const DecodedSample>> entries;
};
