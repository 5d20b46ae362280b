#include "SystemicProcessor.h"

#include "CanonicalOrder.h"
#include "LeadingInteger.h"
#include "TouchFieldIds.h"

#include <gd_networking/Diagnostics.h>
#include <gd_networking/SyncIds.h>

#include <map>
#include <set>

// Our PLUGIN in the room's map: peers edit the map at the same time, join, leave and change rooms, so our
// PLUGIN can be lost, doubled, taken over or left behind. Everything here runs on the message thread; the
// checks that a map change asks for are posted, because they edit the map themselves.

namespace gd_touchfield
{

namespace ids = TouchFieldIds;

namespace
{
    void logOwnPluginLine (const juce::String& text)
    {
        if (gd_networking::Diagnostics::isEnabled())
            gd_networking::Diagnostics::log (text);
    }

    juce::Uuid pluginOwnerOf (const juce::ValueTree& node)
    {
        return juce::Uuid (node.getProperty (ids::peerUuid).toString());
    }

    /** A PLUGIN's pluginId for a log line. Peers set it, as any text: escaped and cut as received text is, so
        that it never breaks the line, puts a control byte in the log or makes a line of any length. */
    juce::String pluginIdTextOf (const juce::ValueTree& node)
    {
        return gd_networking::Diagnostics::receivedText (node.getProperty (ids::pluginId).toString());
    }
}

//==============================================================================
bool SystemicProcessor::isOurs (const juce::ValueTree& node) const
{
    return node.hasType (ids::PLUGIN) && node.hasProperty (ids::peerUuid) && pluginOwnerOf (node) == getUuid();
}

bool SystemicProcessor::isKnownOwner (const juce::Uuid& owner) const
{
    if (owner == getUuid() || yieldedTo.count (owner) > 0)
        return true;

    const auto peers = getRoomPeers();
    return std::any_of (peers.begin(), peers.end(), [&] (const MetPeer& p) { return p.uuid == owner; });
}

//==============================================================================
void SystemicProcessor::watchOwnPlugin()
{
    if (getPluginId() < 0 || ! isOwnSessionHolder())
        return;

    const auto ours = findOwnPlugin();

    if (ours.isValid())
    {
        lastSeenOwnPlugin = ours;

        if (! duplicateCheckScheduled)
        {
            auto doubled = false;

            for (const auto& child : map.getChildWithName (ids::TOUCHFIELD))
                doubled = doubled || (child != ours && isOurs (child));

            if (doubled)
            {
                duplicateCheckScheduled = true;
                callbackTimer.enqueue ([this] { removeStaleCopies(); });
            }
        }

        if (! clashCheckScheduled)
        {
            clashCheckScheduled = true;
            callbackTimer.enqueue ([this] { resolvePluginIdClash(); });
        }

        return;
    }

    if (synchroniser.applyingRemoteChanges.load())
    {
        // Another peer (or a bulk rewrite of the map) took it away while we are alive
        if (! removalCheckScheduled)
        {
            removalCheckScheduled = true;
            callbackTimer.enqueue ([this] { restoreOwnPlugin(); });
        }
    }
    else
    {
        // A local edit removed it: that was meant
        lastSeenOwnPlugin = {};
    }
}

void SystemicProcessor::removeStaleCopies()
{
    duplicateCheckScheduled = false;
    const auto ours = findOwnPlugin();

    if (! ours.isValid())
        return;

    auto touchfield = map.getChildWithName (ids::TOUCHFIELD);

    for (int i = touchfield.getNumChildren(); --i >= 0;)
    {
        const auto child = touchfield.getChild (i);

        if (child != ours && isOurs (child))
        {
            logOwnPluginLine ("SystemicProcessor: removing a stale copy of our PLUGIN at pluginId " + pluginIdTextOf (child)
                 + " (ours is " + pluginIdTextOf (ours) + ")");
            touchfield.removeChild (i, nullptr);
        }
    }
}

void SystemicProcessor::resolvePluginIdClash()
{
    clashCheckScheduled = false;
    auto ours = findOwnPlugin();

    if (getPluginId() < 0 || ! ours.isValid())
        return;

    auto touchfield = map.getChildWithName (ids::TOUCHFIELD);

    for (int i = touchfield.getNumChildren(); --i >= 0;)
    {
        const auto child = touchfield.getChild (i);

        if (child != ours && isOurs (child))
        {
            logOwnPluginLine ("SystemicProcessor: dropping a second PLUGIN of ours (pluginId " + pluginIdTextOf (child) + ")");
            touchfield.removeChild (i, nullptr);
        }
    }

    // Only we change our PLUGIN's pluginId. A map that shows another one got it from a change meant for another
    // node (or a state that missed our last move): ours goes back, so that the room addresses us on our channel
    if (readPluginId (ours, -1) != getPluginId())
    {
        logOwnPluginLine ("SystemicProcessor: the map shows our PLUGIN at pluginId " + pluginIdTextOf (ours) + ", not "
             + juce::String (getPluginId()) + " -- putting it back");
        ours.setProperty (ids::pluginId, getPluginId(), nullptr);
        moveToCanonicalPlace (ours);
    }

    const auto taken = readPluginId (ours, -1);

    for (const auto& child : touchfield)
    {
        if (! child.hasType (ids::PLUGIN) || child == ours || ! child.hasProperty (ids::pluginId)
             || readPluginId (child, 0) != taken)
            continue;

        const auto owner = pluginOwnerOf (child);

        // A clash with an owner we don't know is settled by reclaimOwnPlugin
        if (owner == getUuid() || ! isKnownOwner (owner))
            continue;

        if (getUuid() > owner)
            continue;

        const auto free = findFreePluginIdForMove();

        if (free < 0)
        {
            logOwnPluginLine ("SystemicProcessor: pluginId " + juce::String (taken) + " clashes with " + owner.toString()
                 + " and the room is full -- left as is");
        }
        else
        {
            logOwnPluginLine ("SystemicProcessor: pluginId " + juce::String (taken) + " is also " + owner.toString()
                 + "'s -- moving ours to " + juce::String (free));
            setPluginId (free);
            ours.setProperty (ids::pluginId, free, nullptr);
            moveToCanonicalPlace (ours);
        }

        return;
    }
}

int SystemicProcessor::findFreePluginIdForMove() const
{
    // Every owner that must leave a shared pluginId, as this map shows them: all but the greatest known owner
    // of each id. Peers that joined together see the same clashes, and each takes the free id of its own rank
    // among them; taking the smallest free id, they would all move onto the same one and clash again, round
    // after round.
    std::map<int, std::set<juce::Uuid>> ownersById;

    for (const auto& child : map.getChildWithName (ids::TOUCHFIELD))
    {
        if (! child.hasType (ids::PLUGIN) || ! child.hasProperty (ids::pluginId))
            continue;

        const auto owner = pluginOwnerOf (child);

        if (isKnownOwner (owner))
            ownersById[readPluginId (child, 0)].insert (owner);
    }

    std::set<juce::Uuid> movers;

    for (auto& [id, owners] : ownersById)
    {
        if (owners.size() < 2)
            continue;

        owners.erase (std::prev (owners.end()));
        movers.insert (owners.begin(), owners.end());
    }

    std::vector<int> freeIds;

    for (int id = 0; id < maxPlugins; ++id)
        if (! isPluginIdTaken (id))
            freeIds.push_back (id);

    const auto rank = std::distance (movers.begin(), movers.find (getUuid()));

    if (movers.count (getUuid()) > 0 && (size_t) rank < freeIds.size())
        return freeIds[(size_t) rank];

    return findFreePluginId();
}

void SystemicProcessor::reclaimOwnPlugin()
{
    const auto own = getPluginId();

    if (own < 0 || findOwnPlugin().isValid())
        return;

    const auto peers = getRoomPeers();
    auto touchfield = map.getChildWithName (ids::TOUCHFIELD);

    for (auto child : touchfield)
    {
        if (! child.hasType (ids::PLUGIN) || ! child.hasProperty (ids::pluginId) || readPluginId (child, 0) != own)
            continue;

        const auto owner = pluginOwnerOf (child);
        const auto met = std::any_of (peers.begin(), peers.end(), [&] (const MetPeer& p) { return p.uuid == owner; });

        if (owner == getUuid() || met || yieldedTo.count (owner) > 0)
            continue;

        const auto count = ++reclaimCounts[owner];

        if (count >= 2 && owner > getUuid())
        {
            logOwnPluginLine ("SystemicProcessor: " + owner.toString() + " keeps taking our PLUGIN " + juce::String (own)
                 + " back although we can't see it -- yielding it, ours comes back under a free id");
            yieldedTo.insert (owner);
            callbackTimer.enqueue ([this] { restoreOwnPlugin(); });
            return;
        }

        child.setProperty (ids::peerUuid, getUuid().toString(), nullptr);
        moveToCanonicalPlace (child);
        return;
    }
}

void SystemicProcessor::restoreOwnPlugin()
{
    removalCheckScheduled = false;
    const auto own = getPluginId();

    if (own < 0 || findOwnPlugin().isValid())
        return;

    auto id = own;
    const auto touchfieldNow = map.getChildWithName (ids::TOUCHFIELD);

    for (const auto& child : touchfieldNow)
    {
        if (! child.hasProperty (ids::pluginId) || readPluginId (child, 0) != own)
            continue;

        if (! isKnownOwner (pluginOwnerOf (child)))
        {
            reclaimOwnPlugin();
            return;
        }

        id = findFreePluginId();

        if (id < 0)
        {
            logOwnPluginLine ("SystemicProcessor: our PLUGIN " + juce::String (own) + " was removed and the room is full -- not restoring it");
            return;
        }

        break;
    }

    if (! lastSeenOwnPlugin.isValid())
        return;

    logOwnPluginLine ("SystemicProcessor: a peer removed our PLUGIN " + juce::String (own) + " while we're alive -- restoring it");

    synchroniser.applyingRemoteChanges = true;
    auto touchfield = map.getChildWithName (ids::TOUCHFIELD);

    if (! touchfield.isValid())
    {
        touchfield = juce::ValueTree (ids::TOUCHFIELD);
        addChildInCanonicalOrder (map, touchfield, nullptr);
    }

    auto copy = lastSeenOwnPlugin.createCopy();
    copy.setProperty (ids::peerUuid, getUuid().toString(), nullptr);
    copy.setProperty (ids::pluginId, id, nullptr);
    setPluginId (id);
    addChildInCanonicalOrder (touchfield, copy, nullptr);
    synchroniser.applyingRemoteChanges = false;

    // Every peer takes the map with our PLUGIN back in it as the newer full state
    synchroniser.tickOwnClock();
    synchroniser.valueTreeRedirected (map);
}

//==============================================================================
bool SystemicProcessor::wasLastSessionHolder (const juce::Uuid& uuid) const
{
    if (const_cast<SystemicProcessor*> (this)->isOwnSessionHolder())
        return false;

    auto leaving = false;

    for (const auto& peer : getRoomPeers())
    {
        if (! peer.isSessionHolder)
            continue;

        if (peer.uuid != uuid)
            return false;

        leaving = true;
    }

    return leaving;
}

void SystemicProcessor::notePluginPeerDisconnected (const juce::Uuid& uuid)
{
    if (changingRoom.load())
        return;

    if (wasLastSessionHolder (uuid))
    {
        // A bridge left without any plug-in forgets the room's map
        synchroniser.applyingRemoteChanges = true;
        synchroniser.resetClocks();
        map = juce::ValueTree (ids::MAP);
        synchroniser.applyingRemoteChanges = false;
        departedPluginsTimer.stopTimer();
        departedPeers.clear();
        return;
    }

    departedPeers.insert (uuid);

    // The remaining peer with the greatest uuid removes the PLUGIN at once; each other one waits its turn
    int greater = 0;

    for (const auto& peer : getRoomPeers())
        if (peer.uuid > getUuid() && departedPeers.count (peer.uuid) == 0)
            ++greater;

    if (greater > 0)
    {
        departedPluginsTimer.startTimer (greater * departedPluginsDelayMs);
    }
    else
    {
        departedPluginsTimer.stopTimer();
        removeDepartedPlugins();
    }
}

void SystemicProcessor::removeDepartedPlugins()
{
    auto touchfield = map.getChildWithName (ids::TOUCHFIELD);

    // A departed peer's PLUGINs go by their owner, not their pluginId: another instance's may share the id until
    // a clash is settled. Every one of them goes, as a merge or a peer that misbehaves can leave a peer more
    // than one, and a copy left behind would stay in the room for good
    for (int i = touchfield.getNumChildren(); --i >= 0;)
    {
        const auto child = touchfield.getChild (i);

        if (child.hasType (ids::PLUGIN) && child.hasProperty (ids::pluginId) && child.hasProperty (ids::peerUuid)
             && departedPeers.count (pluginOwnerOf (child)) > 0)
            touchfield.removeChild (i, nullptr);
    }
}

//==============================================================================
void SystemicProcessor::onRoomChanged (int oldRoom, int newRoom)
{
    logOwnPluginLine ("SystemicProcessor: room " + juce::String (oldRoom) + " -> " + juce::String (newRoom));

    juce::ValueTree carry;

    if (carryOnRoomChange && isOwnSessionHolder())
    {
        if (const auto ours = findOwnPlugin(); ours.isValid())
            carry = makeCarryState (ours);
        else if (pendingSavedState.has_value())
            if (const auto saved = findOwnPluginInSavedState (*pendingSavedState); saved.isValid())
                carry = makeCarryState (saved);
    }

    resetSession();

    if (carry.isValid())
        pendingSavedState = carry;

    updateSavedStateOnItsWay();
}

void SystemicProcessor::resetSession()
{
    // Whether the new room has a place for us is its own question, answered when its map comes
    setPluginId (-1);
    roomFull = false;
    lastSeenOwnPlugin = {};
    removalCheckScheduled = false;
    reclaimCounts.clear();
    yieldedTo.clear();
    pendingSavedState.reset();

    // The peers that left the old room are no business of the new one's map: one of them may be there already
    departedPluginsTimer.stopTimer();
    departedPeers.clear();
    sessionEstablished = false;
    requestCountdown = -1;

    resettingSession = true;
    synchroniser.applyingRemoteChanges = true;
    synchroniser.resetClocks();
    map = juce::ValueTree (ids::MAP);
    synchroniser.applyingRemoteChanges = false;
    resettingSession = false;

    aloneTimer.startTimer (aloneTimerFirstMs);
}

juce::ValueTree SystemicProcessor::makeCarryState (const juce::ValueTree& plugin) const
{
    juce::ValueTree state (ids::SYSTEMIC_PROCESSOR);
    state.setProperty (ids::peerUuid, getUuid().toString(), nullptr);
    state.setProperty (ids::room, getRoom(), nullptr);

    juce::ValueTree savedMap (ids::MAP);
    savedMap.copyPropertiesFrom (map, nullptr);
    juce::ValueTree touchfield (ids::TOUCHFIELD);
    auto copy = plugin.createCopy();
    copy.setProperty (ids::peerUuid, getUuid().toString(), nullptr);
    touchfield.appendChild (copy, nullptr);
    savedMap.appendChild (touchfield, nullptr);

    juce::ValueTree content (SyncIds::STATE);
    content.appendChild (savedMap, nullptr);
    juce::ValueTree syncState (SyncIds::VT_SYNC_STATE);
    syncState.appendChild (content, nullptr);
    state.appendChild (syncState, nullptr);
    return state;
}

juce::ValueTree SystemicProcessor::findOwnPluginInSavedState (const juce::ValueTree& savedState)
{
    if (! savedState.hasType (ids::SYSTEMIC_PROCESSOR) || ! savedState.hasProperty (ids::peerUuid))
        return {};

    const juce::Uuid saver (savedState.getProperty (ids::peerUuid).toString());
    const auto touchfield = savedState.getChildWithName (SyncIds::VT_SYNC_STATE)
                                      .getChildWithName (SyncIds::STATE)
                                      .getChildWithName (ids::MAP)
                                      .getChildWithName (ids::TOUCHFIELD);

    for (const auto& child : touchfield)
        if (child.hasType (ids::PLUGIN) && pluginOwnerOf (child) == saver)
            return child;

    return {};
}

} // namespace gd_touchfield
