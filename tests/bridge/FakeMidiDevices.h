#pragma once

#include <Erae.h>
#include <MidiDevices.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace bridge_test
{
    /** A controller on the fake bus: what the bridge sent it, and an input it can answer on. By default it acts as
        an Erae does: API mode on with a prefix, and a zone-boundary reply when asked.
    */
    struct FakeController
    {
        juce::String name, inputIdentifier, outputIdentifier;
        bool outputOpens = true;
        bool answersZone = true;
        juce::uint8 zoneWidth = 0x2A, zoneHeight = 0x18;

        std::mutex lock;                            // guards what follows: the bridge sends on the message thread
        std::vector<std::vector<juce::uint8>> received;
        std::array<juce::uint8, 2> prefix {};
        bool apiOn = false;
        int sendsOffTheMessageThread = 0;

        std::vector<std::vector<juce::uint8>> receivedSoFar()
        {
            const std::lock_guard<std::mutex> l (lock);
            return received;
        }

        /** The bytes of each message with the command (the 4 bytes after the 7-byte header) cmd. */
        std::vector<std::vector<juce::uint8>> receivedWithCommand (juce::uint8 command)
        {
            std::vector<std::vector<juce::uint8>> out;

            for (auto& m : receivedSoFar())
                if (m.size() > 12 && m[8] == 0x01 && m[9] == 0x01 && m[10] == 0x04 && m[11] == command)
                    out.push_back (m);

            return out;
        }

        std::array<juce::uint8, 2> currentPrefix()
        {
            const std::lock_guard<std::mutex> l (lock);
            return prefix;
        }
    };

    /** The fake system's MIDI devices. Controllers' answers are delivered by a thread of the bus, as a MIDI input
        thread would; plugging and unplugging tell the bridge at once, on the caller's (message) thread.
    */
    class FakeMidiDevices final : public MidiDevices
    {
    public:
        FakeMidiDevices() : delivery ([this] { deliverLoop(); }) {}

        ~FakeMidiDevices() override
        {
            {
                const std::lock_guard<std::mutex> l (queueLock);
                quitting = true;
            }
            queueReady.notify_all();
            delivery.join();
        }

        /** A new controller, last in the system's lists (or first). */
        std::shared_ptr<FakeController> plug (const juce::String& name, bool notify = true, bool listedFirst = false)
        {
            auto c = std::make_shared<FakeController>();
            c->name = name;
            c->inputIdentifier = "in-" + juce::String (++nextId);
            c->outputIdentifier = "out-" + juce::String (nextId);
            c->answersZone = controllersAnswerZone;

            {
                const std::lock_guard<std::mutex> l (queueLock);
                controllers.insert (listedFirst ? controllers.begin() : controllers.end(), c);
            }

            if (notify && onChange)
                onChange();

            return c;
        }

        void unplug (const std::shared_ptr<FakeController>& c)
        {
            {
                const std::lock_guard<std::mutex> l (queueLock);
                controllers.erase (std::remove (controllers.begin(), controllers.end(), c), controllers.end());
            }

            if (onChange)
                onChange();
        }

        void unplugByOutput (const juce::String& outputIdentifier)
        {
            if (auto c = find (outputIdentifier, true))
                unplug (c);
        }

        /** A message from the controller to the bridge, delivered on the bus's input thread. */
        void sendFrom (const std::shared_ptr<FakeController>& c, std::vector<juce::uint8> sysex)
        {
            {
                const std::lock_guard<std::mutex> l (queueLock);
                queue.push_back ({ c->inputIdentifier, std::move (sysex) });
            }
            queueReady.notify_all();
        }

        /** The controller's data bytes framed with its prefix: 0xF0, prefix, body, 0xF7. */
        void reportFrom (const std::shared_ptr<FakeController>& c, const std::vector<juce::uint8>& body)
        {
            const auto p = c->currentPrefix();
            std::vector<juce::uint8> m { 0xF0, p[0], p[1] };
            m.insert (m.end(), body.begin(), body.end());
            m.push_back (0xF7);
            sendFrom (c, m);
        }

        /** Waits until every queued message has been delivered. */
        void flush()
        {
            std::unique_lock<std::mutex> l (queueLock);
            queueReady.wait (l, [this] { return queue.empty() && ! delivering; });
        }

        juce::Array<juce::MidiDeviceInfo> getInputs() override
        {
            const std::lock_guard<std::mutex> l (queueLock);
            juce::Array<juce::MidiDeviceInfo> list;

            for (auto& c : controllers)
                list.add ({ c->name, c->inputIdentifier });

            return list;
        }

        juce::Array<juce::MidiDeviceInfo> getOutputs() override
        {
            const std::lock_guard<std::mutex> l (queueLock);
            juce::Array<juce::MidiDeviceInfo> list;

            for (auto& c : controllers)
                list.add ({ c->name, c->outputIdentifier });

            return list;
        }

        bool controllersAnswerZone = true;      // for the controllers plugged from now on

        std::unique_ptr<Input> openInput (const juce::String& identifier, juce::MidiInputCallback& callback) override;
        std::unique_ptr<Output> openOutput (const juce::String& identifier) override;

        int openInputs()
        {
            const std::lock_guard<std::mutex> l (queueLock);
            return (int) callbacks.size();
        }

    private:
        struct Queued { juce::String inputIdentifier; std::vector<juce::uint8> bytes; };

        class FakeInput final : public Input
        {
        public:
            FakeInput (FakeMidiDevices& b, juce::String id) : bus (b), identifier (std::move (id)) {}

            ~FakeInput() override
            {
                // As a real input's stop: no callback runs once this returns
                const std::lock_guard<std::mutex> d (bus.deliveryLock);
                const std::lock_guard<std::mutex> l (bus.queueLock);
                bus.callbacks.erase (identifier);
            }

        private:
            FakeMidiDevices& bus;
            juce::String identifier;
        };

        class FakeOutput final : public Output
        {
        public:
            FakeOutput (FakeMidiDevices& b, std::shared_ptr<FakeController> c) : bus (b), controller (std::move (c)) {}

            void send (const juce::MidiMessage& message) override
            {
                std::vector<juce::uint8> bytes (message.getRawData(), message.getRawData() + message.getRawDataSize());
                std::optional<std::vector<juce::uint8>> reply;

                {
                    const std::lock_guard<std::mutex> l (controller->lock);
                    controller->received.push_back (bytes);

                    if (! juce::MessageManager::existsAndIsCurrentThread())
                        ++controller->sendsOffTheMessageThread;

                    if (bytes.size() >= 13 && bytes[8] == 0x01 && bytes[9] == 0x01 && bytes[10] == 0x04)
                    {
                        if (bytes[11] == 0x01 && bytes.size() == 15)
                        {
                            controller->prefix = { bytes[12], bytes[13] };
                            controller->apiOn = true;
                        }
                        else if (bytes[11] == 0x02)
                        {
                            controller->apiOn = false;
                        }
                        else if (bytes[11] == 0x10 && controller->apiOn && controller->answersZone)
                        {
                            reply = std::vector<juce::uint8> { 0xF0, controller->prefix[0], controller->prefix[1], 0x7F, 0x01,
                                                               bytes[12], controller->zoneWidth, controller->zoneHeight, 0xF7 };
                        }
                    }
                }

                if (reply.has_value())
                    bus.sendFrom (controller, *reply);
            }

        private:
            FakeMidiDevices& bus;
            std::shared_ptr<FakeController> controller;
        };

        std::shared_ptr<FakeController> find (const juce::String& identifier, bool output)
        {
            const std::lock_guard<std::mutex> l (queueLock);

            for (auto& c : controllers)
                if ((output ? c->outputIdentifier : c->inputIdentifier) == identifier)
                    return c;

            return {};
        }

        void deliverLoop()
        {
            for (;;)
            {
                // Waiting holds no delivery lock: an input that closes takes it at once, as a real input's stop
                // does, where a loop that held it through its waits could starve the closing thread for seconds
                {
                    std::unique_lock<std::mutex> l (queueLock);
                    queueReady.wait (l, [this] { return quitting || ! queue.empty(); });

                    if (quitting)
                        return;
                }

                const std::lock_guard<std::mutex> d (deliveryLock);
                Queued next;
                juce::MidiInputCallback* callback = nullptr;

                {
                    const std::lock_guard<std::mutex> l (queueLock);

                    if (queue.empty())
                        continue;

                    next = std::move (queue.front());
                    queue.pop_front();
                    delivering = true;

                    if (const auto found = callbacks.find (next.inputIdentifier); found != callbacks.end())
                        callback = found->second;
                }

                if (callback != nullptr)
                    callback->handleIncomingMidiMessage (nullptr, juce::MidiMessage (next.bytes.data(), (int) next.bytes.size()));

                {
                    const std::lock_guard<std::mutex> l (queueLock);
                    delivering = false;
                }
                queueReady.notify_all();
            }
        }

        std::mutex deliveryLock;        // held while a callback runs
        std::mutex queueLock;           // guards everything below
        std::condition_variable queueReady;
        std::vector<std::shared_ptr<FakeController>> controllers;
        std::map<juce::String, juce::MidiInputCallback*> callbacks;
        std::deque<Queued> queue;
        bool delivering = false;
        bool quitting = false;
        int nextId = 0;
        std::thread delivery;
    };

    inline std::unique_ptr<MidiDevices::Input> FakeMidiDevices::openInput (const juce::String& identifier, juce::MidiInputCallback& callback)
    {
        if (find (identifier, false) == nullptr)
            return {};

        const std::lock_guard<std::mutex> l (queueLock);
        callbacks[identifier] = &callback;
        return std::make_unique<FakeInput> (*this, identifier);
    }

    inline std::unique_ptr<MidiDevices::Output> FakeMidiDevices::openOutput (const juce::String& identifier)
    {
        auto c = find (identifier, true);

        if (c == nullptr || ! c->outputOpens)
            return {};

        return std::make_unique<FakeOutput> (*this, c);
    }

    /** A finger report's bytes after the prefix: status (action << 4 | finger), zone, encoded x y z, checksum. */
    inline std::vector<juce::uint8> fingerReport (int action, int finger, float x, float y, float z, juce::uint8 zone = 0)
    {
        juce::uint8 raw[12];
        std::memcpy (raw, &x, 4);
        std::memcpy (raw + 4, &y, 4);
        std::memcpy (raw + 8, &z, 4);
        const auto encoded = EraeConnect::encode7Bit (raw, 12);
        std::vector<juce::uint8> body { (juce::uint8) ((action << 4) | (finger & 0x0F)), zone };
        body.insert (body.end(), encoded.begin(), encoded.end());
        body.push_back (EraeConnect::xorChecksum (encoded.data(), encoded.size()));
        return body;
    }
}
