#include "InstrumentLibrary.h"

#include <core/Identifiers.h>
#include <core/MapLookups.h>
#include <gd_touchfield/TouchFieldIds.h>

namespace InstrumentLibrary
{
    bool readInstrumentFile (const juce::File& file, InstrumentFile& result)
    {
        const auto xml = juce::parseXML (file);

        if (xml == nullptr)
            return false;

        const auto tree = juce::ValueTree::fromXml (*xml);
        const auto group = tree.getChildWithName (gd_touchfield::TouchFieldIds::GROUP);

        if (! tree.hasType (LayoutIds::TAVO_INSTRUMENT) || ! group.isValid())
            return false;

        result = {};
        result.file = file;

        if (const auto soundSource = findSoundSource (group); soundSource.isValid())
        {
            result.name = soundSource[gd_touchfield::TouchFieldIds::name].toString();
            result.type = soundSource[gd_touchfield::TouchFieldIds::type].toString();
            result.color = soundSource[LayoutIds::color].toString();
        }

        result.padCount = countPads (group);
        return true;
    }

    InstrumentList scanInstrumentFolder (const juce::File& folder, ScanCache& cache)
    {
        if (! folder.isDirectory())
            return {};

        auto files = folder.findChildFiles (juce::File::findFiles, false, "*" + fileExtension, juce::File::FollowSymlinks::no);
        std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
        {
            return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0;
        });

        InstrumentList result;

        for (const auto& file : files)
        {
            const auto time = file.getLastModificationTime().toMilliseconds();
            const auto size = file.getSize();
            auto& entry = cache[file.getFullPathName()];

            if (entry.modificationTime != time || entry.size != size)
            {
                entry.modificationTime = time;
                entry.size = size;
                entry.valid = readInstrumentFile (file, entry.entry);
            }

            if (entry.valid)
                result.push_back (entry.entry);
        }

        return result;
    }

    juce::String hashText (const juce::String& text)
    {
        juce::uint64 hash = 0;

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
            hash = hash * 101u + (juce::uint64) p.getAndAdvance();

        return juce::String ((juce::int64) hash);
    }

    juce::String instrumentFingerprint (const juce::ValueTree& tree)
    {
        if (! tree.isValid())
            return {};

        auto copy = tree.createCopy();
        removeSoundSourceRouting (copy);
        const auto xml = copy.createXml();

        return hashText (xml != nullptr ? xml->toString (juce::XmlElement::TextFormat().singleLine()) : juce::String());
    }

    juce::File instrumentFileIn (const juce::File& folder, const juce::String& name)
    {
        return folder.getChildFile (juce::File::createLegalFileName (name) + fileExtension);
    }
}
