/*
 * Speaks a controller's SysEx API in both directions. Outgoing commands are joined by makeMessage
 * from the model's header, the command bytes and an optional tail, then leave through the one
 * output; pixel data is first packed into 7-bit bytes and given an XOR checksum. Incoming messages
 * enter at handleSysex, which matches the receiver prefix, separates replies from finger reports
 * and calls the listeners on its own thread. Free functions recognise a controller by its MIDI
 * name and derive its uuid from the output identifier.
 */
#include "Erae.h"

#include <algorithm>
#include <cstring>

namespace EraeConnect
{

namespace
{
    constexpr size_t prefixSize = 2;
    constexpr size_t fingerReportSize = 17;         // after the prefix: status, zone, 14 encoded, checksum
    constexpr size_t longFingerReportSize = 27;     // status, zone, 10 encoded id, 14 encoded, checksum
    // Three floats are 12 bytes, sent as groups of 7 and 5 with a head byte each: 12 + 2 = 14. The
    // 8-byte id splits into 7 and 1, so 8 + 2 = 10.
    constexpr size_t encodedPositionSize = 14;      // x, y, z: 12 bytes
    constexpr size_t encodedFingerIdSize = 10;      // 8 bytes
    constexpr size_t rawGroupSize = 7;

    const std::vector<EraeModel>& models()
    {
        // Static, so the pointers findEraeModel returns into the table stay valid after the call.
        static const std::vector<EraeModel> table {
            { "Erae Touch MIDI", { 0x00, 0x21, 0x50, 0x00, 0x01, 0x00, 0x01 } },
            { "Erae 2 MIDI",     { 0x00, 0x21, 0x50, 0x00, 0x01, 0x00, 0x02 } },
        };
        return table;
    }

    bool isAllDigits (const juce::String& text)
    {
        return text.isNotEmpty() && text.containsOnly ("0123456789");
    }

    // Polynomial hash with multiplier 101. It runs on unsigned values because overflow is expected
    // and must wrap. Changing the multiplier or the order changes the uuid of every controller.
    juce::int64 hashText (const juce::String& text)
    {
        juce::uint64 h = 0;

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
            h = h * 101u + (juce::uint64) (juce::uint32) p.getAndAdvance();

        return (juce::int64) h;
    }

    // Writes the lowest byte first whatever the host's byte order: 0x0102 becomes 02 01 followed
    // by six zeros.
    void writeLittleEndian (juce::uint8* out, juce::int64 value)
    {
        auto v = (juce::uint64) value;

        for (int i = 0; i < 8; ++i, v >>= 8)
            out[i] = (juce::uint8) (v & 0xFF);
    }

