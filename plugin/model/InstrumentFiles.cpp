#include "InstrumentFiles.h"

#include "FileWriting.h"
#include "XmlText.h"

#include <core/Identifiers.h>
#include <core/SampleDecoder.h>
#include <core/MapLookups.h>
#include <gd_touchfield/TouchFieldIds.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace PlaygroundModel
{
namespace
{
    namespace ids = gd_touchfield::TouchFieldIds;

    constexpr juce::uint64 fingerprintBase = 101;

    void readPoint (const juce::ValueTree& layout, const juce::Identifier& property, float& first, float& second, bool& found)
    {
        found = parsePointText (layout.getProperty (property).toString(), first, second);
    }

    /** Whether a coordinate as the file gives it is a number a playground can hold. The framework's number reader
        takes "nan", "inf" and digits beyond a float's range; the text is read here without it, which also wraps
        its exponent round the int range. A text that is no number reads as 0, as the framework reads it. */
    bool isFiniteCoordinate (const juce::var& value)
    {
        if (! value.isString())
            return std::abs (static_cast<double> (value)) <= std::numeric_limits<float>::max();

        const auto text = value.toString().trimStart().toStdString();
        const auto* first = text.data() + (text.rfind ("+", 0) == 0 ? 1 : 0);
        double number = 0.0;
        const auto [end, error] = std::from_chars (first, text.data() + text.size(), number);

        if (error == std::errc::result_out_of_range)
            return false;

        return end == first || std::abs (number) <= std::numeric_limits<float>::max();
    }

    /** Every pad's place and size are numbers the playground can hold: a pad at "nan", "inf" or beyond a float's
        range lay out of sight and made every pad placed with it no number */
    bool hasFiniteGeometry (const juce::ValueTree& group)
    {
        for (const auto& pad : group)
            if (pad.hasType (ids::PAD))
                for (const auto& property : { ids::x, ids::y, ids::width, ids::height })
                    if (pad.hasProperty (property) && ! isFiniteCoordinate (pad.getProperty (property)))
                        return false;

        return true;
    }
}

InstrumentInfo::InstrumentInfo (const juce::ValueTree& tree)
{
    if (! tree.hasType (LayoutIds::TAVO_INSTRUMENT))
        return;

    const auto source = tree.getChildWithName (ids::GROUP);

    if (! source.isValid() || ! hasFiniteGeometry (source))
        return;

    version = (int) tree.getProperty (LayoutIds::version, 0);
    group = source.createCopy();

    if (const auto layoutTree = tree.getChildWithName (LayoutIds::LAYOUT); layoutTree.isValid())
        layout = readLayoutInfo (layoutTree);

    if (const auto soundSource = findSoundSource (group); soundSource.isValid())
    {
        name = soundSource.getProperty (ids::name).toString();
        type = soundSource.getProperty (ids::type).toString();
        color = soundSource.getProperty (LayoutIds::color).toString();
    }

    valid = true;
}

bool parsePointText (const juce::String& text, float& first, float& second)
{
    const auto trimmed = text.trim();
    const auto blank = trimmed.indexOfChar (' ');

    if (blank < 0)
        return false;

    first = trimmed.substring (0, blank).getFloatValue();
    second = trimmed.substring (blank + 1).trim().getFloatValue();
    return true;
}

LayoutInfo readLayoutInfo (const juce::ValueTree& layout)
{
    LayoutInfo info;

    if (layout.hasProperty (LayoutIds::origin))
        info.origin = layout.getProperty (LayoutIds::origin).toString();

    readPoint (layout, LayoutIds::anchor, info.anchorX, info.anchorY, info.hasAnchor);
    readPoint (layout, LayoutIds::bounds, info.boundsWidth, info.boundsHeight, info.hasBounds);
    readPoint (layout, LayoutIds::padRef, info.padRefWidth, info.padRefHeight, info.hasPadRef);
    return info;
}

InstrumentInfo loadInstrumentInfo (const juce::File& file)
{
    // Only a regular file is read: opening a named pipe waits for a writer that may never come
    if (! SampleDecoder::isRegularFile (file))
        return {};

    // Parsed from text: a document read from a file would resolve external entities against files beside it
    const auto xml = XmlText::parse (file.loadFileAsString());

    if (xml == nullptr)
        return {};

    InstrumentInfo info (juce::ValueTree::fromXml (*xml));

    if (info.valid)
        removeSoundSourceRouting (info.group);

    return info;
}

InstrumentList scanInstrumentFolder (const juce::File& folder, InstrumentScanCache& cache, juce::Array<juce::File>* skipped)
{
    InstrumentList list;

    if (! folder.isDirectory())
        return list;

    // The framework's wildcard follows the file system's case rule; these files match in any case everywhere
    auto files = folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no);
    files.removeIf ([] (const juce::File& file)
    {
        return ! file.getFileName().endsWithIgnoreCase (instrumentFileExtension) || ! SampleDecoder::isRegularFile (file);
    });
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
    {
        return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0;
    });

    for (const auto& file : files)
    {
        const auto time = FileWriting::lastWriteTimeMs (file);
        const auto size = file.getSize();
        auto& entry = cache[file.getFullPathName()];

        if (entry.modificationTimeMs != time || entry.size != size)
        {
            const auto info = loadInstrumentInfo (file);
            entry.modificationTimeMs = time;
            entry.size = size;
            entry.valid = info.valid;
            entry.instrument = { file, info.name, info.type, info.color, countPads (info.group) };
        }

        if (entry.valid)
            list.add (entry.instrument);
        else if (skipped != nullptr)
            skipped->add (file);
    }

    return list;
}

juce::String instrumentFingerprint (const juce::ValueTree& tree)
{
    if (! tree.isValid())
        return {};

    auto copy = tree.createCopy();
    removeSoundSourceRouting (copy);

    const auto xml = copy.createXml();

    if (xml == nullptr)
        return {};

    return hashText (xml->toString (juce::XmlElement::TextFormat().singleLine()));
}

juce::String hashText (const juce::String& text)
{
    juce::uint64 hash = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        hash = hash * fingerprintBase + (juce::uint64) p.getAndAdvance();

    return juce::String ((juce::int64) hash);
}

juce::String makeInstrumentFileText (const juce::ValueTree& instrumentTree)
{
    const auto xml = instrumentTree.createXml();
    return xml != nullptr ? FileWriting::withCrLfLineEnds (xml->toString()) : juce::String();
}

bool writeInstrumentFile (const juce::ValueTree& instrumentTree, const juce::File& file)
{
    if (! instrumentTree.hasType (LayoutIds::TAVO_INSTRUMENT))
        return false;

    // Output buses and chokes belong to the playground the instrument leaves, never to the file
    auto copy = instrumentTree.createCopy();
    removeSoundSourceRouting (copy);
    return FileWriting::replaceFileWithText (file, makeInstrumentFileText (copy));
}
}
