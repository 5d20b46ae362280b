#pragma once

/** What the processor the plug-in runs on offers beyond the baseline it is built for, read once at load. */
namespace processor_features
{
    /** Read while the library loads; false until then, which only keeps the baseline paths. */
    extern const bool avx2AndFma;

    /** True where AVX2 and FMA instructions may run: the render's wider paths are taken only then. */
    inline bool hasAvx2AndFma() noexcept    { return avx2AndFma; }
}
