// The Erae controllers' SysEx (codec, builders, reports) and the watcher that finds controllers among the MIDI
// devices, gives them slots and routes their replies, driven through an in-process fake MIDI bus.

#include "FakeMidiDevices.h"
#include "../gd_touchfield/SessionTestDoubles.h"

#include <Erae.h>
#include <EraeTouchFields.h>

#include <TestSupport.h>
#include <gtest/gtest.h>

namespace
{
    using namespace EraeConnect;
    using bridge_test::FakeController;
    using bridge_test::FakeMidiDevices;
    using Bytes = std::vector<juce::uint8>;

    // The two headers differ only in their last byte, which is how the expected messages tell the
    // models apart. This header follows 0xF0 in each message the tests expect a Touch to be sent.
    const Bytes touchHeader { 0x00, 0x21, 0x50, 0x00, 0x01, 0x00, 0x01 };
    const Bytes erae2Header { 0x00, 0x21, 0x50, 0x00, 0x01, 0x00, 0x02 };

    // Gives the whole message, 0xF0 and 0xF7 included, so the expected bytes must be framed too.
    Bytes bytesOf (const juce::MidiMessage& m)
    {
        return { m.getRawData(), m.getRawData() + m.getRawDataSize() };
    }

    Bytes concat (std::initializer_list<Bytes> parts)
    {
        Bytes out;

        for (const auto& p : parts)
            out.insert (out.end(), p.begin(), p.end());

        return out;
    }

    // Adds no framing: the caller supplies 0xF0 and 0xF7 as part of the bytes.
    juce::MidiMessage sysex (const Bytes& bytes)
    {
        return juce::MidiMessage (bytes.data(), (int) bytes.size());
    }

    // Turns each callback into one line of text, so a single vector comparison checks which
    // callbacks came, their order, their number and their values.
    struct RecordingListener : Erae::Listener
    {
        void fingerEvent (const Erae::FingerEvent& e) override
        {
            // Two decimals are enough because the positions used here, such as 12.5 and 3.25, are
            // exact at that precision.
            events.push_back (juce::String (e.action) + " " + juce::String (e.finger) + " z" + juce::String (e.zone) + " "
                              + juce::String (e.x, 2) + "," + juce::String (e.y, 2) + "," + juce::String (e.z, 2));
        }

        void zoneBoundary (juce::uint8 zone, juce::uint8 w, juce::uint8 h) override
        {
            events.push_back ("zone " + juce::String (zone) + " " + juce::String (w) + "x" + juce::String (h));
        }

        void zoneError (juce::uint8 zone) override   { events.push_back ("error " + juce::String (zone)); }

        std::vector<juce::String> events;
    };
}

//==============================================================================
TEST (EraeCodec, encodesTopBitsIntoAHeadBytePerSevenBytes)
{
    // The head byte holds the top bits of the bytes that follow, the first one in bit 6. For 0x80,
    // 0x01, 0xFF these bits are 1, 0, 1, giving 0x50, and the bytes lose them to become 0x00,
    // 0x01, 0x7F. An eighth raw byte starts a new group, so its top bit alone gives a head of
    // 0x40.
    struct Case { Bytes raw, encoded; };
    const std::vector<Case> cases {
        { { 0x80, 0x01, 0xFF }, { 0x50, 0x00, 0x01, 0x7F } },
        { {}, {} },
        { { 0x7F }, { 0x00, 0x7F } },
        { { 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88 }, { 0x7F, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x40, 0x08 } },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (encode7Bit (c.raw.data(), c.raw.size()), c.encoded);
        EXPECT_EQ (decode7Bit (c.encoded.data(), c.encoded.size()), c.raw);
    }

    // Every length, every byte value: r raw bytes become 8 * (r / 7) + (r % 7 + 1 when r % 7 != 0) bytes below 0x80
    juce::Random random (43);

    // Lengths 0 to 39 take in the empty input, full groups and each size of partial group. Ten raw
    // bytes, for example, make 8 + (3 + 1) = 12. The fixed seed repeats the same bytes on each
    // run.
    for (size_t r = 0; r < 40; ++r)
    {
        Bytes raw (r);

        for (auto& b : raw)
            b = (juce::uint8) random.nextInt (256);

        const auto encoded = encode7Bit (raw.data(), raw.size());
        EXPECT_EQ (encoded.size(), 8 * (r / 7) + (r % 7 != 0 ? r % 7 + 1 : 0)) << r;
        // Inside a SysEx message a byte of 0x80 or more would be read as a status byte, so encoded
        // data has to stay below it.
        EXPECT_TRUE (std::all_of (encoded.begin(), encoded.end(), [] (auto b) { return b < 0x80; }));
        EXPECT_EQ (decode7Bit (encoded.data(), encoded.size()), raw) << r;
    }
}

