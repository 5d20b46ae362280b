/*
 * Keeps two bounded tables of what was heard: announcers by uuid and host, and TCP senders by
 * host. The note methods add or refresh entries. The take methods, given the current time, mark
 * and return what has become worth reporting, so an entry is not returned again while its mark
 * stands. takeSilentAnnouncers also drops entries of both tables that have been quiet too long.
 * Times are the caller's milliseconds, and the same clock has to be used throughout.
 */
#include <gd_networking/HeardPeers.h>

#include <algorithm>

namespace gd_networking
{

void HeardPeers::reset (juce::int64 now)
{
    announcers.clear();
    senders.clear();
    listeningSince = now;
    lastOtherHeard = 0;
    quietReported = false;
    announcesSent = 0;
    announcesFailed = 0;
    directAnswers = 0;
}

int HeardPeers::noteAnnounce (const juce::Uuid& uuid, const juce::String& host, int room, bool oldBuild,
                              const juce::Uuid& ownUuid, juce::int64 now, bool direct)
{
    // Our own announces can come back to us. They get an entry like the others but must not count
    // as a sign that somebody else is there.
    if (uuid != ownUuid)
    {
        lastOtherHeard = now;
        quietReported = false;
    }

    // One uuid heard from two hosts makes two entries, each with its own counts and silence.
    const AnnouncerKey key { uuid, host };
    auto found = announcers.find (key);
    int result = nothingNew;
    bool inserted = false;

    if (found == announcers.end())
    {
        HeardAnnouncer entry;
        entry.uuid = uuid;
        entry.host = host;
        entry.firstHeard = now;
        // Looked up before the entry goes in, so that a known uuid's new host starts with the flag
        // its other entries carry. wasMet relies on entries of one uuid agreeing.
        entry.metOnce = wasMet (uuid);
        found = announcers.emplace (key, entry).first;
        result = firstHeard;
        inserted = true;
    }
    else if (found->second.silent)
    {
        // Returned once per silence, because the flag is cleared below; it was set by
        // takeSilentAnnouncers.
        result = heardAgain;
    }

    auto& entry = found->second;
    entry.room = room;
    entry.oldBuild = oldBuild;
    entry.lastHeard = std::max (entry.lastHeard, now);
    entry.silent = false;
    ++entry.announces;

    if (direct)
        ++entry.directAnnounces;

    // The cap keeps a busy or hostile network from growing this without bound;
    // the entry just inserted is the newest, so it is never the one dropped
    // unless every other entry is as recent.
    if (inserted)
    {
        while (announcers.size() > maxAnnouncers)
        {
            auto oldest = announcers.begin();

            for (auto it = announcers.begin(); it != announcers.end(); ++it)
                if (it->second.lastHeard < oldest->second.lastHeard)
                    oldest = it;

            announcers.erase (oldest);
        }
    }

    return result;
}

void HeardPeers::noteSender (const juce::String& host, const juce::Uuid& uuid, juce::int64 now)
{
    auto found = senders.find (host);

    if (found == senders.end())
    {
        HeardSender entry;
        entry.host = host;
        entry.firstSeen = now;
        found = senders.emplace (host, entry).first;
    }

    auto& entry = found->second;

    // A message without a uuid leaves the one learnt earlier in place.
    if (! uuid.isNull())
        entry.uuid = uuid;

    entry.lastSeen = std::max (entry.lastSeen, now);
    ++entry.messages;

    // Same cap as for announcers: the host with the oldest lastSeen goes first, and on equal times
    // the one that sorts first.
    while (senders.size() > maxSenders)
    {
        auto oldest = senders.begin();

        for (auto it = senders.begin(); it != senders.end(); ++it)
            if (it->second.lastSeen < oldest->second.lastSeen)
                oldest = it;

        senders.erase (oldest);
    }
}

void HeardPeers::noteMet (const juce::Uuid& uuid)
{
    // An empty host sorts before the others, so lower_bound lands on the uuid's first entry and
    // the loop runs on through its neighbours.
    for (auto it = announcers.lower_bound ({ uuid, {} }); it != announcers.end() && it->first.first == uuid; ++it)
        it->second.metOnce = true;
}

bool HeardPeers::wasMet (const juce::Uuid& uuid) const
{
    // The first entry can speak for the rest: noteMet sets the flag on each entry of the uuid and
    // noteAnnounce copies it to new ones.
    const auto found = announcers.lower_bound ({ uuid, {} });
    return found != announcers.end() && found->first.first == uuid && found->second.metOnce;
}

std::vector<HeardAnnouncer> HeardPeers::takeSilentAnnouncers (juce::int64 now)
{
    std::vector<HeardAnnouncer> result;

    for (auto it = announcers.begin(); it != announcers.end();)
    {
        auto& entry = it->second;

        // Tested before silence, so an entry this old is dropped without being returned. A later
        // announce then counts as firstHeard, not heardAgain.
        if (now - entry.lastHeard > forgottenAfterMs)
        {
            it = announcers.erase (it);
            continue;
        }

        // The limit itself is not yet silence: 5000 ms after the last announce nothing happens, at
        // 5001 ms the entry is marked and returned.
        if (! entry.silent && now - entry.lastHeard > silentAfterMs)
        {
            entry.silent = true;
            result.push_back (entry);
        }

        ++it;
    }

    for (auto it = senders.begin(); it != senders.end();)
    {
        if (now - it->second.lastSeen > forgottenAfterMs)
            it = senders.erase (it);
        else
            ++it;
    }

    return result;
}

std::vector<HeardSender> HeardPeers::takeSendersWithoutAnnounce (juce::int64 now)
{
    std::vector<HeardSender> result;

    for (auto& [host, sender] : senders)
    {
        // Gives the host time to announce itself: one first seen at 10000 is passed over until
        // 13000.
        if (sender.reported || now - sender.firstSeen < senderReportAfterMs)
            continue;

        // The structured binding is captured through an initialiser, since C++17 does not let a
        // lambda capture its name directly.
        const auto announcedFromThere = std::any_of (announcers.begin(), announcers.end(),
                                                     [&h = host] (const auto& a) { return a.second.host == h; });

        // Not marked as reported, so the host is looked at again on the next call.
        if (announcedFromThere)
            continue;

        sender.reported = true;
        result.push_back (sender);
    }

    return result;
}

std::vector<HeardAnnouncer> HeardPeers::snapshot() const
{
    std::vector<HeardAnnouncer> result;
    result.reserve (announcers.size());

    for (const auto& [key, entry] : announcers)
        result.push_back (entry);

    std::stable_sort (result.begin(), result.end(),
                      [] (const HeardAnnouncer& a, const HeardAnnouncer& b) { return a.lastHeard > b.lastHeard; });
    return result;
}

void HeardPeers::shift (juce::int64 delta, juce::int64 now)
{
    // Capped at now so that no time lands in the future. With delta 4000 and now 10000, 5000
    // becomes 9000 and 8000 becomes 10000.
    const auto shifted = [delta, now] (juce::int64 t) { return std::min (now, t + delta); };

    for (auto& [key, entry] : announcers)
        entry.lastHeard = shifted (entry.lastHeard);

    for (auto& [host, entry] : senders)
        entry.lastSeen = shifted (entry.lastSeen);

    if (listeningSince != 0)
        listeningSince = shifted (listeningSince);

    // Zero means nobody else was heard yet; shifting it would turn that into a time.
    if (lastOtherHeard != 0)
        lastOtherHeard = shifted (lastOtherHeard);
}

bool HeardPeers::hasAnnouncer (const juce::Uuid& uuid, const juce::String& host) const
{
    return announcers.find ({ uuid, host }) != announcers.end();
}

} // namespace gd_networking
