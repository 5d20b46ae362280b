#pragma once

#include <juce_core/juce_core.h>

/** The calls the bridge makes on the system's virtual MIDI bus, so that a bus is one small file and the
    opening rules can be tested against a scripted one.

    Error codes that the opening rules act on (anything else is a plain failure):
*/
class VirtualMidiDriver
{
public:
    static constexpr int ok = 0;
    static constexpr int errBusy = 1;           // connect: try again shortly
    static constexpr int errPortTaken = 2;      // addPort: the name belongs to another program
    static constexpr int errPortGone = 3;       // connect: look the port up again
    static constexpr int errPortMoved = 9;      // connect: look the port up again
    static constexpr int errInUse = 11;         // connect: another program holds the port
    static constexpr int errFailed = 99;

    virtual ~VirtualMidiDriver() = default;

    /** Whether the bus's client library can be loaded. Asked before any other call; the answer is kept. */
    virtual bool isLibraryPresent() = 0;

    /** Whether the bus itself runs (its driver installed, its server answering). */
    virtual bool isBusInstalled() = 0;

    /** Around the look-ups and the connection, for buses whose client code asks for it. */
    virtual void enterClientHook() {}
    virtual void leaveClientHook() {}

    /** The index of the named port on the bus, or -1. */
    virtual int getPortIndexByName (const juce::String& clientName, const juce::String& portName) = 0;
    virtual int addPort (const juce::String& clientName, const juce::String& portName, int& index) = 0;
    virtual int connect (const juce::String& clientName, int index, juce::uint64& handle) = 0;

    /** The jitter buffer's thread: must not block. */
    virtual void send (juce::uint64 handle, const juce::uint8* bytes, int numBytes) = 0;

    virtual void disconnect (juce::uint64 handle) = 0;
    virtual void removePort (const juce::String& clientName, int index) = 0;

    /** Whether some other program shows a MIDI output of exactly this name. */
    virtual bool isPortProvidedElsewhere (const juce::String& portName) = 0;

    /** Whether the bus went away under a connection made earlier (its server ended): nothing sent since goes
        anywhere, and only a fresh open connects again. Any thread. */
    virtual bool isBusLost() { return false; }
};
