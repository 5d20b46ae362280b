/*
 * These tests drive VirtualMidiPort against a fake MIDI driver, with no real bus involved. A
 * script object shared between test and driver sets what the bus answers and records the calls it
 * gets. The open rules run as a table of cases on a fake clock, each case checking the result,
 * then the recorded calls or waits. The later tests cover sending and closing, a stop request
 * during real waits on a thread, and removal of the port.
 */
#include "FakeMidiDriver.h"

#include <VirtualMidiPort.h>

#include <gtest/gtest.h>

#include <algorithm>

using bridge_test::FakeMidiBusScript;
using bridge_test::FakeMidiDriver;

namespace
{
    // A clock that only moves when the open procedure waits, so that 30 s of retries take no time
    struct PortOpenFakeClock
    {
        // Case conditions compare against this absolute value, so elapsed time is now minus 1000:
        // a limit of 11000 means 10 s after the start.
        juce::uint32 now = 1000;
        std::vector<int> waits;
        // A negative value means that no wait ever asks the open to stop.
        int stopAfterWaits = -1;

        // Both lambdas capture this, so the clock must stay in place and outlive the port that
        // uses it.
        VirtualMidiPort::Clock make()
        {
            return { [this] { return now; },
                     [this] (int ms)
                     {
                         waits.push_back (ms);
                         now += (juce::uint32) ms;
                         // True lets the open go on, false tells it to stop. With stopAfterWaits
                         // at 3, the first two waits return true and the third returns false.
                         return stopAfterWaits < 0 || (int) waits.size() < stopAfterWaits;
                     } };
        }
    };

    // Matches by prefix because recorded calls carry their arguments, as in "add Glimmerdove
    // GLIMMERDOVE".
    bool portOpenCalled (const FakeMidiBusScript& script, const juce::String& prefix)
    {
        return std::any_of (script.calls.begin(), script.calls.end(), [&] (const juce::String& c) { return c.startsWith (prefix); });
    }

    struct PortOpenCase
    {
        const char* name;
        std::function<void (FakeMidiBusScript&, PortOpenFakeClock&)> setUp;
        int expectedResult;
        // May be null when the result alone settles the case.
        std::function<void (const FakeMidiBusScript&, const PortOpenFakeClock&)> check;
    };

    // script and shared refer to the same object: the reference is for the setup, the shared
    // pointer for the driver. The port is destroyed on return, after its result is taken, so a
    // check also sees the calls made by closing.
    int portOpenRun (const PortOpenCase& c, FakeMidiBusScript& script, PortOpenFakeClock& clock, std::shared_ptr<FakeMidiBusScript> shared)
    {
        c.setUp (script, clock);
        VirtualMidiPort port (std::make_unique<FakeMidiDriver> (shared), clock.make());
        return port.open();
    }
}

