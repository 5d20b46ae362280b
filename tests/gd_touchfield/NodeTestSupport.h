/*
 * Lets a test drive one MIDI stage by hand and compare what it plays as plain text. Events go in
 * through a MidiBuffer, StageRunner passes them through the stage a block at a time, and what
 * comes out becomes strings such as "5:92 3c 64": sample position, colon, bytes in hex.
 * StageRunner counts samples across its runs, so a text from the second block does not start at 0
 * again. ExclusiveHolder keeps a shared_mutex locked from a second thread, for tests of code that
 * meets a taken lock.
 */
#pragma once

#include "SessionTestDoubles.h"

#include <gd_touchfield/TouchFieldIds.h>

#include <future>
#include <shared_mutex>
#include <thread>

namespace session_test
{
    namespace ids = gd_touchfield::TouchFieldIds;

    // The two ends of the uuid order, for tests of which peer wins
    inline const juce::Uuid greatest ("ffffffffffffffffffffffffffffffff");
    // Ends in 1 because an all-zero juce::Uuid is the null one.
    inline const juce::Uuid smallest ("00000000000000000000000000000001");

    // A touch on a pad as its input node sees it: note 36 on channel 1
    inline juce::MidiMessage touchOn (int velocity = 100)  { return juce::MidiMessage::noteOn (1, 36, (juce::uint8) velocity); }
    inline juce::MidiMessage touchOff()                    { return juce::MidiMessage::noteOff (1, 36, (juce::uint8) 0); }

    inline juce::String eventText (const juce::MidiMessageMetadata& e)
    {
        return juce::String (e.samplePosition) + ":" + juce::String::toHexString (e.data, e.numBytes);
    }

    inline std::vector<juce::String> eventTexts (const juce::MidiBuffer& buffer)
    {
        std::vector<juce::String> texts;

        for (const auto e : buffer)
            texts.push_back (eventText (e));

        return texts;
    }

    inline juce::ValueTree mapNode (const juce::Identifier& type, std::initializer_list<std::pair<juce::Identifier, juce::var>> properties = {})
    {
        juce::ValueTree node (type);

        for (const auto& [name, value] : properties)
            node.setProperty (name, value, nullptr);

        return node;
    }

    /** Runs one stage block after block, keeping what it wrote, with absolute sample times. */
    struct StageRunner
    {
        explicit StageRunner (gd_touchfield::MidiProcessor& s, int block = 512) : stage (s), blockSize (block)
        {
            stage.prepare (48000.0, blockSize);
        }

        // Returns the output's texts and leaves the gesture buffer's in gestureTexts, which the
        // next run replaces. With blocks of 512, an event at 0 in the second run reads "512:...".
        std::vector<juce::String> run (juce::MidiBuffer gestureIn = {}, juce::MidiBuffer outputIn = {})
        {
            gesture = std::move (gestureIn);
            output = std::move (outputIn);
            stage.process (gesture, output, blockSize, nullptr);

            std::vector<juce::String> texts;
            for (const auto e : output)
                texts.push_back (juce::String (clock + e.samplePosition) + ":" + juce::String::toHexString (e.data, e.numBytes));

            gestureTexts.clear();
            for (const auto e : gesture)
                gestureTexts.push_back (juce::String (clock + e.samplePosition) + ":" + juce::String::toHexString (e.data, e.numBytes));

            // Moves on only after both buffers are turned into text, as their positions belong to
            // the block just run.
            clock += blockSize;
            return texts;
        }

        // Held by reference, so the stage must outlive its runner.
        gd_touchfield::MidiProcessor& stage;
        int blockSize;
        juce::int64 clock = 0;
        juce::MidiBuffer gesture, output;
        std::vector<juce::String> gestureTexts;
    };

    inline juce::MidiBuffer events (std::initializer_list<std::pair<int, juce::MidiMessage>> list)
    {
        juce::MidiBuffer buffer;

        for (const auto& [position, message] : list)
            buffer.addEvent (message, position);

        return buffer;
    }

    inline gd_networking::OSCMessage makeNoteRequest (int velocity, int samplePosition, int durationMs)
    {
        gd_networking::OSCMessage m (juce::OSCAddressPattern ("/make-note"));
        m.addInt32 (velocity);
        m.addInt32 (samplePosition);
        m.addInt32 (durationMs);
        return m;
    }

    /** Holds a lock exclusively on a thread of its own, as the loader or a registration does, until release()
        (or the end of its life).
    */
    class ExclusiveHolder
    {
    public:
        explicit ExclusiveHolder (std::shared_mutex& lockToHold)
            : thread ([this, &lockToHold]
              {
                  std::unique_lock<std::shared_mutex> lock (lockToHold);
                  locked.set_value();
                  released.get_future().wait();
              })
        {
            // Waits until the thread has the lock, so a test may rely on it being held once the
            // constructor returns.
            locked.get_future().wait();
        }

        ~ExclusiveHolder()      { release(); }

        void release()
        {
            // After a first release() the thread is joined. Setting the promise a second time
            // would throw, so the destructor's call must end here.
            if (! thread.joinable())
                return;

            released.set_value();
            thread.join();
        }

    private:
        // Declared before the thread: members are built in this order, and the thread uses both
        // promises as soon as it starts.
        std::promise<void> locked, released;
        std::thread thread;
    };
}

