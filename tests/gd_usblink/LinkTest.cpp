// A link against a device end written from the wire format: the bytes it sends, the frames it delivers, its
// answers, its time-out, its limits and its one closing notice.

#include "RawDevice.h"

#include <NoThreads.h>

#include <gd_usblink/Hello.h>
#include <gd_usblink/Link.h>

#include <gtest/gtest.h>

#include <mutex>

using namespace gd_usblink;
using namespace usblink_test;

namespace
{
    // Counts the link's notices and copies its payloads under one lock, because the link may call
    // from its own threads while the test reads. A test that reads the fields directly must hold
    // the lock; inside waitFor it is already held.
    struct Recorder : Link::Listener
    {
        void helloReceived (Link&) override                             { const std::lock_guard<std::mutex> h (lock); ++hellos; }
        void frameReceived (Link&, const juce::MemoryBlock& p) override
        {
            const std::lock_guard<std::mutex> h (lock);
            data.emplace_back (static_cast<const juce::uint8*> (p.getData()), static_cast<const juce::uint8*> (p.getData()) + p.getSize());
        }
        // The lock is let go before close() is called again. Were that call to bring a second
        // notice on this same thread, it could still take the mutex and be counted.
        void linkClosed (Link& link) override
        {
            { const std::lock_guard<std::mutex> h (lock); ++closed; }
            if (closeAgainInCallback)
                link.close();
        }
        void linkQuiet (Link&) override                                 {}

        // Polls every 5 ms and runs the predicate with the lock held, so the predicate must not
        // take the lock itself. The last look after the deadline catches a change that came during
        // the final sleep.
        template <typename F>
        bool waitFor (F&& predicate, int timeoutMs = 2000)
        {
            const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

            while (juce::Time::getMillisecondCounterHiRes() < end)
            {
                { const std::lock_guard<std::mutex> h (lock); if (predicate()) return true; }
                juce::Thread::sleep (5);
            }

            const std::lock_guard<std::mutex> h (lock);
            return predicate();
        }

        std::mutex lock;
        int hellos = 0, closed = 0;
        std::vector<Bytes> data;
        bool closeAgainInCallback = false;
    };

    Hello bridgeHello()
    {
        return { "studio", "Linux", "GLIMMERDOVE", "0.8.3" };
    }

    // Has no "reply" field, so it reads as a hello the device sends of its own accord. It is 82
    // bytes long, which makes a frame of 89.
    const juce::String deviceHello = R"({"name":"phone","platform":"x","app":"Fingerloom","appVersion":"2.0","protocol":1})";

    // Joins a device end, a listener and the link between them. The link is made in the
    // constructor's body, when device and recorder already exist, and as the last member it is let
    // go first.
    struct LinkUnderTest
    {
        explicit LinkUnderTest (LinkOptions options = {})
        {
            link = Link::create (device.takeStream(), "tcp", "127.0.0.1:17607", bridgeHello(), options, &recorder);
        }

        ~LinkUnderTest()
        {
            // The link holds a plain pointer to the recorder, so its threads are given up to 2
            // seconds to end before the members are destroyed.
            link->close();
            link->getThreads()->waitUntilFinished (juce::Time::getMillisecondCounterHiRes() + 2000);
        }

        RawDevice device;
        Recorder recorder;
        std::shared_ptr<Link> link;
    };
}

//==============================================================================
TEST (LinkFrames, textFromADeviceIsTakenOnlyWhenItIsWellFormedUtf8)
{
    struct Case { std::vector<juce::uint8> bytes; bool taken; };

    // The refused values show which rule each breaks: C1 BF would decode to 0x7F, which fits in
    // one byte, ED A0 80 to the surrogate 0xD800, and F4 90 80 80 to 0x110000, one past the last
    // code point.
    const std::vector<Case> cases {
        { { 'a', 'b', 'c' }, true },
        { { 0xC3, 0xA9 }, true },                       // é
        { { 0xE2, 0x82, 0xAC }, true },                 // €
        { { 0xF0, 0x9F, 0x8E, 0xB5 }, true },           // U+1F3B5
        { { 0xF4, 0x8F, 0xBF, 0xBF }, true },           // U+10FFFF
        { { 'a', 0x00, 0xFF }, true },                  // the text ends at the zero byte
        { { 0xC0, 0x80 }, false },                      // an overlong zero: it ended some string operations early
        { { 0x30, 0x2C, 0xC0, 0x80, 0x55, 0x55 }, false },
        { { 0xC1, 0xBF }, false },                      // overlong
        { { 0xE0, 0x80, 0x80 }, false },                // overlong
        { { 0xF0, 0x80, 0x80, 0x80 }, false },          // overlong
        { { 0xED, 0xA0, 0x80 }, false },                // a surrogate
        { { 0xF4, 0x90, 0x80, 0x80 }, false },          // above U+10FFFF
        { { 0xF5, 0x80, 0x80, 0x80 }, false },
        { { 0xC3 }, false },                            // cut short
        { { 0xE2, 0x82 }, false },
        { { 0x80 }, false },                            // a continuation byte alone
        { { 0xC3, 0x28 }, false },
    };

    for (const auto& c : cases)
    {
        // Refused text comes back empty, so an empty result is what tells the two kinds apart. For
        // that reason every accepted case holds at least one character before any zero byte.
        const auto text = gd_usblink::textFromUtf8 (c.bytes.data(), c.bytes.size());
        EXPECT_EQ (text.isNotEmpty(), c.taken) << juce::String::toHexString (c.bytes.data(), (int) c.bytes.size());

        // What is taken survives the string operations that overran on the overlong zero
        if (text.isNotEmpty())
            EXPECT_EQ (text.fromFirstOccurrenceOf ("a", false, false).length() <= text.length(), true);
    }
}

