#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <vector>

namespace gd_networking
{

/** A peer heard announcing in some room. */
struct RoomMember
{
    juce::Uuid uuid = juce::Uuid::null();
    juce::String host;
    int tcpPort = -1;       // -1 for old builds, which announce no TCP port
    juce::int64 lastHeard = 0;
};

/** Which peer announces in which room, from the announces of every room.

    Message thread only. A room exists here only while it has members.
*/
class RoomDirectory
{
public:
    static constexpr juce::int64 memberExpiryMs = 5000;

    /** Announces cost nothing to forge; past this many members in all, the
        least recently heard goes, so that a flood of made-up uuids costs
        bounded memory and time. Sixteen rooms of sixteen instances fit, with
        as many bridges and companion devices again. */
    static constexpr size_t maxMembers = 16 * 32;

    /** Returns true when the directory changed in a way a room view would show. */
    bool update (int room, const juce::Uuid& uuid, const juce::String& host, int tcpPort, juce::int64 now);

    /** Returns true when a member was removed. */
    bool expire (juce::int64 now);

    void shift (juce::int64 delta, juce::int64 now);

    /** Most recently heard first; equal times keep uuid order. */
    std::vector<RoomMember> members (int room) const;

    void clear()                                    { rooms.clear(); }
    bool isEmpty() const noexcept                   { return rooms.empty(); }
    std::vector<int> occupiedRooms() const;
    size_t numMembers() const;

private:
    std::map<int, std::map<juce::Uuid, RoomMember>> rooms;
};

} // namespace gd_networking
