#pragma once

#include <gd_usblink/Backend.h>

#include <map>

namespace gd_usblink
{

/** A device as the listen session knows it. */
struct UsbmuxDevice
{
    juce::int64 deviceId = 0;  // usbmuxd's ids are unsigned 32-bit: kept whole, as the Connect names them
    juce::String serialNumber, connectionType;
    double nextAttemptMs = 0.0;  // 0 on attach: the first attempt is immediate
    juce::String status;
};

/** Links to devices on a USB cable through usbmuxd: a Listen session reports devices coming and going; for each
    one attached by USB a Connect on a fresh connection turns that connection into a tunnel to the companion app's
    port, over which a link runs. Everything but the status lines stays on the backend's thread. */
class UsbmuxBackend final : public Backend
{
public:
    static constexpr int answerTimeoutMs = 2000;
    static constexpr int sessionPollMs = 250;
    static constexpr int unreachableRetryMs = 2000;
    static constexpr int sessionRetryMs = 1000;
    static constexpr double connectIntervalMs = 1000.0;

    static constexpr const char* notReachableText = "usbmuxd not reachable: start usbmuxd (usbmuxd -f, or plug in a device)";

    explicit UsbmuxBackend (BackendConfig config);
    ~UsbmuxBackend() override;

    void run() override;

private:
    void listenSession (ByteStream& stream);
    void handleMessage (const juce::var& message);
    void connectDevice (UsbmuxDevice& device);
    void publishDeviceStatus (const juce::String& header);

    std::map<juce::int64, UsbmuxDevice> devices;
};

//==============================================================================
/** usbmuxd's packet header: four little-endian 32-bit fields (length, version, message type, tag). */
constexpr int usbmuxHeaderBytes = 16;
constexpr juce::uint32 usbmuxMaxPayloadBytes = 1048560;
constexpr juce::uint32 usbmuxPlistMessageType = 8;
constexpr juce::uint32 usbmuxListenTag = 1, usbmuxConnectTag = 2;

/** Where usbmuxd listens: USBMUXD_SOCKET_ADDRESS when set and not empty ("UNIX:<path>" or "host:port"), else
    Debian's local socket. */
juce::String getUsbmuxdAddress();
constexpr const char* defaultUsbmuxdAddress = "UNIX:/var/run/usbmuxd";

/** A new connection to usbmuxd, or nothing. TCP connections get a 1000 ms time-out. */
std::unique_ptr<SocketStream> connectToUsbmuxd();

/** The request dictionary: MessageType, ClientVersionString, ProgName, kLibUSBMuxVersion 3. */
juce::var makeUsbmuxMessage (const juce::String& messageType);

/** The header (length 16 + XML size, version 1, type 8, the tag) and the dictionary as XML. */
juce::MemoryBlock encodeUsbmuxPacket (const juce::var& dictionary, juce::uint32 tag);

/** 1 with value set (void unless the type is 8), 0 when the first byte did not come in time, -1 on an error or a
    length outside 16 to 16 + 1048560. */
int readUsbmuxPacket (ByteStream& stream, int firstByteTimeoutMs, juce::var& value);

juce::String usbmuxResultText (juce::int64 number);

/** The port as usbmuxd wants it: network byte order read as little-endian (17607 -> 51012). */
int usbmuxPortNumber (int port);

} // namespace gd_usblink
