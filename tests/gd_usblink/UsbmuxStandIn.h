/*
 * Plays the service's side of the socket for tests, with packets made of a 16-byte little-endian
 * header and an XML property list. Free functions build the packets that are sent, and readPacket
 * takes apart those received. The class's own thread accepts connections and gives each a thread
 * that runs serve, which reads one request, records it and branches on its MessageType. These
 * threads share the recorded requests, the app's frames and the count of answered Connects under
 * one lock. The sendConnectReply hook is read without it, so it has to be set before a client
 * connects.
 */
#pragma once

// A stand-in for usbmuxd on a local socket, speaking its packets as a device service would: it answers Listen,
// reports devices, answers each Connect from a script and, on a Connect it accepts, becomes the companion app at
// the far end of the tunnel. Requests are read with the framework's XML parser, not the product's codec.

#include "RawDevice.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <sys/un.h>

namespace usblink_test
{

// One packet as it was read: the four header words, then what the XML held. length counts the 16
// header bytes, so xmlBytes is length less 16.
struct UsbmuxRequest
{
    juce::uint32 length = 0, version = 0, type = 0, tag = 0;
    size_t xmlBytes = 0;
    // Keeps the top-level keys in document order, repeats included, while values holds one text
    // for each key.
    juce::StringArray keys;
    juce::StringPairArray values;
    // Taken once the header is in and before the body is read, on the clock of
    // getMillisecondCounterHiRes.
    double timeMs = 0.0;
};

// dictBody goes into the XML as it stands, so it must already be well formed and escaped.
inline Bytes usbmuxPacket (const juce::String& dictBody, juce::uint32 type = 8, juce::uint32 tag = 0)
{
    const auto xml = bytesOf ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n"
                              + dictBody + "</dict>\n</plist>\n");
    Bytes packet;
    // Writes the low byte first: a packet of 316 bytes, 0x13C, starts 3C 01 00 00. The frames
    // inside the tunnel have their length the other way round.
    const auto put = [&] (juce::uint32 v) { for (int i = 0; i < 4; ++i) packet.push_back ((juce::uint8) (v >> (8 * i))); };
    put ((juce::uint32) (16 + xml.size()));
    put (1);
    put (type);
    put (tag);
    packet.insert (packet.end(), xml.begin(), xml.end());
    return packet;
}

inline Bytes resultPacket (int number)
{
    return usbmuxPacket ("\t<key>MessageType</key>\n\t<string>Result</string>\n\t<key>Number</key>\n\t<integer>"
                         + juce::String (number) + "</integer>\n");
}

// The id is written twice, beside Properties and inside it. The serial and the connection type are
// not escaped, so they must hold no XML special characters.
inline Bytes attachedPacket (juce::int64 id, const juce::String& serial, const juce::String& connectionType)
{
    return usbmuxPacket ("<key>MessageType</key><string>Attached</string><key>DeviceID</key><integer>" + juce::String (id)
                         + "</integer><key>Properties</key><dict><key>ConnectionType</key><string>" + connectionType
                         + "</string><key>DeviceID</key><integer>" + juce::String (id)
                         + "</integer><key>SerialNumber</key><string>" + serial + "</string></dict>");
}

inline Bytes detachedPacket (juce::int64 id)
{
    return usbmuxPacket ("<key>MessageType</key><string>Detached</string><key>DeviceID</key><integer>" + juce::String (id) + "</integer>");
}

