/*
 * Shares decoded sample windows between sounds for as long as one of them holds the window. A load
 * makes a key from the file, looks for a live window under it, and decodes and stores only on a
 * miss. The map holds weak references, so it keeps no audio alive by itself; one mutex guards it.
 */
#include "DecodedSampleCache.h"

#include "SampleDecoder.h"

#include <model/FileWriting.h>

#include <limits>

DecodedSampleCache& DecodedSampleCache::getInstance()
{
    static DecodedSampleCache instance;
    return instance;
}

juce::String DecodedSampleCache::makeKey (const juce::File& file)
{
    const auto size = file.existsAsFile() ? file.getSize() : (juce::int64) 0;
    // A rewritten file with a new time or size gets a new key, so its old windows no longer match.
    return file.getFullPathName() + "|" + juce::String (FileWriting::lastWriteTimeMs (file)) + "|" + juce::String (size);
}

std::shared_ptr<const DecodedSample> DecodedSampleCache::find (const juce::String& key, const SamplePlayRange& range)
{
    const std::lock_guard<std::mutex> guard (lock);

    // Every window of one file version knows the file's length, which tells where the range's window starts.
    for (auto entry = entries.lower_bound ({ key, std::numeric_limits<int>::min() });
         entry != entries.end() && entry->first.first == key;)
    {
        // The strong reference keeps the sample alive while its fields are read.
        auto sample = entry->second.lock();

        if (sample == nullptr)
        {
            entry = entries.erase (entry);
            continue;
        }

        if (sample->firstFrame == range.getWindowStart (sample->length))
            return sample;

        ++entry;
    }

    return nullptr;
}

void DecodedSampleCache::insert (const juce::String& key, std::shared_ptr<const DecodedSample> sample)
{
    const std::lock_guard<std::mutex> guard (lock);

    // A lookup prunes only its own key, so expired entries of other files go here.
    for (auto it = entries.begin(); it != entries.end();)
        it = it->second.expired() ? entries.erase (it) : std::next (it);

    if (sample != nullptr)
        entries[{ key, sample->firstFrame }] = sample;
}

SampleLoadResult DecodedSampleCache::load (const juce::File& file, const SamplePlayRange& range)
{
    const auto key = makeKey (file);

    if (auto shared = find (key, range))
        return { SampleLoadStatus::loaded, std::move (shared) };

    // Decoding runs outside the lock, so two threads may decode the same window; the later insert
    // replaces the entry.
    auto result = SampleDecoder::decode (file, range);

    if (result.wasLoaded())
        insert (key, result.sample);

    return result;
}

int DecodedSampleCache::getNumLiveEntries()
{
    const std::lock_guard<std::mutex> guard (lock);

    int live = 0;

    for (const auto& entry : entries)
        if (! entry.second.expired())
            ++live;

    return live;
}
