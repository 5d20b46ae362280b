/*
 * Checks which sockets the waiter holds after update is given a whole new list: no more than 63 of
 * them, in the order listed, each with the conditions of the latest call.
 */
#include <gd_networking/SocketEventWaiter.h>

#include <gtest/gtest.h>

using gd_networking::SocketEventWaiter;

TEST (SocketEventWaiter, registersTheFirstSixtyThreeSocketsOnly)
{
    SocketEventWaiter waiter;
    std::vector<SocketEventWaiter::Registration> wanted;

    for (int i = 0; i < 70; ++i)
        wanted.push_back ({ 1000 + i, SocketEventWaiter::readable });

    waiter.update (wanted);
    const auto held = waiter.getRegistrations();

    ASSERT_EQ (held.size(), 63u);
    EXPECT_EQ (held.front().handle, 1000);
    // Handles count up from 1000, so the 63rd and last one held is 1000 + 62 = 1062, and 1063 to
    // 1069 are left out.
    EXPECT_EQ (held.back().handle, 1062);
}

TEST (SocketEventWaiter, updateForgetsSocketsNoLongerListedAndTakesNewConditions)
{
    SocketEventWaiter waiter;
    waiter.update ({ { 10, SocketEventWaiter::readable }, { 11, SocketEventWaiter::readable }, { -1, SocketEventWaiter::readable } });
    waiter.update ({ { 11, SocketEventWaiter::readable | SocketEventWaiter::writable }, { 12, SocketEventWaiter::acceptable } });

    const auto held = waiter.getRegistrations();
    ASSERT_EQ (held.size(), 2u);
    EXPECT_EQ (held[0].handle, 11);
    EXPECT_EQ (held[0].conditions, SocketEventWaiter::readable | SocketEventWaiter::writable);
    EXPECT_EQ (held[1].handle, 12);

    // Clearing leaves nothing held, whatever the updates before it listed.
    waiter.clear();
    EXPECT_TRUE (waiter.getRegistrations().empty());
}