// The constructor opens the socket and starts the thread, and the destructor ends both, so the
// object must outlive the client's use of its address.
class UsbmuxStandIn : private juce::Thread
{
public:
    /** listenEvents go out right after the Listen result; connectReplies answer the Connects in turn (the last
        one repeats); an empty reply accepts the Connect with Result 0 and becomes the app. */
    UsbmuxStandIn (std::vector<Bytes> events, std::vector<Bytes> replies)
        : juce::Thread ("usbmux stand-in"), listenEvents (std::move (events)), connectReplies (std::move (replies))
    {
        path = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("usbmux-" + juce::String (getpid()) + "-" + juce::String (juce::Random().nextInt (1000000)))
                   .getFullPathName();
        listener = ::socket (AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // The copy stops one byte short of the field, and the zeroed struct supplies the
        // terminator. The path must fit in that space to match what getAddress gives out.
        std::strncpy (address.sun_path, path.toRawUTF8(), sizeof (address.sun_path) - 1);
        ::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address));
        ::listen (listener, 8);
        // Comes last, as run polls the listener at once. A client may connect as soon as the
        // constructor returns, since the listening socket queues it until it is accepted.
        startThread();
    }

    ~UsbmuxStandIn() override
    {
        // The order matters: the flag tells all loops to end, the shutdown wakes the accept loop's
        // poll, and stopThread waits while run joins its sessions. Only then is the descriptor
        // closed, when no thread uses it.
        signalThreadShouldExit();
        ::shutdown (listener, SHUT_RDWR);
        stopThread (4000);
        ::close (listener);
        ::unlink (path.toRawUTF8());
    }

    juce::String getAddress() const     { return "UNIX:" + path; }

    std::vector<UsbmuxRequest> getRequests()
    {
        // Returns a copy, so the caller can look through it while sessions go on adding requests.
        const std::lock_guard<std::mutex> hold (lock);
        return requests;
    }

    /** Frames the app end of the tunnel received, in order. */
    std::vector<WireFrame> getAppFrames()
    {
        const std::lock_guard<std::mutex> hold (lock);
        return appFrames;
    }

    // Counts accepted connections, including those that close without sending a whole request.
    std::atomic<int> connections { 0 };

    /** When set, sends each scripted Connect reply in its stead (on the session's thread). */
    std::function<void (int fd, const Bytes& reply)> sendConnectReply;

