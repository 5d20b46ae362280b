// Convergence of the value-tree synchroniser across in-process peers, and the cost of the digest and the merge
// on a full room's session map.

#include "../tests/gd_networking/SyncTestRoom.h"

#include <gd_networking/TreeHash.h>
#include <gd_networking/ValueTreeMerge.h>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace gd_networking;

namespace
{
    constexpr int pluginsPerRoom = 16;
    constexpr int padsPerPlugin = 64;
    constexpr int concurrentEdits = 100;
    constexpr int peersInRoom = 3;

    const juce::Identifier mapType ("MAP"), pluginType ("PLUGIN"), groupType ("GROUP"), pipelineType ("PIPELINE");
    const juce::Identifier sortKeys[] = { "pluginId", "padId", "id" };

    bool sortsBefore (const juce::ValueTree& a, const juce::ValueTree& b)
    {
        if (a.getType() != b.getType())
            return a.getType().toString() < b.getType().toString();

        for (auto& key : sortKeys)
            if (a.hasProperty (key) || b.hasProperty (key))
                if (a[key].toString() != b[key].toString())
                    return a[key].toString() < b[key].toString();

        return false;
    }

    ChildOrder childOrderOf (const juce::ValueTree& node)
    {
        ChildOrder order;

        if (node.hasType (mapType) || node.hasType (pluginType) || node.hasType (groupType))
        {
            order.mode = ChildOrder::sorted;
            order.compare = sortsBefore;
        }
        else if (node.hasType (pipelineType))
        {
            order.mode = ChildOrder::ordered;
        }

        return order;
    }

    juce::String twoDigits (int n)     { return juce::String (n).paddedLeft ('0', 2); }

    // A room at its limits: 16 plug-ins with one group of 64 pads each, every pad with its pipeline
    juce::ValueTree makeSessionMap()
    {
        juce::ValueTree map ("MAP");
        map.setProperty ("connection", 0, nullptr);

        for (int p = 0; p < pluginsPerRoom; ++p)
        {
            juce::ValueTree plugin ("PLUGIN");
            plugin.setProperty ("pluginId", twoDigits (p), nullptr);
            plugin.setProperty ("peerUuid", juce::Uuid().toString(), nullptr);
            plugin.setProperty ("name", "TAVO " + juce::String (p), nullptr);

            juce::ValueTree group ("GROUP");
            group.setProperty ("groupId", 0, nullptr);

            for (int d = 0; d < padsPerPlugin; ++d)
            {
                juce::ValueTree pad ("PAD");
                pad.setProperty ("padId", twoDigits (d), nullptr);
                pad.setProperty ("note", 36 + d, nullptr);
                pad.setProperty ("velocity", 100, nullptr);
                pad.setProperty ("colour", "ff40a0c0", nullptr);
                pad.setProperty ("x", 0.125 * (d % 8), nullptr);
                pad.setProperty ("y", 0.125 * (d / 8), nullptr);

                juce::ValueTree pipeline ("PIPELINE");
                pipeline.appendChild (juce::ValueTree ("NOTE").setProperty ("channel", p + 1, nullptr), nullptr);
                pad.appendChild (pipeline, nullptr);
                group.appendChild (pad, nullptr);
            }

            plugin.appendChild (group, nullptr);
            map.appendChild (plugin, nullptr);
        }

        return map;
    }

    void BM_DigestOfFullSessionMap (benchmark::State& state)
    {
        const auto map = makeSessionMap();
        juce::uint64 digest = 0;

        for (auto _ : state)
        {
            digest = digestOfValueTree (map);
            benchmark::DoNotOptimize (digest);
        }

        juce::MemoryOutputStream written;
        map.writeToStream (written);
        state.counters["full_state_bytes"] = (double) written.getDataSize();
    }

    void BM_MergeOfFullSessionMap (benchmark::State& state)
    {
        const bool withDifferences = state.range (0) != 0;
        const auto local = makeSessionMap();
        auto remote = local.createCopy();

        if (withDifferences)
        {
            // a tenth of the pads retuned, and a new pad on every plug-in
            for (int p = 0; p < pluginsPerRoom; ++p)
            {
                auto group = remote.getChild (p).getChild (0);

                for (int d = 0; d < padsPerPlugin; d += 10)
                    group.getChild (d).setProperty ("note", 60, nullptr);

                juce::ValueTree pad ("PAD");
                pad.setProperty ("padId", "64", nullptr);
                group.appendChild (pad, nullptr);
            }
        }

        MergeContext context;
        context.preferRemoteValue = [] (const std::vector<int>&, const juce::Identifier&) { return true; };
        context.isLivePeer = [] (const juce::Uuid&) { return true; };
        context.childOrder = childOrderOf;
        context.replaceOrderedChildren = true;

        for (auto _ : state)
        {
            state.PauseTiming();
            auto target = local.createCopy();
            std::vector<int> path;
            state.ResumeTiming();

            mergeTreeInto (target, remote, context, path);
            benchmark::DoNotOptimize (target);
        }
    }

