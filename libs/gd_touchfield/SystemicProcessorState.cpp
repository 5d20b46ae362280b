#include "SystemicProcessor.h"

#include "CanonicalOrder.h"
#include "LeadingInteger.h"
#include "SessionMapValidation.h"
#include "TouchFieldIds.h"

#include <gd_networking/DiagnosticReport.h>
#include <gd_networking/Diagnostics.h>
#include <gd_networking/SyncIds.h>
#include <gd_networking/VectorClock.h>

// The saved session state that the host keeps with a project, the room's connection mode with the bridges
// that make it, and the session's part of the diagnostic report.

namespace gd_touchfield
{

namespace ids = TouchFieldIds;

//==============================================================================
std::optional<juce::ValueTree> SystemicProcessor::findWaitingSavedState() const
{
    // A restore that has not reached the map yet is what the instance holds, and so is what a room change
    // carries until the new room's session takes it
    std::optional<juce::ValueTree> waiting;

    {
        const juce::ScopedLock lock (queuedSavedStateLock);
        waiting = queuedSavedState;
    }

    if (! waiting.has_value() && ! findOwnPlugin().isValid())
        waiting = pendingSavedState;

    return waiting;
}

juce::ValueTree SystemicProcessor::findHeldOwnPlugin() const
{
    if (const auto waiting = findWaitingSavedState(); waiting.has_value())
        if (const auto saved = findOwnPluginInSavedState (*waiting); saved.isValid())
            return saved;

    return findOwnPlugin();
}

juce::ValueTree SystemicProcessor::getState() const
{
    // A save while a state waits keeps it, as the state this instance would write once it is restored
    const auto waiting = findWaitingSavedState();

    if (waiting.has_value())
    {
        auto saved = waiting->createCopy();

        if (auto savedOwn = findOwnPluginInSavedState (saved); savedOwn.isValid())
        {
            savedOwn.setProperty (ids::peerUuid, getUuid().toString(), nullptr);
            saved.setProperty (ids::peerUuid, getUuid().toString(), nullptr);
            return saved;
        }
    }

    juce::ValueTree state (ids::SYSTEMIC_PROCESSOR);
    state.setProperty (ids::peerUuid, getUuid().toString(), nullptr);
    state.setProperty (ids::room, getRoom(), nullptr);
    state.appendChild (synchroniser.makeStateTree(), nullptr);
    return state;
}

void SystemicProcessor::setStateAsync (const juce::ValueTree& savedState)
{
    if (! savedState.hasType (ids::SYSTEMIC_PROCESSOR) || ! savedState.hasProperty (ids::peerUuid))
        return;

    {
        const juce::ScopedLock lock (queuedSavedStateLock);
        queuedSavedState = savedState;
        ++numQueuedSavedStates;
        savedStateOnItsWay.store (true, std::memory_order_release);
    }

    callbackTimer.enqueue ([this, savedState]
    {
        {
            const juce::ScopedLock lock (queuedSavedStateLock);

            if (--numQueuedSavedStates == 0)
                queuedSavedState.reset();
        }

        setState (savedState);
    });
}

bool SystemicProcessor::isMapPristine() const
{
    for (const auto& child : map)
    {
        if (! child.hasType (ids::TOUCHFIELD))
            return false;

        for (const auto& plugin : child)
            if (! isOurs (plugin) || plugin.getNumChildren() > 0)
                return false;
    }

    return true;
}

void SystemicProcessor::updateSavedStateOnItsWay()
{
    const juce::ScopedLock lock (queuedSavedStateLock);
    savedStateOnItsWay.store (numQueuedSavedStates > 0 || (! sessionEstablished && pendingSavedState.has_value()),
                              std::memory_order_release);
}

void SystemicProcessor::setState (const juce::ValueTree& savedState)
{
    applySavedState (savedState);
    updateSavedStateOnItsWay();
}

void SystemicProcessor::applySavedState (const juce::ValueTree& savedState)
{
    const juce::Uuid saver (savedState.getProperty (ids::peerUuid).toString());
    const auto savedOwn = findOwnPluginInSavedState (savedState);

    if (! savedOwn.isValid())
    {
        if (gd_networking::Diagnostics::isEnabled())
            gd_networking::Diagnostics::log ("setState: own PLUGIN (" + saver.toString() + ") missing in saved state, bailing");

        return;
    }

    const auto room = (int) savedState.getProperty (ids::room, 1);

    if (room != getRoom())
    {
        // The saved PLUGIN goes into that room by the rules below, not as a carried one
        carryOnRoomChange = false;
        setRoom (room);
        carryOnRoomChange = true;
    }

    const auto peers = getRoomPeers();
    const auto saverIsMet = std::any_of (peers.begin(), peers.end(), [&] (const MetPeer& p) { return p.uuid == saver; });
    const auto saverIsLive = saver != getUuid() && (saverIsMet || isKnownPeer (saver));

    // Until the session starts the room's map may still be on its way: an empty map then is no fresh room, and
    // the whole saved map would bring the room the PLUGINs of instances that have left it since. A running saver
    // is met first as well, so that its PLUGIN is seen
    if (! sessionEstablished)
    {
        pendingSavedState = savedState;
        return;
    }

    pendingSavedState.reset();
    const auto savedMap = savedOwn.getParent().getParent();

    if (isMapPristine())
    {
        const auto restoredId = readPluginId (savedOwn, 0);
        setPluginId (restoredId);

        synchroniser.applyingRemoteChanges = true;
        synchroniser.tickOwnClock();
        map = savedMap.createCopy();
        synchroniser.applyingRemoteChanges = false;

        if (restoredId < 0)
            return;

        for (auto plugin : map.getChildWithName (ids::TOUCHFIELD))
        {
            if (! plugin.hasType (ids::PLUGIN) || readPluginId (plugin, 0) != restoredId)
                continue;

            const auto wasOurs = isOurs (plugin);
            plugin.setProperty (ids::peerUuid, getUuid().toString(), nullptr);
            moveToCanonicalPlace (plugin);

            // No change went out, so the restored map goes to every peer as a full state
            if (wasOurs)
                synchroniser.valueTreeRedirected (map);

            break;
        }

        return;
    }

    auto touchfield = map.getChildWithName (ids::TOUCHFIELD);

    for (int i = touchfield.getNumChildren(); --i >= 0;)
        if (isOurs (touchfield.getChild (i)))
            touchfield.removeChild (i, nullptr);

    if (! saverIsLive)
    {
        for (auto plugin : touchfield)
        {
            if (! plugin.hasType (ids::PLUGIN) || juce::Uuid (plugin.getProperty (ids::peerUuid).toString()) != saver)
                continue;

            // The saver is gone and left its PLUGIN in the room: it is ours now
            setPluginId (readPluginId (plugin, 0));
            plugin.setProperty (ids::peerUuid, getUuid().toString(), nullptr);
            adoptedLeftBehindPlugin (plugin, savedOwn);
            moveToCanonicalPlace (plugin);
            return;
        }
    }

    addOwnPlugin (savedOwn.createCopy());

    // A full room has no place for it: the saved state waits outside, as what the project holds and for the
    // next room the instance goes to
    if (roomFull)
        pendingSavedState = savedState;
}

//==============================================================================
void SystemicProcessor::setConnectionMode (int requestedMode)
{
    const auto mode = requestedMode == daemon && hasDaemon() ? daemon : p2p;
    connectionMode.store (mode, std::memory_order_release);
}

std::vector<juce::Uuid> SystemicProcessor::getDaemonUuids() const
{
    std::vector<juce::Uuid> uuids;

    if (const_cast<SystemicProcessor*> (this)->getPeerVersion().name == daemonName)
        uuids.push_back (getUuid());

    const juce::ScopedLock lock (daemonsLock);
    uuids.insert (uuids.end(), daemons.begin(), daemons.end());
    return uuids;
}

bool SystemicProcessor::hasDaemon() const
{
    return ! getDaemonUuids().empty();
}

void SystemicProcessor::noteDaemonConnected (const juce::Uuid& uuid, const gd_networking::PeerVersion& version)
{
    if (version.name != daemonName || uuid == getUuid())
        return;

    bool first = false;

    {
        const juce::ScopedLock lock (daemonsLock);

        if (std::find (daemons.begin(), daemons.end(), uuid) == daemons.end())
        {
            first = daemons.empty();
            daemons.push_back (uuid);
        }
    }

    // The map's DAEMON setting takes effect with the first bridge
    if (first)
        callbackTimer.enqueue ([this] { loadSessionState(); });
}

void SystemicProcessor::noteDaemonDisconnected (const juce::Uuid& uuid)
{
    bool last = false;

    {
        const juce::ScopedLock lock (daemonsLock);

        if (const auto found = std::find (daemons.begin(), daemons.end(), uuid); found != daemons.end())
        {
            daemons.erase (found);
            last = daemons.empty();
        }
    }

    // Without a bridge the room plays P2P again
    if (last)
        callbackTimer.enqueue ([this] { loadSessionState(); });
}

//==============================================================================
std::vector<std::pair<juce::String, juce::String>> SystemicProcessor::makeSessionReportEntries()
{
    const juce::String newLine ("\n");
    const auto mode = getConnectionMode();
    const auto daemonUuids = getDaemonUuids();

    juce::String text;
    text << "Session holder: " << (isOwnSessionHolder() ? "yes" : "no") << newLine;
    text << "Our pluginId: " << getPluginId() << (roomFull ? " (the room is full)" : "") << newLine;
    text << "Connection mode: " << (mode == daemon ? "DAEMON" : mode == direct ? "DIRECT" : "P2P") << newLine;
    text << "Daemons in the room:";

    if (daemonUuids.empty())
        text << " none";

    for (const auto& uuid : daemonUuids)
        text << " " << uuid.toString();

    text << newLine << newLine;
    text << "Sync clock: " << gd_networking::vectorClockToString (synchroniser.getClock()) << newLine;
    text << "Content hash: " << juce::String::toHexString ((juce::int64) synchroniser.getDigest()) << newLine;

    {
        // The counts are the graph's: read while no rebuild replaces it
        std::shared_lock<std::shared_mutex> lock (pipelineLock);
        text << "Pipelines: " << (int) pipelines.size() << ", widgets: " << (int) widgets.size() << newLine;
    }

    const auto problems = validateSessionMap (map);
    text << newLine << "Map validity problems: " << (problems.isEmpty() ? "none" : "") << newLine;

    for (const auto& problem : problems)
        text << "  " << problem << newLine;

    juce::String mapXml;

    if (map.isValid())
        if (const auto xml = map.createXml())
            mapXml = xml->toString();

    return { { "session/session.txt", text }, { "session/map.xml", mapXml } };
}

void SystemicProcessor::writeDiagnosticReport (gd_networking::DiagnosticReport& report)
{
    Peer::writeDiagnosticReport (report);

    for (const auto& [path, text] : makeSessionReportEntries())
        report.setText (path, text);
}

} // namespace gd_touchfield
