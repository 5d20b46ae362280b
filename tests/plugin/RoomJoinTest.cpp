// Sixteen plug-in instances that start in one host at once, as a host loads a song with sixteen instances, on the
// private test network: they all first put their PLUGIN at pluginId 0, and the room must settle on one PLUGIN per
// instance, each on a pluginId of its own that the instance itself plays on, and then stay quiet.

#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

using namespace processor_test;

namespace
{
    constexpr int instances = 16;
    constexpr int settleTimeoutMs = 60000;
    constexpr int quietMs = 3000;

    /** What the room looks like from every instance; empty when it is settled. */
    juce::String unsettledBecause (std::vector<std::unique_ptr<PluginProcessor>>& processors)
    {
        const auto digest = processors.front()->getSynchroniser().getDigest();
        std::set<int> played;

        for (auto& processor : processors)
        {
            if (processor->getSynchroniser().getDigest() != digest)
                return "the maps differ";

            std::map<juce::Uuid, int> owners;
            std::set<int> taken;

            for (const auto& plugin : processor->getMap().getChildWithName (ids::TOUCHFIELD))
            {
                const auto id = (int) plugin[ids::pluginId];

                if (! taken.insert (id).second)
                    return "pluginId " + juce::String (id) + " is held twice";

                if (++owners[juce::Uuid (plugin[ids::peerUuid].toString())] > 1)
                    return "an instance holds two PLUGINs";
            }

            if (owners.size() != processors.size())
                return "the map holds " + juce::String ((int) owners.size()) + " instances' PLUGINs";

            if (owners.count (processor->getUuid()) == 0
                 || (int) processor->findOwnPlugin()[ids::pluginId] != processor->getPluginId())
                return "an instance plays on another pluginId than the map gives it";

            played.insert (processor->getPluginId());
        }

        return played.size() == processors.size() ? juce::String() : "two instances play on one pluginId";
    }
}

TEST (RoomJoinTest, sixteenInstancesThatStartTogetherSettleOnAPluginIdEachAndStayQuiet)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    ProcessorWorld world;
    std::vector<std::unique_ptr<PluginProcessor>> processors;

    for (int i = 0; i < instances; ++i)
        processors.push_back (std::make_unique<PluginProcessor>());

    for (auto& processor : processors)
        processor->prepareToPlay (sampleRate, 256);

    juce::String why;
    const auto settled = tavo_test::runMessageLoopUntil ([&]
    {
        why = unsettledBecause (processors);
        return why.isEmpty();
    }, settleTimeoutMs);

    ASSERT_TRUE (settled) << why;

    // Then the edits stop: replies to requests sent before the room settled may still come in for a moment, but
    // no instance goes on editing the map
    const auto clocksNow = [&]
    {
        std::vector<gd_networking::VectorClock> clocks;

        for (auto& processor : processors)
            clocks.push_back (processor->getSynchroniser().getClock());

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
    EXPECT_EQ (unsettledBecause (processors), juce::String());

    for (auto& processor : processors)
        processor->releaseResources();

    processors.clear();
}
