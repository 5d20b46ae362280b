#pragma once

// Counts the heap calls a thread makes while it is armed: operator new and delete, and the C allocator's
// malloc, calloc, realloc, the aligned forms and free, each passed on to the C library's own. Include this in
// exactly one file of a test program: it replaces that program's allocator. Sanitizers bring allocators of
// their own; under them nothing is replaced and the tests that count are skipped.

#include "HeapCalls.h"

#include <cstdlib>
#include <new>

#if TAVO_COUNTS_HEAP_CALLS
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);

    void* malloc (std::size_t size)                               { heap_calls::note(); return __libc_malloc (size); }
    void* calloc (std::size_t count, std::size_t size)            { heap_calls::note(); return __libc_calloc (count, size); }
    void* realloc (void* memory, std::size_t size)                { heap_calls::note(); return __libc_realloc (memory, size); }
    void* memalign (std::size_t alignment, std::size_t size)      { heap_calls::note(); return __libc_memalign (alignment, size); }
    void* aligned_alloc (std::size_t alignment, std::size_t size) { return memalign (alignment, size); }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        *result = memalign (alignment, size);
        return *result != nullptr ? 0 : 12;   // ENOMEM
    }

    void free (void* memory)
    {
        if (memory != nullptr)
            heap_calls::note();

        __libc_free (memory);
    }
}

void* operator new (std::size_t size)
{
    if (auto* memory = std::malloc (size == 0 ? 1 : size))
        return memory;

    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)                                   { return operator new (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept     { return std::malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept   { return std::malloc (size == 0 ? 1 : size); }
void operator delete (void* memory) noexcept                              { std::free (memory); }
void operator delete[] (void* memory) noexcept                            { std::free (memory); }
void operator delete (void* memory, std::size_t) noexcept                 { std::free (memory); }
void operator delete[] (void* memory, std::size_t) noexcept               { std::free (memory); }
#endif
