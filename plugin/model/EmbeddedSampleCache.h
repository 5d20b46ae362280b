#pragma once

#include <juce_core/juce_core.h>

#include <map>

/** The samples one plug-in instance has embedded or received embedded, as FLAC bytes by embedded-sample key, and
    which key each sample file on disk was last encoded to. A sample is encoded at most once while its path, size and
    modification time stay the same. Entries are only added or replaced while the instance lives.

    Any thread: the lock guards both maps; encoding and file access happen outside it. */
class EmbeddedSampleCache
{
public:
    /** The key of the file's FLAC bytes, encoding the file when its signature is new; empty when the file cannot be
        encoded (nothing is cached then, so a later save tries again). */
    juce::String addFile (const juce::File& file);

    bool contains (const juce::String& key) const;

    /** A copy of the bytes, empty when absent */
    juce::MemoryBlock getData (const juce::String& key) const;

    /** Stores non-empty bytes for a key */
    void store (const juce::String& key, const juce::MemoryBlock& flacBytes);

    /** The file's full path, its size and its modification time in milliseconds, joined by "|" */
    static juce::String makeSignature (const juce::File& file);

private:
    juce::CriticalSection lock;
    std::map<juce::String, juce::String> signatures;      // file signature to key
    std::map<juce::String, juce::MemoryBlock> samples;    // key to FLAC bytes
};
