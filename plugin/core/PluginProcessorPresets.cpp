#include "PluginProcessor.h"

#include <core/ApplicationFolders.h>
#include <core/Constants.h>
#include <core/Identifiers.h>
#include <core/MapLookups.h>
#include <gd_touchfield/CanonicalOrder.h>
#include <gd_touchfield/TouchFieldIds.h>
#include <model/EmbeddedSamples.h>
#include <model/InstrumentAdoption.h>
#include <model/InstrumentChokes.h>
#include <model/InstrumentFileTree.h>
#include <model/PlaygroundLayout.h>
#include <model/Quantizers.h>
#include <model/SessionEditScope.h>

#include <cmath>
#include <map>
#include <vector>

namespace
{
    namespace ids = gd_touchfield::TouchFieldIds;

    constexpr int presetVersionNumber = 1;
    constexpr double defaultPresetBpm = 120.0;

    juce::ValueTree findFirstOfType (const juce::ValueTree& node, const juce::Identifier& type)
    {
        if (node.hasType (type))
            return node;

        for (const auto& child : node)
            if (auto found = findFirstOfType (child, type); found.isValid())
                return found;

        return {};
    }

    // "x y" as the instrument file writes its anchor; the playground's centre when it has none. The number reader
    // takes "nan" and "inf" too, and no pad placed by such an anchor could be seen or touched: that is none either
    juce::Point<float> readAnchor (const juce::ValueTree& instrumentFile)
    {
        const auto text = instrumentFile.getChildWithName (LayoutIds::LAYOUT).getProperty (LayoutIds::anchor).toString();
        const auto parts = juce::StringArray::fromTokens (text, " ", {});

        if (parts.size() == 2)
            if (const juce::Point<float> anchor { parts[0].getFloatValue(), parts[1].getFloatValue() };
                std::isfinite (anchor.x) && std::isfinite (anchor.y))
                return anchor;

        return { 0.5f, 0.5f };
    }
}

//==============================================================================
juce::ValueTree PluginProcessor::getSurfaceState()
{
    juce::ValueTree surface (StateIds::SURFACE);

    // While the instance waits for its place in a room (just after a room change, or outside a full room), the
    // playground is the one it will bring there, not the nothing the map holds of it
    const auto plugin = findHeldOwnPlugin();

    if (! plugin.isValid())
        return surface;

    surface.setProperty (KitPadIds::quantizeGrid, PlaygroundModel::readPlaygroundGrid (plugin), nullptr);

    if (const auto speed = PlaygroundModel::readQuantizeMode (plugin).speed; speed != 0)
        surface.setProperty (KitPadIds::quantizeSpeed, speed, nullptr);

    surface.setProperty (KitPadIds::bpm, std::round (getCurrentTempo() * 100.0) / 100.0, nullptr);

    for (const auto& child : plugin)
        if (child.hasType (ids::GROUP))
            surface.appendChild (PlaygroundModel::makeInstrumentFileTree (child), nullptr);

    return surface;
}

juce::ValueTree PluginProcessor::getStateForPreset()
{
    auto preset = parameterState.state.isValid() ? parameterState.state.createCopy() : juce::ValueTree();

    // The playground as it is now is the preset's one SURFACE, whatever an older state left in the tree
    for (auto stale = preset.getChildWithName (StateIds::SURFACE); stale.isValid(); stale = preset.getChildWithName (StateIds::SURFACE))
        preset.removeChild (stale, nullptr);

    preset.setProperty (StateIds::pluginVersion, Constants::pluginVersionText, nullptr);
    preset.setProperty (StateIds::presetVersion, presetVersionNumber, nullptr);
    preset.appendChild (getSurfaceState(), nullptr);
    return preset;
}

void PluginProcessor::applyPresetState (const juce::ValueTree& preset)
{
    auto state = preset.createCopy();
    state.removeAllChildren (nullptr);

    // The instance has no host parameters: a PARAM survives only when it names one
    for (const auto& child : preset)
        if (child.hasType (StateIds::PARAM) && parameterState.getParameter (child.getProperty (StateIds::id).toString()) != nullptr)
            state.appendChild (child.createCopy(), nullptr);

    // replaceState swaps the tree under the parameter state's own lock
    parameterState.replaceState (state);

    undoManager.clearUndoHistory();
    loadPreset (preset.getChildWithName (StateIds::SURFACE), true);
}