    float readFloat (const juce::uint8* bytes)
    {
        // The bits are assembled as an integer first, so the result doesn't depend on host byte
        // order or alignment: 00 00 80 3F gives 0x3F800000, which is 1.0. memcpy then reinterprets
        // them without breaking aliasing rules.
        const auto bits = juce::ByteOrder::littleEndianInt (bytes);
        float value;
        std::memcpy (&value, &bits, sizeof (value));
        return value;
    }
}

//==============================================================================
const EraeModel* findEraeModel (const juce::String& deviceName)
{
    auto name = deviceName.trim();

    // Only a purely numeric part before "- " is dropped, so "2- Erae 2 MIDI" becomes "Erae 2
    // MIDI", while a name with other text there stays whole.
    if (const auto i = name.indexOf ("- "); i >= 1 && isAllDigits (name.substring (0, i)))
        name = name.substring (i + 2);

    if (const auto j = name.lastIndexOf (" #"); j >= 1 && isAllDigits (name.substring (j + 2)))
        name = name.substring (0, j);

    for (const auto& model : models())
        if (model.name == name)
            return &model;

    return nullptr;
}

juce::Uuid eraeDeviceUuid (const juce::String& outputIdentifier)
{
    // Two 64-bit hashes fill the 16 bytes. Their different text prefixes make the halves differ,
    // and both strings are part of the identity: editing either gives known controllers new uuids.
    juce::uint8 bytes[16];
    writeLittleEndian (bytes, hashText ("/erae/" + outputIdentifier));
    writeLittleEndian (bytes + 8, hashText ("GLIMMERDOVE:/erae/" + outputIdentifier));
    return juce::Uuid (bytes);
}

std::vector<juce::uint8> encode7Bit (const juce::uint8* data, size_t size)
{
    std::vector<juce::uint8> out;
    // One head per started group, rounded up: 12 bytes reserve 12 + 2.
    out.reserve (size + (size + rawGroupSize - 1) / rawGroupSize);

    for (size_t start = 0; start < size; start += rawGroupSize)
    {
        const auto n = std::min (rawGroupSize, size - start);
        // The head's place is kept as an index and filled in while the group's bytes are appended.
        // For 0x80 0x01 the output is 0x40 0x00 0x01: the first byte's top bit moved to bit 6 of
        // the head.
        const auto head = out.size();
        out.push_back (0);

        for (size_t k = 0; k < n; ++k)
        {
            const auto byte = data[start + k];
            out[head] = (juce::uint8) (out[head] | ((byte >> 7) << (6 - k)));
            out.push_back ((juce::uint8) (byte & 0x7F));
        }
    }

    return out;
}

std::vector<juce::uint8> decode7Bit (const juce::uint8* data, size_t size)
{
    std::vector<juce::uint8> out;
    out.reserve (size);

    for (size_t start = 0; start < size; start += rawGroupSize + 1)
    {
        const auto head = data[start];
        // The last group may be short. 14 encoded bytes split into 8 and 6 and give 7 + 5 = 12; a
        // head with nothing after it gives no output.
        const auto n = std::min (rawGroupSize + 1, size - start);

        for (size_t k = 0; k + 1 < n; ++k)
            out.push_back ((juce::uint8) ((data[start + 1 + k] & 0x7F) | (((head >> (6 - k)) & 1) << 7)));
    }

    return out;
}

// XOR of 7-bit bytes is again a 7-bit byte, so a checksum over encoded data can itself travel in a
// SysEx. Empty input gives 0.
juce::uint8 xorChecksum (const juce::uint8* data, size_t size)
{
    juce::uint8 sum = 0;

    for (size_t i = 0; i < size; ++i)
        sum ^= data[i];

    return sum;
}

//==============================================================================
Erae::Erae (MidiDevices& devices, const juce::String& name, const juce::String& identifier, const EraeModel& m,
            std::array<juce::uint8, 2> receiverPrefix)
    : outputName (name), outputIdentifier (identifier), model (m), prefix (receiverPrefix),
      output (devices.openOutput (identifier))
{
}

void Erae::addListener (Listener* listener)
{
    if (listeners == nullptr)
        listeners = std::make_unique<std::vector<Listener*>>();

    // A listener added twice is still called once per event.
    if (std::find (listeners->begin(), listeners->end(), listener) == listeners->end())
        listeners->push_back (listener);
}

void Erae::removeListener (Listener* listener)
{
    if (listeners != nullptr)
        listeners->erase (std::remove (listeners->begin(), listeners->end(), listener), listeners->end());
}

juce::MidiMessage Erae::makeMessage (std::initializer_list<juce::uint8> command, const std::vector<juce::uint8>& tail) const
{
    std::vector<juce::uint8> data (model.header.begin(), model.header.end());
    data.insert (data.end(), command.begin(), command.end());
    data.insert (data.end(), tail.begin(), tail.end());
    // JUCE adds the 0xF0 and 0xF7 around the data, so the data must not contain them.
    return juce::MidiMessage::createSysExMessage (data.data(), (int) data.size());
}

// The last two bytes are the same prefix that handleSysex requires at the start of incoming
// messages.
juce::MidiMessage Erae::makeEnableApi() const               { return makeMessage ({ 0x01, 0x01, 0x04, 0x01, prefix[0], prefix[1] }); }
juce::MidiMessage Erae::makeDisableApi() const              { return makeMessage ({ 0x01, 0x01, 0x04, 0x02 }); }
juce::MidiMessage Erae::makeRequestZoneBoundary() const     { return makeMessage ({ 0x01, 0x01, 0x04, 0x10, 0x00 }); }
juce::MidiMessage Erae::makeClearZone() const               { return makeMessage ({ 0x01, 0x01, 0x04, 0x20, 0x00 }); }

juce::MidiMessage Erae::makeDrawImage (juce::uint8 zone, juce::uint8 x, juce::uint8 y, const juce::Image& image) const
{
    const auto w = image.getWidth(), h = image.getHeight();
    std::vector<juce::uint8> raw;
    raw.reserve ((size_t) (w * h * 3));

    // The controller counts rows from its bottom edge
    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);

