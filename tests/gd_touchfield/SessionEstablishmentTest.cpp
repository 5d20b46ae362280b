/*
 * Drives a processor's start-up by hand: the tests call aloneTimerTick themselves, read the
 * requests it sends from takeSent, and check at which tick the session counts as established.
 * PluginLikeProcessor adds its PLUGIN in a callback that comes through the message loop, so
 * establishment can be checked at once but the PLUGIN only after the loop has run. The later tests
 * skip the timer: they fill the map first, call addOwnPlugin directly and check which pluginId it
 * settles on.
 */
#include "NodeTestSupport.h"

#include <gtest/gtest.h>

using namespace session_test;
using Processor = gd_touchfield::SystemicProcessor;

namespace
{
    /** A plug-in as far as the session goes: it adds an empty PLUGIN when the session starts. */
    class PluginLikeProcessor : public RecordingProcessor
    {
    public:
        void onSessionMapChanged() override
        {
            ++sessionStarts;

            // addOwnPlugin replaces a PLUGIN of ours that is already in the map, so without this
            // check a second call would swap a filled PLUGIN for an empty one.
            if (! findOwnPlugin().isValid())
                addOwnPlugin (juce::ValueTree (ids::PLUGIN));
        }

        int sessionStarts = 0;
    };

    struct Timeline
    {
        // Stays -1 when the session has not started within the ticks that runAloneTimer allows.
        int establishedAtMs = -1;
        std::vector<int> requestTimesMs;
    };

    /** Runs the AloneTimer on a clock of our own: each tick comes when the timer's interval says. */
    Timeline runAloneTimer (PluginLikeProcessor& processor)
    {
        Timeline timeline;
        // The first tick comes one interval after the start, not at 0: with an interval of 3000 it
        // is stamped 3000.
        auto nowMs = processor.getAloneTimerInterval();

        // The limit ends the run if the session never starts. The longest case below needs 13
        // ticks.
        for (int ticks = 0; ticks < 40 && ! processor.isSessionEstablished(); ++ticks)
        {
            processor.aloneTimerTick();

            // A request to the whole room has a null target. Taking the sent messages at each tick
            // stamps a request with the tick that sent it.
            for (const auto& sent : processor.takeSent())
                if (sent.target.isNull() && sent.message.getAddressText() == "/vt-sync-request/session-state")
                    timeline.requestTimesMs.push_back (nowMs);

            if (processor.isSessionEstablished())
                timeline.establishedAtMs = nowMs;

            // Read again after each tick because the tick can change it: 3000 before the first,
            // then 400 while there is a peer to wait for.
            nowMs += processor.getAloneTimerInterval();
        }

        return timeline;
    }
}

TEST (SessionEstablishmentTest, aloneTheSessionStartsAtTheFirstTickWithPluginIdZero)
{
    PluginLikeProcessor processor;
    EXPECT_EQ (processor.getAloneTimerInterval(), 3000);
    EXPECT_EQ (processor.getPluginId(), -1);

    const auto timeline = runAloneTimer (processor);
    EXPECT_EQ (timeline.establishedAtMs, 3000);
    EXPECT_TRUE (timeline.requestTimesMs.empty());

    // The callback is not made inside the tick, so the loop has to run before the PLUGIN can be
    // looked for.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return processor.sessionStarts == 1; }, 2000));
    EXPECT_EQ (processor.getPluginId(), 0);

    const auto ours = processor.findOwnPlugin();
    ASSERT_TRUE (ours.isValid());
    EXPECT_EQ (ours[ids::peerUuid].toString(), processor.getOwnUuid().toString());
    EXPECT_EQ (ours[ids::peerUuid].toString().length(), 32);
}

TEST (SessionEstablishmentTest, requestsAndStartTimesAgainstAnotherPeer)
{
    struct Case
    {
        Processor::MetPeer peer;
        std::vector<int> requestTimes;
        int establishedAt;
    };

    // 3000, 3400 and so on up to 7400. The session then starts one tick after the last request, at
    // 7800.
    std::vector<int> twelve;
    for (int i = 0; i < 12; ++i)
        twelve.push_back (3000 + i * 400);

    // Two requests are enough against the smallest uuid, twelve are needed against the greatest. A
    // "Waiting..." peer is waited for like a "TAVO" one; "GLIMMERDOVE" is not, so the session
    // starts as if we were alone.
    const Case cases[] = {
        { { smallest, "TAVO", true },          { 3000, 3400 }, 3800 },
        { { greatest, "TAVO", true },          twelve,         7800 },
        { { greatest, "Waiting...", false },   twelve,         7800 },
        { { greatest, "GLIMMERDOVE", false },  {},             3000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.peer.name + " " + c.peer.uuid.toString());
        PluginLikeProcessor processor;
        processor.metPeers = { c.peer };

        const auto timeline = runAloneTimer (processor);
        EXPECT_EQ (timeline.requestTimesMs, c.requestTimes);
        EXPECT_EQ (timeline.establishedAtMs, c.establishedAt);
    }
}

