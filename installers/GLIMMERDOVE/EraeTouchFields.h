#pragma once

#include "EraeTouchField.h"

#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace EraeConnect
{

/** Finds the Erae controllers among the system's MIDI devices, gives each a slot (1 to 127) and with it a receiver
    prefix, keeps one EraeTouchField per controller output while it is there, and routes the controllers' SysEx to
    the device whose prefix it carries.

    Message thread, except the input callback (MIDI input threads). The input threads read a snapshot of the
    devices that the message thread swaps in whole, so they never wait on a rescan.
*/
class EraeTouchFields final : public juce::MidiInputCallback,
                              private juce::Timer
{
public:
    static constexpr int maxSlots = 127;
    static constexpr int buryIntervalMs = 20;

    struct DeviceEntry
    {
        juce::Uuid uuid;
        juce::String displayName, outputIdentifier, modelName;
        int slot = 0;
        juce::uint8 zone = 0, width = 0, height = 0;
        bool ready = false;
    };

    EraeTouchFields (gd_touchfield::SystemicProcessor& peer, MidiDevices& devices);
    ~EraeTouchFields() override;

    /** Called on the message thread when a controller came or went or told its zone size. */
    std::function<void()> onChange;

    void rescan();
    std::vector<DeviceEntry> getDevices() const;

    /** The controller's surface, or null; for the owner's report and for tests. */
    std::shared_ptr<EraeTouchField> getDevice (const juce::String& outputIdentifier) const;

    // juce::MidiInputCallback, MIDI input threads
    void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage&) override;
    void handlePartialSysexMessage (juce::MidiInput*, const juce::uint8*, int, double) override {}

private:
    struct Device
    {
        int slot = 0;
        std::shared_ptr<EraeTouchField> field;
    };

    using Snapshot = std::vector<std::shared_ptr<EraeTouchField>>;

    /** Devices whose last reference an input thread dropped: their timers and components die on the message
        thread, which takes them from here.
    */
    struct Graveyard
    {
        std::mutex lock;
        std::vector<EraeTouchField*> bodies;
        bool closed = false;        // the owner has gone
    };

    std::shared_ptr<EraeTouchField> makeDevice (const juce::MidiDeviceInfo& output, const EraeModel& model, int slot);
    void publishSnapshot();
    void buryDeparted();
    void timerCallback() override       { buryDeparted(); }

    gd_touchfield::SystemicProcessor& peer;
    MidiDevices& midiDevices;
    std::map<juce::String, Device> devices;                         // by output identifier
    std::map<juce::String, std::unique_ptr<MidiDevices::Input>> inputs;
    // Read by the input threads with std::atomic_load
    std::shared_ptr<const Snapshot> snapshot;
    std::shared_ptr<Graveyard> graveyard;
    std::set<EraeTouchField*> departed;     // removed while an input thread held them; identities, never used

    JUCE_DECLARE_NON_COPYABLE (EraeTouchFields)
};

} // namespace EraeConnect
