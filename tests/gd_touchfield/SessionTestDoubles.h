#pragma once

#include <gd_touchfield/SystemicProcessor.h>
#include <gd_networking/Diagnostics.h>

#include "TestSupport.h"

#include <mutex>
#include <vector>

namespace session_test
{
    /** A session without a network: what it sends is recorded. */
    class RecordingProcessor : public gd_touchfield::SystemicProcessor
    {
    public:
        struct Sent
        {
            juce::Uuid target;              // null for a message to everyone
            gd_networking::OSCMessage message;
        };

        struct WidgetAction
        {
            int pluginId;
            int widgetId;
            gd_networking::OSCMessage message;
        };

        using SystemicProcessor::setPluginId;

        // Must happen here and not in a base destructor: by then virtual calls no longer reach the
        // overrides below, and the mutex and vectors they record into are gone.
        ~RecordingProcessor() override    { shutdownSession(); }

        // Hands out the session's own lock by reference, so a test can hold the very lock the
        // session uses.
        std::shared_mutex& getPipelineLock()     { return pipelineLock; }

        gd_networking::PeerVersion getPeerVersion() override
        {
            gd_networking::PeerVersion version;
            version.name = "TAVO";
            version.major = 1;
            version.patch = 1;
            version.isSessionHolder = true;
            return version;
        }

        gd_networking::PeerContext getPeerContext() override    { return {}; }

        // Not guarded by the mutex, unlike the recordings, so change it only while no other thread
        // can ask for the room's peers.
        std::vector<MetPeer> metPeers;
        std::atomic<bool> recordWidgetActions { true };
        // The clock stands still until the test moves it, so anything that depends on time can be
        // stepped exactly.
        std::atomic<juce::int64> nowMs { 1000000 };

        std::vector<Sent> takeSent()
        {
            std::lock_guard<std::mutex> lock (mutex);
            // Swapping under the lock means that a message sent during the call lands either in
            // this result or in the next one, never in both.
            return std::exchange (sent, {});
        }

        std::vector<WidgetAction> takeWidgetActions()
        {
            std::lock_guard<std::mutex> lock (mutex);
            return std::exchange (widgetActions, {});
        }

    protected:
        std::vector<MetPeer> getRoomPeers() const override      { return metPeers; }
        juce::int64 getWallClockMs() const override            { return nowMs.load(); }

        void sendToPeer (const gd_networking::OSCMessage& message, const juce::Uuid& target) override
        {
            std::lock_guard<std::mutex> lock (mutex);
            sent.push_back ({ target, message });
        }

        void sendToAllPeers (const gd_networking::OSCMessage& message) override
        {
            std::lock_guard<std::mutex> lock (mutex);
            // A null target marks a message to everyone. The unreliable variant below records the
            // same, so a test can't tell the two apart, but all three ways of sending share one
            // vector and keep their order.
            sent.push_back ({ juce::Uuid::null(), message });
        }

        void sendToAllPeersUnreliable (const gd_networking::OSCMessage& message) override
        {
            std::lock_guard<std::mutex> lock (mutex);
            sent.push_back ({ juce::Uuid::null(), message });
        }

        void handleWidgetAction (int pluginId, int widgetId, const gd_networking::OSCMessage& message) override
        {
            // Handed on before the lock is taken: the base handler may send, and the send
            // overrides lock this same mutex, which is not recursive. While recording is on, the
            // base handler doesn't run and the action has no further effect.
            if (! recordWidgetActions)
                return SystemicProcessor::handleWidgetAction (pluginId, widgetId, message);

            std::lock_guard<std::mutex> lock (mutex);
            widgetActions.push_back ({ pluginId, widgetId, message });
        }

    private:
        std::mutex mutex;
        std::vector<Sent> sent;
        std::vector<WidgetAction> widgetActions;
    };

    /** A session processor with a real network under it, as a plug-in instance is one: a session holder. */
    class NetworkedProcessor : public gd_touchfield::SystemicProcessor
    {
    public:
        ~NetworkedProcessor() override
        {
            // The order matters: the session ends while the network under it still runs, and only
            // then is the network stopped.
            shutdownSession();
            stop();
        }

