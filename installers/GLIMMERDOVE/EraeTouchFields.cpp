#include "EraeTouchFields.h"

#include <algorithm>
#include <set>

namespace EraeConnect
{

EraeTouchFields::EraeTouchFields (gd_touchfield::SystemicProcessor& p, MidiDevices& d)
    : peer (p), midiDevices (d), snapshot (std::make_shared<const Snapshot>()), graveyard (std::make_shared<Graveyard>())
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
    buryDeparted();
    stopTimer();

    // A device somebody else still holds dies with its last holder
    const std::lock_guard<std::mutex> l (graveyard->lock);
    graveyard->closed = true;
}

std::shared_ptr<EraeTouchField> EraeTouchFields::makeDevice (const juce::MidiDeviceInfo& output, const EraeModel& model, int slot)
{
    auto* field = new EraeTouchField (peer, midiDevices, eraeDeviceUuid (output.identifier), output.name, output.identifier,
                                      model, { 0x01, (juce::uint8) slot });

    // Whichever thread lets go last, the device is destroyed by buryDeparted on the message thread
    return std::shared_ptr<EraeTouchField> (field, [g = graveyard] (EraeTouchField* f)
    {
        {
            const std::lock_guard<std::mutex> l (g->lock);

            if (! g->closed)
            {
                g->bodies.push_back (f);
                return;
            }
        }

        delete f;
    });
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

    // Outputs: the ones gone first, so that a controller waiting for a slot takes the one just freed
    const auto outputs = midiDevices.getOutputs();
    present.clear();
    auto changed = false;

    for (const auto& info : outputs)
        if (findEraeModel (info.name) != nullptr)
            present.insert (info.identifier);

    for (auto it = devices.begin(); it != devices.end();)
    {
        if (present.count (it->first) != 0)
        {
            ++it;
            continue;
        }

        // Destroyed at once, or when an input thread that is offering it a message lets go
        departed.insert (it->second.field.get());
        it->second.field->stopFrames();
        it = devices.erase (it);
        changed = true;
    }

    for (const auto& info : outputs)
    {
        const auto* model = findEraeModel (info.name);

        if (model == nullptr || devices.count (info.identifier) != 0)
            continue;

        std::set<int> used;

        for (const auto& [identifier, device] : devices)
            used.insert (device.slot);

        auto slot = 1;

        while (used.count (slot) != 0)
            ++slot;

        // All slots taken: ignored until one frees up
        if (slot > maxSlots)
            continue;

        auto field = makeDevice (info, *model, slot);

        // Not opened: tried again at the next change of the device lists
        if (! field->getErae().isOpen())
        {
            departed.insert (field.get());
            continue;
        }

        field->onChange = [this] { if (onChange) onChange(); };
        devices[info.identifier] = { slot, field };
        // Routed to before it is asked anything: a quick reply must find it
        publishSnapshot();
        field->getErae().enableApi();
        field->getErae().requestZoneBoundary();
        changed = true;
    }

    if (changed)
        publishSnapshot();

    buryDeparted();

    if (changed)
    {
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

void EraeTouchFields::buryDeparted()
{
    std::vector<EraeTouchField*> bodies;

    {
        const std::lock_guard<std::mutex> l (graveyard->lock);
        bodies.swap (graveyard->bodies);
    }

    for (auto* body : bodies)
    {
        departed.erase (body);
        delete body;
    }

    if (departed.empty())
        stopTimer();
    else if (! isTimerRunning())
        startTimer (buryIntervalMs);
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
