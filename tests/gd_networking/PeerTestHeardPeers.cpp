/*
 * Checks the record of which devices were heard and when, with all times passed in as plain
 * milliseconds, so that limits can be tested to the millisecond without a clock or a socket. Each
 * test makes its own HeardPeers and calls reset first, which sets the start of listening.
 * Announces and senders are then noted, and the take functions, given a later time, hand out what
 * has become due, once. The snapshot, the counts and some open members show what is left.
 */
#include <gd_networking/HeardPeers.h>

#include <gtest/gtest.h>

using gd_networking::HeardPeers;

namespace
{
    const juce::Uuid own ("00000000000000000000000000000001");

    // Gives a different id for each n: 1 becomes 1001 in hex, padded with zeros to 32 digits. The
    // offset keeps the ids apart from own, which ends in 1.
    juce::Uuid announcerUuid (int n)
    {
        return juce::Uuid (juce::String::toHexString (n + 0x1000).paddedLeft ('0', 32));
    }
}

TEST (PeerTestHeardPeers, reportsFirstHearingOnceThenNothingNew)
{
    HeardPeers heard;
    heard.reset (1000);
    const auto other = announcerUuid (1);

    EXPECT_EQ (HeardPeers::firstHeard, heard.noteAnnounce (other, "198.18.0.2", 3, false, own, 1100, false));
    // The last argument marks a direct announce. It counts in both totals, hence 2 announces and 1
    // direct one below.
    EXPECT_EQ (HeardPeers::nothingNew, heard.noteAnnounce (other, "198.18.0.2", 3, false, own, 1400, true));

    const auto all = heard.snapshot();
    ASSERT_EQ (1u, all.size());
    EXPECT_EQ (2, all[0].announces);
    EXPECT_EQ (1, all[0].directAnnounces);
    EXPECT_EQ (1100, all[0].firstHeard);
    EXPECT_EQ (1400, all[0].lastHeard);
    EXPECT_EQ (1400, heard.lastOtherHeard);
}

TEST (PeerTestHeardPeers, sameUuidFromTwoHostsIsTwoEntries)
{
    HeardPeers heard;
    heard.reset (0);
    const auto other = announcerUuid (2);

    EXPECT_EQ (HeardPeers::firstHeard, heard.noteAnnounce (other, "198.18.0.2", 1, false, own, 10, false));
    // An entry is keyed by id and host together, so the same id from a second address is a first
    // hearing again.
    EXPECT_EQ (HeardPeers::firstHeard, heard.noteAnnounce (other, "10.0.0.2", 1, false, own, 20, false));
    EXPECT_EQ (2u, heard.numAnnouncers());
}

TEST (PeerTestHeardPeers, aMetUuidStaysMetOnEveryHostItIsHeardFromLater)
{
    HeardPeers heard;
    heard.reset (0);
    const auto met = announcerUuid (3), stranger = announcerUuid (4);
    heard.noteAnnounce (met, "198.18.0.2", 1, false, own, 100, false);
    heard.noteAnnounce (stranger, "198.18.0.2", 1, false, own, 100, false);
    // Marks the id and not one entry: the host already noted and the one that turns up later must
    // both count as met, while the stranger on the same host must not.
    heard.noteMet (met);

    // Its second path, found after the meeting
    heard.noteAnnounce (met, "169.254.3.7", 1, false, own, 200, false);

    for (const auto& a : heard.snapshot())
        EXPECT_EQ (a.uuid == met, a.metOnce) << a.host;

    // The loop above checks nothing on an empty list, so the size is checked too.
    EXPECT_EQ (3u, heard.snapshot().size());
}

TEST (PeerTestHeardPeers, fallsSilentAfterFiveSecondsOnceAndIsHeardAgain)
{
    HeardPeers heard;
    heard.reset (0);
    const auto other = announcerUuid (3);
    heard.noteAnnounce (other, "198.18.0.2", 1, false, own, 1000, false);

    EXPECT_TRUE (heard.takeSilentAnnouncers (6000).empty());       // exactly 5000 ms: still heard

    const auto silent = heard.takeSilentAnnouncers (6001);
    ASSERT_EQ (1u, silent.size());
    EXPECT_EQ (other, silent[0].uuid);
    // The entry has been reported and stays quiet until it is heard again, but it is not removed,
    // so the next announce gives heardAgain and not firstHeard.
    EXPECT_TRUE (heard.takeSilentAnnouncers (7000).empty());

    EXPECT_EQ (HeardPeers::heardAgain, heard.noteAnnounce (other, "198.18.0.2", 1, false, own, 8000, false));
}

TEST (PeerTestHeardPeers, forgetsAnnouncersAfterTenMinutes)
{
    HeardPeers heard;
    heard.reset (0);
    heard.noteAnnounce (announcerUuid (4), "198.18.0.2", 1, false, own, 1000, false);
    // The result is not needed here; the call also clears out old entries. At exactly 600000 ms
    // the entry stays, and one millisecond more removes it.
    heard.takeSilentAnnouncers (1000 + 600000);
    EXPECT_EQ (1u, heard.numAnnouncers());
    heard.takeSilentAnnouncers (1000 + 600001);
    EXPECT_EQ (0u, heard.numAnnouncers());
}

