/*
 * Drives rooms of in-process synchronisers through seeded random runs and compares the resulting
 * trees. A Trial fills the first peer, connects the room, interleaves edits with lossy deliveries,
 * and keeps its own record of what has to survive: items added, items excused, and each owner's
 * pipeline. runTrials then runs loss-free digest rounds until the trees agree, checks them against
 * that record, and checks that the room falls quiet. The record is compared after the trees have
 * become equal, so the order of those steps matters. ListTrial asks a narrower question over links
 * that keep their order: whether values stay with their children.
 */
#include "SyncTestRoom.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <set>

using namespace gd_networking;
using sync_test::SentMessage;
using sync_test::TestPeer;
using sync_test::TestRoom;
using sync_test::uuidNumber;

// Random edits on two or three in-process peers whose messages arrive in random order, some lost and some
// twice, must end with every peer holding the same tree once the digests have run, and no item lost that was
// added and not removed (nor held only by a peer that forgot its map).

namespace
{
    // Orders by type name first, then by id as text, so the root runs ITEM, PIPELINE, PLUGIN,
    // TAGS. Text order puts "02-10" before "02-2". PIPELINE and TAGS carry no id, which is enough
    // because the trial makes one of each.
    bool sortsBefore (const juce::ValueTree& a, const juce::ValueTree& b)
    {
        if (a.getType() != b.getType())
            return a.getType().toString() < b.getType().toString();

        return a["id"].toString() < b["id"].toString();
    }

    // The session map's kinds of child order, in small: a sorted root, an ordered pipeline, unordered tags
    ChildOrder childOrderOf (const juce::ValueTree& node)
    {
        // Node types not named below, TAGS and ITEM among them, keep ChildOrder's default.
        ChildOrder order;

        if (node.hasType ("MAP"))
        {
            order.mode = ChildOrder::sorted;
            order.compare = sortsBefore;
        }
        else if (node.hasType ("PIPELINE") || node.hasType ("TOUCH"))
        {
            order.mode = ChildOrder::ordered;
        }

        return order;
    }

    // Filled by position in the tests, so the order of the fields matters: { 2, 40, 0.1, 0.05 } is
    // two peers, 40 edits, a tenth of the messages dropped and a twentieth of the rest repeated.
    struct Scenario
    {
        int numPeers;
        int numEdits;
        // Applies to the edit phase; the digest rounds that follow deliver without loss.
        double dropRate;
        double duplicateRate;

        // The chance, before each edit, that a peer leaves the room, forgets its map and clocks and comes back
        double rejoinRate = 0;

        // Every peer owns a PLUGIN (its "peerUuid") whose pad's TOUCH pipeline only it edits
        bool ownedPipelines = false;
    };

    // One run of a scenario. All its choices come from one generator, so on the same build a seed
    // that failed replays the same edits and deliveries.
    class Trial
    {
    public:
        Trial (const Scenario& s, unsigned seed) : scenario (s), rng (seed)
        {
            // Each peer gets its child order before any content reaches its tree.
            for (int i = 0; i < scenario.numPeers; ++i)
                room.addPeer (uuidNumber (i + 1)).sync->childOrder = childOrderOf;

            auto& first = *room.peers.front();
            // The start content is made on one peer with this flag raised, and the flag comes down
            // before the room is connected. The other peers get the content through connectAll,
            // not as edits.
            first.sync->applyingRemoteChanges = true;
            first.tree.setProperty ("tempo", 120, nullptr);
            // PIPELINE and TAGS are appended in the order sortsBefore gives them, since addItem
            // and addOwnedPlugin look for their insertion point in a root that is already sorted.
            first.tree.appendChild (juce::ValueTree ("PIPELINE"), nullptr);
            first.tree.appendChild (juce::ValueTree ("TAGS"), nullptr);

            for (int i = 0; i < 3; ++i)
                addItem (first, "start-" + juce::String (i));

            // The first peer makes the PLUGINs for all owners, so each owner finds its pipeline in
            // place when the random edits begin.
            if (scenario.ownedPipelines)
                for (auto& owner : room.peers)
                    addOwnedPlugin (first, *owner);

            first.sync->applyingRemoteChanges = false;

            room.connectAll();
            // Reliable delivery here gives the random edits a common starting tree. EXPECT is used
            // because googletest's ASSERT macros cannot be used in a constructor.
            EXPECT_TRUE (room.deliverAll());
        }

