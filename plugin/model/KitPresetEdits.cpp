/*
 * Edits the KITS shelf of a sound source and compares its live KIT with the preset that is
 * current. The current preset is known only by its name, stored on KITS, so saving, renaming and
 * deleting have to keep that text in step with the presets. Saving takes a snapshot through
 * makeKitPreset, which matches samples to sounds by soundId, and isKitModified later holds the
 * live sounds against that snapshot. Edits to attached trees go through the undo manager given;
 * trees still being built are filled without one.
 */
#include "KitPresetEdits.h"
#include "KitPresets.h"
#include "KitSounds.h"

#include <core/Identifiers.h>
#include <core/MapLookups.h>
#include <core/SoundIds.h>
#include <gd_touchfield/CanonicalOrder.h>
#include <gd_touchfield/LeadingInteger.h>

#include <cmath>
#include <optional>
#include <set>

namespace PlaygroundModel
{
namespace
{
    const juce::String defaultKitName ("default kit");
    const juce::String tagSeparator (", ");
    const juce::String storedNumberCharacters ("0123456789.-+eE");

    // Sample settings that went through text (XML, the room's sync) may differ from the stored ones in the last digits
    constexpr double numberTolerance = 1.0e-6;

    // Gives a number for numeric and bool values and for text made up only of number characters,
    // such as " 0.50 "; empty text, a missing property and words like "kick 2" give nullopt and
    // are compared as text.
    std::optional<double> readNumber (const juce::var& value)
    {
        if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
            return (double) value;

        const auto text = value.toString().trim();

        if (text.isEmpty() || ! text.containsOnly (storedNumberCharacters))
            return std::nullopt;

        return text.getDoubleValue();
    }

    // The tolerance is absolute up to 1 and relative above it: 0.5 and 0.5000004 are equal, and at
    // 2000 a difference of 0.002 still passes.
    bool sameSetting (const juce::var& a, const juce::var& b)
    {
        const auto x = readNumber (a);
        const auto y = readNumber (b);

        if (x.has_value() && y.has_value())
            return std::abs (*x - *y) <= numberTolerance * juce::jmax (1.0, std::abs (*x), std::abs (*y));

        // Two missing settings are equal here as empty texts, but a missing one differs from a
        // stored 0.
        return a.toString() == b.toString();
    }

