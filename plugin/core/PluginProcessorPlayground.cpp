#include "PluginProcessor.h"

#include <core/ApplicationFolders.h>
#include <core/MapLookups.h>
#include <core/SampleDecoder.h>
#include <gd_touchfield/CanonicalOrder.h>
#include <gd_touchfield/NeonStartupMessage.h>
#include <gd_touchfield/TouchFieldIds.h>
#include <model/FactoryPresets.h>
#include <model/GestureInputs.h>
#include <model/InstrumentBuilding.h>
#include <model/InstrumentChokes.h>
#include <model/OnboardingLesson.h>
#include <model/PlaygroundInstruments.h>
#include <model/PlaygroundLayout.h>
#include <model/PresetFile.h>
#include <model/Quantizers.h>
#include <model/SampleNames.h>
#include <model/SessionEditScope.h>

namespace
{
    namespace playgroundIds = gd_touchfield::TouchFieldIds;

    const juce::String generateEditName { "Generate" };
    const juce::String keptInstrumentText { "Kept an instrument: " };
    const juce::String shortagePrefix { "Can't add " };
    const juce::String emptyPresetName { "EMPTY" };
    const juce::String groupElementText { "<GROUP " };

    const juce::StringArray generatedTypes { "kick", "snare", "hat", "perc" };

    /** The factory presets a playground may start from: those directly in the folder that hold an instrument,
        never the one named exactly "EMPTY". Only regular files are read: a named pipe of a preset's name would
        hold the message thread until something wrote to it. */
    juce::Array<juce::File> findStartCandidates (const juce::File& folder)
    {
        juce::Array<juce::File> candidates;

        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.preset"))
            if (file.getFileNameWithoutExtension() != emptyPresetName && SampleDecoder::isRegularFile (file)
                 && file.loadFileAsString().contains (groupElementText))
                candidates.add (file);

        candidates.sort();   // the folder's listing order is the file system's; the pick stays uniform either way
        return candidates;
    }

    bool hasGroup (const juce::ValueTree& plugin)
    {
        return plugin.getChildWithName (playgroundIds::GROUP).isValid();
    }

    /** A replacement fits when the notes and controllers left, with the old instrument's given back, cover the
        new one's */
    bool replacementFits (const juce::ValueTree& plugin, const juce::ValueTree& oldGroup, const juce::ValueTree& newGroup)
    {
        const auto used = PlaygroundModel::countUsedGestureNumbers (plugin);
        const auto freed = PlaygroundModel::countGestureNeeds (oldGroup);
        const auto needed = PlaygroundModel::countGestureNeeds (newGroup);

        return juce::jmax (0, PlaygroundModel::gestureNoteBudget - used.notes) + freed.notes >= needed.notes
            && juce::jmax (0, PlaygroundModel::controllerBudget - used.controllers) + freed.controllers >= needed.controllers;
    }
}

//==============================================================================
void PluginProcessor::startPlayground()
{
    const auto plugin = getOwnPlugin();

    if (! plugin.isValid())
        return;

    if (onPlaygroundStart != nullptr)
        onPlaygroundStart();

    sendToAllPeers (gd_touchfield::gl::NeonStartupMessage());

    if (hasGroup (plugin))
    {
        generatePlayground (true);
        return;
    }

    const auto candidates = findStartCandidates (getFactoryPresetsFolder());

    if (candidates.isEmpty())
    {
        generatePlayground (true);
        return;
    }

    thread_local juce::Random random;   // seeded from the time and the system on first use
    const auto chosen = candidates[random.nextInt (candidates.size())];

    // The load is an undo step of its own: an unrecorded replacement would leave older steps pointing at
    // instruments that are gone
    loadPreset (PresetFile::loadPresetTree (chosen).getChildWithName (StateIds::SURFACE), true);

    if (! hasGroup (getOwnPlugin()))
    {
        generatePlayground (true);
        return;
    }

    // An unsaved variation of the preset: no selection, a name to save it under, and its instruments renewed
    // shortly after, on a later pass of the message loop
    selectPreset ({});

    juce::Array<juce::File> presetFiles;

    for (const auto& entry : getPresets())
        presetFiles.add (entry.file);

    suggestedName.assign (FactoryPresets::generatePresetName (presetFiles, juce::Random::getSystemRandom()));
    sendActionMessage (selectedPresetMessage);
    setDirty (true);

    juce::WeakReference<PluginProcessor> weakThis (this);
    callbackTimer.enqueue ([weakThis]
    {
        if (weakThis != nullptr)
            weakThis->generatePlayground (false);
    });
}

