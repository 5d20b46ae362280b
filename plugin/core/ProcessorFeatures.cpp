#include "ProcessorFeatures.h"

// Read while the library loads, so that the audio thread only reads a flag.
const bool processor_features::avx2AndFma = []
{
   #if defined (__x86_64__) && (defined (__clang__) || defined (__GNUC__))
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
   #else
    return false;
   #endif
}();

std::atomic<bool> processor_features::baselineOnly { false };
