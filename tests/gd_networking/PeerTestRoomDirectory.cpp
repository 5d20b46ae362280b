/*
 * Drives a RoomDirectory by hand, without sockets or a real clock: every test passes its own room,
 * id, address and millisecond times. Each test builds a fresh directory, feeds it through update
 * and then checks the return values or what members, occupiedRooms and numMembers report. Time
 * moves only through the numbers given to update, expire and shift, so the order of calls and
 * their values decide each result.
 */
#include <gd_networking/RoomDirectory.h>

#include <gtest/gtest.h>

using gd_networking::RoomDirectory;

namespace
{
    const juce::Uuid a ("0000000000000000000000000000000a");
    const juce::Uuid b ("0000000000000000000000000000000b");
}

TEST (PeerTestRoomDirectory, reportsOnlyChangesThatAViewWouldShow)
{
    RoomDirectory directory;
    EXPECT_TRUE (directory.update (3, a, "198.18.0.2", 18607, 1000));
    // Only the time differs from the call before, so nothing visible changed; a new port or host
    // below counts as a change.
    EXPECT_FALSE (directory.update (3, a, "198.18.0.2", 18607, 1300));
    EXPECT_TRUE (directory.update (3, a, "198.18.0.2", 18608, 1600));
    EXPECT_TRUE (directory.update (3, a, "198.18.0.5", 18608, 1900));
}

TEST (PeerTestRoomDirectory, aPeerIsInOneRoomOnly)
{
    RoomDirectory directory;
    directory.update (3, a, "198.18.0.2", 18607, 1000);
    EXPECT_TRUE (directory.update (5, a, "198.18.0.2", 18607, 1100));
    EXPECT_TRUE (directory.members (3).empty());
    ASSERT_EQ (1u, directory.members (5).size());
    EXPECT_EQ (std::vector<int> { 5 }, directory.occupiedRooms());
}

TEST (PeerTestRoomDirectory, membersAreMostRecentlyHeardFirst)
{
    RoomDirectory directory;
    directory.update (2, a, "198.18.0.2", 1, 1000);
    // b is added last and heard last, so its place at the front cannot come from insertion order.
    directory.update (2, b, "198.18.0.3", 1, 2000);
    const auto members = directory.members (2);
    ASSERT_EQ (2u, members.size());
    EXPECT_EQ (b, members[0].uuid);
    EXPECT_EQ (a, members[1].uuid);
}

TEST (PeerTestRoomDirectory, membersExpireAfterFiveSecondsAndEmptyRoomsGo)
{
    RoomDirectory directory;
    directory.update (7, a, "198.18.0.2", 1, 1000);
    // Heard at 1000, the member is exactly 5000 ms old here and stays; one millisecond more drops
    // it.
    EXPECT_FALSE (directory.expire (6000));
    EXPECT_TRUE (directory.expire (6001));
    EXPECT_TRUE (directory.isEmpty());
}

TEST (PeerTestRoomDirectory, freezeShiftKeepsMembersButNeverPastNow)
{
    RoomDirectory directory;
    directory.update (1, a, "198.18.0.2", 1, 1000);
    // 1000 + 7000 would give 8000, which is capped at the present, 7500; at 12500 the member is
    // then exactly 5000 ms old.
    directory.shift (7000, 7500);
    EXPECT_EQ (7500, directory.members (1)[0].lastHeard);
    EXPECT_FALSE (directory.expire (12500));
}

TEST (PeerTestRoomDirectory, aFloodOfMembersIsBoundedByDroppingTheLeastRecentlyHeard)
{
    RoomDirectory directory;
    std::vector<juce::Uuid> flood (RoomDirectory::maxMembers + 10);

    for (size_t i = 0; i < flood.size(); ++i)
        directory.update (1 + (int) (i % 16), flood[i], "198.18.0.9", 1, 1000 + (juce::int64) i);

    EXPECT_EQ (RoomDirectory::maxMembers, directory.numMembers());

    // Ten ids too many push out indices 0 to 9, so index 5, filed in room 6, must be gone.
    for (const auto& member : directory.members (1 + (int) (5 % 16)))
        EXPECT_NE (flood[5], member.uuid);

    bool newestKept = false;

    for (const auto& member : directory.members (1 + (int) ((flood.size() - 1) % 16)))
        newestKept = newestKept || member.uuid == flood.back();

    EXPECT_TRUE (newestKept);
}

TEST (PeerTestRoomDirectory, sixteenFullRoomsWithTheirBridgesAndCompanionsAreAllKept)
{
    // Every room holds its 16 instances, a bridge and a phone, all announcing every 300 ms: a round of announces
    // in which each is heard once, interleaved as the network brings them
    RoomDirectory directory;
    // 16 rooms of 18 make 288 members, all of which must fit under the directory's limit.
    constexpr int perRoom = 16 + 2;
    std::vector<juce::Uuid> peers (16 * perRoom);

    for (juce::int64 round = 0; round < 4; ++round)
    {
        for (size_t i = 0; i < peers.size(); ++i)
            directory.update (1 + (int) (i % 16), peers[i], "198.18.0." + juce::String (2 + (int) (i % 200)), 18607,
                              1000 + round * 300 + (juce::int64) i);

        for (int room = 1; room <= 16; ++room)
            EXPECT_EQ ((size_t) perRoom, directory.members (room).size()) << "room " << room << ", round " << round;
    }
}
