#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <optional>
#include <vector>

// The shape of a new instrument and the small tree helpers that the commands adding, replacing and regrouping
// instruments share. Trees built here are detached and carry no undo records; edits of the map take the undo
// manager given (it may be null).

namespace PlaygroundModel
{
    /** Instruments made from samples hold at most this many pads and sounds */
    constexpr int maxSamplesPerInstrument = 128;

    /** Pad size and the distance between pad centres of a new instrument's grid, in playground units */
    constexpr float newInstrumentPadSize = 0.15f;
    constexpr float newInstrumentPadPitch = 0.18f;

    struct SampleEntry
    {
        juce::String samplePath;
        juce::String name;
    };

    /** The GROUP of a new instrument: one pad per sample (at most 128) on a square-ish grid centred on the origin,
        pad i playing gesture note i and sound note i, then the PIPELINE with a 16-step QUANTIZER and the
        SOUND_SOURCE (empty id) with its KIT of one one-note sound per sample. Without samples only the PIPELINE. */
    juce::ValueTree buildInstrumentGroup (const std::vector<SampleEntry>& samples, const juce::String& name,
                                          const juce::String& colourText);

    /** The offset of cell i of a grid of n cells, centred on the origin, at the new instrument's pad pitch */
    juce::Point<float> gridCellOffset (int index, int count);

    /** A sample's name: its file name without the last extension; a name whose only dot leads keeps it whole */
    juce::String sampleNameOf (const juce::File& file);

    /** An instrument file's name: its file name up to the first dot ("Deep Kick.instrument.xml": "Deep Kick") */
    juce::String instrumentFileNameOf (const juce::File& file);

    /** The colour a text names: its 31-polynomial hash as a hue, snapped to the palette */
    juce::Colour nameColour (const juce::String& text);

    /** The SENDs below the node (the node itself not tested) that the predicate accepts; an accepted SEND is not
        looked into */
    std::vector<juce::ValueTree> collectSends (const juce::ValueTree& node,
                                               const std::function<bool (const juce::ValueTree&)>& accept);

    /** Where an instrument replacing another goes: into the old one's slot, scaled to fill it; centred on
        (0.5, 0.5) at its own size when the old one has no pads */
    struct GroupPlacement
    {
        juce::Point<float> position { 0.5f, 0.5f };
        float scaleX = 1.0f, scaleY = 1.0f;
        std::optional<juce::Rectangle<float>> slot;
    };

    GroupPlacement computeGroupPlacement (const juce::ValueTree& oldGroup, const juce::ValueTree& newGroup);

    //==============================================================================
    // Grouping pads into one instrument

    /** The first PAD with that widgetId directly under a direct GROUP child of the PLUGIN, with its GROUP */
    std::pair<juce::ValueTree, juce::ValueTree> findPadById (const juce::ValueTree& plugin, int widgetId);

    /** The first SOUND of the KIT whose range (0..127 when a bound is absent) holds the note */
    juce::ValueTree findSoundPlayingNote (const juce::ValueTree& kit, int note);

    /** The sounds already copied by one grouping: source SOUND and the first note of its copy */
    using SoundCopies = std::vector<std::pair<juce::ValueTree, int>>;

    /** Copies the sounds that the pad's NOTEs play in the source kit to the first free notes of the receiving kit
        (once per source sound and grouping) and renumbers the NOTEs to play the copies; the copies cut one another
        as their sources did, and nothing else */
    void mergePadSounds (juce::ValueTree pad, const juce::ValueTree& sourceKit, juce::ValueTree receivingKit,
                         SoundCopies& copies, juce::UndoManager* undoManager);

    /** Points every SEND at or below the node that goes to the old instrument at the new one */
    void retargetSoundSourceSends (juce::ValueTree node, const juce::String& oldId, const juce::String& newId,
                                   juce::UndoManager* undoManager);
}
