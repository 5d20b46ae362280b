// The usbmuxd backend against a stand-in on a local socket, and the property-list codec.

#include "UsbmuxStandIn.h"

#include <gd_usblink/Host.h>
#include <gd_usblink/PropertyList.h>
#include <gd_usblink/UsbmuxBackend.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace gd_usblink;
using namespace usblink_test;

namespace
{
    // Sets the environment variable for its own lifetime, so it must be declared before the host
    // starts and go out of scope after it. The variable belongs to the whole process, and the
    // destructor unsets it rather than putting an earlier value back, so two of these must not
    // overlap.
    struct ScopedUsbmuxAddress
    {
        explicit ScopedUsbmuxAddress (const juce::String& address)   { ::setenv ("USBMUXD_SOCKET_ADDRESS", address.toRawUTF8(), 1); }
        ~ScopedUsbmuxAddress()                                       { ::unsetenv ("USBMUXD_SOCKET_ADDRESS"); }
    };

    // Loopback TCP is off so that the status lines and links a test sees come from the usbmux
    // backend alone. The port is the one that the Connect requests must carry with its bytes
    // swapped.
    HostSettings usbmuxOnly()
    {
        HostSettings settings;
        settings.localHello = { "studio", "Linux", "GLIMMERDOVE", "0.8.3" };
        settings.port = 17607;
        settings.useUsbmux = true;
        settings.useLoopbackTcp = false;
        settings.linkOptions = { 250, 3000, 0 };
        return settings;
    }

    // Both linkAdded and get take the lock, and get returns a copy, so the test thread can poll
    // while the host adds links from another thread.
    struct Links : Host::Listener
    {
        // Keeps only the text "kind id", such as "usbmux SERIAL-A", so the list doesn't hold the
        // link itself alive.
        void linkAdded (std::shared_ptr<Link> link) override    { const std::lock_guard<std::mutex> h (lock); added.push_back (link->info().kind + " " + link->info().id); }
        void linkRemoved (std::shared_ptr<Link>) override       {}
        std::vector<juce::String> get()                         { const std::lock_guard<std::mutex> h (lock); return added; }
        std::mutex lock;
        std::vector<juce::String> added;
    };

}