void PluginProcessor::loadPreset (const juce::ValueTree& surface, bool undoable)
{
    if (! surface.hasType (StateIds::SURFACE))
        return;

    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        juce::WeakReference<PluginProcessor> weakThis (this);
        callbackTimer.enqueue ([weakThis, copy = surface.createCopy(), undoable]
        {
            if (weakThis != nullptr)
                weakThis->loadPreset (copy, undoable);
        });
        return;
    }

    auto plugin = getOwnPlugin();

    if (! plugin.isValid())
        return;

    const juce::ScopedValueSetter<bool> quietLoad (suppressDirty, true);
    auto* undo = undoable ? &undoManager : nullptr;

    if (undoable)
        undoManager.beginNewTransaction ("Load preset");

    {
        const SessionEditScope scope (*this);

        clearPluginNode (plugin);

        // Ids, gesture notes and controllers are numbered per PLUGIN: what the room's other instances use is
        // theirs to use again, and taking it as ours would leave the preset's pads without gesture notes
        MapIdSets idSets (plugin);

        // The preset's own instrument ids give way to new ones: its chokes are taken out first and put back
        // between the new ids once every instrument is in
        std::map<juce::String, juce::String> newIds;
        std::vector<std::pair<juce::String, juce::StringArray>> chokes;

        for (const auto& instrumentFile : surface)
        {
            if (! instrumentFile.hasType (LayoutIds::TAVO_INSTRUMENT))
                continue;

            auto group = instrumentFile.getChildWithName (ids::GROUP).createCopy();

            if (! group.isValid() || ! findFirstOfType (group, ids::SOUND_SOURCE).isValid())
                continue;

            const auto oldId = PlaygroundModel::getNodeId (findSoundSource (group));
            const auto targets = PlaygroundModel::takeChokeTargets (group);

            PlaygroundModel::adoptInstrument (group, readAnchor (instrumentFile), idSets, makeUniqueInstrumentId());
            PlaygroundModel::markPlaced (group, std::nullopt, nullptr);

            const auto newId = PlaygroundModel::getNodeId (findSoundSource (group));

            if (oldId.isNotEmpty())
                newIds[oldId] = newId;

            if (! targets.isEmpty())
                chokes.emplace_back (newId, targets);

            gd_touchfield::addChildInCanonicalOrder (plugin, group, undo);
        }

        // Targets that were not loaded with the preset are dropped
        for (const auto& [chokerId, targets] : chokes)
            for (const auto& target : targets)
                if (const auto found = newIds.find (target); found != newIds.end())
                    PlaygroundModel::setChoke (plugin, chokerId, found->second, true, undo);

        if (surface.hasProperty (KitPadIds::quantizeGrid))
            plugin.setProperty (KitPadIds::quantizeGrid, surface.getProperty (KitPadIds::quantizeGrid), undo);

        if (const auto speed = juce::jlimit (-1, 1, (int) surface.getProperty (KitPadIds::quantizeSpeed, 0)); speed != 0)
            plugin.setProperty (KitPadIds::quantizeSpeed, speed, undo);
        else
            plugin.removeProperty (KitPadIds::quantizeSpeed, undo);

        setDefaultTempo ((double) surface.getProperty (KitPadIds::bpm, defaultPresetBpm));
        applyAllQuantizers();
        updateDeviceViewports (true);
    }

    if (undoable)
        undoManager.beginNewTransaction();
}

//==============================================================================
juce::ValueTree PluginProcessor::prepareStateForSaving (juce::ValueTree& preset)
{
    return EmbeddedSamples::collectEmbeddedSamples (preset, embeddedSamples, [] (const juce::String& path)
    {
        return ApplicationFolders::resolveSessionSamplePath (path, {});
    });
}

bool PluginProcessor::restoreEmbeddedSamples (juce::ValueTree& preset)
{
    EmbeddedSamples::PathMap newPaths;
    const auto stored = EmbeddedSamples::importEmbeddedSamples (preset, embeddedSamples, ApplicationFolders::getSessionSamplesFolder(),
                                                                ApplicationFolders::getImportedSamplesFolder(), newPaths);
    EmbeddedSamples::replaceEmbeddedPaths (preset, newPaths);
    return stored;
}