        // Edits interleaved with deliveries in random order; then whatever is left arrives the same way
        void runEdits()
        {
            int editsLeft = scenario.numEdits;

            // With edits left and messages waiting, a coin toss picks the next step. An empty
            // queue forces an edit and a spent edit budget forces a delivery, so
            // deliverOneAtRandom is not called on an empty queue.
            while (editsLeft > 0 || ! room.inFlight.empty())
            {
                // Rolled on each pass while edits remain, including passes that then deliver a
                // message. A rate of 0 draws no random number, and no peer leaves once the edits
                // are spent.
                if (editsLeft > 0 && scenario.rejoinRate > 0 && chance (scenario.rejoinRate))
                    rejoin (*room.peers[(size_t) pick ((int) room.peers.size())]);

                if (editsLeft > 0 && (room.inFlight.empty() || chance (0.5)))
                {
                    // An edit that finds nothing to change still uses up one of the budget.
                    editRandomly (*room.peers[(size_t) pick ((int) room.peers.size())]);
                    --editsLeft;
                }
                else
                {
                    deliverOneAtRandom();
                }

                // Peers that kept answering one another would never empty the queue; the cap turns
                // that into a failure instead of a hang.
                if (room.messagesDelivered > maxMessagesPerTrial)
                {
                    ADD_FAILURE() << "the edit phase did not settle";
                    return;
                }
            }
        }

        // Digest rounds with every message arriving, until all trees hash the same; the rounds it took
        int runDigestRoundsUntilEqual (int maxRounds)
        {
            // The trees are compared before the first round and again after each one, so 0 means
            // the edit phase alone was enough. With maxRounds 8 the last comparison that counts
            // follows the eighth round. A round that does not finish delivering also gives -1.
            for (int round = 0; round <= maxRounds; ++round)
            {
                if (room.allSameDigest())
                    return round;

                if (! room.digestRound())
                    return -1;
            }

            return -1;
        }

        // An item added and not removed that a peer's tree lacks, or nothing
        juce::String findLostItem() const
        {
            // An id in itemsGone is excused on every peer, even if a concurrent edit elsewhere
            // kept the item alive. Start items are not in itemsAdded, so they are not looked for.
            for (const auto& itemId : itemsAdded)
                if (itemsGone.count (itemId) == 0)
                    for (auto& peer : room.peers)
                        if (! peer->tree.getChildWithProperty ("id", itemId).isValid())
                            return itemId + " is missing from " + peer->tree.toXmlString();

            return {};
        }

        bool allSameClock() const
        {
            // Comparing each peer with the first is enough, as equality carries over between them.
            // Equal trees do not imply equal clocks, so runTrials checks both.
            return std::all_of (room.peers.begin(), room.peers.end(), [this] (auto& peer)
            {
                return compareVectorClocks (peer->sync->getClock(), room.peers.front()->sync->getClock()) == ClockOrder::equal;
            });
        }

        // A PLUGIN whose pipeline differs from what its owner last made of it, or nothing
        juce::String findOwnersEditUndone() const
        {
            // An owner without an entry is not checked. That is the state after its rejoin, until
            // it next edits its own pipeline.
            for (const auto& [owner, made] : ownersPipelines)
                for (auto& peer : room.peers)
                    if (const auto held = stampsOf (touchOf (*peer, owner)); held != made)
                        return "the pipeline of " + owner.toString().getLastCharacters (2) + " reads [" + held
                               + "] at " + peer->uuid.toString().getLastCharacters (2) + ", its owner made [" + made + "]";

            return {};
        }

        // Public because runTrials runs further digest rounds on it and reads its message counter.
        TestRoom room;

    private:
        static constexpr int maxMessagesPerTrial = 200000;

