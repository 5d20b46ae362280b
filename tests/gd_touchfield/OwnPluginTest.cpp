// Our PLUGIN in the room's map: its pluginId, clashes settled by uuid, a PLUGIN that another peer removed or took,
// the PLUGINs of peers that left, the PLUGIN carried into another room, and the clock our edits go under after we
// left a room's map.

#include "OwnPluginTestSupport.h"

using namespace session_test;
using Processor = gd_touchfield::SystemicProcessor;

// Each case builds a room from a list of taken pluginIds and hands addOwnPlugin one PLUGIN, with
// or without a saved id. With 0 and 5 taken, a saved 5 can't be kept, so the search starts from
// the bottom and gives 1; with 0 to 15 all taken there is no id left and ours stays -1.
TEST (OwnPluginTest, addOwnPluginTakesItsIdWhenFreeElseTheSmallestFreeOneAndNothingInAFullRoom)
{
    struct Case
    {
        const char* name;
        std::vector<int> present;
        // No value means that the PLUGIN gets no pluginId property at all, which differs from a
        // saved id of 0.
        std::optional<int> saved;
        int expected;
    };

    std::vector<int> all16;

    for (int i = 0; i < 16; ++i)
        all16.push_back (i);

    const std::vector<Case> cases {
        { "empty room", {}, std::nullopt, 0 },
        { "second instance", { 0 }, std::nullopt, 1 },
        { "a gap", { 0, 1, 3 }, std::nullopt, 2 },
        { "saved id free", { 0, 1 }, 5, 5 },
        { "saved id taken", { 0, 5 }, 5, 1 },
        { "full room", all16, std::nullopt, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LogCapture log;
        PluginSession session;
        auto touchfield = mapNode (ids::TOUCHFIELD);

        // One owner per id, from sixteen bytes of 0x10 for id 0 up to 0x1f for id 15, so no two
        // PLUGINs in the room share an owner and pluginIdsOf tells them from ours.
        for (const auto id : c.present)
            touchfield.appendChild (pluginOf (uuidOfBytes ((juce::uint8) (0x10 + id)), id), nullptr);

        // The TOUCHFIELD is filled before it joins the map, and it must be there before
        // addOwnPlugin runs, since the choice of an id depends on the PLUGINs already present.
        session.getMap().appendChild (touchfield, nullptr);

        auto plugin = mapNode (ids::PLUGIN);

        if (c.saved.has_value())
            plugin.setProperty (ids::pluginId, *c.saved, nullptr);

        session.addOwnPlugin (plugin);

        EXPECT_EQ (session.getPluginId(), c.expected);
        EXPECT_EQ (session.isRoomFull(), c.expected < 0);

        if (c.expected < 0)
        {
            // In a full room the refusal has to show in the map too: no PLUGIN under our uuid, not
            // even one without a usable id.
            EXPECT_TRUE (pluginIdsOf (session.touchfield(), session.getOwnUuid()).empty());
            EXPECT_TRUE (log.text().contains ("SystemicProcessor: the room is full (16 PLUGINs) -- not adding ours"));
        }
        else
        {
            EXPECT_EQ (pluginIdsOf (session.touchfield(), session.getOwnUuid()), std::vector<int> { c.expected });
        }
    }
}

// The session decides only for its own PLUGIN. Ids 0 and 1 are both in use after the merge, so
// when ours has the smaller uuid it goes to 2, the smallest free one; when ours is greater nothing
// changes here.
TEST (OwnPluginTest, aClashOverOnePluginIdMovesTheSmallerUuidAndTheGreaterKeepsIt)
{
    for (const auto& other : { greatest, smallest })
    {
        const auto weMove = other == greatest;
        SCOPED_TRACE (weMove ? "the other uuid is greater" : "the other uuid is smaller");
        LogCapture log;
        PluginSession session;
        session.establishAlone();
        ASSERT_EQ (session.getPluginId(), 0);
        // The other owner has to be listed as met: an owner that isn't in this list is one we
        // can't see, and a PLUGIN under such an owner is handled differently, as a later test
        // shows.
        session.metPeers = { { other, "TAVO", true } };

        // The room's map merged another instance's PLUGIN under our id, beside a PLUGIN 1
        session.remoteEdit ([&]
        {
            session.touchfield().appendChild (pluginOf (uuidOfBytes (0x40), 1), nullptr);
            session.touchfield().appendChild (pluginOf (other, 0), nullptr);
        });

        // The edit only changes the tree; the outcome is read after the message loop has had time
        // to run whatever the session does about it.
        tavo_test::runMessageLoopFor (300);

        EXPECT_EQ (session.getPluginId(), weMove ? 2 : 0);
        EXPECT_EQ (pluginIdsOf (session.touchfield(), session.getOwnUuid()), std::vector<int> { weMove ? 2 : 0 });
        // The other PLUGIN stays at 0 in both cases. When ours is the greater uuid, both are still
        // at 0 at the end, because moving the other one is up to its own instance and not to us.
        EXPECT_EQ (pluginIdsOf (session.touchfield(), other), std::vector<int> { 0 });
        EXPECT_EQ (log.text().contains ("SystemicProcessor: pluginId 0 is also " + other.toString() + "'s -- moving ours to 2"), weMove);
    }
}

// 4294967296 is 2 to the power of 32, so cutting it down to its low 32 bits gives 0, which is our
// own id. Such a cut would make a clash out of nothing and move ours to another id. The same
// values are tried as text, as an int64 and as a double, since a juce::var converts each of them
// in its own way.
TEST (OwnPluginTest, aPeersPluginIdBeyondTheIntRangeIsNoClashWithOursAndTakesNoFreeId)
{
    // The graph reads such a pluginId as the nearest int: a PLUGIN there shares no id with ours at 0, whether
    // it is met in the room or there before we join
    const std::pair<const char*, juce::var> values[] {
        { "a long digit string", juce::var ("4294967296") },
        { "an int64", juce::var ((juce::int64) 1 << 32) },
        { "a double", juce::var (4294967296.0) },
        { "a negative double", juce::var (-1.0e300) },
    };

    for (const auto& [what, value] : values)
    {
        SCOPED_TRACE (what);

        {
            LogCapture log;
            PluginSession session;
            session.establishAlone();
            ASSERT_EQ (session.getPluginId(), 0);
            session.metPeers = { { greatest, "TAVO", true } };

            // The init-capture gives the lambda a copy under a plain name, because a structured
            // binding can't be captured directly before C++20.
            session.remoteEdit ([&, v = value]
            {
                // pluginOf takes an int, so the node is made with 0 first and the raw value is
                // then written over it with its own type.
                auto theirs = pluginOf (greatest, 0);
                theirs.setProperty (ids::pluginId, v, nullptr);
                session.touchfield().appendChild (theirs, nullptr);
            });

            tavo_test::runMessageLoopFor (300);

            EXPECT_EQ (session.getPluginId(), 0);
            EXPECT_EQ (pluginIdsOf (session.touchfield(), session.getOwnUuid()), std::vector<int> { 0 });
            EXPECT_FALSE (log.text().contains ("-- moving ours to"));
        }

        {
            // The second half covers the choice of an id instead of a clash: the odd PLUGIN is in
            // the map before ours is added, and 0 must still count as free.
            PluginSession session;
            auto touchfield = mapNode (ids::TOUCHFIELD);
            auto theirs = pluginOf (greatest, 0);
            theirs.setProperty (ids::pluginId, value, nullptr);
            touchfield.appendChild (theirs, nullptr);
            session.getMap().appendChild (touchfield, nullptr);

            session.addOwnPlugin (mapNode (ids::PLUGIN));

            EXPECT_EQ (session.getPluginId(), 0);
        }
    }
}

// Our uuid is random, so the cases surround it with uuids near both ends of the order. The
// greatest owner of a shared id keeps it; the others are sorted by uuid, and the first takes the
// first free id, the second the next one, and so on. Every instance can work this out alone from
// the same map and reach the same result.
TEST (OwnPluginTest, ownersThatMustLeaveASharedPluginIdTakeTheFreeIdsOfTheirRanks)
{
    // Instances that joined together all hold a PLUGIN 0: each one that must move takes the free id of its
    // place in uuid order among all that must move, so that they land apart instead of on one id together
    const auto below = [] (int n) { return juce::Uuid ("00000000000000000000000000000" + juce::String (n).paddedLeft ('0', 3)); };
    const auto above = [] (int n) { return juce::Uuid ("fffffffffffffffffffffffffffff" + juce::String (n).paddedLeft ('0', 3)); };
    // This owner's place relative to our random uuid isn't known, and it doesn't matter: it holds
    // id 1, which we never do at the start, and the only PLUGIN that ever shares 1 with it belongs
    // to a smaller uuid. So it stays at 1 in all cases and keeps that id from being free.
    const auto other = juce::Uuid ("80000000000000000000000000000001");

    struct Case
    {
        const char* what;
        std::vector<std::pair<juce::Uuid, int>> plugins;    // besides ours at 0 and the other owner's at 1
        int expected;
    };

    // In the second case five PLUGINs share 0 and above (2) keeps it. Those that move are below
    // (1), below (2), ours and above (1), in that order, and the free ids begin at 2, so ours,
    // third in line, gets 4. In the third case above (1) keeps 0 and the other owner keeps 1;
    // below (1), below (2) and ours move, and ours is third again although below (2) comes from
    // the clash over 1.
    const Case cases[] {
        { "alone under one greater",            { { above (1), 0 } },                                         2 },
        { "two below, two above",               { { below (1), 0 }, { below (2), 0 }, { above (1), 0 }, { above (2), 0 } }, 4 },
        { "a second clash counts as well",      { { below (1), 0 }, { above (1), 0 }, { below (2), 1 } },    4 },
        { "the greatest keeps its id",          { { below (1), 0 }, { below (2), 0 } },                       0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LogCapture log;
        PluginSession session;
        session.establishAlone();
        ASSERT_EQ (session.getPluginId(), 0);
        // The ranks worked out in the cases hold only if our random uuid lies between the two
        // groups, so these two checks stop the test when it doesn't.
        ASSERT_LT (below (9), session.getOwnUuid());
        ASSERT_LT (session.getOwnUuid(), above (1));

        session.metPeers = { { other, "TAVO", true } };

        for (const auto& [owner, id] : c.plugins)
            session.metPeers.push_back ({ owner, "TAVO", true });

        // All the PLUGINs are in the tree before the message loop runs again, so the ranks are
        // counted over the whole group and not over the first arrivals.
        session.remoteEdit ([&]
        {
            session.touchfield().appendChild (pluginOf (other, 1), nullptr);

            for (const auto& [owner, id] : c.plugins)
                session.touchfield().appendChild (pluginOf (owner, id), nullptr);
        });

        tavo_test::runMessageLoopFor (300);

        EXPECT_EQ (session.getPluginId(), c.expected);
        EXPECT_EQ (pluginIdsOf (session.touchfield(), session.getOwnUuid()), std::vector<int> { c.expected });

        // Only the end of the message is compared, because several owners can share our id and the
        // line names just one of them.
        if (c.expected != 0)
            EXPECT_TRUE (log.text().contains ("'s -- moving ours to " + juce::String (c.expected)));
    }
}

// The id that the session holds decides, not the one that the map shows. There is no clash here,
// as nobody else is at 0 or at 7, so this is a plain write back and not a move.
TEST (OwnPluginTest, aMapThatShowsOurPluginUnderAnotherIdGetsOursBack)
{
    // A change meant for another node, or a state that missed our move, gives our PLUGIN another pluginId: we
    // stay on ours, and the map shows it again
    LogCapture log;
    PluginSession session;
    session.establishAlone();
    ASSERT_EQ (session.getPluginId(), 0);
    session.metPeers = { { greatest, "TAVO", true } };

    session.remoteEdit ([&]
    {
        session.touchfield().appendChild (pluginOf (greatest, 1), nullptr);
        // Only the property in the tree changes; getPluginId must go on giving 0, and that is what
        // the map is put right from.
        session.findOwnPlugin().setProperty (ids::pluginId, 7, nullptr);
    });

    tavo_test::runMessageLoopFor (300);

    EXPECT_EQ (session.getPluginId(), 0);
    EXPECT_EQ (pluginIdsOf (session.touchfield(), session.getOwnUuid()), std::vector<int> { 0 });
    // The other PLUGIN, which came in with the same edit, must not be touched by the write back.
    EXPECT_EQ (pluginIdsOf (session.touchfield(), greatest), std::vector<int> { 1 });
    EXPECT_TRUE (log.text().contains ("SystemicProcessor: the map shows our PLUGIN at pluginId 7, not 0 -- putting it back"));
}

// Each text begins with a 7, which JUCE reads as the int 7 whatever follows it. That differs from
// our 0, so the session has a reason to act and to report the text.
TEST (OwnPluginTest, aPeersPluginIdTextReachesTheLogEscapedOnOneBoundedLine)
{
    // A peer's edit gives our PLUGIN, or a copy of it, a pluginId whose text breaks lines, steers a terminal or
    // runs long: the line that reports it stays one line of the log, with no control byte and a bounded length
    const juce::String forged ("2026-01-01 00:00:00.000  forged line");
    // If the text were logged as it is, its second half would begin a line of its own and look
    // like an entry with a time stamp.
    const juce::String secondLine = "7\n" + forged;
    // An escape sequence that clears the screen of a terminal, followed by the bell.
    const juce::String escapeBytes ("7\x1b[2J\x07");
    const auto longText = "7" + juce::String::repeatedString ("x", 100000);

    // With asCopy the text arrives on a second PLUGIN under our uuid, beside the intact one;
    // without it, the text replaces the pluginId of our only PLUGIN.
    struct Case { const char* what; juce::var pluginId; bool asCopy; };
    const Case cases[] = {
        { "our PLUGIN's id with a line break",       secondLine,  false },
        { "our PLUGIN's id with escape bytes",       escapeBytes, false },
        { "our PLUGIN's id of 100000 characters",    longText,    false },
        { "a copy of our PLUGIN with a line break",  secondLine,  true },
        { "a copy of our PLUGIN with escape bytes",  escapeBytes, true },
        { "a copy of our PLUGIN of 100000 characters", longText,  true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LogCapture log;
        PluginSession session;
        session.establishAlone();
        ASSERT_EQ (session.getPluginId(), 0);

        session.remoteEdit ([&]
        {
            if (c.asCopy)
            {
                auto copy = pluginOf (session.getOwnUuid(), 5);
                copy.setProperty (ids::pluginId, c.pluginId, nullptr);
                session.touchfield().appendChild (copy, nullptr);
            }
            else
            {
                session.findOwnPlugin().setProperty (ids::pluginId, c.pluginId, nullptr);
            }
        });

        // Both ways end in the same state, one PLUGIN of ours at 0. For a copy the list is first 0
        // and 7, so the wait ends only when the copy is gone or no longer under our uuid.
        ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&]
        {
            return pluginIdsOf (session.touchfield(), session.getOwnUuid()) == std::vector<int> { 0 };
        }, ownPluginSettleMs));

        const auto text = log.text();
        // Without a reported line the checks below would hold for an empty log and prove nothing.
        ASSERT_TRUE (text.contains ("SystemicProcessor: ")) << text.substring (0, 2000);
        // The forged words may appear inside a line, behind an escaped break; they just may not
        // follow a real one.
        EXPECT_FALSE (text.contains ("\n" + forged)) << text.substring (0, 2000);

        // Splitting at the line breaks removes them from the lines, so the loop over the
        // characters can't notice a raw break. The check for the forged line above covers that
        // one.
        for (const auto& line : juce::StringArray::fromLines (text))
        {
            // The long text alone has 100001 characters, so a line can stay within 1000 only if
            // the text is cut.
            EXPECT_LE (line.length(), 1000) << line.substring (0, 200);

            for (const auto ch : line)
                EXPECT_FALSE (ch < 0x20 && ch != '\t') << "control byte " << (int) ch << " in " << line.substring (0, 200);
        }
    }
}

