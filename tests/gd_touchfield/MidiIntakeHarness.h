/*
 * Drives a processor block by block with host events and peer messages, and returns what its graph
 * puts out with absolute sample times. The harness routes notes and controllers through one
 * copying stage to the root entry, so the output shows when and in what form processMidi let each
 * event go. Peer messages given to receive are taken up by a later runBlock, while host events go
 * in with the block itself.
 */
#pragma once

#include "SessionTestDoubles.h"

#include <thread>

namespace session_test
{
    /** Copies what reaches a pad input into the output, so that the graph shows what processMidi released. */
    class PassThroughStage : public gd_touchfield::MidiProcessor
    {
    public:
        void process (juce::MidiBuffer& gesture, juce::MidiBuffer& output, int, juce::AudioPlayHead*) override
        {
            // From sample 0, a length of -1 takes the events to the end of the buffer, and the
            // offset of 0 leaves their positions alone.
            output.addEvents (gesture, 0, -1, 0);
        }
    };

    // Reports the same tempo and position for every block, so no result depends on a moving
    // transport.
    class FakePlayHead : public juce::AudioPlayHead
    {
    public:
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (120.0);
            info.setPpqPosition (0.0);
            return info;
        }
    };

    struct TimedEvent
    {
        juce::int64 sample;             // absolute: block start + position
        std::vector<juce::uint8> bytes;

        bool operator== (const TimedEvent& other) const { return sample == other.sample && bytes == other.bytes; }
    };

    // Lets gtest print a readable event when a comparison fails. The cast to int keeps a byte from
    // being printed as a character, and the stream returns to decimal for the next sample number.
    inline std::ostream& operator<< (std::ostream& os, const TimedEvent& e)
    {
        os << "@" << e.sample << ":";
        for (auto b : e.bytes)
            os << " " << std::hex << (int) b << std::dec;
        return os;
    }

    /** A processor at 48 kHz whose every note and controller reaches the graph's output. */
    class IntakeHarness
    {
    public:
        static constexpr double sampleRate = 48000.0;

        explicit IntakeHarness (int blockSizeToUse, int pluginId = 0)
            : blockSize (blockSizeToUse)
        {
            processor = std::make_unique<RecordingProcessor>();
            // The plugin id decides the channel on which host events come out: id 3 gives channel
            // 4. With -1 the block is not processed at all.
            processor->setPluginId (pluginId);
            processor->rebuildGraph ([this]
            {
                auto* entry = processor->addProcessingEntry (passThrough);
                processor->enterPipelineEntry (1, entry);
                processor->addEdge (entry, processor->getRootEntry(), gd_touchfield::SystemicProcessor::EdgeKind::flow);

                // Both tables lead to pipeline 1, so that no note or controller number is lost for
                // want of a pipeline.
                for (int n = 0; n < 128; ++n)
                {
                    processor->setNotePipeline (n, 1);
                    processor->setControllerPipeline (n, 1);
                }
            });
            processor->prepareMidi (sampleRate, blockSize);
            hostMidi.ensureSize (gd_touchfield::SystemicProcessor::graphBufferBytes);
        }

        void receive (const juce::Uuid& sender, const juce::MidiMessage& midi, juce::int64 senderTimeMs)
        {
            processor->handleMidi (gd_networking::MidiMessage (midi, senderTimeMs), sender);
        }

        /** Runs one block; host events (bytes at positions) go in first. Returns what came out. */
        std::vector<TimedEvent> runBlock (const std::vector<std::pair<int, juce::MidiMessage>>& hostEvents = {})
        {
            hostMidi.clear();

            for (const auto& [position, message] : hostEvents)
                hostMidi.addEvent (message, position);

            // Read before processMidi, which advances the clock by the block it plays. When the
            // graph cannot run, the clock stays, and the next block starts at the same absolute
            // sample.
            const auto clockBefore = processor->getSampleClock();
            processor->processMidi (hostMidi, blockSize, &playHead);

            std::vector<TimedEvent> out;

            // processMidi leaves its result in the buffer that brought the host events, so
            // hostMidi now holds the output.
            for (const auto event : hostMidi)
                out.push_back ({ clockBefore + event.samplePosition,
                                 std::vector<juce::uint8> (event.data, event.data + event.numBytes) });

            return out;
        }

        std::vector<TimedEvent> runBlocks (int count)
        {
            std::vector<TimedEvent> all;

            for (int i = 0; i < count; ++i)
            {
                auto some = runBlock();
                all.insert (all.end(), some.begin(), some.end());
            }

            return all;
        }

        int blockSize;
        // Declared before the processor and therefore destroyed after it, so that the stage
        // outlives a graph that may refer to it.
        PassThroughStage passThrough;
        std::unique_ptr<RecordingProcessor> processor;
        FakePlayHead playHead;
        juce::MidiBuffer hostMidi;
    };

    // Raw bytes make messages comparable without their timestamps.
    inline std::vector<juce::uint8> bytesOf (const juce::MidiMessage& m)
    {
        return std::vector<juce::uint8> (m.getRawData(), m.getRawData() + m.getRawDataSize());
    }

    inline juce::MidiMessage hostNoteOn (int note, int channel = 1)   { return juce::MidiMessage::noteOn (channel, note, (juce::uint8) 100); }
    inline juce::MidiMessage hostNoteOff (int note, int channel = 1)  { return juce::MidiMessage::noteOff (channel, note, (juce::uint8) 0); }
}
