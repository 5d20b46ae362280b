#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <set>

// Small lookups over the session map and instrument trees that the instrument core and the playground commands
// share. None takes a lock or an undo manager: they run on the message thread inside whatever edit scope their
// caller holds.

/** The first SOUND_SOURCE at or below the node (the node itself, then its children depth-first in child order),
    or an invalid tree. */
juce::ValueTree findSoundSource (const juce::ValueTree& node);

/** The SOUND of the sound source's KIT whose soundId (-1 when absent) is the given one, or an invalid tree. */
juce::ValueTree findSound (const juce::ValueTree& soundSource, int soundId);

/** Takes out of an instrument what depends on the playground it sits in: the sound source's output bus and
    older cut groups, and the choke SENDs to other instruments (an ACTION left empty goes with them). No undo;
    listeners hear each removal. */
void removeSoundSourceRouting (juce::ValueTree node);

/** True for the inputs that hold a pad's gesture note and controllers: TOUCH, TOP, BOTTOM, LEFT and RIGHT. */
bool isDirectGestureInput (const juce::ValueTree& node);

/** The number of direct PAD children of a GROUP. */
int countPads (const juce::ValueTree& group);

/** The numbers that a subtree of the session map already uses, taken once: later edits of the map do not change
    it, and numbers handed out with takeFreeId are added, so that one record hands out distinct numbers. */
struct MapIdSets
{
    MapIdSets() = default;
    explicit MapIdSets (const juce::ValueTree& subtree);

    std::set<int> widgetIds;
    std::set<int> notes;         // the gesture notes of the pads' direct inputs
    std::set<int> controllers;   // ccx and ccy of the same inputs, both axes in one set
    std::set<int> groupIds;
    std::set<int> pipelineIds;
};

/** Adds the pipelineId of the node and of everything below it. */
void collectPipelineIds (const juce::ValueTree& node, std::set<int>& ids);

/** The smallest number from 0 up that the set lacks; it is added to the set. Callers check upper bounds. */
int takeFreeId (std::set<int>& ids);

/** The smallest number of [lowest, highest] that the set lacks, added to the set; -1 (and nothing added) when the
    whole range is taken. */
int takeFreeIdInRange (std::set<int>& ids, int lowest, int highest);

/** A new, unattached TOUCH input with its pipeline and gesture note. */
juce::ValueTree makeTouchInput (int pipelineId, int note);

/** The pad's rectangle in playground units; a missing size reads as the default pad size. */
juce::Rectangle<float> readPadRect (const juce::ValueTree& pad);

/** The grid that a quantize speed (-1, 0 or +1) makes of a grid value: doubled up to 96, or halved (rounded up)
    down to 2; a grid that is off or unset stays as it is. */
int applyQuantizeSpeed (int grid, int speed);