TEST (PeerTestHeardPeers, sixtyFifthAnnouncerDropsTheLeastRecentlyHeard)
{
    HeardPeers heard;
    heard.reset (0);

    for (int i = 0; i < 64; ++i)
        heard.noteAnnounce (announcerUuid (100 + i), "198.18.0.2", 1, false, own, 1000 + i, false);

    // The first one is heard again, so the second is now the oldest.
    heard.noteAnnounce (announcerUuid (100), "198.18.0.2", 1, false, own, 5000, false);
    // The 64 entries have times 1000 to 1063, except that number 100 has moved to 5000. Number
    // 101, at 1001, is now the oldest and makes room.
    heard.noteAnnounce (announcerUuid (500), "198.18.0.2", 1, false, own, 5001, false);

    EXPECT_EQ (64u, heard.numAnnouncers());
    EXPECT_TRUE (heard.hasAnnouncer (announcerUuid (100), "198.18.0.2"));
    EXPECT_FALSE (heard.hasAnnouncer (announcerUuid (101), "198.18.0.2"));
    EXPECT_TRUE (heard.hasAnnouncer (announcerUuid (500), "198.18.0.2"));
    EXPECT_EQ (HeardPeers::firstHeard, heard.noteAnnounce (announcerUuid (101), "198.18.0.2", 1, false, own, 6000, false));
}

TEST (PeerTestHeardPeers, ownAnnouncesDoNotCountAsOtherDevices)
{
    HeardPeers heard;
    heard.reset (500);
    heard.noteAnnounce (own, "198.18.0.1", 1, false, own, 900, false);
    // 0 means no other device heard since the reset; our own announce at 900 leaves it so.
    EXPECT_EQ (0, heard.lastOtherHeard);
}

TEST (PeerTestHeardPeers, sendersAreReportedOnceAfterThreeSecondsUnlessTheyAnnounce)
{
    HeardPeers heard;
    heard.reset (0);
    heard.noteSender ("198.18.0.7", juce::Uuid::null(), 1000);
    heard.noteSender ("198.18.0.8", juce::Uuid::null(), 1000);
    heard.noteAnnounce (announcerUuid (9), "198.18.0.8", 1, false, own, 1500, false);

    EXPECT_TRUE (heard.takeSendersWithoutAnnounce (3999).empty());

    // At 3999 the sender is 2999 ms old. At exactly 3000 ms it is reported, unlike a silent
    // announcer, which has to pass its limit.
    const auto reported = heard.takeSendersWithoutAnnounce (4000);
    ASSERT_EQ (1u, reported.size());
    EXPECT_EQ (juce::String ("198.18.0.7"), reported[0].host);
    EXPECT_TRUE (heard.takeSendersWithoutAnnounce (9000).empty());
}

TEST (PeerTestHeardPeers, senderKeepsTheUuidOfItsHello)
{
    HeardPeers heard;
    heard.reset (0);
    const auto named = announcerUuid (11);
    heard.noteSender ("198.18.0.9", named, 10);
    // A message without an id adds to the count but must not wipe the id learned before.
    heard.noteSender ("198.18.0.9", juce::Uuid::null(), 20);
    ASSERT_EQ (1u, heard.senders.size());
    EXPECT_EQ (named, heard.senders.begin()->second.uuid);
    EXPECT_EQ (2, heard.senders.begin()->second.messages);
}

TEST (PeerTestHeardPeers, sendersAreCappedAtSixtyFour)
{
    HeardPeers heard;
    heard.reset (0);

    for (int i = 0; i < 65; ++i)
        heard.noteSender ("198.18.1." + juce::String (i), juce::Uuid::null(), 100 + i);

    EXPECT_EQ (64u, heard.numSenders());
    // The senders came at 100 to 164, so the first is the oldest and is the one dropped for the
    // 65th.
    EXPECT_EQ (0u, heard.senders.count ("198.18.1.0"));
}

TEST (PeerTestHeardPeers, freezeShiftMovesTimesButNeverPastNow)
{
    HeardPeers heard;
    heard.reset (1000);
    heard.noteAnnounce (announcerUuid (12), "198.18.0.2", 1, false, own, 2000, false);
    heard.noteAnnounce (announcerUuid (13), "198.18.0.3", 1, false, own, 8000, false);
    // Moves the times on by 6500 with 9000 as now: 2000 becomes 8500, while 8000 would become
    // 14500 and is held at 9000. The start of listening moves as well, from 1000 to 7500.
    heard.shift (6500, 9000);

    const auto all = heard.snapshot();
    ASSERT_EQ (2u, all.size());
    // The snapshot gives the entry heard last first, although it was added second.
    EXPECT_EQ (9000, all[0].lastHeard);     // 8000 + 6500 capped at now
    EXPECT_EQ (8500, all[1].lastHeard);
    EXPECT_EQ (7500, heard.listeningSince);
}
