// Chokes between the instruments of our PLUGIN, and the instrument files of a folder.

#include "PluginProcessor.h"

#include <model/InstrumentChokes.h>

bool PluginProcessor::setInstrumentChoke (const juce::String& chokerId, const juce::String& targetId, bool on)
{
    const auto plugin = getOwnPlugin();

    if (! plugin.isValid() || chokerId == targetId || PlaygroundModel::doesChoke (plugin, chokerId, targetId) == on
        || ! PlaygroundModel::findSoundSourceById (plugin, chokerId).isValid()
        || (on && ! PlaygroundModel::findSoundSourceById (plugin, targetId).isValid()))
        return false;

    performSessionEdit ("Choke instrument", [&] { PlaygroundModel::setChoke (plugin, chokerId, targetId, on, &undoManager); });

    // The session takes back a send that would make the room's map larger than peers accept
    return PlaygroundModel::doesChoke (plugin, chokerId, targetId) == on;
}

bool PluginProcessor::doesInstrumentChoke (const juce::String& chokerId, const juce::String& targetId)
{
    return PlaygroundModel::doesChoke (getOwnPlugin(), chokerId, targetId);
}

PlaygroundModel::InstrumentList PluginProcessor::listInstrumentFiles (const juce::File& folder, juce::Array<juce::File>* skipped)
{
    const juce::ScopedLock lock (instrumentListLock);
    return PlaygroundModel::scanInstrumentFolder (folder, instrumentScanCache, skipped);
}