TEST (LinkFrames, aDevicesHelloWithANumberTooLongToReadIsTakenAsNoHello)
{
    // The framework's reader would add up these digits in a 64-bit integer past its range
    struct Case { const char* text; const char* name; int protocol; };
    // One number that is too long costs the whole hello: in the second case the name "Pad" is lost
    // too, though it stands before the number. The last case shows that digits inside a string do
    // not count.
    const Case cases[] = {
        { R"({"name":"Pad","protocol":1})", "Pad", 1 },
        { R"({"name":"Pad","protocol":123456789012345678901234})", "", 0 },
        { R"({"name":"Pad","build":1e12345678901})", "", 0 },
        { R"({"name":"123456789012345678901234","protocol":1})", "123456789012345678901234", 1 },
    };

    for (const auto& c : cases)
    {
        const auto hello = Hello::fromJson (c.text);
        EXPECT_EQ (hello.name, juce::String (c.name)) << c.text;
        EXPECT_EQ (hello.protocol, c.protocol) << c.text;
    }
}

// A frame has 7 bytes ahead of its payload: two of marker, four of length and one of kind. A
// payload of 57 therefore makes exactly 64 bytes and brings a 7-byte filler, while 56 and 58 make
// 63 and 65 and bring none.
TEST (LinkFrames, addsTheFillerFrameExactlyWhenAFrameFillsWholeUsbPackets)
{
    struct Case { size_t payload; size_t wireBytes; };

    for (const auto& c : { Case { 0, 7 }, Case { 56, 63 }, Case { 57, 64 + 7 }, Case { 58, 65 }, Case { 121, 128 + 7 } })
    {
        const Bytes payload (c.payload, 0xAB);
        const auto wire = encodeLinkFrame (4, payload.data(), payload.size());
        // Has to stop the test on a mismatch, since the comparison below reads as many bytes from
        // wire as expected holds.
        ASSERT_EQ (wire.size(), c.wireBytes) << c.payload;

        // Built by the device end's own encoder, so the link's encoder is not checked against
        // itself.
        const auto expected = frameBytes (4, payload);
        EXPECT_TRUE (std::equal (expected.begin(), expected.end(), wire.begin())) << c.payload;

        // What follows the frame is the filler: its length of 1 counts the kind byte alone, and
        // its kind is 0x7F, with no payload.
        if (wire.size() > expected.size())
            EXPECT_EQ (Bytes (wire.begin() + (long) expected.size(), wire.end()),
                       (Bytes { 0xB5, 0x1C, 0x00, 0x00, 0x00, 0x01, 0x7F }));
    }
}

