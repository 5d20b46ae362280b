// What the fuzz targets that go through files share: a scratch folder of their own for the run, removed when the
// program ends, and the check that ends the run on a broken promise.
#pragma once

#include <juce_core/juce_core.h>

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
}