        void addOwnedPlugin (TestPeer& peer, TestPeer& owner)
        {
            juce::ValueTree plugin ("PLUGIN");
            // The id gives the PLUGIN its place in the sorted root. It is distinct as long as the
            // last two characters of the peers' uuids are.
            plugin.setProperty ("id", "plugin-" + owner.uuid.toString().getLastCharacters (2), nullptr);
            plugin.setProperty ("peerUuid", owner.uuid.toString(), nullptr);
            juce::ValueTree pad ("PAD");
            pad.setProperty ("widgetId", 1, nullptr);
            pad.appendChild (juce::ValueTree ("TOUCH").setProperty ("pipelineId", 1, nullptr), nullptr);
            plugin.appendChild (pad, nullptr);

            int index = 0;

            // The root is kept sorted by whoever inserts. After three start items and PIPELINE,
            // the first PLUGIN goes to index 4, ahead of TAGS.
            while (index < peer.tree.getNumChildren() && sortsBefore (peer.tree.getChild (index), plugin))
                ++index;

            peer.tree.addChild (plugin, index, nullptr);
            // An empty entry says that the owner holds an empty pipeline, which is checked; a
            // missing entry is not.
            ownersPipelines[owner.uuid] = {};
        }

        static juce::ValueTree touchOf (const TestPeer& peer, const juce::Uuid& owner)
        {
            // Parsed uuids are compared, not their text. A PLUGIN without a PAD or TOUCH yields an
            // invalid tree, because looking up a child of an invalid ValueTree gives another
            // invalid one.
            for (const auto& child : peer.tree)
                if (child.hasType ("PLUGIN") && juce::Uuid (child["peerUuid"].toString()) == owner)
                    return child.getChildWithName ("PAD").getChildWithName ("TOUCH");

            return {};
        }

        // The pipeline's nodes by the stamp each got when it was made
        static juce::String stampsOf (const juce::ValueTree& touch)
        {
            juce::StringArray stamps;

            for (const auto& child : touch)
                stamps.add (child["nodeId"].toString());

            // Nodes stamped 4 and 7 read "4 7", so a move shows as well as an insertion or a loss.
            // A missing pipeline gets its own text, or it would pass for one its owner had
            // emptied.
            return touch.isValid() ? stamps.joinIntoString (" ") : "no pipeline";
        }

        // The owner edits its own pipeline, or a peer sets a value on anyone's PLUGIN
        void editOwnedPipeline (TestPeer& peer)
        {
            auto touch = touchOf (peer, peer.uuid);

            // A peer without its own PLUGIN has nothing to edit, and leaving here keeps
            // ownersPipelines as it was.
            if (! touch.isValid())
                return;

            const auto size = touch.getNumChildren();

            // Of seven equal draws, two insert a node, one removes a node, one may clear the list,
            // one moves a node, and two set a value on some peer's PLUGIN.
            switch (pick (7))
            {
                case 0:
                case 1:
                    // The counter is shared by all peers of the trial, so no two nodes get the
                    // same stamp. pick (size + 1) includes the position after the last child.
                    touch.addChild (juce::ValueTree (pick (2) == 0 ? "NOTE" : "QUANTIZER").setProperty ("nodeId", ++itemsMade, nullptr),
                                    pick (size + 1), nullptr);
                    break;

                case 2:
                    if (size > 0)
                        touch.removeChild (pick (size), nullptr);
                    break;

                case 3:
                    if (size > 0 && chance (0.3))
                        touch.removeAllChildren (nullptr);
                    break;

                case 4:
                    // Both picks may give the same index, in which case nothing moves.
                    if (size >= 2)
                        touch.moveChild (pick (size), pick (size), nullptr);
                    break;

                default:
                {
                    auto& owner = *room.peers[(size_t) pick ((int) room.peers.size())];

                    // Two steps up from TOUCH, past PAD, is the PLUGIN. Its "gain" changes beside
                    // the pipeline, possibly while the owner edits the pipeline, and must not cost
                    // the owner that work.
                    if (auto other = touchOf (peer, owner.uuid); other.isValid())
                        other.getParent().getParent().setProperty ("gain", pick (1000), nullptr);

                    // The pipeline itself is unchanged, so the record below is skipped.
                    return;
                }
            }

            // Recorded from the owner's own tree straight after its edit. After a rejoin, this is
            // what puts the owner back among those checked.
            ownersPipelines[peer.uuid] = stampsOf (touch);
        }

        // What only the leaving peer held is gone with its map
        void rejoin (TestPeer& leaving)
        {
            // An item counts as gone if no other peer's tree holds it at this moment, even if a
            // message carrying it is still in flight. Without this, findLostItem would report
            // items that left along with their maker.
            for (const auto& itemId : itemsAdded)
                if (std::none_of (room.peers.begin(), room.peers.end(), [&] (auto& other)
                    {
                        return other.get() != &leaving && other->tree.getChildWithProperty ("id", itemId).isValid();
                    }))
                    itemsGone.insert (itemId);

            // and what it made of its pipeline is what the room still holds of it
            ownersPipelines.erase (leaving.uuid);
            // The record is brought up to date first, because it depends on what the others held
            // before the peer came back.
            room.rejoin (leaving);
        }

