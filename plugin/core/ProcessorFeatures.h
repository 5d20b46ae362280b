#pragma once

#include <atomic>

/** What the processor the plug-in runs on offers beyond the baseline it is built for, read once at load. */
namespace processor_features
{
    /** Read while the library loads; false until then, which only keeps the baseline paths. */
    extern const bool avx2AndFma;

    /** Set to hold every render to its baseline paths, as on a processor without AVX2 and FMA: the tests compare
        those paths with the wider ones on the same machine. False unless set.
    */
    extern std::atomic<bool> baselineOnly;

    /** True where AVX2 and FMA instructions may run: the render's wider paths are taken only then. */
    inline bool hasAvx2AndFma() noexcept    { return avx2AndFma && ! baselineOnly.load (std::memory_order_relaxed); }
}