// Only the enable message carries the two-byte prefix given to the constructor. The header comes
// from the model, which is why both objects can share one fake output.
TEST (EraeCodec, buildsTheApiMessagesOfEachModel)
{
    FakeMidiDevices bus;
    const auto touch = bus.plug ("Erae Touch MIDI", false);
    Erae erae (bus, touch->name, touch->outputIdentifier, *findEraeModel ("Erae Touch MIDI"), { 0x01, 0x05 });
    Erae erae2 (bus, touch->name, touch->outputIdentifier, *findEraeModel ("Erae 2 MIDI"), { 0x01, 0x06 });

    struct Case { juce::MidiMessage message; Bytes expected; };
    const std::vector<Case> cases {
        { erae.makeEnableApi(),            concat ({ { 0xF0 }, touchHeader, { 0x01, 0x01, 0x04, 0x01, 0x01, 0x05, 0xF7 } }) },
        { erae.makeDisableApi(),           concat ({ { 0xF0 }, touchHeader, { 0x01, 0x01, 0x04, 0x02, 0xF7 } }) },
        { erae.makeRequestZoneBoundary(),  concat ({ { 0xF0 }, touchHeader, { 0x01, 0x01, 0x04, 0x10, 0x00, 0xF7 } }) },
        { erae.makeClearZone(),            concat ({ { 0xF0 }, touchHeader, { 0x01, 0x01, 0x04, 0x20, 0x00, 0xF7 } }) },
        { erae2.makeEnableApi(),           concat ({ { 0xF0 }, erae2Header, { 0x01, 0x01, 0x04, 0x01, 0x01, 0x06, 0xF7 } }) },
    };

    for (const auto& c : cases)
        EXPECT_EQ (bytesOf (c.message), c.expected);

    // What is built is what goes out
    erae.enableApi();
    erae.clearZone();
    // The list must match exactly, so this also checks that constructing the two objects sent
    // nothing to the controller.
    EXPECT_EQ (touch->receivedSoFar(), (std::vector<Bytes> { cases[0].expected, cases[3].expected }));
}

// A 10 by 7 image has 70 pixels of three bytes, 210 in all. That is 30 full groups of seven, which
// encode to 30 * 8 = 240 bytes.
TEST (EraeCodec, drawsImagesBottomRowFirstWithAChecksum)
{
    FakeMidiDevices bus;
    // No device with this identifier is plugged in: the test only builds a message and sends
    // nothing.
    Erae erae (bus, "x", "x", *findEraeModel ("Erae Touch MIDI"), { 0x01, 0x01 });

    juce::Image image (juce::Image::RGB, 10, 7, true);
    // Image rows count downwards, so row 6 is the bottom one of seven. The two coloured pixels sit
    // in opposite corners to show up a flip in either direction.
    image.setPixelAt (0, 6, juce::Colour (0xff, 0x80, 0x01));     // bottom left: the first pixel sent
    image.setPixelAt (9, 0, juce::Colour (0x10, 0x20, 0xFF));     // top right: the last

    const auto m = bytesOf (erae.makeDrawImage (0, 0, 0, image));
    ASSERT_EQ (m.size(), 259u);                                   // 0xF0, 7 header, 4 command, 5, 240 encoded, checksum, 0xF7
    EXPECT_EQ (Bytes (m.begin(), m.begin() + 17), concat ({ { 0xF0 }, touchHeader, { 0x01, 0x01, 0x04, 0x23, 0, 0, 0, 10, 7 } }));

    const Bytes encoded (m.begin() + 17, m.begin() + 17 + 240);
    // The checksum is taken over the encoded bytes, not the raw pixels, and sits right after them
    // at 17 + 240 = 257.
    EXPECT_EQ (m[257], xorChecksum (encoded.data(), encoded.size()));
    EXPECT_EQ (m[258], 0xF7);

    const auto raw = decode7Bit (encoded.data(), encoded.size());
    ASSERT_EQ (raw.size(), 210u);
    EXPECT_EQ (Bytes (raw.begin(), raw.begin() + 3), (Bytes { 0xff, 0x80, 0x01 }));
    EXPECT_EQ (Bytes (raw.end() - 3, raw.end()), (Bytes { 0x10, 0x20, 0xFF }));
    // All six colour bytes set above are non-zero, so the other 210 - 6 must be zero. A pixel
    // drawn twice or out of place would change this count.
    EXPECT_EQ (std::count (raw.begin(), raw.end(), 0), 204);
}

