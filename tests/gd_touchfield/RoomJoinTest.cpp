// Sixteen plug-in sessions that start in one process at once, as a host loads a song with sixteen instances, on the
// private test network: they all first hold a PLUGIN 0, and the room must settle on one PLUGIN per instance, each on
// a pluginId of its own that the instance itself plays on, and then stay quiet.

#include "NodeTestSupport.h"

#include <gd_networking/TreeHash.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

using namespace session_test;

namespace
{
    constexpr int instances = 16;
    constexpr int settleTimeoutMs = 60000;
    constexpr int quietMs = 3000;

    /** A plug-in as far as the session goes, over a real network: it puts its PLUGIN, with a few pads, into the
        map once its session starts. */
    class JoiningSession : public NetworkedProcessor
    {
    public:
        void onSessionMapChanged() override
        {
            if (findOwnPlugin().isValid())
                return;

            auto plugin = mapNode (ids::PLUGIN);

            for (int i = 1; i <= 4; ++i)
                plugin.appendChild (mapNode (ids::PAD, { { ids::widgetId, i } }), nullptr);

            addOwnPlugin (plugin);
        }
    };

    /** What the room looks like from every session; empty when it is settled. */
    juce::String unsettledBecause (std::vector<std::unique_ptr<JoiningSession>>& sessions)
    {
        const auto digest = sessions.front()->getSynchroniser().getDigest();
        std::set<int> played;

        for (auto& session : sessions)
        {
            if (session->getSynchroniser().getDigest() != digest)
                return "the maps differ";

            std::map<juce::Uuid, int> owners;
            std::set<int> taken;

            for (const auto& plugin : session->getMap().getChildWithName (ids::TOUCHFIELD))
            {
                const auto id = (int) plugin[ids::pluginId];

                if (! taken.insert (id).second)
                    return "pluginId " + juce::String (id) + " is held twice";

                if (++owners[juce::Uuid (plugin[ids::peerUuid].toString())] > 1)
                    return "an instance holds two PLUGINs";
            }

            if (owners.size() != sessions.size())
                return "the map holds " + juce::String ((int) owners.size()) + " instances' PLUGINs";

            const auto ours = owners.find (session->getOwnUuid());

            if (ours == owners.end() || (int) session->findOwnPlugin()[ids::pluginId] != session->getPluginId())
                return "an instance plays on another pluginId than the map gives it";

            played.insert (session->getPluginId());
        }

        return played.size() == sessions.size() ? juce::String() : "two instances play on one pluginId";
    }
}

TEST (RoomJoinTest, sixteenInstancesThatStartTogetherSettleOnAPluginIdEachAndStayQuiet)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    std::vector<std::unique_ptr<JoiningSession>> sessions;

    for (int i = 0; i < instances; ++i)
        sessions.push_back (std::make_unique<JoiningSession>());

    for (auto& session : sessions)
        session->start();

    juce::String why;
    const auto settled = tavo_test::runMessageLoopUntil ([&]
    {
        why = unsettledBecause (sessions);
        return why.isEmpty();
    }, settleTimeoutMs);

    ASSERT_TRUE (settled) << why;

    // Then the edits stop: replies to requests sent before the room settled may still come in for a moment, but
    // no instance goes on editing the map
    const auto clocksNow = [&]
    {
        std::vector<gd_networking::VectorClock> clocks;

        for (auto& session : sessions)
            clocks.push_back (session->getSynchroniser().getClock());

        return clocks;
    };

    auto clocks = clocksNow();
    auto unchangedSince = juce::Time::getMillisecondCounterHiRes();

    const auto quiet = tavo_test::runMessageLoopUntil ([&]
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();

        if (auto latest = clocksNow(); latest != clocks)
        {
            clocks = std::move (latest);
            unchangedSince = now;
        }

        return now - unchangedSince >= quietMs;
    }, settleTimeoutMs);

    EXPECT_TRUE (quiet) << "the instances went on editing the map";
    EXPECT_EQ (unsettledBecause (sessions), juce::String());
}