        // The draw lies in [0, 1), so a rate of 0 never comes true.
        bool chance (double p)          { return std::uniform_real_distribution<double> (0.0, 1.0) (rng) < p; }
        // Gives 0 to n - 1. n must be at least 1, which is why callers test for empty lists first.
        int pick (int n)                { return std::uniform_int_distribution<int> (0, n - 1) (rng); }

        void deliverOneAtRandom()
        {
            const auto index = (size_t) pick ((int) room.inFlight.size());
            // Copied, because the next line erases the entry it comes from.
            const auto message = room.inFlight[index];
            room.inFlight.erase (room.inFlight.begin() + (std::ptrdiff_t) index);

            // The message has already left the queue, so returning here loses it for good; the
            // digests have to make up for it.
            if (chance (scenario.dropRate))
                return;

            // The copy goes back before delivery and is drawn again later, when it may be dropped
            // or repeated in its turn. With rates 0.1 and 0.05, 0.9 * 0.05 = 4.5% of draws leave a
            // copy behind.
            if (chance (scenario.duplicateRate))
                room.inFlight.push_back (message);

            room.deliver (message);
        }

        // Inserts at the sorted place, or at index 0 of an empty tree. It does not touch
        // itemsAdded; a caller that wants the item tracked adds it there.
        static void addItem (TestPeer& peer, const juce::String& itemId)
        {
            juce::ValueTree item ("ITEM");
            item.setProperty ("id", itemId, nullptr);
            item.setProperty ("value", 0, nullptr);

            int index = 0;

            while (index < peer.tree.getNumChildren() && sortsBefore (peer.tree.getChild (index), item))
                ++index;

            peer.tree.addChild (item, index, nullptr);
        }

        std::vector<juce::ValueTree> itemsOf (TestPeer& peer)
        {
            // A ValueTree is a handle to a shared node, so setting a property on an entry of this
            // list edits the peer's own tree.
            std::vector<juce::ValueTree> items;

            for (const auto& child : peer.tree)
                if (child.hasType ("ITEM"))
                    items.push_back (child);

            return items;
        }

        void editRandomly (TestPeer& peer)
        {
            if (scenario.ownedPipelines && chance (0.5))
            {
                editOwnedPipeline (peer);
                return;
            }

            auto pipeline = peer.tree.getChildWithName ("PIPELINE");
            auto items = itemsOf (peer);
            const auto value = pick (1000);

            // Out of twelve: three set an item's value, one sets the tempo, two add an item, one
            // removes one, three work on the pipeline and two on the tags.
            switch (pick (12))
            {
                case 0:
                case 1:
                case 2:
                    if (! items.empty())
                        items[(size_t) pick ((int) items.size())].setProperty ("value", value, nullptr);
                    break;

                case 3:
                    // Every peer writes this same root property, so concurrent edits collide on
                    // it.
                    peer.tree.setProperty ("tempo", 60 + value, nullptr);
                    break;

                case 4:
                case 5:
                {
                    // Peer suffix plus a counter shared by the trial, such as "02-7". An id is not
                    // used twice, so an entry in itemsGone cannot excuse a later item.
                    const auto itemId = peer.uuid.toString().getLastCharacters (2) + "-" + juce::String (++itemsMade);
                    addItem (peer, itemId);
                    itemsAdded.insert (itemId);
                    break;
                }

                case 6:
                    if (! items.empty())
                    {
                        const auto item = items[(size_t) pick ((int) items.size())];
                        // Start items can be drawn here too; their entry has no effect, as
                        // itemsAdded does not list them.
                        itemsGone.insert (item["id"].toString());
                        peer.tree.removeChild (item, nullptr);
                    }
                    break;

                case 7:
                    // The child is looked up afresh for each edit and may be absent, for instance
                    // on a peer that has forgotten its map.
                    if (pipeline.isValid())
                        pipeline.appendChild (juce::ValueTree ("NODE").setProperty ("n", value, nullptr), nullptr);
                    break;

                case 8:
                    if (pipeline.isValid() && pipeline.getNumChildren() >= 2)
                        pipeline.moveChild (pick (pipeline.getNumChildren()), pick (pipeline.getNumChildren()), nullptr);
                    break;

                case 9:
                    // Sets a value on a child of an ordered list that other peers may be
                    // reordering at the same time.
                    if (pipeline.isValid() && pipeline.getNumChildren() > 0)
                        pipeline.getChild (pick (pipeline.getNumChildren())).setProperty ("gain", value, nullptr);
                    break;

                default:
                    if (auto tags = peer.tree.getChildWithName ("TAGS"); tags.isValid())
                    {
                        // Removal needs more than two tags and then a 0.3 chance, so the list
                        // tends to grow. Names come from twenty values, 137 giving "t17", so equal
                        // tags occur.
                        if (tags.getNumChildren() > 2 && chance (0.3))
                            tags.removeChild (pick (tags.getNumChildren()), nullptr);
                        else
                            tags.appendChild (juce::ValueTree ("TAG").setProperty ("name", "t" + juce::String (value % 20), nullptr), nullptr);
                    }
                    break;
            }
        }

