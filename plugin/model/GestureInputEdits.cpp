/*
 * Changes the gesture inputs of a pad in the session's ValueTree. An edit first checks the kind
 * and the tree, then draws free numbers from a MapIdSets gathered over the plugin, builds the new
 * node detached and inserts it through the undo manager. Touch and edge inputs are direct children
 * of the pad, while a shake is a branch nested in the touch and needs a controller on the touch's
 * axis. The note layer edits write the implied layer numbers down before they add or remove a
 * NOTE, and the drag functions turn a drag text back into kinds.
 */
#include "GestureInputEdits.h"
#include "GestureInputs.h"

#include <core/Identifiers.h>
#include <gd_touchfield/CanonicalOrder.h>
#include <gd_touchfield/TouchFieldIds.h>

#include <algorithm>
#include <cstdlib>

namespace PlaygroundModel
{
namespace
{
    namespace ids = gd_touchfield::TouchFieldIds;

    constexpr int layerNoteVelocity = 100;
    constexpr int newShakeThreshold = 4;
    constexpr int maxNoteLayers = 2;

    const juce::String axesDragPrefix ("gesture-block-axes");
    const juce::String blockDragPrefix ("gesture-block:");

    // The three range checks rely on the order of the kinds: touch, then the edges from left to
    // bottom, then the shakes from left to down.
    bool isKnownKind (int kind)           { return kind >= touchInput && kind < numGestureInputKinds; }
    bool isEdgeKind (int kind)            { return kind >= leftEdgeInput && kind <= bottomEdgeInput; }
    bool isShakeKind (int kind)           { return kind >= shakeLeftInput && kind <= shakeDownInput; }
    bool usesXAxis (int kind)             { return kind == shakeLeftInput || kind == shakeRightInput; }

    const juce::Identifier& axisOf (int kind)         { return usesXAxis (kind) ? ids::ccx : ids::ccy; }

    // A direct input is the one step of its path, a shake the TOUCH > shake node > branch
    juce::Identifier directInputTypeOf (int kind)     { return getGestureInputPath (kind).front(); }
    // Only for shake kinds: the path of a direct input has a single step, so the indices 1 and 2
    // would lie past its end.
    juce::Identifier shakeTypeOf (int kind)           { return getGestureInputPath (kind)[1]; }
    juce::Identifier branchTypeOf (int kind)          { return getGestureInputPath (kind)[2]; }

    void appendNoteNodes (juce::ValueTree& node, const std::vector<int>& layerNotes)
    {
        for (const auto note : layerNotes)
            node.appendChild (makeNoteNode (note), nullptr);
    }

    /** A detached direct input with the next free gesture note and pipeline id; invalid when no note is free. */
    juce::ValueTree buildDirectInput (const juce::Identifier& nodeType, MapIdSets& sets, const std::vector<int>& layerNotes)
    {
        // The gesture note comes first because it is what can run out; on a shortage no pipeline
        // id has been taken from the sets yet.
        const auto gestureNote = takeFreeIdInRange (sets.notes, lowestGestureNote, highestGestureNote);

        if (gestureNote < 0)
            return {};

        juce::ValueTree input (nodeType);
        // No undo manager here: the node is still detached, and its insertion by the caller is the
        // one step to undo.
        input.setProperty (ids::pipelineId, takeFreeId (sets.pipelineIds), nullptr);
        input.setProperty (ids::note, gestureNote, nullptr);
        appendNoteNodes (input, layerNotes);
        return input;
    }

    /** A detached shake branch: a pipeline of its own and the layer notes, no gesture note. */
    juce::ValueTree buildShakeBranch (int kind, MapIdSets& sets, const std::vector<int>& layerNotes)
    {
        juce::ValueTree branch (branchTypeOf (kind));
        branch.setProperty (ids::pipelineId, takeFreeId (sets.pipelineIds), nullptr);
        appendNoteNodes (branch, layerNotes);
        return branch;
    }

