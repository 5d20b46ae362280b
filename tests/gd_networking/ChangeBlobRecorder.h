#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

namespace sync_test
{
    // Records the change blobs the framework's synchroniser writes for edits of a tree
    class ChangeBlobRecorder  : public juce::ValueTreeSynchroniser
    {
    public:
        using juce::ValueTreeSynchroniser::ValueTreeSynchroniser;

        void stateChanged (const void* data, size_t size) override
        {
            blobs.emplace_back (data, size);
        }

        juce::MemoryBlock last() const    { return blobs.empty() ? juce::MemoryBlock() : blobs.back(); }

        std::vector<juce::MemoryBlock> blobs;
    };

    // A tree with a few levels: ROOT > [A > [A0, A1, A2], B > [B0 .. B4]]
    inline juce::ValueTree makeNestedTree()
    {
        juce::ValueTree root ("ROOT");

        for (auto [name, count] : { std::pair<const char*, int> { "A", 3 }, { "B", 5 } })
        {
            juce::ValueTree node (name);

            for (int i = 0; i < count; ++i)
                node.appendChild (juce::ValueTree (juce::String (name) + juce::String (i)), nullptr);

            root.appendChild (node, nullptr);
        }

        return root;
    }
}
