#include "EraeTouchFields.h"

#include <algorithm>
#include <set>

namespace EraeConnect
{

EraeTouchFields::EraeTouchFields (gd_touchfield::SystemicProcessor& p, MidiDevices& d)
    : peer (p), midiDevices (d), snapshot (std::make_shared<const Snapshot>())
{
    rescan();
    // The framework has no notice of device changes: the devices poll and tell us
    midiDevices.onChange = [this] { rescan(); };
}

EraeTouchFields::~EraeTouchFields()
{
    midiDevices.onChange = nullptr;
    stopTimer();

    // Closing an input waits for its thread: after this no callback holds a device
    inputs.clear();
    std::atomic_store (&snapshot, std::make_shared<const Snapshot>());
    devices.clear();
    retired.clear();
}

//==============================================================================
void EraeTouchFields::rescan()
{
    std::set<juce::String> present;

    for (const auto& info : midiDevices.getInputs())
    {
        if (findEraeModel (info.name) == nullptr)
            continue;

        present.insert (info.identifier);

        if (inputs.count (info.identifier) == 0)
            if (auto input = midiDevices.openInput (info.identifier, *this))
                inputs[info.identifier] = std::move (input);
    }

    for (auto it = inputs.begin(); it != inputs.end();)
        it = present.count (it->first) == 0 ? inputs.erase (it) : std::next (it);

    present.clear();
    auto changed = false;

    for (const auto& info : midiDevices.getOutputs())
    {
        const auto* model = findEraeModel (info.name);

        if (model == nullptr)
            continue;

        present.insert (info.identifier);

        if (devices.count (info.identifier) != 0)
            continue;

        std::set<int> used;

        for (const auto& [identifier, device] : devices)
            used.insert (device.slot);

        auto slot = 1;

        while (used.count (slot) != 0)
            ++slot;

        if (slot > maxSlots)
            break;

        auto field = std::make_shared<EraeTouchField> (peer, midiDevices, eraeDeviceUuid (info.identifier), info.name,
                                                       info.identifier, *model,
                                                       std::array<juce::uint8, 2> { 0x01, (juce::uint8) slot });

        // Not opened: tried again at the next change of the device lists
        if (! field->getErae().isOpen())
            continue;

        field->onChange = [this] { if (onChange) onChange(); };
        devices[info.identifier] = { slot, field };
        // Routed to before it is asked anything: a quick reply must find it
        publishSnapshot();
        field->getErae().enableApi();
        field->getErae().requestZoneBoundary();
        changed = true;
    }

    for (auto it = devices.begin(); it != devices.end();)
    {
        if (present.count (it->first) != 0)
        {
            ++it;
            continue;
        }

        it->second.field->stopFrames();
        retired.push_back (std::move (it->second.field));
        it = devices.erase (it);
        changed = true;
    }

    if (changed)
    {
        publishSnapshot();
        releaseRetired();

        if (onChange)
            onChange();
    }
}

void EraeTouchFields::publishSnapshot()
{
    auto next = std::make_shared<Snapshot>();

    for (const auto& [identifier, device] : devices)
        next->push_back (device.field);

    std::atomic_store (&snapshot, std::shared_ptr<const Snapshot> (std::move (next)));
}

void EraeTouchFields::releaseRetired()
{
    // Held only here: no snapshot names it any more and no input thread is offering it a message
    const auto done = std::partition (retired.begin(), retired.end(), [] (const auto& field) { return field.use_count() > 1; });

    // What the input threads did with a device happens before it is destroyed here
    if (done != retired.end())
        std::atomic_thread_fence (std::memory_order_acquire);

    retired.erase (done, retired.end());

    if (retired.empty())
        stopTimer();
    else if (! isTimerRunning())
        startTimer (releaseRetryMs);
}

std::vector<EraeTouchFields::DeviceEntry> EraeTouchFields::getDevices() const
{
    std::map<juce::String, int> modelCounts;

    for (const auto& [identifier, device] : devices)
        ++modelCounts[device.field->getErae().getModel().name];

    std::vector<DeviceEntry> list;

    for (const auto& [identifier, device] : devices)
    {
        const auto& field = *device.field;
        const auto& modelName = field.getErae().getModel().name;

        DeviceEntry entry;
        entry.uuid = field.getDeviceUuid();
        entry.displayName = modelName.endsWith (" MIDI") ? modelName.dropLastCharacters (5) : modelName;

        if (modelCounts[modelName] > 1)
            entry.displayName << " (" << device.slot << ")";

        entry.outputIdentifier = identifier;
        entry.modelName = modelName;
        entry.slot = device.slot;
        entry.zone = field.getZone();
        entry.width = field.getZoneWidth();
        entry.height = field.getZoneHeight();
        entry.ready = field.isReady();
        list.push_back (entry);
    }

    return list;
}

std::shared_ptr<EraeTouchField> EraeTouchFields::getDevice (const juce::String& outputIdentifier) const
{
    const auto found = devices.find (outputIdentifier);
    return found != devices.end() ? found->second.field : nullptr;
}

//==============================================================================
void EraeTouchFields::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    if (message.getRawDataSize() < 1 || message.getRawData()[0] != 0xF0)
        return;

    const auto current = std::atomic_load (&snapshot);

    for (const auto& field : *current)
        if (field->getErae().handleSysex (message))
            return;
}

} // namespace EraeConnect