void PluginProcessor::generatePlayground (bool nameTheEdit)
{
    juce::ignoreUnused (nameTheEdit);   // every generation is one undo step named "Generate"
    const auto plugin = getOwnPlugin();

    if (! plugin.isValid())
        return;

    const auto existing = PlaygroundModel::listPlaygroundInstruments (plugin);

    performSessionEdit (generateEditName, [&]
    {
        if (existing.empty())
        {
            addGeneratedInstruments();
            return;
        }

        for (const auto& instrument : existing)
        {
            if (! rollSource.instruments)
            {
                rollInstrumentSounds (instrument.soundSourceId);
                continue;
            }

            // A replacement the session took back leaves its instrument gone: the whole generation is taken
            // back, and the playground stays as it was, as a browse does
            if (! replaceByFactoryInstrument (instrument.soundSourceId, instrument.type))
            {
                undoManager.undoCurrentTransactionOnly();
                return;
            }
        }
    });
}

bool PluginProcessor::replaceByFactoryInstrument (const juce::String& instrumentId, const juce::String& type)
{
    const auto plugin = getOwnPlugin();
    const auto old = PlaygroundModel::findInstrumentGroup (plugin, instrumentId);
    const auto file = pickFactoryInstrument (type, countPads (old));

    if (file == juce::File() || ! file.existsAsFile())
    {
        rollInstrumentSounds (instrumentId);
        return true;
    }

    const auto info = PlaygroundModel::loadInstrumentInfo (file);

    // Both budgets are checked before anything is removed: a refused replacement changes nothing
    if (! info.valid || ! info.group.isValid() || ! replacementFits (plugin, old, info.group))
    {
        const auto baseName = file.getFileName().upToFirstOccurrenceOf (".", false, false);
        const auto shortage = info.group.isValid() ? PlaygroundModel::describeGestureShortage (baseName, plugin, info.group)
                                                   : juce::String();

        if (onUserMessage != nullptr)
            onUserMessage (keptInstrumentText + shortage.fromFirstOccurrenceOf (shortagePrefix, false, false));

        return true;
    }

    const auto placement = PlaygroundModel::computeGroupPlacement (old, info.group);
    const auto links = PlaygroundModel::saveChokeLinks (plugin, instrumentId);

    removeInstrumentGroup (instrumentId);

    const auto newId = insertInstrumentFromFile (file, placement.position, false, placement.scaleX, placement.scaleY);

    if (newId.isEmpty())
        return false;

    placeInstrumentById (plugin, newId, placement.slot);
    PlaygroundModel::restoreChokeLinks (plugin, newId, links, &undoManager);
    rollInstrumentSounds (newId);
    return true;
}

void PluginProcessor::addGeneratedInstruments()
{
    const auto plugin = getOwnPlugin();

    for (const auto& type : generatedTypes)
    {
        const auto file = pickFactoryInstrument (type, 0);

        if (file == juce::File() || ! file.existsAsFile())
            continue;

        const auto info = PlaygroundModel::loadInstrumentInfo (file);
        const auto position = info.layout.hasAnchor ? juce::Point<float> (info.layout.anchorX, info.layout.anchorY)
                                                    : juce::Point<float> (0.5f, 0.5f);

        if (const auto newId = insertInstrumentFromFile (file, position, false, 1.0f, 0.0f); newId.isNotEmpty())
        {
            placeInstrumentById (plugin, newId, std::nullopt);
            rollInstrumentSounds (newId);
        }
    }
}

