/*
 * Turns the session map, a ValueTree, into widgets, pipelines and the processing graph, and does
 * so again whenever the map changes. The tree callbacks end in requestRebuild, which loads at once
 * or, during a session edit, leaves one load to the end of the outermost edit. A load checks the
 * map first, then walks the PLUGIN nodes: our own becomes entries in processingOrder joined by
 * flow edges, while those of other peers yield widgets only. Sends are linked in a second walk,
 * because they look up entries, pipelines and branch owners that the first walk has to put in
 * place. The clock comes last and may outlive the rebuild.
 */
#include "SystemicProcessor.h"

#include "BuildPipeline.h"
#include "LeadingInteger.h"
#include <gd_networking/ValueTreeSyncRequestMessage.h>
#include "SessionMapValidation.h"
#include "SystemicProcessorClockTimer.h"
#include "TouchFieldIds.h"
#include "Widget.h"

#include <gd_networking/Diagnostics.h>

#include <cmath>

namespace gd_touchfield
{

namespace ids = TouchFieldIds;

namespace
{
    const juce::String loaderLogPrefix ("SystemicProcessor::loadSessionState: ");

    // Both walks over a PAD ask this, so an input kind counted here is built by loadWidget and has
    // its sends linked by loadSends.
    bool isGestureInput (const juce::ValueTree& node)
    {
        return node.hasType (ids::TOUCH) || node.hasType (ids::TOP) || node.hasType (ids::BOTTOM)
            || node.hasType (ids::LEFT) || node.hasType (ids::RIGHT);
    }

    // Also decides which nodes may change a property without a rebuild, see
    // valueTreePropertyChanged. A gesture input inside a PAD is not one of them.
    bool isWidgetNode (const juce::ValueTree& node)
    {
        return node.hasType (ids::PAD) || node.hasType (ids::SVG_WIDGET) || node.hasType (ids::PROGRESS)
            || node.hasType (ids::TEXT_WIDGET);
    }

