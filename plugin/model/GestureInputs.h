#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <map>
#include <utility>
#include <vector>

/** The playground model: free functions over the nodes of the session map. These read a pad's gesture inputs,
    the sound notes they play in layers, and the gesture notes and controllers that the inputs of one PLUGIN
    share. Message thread; they change nothing.
*/
namespace PlaygroundModel
{
    /** Input kinds 0 to 4 are the pad's direct inputs, the only ones holding a gesture note and controllers. */
    enum GestureInputKind
    {
        touchInput = 0,
        leftEdgeInput = 1,
        rightEdgeInput = 2,
        topEdgeInput = 3,
        bottomEdgeInput = 4,
        shakeLeftInput = 5,
        shakeRightInput = 6,
        shakeUpInput = 7,
        shakeDownInput = 8,
        numGestureInputKinds = 9
    };

    // One PLUGIN's direct inputs share these numbers, each used once
    constexpr int lowestGestureNote = 0;
    constexpr int highestGestureNote = 127;
    constexpr int lowestController = 1;
    constexpr int highestController = 119;
    constexpr int gestureNoteBudget = highestGestureNote - lowestGestureNote + 1;
    constexpr int controllerBudget = highestController - lowestController + 1;

    /** Gesture notes and controllers: in use in a PLUGIN, or needed by an instrument. */
    struct GestureNumbers
    {
        int notes = 0;
        int controllers = 0;
    };

    /** The node types from the PAD down to the input of a kind (any other number reads as the touch). */
    std::vector<juce::Identifier> getGestureInputPath (int kind);

    /** The input of a kind (any other number reads as the touch); an invalid tree when a step is missing. */
    juce::ValueTree getGestureInput (const juce::ValueTree& pad, int kind);

    /** The input's NOTE children in layer order. */
    std::vector<juce::ValueTree> getNoteNodes (const juce::ValueTree& input);

    /** The NOTE's layer: its own, or its position among the input's NOTEs that have none. */
    int getNoteLayer (const juce::ValueTree& input, const juce::ValueTree& noteNode);

    /** The sound notes an input plays, in layer order. */
    std::vector<int> getInputNotes (const juce::ValueTree& pad, int kind);

    /** (layer, sound note) of each NOTE of an input, in layer order. */
    std::vector<std::pair<int, int>> getInputNoteLayers (const juce::ValueTree& pad, int kind);

    /** The switch of an axis: "axisX" for ccx, "axisY" for anything else. */
    juce::Identifier getAxisId (const juce::Identifier& axis);

    /** True when the axis (ccx or ccy) drives something: its switch (when the flag asks for it), or a shake,
        controller, slide-scale or an action sent on that axis below the input. */
    bool isAxisMapped (const juce::ValueTree& input, const juce::Identifier& axis, bool includeSwitch);

    /** Distinct gesture notes (0..127) and controllers (1..119) in use below the tree. */
    GestureNumbers countUsedGestureNumbers (const juce::ValueTree& tree);

    /** What an instrument's pads need: their direct inputs with a note, and their ccx and ccy properties. */
    GestureNumbers countGestureNeeds (const juce::ValueTree& group);

    /** True when the instrument's needs fit into what the PLUGIN has left. */
    bool fitsGestureBudget (const juce::ValueTree& plugin, const juce::ValueTree& group);

    /** The refusal shown when an instrument does not fit, naming only what is short. */
    juce::String describeGestureShortage (const juce::String& instrumentName, const juce::ValueTree& plugin,
                                          const juce::ValueTree& group);

    /** Sound note -> voice group of an instrument: the first pad, input and layer that plays a note decides. */
    std::map<int, int> makeNoteVoiceGroups (const juce::ValueTree& group);
}
