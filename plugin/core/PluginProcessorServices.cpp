#include "PluginProcessor.h"

#include <core/ApplicationFolders.h>
#include <core/Constants.h>
#include <core/SampleDecoder.h>
#include <model/EmbeddedSamples.h>

#include <gd_networking/DiagnosticReport.h>
#include <gd_networking/Diagnostics.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <sstream>

namespace
{
    constexpr int maxSampleMinutes = 5;
    constexpr float defaultViewportStep = 0.1f;
    constexpr float smallestAspectRatio = 0.1f;
    constexpr float stepRoundingSlack = 0.0001f;   // a size a hair above a whole number of steps stays at it
    constexpr juce::int64 pruneAgeMs = 30LL * 24 * 60 * 60 * 1000;   // samples brought in by presets, and dice picks

    // The default notation of a standard output stream: six significant digits, so 44100 and 48000 read as such
    juce::String formatSampleRate (double rate)
    {
        std::ostringstream text;
        text << rate;
        return text.str();
    }
}

//==============================================================================
std::vector<std::pair<juce::String, juce::String>> PluginProcessor::makeDiagnosticReportEntries()
{
    auto entries = makeSessionReportEntries();

    juce::String text;
    text << "TAVO v" << Constants::pluginVersionText << " (" << Constants::sourceRevision << ")\n"
         << "Format: " << getWrapperTypeDescription (wrapperType) << "\n"
         << "Host: " << hostType.getHostDescription() << "\n"
         << "Sample rate: " << formatSampleRate (currentSampleRate) << " Hz, block size: " << currentBlockSize.load()
         << ", outputs: " << getTotalNumOutputChannels() << " channels\n"
         << "Session rooms: " << (roomsWatcher.getLastKnown() ? "enabled" : "disabled") << "\n"
         << "Last room picked on this machine: " << readLastRoom() << "\n\n"
         << "Instruments (" << (int) instrumentEngines.size() << "):\n";

    // Only the message thread changes the engine map, and the report is made there. The ids are the map's, which
    // peers edit: written as received text, so an id can't add lines of its own
    for (const auto& [id, engine] : instrumentEngines)
        text << "  " << gd_networking::Diagnostics::receivedText (id) << "\n";

    entries.emplace_back ("tavo/plugin.txt", text);

    const auto settings = getSharedSettings();
    entries.emplace_back ("tavo/settings.xml", settings != nullptr ? settings->tree.toXmlString() : juce::String());
    return entries;
}

void PluginProcessor::writeDiagnosticReport (gd_networking::DiagnosticReport& report)
{
    // The instance's own list holds the session's entries already
    Peer::writeDiagnosticReport (report);

    for (const auto& [path, text] : makeDiagnosticReportEntries())
        report.setText (path, text);
}

void PluginProcessor::chooseAndSaveDiagnosticReport()
{
    gd_networking::Diagnostics::chooseAndSaveReport (*this, {});
}

//==============================================================================
bool PluginProcessor::checkSampleLength (const juce::File& file)
{
    double seconds = 0.0;

    if (const auto reader = SampleDecoder::createReader (file).first; reader != nullptr && reader->sampleRate > 0.0)
        seconds = (double) reader->lengthInSamples / reader->sampleRate;

    if (seconds <= maxSampleSeconds)
        return true;

    if (onUserMessage != nullptr)
        onUserMessage (file.getFileName() + " is longer than " + juce::String (maxSampleMinutes) + " minutes: not loaded");

    return false;
}

juce::Rectangle<float> PluginProcessor::fitViewportFrame (juce::Rectangle<float> area, float aspectRatio, float step)
{
    const auto s = step > 0.0f ? step : defaultViewportStep;
    const auto a = juce::jmax (aspectRatio, smallestAspectRatio);
    const auto margin = 2.0f * s;
    const auto w = area.getWidth(), h = area.getHeight();
    float width, height;

    if ((w + margin) / a >= h + margin)
    {
        width = std::ceil ((w + margin) / s - stepRoundingSlack) * s;
        height = width / a;
    }
    else
    {
        height = std::ceil ((h + margin) / s - stepRoundingSlack) * s;
        width = height * a;
    }

    return juce::Rectangle<float> (width, height).withCentre (area.getCentre());
}

//==============================================================================
void PluginProcessor::pruneOldSampleFiles()
{
    const auto cutoff = juce::Time::currentTimeMillis() - pruneAgeMs;

    for (const auto& folder : { ApplicationFolders::getSessionSamplesFolder(), ApplicationFolders::getDicePicksFolder() })
        EmbeddedSamples::pruneSampleFolders (folder, cutoff);
}