TEST (SessionEstablishmentTest, gainingTheGreatestUuidShortensTheWait)
{
    PluginLikeProcessor processor;
    processor.metPeers = { { greatest, "TAVO", true } };

    processor.aloneTimerTick();
    processor.aloneTimerTick();
    EXPECT_EQ (processor.getRequestCountdown(), 10);

    processor.metPeers = { { smallest, "TAVO", true } };
    processor.aloneTimerTick();
    // The ten requests left are cut to the short wait of two, and this tick uses one of them. The
    // next tick brings the count to 0 and the one after it starts the session.
    EXPECT_EQ (processor.getRequestCountdown(), 1);
    processor.aloneTimerTick();
    processor.aloneTimerTick();
    EXPECT_TRUE (processor.isSessionEstablished());
}

TEST (SessionEstablishmentTest, pluginIdsTakeTheSmallestFreeNumber)
{
    struct Case
    {
        std::vector<int> present;
        std::optional<int> saved;
        int expected;
    };

    // A gap is filled before the end is extended, so 0, 1, 3 gives 2. A saved 5 is kept although 2
    // is free, but when 5 is taken it gives way to the smallest free number, 1.
    const Case cases[] = {
        { {}, std::nullopt, 0 },
        { { 0 }, std::nullopt, 1 },
        { { 0, 1, 3 }, std::nullopt, 2 },
        { { 0, 1 }, 5, 5 },
        { { 0, 5 }, 5, 1 },
    };

    for (const auto& c : cases)
    {
        RecordingProcessor processor;
        juce::ValueTree touchfield (ids::TOUCHFIELD);

        for (const auto id : c.present)
            touchfield.appendChild (mapNode (ids::PLUGIN, { { ids::pluginId, id }, { ids::peerUuid, juce::Uuid().toString() } }), nullptr);

        processor.getMap().appendChild (touchfield, nullptr);

        auto plugin = juce::ValueTree (ids::PLUGIN);
        if (c.saved.has_value())
            plugin.setProperty (ids::pluginId, *c.saved, nullptr);

        processor.addOwnPlugin (plugin);
        EXPECT_EQ (processor.getPluginId(), c.expected);
        EXPECT_EQ ((int) processor.findOwnPlugin()[ids::pluginId], c.expected);
    }
}

TEST (SessionEstablishmentTest, aFullRoomKeepsOurPluginOutAndSaysSo)
{
    LogCapture log;
    RecordingProcessor processor;
    juce::ValueTree touchfield (ids::TOUCHFIELD);

    // Ids 0 to 15 are all taken, so no number is left for ours.
    for (int id = 0; id < 16; ++id)
        touchfield.appendChild (mapNode (ids::PLUGIN, { { ids::pluginId, id }, { ids::peerUuid, juce::Uuid().toString() } }), nullptr);

    processor.getMap().appendChild (touchfield, nullptr);
    processor.addOwnPlugin (juce::ValueTree (ids::PLUGIN));

    EXPECT_EQ (processor.getPluginId(), -1);
    EXPECT_TRUE (processor.isRoomFull());
    EXPECT_FALSE (processor.findOwnPlugin().isValid());
    EXPECT_TRUE (log.text().contains ("SystemicProcessor: the room is full (16 PLUGINs) -- not adding ours"));
}

TEST (SessionEstablishmentTest, addingOurPluginAgainReplacesTheOlderCopy)
{
    RecordingProcessor processor;
    processor.addOwnPlugin (mapNode (ids::PLUGIN, { { ids::pluginId, 3 } }));
    processor.addOwnPlugin (mapNode (ids::PLUGIN, { { ids::pluginId, 4 } }));

    EXPECT_EQ (processor.getMap().getChildWithName (ids::TOUCHFIELD).getNumChildren(), 1);
    EXPECT_EQ (processor.getPluginId(), 4);
}
