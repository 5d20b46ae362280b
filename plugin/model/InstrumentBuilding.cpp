/*
 * Builds new instruments as detached trees, works out where a replacement goes, and moves pads
 * with their sounds from one kit to another. For a grouping, mergePadSounds is called pad by pad
 * with the same receiving kit and the same SoundCopies list. The list remembers which source
 * sounds already have a copy, so later pads reuse it and the cuts between copies can be linked.
 * Other helpers find pads and sounds, or find and redirect the SENDs that name an instrument.
 */
#include "InstrumentBuilding.h"
#include "InstrumentColours.h"
#include "KitSounds.h"
#include "PlaygroundLayout.h"
#include "SoundCuts.h"
#include "SoundSourceRouting.h"

#include <core/Identifiers.h>
#include <core/MapLookups.h>
#include <core/SoundIds.h>
#include <core/SoundParameterTable.h>
#include <gd_touchfield/LeadingInteger.h>
#include <gd_touchfield/TouchFieldIds.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace PlaygroundModel
{
    namespace
    {
        namespace ids = gd_touchfield::TouchFieldIds;

        constexpr int newPadVelocity = 100;
        constexpr int newInstrumentGrid = 16;
        constexpr float replacementMinSize = 1.6f;   // an instrument replacing a small one may still grow this far

        // Rounds the square root up: 5 cells give 3 columns. A count of zero or less gives 1, so
        // callers can divide by the result.
        int gridColumns (int count)
        {
            return juce::jmax (1, (int) std::ceil (std::sqrt ((double) juce::jmax (count, 1))));
        }

        void collectSendsBelow (const juce::ValueTree& node, const std::function<bool (const juce::ValueTree&)>& accept,
                                std::vector<juce::ValueTree>& found)
        {
            for (const auto& child : node)
            {
                if (child.hasType (ids::SEND) && accept (child))
                    found.push_back (child);
                else
                    collectSendsBelow (child, accept, found);
            }
        }

        // Tests the node and then what is below it. Each NOTE is looked up once by the number it
        // had, so a map of 0 to 5 and 5 to 9 moves a 0 to 5 and no further.
        void renumberNotes (juce::ValueTree node, const std::map<int, int>& noteMap, juce::UndoManager* undoManager)
        {
            if (node.hasType (ids::NOTE) && node.hasProperty (ids::note))
            {
                const auto note = gd_touchfield::readMapInt (node[ids::note], 0);

                if (const auto mapped = noteMap.find (note); mapped != noteMap.end() && mapped->second != note)
                    node.setProperty (ids::note, mapped->second, undoManager);
            }

            for (auto child : node)
                renumberNotes (child, noteMap, undoManager);
        }

        /** A grouping's copies start at notes above every sound the receiving kit had: one SOUND starts there */
        juce::ValueTree findCopyStartingAt (const juce::ValueTree& receivingKit, int start)
        {
            for (const auto& sound : receivingKit)
                if (sound.hasType (SoundIds::SOUND) && gd_touchfield::readMapInt (sound[SoundIds::minNote], 0) == start)
                    return sound;

            return {};
        }

        /** The copy that the grouping made of the source kit's sound with that id; invalid when it made none */
        juce::ValueTree findCopyOf (const SoundCopies& copies, const juce::ValueTree& sourceKit, int soundId,
                                    const juce::ValueTree& receivingKit)
        {
            // The list can hold sounds of several source kits, and a sound id counts only within
            // its own kit, so the parent is compared too.
            for (const auto& [source, start] : copies)
                if (source.getParent() == sourceKit && getSoundId (source) == soundId)
                    return findCopyStartingAt (receivingKit, start);

            return {};
        }
    }

    juce::Point<float> gridCellOffset (int index, int count)
    {
        const auto columns = gridColumns (count);
        // Integer division rounded up. Five cells make 3 columns and 2 rows, so cell 4 sits in
        // column 1 of row 1, at x 0 and y 0.09. A short last row fills from the left and is not
        // centred.
        const auto rows = (juce::jmax (count, 1) + columns - 1) / columns;
        return { ((float) (index % columns) - (float) (columns - 1) * 0.5f) * newInstrumentPadPitch,
                 ((float) (index / columns) - (float) (rows - 1) * 0.5f) * newInstrumentPadPitch };
    }

    juce::ValueTree buildInstrumentGroup (const std::vector<SampleEntry>& samples, const juce::String& name,
                                          const juce::String& colourText)
    {
        // The cap keeps the index, which serves as the note number below, within 0 to 127.
        const auto count = juce::jmin ((int) samples.size(), maxSamplesPerInstrument);

        juce::ValueTree group (ids::GROUP);
        // The group, widget and pipeline ids written here are local to this tree; adoptInstrument
        // can swap them for free ones of a PLUGIN.
        group.setProperty (ids::groupId, 0, nullptr);

        juce::ValueTree soundSource (ids::SOUND_SOURCE);
        soundSource.setProperty (ids::id, juce::String(), nullptr);
        soundSource.setProperty (ids::name, name, nullptr);
        soundSource.setProperty (LayoutIds::color, colourText, nullptr);
        juce::ValueTree kit (SoundIds::KIT);

        for (int i = 0; i < count; ++i)
        {
            // x and y are the top-left corner: half a pad left of and above the cell's centre
            const auto corner = gridCellOffset (i, count) - juce::Point<float> (newInstrumentPadSize, newInstrumentPadSize) * 0.5f;

            juce::ValueTree pad (ids::PAD);
            pad.setProperty (ids::widgetId, i, nullptr);
            pad.setProperty (ids::x, (double) corner.x, nullptr);
            pad.setProperty (ids::y, (double) corner.y, nullptr);
            pad.setProperty (ids::width, (double) newInstrumentPadSize, nullptr);
            pad.setProperty (ids::height, (double) newInstrumentPadSize, nullptr);
            pad.setProperty (ids::colour, colourText, nullptr);

            auto touch = makeTouchInput (i, i);
            juce::ValueTree note (ids::NOTE);
            note.setProperty (ids::note, i, nullptr);
            note.setProperty (ids::velocity, newPadVelocity, nullptr);
            touch.appendChild (note, nullptr);
            pad.appendChild (touch, nullptr);
            group.appendChild (pad, nullptr);

            juce::ValueTree sound (SoundIds::SOUND);
            // Sound ids start at 1 while notes start at 0: sample 0 becomes sound 1 on note 0.
            sound.setProperty (SoundIds::soundId, i + 1, nullptr);
            sound.setProperty (SoundIds::name, samples[(size_t) i].name, nullptr);
            sound.setProperty (SoundIds::samplePath, samples[(size_t) i].samplePath, nullptr);
            sound.setProperty (SoundIds::minNote, i, nullptr);
            sound.setProperty (SoundIds::maxNote, i, nullptr);
            sound.setProperty (SoundIds::playbackRootNote, i, nullptr);
            setHoldDefaults (sound);
            kit.appendChild (sound, nullptr);
        }

        juce::ValueTree pipeline (ids::PIPELINE);
        pipeline.setProperty (ids::pipelineId, count, nullptr);

        juce::ValueTree quantizer (ids::QUANTIZER);
        quantizer.setProperty (ids::grid, newInstrumentGrid, nullptr);
        quantizer.setProperty (ids::quantizeCc, false, nullptr);
        quantizer.setProperty (ids::quantizeNoteOff, false, nullptr);

        pipeline.appendChild (quantizer, nullptr);
        soundSource.appendChild (kit, nullptr);
        pipeline.appendChild (soundSource, nullptr);
        group.appendChild (pipeline, nullptr);
        return group;
    }

    juce::String sampleNameOf (const juce::File& file)
    {
        const auto name = file.getFileName();
        const auto dot = name.lastIndexOfChar ('.');
        // A dot at index 0, or none at all, keeps the name whole: ".wav" stays ".wav", while
        // "Deep.Kick.wav" gives "Deep.Kick".
        return dot > 0 ? name.substring (0, dot) : name;
    }

    juce::String instrumentFileNameOf (const juce::File& file)
    {
        // Cuts at the first dot, unlike sampleNameOf, so "Deep.Kick.xml" gives "Deep". A name
        // without a dot comes back whole.
        return file.getFileName().upToFirstOccurrenceOf (".", false, false);
    }

    juce::Colour nameColour (const juce::String& text)
    {
        // juce::String::hashCode is h = h * 31 + code point over the text, in wrapping 32-bit arithmetic
        return colourForId (text);
    }

    std::vector<juce::ValueTree> collectSends (const juce::ValueTree& node,
                                               const std::function<bool (const juce::ValueTree&)>& accept)
    {
        // The matches are gathered before the caller sees them, so it can edit or remove them
        // without disturbing the walk. A null predicate gives an empty list.
        std::vector<juce::ValueTree> found;

        if (accept != nullptr)
            collectSendsBelow (node, accept, found);

        return found;
    }

    GroupPlacement computeGroupPlacement (const juce::ValueTree& oldGroup, const juce::ValueTree& newGroup)
    {
        GroupPlacement placement;
        const auto slot = getSlotBox (oldGroup);

        if (! slot.has_value())
            return placement;

        const auto oldBounds = getGroupPadBounds (oldGroup);
        const auto size = oldBounds.has_value() ? juce::jmax (oldBounds->getWidth(), oldBounds->getHeight()) : 0.0f;
        // The last argument is the longer side of the old pads' bounds, but at least 1.6: bounds
        // of 0.5 by 0.9 give 1.6, and 2.0 by 1.0 give 2.0.
        const auto fit = fitIntoSlot (getPadBounds (newGroup, newInstrumentPadSize), *slot, juce::jmax (size, replacementMinSize));

        placement.position = { fit.offsetX, fit.offsetY };
        placement.scaleX = fit.scaleX;
        placement.scaleY = fit.scaleY;
        placement.slot = slot;
        return placement;
    }

    //==============================================================================
    std::pair<juce::ValueTree, juce::ValueTree> findPadById (const juce::ValueTree& plugin, int widgetId)
    {
        for (const auto& group : plugin)
        {
            if (! group.hasType (ids::GROUP))
                continue;

            for (const auto& pad : group)
                if (pad.hasType (ids::PAD) && gd_touchfield::readMapInt (pad[ids::widgetId], -1) == widgetId)
                    return { pad, group };
        }

        return {};
    }

    juce::ValueTree findSoundPlayingNote (const juce::ValueTree& kit, int note)
    {
        // Both bounds are inclusive, and where ranges overlap the earlier child of the kit wins.
        for (const auto& sound : kit)
            if (sound.hasType (SoundIds::SOUND) && gd_touchfield::readMapInt (sound[SoundIds::minNote], 0) <= note
                 && note <= gd_touchfield::readMapInt (sound[SoundIds::maxNote], highestSoundNote))
                return sound;

        return {};
    }

    // The loop finds or makes a copy for each distinct note and records old to new in noteMap; the
    // pad is renumbered once, at the end. Renumbering inside the loop could move a NOTE onto a
    // number that a later step takes for a source note.
    void mergePadSounds (juce::ValueTree pad, const juce::ValueTree& sourceKit, juce::ValueTree receivingKit,
                         SoundCopies& copies, juce::UndoManager* undoManager)
    {
        std::set<int> notes;
        collectNoteNumbers (pad, notes);
        std::map<int, int> noteMap;

        for (const auto note : notes)
        {
            const auto source = findSoundPlayingNote (sourceKit, note);

            if (! source.isValid())
                continue;

            const auto low = gd_touchfield::readMapInt (source[SoundIds::minNote], note);
            // ValueTree equality compares the node itself and not its content, so two SOUNDs with
            // equal properties count as two sources.
            const auto copied = std::find_if (copies.begin(), copies.end(), [&] (const auto& c) { return c.first == source; });

            if (copied != copies.end())
            {
                // The note keeps its place within the range: a source from 36 to 40 copied to 60
                // maps note 38 to 60 + 38 - 36 = 62.
                noteMap[note] = copied->second + note - low;
                continue;
            }

            const auto start = nextFreeSoundNote (receivingKit);
            const auto high = gd_touchfield::readMapInt (source[SoundIds::maxNote], low);
            // Counted in 64 bits, so extreme bounds in the tree cannot overflow the sum tested
            // below.
            const auto width = (juce::int64) juce::jmax (high, low) - low;

            // The whole range has to fit: start 120 with width 10 would end at 130, above 127, and
            // is skipped. A negative start means that no note is free.
            if (start < 0 || start + width > highestSoundNote)
                continue;

            const auto root = (int) source.getProperty (SoundIds::playbackRootNote, low);

            const auto sourceId = getSoundId (source);
            const auto copyId = nextSoundId (receivingKit);

            auto copy = source.createCopy();
            copy.setProperty (SoundIds::soundId, copyId, nullptr);
            copy.setProperty (SoundIds::minNote, start, nullptr);
            copy.setProperty (SoundIds::maxNote, (int) (start + width), nullptr);
            // The root moves as far as the range does, so the distance between a note and its root
            // stays as it was.
            copy.setProperty (SoundIds::playbackRootNote, root + start - low, nullptr);

            // The cuts name sounds of the source kit: here they name the copies of those sounds, and a cut of a
            // sound left behind goes, as its id belongs to another sound of the receiving kit
            std::vector<int> cuts;

            // A sound that cuts itself maps to copyId directly, as its copy is not in the list
            // yet. A cut sound not copied so far is left out here; the loop further down adds it
            // once that sound is copied.
            for (const auto cut : getSoundCuts (source))
                if (const auto id = cut == sourceId ? copyId : getSoundId (findCopyOf (copies, sourceKit, cut, receivingKit));
                    id >= 0 && std::find (cuts.begin(), cuts.end(), id) == cuts.end())
                    cuts.push_back (id);

            setSoundCuts (copy, cuts, nullptr);
            // The copy was edited while detached, so one undoable addition brings in the finished
            // sound. It must be in the kit before the next note asks for a free start and sound
            // id.
            receivingKit.appendChild (copy, undoManager);

            // The copies made before it of sounds that cut its source cut it too
            for (const auto& [copiedSource, copiedStart] : copies)
            {
                const auto sourceCuts = getSoundCuts (copiedSource);

                // Say source 1 cuts source 2. Copied first, as 7, it has no cut yet; when 2
                // arrives as 8, this makes 7 cut 8. The links thus come out the same in either
                // order of copying.
                if (copiedSource.getParent() == sourceKit
                     && std::find (sourceCuts.begin(), sourceCuts.end(), sourceId) != sourceCuts.end())
                    setSoundCut (receivingKit, getSoundId (findCopyStartingAt (receivingKit, copiedStart)), copyId, true, undoManager);
            }

            copies.emplace_back (source, start);
            noteMap[note] = start + note - low;
        }

        renumberNotes (pad, noteMap, undoManager);
    }

    void retargetSoundSourceSends (juce::ValueTree node, const juce::String& oldId, const juce::String& newId,
                                   juce::UndoManager* undoManager)
    {
        // The whole destination is compared, so an id that merely begins with the old one is left
        // alone.
        if (node.hasType (ids::SEND) && node.getProperty (ids::destination).toString() == makeSoundSourceDestination (oldId))
            node.setProperty (ids::destination, makeSoundSourceDestination (newId), undoManager);

        for (auto child : node)
            retargetSoundSourceSends (child, oldId, newId, undoManager);
    }
}
