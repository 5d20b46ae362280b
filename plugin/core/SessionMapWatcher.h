#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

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

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override   { triggerAsyncUpdate(); }
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override               { triggerAsyncUpdate(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override        { triggerAsyncUpdate(); }
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override                { triggerAsyncUpdate(); }
    void valueTreeRedirected (juce::ValueTree&) override                                  { triggerAsyncUpdate(); }

    void handleAsyncUpdate() override    { onChanged(); }

    juce::ValueTree& tree;
    std::function<void()> onChanged;

    JUCE_DECLARE_NON_COPYABLE (SessionMapWatcher)
};