        // Rows go out last to first, three bytes per pixel in red, green, blue order. This matches
        // the upward y of finger positions.
        for (int row = h - 1; row >= 0; --row)
        {
            for (int column = 0; column < w; ++column)
            {
                const auto c = pixels.getPixelColour (column, row);
                raw.push_back (c.getRed());
                raw.push_back (c.getGreen());
                raw.push_back (c.getBlue());
            }
        }
    }

    auto tail = encode7Bit (raw.data(), raw.size());
    // The checksum covers the encoded bytes, not the raw pixels, and is appended unencoded. Seven
    // pixels make 21 raw bytes, 24 encoded, 25 with the checksum.
    const auto checksum = xorChecksum (tail.data(), tail.size());
    tail.push_back (checksum);
    // Zone, position and size are sent as plain bytes outside the encoding, so callers must keep
    // each within 0 to 127.
    return makeMessage ({ 0x01, 0x01, 0x04, 0x23, zone, x, y, (juce::uint8) w, (juce::uint8) h }, tail);
}

void Erae::send (const juce::MidiMessage& message)
{
    if (output != nullptr)
        output->send (message);
}

void Erae::enableApi()              { send (makeEnableApi()); }
void Erae::disableApi()             { send (makeDisableApi()); }
void Erae::requestZoneBoundary()    { send (makeRequestZoneBoundary()); }
void Erae::clearZone()              { send (makeClearZone()); }

void Erae::drawImage (juce::uint8 zone, juce::uint8 x, juce::uint8 y, const juce::Image& image)
{
    // Tested before the message is built, so a closed output doesn't cost the encoding of a whole
    // image.
    if (output != nullptr)
        output->send (makeDrawImage (zone, x, y, image));
}

//==============================================================================
std::optional<Erae::FingerEvent> Erae::decodeFingerReport (const juce::uint8* data, size_t size)
{
    FingerEvent event;
    const juce::uint8* position = nullptr;

    if (size == fingerReportSize)
    {
        // The short form packs both values into the status byte: 0x13 is action 1, finger 3. The
        // long form uses the whole byte as the action.
        event.action = (data[0] >> 4) & 7;
        event.finger = data[0] & 0x0F;
        position = data + 2;
    }
    else if (size == longFingerReportSize)
    {
        event.action = data[0];
        const auto id = decode7Bit (data + 2, encodedFingerIdSize);
        event.finger = (juce::int64) juce::ByteOrder::littleEndianInt64 (id.data());
        position = data + 2 + encodedFingerIdSize;
    }
    else
    {
        return std::nullopt;
    }

    // The checksum covers only the encoded position, not status, zone or finger id. It follows
    // directly, at data[16] in the short form and data[26] in the long one.
    if (xorChecksum (position, encodedPositionSize) != position[encodedPositionSize])
        return std::nullopt;

    event.zone = data[1];
    const auto xyz = decode7Bit (position, encodedPositionSize);
    event.x = readFloat (xyz.data());
    event.y = readFloat (xyz.data() + 4);
    event.z = readFloat (xyz.data() + 8);
    return event;
}

bool Erae::handleSysex (const juce::MidiMessage& message)
{
    const auto* raw = message.getRawData();
    const auto rawSize = (size_t) message.getRawDataSize();

    // The size test also keeps rawSize - 2, which leaves out the 0xF0 and the closing byte, from
    // wrapping below zero.
    if (rawSize < 2 || raw[0] != 0xF0)
        return false;

    const auto* data = raw + 1;
    const auto size = rawSize - 2;

    // Using <= rather than < guarantees at least one byte after the prefix, which body[0] below
    // relies on.
    if (size <= prefixSize || data[0] != prefix[0] || data[1] != prefix[1])
        return false;

    const auto* body = data + prefixSize;
    const auto bodySize = size - prefixSize;
    const auto noListeners = listeners == nullptr || listeners->empty();

    // Replies are settled before finger reports are tried. A boundary reply is 0x7F, 0x01, zone,
    // width, height, hence size 5; an error is 0x7F, 0x02, zone, hence 3. Other replies are
    // dropped but still count as handled.
    if (body[0] == replyByte)
    {
        if (bodySize == 5 && body[1] == 0x01 && ! noListeners)
            for (auto* l : *listeners)
                l->zoneBoundary (body[2], body[3], body[4]);
        else if (bodySize == 3 && body[1] == 0x02 && ! noListeners)
            for (auto* l : *listeners)
                l->zoneError (body[2]);

        return true;
    }

    if (const auto event = decodeFingerReport (body, bodySize); event.has_value() && ! noListeners)
        for (auto* l : *listeners)
            l->fingerEvent (*event);

    return true;
}

} // namespace EraeConnect
