#include "../gd_networking/SyncTestRoom.h"
#include "NodeTestSupport.h"

#include <gd_touchfield/CanonicalOrder.h>

#include <gtest/gtest.h>

using namespace session_test;
using gd_touchfield::canonicalise;
using gd_touchfield::isCanonicalDeep;
using sync_test::SentMessage;
using sync_test::TestPeer;
using sync_test::TestRoom;
using sync_test::uuidNumber;

namespace
{
    /** A session map whose sorted child lists are out of canonical order: CLOCK belongs before TOUCHFIELD,
        the PLUGINs go by pluginId. The notes of the pipeline play in the order written and must stay so.
    */
    juce::ValueTree outOfOrderMap()
    {
        auto map = mapNode (ids::MAP);
        auto touchField = mapNode (ids::TOUCHFIELD);
        map.appendChild (touchField, nullptr);
        map.appendChild (mapNode (ids::CLOCK, { { ids::bpm, 120.0 } }), nullptr);

        for (const auto id : { 2, 0, 1 })
            touchField.appendChild (mapNode (ids::PLUGIN, { { ids::pluginId, id } }), nullptr);

        auto pipeline = mapNode (ids::PIPELINE, { { ids::pipelineId, 1 } });
        pipeline.appendChild (mapNode (ids::NOTE, { { ids::note, 40 } }), nullptr);
        pipeline.appendChild (mapNode (ids::NOTE, { { ids::note, 36 } }), nullptr);
        touchField.getChild (0).appendChild (pipeline, nullptr);
        return map;
    }

    juce::String pluginOrder (const juce::ValueTree& map)
    {
        juce::StringArray ids;

        for (const auto& plugin : map.getChildWithName (ids::TOUCHFIELD))
            ids.add (plugin[ids::pluginId].toString());

        return ids.joinIntoString (",");
    }

    juce::String noteOrder (const juce::ValueTree& map)
    {
        juce::StringArray notes;

        for (const auto& plugin : map.getChildWithName (ids::TOUCHFIELD))
            for (const auto& note : plugin.getChildWithName (ids::PIPELINE))
                notes.add (note[ids::note].toString());

        return notes.joinIntoString (",");
    }

    int fullStatesFrom (const TestRoom& room, const juce::Uuid& from)
    {
        return (int) std::count_if (room.inFlight.begin(), room.inFlight.end(), [&] (const SentMessage& m)
        {
            return m.kind == SentMessage::Kind::change && m.from == from && m.change.getSize() > 0 && m.change[0] == 2;
        });
    }

    struct MapListener : juce::ValueTree::Listener
    {
        int redirects = 0;
        int moves = 0;

        void valueTreeRedirected (juce::ValueTree&) override                   { ++redirects; }
        void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override  { ++moves; }
    };
}

TEST (SessionMapRedirect, aMapTakenOverWholeEndsInCanonicalOrderAndGoesOutOnceAsTheNewerState)
{
    struct Case
    {
        const char* name;
        bool fromPeer;              // else the owner puts it in place itself
        bool inOrder;
        int fullStatesSent;         // by the peer that takes it over
        bool clockTicked;
    };

    const Case cases[] = {
        { "a peer's state out of order", true, false, 1, true },
        { "a peer's state in order", true, true, 0, false },
        { "the owner's tree out of order", false, false, 1, true },
        { "the owner's tree in order", false, true, 1, false },
    };

    // The session's own rule for which child lists are sorted, and how
    RecordingProcessor session;
    const auto childOrder = [&session] (const juce::ValueTree& node) { return session.getChildOrder (node); };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TestRoom room;
        // The taker has the smaller uuid: as the leader it would send the state on after any collision anyway
        auto& sender = room.addPeer (uuidNumber (2));
        auto& taker = room.addPeer (uuidNumber (1));
        sender.sync->childOrder = childOrder;
        taker.sync->childOrder = childOrder;

        auto state = outOfOrderMap();

        if (c.inOrder)
            canonicalise (state, nullptr);

        MapListener listener;
        taker.tree.addListener (&listener);

        if (c.fromPeer)
        {
            // Content loaded as from a saved state, not counted; the taker meets it with an empty map
            sender.sync->applyingRemoteChanges = true;
            sender.tree.copyPropertiesAndChildrenFrom (state, nullptr);
            sender.sync->applyingRemoteChanges = false;

            room.connect (sender, taker);
            ASSERT_EQ (room.inFlight.size(), 1u);
            room.deliver (room.inFlight.front());
            room.inFlight.pop_front();

            // The listeners of the map saw one redirect to the ordered map, and no move after it
            EXPECT_EQ (listener.redirects, 1);
            EXPECT_EQ (listener.moves, 0);
        }
        else
        {
            room.connect (sender, taker);
            taker.tree = state;
        }

        taker.tree.removeListener (&listener);

        EXPECT_TRUE (isCanonicalDeep (taker.tree));
        EXPECT_EQ (pluginOrder (taker.tree), "0,1,2");
        EXPECT_EQ (taker.tree.getChild (0).getType(), ids::CLOCK);
        EXPECT_EQ (noteOrder (taker.tree), "40,36") << "a pipeline keeps its playing order";

        EXPECT_EQ (fullStatesFrom (room, taker.uuid), c.fullStatesSent);
        EXPECT_EQ (gd_networking::getClockEntry (taker.sync->getClock(), taker.uuid), c.clockTicked ? 1 : 0);

        // Everyone takes the ordered map, and nothing goes back and forth after it
        ASSERT_TRUE (room.deliverAll (16));
        EXPECT_TRUE (isCanonicalDeep (sender.tree));
        EXPECT_EQ (sender.digest(), taker.digest());

        ASSERT_TRUE (room.digestRound());
        ASSERT_TRUE (room.digestRound());
        EXPECT_EQ (room.inFlight.size(), 0u);
        EXPECT_EQ (sender.digest(), taker.digest());
    }
}
