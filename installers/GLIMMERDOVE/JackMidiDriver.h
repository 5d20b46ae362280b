#pragma once

#include "VirtualMidiDriver.h"

#include <array>
#include <atomic>
#include <memory>

/** The virtual MIDI bus on Linux: a JACK client with one MIDI output port. The library is loaded at run
    time, so a machine without JACK still runs the bridge (open result 1); no server is ever started
    (result 2 when none answers).

    send copies the message into a preallocated ring that the JACK process callback empties into the port's
    buffer each period; it never blocks and never allocates; disconnect lets the ring empty first. A note-off
    that finds the ring full (a server that stops calling us while the pads play) is owed: it goes out once
    what was queued before it has, or ahead of the next message of its note. A server
    that ends under the client leaves the bus lost: messages are dropped until a fresh open, which closes the
    dead client first.
*/
class JackMidiDriver final : public VirtualMidiDriver
{
public:
    static constexpr int fifoSlots = 4096;
    static constexpr int maxMessageBytes = 32;
    static constexpr int drainLimitMs = 1000;    // disconnect waits this long at most for the ring to leave

    explicit JackMidiDriver (juce::String clientName = "Glimmerdove", juce::String libraryName = "libjack.so.0");
    ~JackMidiDriver() override;

    bool isLibraryPresent() override;
    bool isBusInstalled() override;
    int getPortIndexByName (const juce::String& clientName, const juce::String& portName) override;
    int addPort (const juce::String& clientName, const juce::String& portName, int& index) override;
    int connect (const juce::String& clientName, int index, juce::uint64& handle) override;
    void send (juce::uint64 handle, const juce::uint8* bytes, int numBytes) override;
    void disconnect (juce::uint64 handle) override;
    void removePort (const juce::String& clientName, int index) override;
    bool isPortProvidedElsewhere (const juce::String& portName) override;
    bool isBusLost() override                    { return serverLost.load(); }

    /** Messages that found the ring full, lost. */
    int getNumDropped() const noexcept           { return dropped.load(); }

private:
    struct Api;
    struct Slot
    {
        std::array<juce::uint8, maxMessageBytes> bytes {};
        int numBytes = 0;
    };

    bool openClient();
    void closeClient();
    bool push (const juce::uint8* bytes, int numBytes) noexcept;
    void takeOwedNoteOffs() noexcept;
    bool writeOwedNoteOffs (void* buffer) noexcept;
    int process (juce::uint32 numFrames);
    static int processCallback (juce::uint32 numFrames, void* self);
    static void shutdownCallback (void* self);

    juce::String clientName, libraryName;
    std::unique_ptr<Api> api;
    void* client = nullptr;
    void* port = nullptr;
    bool ownsClientName = false;    // false: JACK gave us another name, ours is held by some other program
    bool serverMissing = false;
    bool active = false;

    juce::AbstractFifo fifo { fifoSlots };
    std::array<Slot, fifoSlots> slots;
    std::atomic<int> dropped { 0 };

    // Note-offs that found the ring full, at channel x 128 + note. The sender puts one in the ring ahead of a
    // later message of its note; JACK's thread takes those owed when a period leaves the ring empty, and so
    // after everything queued before them, and writes them at the start of the next period
    static constexpr int numNoteKeys = 16 * 128;
    std::array<std::atomic<bool>, numNoteKeys> owedNoteOffs {};
    std::atomic<bool> anyNoteOffOwed { false };
    std::array<bool, numNoteKeys> noteOffsDue {};       // JACK's thread only
    std::atomic<int> numNoteOffsDue { 0 };              // written on JACK's thread, read by disconnect
    std::atomic<bool> serverLost { false };     // set on JACK's thread when the server ends under our client
};
