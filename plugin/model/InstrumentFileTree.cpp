/*
 * Builds the detached copy of an instrument that goes into a file, and gives its samples portable
 * paths. makeInstrumentFileTree() measures the pads first, then shifts them about their common
 * centre and records that centre and the sizes in LAYOUT, as text that parsePointText() can read.
 * makeSamplePathsPortable() changes the very tree it is given, so it belongs on such a copy; it
 * walks the nodes recursively and shares one memo between them.
 */
#include "InstrumentFileTree.h"

#include <core/Identifiers.h>
#include <core/SampleDecoder.h>
#include <core/SamplePaths.h>
#include <core/SoundIds.h>
#include <gd_touchfield/TouchFieldIds.h>
#include <model/FileWriting.h>
#include <model/KitSounds.h>
#include <model/RealPaths.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace PlaygroundModel
{
namespace
{
    namespace ids = gd_touchfield::TouchFieldIds;

    const juce::String centreOrigin ("center");
    constexpr int fileTreeVersion = 1;
    constexpr double fiveDecimals = 100000.0;
    constexpr int highestCopyNumber = 999;   // "name (2).wav" up to "name (999).wav"

    double roundToFiveDecimals (double value)
    {
        return std::round (value * fiveDecimals) / fiveDecimals;
    }

    // False for a missing property, so roundGeometry() adds none, and false for text, so a
    // coordinate held as text keeps its digits.
    bool isNumber (const juce::var& value)
    {
        return value.isDouble() || value.isInt() || value.isInt64();
    }

    void roundGeometry (juce::ValueTree node)
    {
        for (const auto& property : { ids::x, ids::y, ids::width, ids::height })
            if (const auto value = node.getProperty (property); isNumber (value))
                node.setProperty (property, roundToFiveDecimals ((double) value), nullptr);

        for (auto child : node)
            roundGeometry (child);
    }

    // Needs at least one value, or middle - 1 would wrap round; getTypicalPadSize() returns early
    // for that reason. The vector is taken by value because sorting reorders it. An even count
    // averages the middle two: 1, 2, 3, 10 gives 2.5.
    float median (std::vector<float> values)
    {
        std::sort (values.begin(), values.end());
        const auto middle = values.size() / 2;
        return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) * 0.5f;
    }

    bool haveSameContent (const juce::File& a, const juce::File& b)
    {
        if (a.getSize() != b.getSize())
            return false;

        juce::FileInputStream first (a), second (b);

        if (! first.openedOk() || ! second.openedOk())
            return false;

        constexpr int chunkBytes = 65536;
        juce::HeapBlock<char> one (chunkBytes), other (chunkBytes);

        for (;;)
        {
            const auto read = first.read (one, chunkBytes);

            if (read != second.read (other, chunkBytes))
                return false;

            // Both reads returned the same count, so the files ended together and the chunks
            // before were equal.
            if (read <= 0)
                return true;

            if (std::memcmp (one, other, (size_t) read) != 0)
                return false;
        }
    }

    /** The file in the user library that holds the sample: an identical one already there, or a fresh copy under
        the first free name; an empty file when none could be had. Never overwrites a file. */
    juce::File placeInLibrary (const juce::File& sample, const juce::File& library)
    {
        if (! library.isDirectory() && ! library.createDirectory())
            return {};

        const auto stem = sample.getFileNameWithoutExtension();
        const auto extension = sample.getFileExtension();
        auto target = RealPaths::childNamed (library, sample.getFileName());

        // Each pass judges the current name before making the next: i = 2 checks "name.wav" and
        // then proposes "name (2).wav". At i = 1000 the name "name (999).wav" has been checked
        // too, and the search gives up. The first free name ends the loop.
        for (int i = 2; target.exists(); ++i)
        {
            if (target.existsAsFile() && haveSameContent (target, sample))
                return target;

            if (i > highestCopyNumber)
                return {};

            target = RealPaths::childNamed (library, stem + " (" + juce::String (i) + ")" + extension);
        }

        // Only a whole copy: one cut short by a full disk would stand for the sample in every file written now
        return FileWriting::replaceFileWithCopy (target, sample) ? target : juce::File();
    }
}

PadExtent getPadExtent (const juce::ValueTree& node)
{
    PadExtent extent;
    float right = 0.0f, bottom = 0.0f;

    for (const auto& pad : node)
    {
        if (! pad.hasType (ids::PAD))
            continue;

        const auto x = (float) pad.getProperty (ids::x, 0.0);
        const auto y = (float) pad.getProperty (ids::y, 0.0);
        const auto r = x + (float) pad.getProperty (ids::width, 1.0);
        const auto b = y + (float) pad.getProperty (ids::height, 1.0);

        // The first pad sets the edges instead of being compared with the initial zeros; otherwise
        // pads lying wholly between 2 and 5 would get an extent that starts at 0.
        extent.x = extent.valid ? juce::jmin (extent.x, x) : x;
        extent.y = extent.valid ? juce::jmin (extent.y, y) : y;
        right = extent.valid ? juce::jmax (right, r) : r;
        bottom = extent.valid ? juce::jmax (bottom, b) : b;
        extent.valid = true;
    }

    if (! extent.valid)
        return extent;

    extent.width = right - extent.x;
    extent.height = bottom - extent.y;
    extent.centreX = (extent.x + right) * 0.5f;
    extent.centreY = (extent.y + bottom) * 0.5f;
    return extent;
}