        gd_networking::PeerVersion getPeerVersion() override     { return { "TAVO", 1, 0, 1, true }; }
        gd_networking::PeerContext getPeerContext() override     { return {}; }
    };

    /** A sound source, pipeline node or widget stand-in that keeps every action it is given. */
    class RecordingActionable : public gd_touchfield::PipelineNode
    {
    public:
        // Only the listed addresses are recorded. A test that needs another one passes its own
        // list, which replaces the default, or adds a handler of its own.
        explicit RecordingActionable (gd_touchfield::SystemicProcessor& owner, juce::StringArray addresses = { "/note-on", "/note-off", "/controller", "/make-note" })
            : PipelineNode (owner)
        {
            // The handlers hold a pointer to this object and lock its mutex, so whoever passes it
            // actions must stop before it is destroyed.
            for (const auto& address : addresses)
                addHandlerFor (address, [this] (const gd_networking::OSCMessage& m)
                {
                    std::lock_guard<std::mutex> lock (mutex);
                    received.push_back (m);
                });
        }

        std::vector<gd_networking::OSCMessage> takeReceived()
        {
            std::lock_guard<std::mutex> lock (mutex);
            return std::exchange (received, {});
        }

        using Actionable::addHandlerFor;

    private:
        std::mutex mutex;
        std::vector<gd_networking::OSCMessage> received;
    };

    /** The diagnostics log of this test, in a folder of its own. */
    class LogCapture
    {
    public:
        LogCapture()
        {
            // Resetting first drops the state an earlier test may have left, so the log starts in
            // this test's folder.
            gd_networking::Diagnostics::resetForTesting();
            gd_networking::Diagnostics::initialise ("TAVO", folder.getFile());
        }

        ~LogCapture()   { gd_networking::Diagnostics::resetForTesting(); }

        juce::String text() const
        {
            return gd_networking::Diagnostics::getCurrentLogFile().loadFileAsString();
        }

    private:
        // As a member it exists before the constructor's body asks for its path, and it is
        // destroyed after the destructor's body has reset the diagnostics.
        tavo_test::TemporaryFolder folder;
    };

    // Argument values are stored as text, numbers included, and the ARG children keep the order of
    // the list.
    inline juce::ValueTree makeSend (const juce::String& on,
                                     const juce::String& destination,
                                     const juce::String& message,
                                     std::initializer_list<std::pair<const char*, const char*>> arguments = {})
    {
        juce::ValueTree send ("SEND");
        send.setProperty ("on", on, nullptr);
        send.setProperty ("destination", destination, nullptr);
        send.setProperty ("message", message, nullptr);

        for (const auto& [type, value] : arguments)
        {
            juce::ValueTree arg ("ARG");
            arg.setProperty ("type", type, nullptr);
            arg.setProperty ("value", value, nullptr);
            send.appendChild (arg, nullptr);
        }

        return send;
    }

    // The prefix keeps types apart: the integer 1 gives "i:1" and the string "1" gives "s:1". A
    // blob of the bytes 90 3c 64 gives "b:90 3c 64". An argument of another type still adds a "?",
    // so the number and positions of the texts match the message.
    inline std::vector<juce::String> argumentTexts (const gd_networking::OSCMessage& message)
    {
        std::vector<juce::String> texts;

        for (const auto& argument : message)
        {
            if (argument.isInt32())          texts.push_back ("i:" + juce::String (argument.getInt32()));
            else if (argument.isFloat32())   texts.push_back ("f:" + juce::String (argument.getFloat32()));
            else if (argument.isString())    texts.push_back ("s:" + argument.getString());
            else if (argument.isBlob())      texts.push_back ("b:" + juce::String::toHexString (argument.getBlob().getData(), (int) argument.getBlob().getSize()));
            else                             texts.push_back ("?");
        }

        return texts;
    }
}
