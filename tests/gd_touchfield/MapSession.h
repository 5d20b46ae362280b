#pragma once

// A session built the way the product builds it: a session map, loaded by the processor, played block by
// block through processMidi into a sound source of this instance. Events are written with absolute sample
// times, so that a test reads the same whatever the block size.

#include "DirectSoundSource.h"
#include "NodeTestSupport.h"

#include <gd_touchfield/PipelineActionMessage.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace session_test
{
    /** A host transport at a fixed tempo whose position follows the blocks played; or one that reports
        no tempo or no position at all.
    */
    class TransportPlayHead : public juce::AudioPlayHead
    {
    public:
        juce::Optional<PositionInfo> getPosition() const override
        {
            if (! reportsPosition)
                return {};

            PositionInfo info;

            if (bpm.has_value())
            {
                info.setBpm (*bpm);
                info.setPpqPosition (ppqAtStart + (double) blockStart / sampleRate * (*bpm / 60.0));
            }

            return info;
        }

        bool reportsPosition = true;
        std::optional<double> bpm = 120.0;
        double ppqAtStart = 0.0;
        double sampleRate = 48000.0;
        juce::int64 blockStart = 0;
    };

    struct MapSession
    {
        static constexpr double sampleRate = 48000.0;

        /** pluginBody: the XML of what stands in the PLUGIN besides the group pipeline 900, which ends in the
            sound source "kit" after the nodes of groupNodes.
        */
        MapSession (const juce::String& pluginBody, int blockSizeToUse, const juce::String& groupNodes = {})
            : blockSize (blockSizeToUse)
        {
            processor.setPluginId (0);
            processor.registerSoundSource ("kit", &soundSource);

            const auto xml = "<MAP><TOUCHFIELD><PLUGIN pluginId=\"0\" peerUuid=\"" + processor.getOwnUuid().toString() + "\">"
                             + pluginBody + "<PIPELINE pipelineId=\"900\">" + groupNodes + "<SOUND_SOURCE id=\"kit\"/></PIPELINE>"
                             + "</PLUGIN></TOUCHFIELD></MAP>";
            const auto map = juce::ValueTree::fromXml (xml);
            jassert (map.isValid());

            processor.getMap().copyPropertiesAndChildrenFrom (map, nullptr);
            processor.prepareMidi (sampleRate, blockSize);
            host.ensureSize (gd_touchfield::SystemicProcessor::graphBufferBytes);
        }

        ~MapSession()       { processor.unregisterSoundSource ("kit"); }

        juce::ValueTree plugin()    { return processor.getMap().getChildWithName (ids::TOUCHFIELD).getChild (0); }

        /** Plays the events (absolute sample, event) and then blocks until the clock reaches the end sample. */
        void play (std::vector<std::pair<juce::int64, juce::MidiMessage>> timed, juce::int64 endSample)
        {
            std::stable_sort (timed.begin(), timed.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
            size_t next = 0;

            while (clock < endSample || next < timed.size())
            {
                host.clear();

                for (; next < timed.size() && timed[next].first < clock + blockSize; ++next)
                {
                    if (timed[next].first < clock)
                        ADD_FAILURE() << "an event at " << timed[next].first << " comes after its block at " << clock;

                    host.addEvent (timed[next].second, (int) (timed[next].first - clock));
                }

                runBlock();
            }
        }

        void runBlock()
        {
            processBlock();
            collectBlock();
        }

        /** runBlock in two steps, so that a test can watch the first alone. */
        void processBlock()
        {
            playHead.blockStart = clock;
            processor.processMidi (host, blockSize, usePlayHead ? &playHead : nullptr);
        }

        void collectBlock()
        {
            for (const auto& text : soundSource.takeEvents())
                received.push_back (juce::String (clock + text.upToFirstOccurrenceOf (":", false, false).getLargeIntValue())
                                    + ":" + text.fromFirstOccurrenceOf (":", false, false));

            clock += blockSize;
        }

        /** A pipeline action from this instance, as a SEND or a peer would deliver it. */
        void act (int pipelineId, int nodeIndex, const gd_networking::OSCMessage& message)
        {
            processor.handlePipelineAction (gd_touchfield::PipelineActionMessage (pipelineId, nodeIndex, message),
                                            processor.getOwnUuid());
        }

        /** What the sound source took, "absolute sample:hex bytes", since the last call. */
        std::vector<juce::String> take()
        {
            auto taken = std::move (received);
            received.clear();
            for (const auto& text : taken)
                everything.push_back (text);
            return taken;
        }

        /** Notes that had a note-on at the sound source and no note-off after it, as "channel/note". */
        std::vector<juce::String> stillSounding()
        {
            take();
            return session_test::stillSounding (everything);
        }

        int blockSize;
        RecordingProcessor processor;
        DirectSoundSource soundSource { processor };
        TransportPlayHead playHead;
        bool usePlayHead = true;
        juce::MidiBuffer host;
        juce::int64 clock = 0;
        std::vector<juce::String> received, everything;
    };

    inline juce::MidiMessage padOn (int velocity = 100)     { return juce::MidiMessage::noteOn (1, 36, (juce::uint8) velocity); }
    inline juce::MidiMessage padOff()                       { return juce::MidiMessage::noteOff (1, 36, (juce::uint8) 0); }
    inline juce::MidiMessage axis (int value)               { return juce::MidiMessage::controllerEvent (1, 1, value); }
}
