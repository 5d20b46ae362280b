#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <map>
#include <utility>

/** The self-contained form of an instrument that instrument files and presets keep: a TAVO_INSTRUMENT tree with
    a LAYOUT record and a copy of the GROUP whose pads are centred on the origin. Message thread. */
namespace PlaygroundModel
{
    /** The extent of a node's direct PADs; a missing x or y reads as 0, a missing width or height as 1. */
    struct PadExtent
    {
        float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
        float centreX = 0.0f, centreY = 0.0f;
        bool valid = false;
    };

    PadExtent getPadExtent (const juce::ValueTree& node);

    /** The median width and the median height of the node's direct PADs; (0, 0) without pads. */
    std::pair<float, float> getTypicalPadSize (const juce::ValueTree& node);

    /** Five decimals at most, no trailing zeros or point: 0.125, 1, -0.3, and "0" when nothing remains */
    juce::String formatCoordinate (float value);
    juce::String formatPair (float a, float b);

    /** The instrument file tree of a GROUP; the GROUP is not changed. */
    juce::ValueTree makeInstrumentFileTree (const juce::ValueTree& group);

    /** Sample file full path -> the portable path it was given, shared over one export */
    using PortablePathMemo = std::map<juce::String, juce::String>;

    /** Gives every SOUND and KIT_SAMPLE at or below the node a portable sample path, copying samples from
        outside both libraries into the user library: under their own name, or "name (2).ext" and on when that
        name is taken by a different file; an identical file already there is reused. Paths that resolve to no
        file, or whose copy fails, stay as they are. No undo: the tree is the one being exported. */
    void makeSamplePathsPortable (juce::ValueTree node, const juce::File& userLibrary, const juce::File& factoryLibrary,
                                  const juce::File& sessionFolder, PortablePathMemo& memo);
}