TEST (LinkFrames, readerSkipsGarbageResynchronisesAndDeliversEachFrameOnce)
{
    // The second payload is 57 bytes long so that its frame fills 64 bytes and the encoder adds a
    // filler, which must not show up among the delivered frames.
    const Bytes one { 1, 2, 3 }, two (57, 0x42);
    const auto data1 = frameBytes (4, one);
    const auto data2 = frameBytes (4, two);
    const auto freshHello = frameBytes (1, bytesOf (deviceHello));
    const auto helloWithoutProtocol = frameBytes (1, bytesOf (R"({"name":"old"})"));
    const Bytes incomplete { 0xB5, 0x1C, 0x00, 0x00, 0x01, 0x00, 0x04, 9, 9, 9 };  // says 256 bytes, has 4

    struct Case
    {
        const char* name;
        Bytes stream;
        std::vector<std::pair<int, Bytes>> delivered;
    };

    // The oversized length 0x01000002 stands for a payload of 16777217 bytes, one over 16 MiB. In
    // the last two cases the broken frame still waits for most of its 256 bytes when the stream
    // ends, so only a hello that names a protocol makes the reader give it up; without one,
    // nothing is delivered, not even the data frame behind it.
    const std::vector<Case> cases {
        { "garbage before a frame", concat ({ Bytes { 0, 0xB5, 7, 0x1C, 0xB5 }, data1 }), { { 4, one } } },
        { "zero length is a false marker", concat ({ Bytes { 0xB5, 0x1C, 0, 0, 0, 0 }, data1 }), { { 4, one } } },
        { "oversized length is a false marker", concat ({ Bytes { 0xB5, 0x1C, 0x01, 0x00, 0x00, 0x02, 4 }, data1 }), { { 4, one } } },
        { "a 64-byte frame and its filler", encodeLinkFrame (4, two.data(), two.size()), { { 4, two } } },
        { "incomplete frame, then a fresh hello", concat ({ incomplete, freshHello, data1 }),
          { { 1, bytesOf (deviceHello) }, { 4, one } } },
        { "incomplete frame, then a hello without protocol", concat ({ incomplete, helloWithoutProtocol, data1 }), {} },
    };

    for (const auto& c : cases)
    {
        // The same result must come out however the stream is cut. Single bytes split every marker
        // and length field, and pieces of 5 make the cuts fall at shifting places.
        for (const size_t chunk : { c.stream.size(), (size_t) 1, (size_t) 5 })
        {
            FrameReader reader;
            std::vector<std::pair<int, Bytes>> got;

            for (size_t i = 0; i < c.stream.size(); i += chunk)
                reader.feed (c.stream.data() + i, std::min (chunk, c.stream.size() - i), [&] (Frame&& f)
                {
                    got.emplace_back ((int) f.kind, Bytes (static_cast<const juce::uint8*> (f.payload.getData()),
                                                           static_cast<const juce::uint8*> (f.payload.getData()) + f.payload.getSize()));
                });

            // Compares the whole list, so a frame that is missing, doubled or out of order fails
            // as well as a wrong payload.
            EXPECT_EQ (got, c.delivered) << c.name << ", pieces of " << chunk;
        }
    }
}

//==============================================================================
TEST (Link, sendsItsHelloFirstThenPings)
{
    LinkUnderTest t ({ 250, 0, 0 });

    // Pings are not skipped, so one sent ahead of the hello would be read here as kind 2 and fail
    // the test.
    const auto hello = t.device.readFrame (1000, false);
    EXPECT_EQ (hello.kind, 1);
    // Compares the exact text, which fixes the order of the fields and shows that a first hello
    // carries no "reply".
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) hello.payload.data(), (int) hello.payload.size()),
               R"({"name":"studio","platform":"Linux","app":"GLIMMERDOVE","appVersion":"0.8.3","protocol":1})");

    const auto ping = t.device.readFrame (1000, false);
    EXPECT_EQ (ping.kind, 2);
    EXPECT_EQ (ping.payload.size(), 8u);
}

TEST (Link, deliversDataFramesThatArriveInPiecesOnceEach)
{
    LinkUnderTest t;
    const Bytes payload (57, 0x33);
    // The stray 0xB5 right before the real marker must not swallow it. The 73 bytes go out as 25
    // writes, so header, payload and filler all arrive in parts.
    t.device.writeSlowly (concat ({ Bytes { 0xAA, 0xB5 }, encodeLinkFrame (4, payload.data(), payload.size()) }), 3);

    EXPECT_TRUE (t.recorder.waitFor ([&] { return t.recorder.data.size() == 1; }));
    // The wait above ends at the first frame, so this pause gives a second delivery time to show.
    juce::Thread::sleep (100);
    const std::lock_guard<std::mutex> hold (t.recorder.lock);
    ASSERT_EQ (t.recorder.data.size(), 1u);
    EXPECT_EQ (t.recorder.data[0], payload);
}

