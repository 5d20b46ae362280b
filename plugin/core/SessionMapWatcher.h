#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>

/** Calls back on the message thread, once, after a burst of changes anywhere in a tree: one command changes many
    nodes, and a peer's full state replaces the whole map.

    It listens on the owner's own tree object, not a copy: when a full state or a restore assigns another tree to
    that object, the listener moves with it and hears the redirect, where a copy would go on watching the old one. */
class SessionMapWatcher final : private juce::ValueTree::Listener,
                                private juce::AsyncUpdater
{
public:
    SessionMapWatcher (juce::ValueTree& treeToWatch, std::function<void()> onChangedToCall)
        : tree (treeToWatch), onChanged (std::move (onChangedToCall))
    {
        tree.addListener (this);
    }

    ~SessionMapWatcher() override
    {
        tree.removeListener (this);
        cancelPendingUpdate();
    }

    /** True from a change until the callback that follows it has returned. Any thread. */
    bool isCallbackDue() const noexcept
    {
        return changesHeard.load (std::memory_order_acquire) != changesAnswered.load (std::memory_order_acquire);
    }

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override   { changed(); }
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override               { changed(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override        { changed(); }
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override                { changed(); }
    void valueTreeRedirected (juce::ValueTree&) override                                  { changed(); }

    void changed()
    {
        changesHeard.fetch_add (1, std::memory_order_acq_rel);
        triggerAsyncUpdate();
    }

    void handleAsyncUpdate() override
    {
        // The framework clears its pending flag before this runs: the count tells the change answered only
        // once the callback has done its work
        const auto heard = changesHeard.load (std::memory_order_acquire);
        onChanged();
        changesAnswered.store (heard, std::memory_order_release);
    }

    juce::ValueTree& tree;
    std::function<void()> onChanged;

    // Message thread writes both
    std::atomic<juce::uint32> changesHeard { 0 }, changesAnswered { 0 };

    JUCE_DECLARE_NON_COPYABLE (SessionMapWatcher)
};
