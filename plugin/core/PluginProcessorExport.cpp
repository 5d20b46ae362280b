#include "PluginProcessor.h"

#include <model/FileWriting.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <thread>

namespace
{
    constexpr int exportStreamBufferBytes = 16384;
    constexpr int exportBitsPerSample = 24;
    constexpr int exportChannels = 2;
    constexpr int exportNameAttempts = 100;   // names already taken by earlier exports, or by other hosts' at once

    /** The export's file in the folder: the first free one of the name and its siblings, made empty at once, so
        that every other export keeps off it until this one puts the rendered note in its place. Another host's
        instance exports into the same folder under the same name: a name that was only seen to be free when
        the export began let the other export take it too, and the later of the two replaced the earlier's
        file, both handing out the same path. None when no file can be made there. */
    juce::File takeExportFile (const juce::File& folder, const juce::String& name)
    {
        auto candidate = folder.getChildFile (name);

        for (int attempt = 0; attempt < exportNameAttempts; ++attempt)
        {
            if (FileWriting::createOnlyIfAbsent (candidate))
                return candidate;

            if (! candidate.exists())
                return {};

            candidate = candidate.getNonexistentSibling();
        }

        return {};
    }
}

//==============================================================================
// The export's own fixed blocks: its ring, leftover and clock are never the live road's, so nothing of the
// export is left behind for the live output, and the export starts from a clean block grid. Every instrument
// plays on the first two channels; the preview engine stays out, as do the room's notes.
//
// The note's two events are placed by the renderer's own clock, in the fixed block that holds their sample.
// Handed in with a buffer, an event inside the part of a fixed block that the previous buffer already took
// would wait for the next fixed block: a hold that is no whole number of fixed blocks released the note up
// to a fixed block late.
class PluginProcessor::OneShotRenderer final : public FixedBlockAudioProcessor<float>
{
public:
    OneShotRenderer (PluginProcessor& p, int largestBlock, const OneShotNote& note, juce::int64 releaseSample)
        : FixedBlockAudioProcessor<float> (PluginProcessor::fixedBlockSize), processor (p),
          noteOn (juce::MidiMessage::noteOn (1, note.note & 0x7F, (juce::uint8) juce::jlimit (0, 127, note.velocity))),
          noteOff (juce::MidiMessage::noteOff (1, note.note & 0x7F, (juce::uint8) 0)),
          releaseAt (juce::jmax ((juce::int64) 0, releaseSample))
    {
        prepare (largestBlock, exportChannels);
        mixer.prepare (PluginProcessor::fixedBlockSize);
    }

private:
    void processFixedBlock (juce::AudioBuffer<float>& block, juce::MidiBuffer& blockMidi) override
    {
        block.clear();
        notes.clear();

        const auto start = getFixedBlockTime();
        const auto end = start + block.getNumSamples();

        // A note of no length is never struck: only its release is rendered
        if (releaseAt > 0 && start <= 0 && 0 < end)
            notes.addEvent (noteOn, (int) -start);

        if (start <= releaseAt && releaseAt < end)
            notes.addEvent (noteOff, (int) (releaseAt - start));

        for (auto& [id, engine] : processor.instrumentEngines)
            if (engine != nullptr)
                mixer.renderEngineOffline (*engine, block, notes);

        blockMidi.clear();
    }

    PluginProcessor& processor;
    InstrumentBusMixer mixer;
    const juce::MidiMessage noteOn, noteOff;
    const juce::int64 releaseAt;
    juce::MidiBuffer notes;
};

//==============================================================================
bool PluginProcessor::waitForLiveRunning (bool shouldRun)
{
    // The audio thread moves the gate one step per host block; a host that stops calling processBlock leaves
    // it where it is, and the export gives up rather than hang the message thread
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) exportGateTimeoutMs;

    while (liveGate.isLiveRunning() != shouldRun)
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (exportGatePollMs));
    }

    return true;
}

bool PluginProcessor::resumeLiveAudio()
{
    liveGate.setLiveRequested (true);
    return waitForLiveRunning (true);
}

void PluginProcessor::silenceEnginesForExport()
{
    // Only while the gate is closed: then this thread renders the engines and the audio thread does not
    for (auto& [id, engine] : instrumentEngines)
        if (engine != nullptr)
            engine->silenceAndForgetNotes();
}