TEST (EraeCodec, decodesRepliesAndFingerReportsCarryingItsPrefix)
{
    FakeMidiDevices bus;
    Erae erae (bus, "x", "x", *findEraeModel ("Erae Touch MIDI"), { 0x01, 0x03 });
    RecordingListener listener;
    erae.addListener (&listener);

    auto report = bridge_test::fingerReport (1, 7, 12.5f, 3.25f, 0.5f, 2);
    auto badChecksum = report;
    // The mask keeps the altered byte a legal data byte, so the report can only be refused for its
    // checksum and not for broken framing.
    badChecksum.back() = (juce::uint8) ((badChecksum.back() + 1) & 0x7F);

    // The long form: action byte, zone, the finger id 64 bits wide, then the same position block
    const juce::int64 longId = 0x0123456789ABCDEFLL;
    juce::uint8 idBytes[8];
    std::memcpy (idBytes, &longId, 8);
    const auto encodedId = encode7Bit (idBytes, 8);
    Bytes longReport { 0x02, 0x04 };
    // The eight id bytes encode to ten, one head byte for the first seven and one for the last.
    // The short form's first two bytes are then skipped, and its position block and checksum are
    // reused unchanged.
    longReport.insert (longReport.end(), encodedId.begin(), encodedId.end());
    longReport.insert (longReport.end(), report.begin() + 2, report.end());

    // The return value and the events are checked apart. A message with this device's prefix is
    // claimed even when its length or checksum is wrong, but yields no event. One with another
    // prefix, or nothing after the prefix, is not claimed.
    struct Case { const char* what; Bytes message; bool forUs; std::vector<juce::String> events; };
    const std::vector<Case> cases {
        { "zone reply", concat ({ { 0xF0, 0x01, 0x03, 0x7F, 0x01, 0x00, 0x2A, 0x18, 0xF7 } }), true, { "zone 0 42x24" } },
        { "zone error", { 0xF0, 0x01, 0x03, 0x7F, 0x02, 0x05, 0xF7 }, true, { "error 5" } },
        { "reply of a wrong length", { 0xF0, 0x01, 0x03, 0x7F, 0x01, 0x00, 0x2A, 0xF7 }, true, {} },
        { "finger report", concat ({ { 0xF0, 0x01, 0x03 }, report, { 0xF7 } }), true, { "1 7 z2 12.50,3.25,0.50" } },
        { "checksum off by one", concat ({ { 0xF0, 0x01, 0x03 }, badChecksum, { 0xF7 } }), true, {} },
        { "long finger report", concat ({ { 0xF0, 0x01, 0x03 }, longReport, { 0xF7 } }), true,
          { "2 " + juce::String (longId) + " z4 12.50,3.25,0.50" } },
        { "report of another length", { 0xF0, 0x01, 0x03, 0x10, 0x00, 0xF7 }, true, {} },
        { "another device's prefix", concat ({ { 0xF0, 0x01, 0x04 }, report, { 0xF7 } }), false, {} },
        { "no prefix (API mode off)", concat ({ { 0xF0 }, touchHeader, { 0xF7 } }), false, {} },
        { "prefix alone", { 0xF0, 0x01, 0x03, 0xF7 }, false, {} },
    };

    for (const auto& c : cases)
    {
        listener.events.clear();
        EXPECT_EQ (erae.handleSysex (sysex (c.message)), c.forUs) << c.what;
        EXPECT_EQ (listener.events, c.events) << c.what;
    }

    // The listener is destroyed before erae, being declared later, so it is taken off first to
    // leave no dangling pointer.
    erae.removeListener (&listener);
}