//==============================================================================
TEST (Usbmux, listensThenConnectsUsbDevicesUntilTheAppAnswers)
{
    // Device 7 attaches twice and detaches once: the repeat must not make a second entry, or one
    // would be left after the detach. The first Connect is answered with result 3, a refusal;
    // after the second, empty entry the test expects a link.
    UsbmuxStandIn usbmuxd ({ attachedPacket (5, "SERIAL-A", "USB"), attachedPacket (6, "SERIAL-B", "Network"),
                             attachedPacket (7, "SERIAL-C", "Network"), attachedPacket (7, "SERIAL-C", "Network"),
                             detachedPacket (7) },
                           { resultPacket (3), Bytes() });
    ScopedUsbmuxAddress address (usbmuxd.getAddress());
    Links links;
    Host host (usbmuxOnly());
    host.setListener (&links);
    host.start();

    // The whole list is compared, so a leftover line for SERIAL-C would fail the test as well as a
    // wrong text.
    const juce::StringArray refused { "usbmux: listening",
                                      "  iOS device SERIAL-A (#5): connection refused (app not running?)",
                                      "  iOS device SERIAL-B (#6): ignored (Network)" };
    EXPECT_TRUE (waitUntil ([&] { return host.getStatusLines() == refused; }, 3000)) << host.getStatusLines().joinIntoString ("\n");
    EXPECT_TRUE (waitUntil ([&] { return links.get().size() == 1; }, 3000));
    EXPECT_EQ (links.get(), (std::vector<juce::String> { "usbmux SERIAL-A" }));
    // Index 1 is the first device, below the summary line. The status is waited for separately
    // from the link, as the two need not change at the same moment.
    EXPECT_TRUE (waitUntil ([&] { return host.getStatusLines()[1] == "  iOS device SERIAL-A (#5): connected"; }, 2000));

    const auto requests = usbmuxd.getRequests();
    // One Listen, the refused Connect and the accepted one. This has to be an ASSERT because the
    // checks below index up to requests[2].
    ASSERT_EQ (requests.size(), 3u);

    const auto& listen = requests[0];
    // The length field counts the 16-byte header too: four 32-bit words for length, version, type
    // and tag.
    EXPECT_EQ (listen.length, 16 + listen.xmlBytes);
    EXPECT_EQ (listen.version, 1u);
    EXPECT_EQ (listen.type, 8u);
    EXPECT_EQ (listen.tag, 1u);
    EXPECT_EQ (listen.keys, (juce::StringArray { "MessageType", "ClientVersionString", "ProgName", "kLibUSBMuxVersion" }));
    EXPECT_EQ (listen.values["MessageType"], "Listen");
    EXPECT_EQ (listen.values["ClientVersionString"], "gd_usblink");
    EXPECT_EQ (listen.values["ProgName"], "gd_usblink_tests");
    EXPECT_EQ (listen.values["kLibUSBMuxVersion"], "3");

    for (size_t i = 1; i < 3; ++i)
    {
        // The tag is 2 on both attempts: it does not count up with each retry.
        EXPECT_EQ (requests[i].tag, 2u);
        EXPECT_EQ (requests[i].keys, (juce::StringArray { "MessageType", "ClientVersionString", "ProgName", "kLibUSBMuxVersion", "DeviceID", "PortNumber" }));
        EXPECT_EQ (requests[i].values["MessageType"], "Connect");
        EXPECT_EQ (requests[i].values["DeviceID"], "5");
        // The port goes out with its two bytes swapped: 17607 is 0x44C7, which becomes 0xC744, or
        // 51012.
        EXPECT_EQ (requests[i].values["PortNumber"], "51012");
    }

    // One attempt a second per device
    EXPECT_GE (requests[2].timeMs - requests[1].timeMs, 990.0);

    // The link runs over the tunnel: the app hears the bridge's hello first
    EXPECT_TRUE (waitUntil ([&] { return ! usbmuxd.getAppFrames().empty(); }, 2000));
    EXPECT_EQ (usbmuxd.getAppFrames().front().kind, 1);

    host.stop();
}

// Anything but a clear success must show up in the device's status line and must not produce a
// link.
TEST (Usbmux, countsAConnectOnlyWhenItIsAResultWithAnExplicitZero)
{
    struct Case { const char* name; Bytes reply; juce::String status; };

    // In the first case a missing Number must not be read as 0, which would mean success. The
    // second and third do hold a 0, but in the wrong message type and in the wrong kind of packet.
    // The last two are proper refusals, one with a known code and one without.
    const std::vector<Case> cases {
        { "Result without Number", usbmuxPacket ("<key>MessageType</key><string>Result</string>"), "Connect: unexpected answer from usbmuxd" },
        { "Number 0 in another message", usbmuxPacket ("<key>MessageType</key><string>Attached</string><key>Number</key><integer>0</integer>"), "Connect: unexpected answer from usbmuxd" },
        { "a packet that is no property list", usbmuxPacket ("<key>MessageType</key><string>Result</string><key>Number</key><integer>0</integer>", 7), "Connect: unexpected answer from usbmuxd" },
        { "Number 6", resultPacket (6), "bad protocol version" },
        { "Number 42", resultPacket (42), "error 42" },
    };

    for (const auto& c : cases)
    {
        UsbmuxStandIn usbmuxd ({ attachedPacket (9, "S9", "USB") }, { c.reply });
        ScopedUsbmuxAddress address (usbmuxd.getAddress());
        Links links;
        Host host (usbmuxOnly());
        host.setListener (&links);
        host.start();

        // Index 1 may not exist yet on the first polls; StringArray then gives an empty string, so
        // the wait simply goes on.
        EXPECT_TRUE (waitUntil ([&] { return host.getStatusLines()[1] == "  iOS device S9 (#9): " + c.status; }, 3000))
            << c.name << ": " << host.getStatusLines().joinIntoString ("\n");
        host.stop();
        // Looked at after the stop, so that a link added at any time during the run would be seen.
        EXPECT_TRUE (links.get().empty()) << c.name;
    }
}

