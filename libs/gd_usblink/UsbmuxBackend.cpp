/*
 * Finds iOS devices through usbmuxd and turns a connection to each one into a link. The thread
 * holds one listening connection whose messages fill and empty the device map, and between
 * messages it opens a separate connection for each USB device that has no link and is due for an
 * attempt. Both kinds of connection use the same packet helpers: a dictionary becomes XML behind a
 * 16-byte header, and answers come back the same way. The map belongs to a single listening
 * session and is emptied when that session ends.
 */
#include <gd_usblink/UsbmuxBackend.h>

#include <gd_usblink/PropertyList.h>

#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace gd_usblink
{

namespace
{
    double nowMs()    { return juce::Time::getMillisecondCounterHiRes(); }

    std::unique_ptr<SocketStream> connectLocal (const juce::String& path)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const auto utf8 = path.toStdString();

        // The address must keep a zero byte after the path, which the zeroed structure supplies,
        // so a path as long as the array is refused as well. With Linux's 108-byte array the
        // longest path is 107 bytes.
        if (utf8.empty() || utf8.size() >= sizeof (address.sun_path))
            return {};

        std::memcpy (address.sun_path, utf8.data(), utf8.size());

        // Not blocking while it connects: a local socket whose queue of connections waiting to be accepted is full
        // (a service that no longer accepts) would hold a blocking connect for good, and with it every stop
        const auto fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);

        if (fd < 0)
            return {};

        // A full queue makes this fail at once instead of waiting. That counts as not reachable,
        // and the callers try again later.
        if (::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
        {
            ::close (fd);
            return {};
        }

        // Only the connect needed the flag. The other flags are read first so that clearing this
        // one leaves them as they were.
        if (const auto flags = ::fcntl (fd, F_GETFL, 0); flags < 0 || ::fcntl (fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        {
            ::close (fd);
            return {};
        }

        return std::make_unique<SocketStream> (fd);
    }

    // Written byte by byte, so the result doesn't depend on the machine's own byte order.
    void putLittleEndian (juce::uint8* p, juce::uint32 v)
    {
        p[0] = (juce::uint8) v;
        p[1] = (juce::uint8) (v >> 8);
        p[2] = (juce::uint8) (v >> 16);
        p[3] = (juce::uint8) (v >> 24);
    }

    juce::uint32 getLittleEndian (const juce::uint8* p)
    {
        // Each byte is widened before its shift: a plain byte would become a signed int, and 0x80
        // or more shifted by 24 would not fit in it.
        return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24);
    }

    // A missing member and one of another type both give an empty string, so callers need only
    // compare text.
    juce::String member (const juce::var& object, const char* name)
    {
        const auto& v = object.getProperty (name, {});
        return v.isString() ? v.toString() : juce::String();
    }

    bool isResult (const juce::var& message)
    {
        return message.getDynamicObject() != nullptr && member (message, "MessageType") == "Result";
    }
}

//==============================================================================
juce::String getUsbmuxdAddress()
{
    const auto text = juce::SystemStats::getEnvironmentVariable ("USBMUXD_SOCKET_ADDRESS", {});
    return text.isEmpty() ? juce::String (defaultUsbmuxdAddress) : text;
}

std::unique_ptr<SocketStream> connectToUsbmuxd()
{
    const auto address = getUsbmuxdAddress();

    if (address.startsWith ("UNIX:"))
        return connectLocal (address.substring (5));

    // The last colon separates the port, so a host that contains colons itself stays whole:
    // "::1:27015" gives "::1" and 27015.
    const auto colon = address.lastIndexOfChar (':');

    if (colon < 0)
        return {};

    const auto host = address.substring (0, colon);
    const auto portText = address.substring (colon + 1).initialSectionContainingOnly ("0123456789");
    // More than five digits can't be a port and might overflow the conversion, so they become 0,
    // which the range check refuses. Text after the digits is dropped: "27015x" gives 27015.
    const auto port = portText.isEmpty() || portText.length() > 5 ? 0 : portText.getIntValue();

    if (port < 1 || port > 65535)
        return {};

    auto socket = std::make_unique<juce::StreamingSocket>();

    if (! socket->connect (host, port, 1000))
        return {};

    return std::make_unique<SocketStream> (std::move (socket));
}

juce::var makeUsbmuxMessage (const juce::String& messageType)
{
    auto* object = new juce::DynamicObject();
    // The var takes a share in the object's ownership, so the raw pointer stays good for as long
    // as this var lives.
    const juce::var message (object);
    object->setProperty ("MessageType", messageType);
    object->setProperty ("ClientVersionString", "gd_usblink");
    object->setProperty ("ProgName", juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileNameWithoutExtension());
    object->setProperty ("kLibUSBMuxVersion", 3);
    return message;
}

juce::MemoryBlock encodeUsbmuxPacket (const juce::var& dictionary, juce::uint32 tag)
{
    const auto xml = plistToXml (dictionary).toStdString();
    juce::MemoryBlock packet (usbmuxHeaderBytes + xml.size());
    auto* p = static_cast<juce::uint8*> (packet.getData());
    // The length counts the header too: 500 bytes of XML give 516, sent as 04 02 00 00.
    putLittleEndian (p, (juce::uint32) packet.getSize());
    putLittleEndian (p + 4, 1);
    putLittleEndian (p + 8, usbmuxPlistMessageType);
    putLittleEndian (p + 12, tag);
    std::memcpy (p + usbmuxHeaderBytes, xml.data(), xml.size());
    return packet;
}

int readUsbmuxPacket (ByteStream& stream, int firstByteTimeoutMs, juce::var& value)
{
    juce::uint8 header[usbmuxHeaderBytes];
    // The first byte is read alone so that a time-out here has consumed nothing and the caller can
    // simply poll again. Once it has arrived, the rest of the header and then the payload each get
    // answerTimeoutMs. Running out there is an error, because the position in the stream is lost.
    const auto first = stream.read (header, 1, firstByteTimeoutMs);

    if (first <= 0)
        return first;

    if (stream.readExactly (header + 1, usbmuxHeaderBytes - 1, nowMs() + UsbmuxBackend::answerTimeoutMs) != 1)
        return -1;

    const auto length = getLittleEndian (header);

    // Checked before the allocation, so a bad length can't ask for gigabytes. The length includes
    // the header: 16 is a valid packet with no payload, and 1048576 is the longest accepted.
    if (length < (juce::uint32) usbmuxHeaderBytes || length - usbmuxHeaderBytes > usbmuxMaxPayloadBytes)
        return -1;

    juce::MemoryBlock payload (length - usbmuxHeaderBytes);

    if (payload.getSize() > 0
        && stream.readExactly (payload.getData(), payload.getSize(), nowMs() + UsbmuxBackend::answerTimeoutMs) != 1)
        return -1;

    // A packet of another type has still been read whole, so the stream stays in step and the call
    // succeeds with a void value.
    value = getLittleEndian (header + 8) == usbmuxPlistMessageType
          ? plistFromUtf8 (payload.getData(), payload.getSize())
          : juce::var();
    return 1;
}

juce::String usbmuxResultText (juce::int64 number)
{
    switch (number)
    {
        case 0:  return "OK";
        case 1:  return "bad command";
        case 2:  return "no such device";
        case 3:  return "connection refused (app not running?)";
        case 6:  return "bad protocol version";
        default: return "error " + juce::String (number);
    }
}

int usbmuxPortNumber (int port)
{
    // 17607 is 0x44C7, and swapping its bytes gives 0xC744, which is 51012. Bits above the lower
    // sixteen are dropped.
    return ((port & 0xFF) << 8) | ((port >> 8) & 0xFF);
}

//==============================================================================
UsbmuxBackend::UsbmuxBackend (BackendConfig c)
    : Backend ("usbmux", std::move (c))
{
}

UsbmuxBackend::~UsbmuxBackend()
{
    // Before the device map goes
    stop();
}

void UsbmuxBackend::run()
{
    while (! threadShouldExit())
    {
        auto stream = connectToUsbmuxd();

        if (stream == nullptr)
        {
            setStatusLines ({ notReachableText });
            wait (unreachableRetryMs);
            continue;
        }

        {
            // The inner scope ends this registration before the stream is closed and destroyed.
            const StreamInUse inUse (*this, *stream);
            listenSession (*stream);
        }

        stream->close();
        // What is known about the devices holds for one session only. usbmuxd reports the devices
        // already plugged in again after the next Listen.
        devices.clear();

        if (! threadShouldExit())
            wait (sessionRetryMs);
    }
}

void UsbmuxBackend::listenSession (ByteStream& stream)
{
    const auto listen = encodeUsbmuxPacket (makeUsbmuxMessage ("Listen"), usbmuxListenTag);

    if (! stream.writeAll (listen.getData(), listen.getSize()))
        return;

    juce::var reply;

    if (readUsbmuxPacket (stream, answerTimeoutMs, reply) != 1 || ! isResult (reply))
    {
        setStatusLines ({ "usbmuxd didn't answer Listen" });
        return;
    }

    const auto& number = reply.getProperty ("Number", {});

    if (! (number.isInt() || number.isInt64()) || (juce::int64) number != 0)
    {
        // A reply without a Number is shown as "error -1".
        setStatusLines ({ "usbmuxd refused Listen: " + usbmuxResultText (number.isVoid() ? -1 : (juce::int64) number) });
        return;
    }

    publishDeviceStatus ("usbmux: listening");

    while (! threadShouldExit())
    {
        juce::var message;
        // The short time-out lets the loop go round without messages, so that due connection
        // attempts and a request to stop are noticed.
        const auto result = readUsbmuxPacket (stream, sessionPollMs, message);

        if (result < 0)
        {
            setStatusLines ({ "usbmuxd connection lost" });
            return;
        }

        if (result == 1)
            handleMessage (message);

        // Entries are added and erased only in handleMessage, never during this loop, so the
        // reference given to connectDevice stays valid. An attempt holds up the whole loop, and
        // messages arriving meanwhile are read on later passes.
        for (auto& [id, device] : devices)
        {
            if (device.connectionType != "USB" || threadShouldExit())
                continue;

            // Links are looked up by serial number, not by id, so a device that comes back under a
            // new id while its link lives isn't connected a second time.
            if (config.isLinked != nullptr && config.isLinked ("usbmux", device.serialNumber))
                device.status = "connected";
            else if (nowMs() >= device.nextAttemptMs)
                connectDevice (device);
        }

        publishDeviceStatus ("usbmux: listening");
    }
}

void UsbmuxBackend::handleMessage (const juce::var& message)
{
    if (message.getDynamicObject() == nullptr)
        return;

    const auto type = member (message, "MessageType");
    const auto& idValue = message.getProperty ("DeviceID", {});

    if (! (idValue.isInt() || idValue.isInt64()))
        return;

    const auto deviceId = (juce::int64) idValue;

    if (type == "Attached")
    {
        const auto properties = message.getProperty ("Properties", {});
        UsbmuxDevice device;
        device.deviceId = deviceId;
        device.serialNumber = member (properties, "SerialNumber");
        device.connectionType = member (properties, "ConnectionType");
        device.status = device.connectionType == "USB" ? juce::String ("attached")
                                                       : "ignored (" + device.connectionType + ")";
        // A repeated attach replaces the entry, which also makes its next attempt immediate again.
        // Devices on other connection types are kept too, but only for the status lines.
        devices[deviceId] = device;
    }
    else if (type == "Detached")
    {
        devices.erase (deviceId);
    }
}

void UsbmuxBackend::connectDevice (UsbmuxDevice& device)
{
    // Set before the attempt, so that every way of failing is spaced out as well. The interval
    // runs from the start: an attempt begun at 10000 that waits 2000 ms for an answer is due again
    // as soon as it returns.
    device.nextAttemptMs = nowMs() + connectIntervalMs;
    auto stream = connectToUsbmuxd();

    if (stream == nullptr)
    {
        device.status = "usbmuxd not reachable";
        return;
    }

    auto request = makeUsbmuxMessage ("Connect");
    request.getDynamicObject()->setProperty ("DeviceID", device.deviceId);
    request.getDynamicObject()->setProperty ("PortNumber", usbmuxPortNumber (config.port));
    const auto packet = encodeUsbmuxPacket (request, usbmuxConnectTag);
    juce::var reply;
    bool answered;

    {
        // The registration refers to the stream, so it ends before the stream is closed or handed
        // to a link. The answer is read only if the whole request was written.
        const StreamInUse inUse (*this, *stream);
        answered = stream->writeAll (packet.getData(), packet.getSize()) && readUsbmuxPacket (*stream, answerTimeoutMs, reply) == 1;
    }

    if (! answered)
    {
        device.status = "Connect: no answer from usbmuxd";
        stream->close();
        return;
    }

    // Only an explicit Result 0 makes the connection a tunnel; anything else would run a link over a socket that
    // still speaks usbmuxd's protocol
    const auto& number = reply.getProperty ("Number", {});

    if (! isResult (reply) || ! (number.isInt() || number.isInt64()))
    {
        device.status = "Connect: unexpected answer from usbmuxd";
        stream->close();
        return;
    }

    if ((juce::int64) number != 0)
    {
        device.status = usbmuxResultText ((juce::int64) number);
        stream->close();
        return;
    }

    device.status = "connected";
    // Ownership of the stream moves to the link here, and the local pointer is empty afterwards.
    // The failure paths above close the stream themselves.
    auto link = Link::create (std::shared_ptr<ByteStream> (std::move (stream)), "usbmux", device.serialNumber,
                              config.localHello, config.options, nullptr);

    if (config.onLink != nullptr)
        config.onLink (std::move (link));
    else
        link->close();
}

void UsbmuxBackend::publishDeviceStatus (const juce::String& header)
{
    juce::StringArray lines { header };

    // The map is sorted by id, so the devices keep their order from one update to the next.
    for (auto& [id, device] : devices)
        lines.add ("  iOS device " + device.serialNumber + " (#" + juce::String (device.deviceId) + "): " + device.status);

    if (devices.empty())
        lines.add ("  no iOS device plugged in");

    setStatusLines (std::move (lines));
}

} // namespace gd_usblink