void PluginProcessor::renderOffline (OneShotRenderer& renderer, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    buffer.clear();
    renderer.process (buffer, midi);
}

juce::String PluginProcessor::exportOneShot (const OneShotNote& note)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Before the first prepareToPlay there is neither a rate nor an audio thread to hand the engines over
    if (currentBlockSize <= 0 || currentSampleRate <= 0.0)
        return {};

    // The note is played on the kits as they stand in the playground, not on those they replace
    waitForPendingLoads (offlineLoadWaitMs);

    liveGate.setLiveRequested (false);

    if (! waitForLiveRunning (false))
    {
        liveGate.setLiveRequested (true);
        return {};
    }

    juce::String writtenPath;

    {
        // prepareToPlay from a host thread waits until the export is done with the engines
        const std::shared_lock<std::shared_mutex> engines (getSoundSourceLock());

        // Voices still sounding from live play are not part of the note, and live notes that arrive during
        // the export are not either: they are dropped, and so is whatever of the export still sounds at the end
        silenceEnginesForExport();

        const auto target = takeExportFile (juce::File::getSpecialLocation (juce::File::tempDirectory),
                                            oneShotExportFileName);

        if (target != juce::File())
        {
            try
            {
                juce::TemporaryFile temporary (target);
                auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile(), exportStreamBufferBytes);

                if (stream->openedOk())
                {
                    juce::WavAudioFormat wav;
                    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(),
                                                                                          currentSampleRate,
                                                                                          (unsigned int) exportChannels,
                                                                                          exportBitsPerSample, {}, 0));
                    if (writer != nullptr)
                    {
                        auto* written = stream.release();

                        // The hold is whole buffers; the note is released on the first sample after them
                        const auto holdBlock = juce::jmax (currentBlockSize.load(), exportReleaseBlockSize);
                        const auto holdBuffers = note.lengthSamples > 0
                                                     ? ((juce::int64) note.lengthSamples + holdBlock - 1) / holdBlock
                                                     : (juce::int64) 0;
                        OneShotRenderer renderer (*this, holdBlock, note, holdBuffers * holdBlock);
                        juce::AudioBuffer<float> buffer (exportChannels, holdBlock);
                        juce::MidiBuffer midi;   // stays empty: the renderer places the note's events itself
                        auto ok = true;

                        for (juce::int64 held = 0; ok && held < holdBuffers; ++held)
                        {
                            renderOffline (renderer, buffer, midi);
                            ok = writer->writeFromAudioSampleBuffer (buffer, 0, holdBlock);
                        }

                        buffer.setSize (exportChannels, exportReleaseBlockSize, false, false, true);

                        // The same time at every rate: 240000 samples at 48 kHz, which at 192 kHz would cut a
                        // release off after a second and a quarter
                        const auto maxReleaseSamples = (juce::int64) std::ceil (exportMaxReleaseSeconds * currentSampleRate);

                        for (juce::int64 released = 0; ok;)
                        {
                            renderOffline (renderer, buffer, midi);
                            ok = writer->writeFromAudioSampleBuffer (buffer, 0, exportReleaseBlockSize);
                            released += exportReleaseBlockSize;

                            if (released >= maxReleaseSamples)
                                break;

                            if (buffer.getRMSLevel (0, 0, exportReleaseBlockSize) < exportSilenceRms
                                 && buffer.getRMSLevel (1, 0, exportReleaseBlockSize) < exportSilenceRms)
                                break;
                        }

                        // Deleting the writer completes the header and closes the file. The stream counts what it
                        // was given, not what reached the disk: a last write that a full disk cut short leaves no
                        // failure behind, only a file shorter than the stream's end
                        ok = ok && writer->flush();
                        const auto streamEnd = written->getPosition();
                        writer.reset();
                        ok = ok && temporary.getFile().getSize() >= streamEnd;

                        if (ok && temporary.overwriteTargetFileWithTemporary())
                            writtenPath = target.getFullPathName();
                    }
                }
            }
            catch (...)
            {
                writtenPath = {};
            }
        }

        // The name taken for an export that wrote nothing is free again
        if (writtenPath.isEmpty() && target != juce::File())
            target.deleteFile();

        silenceEnginesForExport();
    }

    // The file is complete whether or not the host is back yet; the gate opens at its next block
    resumeLiveAudio();
    return writtenPath;
}
