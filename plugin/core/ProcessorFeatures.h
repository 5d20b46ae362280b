#pragma once

/** What the processor the plug-in runs on offers beyond the baseline it is built for, read once at load. */
namespace processor_features
{
    /** True where AVX2 and FMA instructions may run: the render's wider paths are taken only then. */
    bool hasAvx2AndFma() noexcept;
}