// The two detach ids are picked to hit a listed device if they were cut to 32 bits: 4294967296 is
// 2^32 and would become 0, and -1294967296 would become 3000000000.
TEST (Usbmux, keepsEachDeviceIdWholeBeyondThirtyOneBits)
{
    // usbmuxd numbers its devices with unsigned 32-bit ids; a detach of an id that no device has touches none
    UsbmuxStandIn usbmuxd ({ attachedPacket (0, "ZERO", "USB"), attachedPacket (3000000000LL, "HIGH", "USB"),
                             detachedPacket (4294967296LL), detachedPacket (-1294967296LL),
                             attachedPacket (4000000000LL, "LAST", "Network") },
                           { resultPacket (3) });
    ScopedUsbmuxAddress address (usbmuxd.getAddress());
    Host host (usbmuxOnly());
    host.start();

    // Both large ids are above 2147483647, so a signed 32-bit id would print them as negative
    // numbers.
    const juce::StringArray listed { "usbmux: listening",
                                     "  iOS device ZERO (#0): connection refused (app not running?)",
                                     "  iOS device HIGH (#3000000000): connection refused (app not running?)",
                                     "  iOS device LAST (#4000000000): ignored (Network)" };
    // The last event is in once its device is listed
    EXPECT_TRUE (waitUntil ([&] { return host.getStatusLines().size() == 4 && host.getStatusLines()[3].contains ("LAST"); }, 3000))
        << host.getStatusLines().joinIntoString ("\n");
    // The stray detaches were sent before LAST, so its arrival means they have been dealt with and
    // ZERO and HIGH should still be here.
    EXPECT_EQ (host.getStatusLines().joinIntoString ("\n"), listed.joinIntoString ("\n"));
    host.stop();

    juce::StringArray connected;

    // A refused device is tried again and again, so the ids are gathered without repeats. The host
    // has stopped by now, so it adds no more requests.
    for (const auto& request : usbmuxd.getRequests())
        if (request.values["MessageType"] == "Connect")
            connected.addIfNotAlreadyThere (request.values["DeviceID"]);

    // LAST is missing because a device on the network is listed but not connected to.
    EXPECT_EQ (connected.joinIntoString (" "), "0 3000000000");
}

TEST (Usbmux, reportsAnUnreachableServiceAndTheLastDeviceGone)
{
    {
        // The inner scope ends before the second address is set; otherwise this object's
        // destructor would unset the variable that the second host needs.
        ScopedUsbmuxAddress address ("UNIX:/nonexistent/usbmuxd");
        Host host (usbmuxOnly());
        host.start();
        EXPECT_TRUE (waitUntil ([&] { return host.getStatusLines() == juce::StringArray { UsbmuxBackend::notReachableText }; }, 2000));
    }

    // The detach may come before or after a first Connect, so a refusal stands ready for that
    // case. Either way the list must end up empty.
    UsbmuxStandIn usbmuxd ({ attachedPacket (3, "GONE", "USB"), detachedPacket (3) }, { resultPacket (3) });
    ScopedUsbmuxAddress address (usbmuxd.getAddress());
    Host host (usbmuxOnly());
    host.start();
    EXPECT_TRUE (waitUntil ([&] { return host.getStatusLines() == juce::StringArray { "usbmux: listening", "  no iOS device plugged in" }; }, 3000))
        << host.getStatusLines().joinIntoString ("\n");
}

