#pragma once

// TAVO_SANITIZED is 1 in a build with a sanitizer that brings its own allocator and slows every thread down
// (AddressSanitizer, ThreadSanitizer, MemorySanitizer), else 0.

#if defined (__SANITIZE_THREAD__) || defined (__SANITIZE_ADDRESS__)
 #define TAVO_SANITIZED 1
#elif defined (__has_feature)
 #if __has_feature (thread_sanitizer) || __has_feature (address_sanitizer) || __has_feature (memory_sanitizer)
  #define TAVO_SANITIZED 1
 #endif
#endif

#ifndef TAVO_SANITIZED
 #define TAVO_SANITIZED 0
#endif
