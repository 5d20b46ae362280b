#pragma once

// A session that keeps a PLUGIN of its own as the plug-in does, a bridge that keeps none, and the PLUGINs of a map
// as a test reads them.

#include "NodeTestSupport.h"

#include <gtest/gtest.h>

namespace session_test
{
    constexpr int ownPluginSettleMs = 2000;

    /** A plug-in as far as the session goes: an empty PLUGIN when the session starts without one. */
    class PluginSession : public RecordingProcessor
    {
    public:
        void onSessionMapChanged() override
        {
            if (! findOwnPlugin().isValid())
                addOwnPlugin (juce::ValueTree (ids::PLUGIN));
        }

        /** The first AloneTimer tick with nobody else in the room, and what it posts. */
        void establishAlone()
        {
            aloneTimerTick();
            tavo_test::runMessageLoopUntil ([this] { return getPluginId() >= 0; }, ownPluginSettleMs);
            tavo_test::runMessageLoopFor (100);
        }

        /** An edit as the synchroniser applies one from another peer. */
        void remoteEdit (const std::function<void()>& edit)
        {
            getSynchroniser().applyingRemoteChanges = true;
            edit();
            getSynchroniser().applyingRemoteChanges = false;
        }

        juce::ValueTree touchfield()    { return getMap().getChildWithName (ids::TOUCHFIELD); }
    };

    /** The same with a network under it: only a started peer leaves its room's session on a room change. */
    class StartedPluginSession : public PluginSession
    {
    public:
        ~StartedPluginSession() override    { shutdownSession(); stop(); }
    };

    /** A bridge: it keeps no PLUGIN of its own. */
    class BridgeSession : public RecordingProcessor
    {
    public:
        gd_networking::PeerVersion getPeerVersion() override
        {
            return { gd_touchfield::SystemicProcessor::daemonName, 1, 0, 0, false };
        }
    };

    inline juce::ValueTree pluginOf (const juce::Uuid& owner, int pluginId, int padWidgetId = -1)
    {
        auto plugin = mapNode (ids::PLUGIN, { { ids::peerUuid, owner.toString() }, { ids::pluginId, pluginId } });

        if (padWidgetId >= 0)
            plugin.appendChild (mapNode (ids::PAD, { { ids::widgetId, padWidgetId } }), nullptr);

        return plugin;
    }

    inline juce::ValueTree pluginWithPad (int widgetId)
    {
        auto plugin = mapNode (ids::PLUGIN);
        plugin.appendChild (mapNode (ids::PAD, { { ids::widgetId, widgetId } }), nullptr);
        return plugin;
    }

    /** The pluginIds of an owner's PLUGINs, in child order. */
    inline std::vector<int> pluginIdsOf (const juce::ValueTree& touchfield, const juce::Uuid& owner)
    {
        std::vector<int> found;

        for (const auto& child : touchfield)
            if (juce::Uuid (child[ids::peerUuid].toString()) == owner)
                found.push_back ((int) child[ids::pluginId]);

        return found;
    }

    /** A uuid of sixteen equal bytes: its place in the uuid order is plain. */
    inline juce::Uuid uuidOfBytes (juce::uint8 value)
    {
        juce::uint8 bytes[16] {};
        std::fill (std::begin (bytes), std::end (bytes), value);
        return juce::Uuid (bytes);
    }
}