    // One local edit of a full room's map as the synchroniser handles it (counted, kept in its copy of what the
    // peers hold, checked against the size peers accept, sent to one peer). Argument 0: a pad's note; 1: a pad
    // added and removed again (two edits); 2: a pad's note while the map is within 1000 bytes of that size (a
    // text fills it), so that the map is counted exactly every few dozen edits.
    void BM_LocalEditOfFullSessionMap (benchmark::State& state)
    {
        const auto kind = state.range (0);
        sync_test::TestRoom room;
        auto& peer = room.addPeer (sync_test::uuidNumber (1));
        auto& other = room.addPeer (sync_test::uuidNumber (2));

        peer.sync->applyingRemoteChanges = true;
        peer.tree.copyPropertiesAndChildrenFrom (makeSessionMap(), nullptr);

        if (kind == 2)
        {
            const auto bytes = peer.sync->countFullStateBytes();
            const auto fill = (int) (ValueTreeSynchroniser::maxStateBytes - bytes) - 1000;
            peer.tree.setProperty ("fill", juce::String::repeatedString ("x", fill), nullptr);
        }

        peer.sync->applyingRemoteChanges = false;
        peer.met.push_back (other.uuid);

        auto group = peer.tree.getChild (3).getChild (0);
        int note = 0;

        for (auto _ : state)
        {
            if (kind == 1)
            {
                group.appendChild (juce::ValueTree ("PAD").setProperty ("padId", "99", nullptr), nullptr);
                group.removeChild (group.getNumChildren() - 1, nullptr);
            }
            else
            {
                group.getChild (5).setProperty ("note", ++note % 128, nullptr);
            }

            room.inFlight.clear();
        }

        if (peer.sync->getNumRefusedEdits() != 0)
            state.SkipWithError ("an edit was refused");

        state.counters["full_state_bytes"] = (double) peer.sync->countFullStateBytes();
    }

    // One full-state exchange among the room's peers: every peer sends its full state to every other once
    double fullStateExchangeBytes (sync_test::TestPeer& peer)
    {
        const juce::MemoryBlock blob (peer.sync->countFullStateBytes());
        const ValueTreeSyncMessage message (peer.sync->getId(), peer.sync->getClock(), blob, false);
        return (double) message.toBytes().getSize() * peersInRoom * (peersInRoom - 1);
    }

    // 100 edits made concurrently on three peers (no message arrives before all are made), then delivered,
    // then digest rounds until every peer holds the same map. Argument 0: every edit touches its own pad;
    // 1: the edits fall on 10 pads, so that peers collide on the same property. The bytes sent are also given
    // as a ratio to one full-state exchange among the three.
    void BM_ConvergenceOfConcurrentEdits (benchmark::State& state)
    {
        const bool colliding = state.range (0) != 0;
        double rounds = 0, bytes = 0, messages = 0, processingMs = 0, exchangeBytes = 0;

        for (auto _ : state)
        {
            state.PauseTiming();
            sync_test::TestRoom room;

            for (int i = 0; i < peersInRoom; ++i)
                room.addPeer (sync_test::uuidNumber (i + 1)).sync->childOrder = childOrderOf;

            auto& first = *room.peers.front();
            first.sync->applyingRemoteChanges = true;
            first.tree.copyPropertiesAndChildrenFrom (makeSessionMap(), nullptr);
            first.sync->applyingRemoteChanges = false;

            room.connectAll();
            room.deliverAll();
            exchangeBytes = fullStateExchangeBytes (first);
            room.bytesSent = 0;
            room.messagesSent = 0;

            for (int e = 0; e < concurrentEdits; ++e)
            {
                auto& peer = *room.peers[(size_t) (e % peersInRoom)];
                const auto padIndex = colliding ? (e * 7) % 10 : e;
                auto pad = peer.tree.getChild (padIndex % pluginsPerRoom).getChild (0).getChild (padIndex / pluginsPerRoom);
                pad.setProperty ("note", e, nullptr);
            }

            state.ResumeTiming();
            const auto start = std::chrono::steady_clock::now();

            room.deliverAll();
            int round = 0;

            while (! room.allSameDigest() && round < 50)
            {
                room.digestRound();
                ++round;
            }

            processingMs += std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();

            if (! room.allSameDigest())
                state.SkipWithError ("the peers did not converge");

            rounds += round;
            bytes += (double) room.bytesSent;
            messages += room.messagesSent;

            state.PauseTiming();
            room.peers.clear();
            state.ResumeTiming();
        }

        const auto n = (double) state.iterations();
        state.counters["digest_rounds"] = rounds / n;
        state.counters["converged_after_ms"] = rounds / n * ValueTreeSynchroniser::digestIntervalMs + processingMs / n;
        state.counters["bytes_sent"] = bytes / n;
        state.counters["messages_sent"] = messages / n;
        state.counters["full_state_exchange_bytes"] = exchangeBytes;
        state.counters["bytes_per_exchange"] = bytes / n / exchangeBytes;
    }
}

BENCHMARK (BM_DigestOfFullSessionMap)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_MergeOfFullSessionMap)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_LocalEditOfFullSessionMap)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ConvergenceOfConcurrentEdits)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (5);