    /** A note or controller of a gesture input. One beyond the int range counts as the nearest int, which no
        host event carries: cast, a long digit string wrapped around onto a note or controller of the MIDI range.
        One that is no number is none.
    */
    std::optional<int> optionalInt (const juce::ValueTree& node, const juce::Identifier& property)
    {
        const auto& value = node[property];

        // An absent property reads as a void var. It must stay apart from a stored 0, which is a
        // valid note or controller number.
        if (value.isVoid() || (value.isDouble() && std::isnan ((double) value)))
            return std::nullopt;

        return readMapInt (value, 0);
    }

}

//==============================================================================
void SystemicProcessor::loadSessionState()
{
    // Every rebuild takes the mode afresh: a DAEMON room plays P2P while no bridge is there
    const auto connection = map.getProperty (ids::connection).toString();
    // An absent or unknown text matches neither word and ends as p2p. This comes before the map
    // checks, so the mode follows the map even when the rest of it is turned down.
    setConnectionMode (connection == "DAEMON" ? daemon : connection == "DIRECT" ? direct : p2p);

    const auto problems = validateSessionMap (map);

    // Every edit of the map rebuilds it: problems that stay as they were are not news
    const auto problemsChanged = problems != loggedMapProblems;
    // Stored even when empty, so that a map which was repaired and then breaks in the same way is
    // logged again.
    loggedMapProblems = problems;

    if (! problems.isEmpty())
    {
        if (problemsChanged)
            for (const auto& problem : problems)
                gd_networking::Diagnostics::log (loaderLogPrefix + problem);

        // Nothing has been cleared yet, so the widgets, pipelines and clock of the last accepted
        // map stay in use.
        return;
    }

    // Counts the maps that passed the checks, including one whose graph turns out to hold a cycle.
    ++numLoads;

    const auto sorted = rebuildGraph ([this]
    {
        // These must be empty before anything is built: makeWidget and registerBranchOwner both
        // keep an entry they find, so a leftover would win over the new one, and a leftover owner
        // would point at a node of an earlier build.
        widgets.clear();
        stepsOwners.clear();
        shakeOwners.clear();
        noteWidgets.clear();
        ccxWidgets.clear();
        ccyWidgets.clear();

        const auto touchfield = map.getChildWithName (ids::TOUCHFIELD);

        for (const auto& plugin : touchfield)
        {
            if (! plugin.hasType (ids::PLUGIN))
                continue;

            const juce::Uuid owner (plugin.getProperty (ids::peerUuid).toString());
            const auto pluginNumber = readPluginId (plugin, 0);
            const auto metPeers = getRoomPeers();

            const auto known = owner == getOwnUuid()
                            || std::any_of (metPeers.begin(), metPeers.end(), [&] (const MetPeer& p) { return p.uuid == owner; });

            // Comes before loadGroup, which builds nothing for a plugin number that has no entry
            // in pluginToPeer.
            if (known && ! owner.isNull())
                setPeerOfPlugin (pluginNumber, owner);

            // Only our own plugin returns an outlet. For another peer's plugin loadGroup makes the
            // widgets and returns null, so nothing of it flows into the root.
            if (auto* outlet = loadGroup (plugin, pluginNumber))
                addEdge (outlet, getRootEntry(), EdgeKind::flow);
        }

        // A send may point at a group or pipeline further down the map, so this waits until the
        // whole first walk is done.
        for (const auto& plugin : touchfield)
            if (plugin.hasType (ids::PLUGIN) && juce::Uuid (plugin.getProperty (ids::peerUuid).toString()) == getOwnUuid())
                loadSends (plugin, readPluginId (plugin, 0));

        loadClock();
    });

    // The graph is in place either way; in build order it still runs, only a send may act a block late
    if (! sorted)
        gd_networking::Diagnostics::log (loaderLogPrefix + "cycle detected in processing graph, aborting rebuild");
}

// Builds a PLUGIN or GROUP node depth first and returns the entry its output leaves from: the last
// node of its own pipeline, or its merge when that pipeline is absent or empty.
SystemicProcessor::ProcessingEntry* SystemicProcessor::loadGroup (const juce::ValueTree& node, int groupPluginId)
{
    if (pluginToPeer.find (groupPluginId) == pluginToPeer.end())
        return nullptr;

    if (groupPluginId != getPluginId())
    {
        makeWidgets (node, groupPluginId);
        return nullptr;
    }

    // The PLUGIN itself passes through here as the outermost group and carries -1 as its group id.
    const auto groupId = node.hasType (ids::GROUP) ? readGroupId (node) : -1;
    auto* merge = makeMergeNode();
    std::vector<ProcessingEntry*> outlets;

    for (const auto& child : node)
    {
        if (child.hasType (ids::GROUP) && child.hasProperty (ids::groupId))
        {
            if (auto* outlet = loadGroup (child, groupPluginId))
                outlets.push_back (outlet);
        }
        else if (child.hasType (ids::PAD) && child.hasProperty (ids::widgetId))
        {
            makeWidget (child, groupPluginId);

            // A PAD without a usable input still has its widget, made above, but adds no outlet.
            if (auto* outlet = loadWidget (child))
                outlets.push_back (outlet);
        }
        else if (isWidgetNode (child) && child.hasProperty (ids::widgetId))
        {
            makeWidget (child, groupPluginId);
        }
    }

    // The merge gets its entry only after its children have theirs, so plain build order already
    // runs the inputs before the merge that collects them.
    auto* mergeEntry = addProcessingEntry (*merge);

    for (auto* outlet : outlets)
        addEdge (outlet, mergeEntry, EdgeKind::flow);

    // The map checks keep group ids unique; a repeat keeps its entry but takes no group actions
    enterGroupNode (groupId, merge);

    if (auto* outlet = loadGroupPipeline (node, mergeEntry))
        return outlet;

    return mergeEntry;
}

SystemicProcessor::ProcessingEntry* SystemicProcessor::loadWidget (const juce::ValueTree& pad)
{
    if (! pad.hasProperty (ids::widgetId))
        return nullptr;

    const auto widgetId = readWidgetId (pad);
    const auto visible = (bool) pad.getProperty (ids::visible, true);
    std::vector<ProcessingEntry*> outlets;

    for (const auto& child : pad)
        if (isGestureInput (child))
            if (auto* outlet = loadGestureInput (child, widgetId, visible))
                outlets.push_back (outlet);

    // Checked before a merge is made, so a PAD without outlets leaves no idle entry in the graph.
    if (outlets.empty())
        return nullptr;

    auto* merge = makeMergeNode();
    auto* mergeEntry = addProcessingEntry (*merge);

    for (auto* outlet : outlets)
        addEdge (outlet, mergeEntry, EdgeKind::flow);

    return mergeEntry;
}

// Builds the pipeline of one gesture input and returns its last entry, or null when there is no
// pipeline id or no node. Note and both controllers lead to the same pipeline: with note 60, ccx
// 20, ccy 21 and pipeline id 7, all three are set to pipeline 7.
SystemicProcessor::ProcessingEntry* SystemicProcessor::loadGestureInput (const juce::ValueTree& input, int widgetId, bool visible)
{
    if (! isGestureInput (input) || ! input.hasProperty (ids::pipelineId))
        return nullptr;

    const auto pipelineId = readPipelineId (input);
    const auto note = optionalInt (input, ids::note);
    const auto ccx = optionalInt (input, ids::ccx);
    const auto ccy = optionalInt (input, ids::ccy);

    if (note.has_value())
    {
        // A plain assignment: when two inputs share a note, noteWidgets keeps the widget loaded
        // last. The controller maps below work the same way.
        noteWidgets[*note] = widgetId;
        setNotePipeline (*note, pipelineId);
    }

    if (ccx.has_value())
    {
        ccxWidgets[*ccx] = widgetId;
        setControllerPipeline (*ccx, pipelineId);
    }

    if (ccy.has_value())
    {
        ccyWidgets[*ccy] = widgetId;
        setControllerPipeline (*ccy, pipelineId);
    }

    auto pipeline = buildPipeline (*this, input, note, ccx, ccy, visible, widgetId);
    pipeline->prepare (getSampleRate(), getBlockSize());

    // The size before appending is the index of the first entry to come. With 12 entries in place
    // and a pipeline of 3 nodes, the new ones are 12 to 14; index 12 is entered as the pipeline's
    // start and 14 is returned. Without nodes index 12 would not exist, hence the null check on
    // last.
    const auto firstIndex = processingOrder.size();
    auto* last = appendPipelineEntries (*pipeline);

    if (last != nullptr)
        enterPipelineEntry (pipelineId, processingOrder[firstIndex].get());

    addPipeline (pipelineId, std::move (pipeline));
    return last;
}

// Hangs a group's own pipeline behind its merge. Null means that there is no pipeline or that it
// has no nodes, and loadGroup then uses the merge as the outlet.
SystemicProcessor::ProcessingEntry* SystemicProcessor::loadGroupPipeline (const juce::ValueTree& node, ProcessingEntry* mergeEntry)
{
    const auto pipelineNode = node.getChildWithName (ids::PIPELINE);

    if (! pipelineNode.isValid() || ! pipelineNode.hasProperty (ids::pipelineId))
        return nullptr;

    const auto pipelineId = readPipelineId (pipelineNode);
    auto pipeline = buildPipeline (*this, pipelineNode, std::nullopt, std::nullopt, std::nullopt, true, std::nullopt);
    pipeline->prepare (getSampleRate(), getBlockSize());

    ProcessingEntry* outlet = nullptr;

    // An empty pipeline has no first entry to link to, but is still added below under its id.
    if (pipeline->getNumNodes() > 0)
    {
        const auto firstIndex = processingOrder.size();
        outlet = appendPipelineEntries (*pipeline);
        addEdge (mergeEntry, processingOrder[firstIndex].get(), EdgeKind::flow);
    }

    addPipeline (pipelineId, std::move (pipeline));
    return outlet;
}

SystemicProcessor::ProcessingEntry* SystemicProcessor::appendPipelineEntries (Pipeline& pipeline)
{
    ProcessingEntry* previous = nullptr;

    for (auto& node : pipeline.nodes)
    {
        auto* entry = addProcessingEntry (*node);
        // On the first round previous is still null, so this relies on addEdge accepting a missing
        // source.
        addEdge (previous, entry, EdgeKind::flow);
        previous = entry;
    }

    return previous;
}

// The walk of loadGroup without its graph part: it goes into the same nested groups, but makes no
// pipelines and no entries.
void SystemicProcessor::makeWidgets (const juce::ValueTree& node, int widgetPluginId)
{
    for (const auto& child : node)
    {
        if (child.hasType (ids::GROUP) && child.hasProperty (ids::groupId))
            makeWidgets (child, widgetPluginId);
        else if (isWidgetNode (child) && child.hasProperty (ids::widgetId))
            makeWidget (child, widgetPluginId);
    }
}

void SystemicProcessor::makeWidget (const juce::ValueTree& widgetNode, int widgetPluginId)
{
    // The plugin number is part of the key because two plugins may use the same widget id. Within
    // one plugin the first node with an id keeps it.
    const auto key = std::make_pair (widgetPluginId, readWidgetId (widgetNode));

    if (widgets.find (key) == widgets.end())
        widgets.emplace (key, std::make_unique<Widget> (*this, widgetNode, key.first, key.second));
}

// The widget belongs to the widgets map, which each accepted load clears, so the pointer must not
// be kept across a rebuild.
Widget* SystemicProcessor::findWidget (int widgetPluginId, int widgetId) const
{
    const auto found = widgets.find ({ widgetPluginId, widgetId });
    return found != widgets.end() ? found->second.get() : nullptr;
}

//==============================================================================
void SystemicProcessor::loadSends (const juce::ValueTree& node, int ownPluginId)
{
    for (const auto& child : node)
    {
        if (child.hasType (ids::GROUP))
        {
            loadSends (child, ownPluginId);
        }
        else if (child.hasType (ids::PAD))
        {
            // Node 0 of an input's pipeline is its input node, so the map's first child is node 1
            for (const auto& input : child)
                if (isGestureInput (input))
                    loadPipelineSends (input, ownPluginId, 1);
        }
        else if (child.hasType (ids::PIPELINE))
        {
            // A group's pipeline is fed by the merge and has no input node, so its first map child
            // is node 0.
            loadPipelineSends (child, ownPluginId, 0);
        }
    }
}

void SystemicProcessor::loadPipelineSends (const juce::ValueTree& node, int ownPluginId, int firstIndex)
{
    if (! node.hasProperty (ids::pipelineId))
        return;

    const auto pipelineId = readPipelineId (node);
    const auto* pipeline = findPipeline (pipelineId);

    if (pipeline == nullptr)
        return;

    // The places count the nodes the pipeline has: a map node that made none has no place
    const auto prefix = "plugin:" + juce::String (ownPluginId) + ":pipeline:" + juce::String (pipelineId) + ":";
    auto index = firstIndex;

    // The index moves on only for children that made a node. For an input in plugin 3, pipeline 7,
    // with three children of which the second makes none, the first gets plugin:3:pipeline:7:1 and
    // the third plugin:3:pipeline:7:2. makesNode must agree with what buildPipeline built, or the
    // sends link from the wrong node.
    for (const auto& child : node)
        if (makesNode (child, pipeline->note.has_value(), pipeline->ccx.has_value(), pipeline->ccy.has_value()))
            loadElementSends (child, prefix + juce::String (index++));
}

void SystemicProcessor::loadElementSends (const juce::ValueTree& element, const juce::String& address)
{
    for (const auto& child : element)
    {
        if (child.hasType (ids::SEND))
        {
            auto* from = findEntryForDestination (address);
            // Null for a destination in another plugin or one that can't be read; such a send sets
            // no order in our graph.
            auto* to = findEntryForDestination (child.getProperty (ids::destination).toString());

            // A node that acts on itself needs no order, and an edge to itself would be a cycle of one
            if (from != nullptr && to != nullptr && from != to)
                addEdge (from, to, EdgeKind::send);
        }
        else if (child.hasType (ids::STEP) || child.hasType (ids::UP) || child.hasType (ids::DOWN))
        {
            // A branch's nodes run inside the node that owns it: their sends link from that node's place
            for (const auto& branchNode : child)
                loadElementSends (branchNode, address);
        }
    }
}

// Notes which node runs the pipeline with this id as its branch, for resolvePipelineDestination to
// climb by. The first owner entered for an id stays.
void SystemicProcessor::registerBranchOwner (BranchOwnerKind kind, int pipelineId, PipelineNode* owner)
{
    auto& owners = kind == BranchOwnerKind::steps ? stepsOwners : shakeOwners;
    owners.emplace (pipelineId, owner);
}

//==============================================================================
MidiProcessor* SystemicProcessor::resolvePipelineDestination (const Destination& destination) const
{
    // A plugin id of -1 stands for our own plugin.
    if (destination.pluginId != -1 && destination.pluginId != getPluginId())
        return nullptr;

    auto* pipeline = findPipeline (destination.pipelineId);
    auto* node = pipeline != nullptr ? pipeline->getNode (destination.nodeIndex) : nullptr;

    if (node == nullptr)
        return nullptr;

    // A branch's node is run by its owner, so the search climbs until it reaches a pipeline that
    // nobody owns. Example: the destination is node 2 of pipeline 9, which is a branch of node N
    // in pipeline 5. The first step makes N the candidate and goes on with pipeline 5; that has no
    // owner, so N is returned.
    PipelineNode* candidate = node;
    auto pipelineId = destination.pipelineId;
    // Each step up uses one owner entry, so a chain without repeats can't be longer than this. The
    // limit ends the loop should owners ever lead back to each other. Without branches it is 0 and
    // the node itself is returned.
    const auto maxSteps = stepsOwners.size() + shakeOwners.size();

    for (size_t step = 0; step < maxSteps; ++step)
    {
        auto owner = stepsOwners.find (pipelineId);

        if (owner == stepsOwners.end())
        {
            owner = shakeOwners.find (pipelineId);

            if (owner == shakeOwners.end())
                break;
        }

        candidate = owner->second;

        const auto containing = std::find_if (pipelines.begin(), pipelines.end(), [&] (const auto& p)
        {
            return p.second->contains (candidate);
        });

        // The owner is in no entered pipeline, so the climb can't go on and the owner is the
        // answer.
        if (containing == pipelines.end())
            break;

        pipelineId = containing->first;
    }

    return candidate;
}

SystemicProcessor::ProcessingEntry* SystemicProcessor::findEntryForDestination (const juce::String& destinationText) const
{
    const auto destination = parseDestination (destinationText);

    if (! destination.has_value())
        return nullptr;

    const MidiProcessor* stage = nullptr;

    if (destination->kind == Destination::Kind::pipeline)
        stage = resolvePipelineDestination (*destination);
    else if (destination->kind == Destination::Kind::group && (destination->pluginId == -1 || destination->pluginId == getPluginId()))
        stage = findGroupNode (destination->groupId);

    return stage != nullptr ? findEntryOfStage (stage) : nullptr;
}

// Compares addresses, so stage must be the very object its entry was made with.
SystemicProcessor::ProcessingEntry* SystemicProcessor::findEntryOfStage (const MidiProcessor* stage) const
{
    for (auto& entry : processingOrder)
        if (entry->stage == stage)
            return entry.get();

    return nullptr;
}

//==============================================================================
void SystemicProcessor::loadClock()
{
    const auto settings = ClockTimer::readSettings (map.getChildWithName (ids::CLOCK));

    if (! settings.has_value())
    {
        // Reached without a CLOCK and also with one whose tempo is not above 0. The clock's
        // destructor still sends a note-off that is due.
        clockTimer.reset();
        return;
    }

    // The same tempo keeps the running clock and its phase: a restart on every rebuild would shift the beats
    // with each edit, and edits faster than a beat would stop them
    if (clockTimer != nullptr && clockTimer->getTimerInterval() == settings->periodMs)
    {
        // Periods are compared in whole milliseconds: 120 bpm and 119.9 bpm both come to 500, so a
        // change between them keeps the running clock as well.
        clockTimer->setNote (settings->note, settings->velocity, settings->durationMs);
        return;
    }

    // Reset first, so that the old clock has stopped its timer and sent its due note-off before
    // the new one is made.
    clockTimer.reset();
    clockTimer = std::make_unique<ClockTimer> (*this, settings->note, settings->velocity, settings->durationMs);
    // Started only now, because the beats come on the timer's own thread and must find a fully
    // constructed clock.
    clockTimer->startTimer (settings->periodMs);
}

//==============================================================================
void SystemicProcessor::requestRebuild()
{
    // Many changes within one edit become a single load, and no half-edited map is built.
    if (sessionEditDepth > 0)
        rebuildPending = true;
    else
        loadSessionState();
}

void SystemicProcessor::endSessionEdit()
{
    if (sessionEditDepth <= 0)
    {
        // An end without a beginning would leave the depth below zero for good, and no edit would ever
        // be told that it ended again
        sessionEditDepth = 0;
        gd_networking::Diagnostics::log ("SystemicProcessor: a session edit ended that never began");
        return;
    }

    // Edits can nest: from a depth of 2 the first end only counts down to 1, and the second one
    // loads and tells the listeners.
    if (--sessionEditDepth > 0)
        return;

    if (rebuildPending)
    {
        rebuildPending = false;
        loadSessionState();
    }

    // After the load, so that listeners find the rebuilt state. They are told even when the edit
    // changed nothing that needs a rebuild.
    sessionEditListeners.call ([] (SessionEditListener& l) { l.sessionEditEnded(); });
}

void SystemicProcessor::valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& property)
{
    // These three count only on the map's root; a change there leaves the graph and the clock's
    // settings as they are.
    if (node == map && (property == ids::sunClockShiftHours || property == ids::sunClockLockedMinute || property == ids::lightFalloff))
        return;

    // Widgets follow their own nodes
    if (isWidgetNode (node))
        return;

    // Done before the rebuild, which compares plugin numbers with getPluginId() and peers with our
    // own uuid.
    if (node.hasType (ids::PLUGIN) && (property == ids::pluginId || property == ids::peerUuid))
        watchOwnPlugin();

    requestRebuild();
}

