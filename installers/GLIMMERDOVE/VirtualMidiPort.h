#pragma once

#include "MidiSink.h"
#include "VirtualMidiDriver.h"

#include <atomic>
#include <functional>
#include <memory>

/** The bridge's MIDI output: the port "GLIMMERDOVE" of the client "Glimmerdove" on the virtual MIDI bus.

    open runs on a worker thread, and may take up to 30 s; send runs on the jitter buffer's thread once open
    has returned opened; the destructor closes the connection on the message thread. A connection whose bus
    went away is opened again with reopen, on a worker thread.
*/
class VirtualMidiPort final : public MidiSink
{
public:
    static constexpr const char* clientName = "Glimmerdove";
    static constexpr const char* portName = "GLIMMERDOVE";

    enum OpenResult
    {
        opened = 0,
        noLibrary = 1,
        noBus = 2,
        providedElsewhere = 3,
        failed = 4
    };

    static constexpr juce::uint32 openLimitMs = 30000;
    static constexpr int busyRetryMs = 20;
    static constexpr int lookupRetryMs = 500;
    static constexpr juce::uint32 elsewhereCheckAfterMs = 1500;   // a port that vanished may have moved to another program
    static constexpr int waitSliceMs = 50;                        // a stop request ends a wait within this

    /** The time and the waits of the open procedure; tests give their own. */
    struct Clock
    {
        std::function<juce::uint32()> millisecondCounter;
        std::function<bool (int)> wait;     // false: the opening thread was asked to stop
    };

    explicit VirtualMidiPort (std::unique_ptr<VirtualMidiDriver> driver, Clock clock = {});
    ~VirtualMidiPort() override;

    int open();
    void send (const juce::MidiMessage& message) override;

    bool isOpen() const noexcept                     { return handle.load() != 0; }

    /** Whether the bus went away under the open connection; any thread. */
    bool isLost() const                              { return isOpen() && driver->isBusLost(); }

    /** Closes the connection and runs open again, on the opening thread; send may go on meanwhile and is
        dropped until the new connection stands. */
    int reopen();

    /** Takes the port off the bus (the "--remove-midi-port" option); errors are ignored. */
    void removeVirtualPort();

    /** Waits in slices of at most 50 ms; false at once when the calling framework thread is asked to exit. */
    static bool waitUnlessExiting (int milliseconds);

private:
    void close();
    bool libraryLoads();

    std::unique_ptr<VirtualMidiDriver> driver;
    Clock clock;
    std::atomic<juce::uint64> handle { 0 };
    int libraryAnswer = -1;     // -1 not asked yet
};
