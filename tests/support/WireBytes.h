#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace tavo_test
{
    /** Bytes as the tests write packets out by hand */
    using Bytes = std::vector<std::uint8_t>;

    inline Bytes bytesOf (const juce::MemoryBlock& block)
    {
        const auto* data = static_cast<const std::uint8_t*> (block.getData());
        return Bytes (data, data + block.getSize());
    }

    inline juce::MemoryBlock blockOf (const Bytes& bytes)
    {
        return juce::MemoryBlock (bytes.data(), bytes.size());
    }

    /** Joins the pieces of a hand-made packet */
    inline Bytes operator+ (Bytes a, const Bytes& b)
    {
        a.insert (a.end(), b.begin(), b.end());
        return a;
    }
}