// An answer carries "reply":true, and a hello that carries it is not answered, which keeps two
// ends from answering each other without end. The first hello brings no answer, as the link has
// already sent its own.
TEST (Link, answersASecondHelloOnlyWhenItIsNoReply)
{
    struct Case { const char* name; std::vector<juce::String> hellos; int answers; };

    for (const auto& c : { Case { "first hello", { deviceHello }, 0 },
                           Case { "restarted far end", { deviceHello, deviceHello }, 1 },
                           Case { "second hello is a reply", { deviceHello, R"({"name":"phone","protocol":1,"reply":true})" }, 0 },
                           Case { "hello that is no JSON", { "not json", "not json" }, 1 } })
    {
        LinkUnderTest t;
        // Takes the link's opening hello off the stream, so that the loop further down counts only
        // answers.
        EXPECT_EQ (t.device.readFrame (1000).kind, 1) << c.name;

        for (auto& h : c.hellos)
            t.device.write (frameBytes (1, bytesOf (h)));

        // Hellos that are no JSON are counted too: they reach the listener like others, and the
        // second of them still gets an answer.
        EXPECT_TRUE (t.recorder.waitFor ([&] { return t.recorder.hellos == (int) c.hellos.size(); })) << c.name;

        int answers = 0;

        // Reads until 300 ms pass without a frame, which readFrame reports as kind 0, so that an
        // answer too many is counted as well.
        for (auto f = t.device.readFrame (300); f.kind != 0; f = t.device.readFrame (300))
        {
            EXPECT_EQ (f.kind, 1) << c.name;
            EXPECT_EQ (juce::String::fromUTF8 ((const char*) f.payload.data(), (int) f.payload.size()),
                       R"({"name":"studio","platform":"Linux","app":"GLIMMERDOVE","appVersion":"0.8.3","protocol":1,"reply":true})");
            ++answers;
        }

        EXPECT_EQ (answers, c.answers) << c.name;
    }
}

TEST (Link, returnsPingsAndEchoesByteForByte)
{
    LinkUnderTest t;
    EXPECT_EQ (t.device.readFrame (1000).kind, 1);

    // The echo holds the marker bytes B5 1C in its middle, so it comes back whole only if payload
    // bytes are not taken for the start of a frame.
    const Bytes clock { 1, 2, 3, 4, 5, 6, 7, 8 }, echo { 0, 0xB5, 0x1C, 9 };
    // Kind 2 is answered with kind 3 and kind 5 with kind 6, in the order they came. The last two
    // frames are themselves of the answering kinds.
    t.device.write (concat ({ frameBytes (2, clock), frameBytes (5, echo), frameBytes (3, clock), frameBytes (6, echo) }));

    const auto pong = t.device.readFrame (1000, false);
    EXPECT_EQ (pong.kind, 3);
    EXPECT_EQ (pong.payload, clock);

    const auto reply = t.device.readFrame (1000, false);
    EXPECT_EQ (reply.kind, 6);
    EXPECT_EQ (reply.payload, echo);

    // Pongs and echo replies that arrive are answered with nothing
    EXPECT_EQ (t.device.readFrame (200, false).kind, 0);
}

// Both links have a 300 ms time-out, but only one device says hello. The one that never did must
// stay open, however long it is silent.
TEST (Link, timesOutOnlyAfterAHelloAndThenSilence)
{
    // The bridge uses 3000 ms; the rule is the same at 300
    LinkUnderTest silentStranger ({ 0, 300, 0 });
    LinkUnderTest restingDevice ({ 0, 300, 0 });
    restingDevice.device.write (frameBytes (1, bytesOf (deviceHello)));

    EXPECT_TRUE (restingDevice.recorder.waitFor ([&] { return restingDevice.recorder.closed == 1; }, 2000));
    EXPECT_TRUE (restingDevice.device.isClosedByLink (500));
    // By now the stranger has been silent well past its 300 ms, so a time-out that needed no hello
    // would have closed it.
    juce::Thread::sleep (200);
    EXPECT_FALSE (silentStranger.link->isClosed());
}

TEST (Link, refusesPayloadsOverSixteenMebibytesAndAnythingAfterClose)
{
    LinkUnderTest t;
    // One byte over the limit of 16777216, which is counted on the payload alone.
    std::vector<juce::uint8> big (16777216 + 1);

    EXPECT_FALSE (t.link->send (4, big.data(), big.size()));
    // A refused payload leaves the link usable. The same call fails after close(), so there the
    // closing is the reason and not the size.
    EXPECT_TRUE (t.link->send (4, big.data(), 16));

    t.link->close();
    EXPECT_FALSE (t.link->send (4, big.data(), 16));
}

TEST (Link, refusesFramesThatWouldTakeTheQueuePastThirtyTwoMebibytes)
{
    // A far end that reads nothing: the writer blocks once the socket buffer is full, and the queue fills
    LinkUnderTest t;
    std::vector<juce::uint8> block (8 * 1024 * 1024);
    int accepted = 0;

    // Four blocks of 8 MiB make 32 MiB and sixteen would make 128 MiB. How many are taken depends
    // on how far the writer has got, so the test sets bounds and no exact count.
    for (int i = 0; i < 16 && t.link->send (4, block.data(), block.size()); ++i)
        ++accepted;

    EXPECT_GE (accepted, 4);
    EXPECT_LT (accepted, 16);
}