// The same removal has two meanings, told apart by whether it happens while the synchroniser
// applies remote changes: a peer's removal is undone, our own is kept.
TEST (OwnPluginTest, aPeerThatRemovesOurPluginSeesItComeBackWithItsContentAndALocalDeleteStays)
{
    LogCapture log;
    PluginSession session;
    session.getMap().appendChild (mapNode (ids::TOUCHFIELD), nullptr);
    // Our PLUGIN is added before the session starts, so that onSessionMapChanged finds it and
    // doesn't add an empty one. The pad 7 then serves as the mark of its content.
    session.addOwnPlugin (pluginWithPad (7));
    session.establishAlone();
    tavo_test::runMessageLoopFor (100);
    ASSERT_EQ (session.getPluginId(), 0);

    session.remoteEdit ([&] { session.touchfield().removeChild (session.findOwnPlugin(), nullptr); });
    // The PLUGIN is really gone right after the edit; it returns only once the message loop runs,
    // which the wait below allows for.
    ASSERT_FALSE (session.findOwnPlugin().isValid());

    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return session.findOwnPlugin().isValid(); }, ownPluginSettleMs));
    const auto back = session.findOwnPlugin();
    EXPECT_EQ ((int) back[ids::pluginId], 0);
    EXPECT_EQ (back[ids::peerUuid].toString(), session.getOwnUuid().toString());
    // The pad shows that the whole subtree came back, not just a new PLUGIN with our uuid and id.
    EXPECT_TRUE (back.getChildWithProperty (ids::widgetId, 7).isValid());
    EXPECT_TRUE (log.text().contains ("SystemicProcessor: a peer removed our PLUGIN 0 while we're alive -- restoring it"));

    // An undoable delete of our own is meant
    session.touchfield().removeChild (session.findOwnPlugin(), nullptr);
    // Nothing is expected to happen, so there is no condition to wait for; the time given is what
    // a late restore would need to show up.
    tavo_test::runMessageLoopFor (300);
    EXPECT_FALSE (session.findOwnPlugin().isValid());
}