TEST (Usbmux, swapsThePortBytesAndNamesResults)
{
    EXPECT_EQ (usbmuxPortNumber (17607), 51012);
    // Hex shows the swap directly: the bytes 12 34 become 34 12.
    EXPECT_EQ (usbmuxPortNumber (0x1234), 0x3412);
    EXPECT_EQ (usbmuxResultText (0), "OK");
    EXPECT_EQ (usbmuxResultText (1), "bad command");
    EXPECT_EQ (usbmuxResultText (2), "no such device");
    EXPECT_EQ (usbmuxResultText (3), "connection refused (app not running?)");
    EXPECT_EQ (usbmuxResultText (6), "bad protocol version");
    // A code without a text of its own is shown as its number, negative ones included.
    EXPECT_EQ (usbmuxResultText (-5), "error -5");
}

//==============================================================================
TEST (PropertyList, decodesEachElementAsUsbmuxdWritesIt)
{
    // Wraps one element in a complete document, so that each case goes through the same entry
    // point as a real one.
    const auto decode = [] (const juce::String& element)
    {
        return plistFromXml ("<?xml version=\"1.0\"?><plist version=\"1.0\">" + element + "</plist>");
    };

    // Space and line breaks around the text are dropped, for strings as well as for numbers.
    EXPECT_EQ (decode ("<string>  padded \n</string>").toString(), "padded");
    EXPECT_EQ ((juce::int64) decode ("<integer> -42 </integer>"), -42);
    // This is 2^33, which would come out as 0 if only its low 32 bits were kept.
    EXPECT_EQ ((juce::int64) decode ("<integer>8589934592</integer>"), 8589934592LL);
    EXPECT_DOUBLE_EQ ((double) decode ("<real>2.5</real>"), 2.5);
    EXPECT_DOUBLE_EQ ((double) decode ("<real> -1.5e3 </real>"), -1500.0);
    // An exponent of more digits than the framework's reader can add up (its 32-bit sum overflowed) reads as no
    // number, as it does in received JSON
    EXPECT_EQ ((double) decode ("<real>1e12345678901</real>"), 0.0);
    EXPECT_TRUE ((bool) decode ("<true/>"));
    // Checks the type, not the value: an element that wasn't understood would be void, and that
    // converts to false too.
    EXPECT_TRUE (decode ("<false/>").isBool());
    // A date is not among the types the reader converts, so it gives void rather than a string.
    EXPECT_TRUE (decode ("<date>2020</date>").isVoid());

    // The line breaks and tabs inside the base64 text must be skipped: AAEC holds the bytes 0 1 2
    // and AwQF holds 3 4 5.
    const auto data = decode ("<data>\n\tAAEC\n\tAwQF\n</data>");
    ASSERT_NE (data.getBinaryData(), nullptr);
    // The size is given because the data begins with a zero byte.
    EXPECT_EQ (*data.getBinaryData(), juce::MemoryBlock ("\0\1\2\3\4\5", 6));

    // A value with no key before it is dropped, and a second value after the same key replaces the
    // first, so one entry, a = 2, remains.
    const auto dict = decode ("<dict><string>orphan</string><key>a</key><integer>1</integer><integer>2</integer></dict>");
    ASSERT_NE (dict.getDynamicObject(), nullptr);
    EXPECT_EQ (dict.getDynamicObject()->getProperties().size(), 1);
    EXPECT_EQ ((int) dict["a"], 2);

    // A wrong root, a root with nothing in it and text that isn't XML all give void, which callers
    // can test for.
    EXPECT_TRUE (plistFromXml ("<notplist><string>x</string></notplist>").isVoid());
    EXPECT_TRUE (plistFromXml ("<plist version=\"1.0\"></plist>").isVoid());
    EXPECT_TRUE (plistFromXml ("not xml").isVoid());

    // A device's text that ends inside a character reference: the framework's reader went past its end
    for (const char* cut : { "<plist><string>&#x", "<4>4&#&#x", "<plist><string>&#X4f", "<plist a=\"&#x12345678" })
    {
        EXPECT_TRUE (plistFromXml (cut).isVoid()) << cut;
        // The same text through the entry point that takes raw bytes, with a length that leaves
        // out the terminating zero.
        EXPECT_TRUE (plistFromUtf8 (cut, std::strlen (cut)).isVoid()) << cut;
    }
    // The tags here are balanced, so the depth of 5000 is the only reason to refuse the document.
    EXPECT_TRUE (decode (juce::String::repeatedString ("<array>", 5000) + juce::String::repeatedString ("</array>", 5000)).isVoid());
}

