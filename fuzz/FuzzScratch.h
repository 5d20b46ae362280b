// What the fuzz targets that go through files share: a scratch folder of their own for the run, removed when the
// program ends, the check that ends the run on a broken promise, and the mutation of a well-formed seed.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace fuzz_support
{
    struct ScratchFolder
    {
        explicit ScratchFolder (const char* name)
            : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (name, {}, false))
        {
            folder.createDirectory();
        }

        ~ScratchFolder()   { folder.deleteRecursively(); }

        const juce::File folder;
    };

    inline void check (bool condition)
    {
        if (! condition)
            std::abort();
    }

    // Each three input bytes from the third on flip bits at one place of the seed; an odd second byte cuts the
    // seed short. The seed must not be empty.
    inline juce::MemoryBlock mutate (const juce::MemoryBlock& seed, const std::uint8_t* data, std::size_t size)
    {
        auto bytes = seed;
        auto* target = static_cast<std::uint8_t*> (bytes.getData());

        for (std::size_t i = 2; i + 2 < size; i += 3)
            target[((std::size_t) data[i] << 8 | data[i + 1]) % bytes.getSize()] ^= data[i + 2];

        if ((data[1] & 1) != 0)
            bytes.setSize ((std::size_t) data[1] * bytes.getSize() / 256);

        return bytes;
    }
}
