#pragma once

#include <gd_touchfield/Actionable.h>

#include <array>
#include <atomic>
#include <map>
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

    /** The notes that had a note-on and no note-off after it, as "channel/note", from events as takeEvents
        gives them ("position:hex bytes") or from their hex bytes alone. */
    inline std::vector<juce::String> stillSounding (const std::vector<juce::String>& events)
    {
        std::map<juce::String, bool> sounding;

        for (const auto& text : events)
        {
            const auto bytes = text.containsChar (':') ? text.fromFirstOccurrenceOf (":", false, false) : text;
            const auto status = bytes.substring (0, 2).getHexValue32();
            const auto key = juce::String ((status & 0x0F) + 1) + "/" + juce::String (bytes.substring (3, 5).getHexValue32());
            const auto velocity = bytes.substring (6, 8).getHexValue32();

            if ((status & 0xF0) == 0x90 && velocity > 0)
                sounding[key] = true;
            else if ((status & 0xF0) == 0x80 || (status & 0xF0) == 0x90)
                sounding[key] = false;
        }

        std::vector<juce::String> keys;

        for (const auto& [key, on] : sounding)
            if (on)
                keys.push_back (key);

        return keys;
    }
}
