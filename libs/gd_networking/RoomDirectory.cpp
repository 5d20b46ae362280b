/*
 * Keeps members in a map from room to uuid, fed by update and thinned by expire, on times the
 * caller passes in. A uuid is in one room at a time, and whatever removes a room's last member
 * removes the room as well, so occupiedRooms can simply list the keys.
 */
#include <gd_networking/RoomDirectory.h>

#include <algorithm>

namespace gd_networking
{

bool RoomDirectory::update (int room, const juce::Uuid& uuid, const juce::String& host, int tcpPort, juce::int64 now)
{
    bool changed = false;

    for (auto it = rooms.begin(); it != rooms.end();)
    {
        // A peer that announces in a new room leaves its old one here, before it is added below.
        if (it->first != room && it->second.erase (uuid) > 0)
            changed = true;

        if (it->second.empty())
            it = rooms.erase (it);
        else
            ++it;
    }

    // This creates a missing room, which is empty only until the member is added below.
    auto& roomMembers = rooms[room];
    auto found = roomMembers.find (uuid);

    if (found == roomMembers.end())
    {
        RoomMember fresh;
        fresh.uuid = uuid;
        found = roomMembers.emplace (uuid, fresh).first;
        changed = true;
    }

    auto& member = found->second;

    if (member.host != host || member.tcpPort != tcpPort)
        changed = true;

    member.host = host;
    member.tcpPort = tcpPort;
    // A late call can't turn the time back: with 900 stored, a now of 850 leaves 900. A newer time
    // alone doesn't count as a change.
    member.lastHeard = std::max (member.lastHeard, now);

    // Runs after the insert, so a 513th member pushes one out, possibly itself if it was heard
    // least recently. The member reference above must not be used from here on.
    while (numMembers() > maxMembers)
    {
        auto oldestRoom = rooms.end();
        std::map<juce::Uuid, RoomMember>::iterator oldest;

        for (auto r = rooms.begin(); r != rooms.end(); ++r)
        {
            for (auto m = r->second.begin(); m != r->second.end(); ++m)
            {
                // The first member is taken without a comparison, since oldest points at nothing
                // yet. On equal times the earlier one in map order goes.
                if (oldestRoom == rooms.end() || m->second.lastHeard < oldest->second.lastHeard)
                {
                    oldestRoom = r;
                    oldest = m;
                }
            }
        }

        oldestRoom->second.erase (oldest);

        if (oldestRoom->second.empty())
            rooms.erase (oldestRoom);
    }

    return changed;
}

size_t RoomDirectory::numMembers() const
{
    size_t n = 0;

    for (const auto& [room, roomMembers] : rooms)
        n += roomMembers.size();

    return n;
}

bool RoomDirectory::expire (juce::int64 now)
{
    bool removed = false;

    for (auto roomIt = rooms.begin(); roomIt != rooms.end();)
    {
        auto& roomMembers = roomIt->second;

        for (auto it = roomMembers.begin(); it != roomMembers.end();)
        {
            // A member heard exactly 5000 ms ago stays; at 5001 ms it goes.
            if (now - it->second.lastHeard > memberExpiryMs)
            {
                it = roomMembers.erase (it);
                removed = true;
            }
            else
            {
                ++it;
            }
        }

        if (roomMembers.empty())
            roomIt = rooms.erase (roomIt);
        else
            ++roomIt;
    }

    return removed;
}

void RoomDirectory::shift (juce::int64 delta, juce::int64 now)
{
    // Capped at now, so no member seems heard in the future and outstays its expiry: 1000 shifted
    // by 500 at a now of 1200 gives 1200.
    for (auto& [room, roomMembers] : rooms)
        for (auto& [uuid, member] : roomMembers)
            member.lastHeard = std::min (now, member.lastHeard + delta);
}

std::vector<RoomMember> RoomDirectory::members (int room) const
{
    std::vector<RoomMember> result;
    const auto found = rooms.find (room);

    if (found == rooms.end())
        return result;

    for (const auto& [uuid, member] : found->second)
        result.push_back (member);

    // The map was walked in uuid order, which a stable sort keeps among equal times.
    std::stable_sort (result.begin(), result.end(),
                      [] (const RoomMember& a, const RoomMember& b) { return a.lastHeard > b.lastHeard; });
    return result;
}

std::vector<int> RoomDirectory::occupiedRooms() const
{
    std::vector<int> result;

    for (const auto& [room, roomMembers] : rooms)
        result.push_back (room);

    return result;
}

} // namespace gd_networking
