/*
 * Opens a named port on the virtual MIDI bus and sends messages through it. Opening finds the port
 * or adds it, then repeats the connection attempt while the driver's errors allow it, within a
 * time limit. The atomic handle is the state shared between threads: zero means closed and makes
 * send drop its message, and a successful open stores it last. Time and waits come from the clock,
 * whose default wait ends early when the calling JUCE thread is asked to exit.
 */
#include "VirtualMidiPort.h"

namespace
{
    // Leaves the bus's client hook on every way out of the procedure
    struct ClientHookScope
    {
        explicit ClientHookScope (VirtualMidiDriver& d) : driver (d)   { driver.enterClientHook(); }
        ~ClientHookScope()                                             { driver.leaveClientHook(); }
        VirtualMidiDriver& driver;
    };
}

VirtualMidiPort::VirtualMidiPort (std::unique_ptr<VirtualMidiDriver> d, Clock c)
    : driver (std::move (d)), clock (std::move (c))
{
    // Each function is filled in separately, so a caller may replace only the time or only the
    // wait.
    if (! clock.millisecondCounter)
        clock.millisecondCounter = [] { return juce::Time::getMillisecondCounter(); };

    if (! clock.wait)
        clock.wait = [] (int ms) { return waitUnlessExiting (ms); };
}

VirtualMidiPort::~VirtualMidiPort()
{
    close();
}

bool VirtualMidiPort::libraryLoads()
{
    // Both answers are kept, so a library found absent stays absent for the life of this object.
    if (libraryAnswer < 0)
        libraryAnswer = driver->isLibraryPresent() ? 1 : 0;

    return libraryAnswer == 1;
}

int VirtualMidiPort::open()
{
    if (! libraryLoads())
        return noLibrary;

    if (! driver->isBusInstalled())
        return noBus;

    // Entered only once the library and the bus are there, and held through the whole retry loop,
    // waits included.
    ClientHookScope hook (*driver);

    // A port already on the bus is reused without asking whether another program shows the name.
    auto index = driver->getPortIndexByName (clientName, portName);

    if (index < 0)
    {
        // Another program's port of our name would shadow ours in every DAW's list
        if (driver->isPortProvidedElsewhere (portName))
            return providedElsewhere;

        const auto err = driver->addPort (clientName, portName, index);

        if (err != VirtualMidiDriver::ok)
            return err == VirtualMidiDriver::errPortTaken ? providedElsewhere : failed;
    }

    const auto start = clock.millisecondCounter();
    juce::uint64 newHandle = 0;

    for (auto err = driver->connect (clientName, index, newHandle); err != VirtualMidiDriver::ok;
              err = driver->connect (clientName, index, newHandle))
    {
        if (err == VirtualMidiDriver::errInUse)
            return providedElsewhere;

        // Checked only after a failed attempt, so the last wait or connect can run a little past
        // the limit. The unsigned difference survives a wrap of the counter: from 4294967290 to 10
        // is 16 ms.
        if (clock.millisecondCounter() - start >= openLimitMs)
            return failed;

        if (err == VirtualMidiDriver::errBusy)
        {
            if (! clock.wait (busyRetryMs))
                return failed;
        }
        else if (err == VirtualMidiDriver::errPortGone || err == VirtualMidiDriver::errPortMoved)
        {
            // For the first 1500 ms a vanished port is just looked up again; after that, another
            // program holding the name ends the attempt before the lookup.
            if (clock.millisecondCounter() - start > elsewhereCheckAfterMs && driver->isPortProvidedElsewhere (portName))
                return providedElsewhere;

            index = driver->getPortIndexByName (clientName, portName);

            if (index < 0 || ! clock.wait (lookupRetryMs))
                return failed;
        }
        else
        {
            return failed;
        }

        // Every attempt starts from zero, whatever the failed connect may have written.
        newHandle = 0;
    }

    handle = newHandle;
    return opened;
}

int VirtualMidiPort::reopen()
{
    close();
    return open();
}

void VirtualMidiPort::send (const juce::MidiMessage& message)
{
    if (const auto h = handle.load(); h != 0)
        driver->send (h, message.getRawData(), message.getRawDataSize());
}

void VirtualMidiPort::close()
{
    // The exchange closes the gate for later sends before disconnecting, and a second close finds
    // zero and does nothing.
    if (const auto h = handle.exchange (0); h != 0)
        driver->disconnect (h);
}

void VirtualMidiPort::removeVirtualPort()
{
    if (! libraryLoads() || ! driver->isBusInstalled())
        return;

    if (const auto index = driver->getPortIndexByName (clientName, portName); index >= 0)
        driver->removePort (clientName, index);
}

bool VirtualMidiPort::waitUnlessExiting (int milliseconds)
{
    auto* thread = juce::Thread::getCurrentThread();

    // Outside a JUCE thread there is no exit flag to watch, so the wait runs its full length.
    if (thread == nullptr)
    {
        juce::Thread::sleep (milliseconds);
        return true;
    }

    // 120 ms is waited as 50, 50 and 20, with the exit flag read before each slice and once more
    // at the end.
    for (auto left = milliseconds; left > 0; left -= waitSliceMs)
    {
        if (thread->threadShouldExit())
            return false;

        const auto slice = juce::jmin (left, waitSliceMs);

        // Short slices keep their length only with the precise sleep
        if (slice < 10)
            juce::Time::waitForMillisecondCounter (juce::Time::getMillisecondCounter() + (juce::uint32) slice);
        else
            juce::Thread::sleep (slice);
    }

    return ! thread->threadShouldExit();
}
