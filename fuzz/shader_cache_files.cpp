// Hands damaged and foreign program-cache files to the cache's reader: a file is either refused or is exactly what
// the cache writes for its format and binary under the key, and the reader never reads past its bytes.
#include <gd_touchfield/ShaderCache.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
    const juce::String& fuzzKey()
    {
        static const juce::String key ("Mesa\nllvmpipe\n4.5 (Core Profile) Mesa\n#version 150\nvertex\n--\nfragment");
        return key;
    }

    const juce::MemoryBlock& validFile()
    {
        static const juce::MemoryBlock file = []
        {
            juce::MemoryBlock binary (300);
            for (size_t i = 0; i < binary.getSize(); ++i)
                binary[i] = (char) (i * 7 + 3);
            return gd_touchfield::makeShaderCacheEntry (0x8d64, binary.getData(), binary.getSize(), fuzzKey());
        }();
        return file;
    }

    void check (const std::uint8_t* bytes, size_t size)
    {
        // The reader keeps to the copy it is given: a heap block of exactly that size
        std::unique_ptr<std::uint8_t[]> copy (new std::uint8_t[size == 0 ? 1 : size]);
        if (size > 0)
            std::memcpy (copy.get(), bytes, size);

        const auto entry = gd_touchfield::readShaderCacheEntry (size == 0 ? nullptr : copy.get(), size, fuzzKey());
        if (! entry.has_value())
            return;

        // Whatever is accepted is exactly the file the cache would write for that format and binary under the key
        const auto rewritten = gd_touchfield::makeShaderCacheEntry (entry->binaryFormat, entry->binary,
                                                                    entry->binarySize, fuzzKey());
        if (entry->binary < copy.get() || entry->binary + entry->binarySize != copy.get() + size
            || rewritten.getSize() != size || std::memcmp (rewritten.getData(), copy.get(), size) != 0)
            std::abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Raw bytes as a whole file
    check (data, size);

    // The valid file with the input's bytes written over it at the offset its first two bytes give, then cut to
    // the length its next two give
    if (size >= 4)
    {
        juce::MemoryBlock file (validFile());
        const auto at = (size_t) (data[0] | (data[1] << 8)) % (file.getSize() + 1);
        const auto keep = (size_t) (data[2] | (data[3] << 8)) % (file.getSize() + 64);
        for (size_t i = 4; i < size && at + i - 4 < file.getSize(); ++i)
            file[at + i - 4] = (char) data[i];
        file.setSize (keep, true);
        check (static_cast<const std::uint8_t*> (file.getData()), file.getSize());
    }

    // The input as a file name
    const auto name = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) std::min<size_t> (size, 64));
    if (gd_touchfield::isShaderCacheFileName (name) && name.length() != 22)
        std::abort();

    return 0;
}