// The stranger is never put into metPeers, which makes it an owner we can't see. The first
// takeover is undone whichever uuid is greater; from the second on the uuid order decides, so that
// two instances that can't see each other don't take one PLUGIN back and forth without end.
TEST (OwnPluginTest, anOwnerWeCantSeeGetsOurPluginTakenBackOnceAndOnTheSecondTimeTheGreaterUuidKeepsIt)
{
    for (const auto& stranger : { greatest, smallest })
    {
        const auto weYield = stranger == greatest;
        SCOPED_TRACE (weYield ? "the stranger's uuid is greater" : "the stranger's uuid is smaller");
        LogCapture log;
        PluginSession session;
        session.getMap().appendChild (mapNode (ids::TOUCHFIELD), nullptr);
        session.addOwnPlugin (pluginWithPad (3));
        session.establishAlone();
        tavo_test::runMessageLoopFor (100);

        // Looks our PLUGIN up anew on each call, since the node found the first time may not be
        // the one that is ours after the restore.
        const auto takeOver = [&]
        {
            session.remoteEdit ([&]
            {
                session.findOwnPlugin().setProperty (ids::peerUuid, stranger.toString(), nullptr);
            });
            tavo_test::runMessageLoopFor (300);
        };

        takeOver();
        EXPECT_EQ (pluginIdsOf (session.touchfield(), session.getOwnUuid()), std::vector<int> { 0 });
        EXPECT_TRUE (pluginIdsOf (session.touchfield(), stranger).empty());

        // Must run in the same session as the first takeover, because the session has to remember
        // that this stranger took the PLUGIN before.
        takeOver();

        if (weYield)
        {
            // The stranger keeps the node at 0, and we go on with a PLUGIN of our own at 1, the
            // smallest free id, with our pad 3 in it.
            EXPECT_EQ (pluginIdsOf (session.touchfield(), stranger), std::vector<int> { 0 });
            EXPECT_EQ (pluginIdsOf (session.touchfield(), session.getOwnUuid()), std::vector<int> { 1 });
            EXPECT_TRUE (session.findOwnPlugin().getChildWithProperty (ids::widgetId, 3).isValid());
            EXPECT_TRUE (log.text().contains (stranger.toString() + " keeps taking our PLUGIN 0 back although we can't see it"));
        }
        else
        {
            EXPECT_EQ (pluginIdsOf (session.touchfield(), session.getOwnUuid()), std::vector<int> { 0 });
            EXPECT_TRUE (pluginIdsOf (session.touchfield(), stranger).empty());
        }
    }
}