std::pair<float, float> getTypicalPadSize (const juce::ValueTree& node)
{
    std::vector<float> widths, heights;

    for (const auto& pad : node)
    {
        if (pad.hasType (ids::PAD))
        {
            widths.push_back ((float) pad.getProperty (ids::width, 1.0));
            heights.push_back ((float) pad.getProperty (ids::height, 1.0));
        }
    }

    if (widths.empty())
        return { 0.0f, 0.0f };

    return { median (widths), median (heights) };
}

juce::String formatCoordinate (float value)
{
    auto text = juce::String (roundToFiveDecimals ((double) value), 5);

    // The zeros go first and the point after: "10.00000" becomes "10." and then "10". Trimming
    // both characters in one call would also eat the zero of the 10.
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");

    // A tiny negative such as -0.000001 rounds to negative zero and arrives here as "-0".
    return text.isEmpty() || text == "-0" ? juce::String ("0") : text;
}

juce::String formatPair (float a, float b)
{
    return formatCoordinate (a) + " " + formatCoordinate (b);
}

juce::ValueTree makeInstrumentFileTree (const juce::ValueTree& group)
{
    auto copy = group.createCopy();

    for (const auto& slotProperty : { LayoutIds::slot, LayoutIds::slotSquare, LayoutIds::slotBox, LayoutIds::placed })
        copy.removeProperty (slotProperty, nullptr);

    // Measured before the pads move: afterwards the centre would be the origin, and the anchor
    // could no longer tell where the instrument stood.
    const auto extent = getPadExtent (copy);

    if (extent.valid)
    {
        for (auto pad : copy)
        {
            if (! pad.hasType (ids::PAD))
                continue;

            // A missing x counts as 0, as in getPadExtent(). Pads at 2 and 4, each 1 wide, span 2
            // to 5 with their centre at 3.5, so they move to -1.5 and 0.5.
            pad.setProperty (ids::x, roundToFiveDecimals ((double) pad.getProperty (ids::x, 0.0) - extent.centreX), nullptr);
            pad.setProperty (ids::y, roundToFiveDecimals ((double) pad.getProperty (ids::y, 0.0) - extent.centreY), nullptr);
        }
    }

    roundGeometry (copy);

    juce::ValueTree layout (LayoutIds::LAYOUT);
    layout.setProperty (LayoutIds::origin, centreOrigin, nullptr);

    // Without pads LAYOUT keeps only its origin, and readLayoutInfo() then reports no anchor,
    // bounds or pad size.
    if (extent.valid)
    {
        const auto [padWidth, padHeight] = getTypicalPadSize (copy);
        layout.setProperty (LayoutIds::anchor, formatPair (extent.centreX, extent.centreY), nullptr);
        layout.setProperty (LayoutIds::bounds, formatPair (extent.width, extent.height), nullptr);
        layout.setProperty (LayoutIds::padRef, formatPair (padWidth, padHeight), nullptr);
    }

    juce::ValueTree root (LayoutIds::TAVO_INSTRUMENT);
    root.setProperty (LayoutIds::version, fileTreeVersion, nullptr);
    root.appendChild (layout, nullptr);
    root.appendChild (copy, nullptr);
    return root;
}

void makeSamplePathsPortable (juce::ValueTree node, const juce::File& userLibrary, const juce::File& factoryLibrary,
                              const juce::File& sessionFolder, PortablePathMemo& memo)
{
    if (PlaygroundModel::hasSamplePath (node))
    {
        const auto file = SamplePaths::resolveSamplePath (node.getProperty (SoundIds::samplePath).toString(), {},
                                                          userLibrary, factoryLibrary, sessionFolder);
        const auto fullPath = file.getFullPathName();

        // The memo spares another search of the library and comparison of contents when several
        // nodes use one sample. It is filled only by the last branch, and a failed copy is not
        // remembered, so the next node with that sample tries again.
        if (const auto known = memo.find (fullPath); fullPath.isNotEmpty() && known != memo.end())
        {
            node.setProperty (SoundIds::samplePath, known->second, nullptr);
        }
        else if (fullPath.isNotEmpty() && (file.isAChildOf (userLibrary) || file.isAChildOf (factoryLibrary)))
        {
            node.setProperty (SoundIds::samplePath, SamplePaths::makePortableSamplePath (file, userLibrary, factoryLibrary), nullptr);
        }
        else if (SampleDecoder::isRegularFile (file))
        {
            // Copied into the library: a named pipe would hold the save up until something wrote to it
            if (const auto placed = placeInLibrary (file, userLibrary); placed != juce::File())
            {
                // The portable path names the file in the library, which may be called "name
                // (2).wav", while the memo key stays the full path of the source.
                const auto portable = SamplePaths::makePortableSamplePath (placed, userLibrary, factoryLibrary);
                memo[fullPath] = portable;
                node.setProperty (SoundIds::samplePath, portable, nullptr);
            }
        }
    }

    for (auto child : node)
        makeSamplePathsPortable (child, userLibrary, factoryLibrary, sessionFolder, memo);
}
}