        Scenario scenario;
        std::mt19937 rng;
        // Numbers both items and pipeline nodes, across all peers.
        int itemsMade = 0;
        // Ids are not taken out of either set during a trial.
        std::set<juce::String> itemsAdded, itemsGone;

        // What each owner last made of its pipeline, by its nodes' stamps
        std::map<juce::Uuid, juce::String> ownersPipelines;
    };

    struct Outcome
    {
        // Covers the trials that converged; the others have already failed the test in runTrials.
        int worstRounds = 0;
        double meanRounds = 0;
    };

    Outcome runTrials (const Scenario& scenario, unsigned firstSeed, int numTrials, int maxRounds)
    {
        Outcome outcome;
        int total = 0;

        for (int t = 0; t < numTrials; ++t)
        {
            // Seeds run on from firstSeed, 1000 to 1149 for 150 trials, and each failure message
            // names its own.
            const auto seed = firstSeed + (unsigned) t;
            Trial trial (scenario, seed);
            trial.runEdits();

            const auto rounds = trial.runDigestRoundsUntilEqual (maxRounds);
            EXPECT_GE (rounds, 0) << "seed " << seed << " did not converge within " << maxRounds << " digest rounds";

            // The checks below presume equal trees and would only add noise to the failure already
            // reported.
            if (rounds < 0)
                continue;

            const auto lost = trial.findLostItem();
            EXPECT_TRUE (lost.isEmpty()) << "seed " << seed << ": " << lost;

            const auto undone = trial.findOwnersEditUndone();
            EXPECT_TRUE (undone.isEmpty()) << "seed " << seed << ": " << undone;

            // and it stays converged; once the clocks agree as well (a peer whose clock lags asks after three
            // digests), nothing is sent but the digests
            for (int extra = 0; extra < 3; ++extra)
                EXPECT_TRUE (trial.room.digestRound() && trial.room.allSameDigest()) << "seed " << seed;

            // Clocks may trail behind equal trees. The rounds allowed are three times the
            // mismatches a peer waits for before it asks, and the trees must stay equal
            // throughout.
            for (int extra = 0; extra < 3 * ValueTreeSynchroniser::digestMismatchesBeforeRequest && ! trial.allSameClock(); ++extra)
                EXPECT_TRUE (trial.room.digestRound() && trial.room.allSameDigest()) << "seed " << seed;

            EXPECT_TRUE (trial.allSameClock()) << "seed " << seed;

            // Taken once the clocks agree, as a lagging peer's request and its answer would
            // otherwise be counted.
            const auto sentBefore = trial.room.messagesSent;

            for (int extra = 0; extra < 3; ++extra)
                EXPECT_TRUE (trial.room.digestRound() && trial.room.allSameDigest()) << "seed " << seed;

            // Each round, every peer sends one digest to every other: with three peers, 3 * 3 * 2
            // = 18 messages. A single request or state on top breaks the equality.
            EXPECT_EQ (trial.room.messagesSent - sentBefore, 3 * scenario.numPeers * (scenario.numPeers - 1)) << "seed " << seed;

            outcome.worstRounds = std::max (outcome.worstRounds, rounds);
            total += rounds;
        }

        outcome.meanRounds = (double) total / numTrials;
        return outcome;
    }

    // The bound the trials hold to: digests need three mismatches in a row before a peer with a concurrent
    // clock asks, and a merge can leave a third peer one more exchange behind
    constexpr int digestRoundBound = 8;
}

