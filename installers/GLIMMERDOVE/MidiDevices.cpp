/*
 * Wraps JUCE's MIDI inputs and outputs behind the MidiDevices interface and adds the change notice
 * JUCE does not give here. Each poll turns both device lists into one text and compares it with
 * the text of the last change; a difference calls onChange. Opened devices are handed out in small
 * owning wrappers, so the lifetime of a wrapper decides how long its device stays open.
 */
#include "MidiDevices.h"

namespace
{
    class SystemOutput final : public MidiDevices::Output
    {
    public:
        explicit SystemOutput (std::unique_ptr<juce::MidiOutput> o) : output (std::move (o)) {}
        void send (const juce::MidiMessage& message) override      { output->sendMessageNow (message); }

    private:
        std::unique_ptr<juce::MidiOutput> output;
    };

    class SystemInput final : public MidiDevices::Input
    {
    public:
        explicit SystemInput (std::unique_ptr<juce::MidiInput> i) : input (std::move (i))  { input->start(); }
        // Runs before the member is destroyed, so callbacks end while the device object still
        // exists.
        ~SystemInput() override                                     { input->stop(); }

    private:
        std::unique_ptr<juce::MidiInput> input;
    };

    class SystemDevices final : public MidiDevices,
                                private juce::Timer
    {
    public:
        SystemDevices()
        {
            // Taken before the timer starts, so devices already present at construction count as
            // known and raise no onChange.
            lastSeen = describe();
            startTimer (pollIntervalMs);
        }

        juce::Array<juce::MidiDeviceInfo> getInputs() override
        {
            return hasSequencer() ? juce::MidiInput::getAvailableDevices() : juce::Array<juce::MidiDeviceInfo>();
        }

        juce::Array<juce::MidiDeviceInfo> getOutputs() override
        {
            return hasSequencer() ? juce::MidiOutput::getAvailableDevices() : juce::Array<juce::MidiDeviceInfo>();
        }

        std::unique_ptr<Input> openInput (const juce::String& identifier, juce::MidiInputCallback& callback) override
        {
            if (auto input = juce::MidiInput::openDevice (identifier, &callback))
                return std::make_unique<SystemInput> (std::move (input));

            return {};
        }

        std::unique_ptr<Output> openOutput (const juce::String& identifier) override
        {
            if (auto output = juce::MidiOutput::openDevice (identifier))
                return std::make_unique<SystemOutput> (std::move (output));

            return {};
        }

    private:
        // Without the ALSA sequencer there are no MIDI devices, and every look at the lists would print the
        // library's complaint once a poll
        static bool hasSequencer()
        {
           #if JUCE_LINUX
            return juce::File ("/dev/snd/seq").exists();
           #else
            return true;
           #endif
        }

        juce::String describe()
        {
            juce::String text;

            // The "--" line closes each list, so a device that moves between lists changes the
            // text: "a" named X gives "a\tX\n--\n--\n" as an input, but "--\na\tX\n--\n" as an
            // output. A new order within a list counts as a change too.
            for (const auto& list : { getInputs(), getOutputs() })
            {
                for (const auto& device : list)
                    text << device.identifier << "\t" << device.name << "\n";

                text << "--\n";
            }

            return text;
        }

        void timerCallback() override
        {
            auto seen = describe();

            if (seen != lastSeen)
            {
                // Stored before the callback, so one change is reported once and the next poll
                // compares with the new state.
                lastSeen = std::move (seen);

                if (onChange)
                    onChange();
            }
        }

        juce::String lastSeen;
    };
}

std::unique_ptr<MidiDevices> MidiDevices::makeSystemDevices()
{
    return std::make_unique<SystemDevices>();
}