// Each remaining peer with a greater uuid adds 6500 ms to our wait: none gives 0 and a removal at
// once, one gives 6500, two give 13000. So the greatest acts first, and the next one acts only if
// the PLUGIN is still there when its turn comes.
TEST (OwnPluginTest, theGreatestRemainingUuidRemovesADepartedPeersPluginAtOnceTheOthersWaitTheirTurn)
{
    // We hold pluginId 0; the peer that leaves holds 1
    struct Case
    {
        const char* name;
        std::vector<Processor::MetPeer> others;   // beside the one that leaves
        int timerMs;
    };

    const auto leaving = uuidOfBytes (0x80);
    const std::vector<Case> cases {
        { "nobody greater stays", { { smallest, "TAVO", true } }, 0 },
        { "one greater stays", { { greatest, "TAVO", true } }, 6500 },
        // Greater than any uuid of ours, as the test's own uuid is random
        { "two greater stay", { { greatest, "TAVO", true }, { juce::Uuid ("fffffffffffffffffffffffffffffffe"), "TAVO", true } }, 13000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PluginSession session;
        session.establishAlone();
        session.touchfield().appendChild (pluginOf (leaving, 1), nullptr);
        session.metPeers = c.others;
        // The leaving peer is still in the list when peerDisconnected runs, yet it must not count
        // among those that stay, even if its uuid is greater than ours.
        session.metPeers.push_back ({ leaving, "TAVO", true });

        session.peerDisconnected (leaving);

        EXPECT_EQ (session.isDepartedPluginsTimerRunning(), c.timerMs > 0);
        // Checked without running the message loop: with no wait, the PLUGIN is gone by the time
        // peerDisconnected returns.
        EXPECT_EQ (pluginIdsOf (session.touchfield(), leaving).empty(), c.timerMs == 0);

        if (c.timerMs > 0)
        {
            EXPECT_EQ (session.getDepartedPluginsTimerInterval(), c.timerMs);
            // Does the timer's work directly, so that the test needn't wait the 6.5 or 13 seconds.
            session.removeDepartedPlugins();
            EXPECT_TRUE (pluginIdsOf (session.touchfield(), leaving).empty());
        }

        EXPECT_EQ (pluginIdsOf (session.touchfield(), session.getOwnUuid()), std::vector<int> { 0 });
    }
}

TEST (OwnPluginTest, everyPluginOfADepartedPeerGoesWhereverItSitsInTheMap)
{
    // A merge of two maps, or a peer that misbehaves, can leave a peer two PLUGINs; when it goes, both go, at
    // once or by the timer, and whatever else sits between them stays
    const auto leaving = uuidOfBytes (0x80);

    struct Case
    {
        const char* name;
        std::vector<Processor::MetPeer> others;
        std::vector<int> leavingIds;
    };

    const std::vector<Case> cases {
        { "one PLUGIN, at once", { { smallest, "TAVO", true } }, { 1 } },
        { "two PLUGINs, at once", { { smallest, "TAVO", true } }, { 1, 3 } },
        { "three PLUGINs, at once", { { smallest, "TAVO", true } }, { 1, 2, 3 } },
        { "two PLUGINs, by the timer", { { greatest, "TAVO", true } }, { 1, 3 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PluginSession session;
        session.establishAlone();
        ASSERT_EQ (session.getPluginId(), 0);

        // The leaving peer's PLUGINs alternate with those of another owner. For the ids 1 and 3
        // the children after ours are 1, 11, 3 and 13, and only 11 and 13 may be left of these.
        session.remoteEdit ([&]
        {
            for (const auto id : c.leavingIds)
            {
                session.touchfield().appendChild (pluginOf (leaving, id, 20 + id), nullptr);
                session.touchfield().appendChild (pluginOf (smallest, 10 + id), nullptr);
            }
        });

        session.metPeers = c.others;
        session.metPeers.push_back ({ leaving, "TAVO", true });
        session.peerDisconnected (leaving);

        // With a greater peer present the removal waits for the timer; otherwise it has already
        // happened, and the checks below are the same for both.
        if (session.isDepartedPluginsTimerRunning())
            session.removeDepartedPlugins();

        EXPECT_TRUE (pluginIdsOf (session.touchfield(), leaving).empty());
        // In the timer case this owner isn't among the met peers at all. Its PLUGINs stay even so:
        // only a peer that was seen to leave loses them.
        EXPECT_EQ (pluginIdsOf (session.touchfield(), smallest).size(), c.leavingIds.size());
        EXPECT_EQ (pluginIdsOf (session.touchfield(), session.getOwnUuid()), std::vector<int> { 0 });
    }
}

// The pads mark the nodes: 7 is in our first PLUGIN, 9 in the other owner's and 31 in the one that
// replaces ours. In each case the node that must stay comes first under id 0, so taking the first
// PLUGIN with that id would remove the wrong one.
TEST (OwnPluginTest, aPluginThatGoesTakesOnlyItselfNotAnotherOneThatSharesItsPluginId)
{
    // Two sessions that met share a pluginId until the clash is settled; a PLUGIN that goes in that moment is
    // that node, whichever of the two comes first under the id
    enum class Goes { aDepartedPeersPlugin, anOlderCopyOfOurs };

    for (const auto goes : { Goes::aDepartedPeersPlugin, Goes::anOlderCopyOfOurs })
    {
        SCOPED_TRACE ((int) goes);
        PluginSession session;
        session.establishAlone();
        ASSERT_EQ (session.getPluginId(), 0);
        session.findOwnPlugin().appendChild (mapNode (ids::PAD, { { ids::widgetId, 7 } }), nullptr);

        if (goes == Goes::aDepartedPeersPlugin)
        {
            // Appended after ours, so ours is the first one at 0 when the peer leaves. No other
            // peer remains, so the removal happens at once.
            session.touchfield().appendChild (pluginOf (greatest, 0, 9), nullptr);
            session.metPeers = { { greatest, "TAVO", true } };
            session.peerDisconnected (greatest);

            EXPECT_TRUE (pluginIdsOf (session.touchfield(), greatest).empty());
            EXPECT_EQ (pluginIdsOf (session.touchfield(), session.getOwnUuid()), std::vector<int> { 0 });
            EXPECT_TRUE (session.findOwnPlugin().getChildWithProperty (ids::widgetId, 7).isValid());
        }
        else
        {
            // Another instance's PLUGIN 0 comes before our older one under the same id
            session.touchfield().addChild (pluginOf (smallest, 0, 9), 0, nullptr);
            // The new PLUGIN has our uuid and the free id 5, so it takes the place of our older
            // one at 0 instead of standing beside it.
            session.addOwnPlugin (pluginOf (session.getOwnUuid(), 5, 31));

            EXPECT_EQ (pluginIdsOf (session.touchfield(), smallest), std::vector<int> { 0 });
            EXPECT_TRUE (session.touchfield().getChildWithProperty (ids::peerUuid, smallest.toString())
                             .getChildWithProperty (ids::widgetId, 9).isValid());
            EXPECT_EQ (pluginIdsOf (session.touchfield(), session.getOwnUuid()), std::vector<int> { 5 });
        }

        // Besides our own PLUGIN only the other instance's may remain, and only in the second
        // case: one child, or two.
        EXPECT_EQ (session.touchfield().getNumChildren(), 1 + (goes == Goes::anOlderCopyOfOurs ? 1 : 0));
    }
}

TEST (OwnPluginTest, aPeerThatComesBackBeforeTheTimerKeepsItsPlugin)
{
    PluginSession session;
    session.establishAlone();
    const auto leaving = uuidOfBytes (0x80);
    session.touchfield().appendChild (pluginOf (leaving, 1), nullptr);
    // The greater peer that stays is what makes us wait; without it the PLUGIN would be gone
    // before its owner could return.
    session.metPeers = { { greatest, "TAVO", true }, { leaving, "TAVO", true } };

    session.peerDisconnected (leaving);
    session.peerConnected (leaving, { "TAVO", 1, 0, 1, true });
    // Called directly, whether or not the timer still runs, so the return of the peer must also
    // have taken it off the list of those whose PLUGINs are to go.
    session.removeDepartedPlugins();

    EXPECT_EQ (pluginIdsOf (session.touchfield(), leaving), std::vector<int> { 1 });
}

// Both sessions get the same map and the same peers, and only the bridge empties its map. A
// plug-in holds the session itself, so it is never left without a holder when a peer goes.
TEST (OwnPluginTest, aBridgeWhoseLastPluginLeavesForgetsTheMapAndAPluginNeverDoes)
{
    const auto leaving = uuidOfBytes (0x80);
    const auto withMap = [&] (RecordingProcessor& session)
    {
        auto touchfield = mapNode (ids::TOUCHFIELD);
        touchfield.appendChild (pluginOf (leaving, 0), nullptr);
        session.getMap().appendChild (touchfield, nullptr);
        // The daemon stays in the room in both halves, but it doesn't hold a session, so the
        // bridge still sees the last holder leave.
        session.metPeers = { { leaving, "TAVO", true }, { smallest, Processor::daemonName, false } };
    };

    BridgeSession bridge;
    withMap (bridge);
    // Asked before peerDisconnected, while the leaving peer is still among the met ones.
    EXPECT_TRUE (bridge.wasLastSessionHolder (leaving));
    bridge.peerDisconnected (leaving);
    EXPECT_EQ (bridge.getMap().getNumChildren(), 0);
    // Only the children are dropped; the root node stays a MAP, so the next session can fill it
    // again.
    EXPECT_TRUE (bridge.getMap().hasType (ids::MAP));

    PluginSession plugin;
    withMap (plugin);
    EXPECT_FALSE (plugin.wasLastSessionHolder (leaving));
    plugin.peerDisconnected (leaving);
    EXPECT_TRUE (plugin.getMap().getChildWithName (ids::TOUCHFIELD).isValid());
}

TEST (OwnPluginTest, aPeerThatLeftTheOldRoomKeepsItsPluginInTheNewOne)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    // The peer leaves our room for another one while a greater uuid stays, so we wait our turn to remove its
    // PLUGIN. We follow it there before our turn comes: the room's map holds its PLUGIN, and we are still
    // meeting it. Neither the wait begun in the old room nor a peer that leaves the new one takes its PLUGIN.
    const auto movedOn = greatest;
    const juce::Uuid stayer ("fffffffffffffffffffffffffffffffe");
    const auto leavesTheNewRoom = smallest;

    for (const auto newRoomPeerLeaves : { false, true })
    {
        SCOPED_TRACE (newRoomPeerLeaves ? "a peer of the new room leaves" : "the old room's wait runs out");
        StartedPluginSession session;
        session.start();
        session.establishAlone();
        ASSERT_EQ (session.getPluginId(), 0);
        // The moved peer's PLUGIN has id 1 in the old room and 4 in the new one, so the final
        // check can't mistake one for the other.
        session.remoteEdit ([&] { session.touchfield().appendChild (pluginOf (movedOn, 1), nullptr); });
        session.metPeers = { { stayer, "TAVO", true }, { movedOn, "TAVO", true } };
        session.peerDisconnected (movedOn);
        // Without a running wait at this point the case would have nothing to carry over into the
        // new room.
        ASSERT_TRUE (session.isDepartedPluginsTimerRunning());
        ASSERT_EQ (pluginIdsOf (session.touchfield(), movedOn), std::vector<int> { 1 });

        session.metPeers.clear();
        session.setRoom (3);
        ASSERT_EQ (session.getMap().getNumChildren(), 0);

        session.remoteEdit ([&]
        {
            auto touchfield = mapNode (ids::TOUCHFIELD);
            touchfield.appendChild (pluginOf (movedOn, 4), nullptr);
            touchfield.appendChild (pluginOf (leavesTheNewRoom, 5), nullptr);
            session.getMap().appendChild (touchfield, nullptr);
        });
        // The peer we followed is listed as one still being met, not as a full member of the
        // session. It must be neither taken for departed nor removed along with the other one.
        session.metPeers = { { movedOn, ids::waitingPeerName, false }, { leavesTheNewRoom, "TAVO", true } };

        if (newRoomPeerLeaves)
            session.peerDisconnected (leavesTheNewRoom);

        // What the timer does when it fires
        if (session.isDepartedPluginsTimerRunning())
            session.removeDepartedPlugins();

        EXPECT_EQ (pluginIdsOf (session.touchfield(), movedOn), std::vector<int> { 4 });
        // The PLUGIN at 5 shows that removal still works in the new room: it goes when its owner
        // leaves, and stays when only the old wait is at stake.
        EXPECT_EQ (pluginIdsOf (session.touchfield(), leavesTheNewRoom).empty(), newRoomPeerLeaves);
    }
}

// The PLUGIN passes through three states: in the old map, then kept aside as pending saved state
// while the new map is empty, then added again when the session of the new room starts.
TEST (OwnPluginTest, aRoomChangeStartsTheNewRoomEmptyAndCarriesOurPluginThereOnceItsSessionStarts)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    StartedPluginSession session;
    session.start();
    session.getMap().appendChild (mapNode (ids::TOUCHFIELD), nullptr);
    // The id 4 is free in the empty room, so it is kept instead of 0. That makes it visible later
    // whether the carried PLUGIN brought its id along or got the smallest free one.
    session.addOwnPlugin (pluginWithPad (9).setProperty (ids::pluginId, 4, nullptr));
    session.establishAlone();
    ASSERT_EQ (session.getPluginId(), 4);

    session.setRoom (3);

    EXPECT_EQ (session.getRoom(), 3);
    // No id is held between the rooms, since 4 may be taken in the new one; that is known only
    // once its session has started.
    EXPECT_EQ (session.getPluginId(), -1);
    EXPECT_EQ (session.getMap().getNumChildren(), 0);
    EXPECT_FALSE (session.isSessionEstablished());
    EXPECT_TRUE (session.hasPendingSavedState());
    EXPECT_EQ (session.getAloneTimerInterval(), Processor::aloneTimerFirstMs);

    // Stands for the timer firing with nobody else in the new room, which starts the session there
    // with us alone.
    session.aloneTimerTick();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return session.findOwnPlugin().isValid(); }, ownPluginSettleMs));
    // Gives anything still posted the time to run, so that a second, empty PLUGIN would show in
    // the count at the end.
    tavo_test::runMessageLoopFor (100);

    const auto carried = session.findOwnPlugin();
    EXPECT_EQ (session.getPluginId(), 4);
    EXPECT_EQ ((int) carried[ids::pluginId], 4);
    EXPECT_TRUE (carried.getChildWithProperty (ids::widgetId, 9).isValid());
    EXPECT_EQ (pluginIdsOf (session.touchfield(), session.getOwnUuid()).size(), 1u);
}