private:
    void run() override
    {
        std::vector<std::unique_ptr<std::thread>> sessions;

        while (! threadShouldExit())
        {
            pollfd p { listener, POLLIN, 0 };

            // The 50 ms limit brings the loop back to its exit check when nobody connects.
            if (::poll (&p, 1, 50) <= 0)
                continue;

            const auto fd = ::accept (listener, nullptr, nullptr);

            if (fd < 0)
                continue;

            ++connections;
            // fd is captured by value, because each pass of the loop has its own and the session
            // outlives the pass.
            sessions.push_back (std::make_unique<std::thread> ([this, fd] { serve (fd); }));
        }

        // Each thread has to be joined before its object is destroyed, or std::terminate ends the
        // test program.
        for (auto& s : sessions)
            s->join();
    }

    bool readPacket (int fd, UsbmuxRequest& request)
    {
        juce::uint8 header[16];

        if (! readExactly (fd, header, 16))
            return false;

        const auto word = [&] (int i) { return (juce::uint32) header[i] | ((juce::uint32) header[i + 1] << 8)
                                             | ((juce::uint32) header[i + 2] << 16) | ((juce::uint32) header[i + 3] << 24); };
        request.length = word (0);
        request.version = word (4);
        request.type = word (8);
        request.tag = word (12);
        request.timeMs = juce::Time::getMillisecondCounterHiRes();

        // Checked before the subtraction below, which would wrap round for a length under 16. The
        // upper limit of 1 MiB bounds the buffer.
        if (request.length < 16 || request.length > 1 << 20)
            return false;

        std::vector<char> xml (request.length - 16);

        if (! readExactly (fd, xml.data(), xml.size()))
            return false;

        request.xmlBytes = xml.size();
        juce::XmlDocument document (juce::String::fromUTF8 (xml.data(), (int) xml.size()));

        // In a property list a key and its value are neighbours, not parent and child, so each key
        // is paired with the element after it. A nested dict gives only its joined text.
        if (auto root = document.getDocumentElement())
            if (auto* dict = root->getChildByName ("dict"))
                for (auto* child : dict->getChildIterator())
                    if (child->hasTagName ("key"))
                        if (auto* value = child->getNextElement())
                        {
                            request.keys.add (child->getAllSubText());
                            request.values.set (child->getAllSubText(), value->getAllSubText());
                        }

        return true;
    }

    // Waits as long as the peer stays connected, but looks at the exit flag at least every 50 ms.
    // A size of 0 succeeds at once, as for a packet with no body.
    bool readExactly (int fd, void* buffer, size_t size)
    {
        auto* b = static_cast<char*> (buffer);

        while (size > 0)
        {
            pollfd p { fd, POLLIN, 0 };

            if (threadShouldExit())
                return false;

            if (::poll (&p, 1, 50) <= 0)
                continue;

            const auto n = ::recv (fd, b, size, 0);

            if (n <= 0)
                return false;

            b += n;
            size -= (size_t) n;
        }

        return true;
    }

    // With MSG_NOSIGNAL, a peer that has hung up causes an error and not a SIGPIPE, which would
    // end the test program.
    void send (int fd, const Bytes& bytes)
    {
        ::send (fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    void serve (int fd)
    {
        UsbmuxRequest request;

        if (readPacket (fd, request))
        {
            {
                // Recorded before anything is sent back, so a test that has seen the answer also
                // finds the request.
                const std::lock_guard<std::mutex> hold (lock);
                requests.push_back (request);
            }

            if (request.values["MessageType"] == "Listen")
            {
                send (fd, resultPacket (0));

                for (auto& e : listenEvents)
                    send (fd, e);

                // The session stays open until the test ends
                char c;
                while (! threadShouldExit() && readExactly (fd, &c, 1)) {}
            }
            else if (request.values["MessageType"] == "Connect")
            {
                Bytes reply;

                {
                    const std::lock_guard<std::mutex> hold (lock);
                    // With two replies the indexes run 0, 1, 1, 1. The count is shared by all
                    // sessions, and the list needs at least one entry.
                    reply = connectReplies[juce::jmin (connectsAnswered++, connectReplies.size() - 1)];
                }

                // An empty reply never reaches the hook; it goes on to actAsApp.
                if (! reply.empty() && sendConnectReply != nullptr)
                    sendConnectReply (fd, reply);
                else if (! reply.empty())
                    send (fd, reply);
                else
                    actAsApp (fd);
            }
        }

        ::close (fd);
    }

    void actAsApp (int fd)
    {
        // The Result must come first, because from there on the same socket carries link frames.
        // Both may reach the client in a single read.
        send (fd, resultPacket (0));
        send (fd, frameBytes (1, bytesOf (R"({"name":"tablet","platform":"x","app":"Fingerloom","appVersion":"2.0","protocol":1})")));

        Bytes buffer;

        while (! threadShouldExit())
        {
            char chunk[4096];
            pollfd p { fd, POLLIN, 0 };

            if (::poll (&p, 1, 50) <= 0)
                continue;

            const auto n = ::recv (fd, chunk, sizeof (chunk), 0);

            if (n <= 0)
                break;

            buffer.insert (buffer.end(), chunk, chunk + n);

            while (buffer.size() >= 7)
            {
                const auto length = ((juce::uint32) buffer[2] << 24) | ((juce::uint32) buffer[3] << 16) | ((juce::uint32) buffer[4] << 8) | buffer[5];

                // The length counts the kind byte and the payload but not the six bytes before
                // them: the 82-byte hello has length 83 and fills 89. A frame not yet whole waits
                // for the next read.
                if (buffer.size() < length + 6)
                    break;

                // Every kind is kept, pings and fillers too, unlike RawDevice::readFrame, which
                // drops fillers.
                const std::lock_guard<std::mutex> hold (lock);
                appFrames.push_back ({ buffer[6], Bytes (buffer.begin() + 7, buffer.begin() + 6 + (long) length) });
                buffer.erase (buffer.begin(), buffer.begin() + 6 + (long) length);
            }
        }
    }

    juce::String path;
    int listener = -1;
    std::vector<Bytes> listenEvents, connectReplies;
    size_t connectsAnswered = 0;
    // Guards requests, appFrames and connectsAnswered. The two scripted lists do not change after
    // construction.
    std::mutex lock;
    std::vector<UsbmuxRequest> requests;
    std::vector<WireFrame> appFrames;
};

} // namespace usblink_test
