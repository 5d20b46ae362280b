// Plug-in sessions on the private test network as peers come, go and come back: a project opened again into a
// room that went on without it.

#include "OwnPluginTestSupport.h"

#include <set>

using namespace session_test;

namespace
{
    constexpr int holderReadyMs = 5000;
    constexpr int holderMeetMs = 8000;
    constexpr int holderSettleMs = 20000;

    /** A plug-in instance as far as the session goes, on the network: its PLUGIN goes in when the session starts. */
    class NetworkedPlugin : public NetworkedProcessor
    {
    public:
        void onSessionMapChanged() override
        {
            if (! findOwnPlugin().isValid())
                addOwnPlugin (juce::ValueTree (ids::PLUGIN));
        }
    };

    /** The owners of the map's PLUGINs, by pluginId; empty when two share one. */
    std::map<int, juce::String> ownersById (const juce::ValueTree& map)
    {
        std::map<int, juce::String> owners;

        for (const auto& plugin : map.getChildWithName (ids::TOUCHFIELD))
            if (! owners.emplace ((int) plugin[ids::pluginId], plugin[ids::peerUuid].toString()).second)
                return {};

        return owners;
    }

    /** The state a project kept of an instance that no longer runs: its PLUGIN 0 with pad 31, and the PLUGIN 1
        of an instance that was in the room then and has left it since.
    */
    juce::ValueTree savedStateOfAGoneInstance (const juce::Uuid& otherThen)
    {
        PluginSession session;
        session.getMap().appendChild (mapNode (ids::TOUCHFIELD), nullptr);
        session.touchfield().appendChild (pluginOf (otherThen, 1, 1), nullptr);
        session.addOwnPlugin (pluginOf (session.getOwnUuid(), 0, 31));
        return session.getState();
    }
}

TEST (SessionHoldersNetworkTest, aProjectOpenedIntoARoomThatWentOnBringsItsOwnPluginOnlyAndTheRoomSettles)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    const juce::Uuid leftSince;
    const auto saved = savedStateOfAGoneInstance (leftSince);

    NetworkedPlugin room;
    room.start();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return room.isReady(); }, holderReadyMs));
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return room.getPluginId() >= 0; }, holderMeetMs));
    auto roomPlugin = room.findOwnPlugin();
    roomPlugin.appendChild (mapNode (ids::PAD, { { ids::widgetId, 7 } }), nullptr);

    // The project opens: its instance meets the room, and the host hands it the project's state before the
    // room's map has come. The room had no PLUGIN of the instance that has left since, and gets none
    NetworkedPlugin reopened;
    reopened.start();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return reopened.isReady(); }, holderReadyMs));
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return reopened.hasDefinitionOf (room.getUuid())
                                                             && room.hasDefinitionOf (reopened.getUuid()); }, holderMeetMs));
    ASSERT_FALSE (reopened.isSessionEstablished());
    reopened.setState (saved);

    juce::String why;
    const auto settled = tavo_test::runMessageLoopUntil ([&]
    {
        const auto owners = ownersById (room.getMap());
        const std::map<int, juce::String> expected { { room.getPluginId(), room.getUuid().toString() },
                                                     { reopened.getPluginId(), reopened.getUuid().toString() } };

        if (room.getSynchroniser().getDigest() != reopened.getSynchroniser().getDigest())
            why = "the maps differ";
        else if (owners != expected)
            why = "the room's PLUGINs are not the two instances' own: " + room.getMap().toXmlString();
        else
            why = {};

        return why.isEmpty();
    }, holderSettleMs);

    EXPECT_TRUE (settled) << why;

    // The room's instance keeps its pad, the project's instance brings its own
    EXPECT_TRUE (room.findOwnPlugin().getChildWithProperty (ids::widgetId, 7).isValid()) << room.getMap().toXmlString();
    EXPECT_TRUE (room.getMap().getChildWithName (ids::TOUCHFIELD).getChildWithProperty (ids::peerUuid, reopened.getUuid().toString())
                     .getChildWithProperty (ids::widgetId, 31).isValid()) << room.getMap().toXmlString();
}
