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
    if (previewEngine == nullptr)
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
    previewReady.store (false);

    EmbeddedSamples::ensureEmbeddedSampleFiles (kit, embeddedSamples, ApplicationFolders::getSessionSamplesFolder());
    previewEngine->rebuild (kit, {});

    const auto macros = soundSource.getChildWithName (MacroIds::MACROS);
    previewEngine->setMacros (macros);

    for (int number = 1; number <= MacroLimits::numMacros; ++number)
        previewEngine->setMacroValue (number, (float) findMacro (soundSource, number).getProperty (MacroIds::value, 0.0));

    previewReady.store (true);
}