// Vector clocks are compared entry by entry. After a clock of {A: 5}, an edit under {A: 1} would
// be older, and a peer that holds the first would drop it. An edit under {B: 1} is concurrent with
// it, as each clock has a count that the other lacks, so it isn't passed over as old.
TEST (OwnPluginTest, anEditAfterARoomChangeOrAfterTheLastSessionHolderLeftIsNoOlderThanWhatTheOldRoomHolds)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    // The peers that stay hold our clock as it was when we left the room's map; our first edit after it is new to
    // them, and must not come under a clock that they hold as newer, or they drop it and their map replaces ours
    const auto countedEdits = [] (gd_touchfield::SystemicProcessor& session, int times)
    {
        for (int i = 0; i < times; ++i)
            session.getMap().setProperty ("probe", i, nullptr);
    };

    for (const auto roomChange : { true, false })
    {
        SCOPED_TRACE (roomChange ? "a room change" : "the last session holder leaves the bridge");
        std::unique_ptr<RecordingProcessor> session;

        if (roomChange)
        {
            // Kept as the derived type until it has been started and established, since the shared
            // base pointer doesn't offer establishAlone.
            auto plugin = std::make_unique<StartedPluginSession>();
            plugin->start();
            plugin->establishAlone();
            session = std::move (plugin);
        }
        else
        {
            session = std::make_unique<BridgeSession>();
        }

        countedEdits (*session, 5);
        const auto oldRoomClock = session->getSynchroniser().getClock();
        // An empty clock would have no entry to be older than, and the comparison at the end would
        // say nothing.
        ASSERT_FALSE (oldRoomClock.empty());

        if (roomChange)
        {
            session->setRoom (3);
        }
        else
        {
            const auto leaving = uuidOfBytes (0x80);
            session->metPeers = { { leaving, "TAVO", true } };
            ASSERT_TRUE (session->wasLastSessionHolder (leaving));
            session->peerDisconnected (leaving);
        }

        ASSERT_EQ (session->getMap().getNumChildren(), 0);
        countedEdits (*session, 1);

        const auto newClock = session->getSynchroniser().getClock();
        // A result of concurrent also rules out that the new clock simply goes on from the old
        // one: the map was emptied in between, and this edit doesn't claim to include what the old
        // room held.
        EXPECT_EQ (gd_networking::compareVectorClocks (newClock, oldRoomClock), gd_networking::ClockOrder::concurrent)
            << gd_networking::vectorClockToString (newClock) << " against " << gd_networking::vectorClockToString (oldRoomClock);
    }
}
