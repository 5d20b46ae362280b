#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <map>
#include <utility>
#include <vector>

namespace gd_networking
{

/** One uuid announcing from one sender host, as this peer has heard it. */
struct HeardAnnouncer
{
    juce::Uuid uuid = juce::Uuid::null();
    juce::String host;
    int room = 1;
    bool oldBuild = false;
    juce::int64 announces = 0;
    juce::int64 directAnnounces = 0;
    juce::int64 firstHeard = 0;
    juce::int64 lastHeard = 0;
    bool silent = false;
    bool metOnce = false;   // met in our room since it was first heard, whether or not it still is
};

/** A host that sends TCP traffic although no known peer has its address. */
struct HeardSender
{
    juce::String host;
    juce::Uuid uuid = juce::Uuid::null();
    juce::int64 messages = 0;
    juce::int64 firstSeen = 0;
    juce::int64 lastSeen = 0;
    bool reported = false;
};

/** What this peer has heard on the network, kept for diagnosis.

    Message thread only, except for the three counters, which the discovery
    socket's thread bumps when an announce send completes.
*/
class HeardPeers
{
public:
    enum NoteResult
    {
        nothingNew = 0,
        firstHeard = 1,
        heardAgain = 2
    };

    static constexpr size_t maxAnnouncers = 64;
    static constexpr size_t maxSenders = 64;
    static constexpr juce::int64 silentAfterMs = 5000;
    static constexpr juce::int64 forgottenAfterMs = 600000;
    static constexpr juce::int64 senderReportAfterMs = 3000;
    static constexpr juce::int64 quietReportAfterMs = 60000;

    void reset (juce::int64 now);

    int noteAnnounce (const juce::Uuid& uuid, const juce::String& host, int room, bool oldBuild,
                      const juce::Uuid& ownUuid, juce::int64 now, bool direct);

    void noteSender (const juce::String& host, const juce::Uuid& uuid, juce::int64 now);

    /** The uuid was met: each entry of it, and every one it announces from later, says so. */
    void noteMet (const juce::Uuid& uuid);

    std::vector<HeardAnnouncer> takeSilentAnnouncers (juce::int64 now);
    std::vector<HeardSender> takeSendersWithoutAnnounce (juce::int64 now);

    /** All announcers, most recently heard first; equal times keep key order. */
    std::vector<HeardAnnouncer> snapshot() const;

    /** Moves every stored time forward after the process was frozen. */
    void shift (juce::int64 delta, juce::int64 now);

    size_t numAnnouncers() const noexcept           { return announcers.size(); }
    size_t numSenders() const noexcept              { return senders.size(); }
    bool hasAnnouncer (const juce::Uuid& uuid, const juce::String& host) const;
    bool wasMet (const juce::Uuid& uuid) const;

    using AnnouncerKey = std::pair<juce::Uuid, juce::String>;

    std::map<AnnouncerKey, HeardAnnouncer> announcers;
    std::map<juce::String, HeardSender> senders;
    juce::int64 listeningSince = 0;
    juce::int64 lastOtherHeard = 0;
    bool quietReported = false;

    std::atomic<juce::int64> announcesSent { 0 };
    std::atomic<juce::int64> announcesFailed { 0 };
    std::atomic<juce::int64> directAnswers { 0 };
};

} // namespace gd_networking