TEST (PropertyList, writesWhatItReadsBack)
{
    // Nothing owns this object until it is wrapped in a var and set as "Properties" below.
    auto* inner = new juce::DynamicObject();
    // Holds the characters that XML must escape. The empty string next to it has to come back as
    // an entry, not vanish.
    inner->setProperty ("SerialNumber", "00008030-0012 <&>");
    inner->setProperty ("Empty", "");

    juce::Array<juce::var> items { 1, "two", true, juce::var (juce::Array<juce::var> { 3, 4 }) };

    auto* top = new juce::DynamicObject();
    // The var takes a counted reference, so top stays valid for as long as value lives and can be
    // filled in through the raw pointer.
    const juce::var value (top);
    top->setProperty ("MessageType", "Attached");
    top->setProperty ("DeviceID", 12);
    top->setProperty ("Big", (juce::int64) -1234567890123LL);
    // 0.1 has no exact binary form, so the writer must put out enough digits to give back the same
    // double.
    top->setProperty ("Ratio", 0.1);
    top->setProperty ("Plugged", true);
    top->setProperty ("Unplugged", false);
    top->setProperty ("Items", items);
    top->setProperty ("Properties", juce::var (inner));
    // A zero byte in the middle shows that the size is used, not a terminator.
    top->setProperty ("Blob", juce::MemoryBlock ("\xff\0\x10", 3));

    const auto xml = plistToXml (value);
    EXPECT_TRUE (xml.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\""));
    EXPECT_TRUE (xml.contains ("\r\n  <dict>\r\n    <key>MessageType</key>")) << xml;

    const auto back = plistFromXml (xml);
    // The JSON text compares the two trees in one go, nested items included; the checks after it
    // look at the type or exact value of single entries.
    EXPECT_EQ (juce::JSON::toString (back), juce::JSON::toString (value));
    EXPECT_EQ (back["Blob"].getBinaryData()->getSize(), 3u);
    EXPECT_TRUE (back["Unplugged"].isBool());
    EXPECT_EQ ((juce::int64) back["Big"], -1234567890123LL);
    EXPECT_EQ ((double) back["Ratio"], 0.1);
}

//==============================================================================
namespace
{
    // Documents (under usbmuxd's packet limit) whose nesting the parser would follow past any stack: elements closed only inside quotes, and an
    // entity of the document's own that holds itself
    const juce::String selfHoldingEntity = "<?xml version=\"1.0\"?><!DOCTYPE plist [ <!ENTITY a \"b\"> <!ENTITY c \"d\"> "
                                           "<!ENTITY e \"<x>&e;</x>\">]><plist version=\"1.0\"><dict><key>MessageType</key>"
                                           "<string>&e;</string></dict></plist>";

    // Each repeat opens an element that is not closed, though the mark inside its quotes makes it
    // look so to a scan that ignores quotes. With a 10-character element, 90000 repeats make about
    // 900,000 characters.
    juce::String nestedInQuotes (const juce::String& element)
    {
        return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>MessageType</key><string>Attached</string>"
               "<key>Properties</key>" + juce::String::repeatedString (element, 90000) + "</dict></plist>";
    }

