/*
 * Receives what the peers of a room send, keeps the shared tree `map` in line with who is present,
 * and decides when this instance starts a session of its own. Listeners set up once parse each
 * message and pass it to a handler, which runs it, defers it while pipelines are replaced, or
 * drops it. Notes begun by other peers' actions are recorded, so that a disconnect can end them
 * and a rebuild can forget them. The alone timer asks peers for the session until the countdown
 * runs out. The rest looks up, adds and removes PLUGIN and VIEWPORT nodes in `map`. Where both
 * locks are held, actionHeldNotesLock is taken before deferredActionsLock.
 */
#include "SystemicProcessor.h"

#include "CanonicalOrder.h"
#include "GroupActionMessage.h"
#include "InstrumentLevelsMessage.h"
#include "LeadingInteger.h"
#include "NoteMessageFields.h"
#include "NoteOffMessage.h"
#include "NoteOnMessage.h"
#include "PipelineActionMessage.h"
#include "RoomPreview.h"
#include "SoundSourceActionMessage.h"
#include "TouchFieldIds.h"
#include "Widget.h"
#include "WidgetActionMessage.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <gd_networking/Diagnostics.h>
#include <gd_networking/ValueTreeSyncRequestMessage.h>

namespace gd_touchfield
{

namespace ids = TouchFieldIds;

namespace
{
    // Compares the 16 raw bytes as unsigned values, the first difference deciding: 0x80 beats
    // 0x7F. Any two instances therefore agree on which of two ids is greater. Equal ids give
    // false.
    bool isGreaterUuid (const juce::Uuid& a, const juce::Uuid& b)
    {
        return std::memcmp (a.getRawData(), b.getRawData(), 16) > 0;
    }
}

//==============================================================================
void SystemicProcessor::registerHandlers()
{
    using Sender = MessageSender;
    using Handler = std::function<void (const gd_networking::OSCMessage&, const Sender&)>;

    // The listener is registered by raw pointer while handlerRecords owns it, so a record must
    // stay there as long as it is registered. Growth of the vector does no harm: it moves the
    // unique_ptr, not the listener.
    auto add = [this] (Handler handler)
    {
        auto record = std::make_unique<OSCMessageListener> (*this, [this, handler] (const gd_networking::OSCMessage& message,
                                                                                      const gd_networking::Address& sender,
                                                                                      Protocol protocol)
        {
            // What we send ourselves is ours, even before our own announce was heard
            handler (message, Sender { *this, sender, protocol });
        });

        addOSCMessageListener (record.get());
        handlerRecords.push_back (std::move (record));
    };

    // No address is given to the listeners. Each handler recognises its own messages by the parse
    // succeeding and ignores the rest.
    add ([this] (const gd_networking::OSCMessage& m, const Sender& sender)
    {
        if (const auto midi = gd_networking::MidiMessage::fromOSCMessage (m))
            handleMidi (*midi, sender.uuid());
    });

    add ([this] (const gd_networking::OSCMessage& m, const Sender& sender)
    {
        if (const auto action = PipelineActionMessage::fromOSCMessage (m))
            handlePipelineAction (*action, sender.uuid());
    });

    add ([this] (const gd_networking::OSCMessage& m, const Sender& sender)
    {
        if (const auto action = GroupActionMessage::fromOSCMessage (m))
            handleGroupAction (*action, sender.uuid());
    });

    add ([this] (const gd_networking::OSCMessage& m, const Sender& sender)
    {
        if (const auto action = WidgetActionMessage::fromOSCMessage (m))
            handleWidgetActionMessage (*action, sender.isLocal());
    });

    add ([this] (const gd_networking::OSCMessage& m, const Sender& sender)
    {
        if (const auto action = SoundSourceActionMessage::fromOSCMessage (m))
            handleSoundSourceAction (*action, sender.uuid());
    });

    add ([this] (const gd_networking::OSCMessage& m, const Sender& sender)
    {
        const auto levels = InstrumentLevelsMessage::fromOSCMessage (m);

        if (! levels.has_value())
            return;

        if (const auto uuid = sender.uuid(); ! uuid.isNull())
            handleInstrumentLevels (*levels, uuid);
    });
}

//==============================================================================
void SystemicProcessor::handlePipelineAction (const PipelineActionMessage& message, const juce::Uuid& sender)
{
    // Without a uuid the note could not be put on record under a peer, and nothing could end it
    // when that peer leaves.
    if (sender.isNull())
        return;

    // Held until the action has been run or queued. If releaseActionNotes came between the two
    // steps, its note-off would go ahead of the note-on, and the note would sound on with no
    // record left to end it.
    const std::lock_guard<std::mutex> lock (actionHeldNotesLock);
    trackActionNote (sender, DeferredAction::Kind::pipeline, message.getPipelineId(), message.getNodeIndex(), {},
                     message.innerMessage());

    // While the loader replaces the pipelines, the action waits for it
    runOrDefer ({ DeferredAction::Kind::pipeline, message.getPipelineId(), message.getNodeIndex(), {},
                  std::make_unique<gd_networking::OSCMessage> (message.innerMessage()) });
}

void SystemicProcessor::handleGroupAction (const GroupActionMessage& message, const juce::Uuid& sender)
{
    if (sender.isNull())
        return;

    // A group is addressed by its id alone, so the node index is 0 and the sound source id stays
    // empty.
    runOrDefer ({ DeferredAction::Kind::group, message.getGroupId(), 0, {},
                  std::make_unique<gd_networking::OSCMessage> (message.innerMessage()) });
}

void SystemicProcessor::handleWidgetActionMessage (const WidgetActionMessage& message, bool local)
{
    // Widget actions only ever loop back from our own sends; from elsewhere they would let anyone restyle
    // every widget of the room
    if (! local)
        return;

    handleWidgetAction (message.getPluginId(), message.getWidgetId(), message.innerMessage());
}

void SystemicProcessor::handleSoundSourceAction (const SoundSourceActionMessage& message, const juce::Uuid& sender)
{
    if (sender.isNull())
        return;

    // Recording and delivery form one step under the lock, as for pipeline actions, but delivery
    // does not pass through runOrDefer. The record is told apart by its sound source id, with both
    // numbers left at 0.
    const std::lock_guard<std::mutex> lock (actionHeldNotesLock);
    trackActionNote (sender, DeferredAction::Kind::soundSource, 0, 0, message.getSoundSourceId(), message.innerMessage());
    deliverToSoundSource (message.getSoundSourceId(), message.innerMessage());
}

// Keeps one record per peer and target, with one bit for each channel and note. The first note-on
// creates the record and the note-off that clears its last bit erases it, so a record kept here
// has at least one note set.
void SystemicProcessor::trackActionNote (const juce::Uuid& peer, DeferredAction::Kind kind, int first, int second,
                                         const juce::String& soundSourceId, const gd_networking::OSCMessage& action)
{
    // Under actionHeldNotesLock. Our own actions end with our graph, which never leaves the room
    if (peer == getUuid())
        return;

    const auto address = action.getAddressText();

    if (address != NoteOnMessage::addressText && address != NoteOffMessage::addressText)
        return;

    // What the note handlers take: the event decides, whichever of the two addresses carries it
    const auto received = NoteMessageFields::read (action, address.toRawUTF8());

    if (! received.has_value())
        return;

    const auto* bytes = received->midi.getRawData();
    const auto on = HeldNotes::isNoteOn (bytes, received->midi.getRawDataSize());

    // Other MIDI events can arrive under the note addresses too. They hold nothing, so the records
    // stay as they are.
    if (! on && ! HeldNotes::isNoteOff (bytes, received->midi.getRawDataSize()))
        return;

    // All five fields must match. A peer that plays the same note on two targets has two records,
    // and a note-off for one leaves the other held.
    const auto record = std::find_if (actionHeldNotes.begin(), actionHeldNotes.end(), [&] (const ActionHeldNotes& r)
    {
        return r.peer == peer && r.kind == kind && r.first == first && r.second == second && r.soundSourceId == soundSourceId;
    });

    // The low nibble of the status byte is the channel counted from 0, so keys run from 0 to 2047.
    // Bytes 0x92 and 60 give 2 * 128 + 60 = 316. releaseActionNotes reverses this sum, so the two
    // must change together.
    const auto key = (size_t) ((bytes[0] & 0x0F) * 128 + (bytes[1] & 0x7F));

    if (record == actionHeldNotes.end())
    {
        // A note-off for nothing held needs no record; with no room left a note-on goes unrecorded. A peer
        // that names many targets takes no more than its share of the room
        const auto ofThisPeer = std::count_if (actionHeldNotes.begin(), actionHeldNotes.end(),
                                               [&] (const ActionHeldNotes& r) { return r.peer == peer; });

        // The limits apply to new records only: a target already on record goes on taking notes
        // when the list is full.
        if (! on || actionHeldNotes.size() >= actionHeldNotesCapacity || (size_t) ofThisPeer >= actionHeldNotesPerPeer)
            return;

        actionHeldNotes.push_back ({ peer, kind, first, second, soundSourceId, {} });
        actionHeldNotes.back().notes.set (key);
        return;
    }

    if (on)
    {
        record->notes.set (key);
    }
    else
    {
        // Clearing a bit that is not set changes nothing, so a repeated note-off does no harm. The
        // erase below invalidates the iterator, which is why it comes last.
        record->notes.reset (key);

        if (record->notes.none())
            actionHeldNotes.erase (record);
    }
}

// Sends its note-offs with actionHeldNotesLock held. A std::mutex is not recursive, so nothing
// that runOrDefer or deliverToSoundSource calls on this thread may come back to a method that
// takes this lock.
void SystemicProcessor::releaseActionNotes (const juce::Uuid& peer)
{
    // A note-off for each note the peer still holds, the way its actions came: behind whatever of them waits
    const std::lock_guard<std::mutex> lock (actionHeldNotesLock);

    // The records are only read in this loop and erased together afterwards, since erasing here
    // would invalidate the iteration.
    for (const auto& record : actionHeldNotes)
    {
        if (record.peer != peer)
            continue;

        for (size_t key = 0; key < record.notes.size(); ++key)
        {
            if (! record.notes.test (key))
                continue;

            // Turns the key back into a note. JUCE counts channels from 1, so key 316 becomes
            // channel 316 / 128 + 1 = 3 and note 316 % 128 = 60.
            const NoteOffMessage noteOff (juce::MidiMessage::noteOff ((int) key / 128 + 1, (int) key % 128), 0);

            // trackActionNote is called for pipelines and sound sources only, so the other branch
            // stands for a sound source.
            if (record.kind == DeferredAction::Kind::pipeline)
                runOrDefer ({ DeferredAction::Kind::pipeline, record.first, record.second, {},
                              std::make_unique<gd_networking::OSCMessage> (noteOff) });
            else
                deliverToSoundSource (record.soundSourceId, noteOff);
        }
    }

    actionHeldNotes.erase (std::remove_if (actionHeldNotes.begin(), actionHeldNotes.end(),
                                           [&] (const ActionHeldNotes& r) { return r.peer == peer; }),
                           actionHeldNotes.end());
}

void SystemicProcessor::forgetActionNotesEndedByRebuild (const NodesCarriedOver& carried)
{
    // Message thread, inside a rebuild. A node that no new one took over ended its notes with the edit: a peer's
    // record of them would later send its note-off to whatever node now sits at that pipeline and index, and end
    // a note that someone else plays there. An action still waiting for the graph lands on the new node: the
    // notes of its target stay on record. An action is recorded and queued under actionHeldNotesLock, so none
    // falls between the records and the queue looked at here.
    const std::lock_guard<std::mutex> lock (actionHeldNotesLock);
    // Pipeline id and node index of each pipeline action still in the queue, the same pair that a
    // record holds in first and second.
    std::set<std::pair<int, int>> waiting;

    {
        // Taken inside actionHeldNotesLock. Taking the two in the opposite order elsewhere could
        // deadlock.
        const std::lock_guard<std::mutex> queue (deferredActionsLock);

        for (const auto& action : deferredActions)
            if (action.kind == DeferredAction::Kind::pipeline)
                waiting.insert ({ action.first, action.second });
    }

    actionHeldNotes.erase (std::remove_if (actionHeldNotes.begin(), actionHeldNotes.end(), [&] (const ActionHeldNotes& r)
    {
        const std::pair<int, int> target { r.first, r.second };

        // Sound source records stay, since a rebuild is judged here by pipeline nodes only. A
        // record for pipeline 2, node 5 goes when {2, 5} is neither carried over nor waiting, and
        // no note-off is sent for it.
        return r.kind == DeferredAction::Kind::pipeline && carried.nodes.count (target) == 0 && waiting.count (target) == 0;
    }), actionHeldNotes.end());
}

void SystemicProcessor::handleInstrumentLevels (const InstrumentLevelsMessage& message, const juce::Uuid& sender)
{
    const auto from = message.getPluginId();

    // An instance ignores its own levels
    if (sender.isNull() || from == getPluginId())
        return;

    {
        // A peer speaks only for the PLUGIN it owns, or it could light any instance's pads. While the loader
        // replaces the table of owners the message is dropped: the next one follows within a level tick.
        std::shared_lock<std::shared_mutex> lock (pipelineLock, std::try_to_lock);

        // try_to_lock gives up at once instead of waiting for the loader. The lock covers the
        // owner lookup only and is released before the levels are stored.
        if (! lock.owns_lock())
            return;

        const auto owner = findPeerOfPlugin (from);

        // A PLUGIN without a known owner is treated like one that belongs to somebody else.
        if (! owner.has_value() || *owner != sender)
            return;
    }

    const auto& entries = message.getEntries();

    // The sizes come from the sender, so both loops are capped. Entries and notes beyond the caps
    // are ignored, and those before them still count.
    for (size_t i = 0; i < std::min (entries.size(), InstrumentLevelsMessage::maxEntriesTaken); ++i)
    {
        const auto& entry = entries[i];
        instrumentLevels.setLevel (from, entry.instrumentId, InstrumentLevels::wholeInstrument, entry.level, 0.0f);

        for (size_t n = 0; n < std::min (entry.notes.size(), InstrumentLevelsMessage::maxNotesTaken); ++n)
            instrumentLevels.setLevel (from, entry.instrumentId, entry.notes[n].note, entry.notes[n].level, entry.notes[n].aux);
    }
}

//==============================================================================
void SystemicProcessor::peerConnected (const juce::Uuid& uuid, const gd_networking::PeerVersion& version)
{
    noteDaemonConnected (uuid, version);

    // A peer that comes back keeps its PLUGIN
    departedPeers.erase (uuid);
}

void SystemicProcessor::peerDisconnected (const juce::Uuid& uuid)
{
    // trackActionNote keeps no record of our own notes, and our own PLUGIN must not be handled as
    // that of a departed peer.
    if (uuid == getUuid())
        return;

    releaseDepartedPeer (uuid);
    releaseActionNotes (uuid);
    noteDaemonDisconnected (uuid);
    notePluginPeerDisconnected (uuid);
}

void SystemicProcessor::peerPathChanged (const juce::Uuid&, const gd_networking::PeerPath&)
{
}

//==============================================================================
int SystemicProcessor::getAloneTimerInterval() const noexcept
{
    return aloneTimer.isTimerRunning() ? aloneTimer.getTimerInterval() : 0;
}

// Only live peers compete: those that hold the session and those that carry the waiting name. With
// no live peer the answer is true. The comparison is strict, so our own entry in the list would
// not count against us.
bool SystemicProcessor::hasGreatestUuid() const
{
    for (const auto& peer : getRoomPeers())
    {
        const auto live = peer.isSessionHolder || peer.name == ids::waitingPeerName;

        if (live && isGreaterUuid (peer.uuid, getUuid()))
            return false;
    }

    return true;
}

// A negative requestCountdown means that counting has not begun. The first tick either finds
// nobody live and establishes the session at once, or picks a count and sends its first request in
// the same call. Later ticks send one request each until the count reaches 0. A session
// established in the meantime stops the timer at the next tick.
void SystemicProcessor::aloneTimerTick()
{
    if (sessionEstablished)
    {
        aloneTimer.stopTimer();
        return;
    }

    if (requestCountdown < 0)
    {
        const auto peers = getRoomPeers();
        const auto anyLive = std::any_of (peers.begin(), peers.end(), [] (const MetPeer& p)
        {
            return p.isSessionHolder || p.name == ids::waitingPeerName;
        });

        if (! anyLive)
        {
            establishSession();
            return;
        }

        requestCountdown = hasGreatestUuid() ? requestsWithGreatestUuid : requestsOtherwise;
        aloneTimer.startTimer (aloneTimerRepeatMs);
    }

    // Peers come and go between ticks, so the greatest uuid may have become ours since the count
    // was chosen. The minimum can shorten the wait but not extend it.
    if (hasGreatestUuid())
        requestCountdown = juce::jmin (requestCountdown, requestsWithGreatestUuid);

    // The value before the decrement decides. A count of 2 sends requests at 2 and 1, then
    // establishes the session at 0.
    const auto value = requestCountdown--;

    if (value == 0)
        establishSession();
    else
        sendToAllPeers (gd_networking::ValueTreeSyncRequestMessage (sessionSyncId));
}

// The flag is set before anything else, so code reached from the calls below already sees an
// established session. Setting requestCountdown to -1 makes a later count start afresh.
void SystemicProcessor::establishSession()
{
    sessionEstablished = true;
    aloneTimer.stopTimer();
    requestCountdown = -1;

    gd_networking::Diagnostics::log ("SystemicProcessor: session established for " + getUuid().toString()
                                         + " (peers=" + juce::String ((int) getRoomPeers().size()) + ")");

    // A saved state that waited for the session is applied once. It is cleared only after the call
    // that reads it.
    if (pendingSavedState.has_value())
    {
        setStateAsync (*pendingSavedState);
        pendingSavedState.reset();
    }

    updateSavedStateOnItsWay();

    callbackTimer.enqueue ([this] { onSessionMapChanged(); });
    callbackTimer.enqueue ([this] { reclaimOwnPlugin(); });
}

//==============================================================================
void SystemicProcessor::setSunClock (float shiftHours, juce::int64 lockedMinute)
{
    // Without a MAP that contains a TOUCHFIELD the call has no effect, and the values are not kept
    // for later.
    if (! map.hasType (ids::MAP) || ! map.getChildWithName (ids::TOUCHFIELD).isValid())
        return;

    // Zero is stored as a missing property, here and for the locked minute. Values of 1.5 and 0
    // leave the shift in the map and remove the minute; two zeros leave neither.
    if (shiftHours == 0.0f)
        map.removeProperty (ids::sunClockShiftHours, nullptr);
    else
        map.setProperty (ids::sunClockShiftHours, (double) shiftHours, nullptr);

    if (lockedMinute == 0)
        map.removeProperty (ids::sunClockLockedMinute, nullptr);
    else
        map.setProperty (ids::sunClockLockedMinute, lockedMinute, nullptr);
}

void SystemicProcessor::sendToAllPeersUnreliable (const gd_networking::OSCMessage& message)
{
    sendToAllUnreliable (message);
}

void SystemicProcessor::publishInstrumentLevels (const std::vector<InstrumentLevelEntry>& entries)
{
    static constexpr float silentLevel = 0.001f;

    const auto own = getPluginId();

    // A negative id means that we have no PLUGIN in the room, so there is nothing to file the
    // levels under.
    if (own < 0)
        return;

    // One level above silentLevel makes the whole set active, and so does any listed note,
    // whatever its level.
    auto active = false;

    for (const auto& entry : entries)
    {
        instrumentLevels.setLevel (own, entry.instrumentId, -1, entry.level, 0.0f);

        for (const auto& note : entry.notes)
            instrumentLevels.setLevel (own, entry.instrumentId, note.note, note.level, note.aux);

        active = active || entry.level > silentLevel || ! entry.notes.empty();
    }

    // One inactive set still goes out after an active one, so that the peers see the levels fall.
    // Active, silent, silent sends the first two and skips the third. Our own instrumentLevels
    // were updated above in every case.
    if (! active && ! lastLevelsWereActive)
        return;

    sendToAllPeersUnreliable (InstrumentLevelsMessage (own, entries));
    lastLevelsWereActive = active;
}

//==============================================================================
gd_networking::ChildOrder SystemicProcessor::getChildOrder (const juce::ValueTree& node)
{
    // Gives one of three answers for a node's children: sorted by compareCanonical, ordered for
    // types whose sequence has to be kept, or the default mode. The canonical test comes first and
    // would win for a type that met both.
    gd_networking::ChildOrder order;
    const auto type = node.getType();

    if (isCanonicallyOrderedType (type))
    {
        order.mode = gd_networking::ChildOrder::sorted;
        order.compare = [] (const juce::ValueTree& a, const juce::ValueTree& b) { return compareCanonical (a, b); };
        return order;
    }

    for (const auto& sequence : { ids::TOUCH, ids::TOP, ids::BOTTOM, ids::LEFT, ids::RIGHT, ids::PIPELINE,
                                  ids::STEP, ids::UP, ids::DOWN, ids::STEPS, ids::ACTION, ids::SEND })
    {
        if (type == sequence)
        {
            order.mode = gd_networking::ChildOrder::ordered;
            return order;
        }
    }

    return order;
}

// A ValueTree is a handle to shared data, so changes made through the returned tree reach the map
// itself.
juce::ValueTree SystemicProcessor::getOrCreateViewports()
{
    auto viewports = map.getChildWithName (ids::VIEWPORTS);

    if (! viewports.isValid())
    {
        viewports = juce::ValueTree (ids::VIEWPORTS);
        addChildInCanonicalOrder (map, viewports, nullptr);
    }

    return viewports;
}

// Returns the first VIEWPORT of that peer. The final true marks a hit, while a peer without one
// gets a default PeerViewport. Missing properties read as position 0, 0 and size 1 by 1.
SystemicProcessor::PeerViewport SystemicProcessor::findPeerViewport (const juce::Uuid& peerUuid) const
{
    const auto viewports = map.getChildWithName (ids::VIEWPORTS);

    for (const auto& viewport : viewports)
    {
        if (! viewport.hasType (ids::VIEWPORT) || ! viewport.hasProperty (ids::peerUuid))
            continue;

        // Compared as parsed ids rather than text, so the way the uuid is written, with or without
        // dashes, makes no difference.
        if (juce::Uuid (viewport.getProperty (ids::peerUuid).toString()) != peerUuid)
            continue;

        // The map comes from the room: a number beyond float's range narrows to its largest value
        const auto read = [&viewport] (const juce::Identifier& name, double fallback)
        {
            // Converting a double outside float's range is undefined in C++, so 1e300 is first
            // limited to about 3.4e38. Infinity and NaN skip the limit and are passed on, so
            // callers can still receive them.
            const auto value = static_cast<double> (viewport.getProperty (name, fallback));
            const auto largest = (double) std::numeric_limits<float>::max();
            return (float) (std::isfinite (value) ? juce::jlimit (-largest, largest, value) : value);
        };

        return { read (ids::x, 0.0), read (ids::y, 0.0), read (ids::width, 1.0), read (ids::height, 1.0), true };
    }

    return {};
}

//==============================================================================
juce::ValueTree SystemicProcessor::findOwnPlugin() const
{
    // More than one PLUGIN may carry our uuid. The one with our current pluginId wins, otherwise
    // the first of ours is taken. The result is an invalid tree when there is none or no
    // TOUCHFIELD.
    const auto touchfield = map.getChildWithName (ids::TOUCHFIELD);
    const auto own = getPluginId();
    juce::ValueTree firstOurs;

    for (const auto& child : touchfield)
    {
        if (! child.hasType (ids::PLUGIN) || juce::Uuid (child.getProperty (ids::peerUuid).toString()) != getUuid())
            continue;

        if (readPluginId (child, -1) == own)
            return child;

        if (! firstOurs.isValid())
            firstOurs = child;
    }

    return firstOurs;
}

bool SystemicProcessor::isPluginIdTaken (int id) const
{
    // The hasProperty test matters: without it a child that has no pluginId would read as the
    // fallback 0 and block that id.
    for (const auto& child : map.getChildWithName (ids::TOUCHFIELD))
        if (child.hasProperty (ids::pluginId) && readPluginId (child, 0) == id)
            return true;

    return false;
}

// Takes the lowest gap, so with 0, 1 and 3 in use the answer is 2. The result is -1 when all ids
// below maxPlugins are taken.
int SystemicProcessor::findFreePluginId() const
{
    for (int id = 0; id < maxPlugins; ++id)
        if (! isPluginIdTaken (id))
            return id;

    return -1;
}

void SystemicProcessor::removePlugin (int id)
{
    auto touchfield = map.getChildWithName (ids::TOUCHFIELD);

    for (int i = 0; i < touchfield.getNumChildren(); ++i)
    {
        if (readPluginId (touchfield.getChild (i), 0) == id)
        {
            touchfield.removeChild (i, nullptr);
            return;
        }
    }
}

void SystemicProcessor::addOwnPlugin (const juce::ValueTree& pluginToAdd)
{
    auto touchfield = map.getChildWithName (ids::TOUCHFIELD);
    const auto madeTouchfield = ! touchfield.isValid();

    if (madeTouchfield)
        touchfield = juce::ValueTree (ids::TOUCHFIELD);

    const auto ownText = getUuid().toString();

    // An older PLUGIN of ours goes: that node, not the first one under its pluginId, which may be another
    // instance's until a clash is settled
    for (int i = 0; i < touchfield.getNumChildren(); ++i)
    {
        // This has to come before the id check below. If we hold id 2 and add a PLUGIN with id 2,
        // the old node would otherwise count as taking it and we would be moved to another id.
        if (touchfield.getChild (i).getProperty (ids::peerUuid).toString() == ownText)
        {
            touchfield.removeChild (i, nullptr);
            break;
        }
    }

    // The copy leaves the caller's tree unchanged, and it has no parent, which a ValueTree needs
    // before it can be added as a child.
    auto plugin = pluginToAdd.createCopy();
    plugin.setProperty (ids::peerUuid, ownText, nullptr);

    if (! plugin.hasProperty (ids::pluginId) || isPluginIdTaken (readPluginId (plugin, 0)))
        plugin.setProperty (ids::pluginId, findFreePluginId(), nullptr);

    const auto id = readPluginId (plugin, 0);

    // With the id at -1, publishInstrumentLevels returns early, so nothing is sent under an id we
    // do not own.
    if (id < 0)
    {
        gd_networking::Diagnostics::log ("SystemicProcessor: the room is full (" + juce::String (maxPlugins) + " PLUGINs) -- not adding ours");
        setPluginId (-1);
        roomFull = true;
        return;
    }

    roomFull = false;
    // Set before the node enters the map, because ValueTree listeners are called during the
    // change.
    setPluginId (id);
    addChildInCanonicalOrder (touchfield, plugin, nullptr);

    // A new TOUCHFIELD joins the map only once it contains our PLUGIN, so listeners see a single
    // addition and no empty TOUCHFIELD.
    if (madeTouchfield)
        addChildInCanonicalOrder (map, touchfield, nullptr);
}

juce::ValueTree SystemicProcessor::getRoomPreviewContent()
{
    return makeRoomPreviewTree (map);
}

} // namespace gd_touchfield
