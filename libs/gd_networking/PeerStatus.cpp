/*
 * Turns a peer's live network state into plain text for a diagnostic report. makePeersText
 * describes this peer, its interfaces and the peers it has met, then appends what makeHeardText
 * draws from the announces received. That second part sorts the heard devices by room, by whether
 * they were met and by how their announces arrive, and ends in a verdict on the likely network
 * trouble. Names and contexts received from peers pass through Diagnostics::receivedText before
 * they are printed.
 */
#include <gd_networking/Peer.h>

#include <gd_networking/DiagnosticReport.h>
#include <gd_networking/Diagnostics.h>

#include <cstdio>
#include <set>

namespace gd_networking
{

namespace
{
    // A time of 0 stands for something that has not happened. A time later than now, as after a
    // clock change, is clamped to 0.0 s; one 2500 ms before now gives "2.5 s ago".
    juce::String statusAgeText (juce::int64 t, juce::int64 now)
    {
        if (t == 0)
            return "never";

        char text[32] = {};
        std::snprintf (text, sizeof (text), "%.1f", (double) std::max ((juce::int64) 0, now - t) / 1000.0);
        return juce::String (text) + " s ago";
    }

    // The address in use comes first, then the other paths as standby or silent. If no path has
    // the current address, it is printed as given, or as "?" when empty, and every path is listed
    // after it.
    juce::String statusPathsText (const std::vector<PeerPath>& paths, const juce::String& current, juce::int64 now)
    {
        juce::String text ("via ");
        const PeerPath* currentPath = nullptr;

        for (const auto& p : paths)
            if (p.address == current)
                currentPath = &p;

        if (currentPath != nullptr)
            text << (currentPath->isUsbLike() ? "USB " : "") << currentPath->address;
        else
            text << (current.isEmpty() ? juce::String ("?") : current);

        for (const auto& p : paths)
        {
            // currentPath points into paths itself, so comparing element addresses skips just the
            // entry already printed; when it is null, nothing is skipped.
            if (&p == currentPath)
                continue;

            text << ", " << (p.isUsbLike() ? "USB " : "other ") << p.address;
            const auto alive = now - p.lastHeardMs <= p.aliveLimitMs();

            if (p.lastHeardMs > 0 && alive)
                text << " standby";
            else
                text << " silent " << juce::String ((now - p.lastHeardMs) / 1000) << " s";
        }

        return text;
    }

    juce::String statusVersionText (const PeerVersion& v)
    {
        return v.getVersion().toString();
    }