// A number may stand before the name as "2- " or after it as " #2", or both, and outer spaces are
// ignored. A bare trailing number is not accepted, nor is a marker without digits.
TEST (EraeModels, recogniseTheSystemsNumberingOfDuplicateDevices)
{
    struct Case { const char* name; const char* model; };
    const std::vector<Case> cases {
        { "Erae Touch MIDI", "Erae Touch MIDI" },
        { "  Erae 2 MIDI ", "Erae 2 MIDI" },
        { "2- Erae Touch MIDI", "Erae Touch MIDI" },
        { "Erae Touch MIDI #2", "Erae Touch MIDI" },
        { "12- Erae 2 MIDI #3", "Erae 2 MIDI" },
        { "Erae Touch MIDI 2", nullptr },
        { "x- Erae Touch MIDI", nullptr },
        { "- Erae Touch MIDI", nullptr },
        { "Erae Touch MIDI #", nullptr },
        { "Erae Touch MIDI #x", nullptr },
        { "Erae Touch", nullptr },
    };

    for (const auto& c : cases)
    {
        const auto* model = findEraeModel (c.name);

        EXPECT_EQ (model != nullptr ? model->name : juce::String ("none"), c.model != nullptr ? c.model : "none") << c.name;
    }
}

// The fixed hex values pin the hash itself: a change to how it is computed fails here even if it
// stays consistent within one run.
TEST (EraeModels, deviceUuidHashesTheOutputIdentifier)
{
    EXPECT_EQ (juce::String::toHexString (eraeDeviceUuid ("out-1").getRawData(), 16, 0), "bdd48d7bbd72e47f4a36e195643aa84e");
    // Code points, not UTF-8 bytes
    EXPECT_EQ (juce::String::toHexString (eraeDeviceUuid (juce::String::fromUTF8 ("\xc3\xa9")).getRawData(), 16, 0),
               "90129d325a2e0000ed4b392326ef60f3");
}

//==============================================================================
namespace
{
    // Tests call makeFields themselves, so that controllers can be plugged in either before the
    // watcher exists or while it is running.
    struct Watcher : ::testing::Test
    {
        // The number in brackets and the slot are separate things: the first only tells apart
        // controllers of the same name, so "Erae Touch (2) slot 2" becomes "Erae Touch slot 2"
        // once the other has left.
        std::vector<juce::String> displayNames()
        {
            std::vector<juce::String> names;

            for (const auto& d : fields->getDevices())
                names.push_back (d.displayName + " slot " + juce::String (d.slot));

            return names;
        }

        void makeFields()
        {
            fields = std::make_unique<EraeTouchFields> (processor, bus);
            // Set after construction, so controllers found by the constructor are not counted in
            // changes.
            fields->onChange = [this] { ++changes; };
        }

        // Ends the watcher while the rest of the fixture, including the counter its callback
        // writes to, still exists. Resetting twice does no harm, so a test may do it earlier.
        void TearDown() override    { fields.reset(); }

        session_test::RecordingProcessor processor;
        FakeMidiDevices bus;
        std::unique_ptr<EraeTouchFields> fields;
        int changes = 0;
    };
}

TEST_F (Watcher, findsControllersByTheirNumberedNamesOnly)
{
    bus.plug ("2- Erae Touch MIDI", false);
    bus.plug ("Erae Touch MIDI #2", false);
    bus.plug ("Erae Touch MIDI 2", false);
    bus.plug ("Some Keyboard", false);
    makeFields();

    EXPECT_EQ (displayNames(), (std::vector<juce::String> { "Erae Touch (1) slot 1", "Erae Touch (2) slot 2" }));
    // Only the two recognised controllers have their inputs opened; the other devices are left
    // alone.
    EXPECT_EQ (bus.openInputs(), 2);
}