TEST (ValueTreeSyncConvergence, twoPeersWithLossyReorderedDeliveryConvergeAfterTheDigests)
{
    const auto outcome = runTrials ({ 2, 40, 0.1, 0.05 }, 1000, 150, digestRoundBound);

    std::cout << "two peers: worst " << outcome.worstRounds << " digest rounds, mean " << outcome.meanRounds << std::endl;
    EXPECT_LE (outcome.worstRounds, digestRoundBound);
}

TEST (ValueTreeSyncConvergence, threePeersWithLossyReorderedDeliveryConvergeAfterTheDigests)
{
    const auto outcome = runTrials ({ 3, 60, 0.1, 0.05 }, 5000, 150, digestRoundBound);

    std::cout << "three peers: worst " << outcome.worstRounds << " digest rounds, mean " << outcome.meanRounds << std::endl;
    EXPECT_LE (outcome.worstRounds, digestRoundBound);
}

TEST (ValueTreeSyncConvergence, peersThatLeaveForgetTheirMapAndComeBackLoseNoEditOfTheRoom)
{
    // The first scenario loses and repeats nothing, leaving the rejoins as the one disturbance;
    // the second adds a fourth peer and lossy delivery.
    for (const auto& scenario : { Scenario { 3, 80, 0, 0, 0.02 }, Scenario { 4, 80, 0.05, 0.05, 0.02 } })
    {
        const auto outcome = runTrials (scenario, 9000, 60, digestRoundBound);

        std::cout << scenario.numPeers << " peers coming back: worst " << outcome.worstRounds << " digest rounds, mean "
                  << outcome.meanRounds << std::endl;
        EXPECT_LE (outcome.worstRounds, digestRoundBound);
    }
}

TEST (ValueTreeSyncConvergence, ownersEditingTheirOwnPipelinesWhileOthersEditKeepWhatTheyMadeOnEveryPeer)
{
    // Two to four owners edit without rejoins, then three with them. In the last scenario, an
    // owner that came back is held to its pipeline again from its next own edit.
    for (const auto& scenario : { Scenario { 2, 60, 0.1, 0.05, 0, true }, Scenario { 3, 60, 0.1, 0.05, 0, true },
                                  Scenario { 4, 60, 0.1, 0.05, 0, true }, Scenario { 3, 80, 0.05, 0.05, 0.02, true } })
    {
        const auto outcome = runTrials (scenario, 13000, 100, digestRoundBound);

        std::cout << scenario.numPeers << " owners: worst " << outcome.worstRounds << " digest rounds, mean "
                  << outcome.meanRounds << std::endl;
        EXPECT_LE (outcome.worstRounds, digestRoundBound);
    }
}

TEST (ValueTreeSyncConvergence, reliableInOrderDeliveryOfOneSidedEditsNeedsNoDigest)
{
    // No digest round is run here, so the changes themselves have to bring the trees into line.
    TestRoom room;

    for (int i = 0; i < 3; ++i)
        room.addPeer (uuidNumber (i + 1)).sync->childOrder = childOrderOf;

    room.connectAll();
    auto& editor = *room.peers[1];

    for (int i = 0; i < 50; ++i)
    {
        juce::ValueTree item ("ITEM");
        // Padded to three digits so that appending keeps the root sorted as text: "010" follows
        // "002", whereas "10" would come before "2".
        item.setProperty ("id", juce::String (i).paddedLeft ('0', 3), nullptr);
        editor.tree.appendChild (item, nullptr);
        // The item is already in the tree, so this is a second edit on a child just inserted. All
        // hundred edits are made before the first delivery.
        item.setProperty ("value", i * 3, nullptr);
    }

    ASSERT_TRUE (room.deliverAll());
    EXPECT_TRUE (room.allSameDigest());
}

namespace
{
    // Three peers insert, remove, move and edit the children of one list at random, while their messages arrive
    // in random order between the links but in order on each link, as over TCP. Every value set names the child it
    // was set on: a change that lands on another child shows.
    class ListTrial
    {
    public:
        explicit ListTrial (unsigned seed) : rng (seed)
        {
            // No childOrderOf here, unlike in Trial: the peers keep the child order their
            // synchroniser starts with.
            for (int i = 0; i < 3; ++i)
                room.addPeer (uuidNumber (i + 1));

            auto& first = *room.peers.front();
            first.sync->applyingRemoteChanges = true;
            juce::ValueTree list ("LIST");
            first.tree.appendChild (list, nullptr);

            for (int i = 0; i < 4; ++i)
                list.appendChild (juce::ValueTree ("ITEM").setProperty ("id", "s" + juce::String (i), nullptr), nullptr);

            first.sync->applyingRemoteChanges = false;
            room.connectAll();
            EXPECT_TRUE (room.deliverAll());
        }