    // Wraps the branch in a new shake node with the starting threshold. The node is returned
    // detached, so its own changes need no undo manager.
    juce::ValueTree buildShakeNode (int kind, juce::ValueTree branch)
    {
        juce::ValueTree shake (shakeTypeOf (kind));
        shake.setProperty (ids::threshold, newShakeThreshold, nullptr);
        gd_touchfield::addChildInCanonicalOrder (shake, branch, nullptr);
        return shake;
    }

    // A missing property reads as 0, which addShake and describeGestureAvailability treat as no
    // controller.
    int axisControllerOf (const juce::ValueTree& touch, int kind)
    {
        return (int) touch.getProperty (axisOf (kind), 0);
    }

    /** Everything the shake needs is taken from the sets before the first change, so that a shortage changes
        nothing; a pad without a touch gets one, complete with its shake, in one insertion. */
    bool addShake (juce::ValueTree pad, int kind, MapIdSets& sets, const std::vector<int>& layerNotes,
                   juce::UndoManager* undo)
    {
        auto touch = pad.getChildWithName (ids::TOUCH);
        const auto touchIsNew = ! touch.isValid();

        if (touchIsNew)
        {
            // The new touch gets the layer notes as well as the shake branch, so both play the
            // same notes.
            touch = buildDirectInput (ids::TOUCH, sets, layerNotes);

            if (! touch.isValid())
                return false;
        }

        // Both shakes of an axis share the touch's controller. If shake left already set ccx,
        // adding shake right keeps that number and takes none from the budget.
        const auto keptController = axisControllerOf (touch, kind) > 0;
        const auto controller = keptController ? axisControllerOf (touch, kind)
                                               : takeFreeIdInRange (sets.controllers, lowestController, highestController);

        // Still before any change to the pad: a touch built above is simply dropped with its
        // numbers.
        if (controller < 0)
            return false;

        const auto branch = buildShakeBranch (kind, sets, layerNotes);

        if (touchIsNew)
        {
            touch.setProperty (axisOf (kind), controller, nullptr);
            // The shake node goes in front of the QUANTIZER. Without one the index is -1, which
            // makes addChild append.
            touch.addChild (buildShakeNode (kind, branch), indexOfQuantizer (touch), nullptr);
            gd_touchfield::addChildInCanonicalOrder (pad, touch, undo);
            return true;
        }

        if (! keptController)
            touch.setProperty (axisOf (kind), controller, undo);

        // The shake node may exist for the opposite direction: with shake left present, SHAKE_X
        // holds DOWN, and shake right only adds UP beside it. The node's threshold stays as it
        // was.
        if (auto shake = touch.getChildWithName (shakeTypeOf (kind)); shake.isValid())
            gd_touchfield::addChildInCanonicalOrder (shake, branch, undo);
        else
            touch.addChild (buildShakeNode (kind, branch), indexOfQuantizer (touch), undo);

        return true;
    }

