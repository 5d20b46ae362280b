#include "PluginProcessor.h"

#include <gd_touchfield/TouchFieldIds.h>
#include <model/GestureInputs.h>
#include <model/SessionEditScope.h>

#include <set>

namespace
{
    namespace ids = gd_touchfield::TouchFieldIds;

    const juce::String instrumentIdPrefix ("inst_");

    // By index: the visitor may change what it is given
    void visitSoundSources (juce::ValueTree node, const std::function<void (juce::ValueTree)>& visit)
    {
        for (int i = 0; i < node.getNumChildren(); ++i)
        {
            auto child = node.getChild (i);

            if (child.hasType (ids::SOUND_SOURCE) && child.hasProperty (ids::id))
                visit (child);

            visitSoundSources (child, visit);
        }
    }

    /** Starts the named transaction and, whatever way the edit leaves, ends it: changes that come later start
        a transaction of their own. */
    class NamedTransaction
    {
    public:
        NamedTransaction (juce::UndoManager& um, const juce::String& name) : undoManager (um)
        {
            undoManager.beginNewTransaction (name);
        }

        ~NamedTransaction()
        {
            undoManager.beginNewTransaction();
        }

    private:
        juce::UndoManager& undoManager;
    };
}

bool PluginProcessor::isOwnPlugin (const juce::ValueTree& plugin) const
{
    return plugin.hasProperty (ids::peerUuid) && juce::Uuid (plugin.getProperty (ids::peerUuid).toString()) == getUuid();
}

juce::ValueTree PluginProcessor::getOwnPlugin() const
{
    return findOwnPlugin();
}

bool PluginProcessor::belongsToOwnPlugin (const juce::ValueTree& node) const
{
    for (auto parent = node.getParent(); parent.isValid(); parent = parent.getParent())
        if (parent.hasType (ids::PLUGIN))
            return isOwnPlugin (parent);

    return false;
}

void PluginProcessor::withOwnPlugin (const std::function<void (juce::ValueTree)>& visit)
{
    const auto touchfield = getMap().getChildWithName (ids::TOUCHFIELD);

    for (int i = 0; i < touchfield.getNumChildren(); ++i)
        if (const auto plugin = touchfield.getChild (i); plugin.hasType (ids::PLUGIN) && isOwnPlugin (plugin))
            visitSoundSources (plugin, visit);
}

juce::String PluginProcessor::makeUniqueInstrumentId()
{
    // Every instance's instruments: the id must be new in the whole room
    std::set<juce::String> taken;
    visitSoundSources (getMap(), [&] (juce::ValueTree soundSource) { taken.insert (soundSource[ids::id].toString()); });

    for (int n = 1;; ++n)
    {
        if (auto candidate = instrumentIdPrefix + juce::String (n); taken.count (candidate) == 0)
        {
            // A removed instrument's baseline is no baseline of the new one that gets its id
            if (const auto baseline = instrumentFingerprints.find (candidate); baseline != instrumentFingerprints.end())
            {
                setAsideBaselines.push_back (std::move (baseline->second));
                instrumentFingerprints.erase (baseline);
            }

            return candidate;
        }
    }
}

void PluginProcessor::performSessionEdit (const juce::String& transactionName, const std::function<void()>& edit)
{
    // Declared in this order, the scope closes (and the session rebuilds) before the transaction ends
    const NamedTransaction transaction (undoManager, transactionName);
    const SessionEditScope scope (*this);

    if (edit != nullptr)
        edit();
}

// A step holds every change of its command, and the undo manager replays them one by one: outside an edit each
// one rebuilt the whole session, so undoing "Clear playground" on a playground of 200 instruments rebuilt it 200
// times over
bool PluginProcessor::undo()
{
    if (! undoManager.canUndo())
        return false;

    const SessionEditScope scope (*this);
    return undoManager.undo();
}

bool PluginProcessor::redo()
{
    if (! undoManager.canRedo())
        return false;

    const SessionEditScope scope (*this);
    return undoManager.redo();
}

void PluginProcessor::forgetUndoOfReplacedPlugin()
{
    // The steps hold the nodes they changed. A map that holds another node for our PLUGIN (a room change carried a
    // copy of it, a peer's full state or a restore replaced it) leaves them changing nodes that are gone from it:
    // an undo would answer that it took an edit back and change nothing the user sees
    const auto plugin = getOwnPlugin();

    if (plugin == undoHistoryPlugin)
        return;

    if (undoHistoryPlugin.isValid())
        undoManager.clearUndoHistory();

    undoHistoryPlugin = plugin;
}

bool PluginProcessor::checkGestureBudget (const juce::ValueTree& group, const juce::String& instrumentName)
{
    const auto plugin = getOwnPlugin();

    if (! plugin.isValid())
        return false;

    if (PlaygroundModel::fitsGestureBudget (plugin, group))
        return true;

    if (onUserMessage != nullptr)
        onUserMessage (PlaygroundModel::describeGestureShortage (instrumentName, plugin, group));

    return false;
}
