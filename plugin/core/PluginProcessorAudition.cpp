#include "PluginProcessor.h"

#include <core/Macros.h>
#include <core/MapLookups.h>
#include <core/SoundIds.h>
#include <core/Identifiers.h>
#include <core/ApplicationFolders.h>
#include <model/EmbeddedSamples.h>
#include <model/InstrumentFiles.h>

void PluginProcessor::loadAuditionInstrument (const juce::File& file)
{
    // A host may prepare the preview engine from a thread of its own at the same time
    const std::lock_guard<std::mutex> upkeep (engineUpkeepLock);

    if (makePreviewEngine() == nullptr)
        return;

    singleSamplePreview = false;

    const auto info = PlaygroundModel::loadInstrumentInfo (file);
    const auto soundSource = info.valid ? findSoundSource (info.group) : juce::ValueTree();
    const auto kit = soundSource.getChildWithName (SoundIds::KIT);

    if (! kit.isValid())
    {
        previewReady.store (false);
        previewEngine->clearKit();
        return;
    }

    auto grid = 0;

    if (! isQuantizeForcedOff())
    {
        const auto base = soundSource.hasProperty (KitPadIds::quantizeGrid) ? (int) soundSource.getProperty (KitPadIds::quantizeGrid)
                                                                              : getPlaygroundQuantizeGrid();
        grid = applyQuantizeSpeed (base, getQuantizeSpeed());
    }

    previewQuantizer.setDefaultGrid (grid);

    // The instrument before stops at once; the browser's notes for the new one wait until it is loaded
    previewEngine->clearKit();
    EmbeddedSamples::ensureEmbeddedSampleFiles (kit, embeddedSamples, ApplicationFolders::getSessionSamplesFolder());
    loadEngineKit (*previewEngine, kit);

    const auto macros = soundSource.getChildWithName (MacroIds::MACROS);
    previewEngine->setMacros (macros);

    for (int number = 1; number <= MacroLimits::numMacros; ++number)
        previewEngine->setMacroValue (number, (float) findMacro (soundSource, number).getProperty (MacroIds::value, 0.0));

    previewReady.store (true);
}