        void run (int numEdits)
        {
            while (numEdits > 0 || ! room.inFlight.empty())
            {
                // Two chances in five for an edit while messages wait, so edits are made on trees
                // that lag behind one another. Nothing is dropped or repeated.
                if (numEdits > 0 && (room.inFlight.empty() || pick (5) < 2))
                {
                    edit (*room.peers[(size_t) pick ((int) room.peers.size())]);
                    --numEdits;
                }
                else
                {
                    deliverOnRandomLink();
                }

                if (room.messagesDelivered > 200000)
                {
                    ADD_FAILURE() << "the edits did not settle";
                    return;
                }
            }

            // Forty rounds are generous because speed is not under test here. A failed ASSERT
            // leaves run alone; the caller still goes on to look for misplaced values.
            for (int round = 0; round < 40 && ! room.allSameDigest(); ++round)
                ASSERT_TRUE (room.digestRound());

            EXPECT_TRUE (room.allSameDigest());
        }

        // A peer's tree holding a value on a child it was not set on, or nothing
        juce::String findMisplacedValue() const
        {
            for (auto& peer : room.peers)
                for (const auto& item : peer->tree.getChildWithName ("LIST"))
                    if (item.hasProperty ("v") && ! item["v"].toString().startsWith (item["id"].toString() + ":"))
                        return peer->tree.toXmlString();

            return {};
        }

        TestRoom room;

    private:
        int pick (int n)    { return std::uniform_int_distribution<int> (0, n - 1) (rng); }

        void edit (TestPeer& peer)
        {
            auto list = peer.tree.getChildWithName ("LIST");
            const auto size = list.getNumChildren();

            // Half of the draws set a value; inserting, removing and moving take a sixth each.
            switch (pick (6))
            {
                case 0:
                    list.addChild (juce::ValueTree ("ITEM").setProperty ("id", "n" + juce::String (++made), nullptr),
                                   pick (size + 1), nullptr);
                    break;

                case 1:
                    // A peer does not remove the last child it sees, which leaves something to set
                    // values on.
                    if (size > 1)
                        list.removeChild (pick (size), nullptr);
                    break;

                case 2:
                    if (size > 1)
                        list.moveChild (pick (size), pick (size), nullptr);
                    break;

                default:
                    if (size > 0)
                    {
                        auto item = list.getChild (pick (size));
                        // The id is read from the very child being written, so a value that later
                        // sits under another id was applied to the wrong child.
                        item.setProperty ("v", item["id"].toString() + ":" + juce::String (++made), nullptr);
                    }
                    break;
            }
        }

        // The oldest message of a link picked at random
        void deliverOnRandomLink()
        {
            // Picking a message rather than a link favours links with more waiting. The search
            // finds at least the picked message itself, so first is valid.
            const auto& picked = room.inFlight[(size_t) pick ((int) room.inFlight.size())];
            const auto first = std::find_if (room.inFlight.begin(), room.inFlight.end(), [&] (const SentMessage& m)
            {
                return m.from == picked.from && m.to == picked.to;
            });

            // Copied before the erase, which also ends the life of the picked reference.
            const auto message = *first;
            room.inFlight.erase (first);
            room.deliver (message);
        }

        std::mt19937 rng;
        int made = 0;
    };
}

TEST (ValueTreeSyncConvergence, childEditsRacingOnThreePeersOverOrderedLinksLandOnTheChildrenTheyWereMadeFor)
{
    for (unsigned seed = 1; seed <= 300; ++seed)
    {
        // Adds the seed to failures raised inside ListTrial as well, whose own messages do not
        // carry it.
        SCOPED_TRACE ("seed " + std::to_string (seed));
        ListTrial trial (seed);
        trial.run (30);

        const auto misplaced = trial.findMisplacedValue();
        ASSERT_TRUE (misplaced.isEmpty()) << misplaced;
    }
}