TEST_F (Watcher, givesSlotsAndPrefixesAndReusesAFreedSlot)
{
    makeFields();
    const auto a = bus.plug ("Erae Touch MIDI");
    const auto b = bus.plug ("Erae Touch MIDI");
    EXPECT_EQ (changes, 2);

    // The second prefix byte is the slot number, which is how replies are told apart.
    EXPECT_EQ (a->currentPrefix(), (std::array<juce::uint8, 2> { 0x01, 0x01 }));
    EXPECT_EQ (b->currentPrefix(), (std::array<juce::uint8, 2> { 0x01, 0x02 }));
    EXPECT_EQ (displayNames(), (std::vector<juce::String> { "Erae Touch (1) slot 1", "Erae Touch (2) slot 2" }));

    // Arrival: API mode with the prefix, then the zone request
    const auto first = a->receivedSoFar();
    // At least two, not exactly two, as drawing may already have followed the zone request.
    ASSERT_GE (first.size(), 2u);
    EXPECT_EQ (first[0], concat ({ { 0xF0 }, touchHeader, { 0x01, 0x01, 0x04, 0x01, 0x01, 0x01, 0xF7 } }));
    EXPECT_EQ (first[1], concat ({ { 0xF0 }, touchHeader, { 0x01, 0x01, 0x04, 0x10, 0x00, 0xF7 } }));

    bus.unplug (a);
    EXPECT_EQ (displayNames(), (std::vector<juce::String> { "Erae Touch slot 2" }));
    const auto c = bus.plug ("Erae 2 MIDI");
    EXPECT_EQ (c->currentPrefix(), (std::array<juce::uint8, 2> { 0x01, 0x01 }));
    // The newcomer takes the freed slot 1 but is listed second, so list order says nothing about
    // slots.
    EXPECT_EQ (displayNames(), (std::vector<juce::String> { "Erae Touch slot 2", "Erae 2 slot 1" }));
    EXPECT_EQ (bus.openInputs(), 2);
}

TEST_F (Watcher, routesEachReplyOnlyToTheDeviceWithItsPrefix)
{
    const auto a = bus.plug ("Erae Touch MIDI", false);
    const auto b = bus.plug ("Erae Touch MIDI", false);
    b->answersZone = false;
    a->zoneWidth = 20;
    a->zoneHeight = 10;
    makeFields();
    bus.flush();

    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return fields->getDevice (a->outputIdentifier)->isReady(); }, 5000));
    // Gives a misrouted reply time to arrive; without the wait the next check could pass too
    // early.
    tavo_test::runMessageLoopFor (50);
    EXPECT_FALSE (fields->getDevice (b->outputIdentifier)->isReady());

    // b's reply arrives on a's input: routing goes by prefix, not by the input it came in on
    bus.sendFrom (a, { 0xF0, 0x01, 0x02, 0x7F, 0x01, 0x00, 30, 12, 0xF7 });
    bus.flush();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return fields->getDevice (b->outputIdentifier)->isReady(); }, 5000));

    const auto devices = fields->getDevices();
    ASSERT_EQ (devices.size(), 2u);
    // Packs both sizes into one number: 20 by 10 gives 20 * 100 + 10 = 2010, and 30 by 12 gives
    // 3012.
    EXPECT_EQ ((int) devices[0].width * 100 + devices[0].height, 2010);
    EXPECT_EQ ((int) devices[1].width * 100 + devices[1].height, 3012);
}

TEST_F (Watcher, aLeavingControllerIsClearedAndLeavesApiMode)
{
    makeFields();
    const auto a = bus.plug ("Erae Touch MIDI");
    bus.flush();
    // Waits for a first drawn image, so that the controller leaves while frames are being sent to
    // it.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return ! a->receivedWithCommand (0x23).empty(); }, 5000));

    const auto before = a->receivedSoFar().size();
    bus.unplug (a);
    // The result is ignored on purpose: the exact count below reports a timeout as well as a
    // message too many.
    tavo_test::runMessageLoopUntil ([&] { return a->receivedSoFar().size() >= before + 2; }, 1000);

    const auto after = a->receivedSoFar();
    ASSERT_EQ (after.size(), before + 2);
    EXPECT_EQ (after[before], concat ({ { 0xF0 }, touchHeader, { 0x01, 0x01, 0x04, 0x20, 0x00, 0xF7 } }));
    EXPECT_EQ (after[before + 1], concat ({ { 0xF0 }, touchHeader, { 0x01, 0x01, 0x04, 0x02, 0xF7 } }));

    // No more frames
    tavo_test::runMessageLoopFor (150);
    EXPECT_EQ (a->receivedSoFar().size(), before + 2);
    EXPECT_TRUE (fields->getDevices().empty());
}