TEST (VirtualMidiPortOpen, followsTheOpenRulesForEveryAnswerOfTheBus)
{
    using Driver = VirtualMidiDriver;

    const std::vector<PortOpenCase> cases = {
        { "library missing: nothing else is asked",
          [] (FakeMidiBusScript& s, PortOpenFakeClock&) { s.libraryPresent = false; },
          VirtualMidiPort::noLibrary,
          [] (const FakeMidiBusScript& s, const PortOpenFakeClock&) { EXPECT_EQ (s.calls, std::vector<juce::String> { "library" }); } },

        { "bus missing",
          [] (FakeMidiBusScript& s, PortOpenFakeClock&) { s.busInstalled = false; },
          VirtualMidiPort::noBus,
          [] (const FakeMidiBusScript& s, const PortOpenFakeClock&) { EXPECT_FALSE (portOpenCalled (s, "lookup")); } },

        { "another program shows the name and the bus has no port: no port is added",
          [] (FakeMidiBusScript& s, PortOpenFakeClock&) { s.providedElsewhere = true; },
          VirtualMidiPort::providedElsewhere,
          [] (const FakeMidiBusScript& s, const PortOpenFakeClock&)
          {
              EXPECT_FALSE (portOpenCalled (s, "add"));
              // An early refusal must still give back what "enter" took, and with nothing
              // connected no disconnect follows.
              EXPECT_EQ (s.calls.back(), "leave");
          } },

        { "fresh bus: the port is added under our names and connected",
          [] (FakeMidiBusScript&, PortOpenFakeClock&) {},
          VirtualMidiPort::opened,
          [] (const FakeMidiBusScript& s, const PortOpenFakeClock&)
          {
              // The whole sequence is compared because order matters: the lookup, the check for
              // another program, the add and the connect all lie between "enter" and "leave". The
              // disconnect comes from the port's destruction at the end of portOpenRun.
              EXPECT_EQ (s.calls, (std::vector<juce::String> { "library", "bus", "enter", "lookup Glimmerdove GLIMMERDOVE",
                                                                "elsewhere GLIMMERDOVE", "add Glimmerdove GLIMMERDOVE",
                                                                "connect 5", "leave", "disconnect 77" }));
          } },

        { "port left by an earlier run: reused, none added",
          [] (FakeMidiBusScript& s, PortOpenFakeClock&) { s.existingIndex = 2; },
          VirtualMidiPort::opened,
          [] (const FakeMidiBusScript& s, const PortOpenFakeClock&)
          {
              EXPECT_FALSE (portOpenCalled (s, "add"));
              EXPECT_EQ (s.connectedIndex, 2);
          } },

        { "adding answers taken",
          [] (FakeMidiBusScript& s, PortOpenFakeClock&) { s.addPortResult = Driver::errPortTaken; },
          VirtualMidiPort::providedElsewhere, nullptr },

        { "adding fails otherwise",
          [] (FakeMidiBusScript& s, PortOpenFakeClock&) { s.addPortResult = 7; },
          VirtualMidiPort::failed, nullptr },

        { "connect busy for 10 s, then connected: 20 ms retries",
          [] (FakeMidiBusScript& s, PortOpenFakeClock& clock)
          {
              // Busy from 1000 up to 11000 is 10000 ms, which at 20 ms a wait makes the 500 waits
              // checked below.
              s.connectResult = [&clock] { return clock.now < 11000 ? Driver::errBusy : Driver::ok; };
          },
          VirtualMidiPort::opened,
          [] (const FakeMidiBusScript&, const PortOpenFakeClock& clock)
          {
              EXPECT_EQ (clock.waits.size(), 500u);
              EXPECT_TRUE (std::all_of (clock.waits.begin(), clock.waits.end(), [] (int w) { return w == 20; }));
          } },

        { "connect busy for longer than 30 s",
          [] (FakeMidiBusScript& s, PortOpenFakeClock&) { s.connectResult = [] { return Driver::errBusy; }; },
          VirtualMidiPort::failed,
          [] (const FakeMidiBusScript&, const PortOpenFakeClock& clock) { EXPECT_EQ (clock.now - 1000, 30000u); } },

        { "port gone for 2 s, nobody else shows it: looked up again every 500 ms, then connected",
          [] (FakeMidiBusScript& s, PortOpenFakeClock& clock)
          {
              s.existingIndex = 1;
              s.connectResult = [&clock] { return clock.now < 3000 ? Driver::errPortGone : Driver::ok; };
          },
          VirtualMidiPort::opened,
          [] (const FakeMidiBusScript& s, const PortOpenFakeClock& clock)
          {
              EXPECT_EQ (clock.waits, (std::vector<int> { 500, 500, 500, 500 }));
              // One lookup comes before the first connect and one after each of the four waits
              // that take the clock from 1000 to 3000.
              EXPECT_EQ (s.lookups, 1 + 4);
          } },

        { "port moved, then another program shows it after 1500 ms",
          [] (FakeMidiBusScript& s, PortOpenFakeClock& clock)
          {
              s.existingIndex = 1;
              s.connectResult = [] { return Driver::errPortMoved; };
              s.providedElsewhereNow = [&clock] { return clock.now > 2000; };
          },
          VirtualMidiPort::providedElsewhere,
          [] (const FakeMidiBusScript&, const PortOpenFakeClock& clock) { EXPECT_EQ (clock.now, 3000u); } },

        { "port vanished from the bus during the retries",
          [] (FakeMidiBusScript& s, PortOpenFakeClock&)
          {
              s.existingIndex = 1;
              // The first connect attempt itself removes the port, so the first lookup finds it
              // and a later one does not. The script holds this lambda, so the pointer to it stays
              // valid.
              s.connectResult = [sp = &s] { sp->existingIndex = -1; return Driver::errPortGone; };
          },
          VirtualMidiPort::failed, nullptr },

        { "connect says another program holds the port",
          [] (FakeMidiBusScript& s, PortOpenFakeClock&) { s.connectResult = [] { return Driver::errInUse; }; },
          VirtualMidiPort::providedElsewhere, nullptr },

        { "connect fails otherwise",
          [] (FakeMidiBusScript& s, PortOpenFakeClock&) { s.connectResult = [] { return 4; }; },
          VirtualMidiPort::failed, nullptr },

        { "stop requested during the retries",
          [] (FakeMidiBusScript& s, PortOpenFakeClock& clock)
          {
              s.connectResult = [] { return Driver::errBusy; };
              clock.stopAfterWaits = 3;
          },
          VirtualMidiPort::failed,
          [] (const FakeMidiBusScript& s, const PortOpenFakeClock&) { EXPECT_EQ (s.connectCalls, 3); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh script and clock for each case keep calls and elapsed time from leaking into the
        // next.
        auto script = std::make_shared<FakeMidiBusScript>();
        PortOpenFakeClock clock;
        EXPECT_EQ (portOpenRun (c, *script, clock, script), c.expectedResult);

        if (c.check)
            c.check (*script, clock);
    }
}

TEST (VirtualMidiPortOpen, sendsRawBytesOnlyOnceOpenAndDisconnectsOnClose)
{
    auto script = std::make_shared<FakeMidiBusScript>();

    {
        VirtualMidiPort port (std::make_unique<FakeMidiDriver> (script));
        // Sent before the open, this note must be dropped, not queued: it is missing from the
        // bytes compared at the end.
        port.send (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
        EXPECT_TRUE (script->sent.empty());

        ASSERT_EQ (port.open(), VirtualMidiPort::opened);
        port.send (juce::MidiMessage::noteOn (2, 61, (juce::uint8) 90));
        const juce::uint8 sysex[] = { 0xF0, 0x7D, 0x01, 0xF7 };
        port.send (juce::MidiMessage (sysex, 4));
    }

    // Channel 2 gives the status byte 0x90 + (2 - 1) = 0x91. The sysex must arrive with its F0 and
    // F7 intact.
    EXPECT_EQ (script->sent, (std::vector<std::vector<juce::uint8>> { { 0x91, 61, 90 }, { 0xF0, 0x7D, 0x01, 0xF7 } }));
    EXPECT_EQ (script->calls.back(), "disconnect 77");
}

TEST (VirtualMidiPortOpen, stopRequestEndsTheRealWaitsWithinASlice)
{
    auto script = std::make_shared<FakeMidiBusScript>();
    // With a port already there the open gets as far as connecting, whose constant "gone" answer
    // keeps it waiting.
    script->existingIndex = 1;
    script->connectResult = [] { return VirtualMidiDriver::errPortGone; };   // 500 ms waits

    struct Opener : juce::Thread
    {
        explicit Opener (std::shared_ptr<FakeMidiBusScript> s) : Thread ("MIDI port"), port (std::make_unique<FakeMidiDriver> (s)) {}
        // The finish time is taken on the thread itself, so the measurement leaves out the time
        // the test needs to notice the exit.
        void run() override { result = port.open(); finishedAt = juce::Time::getMillisecondCounterHiRes(); }
        VirtualMidiPort port;
        std::atomic<int> result { -1 };
        std::atomic<double> finishedAt { 0.0 };
    } opener (script);

    opener.startThread();
    // Lets the thread get into its first 500 ms wait. A wait that ignored the request would end
    // about 380 ms after it, well over the limit below.
    juce::Thread::sleep (120);
    const auto askedAt = juce::Time::getMillisecondCounterHiRes();
    // The port gets no stop call of its own; its waits have to notice the exit flag of the thread
    // they run on.
    opener.signalThreadShouldExit();
    ASSERT_TRUE (opener.waitForThreadToExit (2000));

    EXPECT_EQ (opener.result.load(), VirtualMidiPort::failed);
    // One 50 ms slice plus scheduling slack on a loaded machine
    EXPECT_LT (opener.finishedAt.load() - askedAt, 150.0);
}

TEST (VirtualMidiPortRemoval, removesOnlyAPortThatIsThere)
{
    // In existing and expectedRemoved, -1 stands for no port and no removal.
    struct RemovalCase { int existing; bool bus; bool library; int expectedRemoved; };

    for (const auto& c : { RemovalCase { -1, true, true, -1 }, RemovalCase { 3, true, true, 3 },
                           RemovalCase { 3, false, true, -1 }, RemovalCase { 3, true, false, -1 } })
    {
        auto script = std::make_shared<FakeMidiBusScript>();
        script->existingIndex = c.existing;
        script->busInstalled = c.bus;
        script->libraryPresent = c.library;

        VirtualMidiPort port (std::make_unique<FakeMidiDriver> (script));
        port.removeVirtualPort();
        // On failure the three values print run together: 301 is port 3, no bus, library present.
        EXPECT_EQ (script->removedIndex, c.expectedRemoved) << c.existing << c.bus << c.library;
        EXPECT_FALSE (portOpenCalled (*script, "add"));
    }
}