void SystemicProcessor::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree&)
{
    // Only a direct child of the map can begin the session; additions deeper down go straight to
    // the rebuild.
    if (! sessionEstablished && parent == map)
    {
        // The room's map arrived before the AloneTimer was done, or we started one ourselves
        if (map.getChildWithName (ids::TOUCHFIELD).isValid() || ! synchroniser.applyingRemoteChanges.load())
        {
            establishSession();
        }
        else
        {
            // A peer's change arrived without a TOUCHFIELD, so the peers are asked for the
            // session's tree. The request is queued rather than sent from within the tree
            // callback; the session may be established by the time it runs, hence the second
            // check.
            callbackTimer.enqueue ([this]
            {
                if (! sessionEstablished)
                    sendToAllPeers (gd_networking::ValueTreeSyncRequestMessage (sessionSyncId));
            });
        }
    }

    watchOwnPlugin();
    requestRebuild();
}
void SystemicProcessor::valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int)  { watchOwnPlugin(); requestRebuild(); }
// Order matters to the graph: it sets the build order and the node indices by which sends are
// addressed.
void SystemicProcessor::valueTreeChildOrderChanged (juce::ValueTree&, int, int)          { requestRebuild(); }
void SystemicProcessor::valueTreeParentChanged (juce::ValueTree&)                        { requestRebuild(); }
// While the countdown runs, only a map with children establishes the session; with
// requestCountdown below 0 an empty one does too. The rebuild follows in either case, even during
// a session reset.
void SystemicProcessor::valueTreeRedirected (juce::ValueTree&)
{
    // A room change empties the map: the new room's session starts on the AloneTimer, not here
    if (! sessionEstablished && ! resettingSession && (requestCountdown < 0 || map.getNumChildren() > 0))
        establishSession();

    watchOwnPlugin();
    requestRebuild();
}

} // namespace gd_touchfield
