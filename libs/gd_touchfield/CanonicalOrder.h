#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace gd_touchfield
{

/** How the children of one node type of the session map are ordered. Every peer keeps the children of the
    sorted types in one order that depends only on their content, so that equal maps hash equal; the ordered
    types keep the order written, because it is their meaning (playing order, step order).
*/
enum class ChildOrderKind
{
    unordered = 0,
    sorted = 1,
    ordered = 2
};

ChildOrderKind getChildOrderKind (const juce::Identifier& nodeType);

/** True for MAP, TOUCHFIELD, PLUGIN, GROUP, PAD, KIT, SOUND_SOURCE, SHAKE_X, SHAKE_Y and VIEWPORTS. */
bool isCanonicallyOrderedType (const juce::Identifier& nodeType);

/** An int or 64-bit int, or a text of digits with at most one leading "-". */
bool isNumericText (const juce::var& value);

/** -1, 0 or +1: a node without the property first; peerUuid compared as 32 lower-case hex digits; numbers
    before other texts and by value; other texts code point by code point.
*/
int compareByProperty (const juce::ValueTree& a, const juce::ValueTree& b, const juce::Identifier& property);

/** SOUND nodes: by minNote, samplePath, soundId, then by their XML text. True when a comes before b. */
bool compareSounds (const juce::ValueTree& a, const juce::ValueTree& b);

/** By type name, then (SOUND aside) by pluginId, widgetId, groupId, pipelineId, id, peerUuid and name, then
    by the XML text. True when a comes before b.
*/
bool compareCanonical (const juce::ValueTree& a, const juce::ValueTree& b);

bool isCanonicallySorted (const juce::ValueTree& node);
bool isCanonicalDeep (const juce::ValueTree& node);

/** Puts a subtree into canonical order, depth first, moving only what is out of place; a sorted subtree
    is left untouched and sends no notification.
*/
void canonicalise (juce::ValueTree node, juce::UndoManager* undoManager);

/** Where a new child goes: after every child it equals, or at the end for a parent that is not sorted. */
int findCanonicalIndex (const juce::ValueTree& parent, const juce::ValueTree& child);

/** Canonicalises the child's subtree and inserts it at its canonical index. */
void addChildInCanonicalOrder (juce::ValueTree parent, juce::ValueTree child, juce::UndoManager* undoManager);

/** Moves one node to its canonical index among its siblings after one of its keys changed, without undo. */
void moveToCanonicalPlace (juce::ValueTree node);

} // namespace gd_touchfield