    // Builds the packet by hand around any text, so that a test can send a document the normal
    // helpers would not write.
    Bytes packetOf (const juce::String& xml)
    {
        const auto text = bytesOf (xml);
        Bytes packet;
        // Writes the low byte first: 300, or 0x12C, goes out as 2C 01 00 00.
        const auto put = [&] (juce::uint32 v) { for (int i = 0; i < 4; ++i) packet.push_back ((juce::uint8) (v >> (8 * i))); };
        // The length includes these four words. Version 1 and type 8 match what the backend's own
        // Listen carries, while the tag is 0, not the 1 or 2 of its requests.
        put ((juce::uint32) (16 + text.size()));
        put (1);
        put (8);
        put (0);
        packet.insert (packet.end(), text.begin(), text.end());
        return packet;
    }
}

TEST (PropertyList, readsNoDocumentThatNestsDeeperThanItsTagsShow)
{
    struct Case { const char* name; juce::String text; };

    const std::vector<Case> hostile {
        { "a self-closing mark inside a quoted attribute", nestedInQuotes ("<a x=\"/>\">") },
        { "a closing tag inside a quoted attribute", nestedInQuotes ("<a x='</'>") },
        { "an entity of the document's own that holds itself", selfHoldingEntity },
    };

    // A void result is the pass here; a parser that followed the nesting would run out of stack
    // and take the test program down with it.
    for (const auto& c : hostile)
        EXPECT_TRUE (plistFromXml (c.text).isVoid()) << c.name;

    // What usbmuxd and our own writer put in a document still reads: the root's attribute in either quotes,
    // quotes in text, the character entities, empty elements
    const auto plain = plistFromXml ("<?xml version='1.0' encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                     "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version='1.0'><dict>"
                                     "<key>Name</key><string>Jo's \"pad\" &amp; &lt;&#62;&#x41;&QUOT;</string>"
                                     "<key>On</key><true/><key>Items</key><array/></dict></plist>");
    ASSERT_NE (plain.getDynamicObject(), nullptr);
    // Covers a decimal reference (62 is >), a hexadecimal one (41 is A) and an entity name in
    // capitals.
    EXPECT_EQ (plain["Name"].toString(), "Jo's \"pad\" & <>A\"");
    EXPECT_TRUE ((bool) plain["On"]);
    // An empty element still has its type: an array with no items, not void.
    EXPECT_TRUE (plain["Items"].isArray());

    auto* object = new juce::DynamicObject();
    const juce::var written (object);
    // Holds the pattern refused above, but as a value. The writer escapes it, so it is plain text
    // to the reader and must survive the round trip.
    object->setProperty ("SerialNumber", "<a x=\"/>\"> &e; 'q'");
    EXPECT_EQ (juce::JSON::toString (plistFromXml (plistToXml (written))), juce::JSON::toString (written));
}

// The two documents come ahead of a normal attach on the same session, so AFTER can be listed only
// if the backend skips them and reads on.
TEST (Usbmux, goesOnListeningAfterAnEventThatNestsWithoutEnd)
{
    UsbmuxStandIn usbmuxd ({ packetOf (nestedInQuotes ("<a x=\"/>\">")), packetOf (selfHoldingEntity),
                             attachedPacket (4, "AFTER", "USB") },
                           { resultPacket (3) });
    ScopedUsbmuxAddress address (usbmuxd.getAddress());
    Host host (usbmuxOnly());
    host.start();

    EXPECT_TRUE (waitUntil ([&] { return host.getStatusLines().contains ("  iOS device AFTER (#4): connection refused (app not running?)"); }, 5000))
        << host.getStatusLines().joinIntoString ("\n");
    const auto requests = usbmuxd.getRequests();
    // A second Listen would mean that the backend had dropped its session and opened a new one,
    // which the status line alone would not show.
    EXPECT_EQ (std::count_if (requests.begin(), requests.end(), [] (auto& r) { return r.values["MessageType"] == "Listen"; }), 1)
        << "the Listen session was lost";
    host.stop();
}