    int countChildrenOfType (const juce::ValueTree& tree, const juce::Identifier& type)
    {
        int count = 0;

        for (const auto& child : tree)
            if (child.hasType (type))
                ++count;

        return count;
    }
}

juce::StringArray getKitPresetTags (const juce::ValueTree& kitPreset)
{
    // Splitting at the bare comma and trimming afterwards reads "dark, dry" and "dark,dry" alike.
    auto tags = juce::StringArray::fromTokens (kitPreset.getProperty (KitIds::tag).toString().toUpperCase(), ",", {});
    tags.trim();
    tags.removeEmptyStrings();
    return tags;
}

void setKitPresetTags (juce::ValueTree kitPreset, const juce::StringArray& tags, juce::UndoManager* undo)
{
    if (! kitPreset.hasType (KitIds::KIT_PRESET))
        return;

    juce::StringArray kept;

    // Cleaning comes before the duplicate test, so " Dark", "dark" and "  " leave the single tag
    // DARK, in the place of its first appearance.
    for (const auto& tag : tags)
        if (const auto cleaned = tag.toUpperCase().trim(); cleaned.containsNonWhitespaceChars())
            if (! kept.contains (cleaned, true))
                kept.add (cleaned);

    if (kept.isEmpty())
        kitPreset.removeProperty (KitIds::tag, undo);
    else
        kitPreset.setProperty (KitIds::tag, kept.joinIntoString (tagSeparator), undo);
}

void setKitPresetTag (juce::ValueTree kitPreset, const juce::String& tag, juce::UndoManager* undo)
{
    setKitPresetTags (kitPreset, juce::StringArray (tag), undo);
}

juce::String makeDefaultKitName (const juce::ValueTree& soundSource)
{
    auto name = defaultKitName;

    // With "default kit" and "default kit 2" taken, the loop stops at "default kit 3".
    for (int counter = 2; findKitPreset (soundSource, name).isValid(); ++counter)
        name = defaultKitName + " " + juce::String (counter);

    return name;
}

// Runs in two passes: each recorded sample against its live sound, then the live sounds against
// the ids recorded. The first difference ends it.
bool isKitModified (const juce::ValueTree& soundSource)
{
    const auto preset = findKitPreset (soundSource, getCurrentKitPresetName (soundSource));

    if (! preset.isValid())
        return false;

    const auto kit = soundSource.getChildWithName (SoundIds::KIT);
    std::set<int> recorded;

    for (const auto& sample : preset)
    {
        if (! sample.hasType (KitIds::KIT_SAMPLE))
            continue;

        const auto id = gd_touchfield::readMapInt (sample[SoundIds::soundId], -1);
        const auto sound = findSound (soundSource, id);

        if (! sound.isValid())
            return true;

        recorded.insert (id);

        if (sound.getProperty (SoundIds::samplePath).toString() != sample.getProperty (SoundIds::samplePath).toString())
            return true;

        // Names are compared as plain text and skipped in the loop below, where "01" and "1" would
        // count as the same number.
        if (sound.getProperty (SoundIds::name).toString() != sample.getProperty (SoundIds::name).toString())
            return true;

        for (const auto& property : getKitSamplePropertyIds())
            if (property != SoundIds::name && ! sameSetting (sound.getProperty (property), sample.getProperty (property)))
                return true;
    }

    // Sounds without a sample are passed over because makeKitPreset does not record them either.
    for (const auto& sound : kit)
        if (sound.hasType (SoundIds::SOUND) && sound.getProperty (SoundIds::samplePath).toString().isNotEmpty()
            && recorded.count (getSoundId (sound)) == 0)
            return true;

    return false;
}

int countKitSamples (const juce::ValueTree& tree)    { return countChildrenOfType (tree, KitIds::KIT_SAMPLE); }
int countSoundNodes (const juce::ValueTree& tree)    { return countChildrenOfType (tree, SoundIds::SOUND); }

juce::ValueTree saveCurrentKit (const juce::ValueTree& soundSource, const juce::String& name, juce::UndoManager* undo)
{
    const auto trimmed = name.trim();

    if (trimmed.isEmpty() || ! soundSource.isValid())
        return {};

    // Must come before the snapshot: makeKitPreset leaves out sounds that have no soundId.
    if (const auto kit = soundSource.getChildWithName (SoundIds::KIT); kit.isValid())
        assignMissingSoundIds (kit, undo);

    auto snapshot = makeKitPreset (soundSource, trimmed);
    auto kits = soundSource.getChildWithName (KitIds::KITS);

    if (! kits.isValid())
    {
        // The instrument's first saved kit comes with its shelf, in one insertion
        kits = juce::ValueTree (KitIds::KITS);
        // The shelf is not attached yet, so these steps need no undo; undoing the insertion below
        // takes shelf, preset and current name away together.
        kits.appendChild (snapshot, nullptr);
        kits.setProperty (KitIds::current, trimmed, nullptr);
        gd_touchfield::addChildInCanonicalOrder (soundSource, kits, undo);
    }
    else
    {
        if (const auto old = findKitPreset (soundSource, trimmed); old.isValid())
        {
            // Replaces the snapshot's properties with those of the old preset, tags included, and
            // leaves its new samples alone. The name survives because the old preset was found by
            // it.
            snapshot.copyPropertiesFrom (old, nullptr);
            // The index has to be read while the old preset is still a child.
            const auto index = kits.indexOf (old);
            kits.removeChild (old, undo);
            kits.addChild (snapshot, index, undo);
        }
        else
        {
            kits.appendChild (snapshot, undo);
        }

        kits.setProperty (KitIds::current, trimmed, undo);
    }

    // The label belongs to a rolled, unsaved kit (see relabelRolledKit); once saved, the kit goes
    // by its preset's name.
    juce::ValueTree (soundSource).removeProperty (KitIds::kitLabel, undo);
    return snapshot;
}

bool renameKitPreset (const juce::ValueTree& soundSource, juce::ValueTree kitPreset, const juce::String& name,
                      juce::UndoManager* undo)
{
    const auto trimmed = name.trim();

    if (trimmed.isEmpty() || ! kitPreset.hasType (KitIds::KIT_PRESET))
        return false;

    const auto oldName = getKitPresetName (kitPreset);

    if (oldName == trimmed)
        return true;

    // The preset's own name was dealt with above, so a match here is a different preset.
    if (findKitPreset (soundSource, trimmed).isValid())
        return false;

    // Has to be read before the rename, since the current preset is recognised by its old name.
    const auto wasCurrent = oldName == getCurrentKitPresetName (soundSource);
    kitPreset.setProperty (KitIds::name, trimmed, undo);

    if (wasCurrent)
        soundSource.getChildWithName (KitIds::KITS).setProperty (KitIds::current, trimmed, undo);

    return true;
}

void deleteKitPreset (const juce::ValueTree& soundSource, const juce::ValueTree& kitPreset, juce::UndoManager* undo)
{
    auto kits = soundSource.getChildWithName (KitIds::KITS);

    if (! kits.isValid() || kitPreset.getParent() != kits)
        return;

    // A name left behind in current would make another preset current as soon as it was renamed to
    // it.
    if (kits.hasProperty (KitIds::current) && getKitPresetName (kitPreset) == getCurrentKitPresetName (soundSource))
        kits.removeProperty (KitIds::current, undo);

    kits.removeChild (kitPreset, undo);
}

void moveSoundToIndex (juce::ValueTree kit, const juce::ValueTree& sound, int soundIndex, const juce::ValueTree& root,
                       juce::UndoManager* undo)
{
    const auto from = kit.indexOf (sound);

    if (from < 0)
        return;

    // A negative index counts as 0.
    auto to = getSoundIndex (kit, juce::jmax (0, soundIndex));

    // Taking the sound out shifts those behind it down by one. In a kit A B C D, moving A to index
    // 2 gives 2, then 1, and the result B A C D: A stands before C, which held index 2.
    if (from < to)
        --to;

    to = juce::jlimit (0, kit.getNumChildren() - 1, to);

    // Dropping a sound on its own place, or just behind it, ends here without touching any notes.
    if (to == from)
        return;

    kit.moveChild (from, to, undo);
    spreadSoundNotes (kit, root, undo);
}
}
