// Random bytes as SysEx from an Erae controller, offered to a device with the receiver prefix 01 01: a message is
// for the device exactly when it carries the prefix, a zone reply reads only its own bytes, and a finger report is
// taken only with its length and a matching checksum. The 7-bit codec gives back what it encoded.

#include <Erae.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{
    struct NoDevices final : MidiDevices
    {
        juce::Array<juce::MidiDeviceInfo> getInputs() override      { return {}; }
        juce::Array<juce::MidiDeviceInfo> getOutputs() override     { return {}; }
        std::unique_ptr<Input> openInput (const juce::String&, juce::MidiInputCallback&) override   { return {}; }
        std::unique_ptr<Output> openOutput (const juce::String&) override                           { return {}; }
    };

    struct Counting final : EraeConnect::Erae::Listener
    {
        void fingerEvent (const EraeConnect::Erae::FingerEvent& e) override
        {
            ++fingers;
            action = e.action;
        }

        void zoneBoundary (juce::uint8, juce::uint8, juce::uint8) override  { ++zones; }
        void zoneError (juce::uint8) override                              { ++errors; }

        int fingers = 0, zones = 0, errors = 0, action = -1;
    };
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace EraeConnect;

    // The codec, both ways
    {
        const auto encoded = encode7Bit (data, size);

        for (auto b : encoded)
            if (b >= 0x80)
                std::abort();

        if (decode7Bit (encoded.data(), encoded.size()) != std::vector<juce::uint8> (data, data + size))
            std::abort();

        decode7Bit (data, size);
    }

    // Framed as the input thread hands it over: 0xF0, the bytes, 0xF7. An odd first byte puts the prefix in front
    // of the rest, so that plain random inputs reach the decoding too
    std::vector<juce::uint8> message;

    if (size > 0 && (data[0] & 1) != 0)
        message = { 0x01, 0x01 };

    message.insert (message.end(), data + (size > 0 && (data[0] & 1) != 0 ? 1 : 0), data + size);
    data = message.data();
    size = message.size();

    std::vector<juce::uint8> bytes { 0xF0 };
    bytes.insert (bytes.end(), data, data + size);
    bytes.push_back (0xF7);

    static NoDevices devices;
    Erae erae (devices, "fuzz", "fuzz", *findEraeModel ("Erae Touch MIDI"), { 0x01, 0x01 });
    Counting listener;
    erae.addListener (&listener);

    const auto forUs = erae.handleSysex (juce::MidiMessage (bytes.data(), (int) bytes.size()));
    const auto prefixed = size > 2 && data[0] == 0x01 && data[1] == 0x01;

    if (forUs != prefixed)
        std::abort();

    const auto body = prefixed ? size - 2 : 0;

    if (listener.zones > 1 || listener.errors > 1 || listener.fingers > 1)
        std::abort();

    if (listener.zones == 1 && ! (body == 5 && data[2] == 0x7F && data[3] == 0x01))
        std::abort();

    if (listener.errors == 1 && ! (body == 3 && data[2] == 0x7F && data[3] == 0x02))
        std::abort();

    if (listener.fingers == 1)
    {
        if (data[2] == 0x7F || (body != 17 && body != 27))
            std::abort();

        const auto* position = data + 2 + (body == 17 ? 2 : 12);
        juce::uint8 sum = 0;

        for (int i = 0; i < 14; ++i)
            sum ^= position[i];

        if (sum != position[14])
            std::abort();

        if (body == 17 && (listener.action < 0 || listener.action > 7))
            std::abort();
    }

    erae.removeListener (&listener);
    return 0;
}