TEST (Usbmux, stopsAtOnceWhileUsbmuxdTricklesAnAnswer)
{
    // The Connect's answer comes a byte, then the rest of the header, then nothing: each part just in time for
    // the wait it ends
    std::atomic<bool> testEnded { false };
    const auto pause = [&] (int ms) { for (auto end = juce::Time::getMillisecondCounterHiRes() + ms;
                                           ! testEnded && juce::Time::getMillisecondCounterHiRes() < end;)
                                          juce::Thread::sleep (10); };
    // Written in the callback and polled by the test, hence atomic. 0 means that no Connect has
    // come yet.
    std::atomic<double> connectAskedMs { 0.0 };
    UsbmuxStandIn usbmuxd ({ attachedPacket (2, "SLOW", "USB") }, { resultPacket (0) });
    // The host may have closed its end by the time a part is sent; MSG_NOSIGNAL turns that into an
    // error return instead of a signal that would end the test program.
    usbmuxd.sendConnectReply = [&] (int fd, const Bytes& reply)
    {
        connectAskedMs = juce::Time::getMillisecondCounterHiRes();
        pause (1800);
        ::send (fd, reply.data(), 1, MSG_NOSIGNAL);
        // One byte and these 15 make up the 16-byte header, so the reader then knows the length
        // and waits for a body that doesn't come.
        pause (1800);
        ::send (fd, reply.data() + 1, 15, MSG_NOSIGNAL);
        pause (3000);
    };
    ScopedUsbmuxAddress address (usbmuxd.getAddress());
    Host host (usbmuxOnly());
    host.start();

    ASSERT_TRUE (waitUntil ([&] { return connectAskedMs.load() > 0.0; }, 3000));
    // Puts the stop well inside the first 1800 ms pause, while the backend is waiting for the
    // first byte.
    juce::Thread::sleep (300);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    host.stop();
    const auto tookMs = juce::Time::getMillisecondCounterHiRes() - start;
    // Lets the callback return early instead of sitting out the rest of its pauses, 6.6 s in all.
    testEnded = true;

    EXPECT_LT (tookMs, 1000.0);
}

// Connecting to such a socket would block, so the backend has to give up by itself, both to report
// the service and to let the host stop.
TEST (Usbmux, aServiceThatAcceptsNoConnectionIsNotReachableAndStopsNothing)
{
    // A socket whose queue of connections waiting to be accepted is full, and that never accepts
    const auto path = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("usbmux-full-" + juce::String (getpid())).getFullPathName();
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the address was zeroed above, so the path
    // stays terminated.
    std::strncpy (address.sun_path, path.toRawUTF8(), sizeof (address.sun_path) - 1);
    const auto listener = ::socket (AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ (::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
    // With a backlog of 0 the one connection made below fills the queue, and a further blocking
    // connect would wait for room.
    ASSERT_EQ (::listen (listener, 0), 0);
    const auto waiting = ::socket (AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ (::connect (waiting, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);

    {
        // The host lives in an inner scope, so it is gone before the sockets are closed and the
        // path is removed.
        ScopedUsbmuxAddress usbmuxdAddress ("UNIX:" + path);
        Host host (usbmuxOnly());
        host.start();

        EXPECT_TRUE (waitUntil ([&] { return host.getStatusLines() == juce::StringArray { UsbmuxBackend::notReachableText }; }, 2000))
            << host.getStatusLines().joinIntoString ("\n");

        // Only the stop is timed. It must not have to wait for a connection attempt that can't
        // finish.
        const auto start = juce::Time::getMillisecondCounterHiRes();
        host.stop();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1000.0);
    }

    ::close (waiting);
    ::close (listener);
    ::unlink (path.toRawUTF8());
}
