/*
 * Reads the saved kits of a sound source, records the live KIT as a preset and puts a preset back
 * onto the live sounds. Samples and sounds are paired by soundId, not by position, so reordering a
 * kit does not break its presets. The kit's state is kept in two properties: current on KITS names
 * the preset in use, while kitLabel on the sound source names a rolled kit. Applying a preset sets
 * the first and removes the second; relabelling a rolled kit does the reverse.
 */
#include "KitPresets.h"

#include <core/Identifiers.h>
#include <core/SoundIds.h>
#include <gd_touchfield/LeadingInteger.h>
#include <gd_touchfield/TouchFieldIds.h>

namespace PlaygroundModel
{
namespace
{
    const juce::String defaultKitLabelBase ("Kit");

    juce::ValueTree kitPresetsOf (const juce::ValueTree& soundSource)
    {
        return soundSource.getChildWithName (KitIds::KITS);
    }

    /** "hi HAT" -> "Hi hat" */
    juce::String capitaliseFirst (const juce::String& text)
    {
        return text.substring (0, 1).toUpperCase() + text.substring (1).toLowerCase();
    }
}

std::vector<juce::ValueTree> getKitPresets (const juce::ValueTree& soundSource)
{
    std::vector<juce::ValueTree> presets;

    for (const auto& child : kitPresetsOf (soundSource))
        if (child.hasType (KitIds::KIT_PRESET))
            presets.push_back (child);

    return presets;
}

juce::String getKitPresetName (const juce::ValueTree& preset)
{
    return preset.getProperty (KitIds::name).toString();
}

// Empty when there is no KITS or no current property; the name may also be one that no preset has.
juce::String getCurrentKitPresetName (const juce::ValueTree& soundSource)
{
    return kitPresetsOf (soundSource).getProperty (KitIds::current).toString();
}

juce::ValueTree findKitPreset (const juce::ValueTree& soundSource, const juce::String& name)
{
    // Without this, an empty name would match a preset that has no name, and "no current preset"
    // would find one.
    if (name.isEmpty())
        return {};

    for (const auto& preset : getKitPresets (soundSource))
        if (getKitPresetName (preset) == name)
            return preset;

    return {};
}

// The index counts KIT_PRESET children only, as getKitPresets lists them, so it is not a child
// index into KITS. With equal names the first one counts.
int getCurrentKitPresetIndex (const juce::ValueTree& soundSource)
{
    const auto current = getCurrentKitPresetName (soundSource);

    if (current.isEmpty())
        return -1;

    const auto presets = getKitPresets (soundSource);

    for (size_t i = 0; i < presets.size(); ++i)
        if (getKitPresetName (presets[i]) == current)
            return (int) i;

    return -1;
}

// The settings that travel between sound and sample besides soundId and samplePath. Recording,
// applying and isKitModified all go through this list, so an entry added here takes part in all
// three.
const std::vector<juce::Identifier>& getKitSamplePropertyIds()
{
    static const std::vector<juce::Identifier> propertyIds { SoundIds::name, SoundIds::sampleGainDb, SoundIds::samplePitch,
                                                             SoundIds::sampleStart, SoundIds::sampleLengthRatio };
    return propertyIds;
}

// The result is a detached tree, which is why nothing here needs an undo manager.
juce::ValueTree makeKitPreset (const juce::ValueTree& soundSource, const juce::String& name)
{
    juce::ValueTree preset (KitIds::KIT_PRESET);
    preset.setProperty (KitIds::name, name, nullptr);

    for (const auto& sound : soundSource.getChildWithName (SoundIds::KIT))
    {
        if (! sound.hasType (SoundIds::SOUND) || ! sound.hasProperty (SoundIds::soundId)
            || sound.getProperty (SoundIds::samplePath).toString().isEmpty())
            continue;

        juce::ValueTree sample (KitIds::KIT_SAMPLE);
        sample.setProperty (SoundIds::soundId, sound.getProperty (SoundIds::soundId), nullptr);
        sample.setProperty (SoundIds::samplePath, sound.getProperty (SoundIds::samplePath), nullptr);

        // A setting the sound lacks stays absent from the sample; applyKitPreset then removes it
        // from the sound instead of leaving a stale value.
        for (const auto& id : getKitSamplePropertyIds())
            if (sound.hasProperty (id))
                sample.setProperty (id, sound.getProperty (id), nullptr);

        preset.appendChild (sample, nullptr);
    }

    return preset;
}

// Answers how many samples found their sound, whether or not anything changed. Sounds the preset
// does not record keep their samples.
int applyKitPreset (const juce::ValueTree& soundSource, const juce::ValueTree& preset, juce::UndoManager* undoManager)
{
    if (! soundSource.isValid() || ! preset.hasType (KitIds::KIT_PRESET))
        return 0;

    const auto kit = soundSource.getChildWithName (SoundIds::KIT);
    int count = 0;

    for (const auto& sample : preset)
    {
        if (! sample.hasType (KitIds::KIT_SAMPLE))
            continue;

        const auto id = gd_touchfield::readMapInt (sample[SoundIds::soundId], -1);
        juce::ValueTree sound;

        for (const auto& child : kit)
        {
            if (child.hasType (SoundIds::SOUND) && child.hasProperty (SoundIds::soundId)
                && gd_touchfield::readMapInt (child[SoundIds::soundId], 0) == id)
            {
                sound = child;
                break;
            }
        }

        // The sound was deleted since the preset was recorded; its sample is passed over.
        if (! sound.isValid())
            continue;

        sound.setProperty (SoundIds::samplePath, sample.getProperty (SoundIds::samplePath), undoManager);

        for (const auto& property : getKitSamplePropertyIds())
        {
            if (sample.hasProperty (property))
                sound.setProperty (property, sample.getProperty (property), undoManager);
            else
                sound.removeProperty (property, undoManager);
        }

        ++count;
    }

    // Set even when no sample found its sound.
    if (auto kits = kitPresetsOf (soundSource); kits.isValid())
        kits.setProperty (KitIds::current, getKitPresetName (preset), undoManager);

    juce::ValueTree (soundSource).removeProperty (KitIds::kitLabel, undoManager);
    return count;
}

juce::ValueTree pickRandomKitPreset (const juce::ValueTree& soundSource, juce::Random& random)
{
    const auto presets = getKitPresets (soundSource);
    const auto n = (int) presets.size();
    const auto current = getCurrentKitPresetIndex (soundSource);

    // The only preset is already in use, so there is nothing else to pick; a single preset that is
    // not current is still given.
    if (n == 0 || (n == 1 && current == 0))
        return {};

    auto i = random.nextInt (n);

    // Drawing again until the result differs gives each of the other presets the same chance. With
    // no current preset the index is -1 and the first draw stands.
    while (n > 1 && i == current)
        i = random.nextInt (n);

    return presets[(size_t) i];
}

juce::String makeKitLabel (const juce::ValueTree& soundSource)
{
    const auto type = soundSource.getProperty (gd_touchfield::TouchFieldIds::type).toString().trim();
    const auto base = type.isEmpty() ? defaultKitLabelBase : capitaliseFirst (type);

    // A type of "hi HAT" gives "Hi hat 1", or "Hi hat 2" when a preset already has that name. Only
    // presets are checked, so rolling again without saving gives the same label.
    for (int n = 1;; ++n)
        if (const auto candidate = base + " " + juce::String (n); ! findKitPreset (soundSource, candidate).isValid())
            return candidate;
}

void relabelRolledKit (juce::ValueTree soundSource, juce::UndoManager* undoManager)
{
    if (! soundSource.isValid())
        return;

    soundSource.setProperty (KitIds::kitLabel, makeKitLabel (soundSource), undoManager);

    // A rolled kit is no saved preset, so none stays current and isKitModified answers false.
    if (auto kits = kitPresetsOf (soundSource); kits.isValid())
        kits.removeProperty (KitIds::current, undoManager);
}

void removeSoundFromKitPresets (const juce::ValueTree& soundSource, int soundId, juce::UndoManager* undoManager)
{
    // Counts down because removing a child shifts the ones behind it.
    for (auto preset : getKitPresets (soundSource))
        for (int i = preset.getNumChildren(); --i >= 0;)
            if (const auto sample = preset.getChild (i);
                sample.hasType (KitIds::KIT_SAMPLE) && gd_touchfield::readMapInt (sample[SoundIds::soundId], -1) == soundId)
                preset.removeChild (i, undoManager);
}

// Records the live kit again under the current preset's name, outside the undo history. Unlike
// saveCurrentKit it assigns no ids, so sounds without one are left out.
void refreshCurrentKitPreset (const juce::ValueTree& soundSource)
{
    const auto old = findKitPreset (soundSource, getCurrentKitPresetName (soundSource));

    if (! old.isValid())
        return;

    auto kits = kitPresetsOf (soundSource);
    const auto index = kits.indexOf (old);
    auto snapshot = makeKitPreset (soundSource, getKitPresetName (old));
    // Brings back the old preset's tags and other properties; the samples stay those of the live
    // kit.
    snapshot.copyPropertiesFrom (old, nullptr);

    // The index was taken before this removal, so the new preset lands in the old one's place.
    kits.removeChild (old, nullptr);
    kits.addChild (snapshot, index, nullptr);
}
}
