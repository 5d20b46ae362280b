#pragma once

// Under the address sanitizer's leak check: the framework's X11 OpenGL context keeps the visual list it asks the X
// library for (one per attachment) and the software GL driver keeps a few blocks of its own; neither is ours to
// free. Test programs keep the driver loaded to the end, so that the leak check can name, and pass over, them.

#if defined (__has_feature)
 #if __has_feature (address_sanitizer)
  #define TAVO_TESTS_CHECK_LEAKS 1
 #endif
#endif

#if TAVO_TESTS_CHECK_LEAKS
 #include <dlfcn.h>

 #define TAVO_OPENGL_LEAK_SUPPRESSIONS \
    extern "C" const char* __lsan_default_suppressions() \
    { \
        return "leak:XGetVisualInfo\nleak:swrast_dri.so\nleak:libgallium\nleak:libGLX_mesa.so\n"; \
    }
#else
 #define TAVO_OPENGL_LEAK_SUPPRESSIONS
#endif

namespace tavo_test
{
    inline void keepOpenGLDriverLoaded()
    {
       #if TAVO_TESTS_CHECK_LEAKS
        static const bool kept = []
        {
            for (const auto* name : { "libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so" })
                dlopen (name, RTLD_NOW | RTLD_NODELETE | RTLD_GLOBAL);

            return true;
        }();
        (void) kept;
       #endif
    }
}
