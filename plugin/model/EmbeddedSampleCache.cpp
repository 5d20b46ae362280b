#include "EmbeddedSampleCache.h"
#include "EmbeddedSamples.h"
#include "FileWriting.h"

juce::String EmbeddedSampleCache::makeSignature (const juce::File& file)
{
    // To the millisecond, as the decoded samples are told apart: the framework's time has whole seconds here, and
    // a sample saved again at its size within the second it was embedded in went on being carried as it was
    return file.getFullPathName() + "|" + juce::String (file.getSize()) + "|"
         + juce::String (FileWriting::lastWriteTimeMs (file));
}

juce::String EmbeddedSampleCache::addFile (const juce::File& file)
{
    const auto signature = makeSignature (file);

    {
        const juce::ScopedLock scope (lock);

        if (const auto found = signatures.find (signature); found != signatures.end())
            return found->second;
    }

    const auto bytes = EmbeddedSamples::encodeSampleAsFlac (file);

    if (bytes.isEmpty())
        return {};

    const auto key = EmbeddedSamples::makeEmbeddedSampleKey (bytes, file);

    const juce::ScopedLock scope (lock);
    signatures[signature] = key;
    samples[key] = bytes;
    return key;
}

bool EmbeddedSampleCache::contains (const juce::String& key) const
{
    const juce::ScopedLock scope (lock);
    return samples.find (key) != samples.end();
}

juce::MemoryBlock EmbeddedSampleCache::getData (const juce::String& key) const
{
    const juce::ScopedLock scope (lock);

    if (const auto found = samples.find (key); found != samples.end())
        return found->second;

    return {};
}

void EmbeddedSampleCache::store (const juce::String& key, const juce::MemoryBlock& flacBytes)
{
    if (flacBytes.isEmpty())
        return;

    const juce::ScopedLock scope (lock);
    samples[key] = flacBytes;
}