    // Removes from the inside out: the branch, then the shake node if it is left empty, then the
    // axis controller if nothing else uses it. The touch itself stays, even one that was created
    // for this shake.
    void removeShake (juce::ValueTree pad, int kind, juce::UndoManager* undo)
    {
        auto touch = pad.getChildWithName (ids::TOUCH);
        auto shake = touch.getChildWithName (shakeTypeOf (kind));
        shake.removeChild (shake.getChildWithName (branchTypeOf (kind)), undo);

        if (shake.getNumChildren() == 0)
            touch.removeChild (shake, undo);

        // Has to come after the removal above, since a remaining shake node counts as a mapping of
        // its axis. The axis switch counts too, so a controller that is switched on by itself is
        // kept.
        if (! isAxisMapped (touch, axisOf (kind), true))
            touch.removeProperty (axisOf (kind), undo);
    }
}

juce::String gestureInputName (int kind)
{
    // Indexed by kind, so the names must stay in the order of the kinds.
    static const char* const names[] = { "Touch", "Left Edge", "Right Edge", "Top Edge", "Bottom Edge",
                                          "Shake Left", "Shake Right", "Shake Up", "Shake Down" };
    return isKnownKind (kind) ? juce::String (names[kind]) : juce::String();
}

bool hasGestureInput (const juce::ValueTree& pad, int kind)
{
    // The range check is needed because getGestureInputPath answers an unknown number with the
    // touch's path, which would make any such number look present on a pad with a touch.
    return isKnownKind (kind) && getGestureInput (pad, kind).isValid();
}

bool isEdgeGestureActive (const juce::ValueTree& pad, int kind)
{
    return isEdgeKind (kind) && hasGestureInput (pad, kind) && hasGestureInput (pad, touchInput);
}

bool isExclusiveEdge (const juce::ValueTree& pad, int kind)
{
    return isEdgeKind (kind) && (bool) getGestureInput (pad, kind).getProperty (ids::exclusive, false);
}

juce::String noGestureNoteLeftMessage()
{
    return "No gesture note left: all " + juce::String (gestureNoteBudget) + " of this plugin's are taken";
}

juce::String noControllerLeftMessage()
{
    return "No controller left: all " + juce::String (controllerBudget) + " of this plugin's are taken";
}

// Tests the same needs as the adding code, without taking a number. A shake on a pad without a
// touch needs both a note and a controller; if both are used up, the note message is the one
// returned.
juce::String describeGestureAvailability (const juce::ValueTree& pad, const juce::ValueTree& plugin, int kind)
{
    if (! isKnownKind (kind) || hasGestureInput (pad, kind))
        return {};

    const auto used = countUsedGestureNumbers (plugin);
    const auto touch = pad.getChildWithName (ids::TOUCH);
    // A shake branch has no gesture note of its own, so a shake needs one only when its touch has
    // to be created too.
    const auto needsNote = ! (isShakeKind (kind) && touch.isValid());

    if (needsNote && used.notes >= gestureNoteBudget)
        return noGestureNoteLeftMessage();

    if (isShakeKind (kind) && ! (touch.isValid() && axisControllerOf (touch, kind) > 0) && used.controllers >= controllerBudget)
        return noControllerLeftMessage();

    return {};
}

bool setGestureInputEnabled (juce::ValueTree pad, const juce::ValueTree& plugin, int kind, bool enabled,
                             const std::vector<int>& layerNotes, juce::UndoManager* undo)
{
    if (! pad.isValid() || ! isKnownKind (kind))
        return false;

    // Already in the wanted state counts as success and leaves no undo step.
    if (hasGestureInput (pad, kind) == enabled)
        return true;

    if (! enabled)
    {
        // Removing the touch takes the shakes nested in it along. Edge inputs are its siblings and
        // stay, but isEdgeGestureActive then returns false for them.
        if (isShakeKind (kind))
            removeShake (pad, kind, undo);
        else
            pad.removeChild (getGestureInput (pad, kind), undo);

        return true;
    }

    MapIdSets sets (plugin);

    if (isShakeKind (kind))
        return addShake (pad, kind, sets, layerNotes, undo);

    return makeGestureInputNode (pad, directInputTypeOf (kind), sets, layerNotes, undo).isValid();
}

juce::ValueTree makeGestureInputNode (juce::ValueTree pad, const juce::Identifier& nodeType, MapIdSets& sets,
                                      const std::vector<int>& layerNotes, juce::UndoManager* undo)
{
    auto input = buildDirectInput (nodeType, sets, layerNotes);

    if (input.isValid())
        gd_touchfield::addChildInCanonicalOrder (pad, input, undo);

    return input;
}

juce::ValueTree makeNoteNode (int note)
{
    juce::ValueTree noteNode (ids::NOTE);
    noteNode.setProperty (ids::note, note, nullptr);
    noteNode.setProperty (ids::velocity, layerNoteVelocity, nullptr);
    return noteNode;
}

// The count runs over NOTEs with a layer too: three NOTEs of which only the second has a layer, 5,
// end up with 0, 5 and 2.
void assignMissingNoteLayers (juce::ValueTree input, juce::UndoManager* undo)
{
    int count = 0;

    for (auto child : input)
    {
        if (! child.hasType (ids::NOTE))
            continue;

        if (! child.hasProperty (KitPadIds::layer))
            child.setProperty (KitPadIds::layer, count, undo);

        ++count;
    }
}

void addNoteLayer (const juce::ValueTree& pad, int kind, int note, juce::UndoManager* undo)
{
    if (! isKnownKind (kind))
        return;

    auto input = getGestureInput (pad, kind);

    if (! input.isValid() || (int) getNoteNodes (input).size() >= maxNoteLayers)
        return;

    // Comes after the limit check, so an input that is already full is not touched at all. From
    // here on each NOTE has a layer property to read.
    assignMissingNoteLayers (input, undo);

    std::vector<int> layers;

    for (const auto& noteNode : getNoteNodes (input))
        layers.push_back ((int) noteNode.getProperty (KitPadIds::layer));

    // binary_search needs sorted layers. The loop stops at the first gap: {0} gives 1, and {1},
    // left after the lower note was removed, gives 0.
    std::sort (layers.begin(), layers.end());
    int newLayer = 0;

    while (std::binary_search (layers.begin(), layers.end(), newLayer))
        ++newLayer;

    // Finds the child index that keeps the NOTEs in layer order: in front of the first NOTE on a
    // higher layer, otherwise right after the last NOTE. For NOTE (layer 0), QUANTIZER and new
    // layer 1 the index is 1, so the QUANTIZER stays behind the notes. Without any NOTE it is 0.
    int index = 0;

    for (int i = 0; i < input.getNumChildren(); ++i)
    {
        const auto child = input.getChild (i);

        if (! child.hasType (ids::NOTE))
            continue;

        if ((int) child.getProperty (KitPadIds::layer) > newLayer)
        {
            index = i;
            break;
        }

        index = i + 1;
    }

    auto added = makeNoteNode (note);
    added.setProperty (KitPadIds::layer, newLayer, nullptr);
    input.addChild (added, index, undo);
}

void setGestureNote (const juce::ValueTree& pad, int kind, int index, int note, juce::UndoManager* undo)
{
    if (! isKnownKind (kind))
        return;

    auto notes = getNoteNodes (getGestureInput (pad, kind));

    // The vector holds ValueTree handles that share the node in the map, so setting the property
    // here edits the map itself.
    if (index >= 0 && index < (int) notes.size())
        notes[(size_t) index].setProperty (ids::note, note, undo);
}

void removeNoteLayer (const juce::ValueTree& pad, int kind, int index, juce::UndoManager* undo)
{
    if (! isKnownKind (kind))
        return;

    auto input = getGestureInput (pad, kind);

    if (index < 0 || index >= (int) getNoteNodes (input).size())
        return;

    // Written down first so that the remaining note keeps its layer. Of two NOTEs without layers,
    // removing index 0 leaves the other on layer 1; without this step it would drop to layer 0, as
    // its position is then the first.
    assignMissingNoteLayers (input, undo);
    input.removeChild (getNoteNodes (input)[(size_t) index], undo);
}

int indexOfQuantizer (const juce::ValueTree& tree)
{
    for (int i = 0; i < tree.getNumChildren(); ++i)
        if (tree.getChild (i).hasType (ids::QUANTIZER))
            return i;

    return -1;
}

bool isGestureBlockAxesDrag (const juce::var& description)
{
    return description.toString().startsWith (axesDragPrefix);
}

std::vector<int> parseGestureBlockDrag (const juce::var& description)
{
    // The colon belongs to the prefix, which keeps the axes drag text out of here.
    if (! description.isString() || ! description.toString().startsWith (blockDragPrefix))
        return {};

    std::vector<int> kinds;

    // "gesture-block:0,5,12" gives 0 and 5, touch and shake left; 12 names no kind. Repeated
    // numbers are kept.
    for (const auto& piece : juce::StringArray::fromTokens (description.toString().fromFirstOccurrenceOf (":", false, false), ",", {}))
    {
        // strtol: blanks and a sign may lead, no digits read as 0, and an overlong number saturates instead of
        // overflowing
        const auto value = std::strtol (piece.toRawUTF8(), nullptr, 10);

        // Clamped before the cast to int: where long has 64 bits, 4294967296 would otherwise
        // become 0 and pass for the touch. Both ends of the clamp lie just outside the known
        // kinds.
        if (isKnownKind ((int) juce::jlimit (-1L, (long) numGestureInputKinds, value)))
            kinds.push_back ((int) value);
    }

    return kinds;
}
}