    /** What a peer says of itself, its host, DAW and track, fit for one line of the report as received text is */
    PeerContext receivedContext (PeerContext context)
    {
        // The parameter is taken by value and the loop holds pointers to its fields, so the
        // caller's context keeps its raw text.
        for (auto* text : { &context.hostName, &context.dawName, &context.trackName })
            *text = Diagnostics::receivedText (*text);

        return context;
    }
}

juce::String Peer::makePeersText()
{
    // Taken once and handed on to the path and announce texts, so that their ages are measured
    // from the same moment.
    const auto now = wallClock();
    const auto own = getPeerVersion();
    juce::String text;

    text << "This peer: " << own.name << " v" << statusVersionText (own) << ", " << hex (uuid) << "\n";
    text << "Room: " << room.load() << "\n";
    text << "Connected: " << (started.load() ? "yes" : "no") << (isRelayed() ? ", through a USB relay" : "") << "\n";
    text << "Our ports: UDP " << getUnicastPort() << ", TCP " << getTcpPort() << "\n";
    // This text is empty when there is no failure to tell, which leaves just the blank line before
    // the interfaces.
    text << makeBindFailureText() << "\n";

    text << "Interfaces:\n";
    const auto interfaces = listNetworkInterfaces();

    for (const auto& i : interfaces)
    {
        text << "  " << i.friendlyName;

        if (i.description.isNotEmpty())
            text << " (" << i.description << ")";

        text << ": " << i.address << "/" << i.prefixLength << (i.isUsbAdapter ? ", USB" : "") << "\n";
    }

    if (interfaces.empty())
        text << "  (none)\n";

    const auto met = getMetPeers();
    text << "\nKnown peers (" << (int) met.size() << "):\n";

    for (const auto& [u, v] : met)
    {
        const auto a = addressOf (u);
        // Cleaned once here, because both the peer's title line and its context line print it.
        const auto c = receivedContext (getContextOf (u));

        text << "  " << describePeer (Diagnostics::receivedText (v.name), c, a) << " v" << statusVersionText (v) << (u == uuid ? "  [this peer]" : "") << "\n";
        text << "    uuid " << hex (u) << ", session holder: " << (v.isSessionHolder ? "yes" : "no")
             << ", compatible: " << (isPlaceholder (v) ? "no" : "yes") << "\n";

        const auto activity = lastActivityOf (u);
        // A negative activity means no time is known, and a clock set back could make the
        // difference negative; both are printed as -1.
        const auto lastHeard = activity < 0 ? (juce::int64) -1 : wallClock() - activity;
        text << "    address " << a.host << ", UDP " << a.udpPort << ", TCP " << a.tcpPort
             << ", TCP connection: " << (hasTcpConnectionTo (u) ? "yes" : "no")
             << ", last heard " << (lastHeard < 0 ? (juce::int64) -1 : lastHeard) << " ms ago\n";
        text << "    paths: " << statusPathsText (getPathsTo (u), a.host, now) << "\n";
        text << "    context: " << c.describe() << "\n";
    }

    text << "\n" << makeHeardText (now);
    return text;
}

void Peer::writeDiagnosticReport (DiagnosticReport& report)
{
    report.setText ("network/peers.txt", makePeersText());
    report.setText ("network/tcp-stats.txt", tcpSocket->getStatisticsText());
}

juce::String Peer::makeBindFailureText() const
{
    // Before the start, or while binding is still pending, a missing port is not yet a failure.
    if (! started.load() || bindingPending.load())
        return {};

    const auto broadcastPort = getBroadcastPort();
    // Gives the searched ports, counted from the broadcast port and cut at the highest port
    // number: broadcast port 65530, offset 1 and span 10 give "65531-65535".
    const auto range = [broadcastPort] (int offset, int span)
    {
        return juce::String (broadcastPort + offset) + "-" + juce::String (juce::jmin (65535, broadcastPort + offset + span - 1));
    };

    const auto retry = "; the watchdog tries again (the next try " + juce::String (watchdog.getBackoffMs() / 1000) + " s after the last)\n";
    juce::String text;

    // A port of -1 is what the search gives when it found none free
    if (tcpSocket->getState() == TcpSocket::State::listenFailed && tcpSocket->getListenPort() < 0)
        text << "No TCP port: all of " << range (tcpPortSearchOffset, tcpPortSearchSpan)
             << " are taken, so no peer can reach us; this instance still hears itself" << retry;

    if (unicastSocket->getState() == UdpSocket::State::failed && unicastSocket->getPort() < 0)
        text << "No UDP port: all of " << range (1, unicastPortSearchSpan) << " are taken" << retry;

    return text;
}

// Works on one snapshot of the announcers in two passes: the first settles which uuids are heard
// only directly, the second prints each entry and collects uuids into sets. Senders known only
// from TCP follow, and the verdict is put together from the sets.
juce::String Peer::makeHeardText (juce::int64 now)
{
    juce::String text;
    text << "Heard on the network (announces, since " << statusAgeText (heardPeers.listeningSince, now)
         << "; each counted twice where its multicast and its broadcast copy both get through):\n";
    text << "  Our announces: " << heardPeers.announcesSent.load() << " sent, " << heardPeers.announcesFailed.load()
         << " failed on every interface, " << heardPeers.directAnswers.load() << " sent directly to the devices we hear\n";

    const auto heard = heardPeers.snapshot();
    const auto met = getMetPeers();

    if (heard.empty())
        text << "  (nothing heard)\n";

    // A uuid counts as heard only directly when every entry of it came directly.
    std::map<juce::Uuid, bool> onlyDirect;

    // This needs its own pass: a device can have several entries, and a later one can change the
    // answer for the first. Entries with 5 of 5 and 1 of 3 announces direct make the uuid false.
    for (const auto& a : heard)
    {
        const auto direct = a.announces > 0 && a.announces == a.directAnnounces;
        const auto found = onlyDirect.find (a.uuid);
        // The lookup comes before operator[] can insert a default false, so a uuid's first entry
        // starts from true.
        onlyDirect[a.uuid] = (found == onlyDirect.end() ? true : found->second) && direct;
    }

    juce::StringArray ownHosts;
    // Sets of uuids, not counters, so a device heard from two addresses counts once in the
    // verdict.
    std::set<juce::Uuid> devices, metDevices, metEarlier, neverMet, otherRooms, directOnly;

    for (const auto& a : heard)
    {
        juce::String label, verdict;

        // Our own uuid stays out of devices; otherwise the verdict could not tell hearing only
        // ourselves from hearing others.
        if (a.uuid == uuid)
        {
            label = "ourselves";
            verdict = "our announces come back on this interface";
            ownHosts.addIfNotAlreadyThere (a.host);
        }
        else
        {
            const auto found = met.find (a.uuid);
            // A peer still carrying waitingName is in the map but does not count as met.
            const auto isMet = found != met.end() && found->second.name != waitingName;
            label = isMet ? Diagnostics::receivedText (found->second.name) + " " + shortId (a.uuid) : shortId (a.uuid);
            devices.insert (a.uuid);

            // The room is tested first, so a device in another room is reported as that even if it
            // is in the met map.
            if (a.room != room.load())
            {
                verdict = "in room " + juce::String (a.room) + ", not ours";
                otherRooms.insert (a.uuid);
            }
            else if (isMet)
            {
                verdict = "met";
                metDevices.insert (a.uuid);
            }
            else if (a.metOnce)
            {
                // One that left or was lost: its announces stay listed for a while, and never met it was not
                verdict = "met earlier, not met now: it left, or was lost";
                metEarlier.insert (a.uuid);
            }
            else
            {
                verdict = "heard, never met: its announces reach us, it doesn't answer ours over TCP";
                neverMet.insert (a.uuid);
            }

            if (onlyDirect[a.uuid])
                directOnly.insert (a.uuid);
        }

        if (onlyDirect[a.uuid])
            verdict << " (heard only through the announces it sends us directly: neither its multicast nor its broadcast reaches us)";

        text << "  " << label << " from " << a.host
             << (a.oldBuild ? juce::String (", no room (an old build)") : ", room " + juce::String (a.room))
             << ": " << a.announces << " announces"
             << (a.directAnnounces >= 1 ? " (" + juce::String (a.directAnnounces) + " direct)" : juce::String())
             << ", first " << statusAgeText (a.firstHeard, now) << ", last " << statusAgeText (a.lastHeard, now)
             << (a.silent ? " (gone silent)" : "") << " -- " << verdict << "\n";
    }

    int senders = 0;

    // Senders are matched to announcers by host, not uuid, as a sender's uuid may be null. The
    // counter also makes the heading appear just once, before the first sender listed.
    for (const auto& [host, s] : heardPeers.senders)
    {
        // The init capture is needed because a C++17 lambda cannot capture a structured binding by
        // name.
        const auto announced = std::any_of (heard.begin(), heard.end(), [&h = host] (const HeardAnnouncer& a) { return a.host == h; });

        if (announced)
            continue;

        if (senders++ == 0)
            text << "Reached us over TCP, never heard announcing (everything they send is dropped):\n";

        text << "  " << (s.uuid.isNull() ? juce::String ("unknown device") : shortId (s.uuid)) << " from " << host << ": "
             << s.messages << " messages, first " << statusAgeText (s.firstSeen, now) << ", last " << statusAgeText (s.lastSeen, now) << "\n";
    }

    juce::String verdict;

    if (senders > 0)
        verdict << senders << " device(s) reach us over TCP but are never heard announcing: their multicast doesn't reach us "
                   "(a router not forwarding multicast from Wi-Fi to Ethernet, or the other way?), and they are older builds, "
                   "which don't announce to us directly. ";

    // Any other device heard rules out the two general explanations below. The counts can add up
    // to more than the number of devices, since directOnly overlaps the other sets.
    if (! devices.empty())
    {
        if (! neverMet.empty())
            verdict << (int) neverMet.size() << " device(s) heard but never met: their announces reach us, but they don't answer "
                       "ours over TCP (a firewall blocking TCP, or an older build that doesn't hear our announces). ";

        if (! metDevices.empty())
            verdict << (int) metDevices.size() << " device(s) heard and met. ";

        if (! metEarlier.empty())
            verdict << (int) metEarlier.size() << " device(s) met earlier and not now: they left, or were lost. ";

        if (! otherRooms.empty())
            verdict << (int) otherRooms.size() << " device(s) in other rooms. ";

        if (! directOnly.empty())
            verdict << (int) directOnly.size() << " device(s) heard only through the announces they send us directly: neither "
                       "their multicast nor their broadcast reaches us, ours reaches them (a router passing them one way only). ";
    }
    else if (! ownHosts.isEmpty())
    {
        verdict << "We hear our own announces (on " << ownHosts.joinIntoString (", ") << ") but no other device's: neither "
                   "multicast nor broadcast from other devices reaches us (a router isolating its clients, a guest network, "
                   "a VPN, a firewall).";
    }
    else
    {
        verdict << "We hear no announce at all, not even our own: neither multicast nor broadcast works on this device "
                   "(no network, or a firewall or VPN blocking it).";
    }

    // The pieces end in a space so that they can follow one another; trimEnd drops the last one.
    text << "  Verdict: " << verdict.trimEnd() << "\n";
    return text;
}

} // namespace gd_networking
