#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>

/** The system's MIDI devices as the Erae watcher uses them: the lists, opening an input with a callback or an
    output to send on, and a notice when the lists change. The system's implementation sits on the framework's
    MIDI classes (ALSA on Linux), which give no change notice: it polls the lists. Tests give devices of their own.

    Message thread, except the input callbacks (the input's own thread).
*/
class MidiDevices
{
public:
    /** An open output; closed when destroyed. */
    class Output
    {
    public:
        virtual ~Output() = default;
        virtual void send (const juce::MidiMessage& message) = 0;
    };

    /** An open, started input; stopped and closed when destroyed, after which it calls back no more. */
    class Input
    {
    public:
        virtual ~Input() = default;
    };

    virtual ~MidiDevices() = default;

    virtual juce::Array<juce::MidiDeviceInfo> getInputs() = 0;
    virtual juce::Array<juce::MidiDeviceInfo> getOutputs() = 0;

    /** Null when the device cannot be opened. The MidiInput* the callback receives may be null. */
    virtual std::unique_ptr<Input> openInput (const juce::String& identifier, juce::MidiInputCallback& callback) = 0;
    virtual std::unique_ptr<Output> openOutput (const juce::String& identifier) = 0;

    /** Called on the message thread when a list changed. */
    std::function<void()> onChange;

    /** The system's devices, polled every pollIntervalMs. */
    static std::unique_ptr<MidiDevices> makeSystemDevices();
    static constexpr int pollIntervalMs = 1000;
};
