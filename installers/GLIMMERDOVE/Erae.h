#pragma once

#include "MidiDevices.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace EraeConnect
{

/** A controller model the bridge knows: its MIDI device name and the header that starts every SysEx to it. */
struct EraeModel
{
    juce::String name;
    std::array<juce::uint8, 7> header;
};

/** The model of a MIDI device name, after dropping the system's numbering of duplicate devices ("2- " in front,
    " #2" behind); null for any other device.
*/
const EraeModel* findEraeModel (const juce::String& deviceName);

/** The same controller on the same port gets the same uuid on every run. */
juce::Uuid eraeDeviceUuid (const juce::String& outputIdentifier);

/** SysEx data bytes are 7 bits: each group of up to 7 bytes goes out as a head byte holding the group's top bits
    (bit 6 for the first byte) followed by the bytes without them.
*/
std::vector<juce::uint8> encode7Bit (const juce::uint8* data, size_t size);
std::vector<juce::uint8> decode7Bit (const juce::uint8* data, size_t size);
juce::uint8 xorChecksum (const juce::uint8* data, size_t size);

/** One controller's connection: its output, its receiver prefix (0x01, slot) and the SysEx of its API. Sends on
    the message thread; handleSysex runs on the MIDI input thread and calls the listeners there.
*/
class Erae
{
public:
    struct FingerEvent
    {
        int action = 0;                 // 0 press, 1 slide, 2 release
        juce::uint8 zone = 0;
        juce::int64 finger = 0;
        float x = 0.0f, y = 0.0f, z = 0.0f;     // zone pixels, y upward from the bottom row; pressure
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void fingerEvent (const FingerEvent&) {}
        virtual void zoneBoundary (juce::uint8 zone, juce::uint8 width, juce::uint8 height) {}
        virtual void zoneError (juce::uint8 zone) {}
    };

    static constexpr juce::uint8 replyByte = 0x7F;

    /** Opens the output; isOpen tells whether that worked. */
    Erae (MidiDevices& devices, const juce::String& outputName, const juce::String& outputIdentifier,
          const EraeModel& model, std::array<juce::uint8, 2> receiverPrefix);

    bool isOpen() const noexcept                            { return output != nullptr; }
    const juce::String& getOutputName() const noexcept      { return outputName; }
    const juce::String& getOutputIdentifier() const noexcept { return outputIdentifier; }
    const EraeModel& getModel() const noexcept              { return model; }
    std::array<juce::uint8, 2> getReceiverPrefix() const noexcept { return prefix; }

    /** Listeners change only while no input can reach this device (before it is routed to, after it left). */
    void addListener (Listener*);
    void removeListener (Listener*);

    void enableApi();
    void disableApi();
    void requestZoneBoundary();
    void clearZone();
    void drawImage (juce::uint8 zone, juce::uint8 x, juce::uint8 y, const juce::Image& image);

    /** The SysEx each operation sends, whole (0xF0 ... 0xF7). */
    juce::MidiMessage makeEnableApi() const;
    juce::MidiMessage makeDisableApi() const;
    juce::MidiMessage makeRequestZoneBoundary() const;
    juce::MidiMessage makeClearZone() const;
    juce::MidiMessage makeDrawImage (juce::uint8 zone, juce::uint8 x, juce::uint8 y, const juce::Image& image) const;

    /** False when the message is not for this device (no receiver prefix); true otherwise, whether or not it
        was understood.
    */
    bool handleSysex (const juce::MidiMessage& message);

    /** Finger reports: 17 bytes (finger id in the status byte) or 27 bytes (a 64-bit finger id) after the prefix. */
    static std::optional<FingerEvent> decodeFingerReport (const juce::uint8* afterPrefix, size_t size);

private:
    juce::MidiMessage makeMessage (std::initializer_list<juce::uint8> command, const std::vector<juce::uint8>& tail = {}) const;
    void send (const juce::MidiMessage&);

    juce::String outputName, outputIdentifier;
    EraeModel model;
    std::array<juce::uint8, 2> prefix;
    std::unique_ptr<MidiDevices::Output> output;
    std::unique_ptr<std::vector<Listener*>> listeners;

    JUCE_DECLARE_NON_COPYABLE (Erae)
};

} // namespace EraeConnect