TEST_F (Watcher, anOutputThatDoesNotOpenIsTriedAgainAtTheNextChange)
{
    const auto a = bus.plug ("Erae Touch MIDI", false);
    a->outputOpens = false;
    makeFields();
    EXPECT_TRUE (fields->getDevices().empty());
    EXPECT_EQ (changes, 0);

    a->outputOpens = true;
    // An unrelated device is enough to make the watcher look again. The controller then gets slot
    // 1, so the failed attempt used none up.
    bus.plug ("Other", true);
    EXPECT_EQ (displayNames(), (std::vector<juce::String> { "Erae Touch slot 1" }));
}

TEST_F (Watcher, theOwnersEndReleasesEveryController)
{
    makeFields();
    const auto a = bus.plug ("Erae Touch MIDI");
    const auto b = bus.plug ("Erae 2 MIDI");
    fields.reset();

    for (const auto& c : { a, b })
    {
        ASSERT_FALSE (c->receivedWithCommand (0x20).empty());
        // Index 11 is the command byte: 0xF0, seven header bytes and three fixed bytes come before
        // it. The last thing sent must be the one that ends API mode.
        EXPECT_EQ (c->receivedSoFar().back()[11], 0x02);
    }

    EXPECT_EQ (bus.openInputs(), 0);
}

TEST_F (Watcher, aControllerLetGoOnAnotherThreadIsReleasedOnTheMessageThread)
{
    makeFields();
    const auto a = bus.plug ("Erae Touch MIDI");
    // This extra reference keeps the controller's object alive after the watcher has dropped it
    // from its list.
    auto held = fields->getDevice (a->outputIdentifier);
    bus.unplug (a);

    // Still held: not released yet
    tavo_test::runMessageLoopFor (60);
    EXPECT_TRUE (a->receivedWithCommand (0x20).empty());

    // The reference moves into the thread, so the last one is let go there. Joining first means
    // the release is already requested when the message loop runs again.
    std::thread ([moved = std::move (held)]() mutable { moved.reset(); }).join();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return ! a->receivedWithCommand (0x02).empty(); }, 2000));
    EXPECT_EQ (a->receivedWithCommand (0x20).size(), 1u);

    // The counter is read directly rather than through a method of the fake, so the test takes the
    // lock itself.
    const std::lock_guard<std::mutex> l (a->lock);
    EXPECT_EQ (a->sendsOffTheMessageThread, 0);
}

TEST_F (Watcher, beyondTheLastSlotNewControllersWaitAndTheOthersStay)
{
    bus.controllersAnswerZone = false;      // no surfaces to draw: only the slots matter here

    for (int i = 0; i < EraeTouchFields::maxSlots; ++i)
        bus.plug ("Erae Touch MIDI", false);

    makeFields();
    // Slots start at 1 and go into a SysEx data byte, which must stay below 0x80, so 127 is the
    // most that fit.
    ASSERT_EQ (fields->getDevices().size(), 127u);

    // Listed before all the others: they are still there, and it waits
    const auto late = bus.plug ("Erae Touch MIDI", true, true);
    EXPECT_EQ (fields->getDevices().size(), 127u);
    EXPECT_EQ (fields->getDevice (late->outputIdentifier), nullptr);
    EXPECT_TRUE (late->receivedSoFar().empty());

    // A slot frees up: the waiting controller takes it
    const auto slotOf = [this] (const juce::String& identifier)
    {
        for (const auto& d : fields->getDevices())
            if (d.outputIdentifier == identifier)
                return d.slot;

        // Zero can stand for "not listed" because slots start at 1.
        return 0;
    };

    // A copy from the middle of the list, taken before unplugging, so its slot can still be
    // compared and is unlikely to be mistaken for the first or last one.
    const auto leaving = fields->getDevices()[40];
    bus.unplugByOutput (leaving.outputIdentifier);
    EXPECT_EQ (slotOf (late->outputIdentifier), leaving.slot);
    EXPECT_EQ (late->currentPrefix(), (std::array<juce::uint8, 2> { 0x01, (juce::uint8) leaving.slot }));
}
