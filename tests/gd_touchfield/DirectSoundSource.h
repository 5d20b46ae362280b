#pragma once

#include <gd_touchfield/Actionable.h>

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

namespace session_test
{
    /** A sound source that takes notes and controllers as bare events, the way a sampler in the same
        instance does. It keeps them in fixed storage, so that taking one allocates nothing, and counts the
        messages that reach its handlers instead.
    */
    class DirectSoundSource : public gd_touchfield::Actionable
    {
    public:
        static constexpr int capacity = 4096;

        explicit DirectSoundSource (gd_touchfield::SystemicProcessor& owner)
            : Actionable (owner)
        {
            for (const auto* address : { "/note-on", "/note-off", "/controller" })
                addHandlerFor (address, [this] (const gd_networking::OSCMessage&) { messagesHandled.fetch_add (1); });
        }

        bool acceptMidiEvent (const juce::MidiMessage& event, int samplePosition) override
        {
            // Any thread may deliver, as to a real sound source (a rebuild ends held notes from the message thread)
            const std::lock_guard<std::mutex> lock (takenLock);

            if (numTaken >= capacity)
                return true;

            auto& slot = taken[(size_t) numTaken++];
            slot.numBytes = juce::jmin ((int) slot.bytes.size(), event.getRawDataSize());
            std::copy (event.getRawData(), event.getRawData() + slot.numBytes, slot.bytes.begin());
            slot.samplePosition = samplePosition;
            return true;
        }

        /** "position:hex bytes" of every event taken since the last call. */
        std::vector<juce::String> takeEvents()
        {
            const std::lock_guard<std::mutex> lock (takenLock);
            std::vector<juce::String> texts;

            for (int i = 0; i < numTaken; ++i)
                texts.push_back (juce::String (taken[(size_t) i].samplePosition) + ":"
                                 + juce::String::toHexString (taken[(size_t) i].bytes.data(), taken[(size_t) i].numBytes));

            numTaken = 0;
            return texts;
        }

        std::atomic<int> messagesHandled { 0 };

    private:
        std::mutex takenLock;
        struct TakenEvent
        {
            std::array<juce::uint8, 3> bytes {};
            int numBytes = 0;
            int samplePosition = 0;
        };

        std::array<TakenEvent, capacity> taken {};
        int numTaken = 0;
    };
}
