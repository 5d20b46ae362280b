/*
 * Plays the part of a virtual MIDI bus: answers come from a script object that test and driver
 * share through a shared_ptr, so what was recorded outlives the driver. Setup and teardown calls
 * are noted as text, while sent bytes go to a list of their own under a lock. A successful addPort
 * changes what later lookups return, and a successful connect hands out the one handle that send
 * accepts.
 */
#pragma once

#include <VirtualMidiDriver.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <memory>
#include <vector>

namespace bridge_test
{
    /** A virtual MIDI bus whose answers a test scripts; it records every call in order. */
    struct FakeMidiBusScript
    {
        bool libraryPresent = true;
        std::atomic<bool> busInstalled { true };    // the tests switch it while the port thread reads it
        int existingIndex = -1;                 // the port left on the bus by an earlier run
        bool providedElsewhere = false;
        std::function<bool()> providedElsewhereNow; // overrides providedElsewhere when set
        int addPortResult = VirtualMidiDriver::ok;
        int addedIndex = 5;
        // Runs at each attempt, after connectCalls has gone up, so a test can refuse the first
        // attempts and accept a later one.
        std::function<int()> connectResult = [] { return VirtualMidiDriver::ok; };
        std::atomic<bool> busLost { false };    // the bus went away under the connection

        // Send, isBusLost and a refused connect leave no entry here.
        std::vector<juce::String> calls;
        std::vector<std::vector<juce::uint8>> sent;    // under sentLock: the jitter buffer's thread writes it
        std::mutex sentLock;
        int connectCalls = 0;
        int lookups = 0;
        int connectedIndex = -1;
        int removedIndex = -1;

        // Returns a copy made under the lock, so a test can walk through it while another thread
        // still sends.
        std::vector<std::vector<juce::uint8>> sentSoFar()
        {
            const std::lock_guard<std::mutex> lock (sentLock);
            return sent;
        }
    };

    class FakeMidiDriver final : public VirtualMidiDriver
    {
    public:
        explicit FakeMidiDriver (std::shared_ptr<FakeMidiBusScript> s) : script (std::move (s)) {}

        bool isLibraryPresent() override       { note ("library"); return script->libraryPresent; }
        bool isBusInstalled() override         { note ("bus"); return script->busInstalled; }
        void enterClientHook() override        { note ("enter"); }
        void leaveClientHook() override        { note ("leave"); }

        int getPortIndexByName (const juce::String& client, const juce::String& port) override
        {
            note ("lookup " + client + " " + port);
            ++script->lookups;
            return script->existingIndex;
        }

        int addPort (const juce::String& client, const juce::String& port, int& index) override
        {
            note ("add " + client + " " + port);

            // A refused add leaves index and existingIndex as they were; after a successful one a
            // lookup returns 5 by default.
            if (script->addPortResult == ok)
            {
                index = script->addedIndex;
                script->existingIndex = index;
            }

            return script->addPortResult;
        }

        int connect (const juce::String&, int index, juce::uint64& handle) override
        {
            ++script->connectCalls;
            const auto err = script->connectResult();

            if (err == ok)
            {
                note ("connect " + juce::String (index));
                script->connectedIndex = index;
                // The tests look for this number in "disconnect 77". A refused connect leaves the
                // caller's handle untouched.
                handle = 77;
            }

            return err;
        }

        void send (juce::uint64 handle, const juce::uint8* bytes, int numBytes) override
        {
            const std::lock_guard<std::mutex> lock (script->sentLock);

            // Bytes under another handle are discarded, so a send without a connection shows as a
            // missing message.
            if (handle == 77)
                script->sent.emplace_back (bytes, bytes + numBytes);
        }

        void disconnect (juce::uint64 handle) override    { note ("disconnect " + juce::String ((juce::int64) handle)); }

        void removePort (const juce::String&, int index) override
        {
            note ("remove " + juce::String (index));
            // existingIndex stays, so a lookup after the removal still finds the port.
            script->removedIndex = index;
        }

        bool isBusLost() override              { return script->busLost.load(); }

        bool isPortProvidedElsewhere (const juce::String& port) override
        {
            note ("elsewhere " + port);
            return script->providedElsewhereNow ? script->providedElsewhereNow() : script->providedElsewhere;
        }

    private:
        void note (const juce::String& call)               { script->calls.push_back (call); }

        std::shared_ptr<FakeMidiBusScript> script;
    };
}