TEST (Link, tellsItsListenerOnceHoweverItCloses)
{
    for (const auto* how : { "twice from outside", "from the listener", "far end goes" })
    {
        LinkUnderTest t;
        // Set before the test closes anything, since the notice reads the flag. The juce::String
        // makes this a comparison of text, where two char pointers would compare addresses.
        t.recorder.closeAgainInCallback = juce::String (how) == "from the listener";

        if (juce::String (how) == "far end goes")
            t.device.closeNow();
        else
        {
            t.link->close();
            t.link->close();
        }

        EXPECT_TRUE (t.recorder.waitFor ([&] { return t.recorder.closed >= 1; })) << how;
        // Leaves time for a second notice, which the wait above, ending at the first, would miss.
        juce::Thread::sleep (150);
        const std::lock_guard<std::mutex> hold (t.recorder.lock);
        EXPECT_EQ (t.recorder.closed, 1) << how;
        EXPECT_TRUE (t.link->isClosed());
    }
}

TEST (Link, linkMadeWhenAThreadCannotBeHadIsClosedAtOnceAndHoldsNoThread)
{
    TAVO_REQUIRE_THREAD_REFUSAL();

    // The refusal comes at the reader's, the writer's or the quiet notice's thread
    for (const auto threadsGiven : { 0, 1, 2 })
    {
        SCOPED_TRACE (threadsGiven);
        // The parts are made by hand because LinkUnderTest creates its link in its constructor,
        // and here only that creation may run while threads are refused. The link is declared
        // last, so it goes before the recorder it points to.
        RawDevice device;
        Recorder recorder;
        LinkOptions options;
        // Turns the quiet notice on so that there is a third thread to refuse; with two threads
        // given, that is the one that fails.
        options.quietNoticeMs = 1000;
        std::shared_ptr<Link> link;

        {
            const tavo_test::NoThreadsToBeHad refused (threadsGiven);
            // Creation must hand back a link and not throw, as the checks below ask that link for
            // its state and its threads.
            ASSERT_NO_THROW (link = Link::create (device.takeStream(), "tcp", "127.0.0.1:17607", bridgeHello(), options, &recorder));
        }

        EXPECT_TRUE (link->isClosed());
        EXPECT_TRUE (recorder.waitFor ([&] { return recorder.closed == 1; }));

        // The threads that did start end with the close, and a host's stop has none to wait for
        EXPECT_TRUE (link->getThreads()->waitUntilFinished (juce::Time::getMillisecondCounterHiRes() + 2000.0));
    }
}

TEST (Link, aHelloNestedTooDeepToReadIsTakenAsNoHelloAndTheLinkGoesOn)
{
    // The framework's reader descends once per bracket on the link's own thread: a hello of a million of them
    // would run that thread out of stack
    constexpr int depth = 1000000;
    // Two million bytes of brackets, far below the 16 MiB limit, so the frame is taken and it is
    // the reading of the text that has to cope.
    const auto nested = juce::String::repeatedString ("[", depth) + juce::String::repeatedString ("]", depth);

    // The second opening puts a readable name and protocol before the nesting. The name must still
    // come out empty, so nothing is kept from a hello that is given up.
    for (const auto* opening : { "", "{\"name\":\"phone\",\"protocol\":1,\"x\":" })
    {
        LinkUnderTest t;
        EXPECT_EQ (t.device.readFrame (1000).kind, 1);

        const auto hello = juce::String (opening) + nested + (juce::String (opening).isEmpty() ? "" : "}");
        t.device.write (concat ({ frameBytes (1, bytesOf (hello)), frameBytes (1, bytesOf (hello)) }));
        EXPECT_TRUE (t.recorder.waitFor ([&] { return t.recorder.hellos == 2; }, 5000)) << opening;
        EXPECT_EQ (t.link->info().name, juce::String()) << opening;

        const Bytes clock { 1, 2, 3, 4, 5, 6, 7, 8 };
        t.device.write (frameBytes (2, clock));

        // The second hello is answered with a hello of the link's own, which can come before the
        // pong, so other kinds are passed over. Kind 0 means that nothing came within a second,
        // and ends the test as a failure.
        for (auto f = t.device.readFrame (1000, false); ; f = t.device.readFrame (1000, false))
        {
            ASSERT_NE (f.kind, 0) << opening;

            if (f.kind == 3)
            {
                EXPECT_EQ (f.payload, clock) << opening;
                break;
            }
        }
    }
}