juce::File PluginProcessor::pickFactoryInstrument (const juce::String& type, int padCount)
{
    const auto wanted = toSingleLine (type);
    juce::Array<juce::File> matching;

    for (const auto& entry : listInstruments (1))
    {
        if (toSingleLine (entry.type) != wanted)
            continue;

        // Single-pad instruments replace single-pad ones, multi-pad ones multi-pad ones
        if (padCount > 0 && (entry.padCount >= 2) != (padCount >= 2))
            continue;

        matching.add (entry.file);
    }

    if (matching.isEmpty())
        return {};

    return matching[juce::Random::getSystemRandom().nextInt (matching.size())];
}

void PluginProcessor::placeInstrumentById (const juce::ValueTree& plugin, const juce::String& instrumentId,
                                           std::optional<juce::Rectangle<float>> slot)
{
    if (auto group = PlaygroundModel::findInstrumentGroup (plugin, instrumentId); group.isValid())
        PlaygroundModel::markPlaced (group, slot, &undoManager);
}

void PluginProcessor::clearPlayground()
{
    auto plugin = getOwnPlugin();

    if (! plugin.isValid() || plugin.getNumChildren() == 0)
        return;

    performSessionEdit ("Clear playground", [&] { clearPluginNode (plugin); });
}

void PluginProcessor::clearPluginNode (juce::ValueTree plugin)
{
    for (auto i = plugin.getNumChildren(); --i >= 0;)
    {
        auto child = plugin.getChild (i);

        if (child.hasType (playgroundIds::GROUP))
            removeGroup (child);
        else
            plugin.removeChild (child, &undoManager);
    }
}

//==============================================================================
bool PluginProcessor::isWelcomeUntouched()
{
    const auto plugin = getOwnPlugin();

    if (! plugin.isValid() || plugin.getNumChildren() == 0)
        return true;

    const auto selected = getSelectedPreset();
    const auto welcome = getFactoryPresetsFolder().getChildFile (FactoryPresets::welcomePresetName + ".preset");

    return selected.has_value() && selected->getFullPathName().equalsIgnoreCase (welcome.getFullPathName()) && ! isDirty();
}

void PluginProcessor::startOnboardingLesson()
{
    const auto lesson = OnboardingLesson::parseLesson();

    if (! lesson.isValid())
        return;

    auto plugin = getOwnPlugin();

    if (! plugin.isValid())
    {
        lessonPending = true;
        return;
    }

    // The user's own work is never overwritten by the lesson
    if (! isWelcomeUntouched())
        return;

    performSessionEdit ("Onboarding lesson", [&]
    {
        clearPluginNode (plugin);

        for (const auto& child : lesson)
            gd_touchfield::addChildInCanonicalOrder (plugin, child.createCopy(), &undoManager);
    });
}

void PluginProcessor::finishOnboardingLesson()
{
    auto plugin = getOwnPlugin();

    if (! plugin.isValid())
        return;

    performSessionEdit ("Finish onboarding lesson", [&]
    {
        // The lesson's widgets, texts and its two step pads go; the instruments stay
        for (auto i = plugin.getNumChildren(); --i >= 0;)
            if (! plugin.getChild (i).hasType (playgroundIds::GROUP))
                plugin.removeChild (i, &undoManager);

        std::set<int> pipelineIds;
        collectPipelineIds (plugin, pipelineIds);
        const auto widgetIds = PlaygroundModel::collectWidgetIds (plugin);

        for (auto send : PlaygroundModel::collectDanglingSends (plugin, pipelineIds, widgetIds))
        {
            auto parent = send.getParent();
            parent.removeChild (send, &undoManager);

            if (parent.hasType (playgroundIds::ACTION) && parent.getNumChildren() == 0)
                parent.getParent().removeChild (parent, &undoManager);
        }
    });
}

void PluginProcessor::lessonCueChanged (const juce::ValueTree& node)
{
    if (! belongsToOwnPlugin (node))
        return;

    if (node.getProperty (OnboardingLesson::cue).toString() == OnboardingLesson::completeCue)
    {
        lessonFinished = true;

        juce::WeakReference<PluginProcessor> weakThis (this);
        callbackTimer.enqueue ([weakThis]
        {
            if (weakThis != nullptr)
                weakThis->finishOnboardingLesson();
        });
    }

    // An open editor shows the demo's end now, unless something covers it (then it keeps the flag for later)
    if (onCueChanged)
        onCueChanged();
}
