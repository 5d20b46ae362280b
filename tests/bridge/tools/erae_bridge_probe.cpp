// The bridge with one Erae controller on a fake MIDI bus, for the end-to-end tests: the real bridge component joins
// the room and draws the session on the controller; the test reads the SysEx the controller received and touches it.
//
// Arguments: --room N
// Events:   ready uuid=HEX
//           erae ready WIDTHxHEIGHT     (the controller answered its zone request)
//           pads N                      (answer to "pads": pads on the controller's surface)
//           frame HEX                   (answer to "frame": the last image SysEx the controller received, whole)
// Commands: pads | frame | finger ACTION X Y | quit
//           (finger: a finger report as the controller sends it: action 0 press, 1 slide, 2 release; x, y in
//           lights counted from the bottom left)

#include "../FakeMidiDevices.h"
#include "../FakeMidiDriver.h"
#include "../../gd_networking/tools/ProbeCommandLoop.h"

#include <MainComponent.h>

#include <iostream>
#include <mutex>

namespace
{
    void emit (const juce::String& line)
    {
        static std::mutex lock;
        const std::lock_guard<std::mutex> l (lock);
        std::cout << line.toStdString() << std::endl;
    }

    class EraeBridgeProbe : private juce::Timer
    {
    public:
        explicit EraeBridgeProbe (int room)
        {
            MainComponent::Environment environment;
            environment.makeDriver = [s = script] { return std::make_unique<bridge_test::FakeMidiDriver> (s); };
            environment.showWarning = [] (const juce::String&, const juce::String& message, std::function<void()>) { emit ("warning " + message); };
            environment.quit = [] {};
            environment.makeMidiDevices = [this]
            {
                auto devices = std::make_unique<bridge_test::FakeMidiDevices>();
                bus = devices.get();
                return devices;
            };

            bridge = std::make_unique<MainComponent> (environment);
            bridge->setRoom (room);
            controller = bus->plug ("Erae Touch MIDI");
            startTimer (20);
        }

        ~EraeBridgeProbe() override
        {
            stopTimer();
            bridge.reset();
        }

        void command (const juce::String& line)
        {
            auto tokens = juce::StringArray::fromTokens (line.trim(), " ", {});
            tokens.removeEmptyStrings();

            if (tokens[0] == "pads")
            {
                auto device = bridge->getEraeTouchFields().getDevice (controller->outputIdentifier);
                auto* field = device != nullptr ? device->getTouchField() : nullptr;
                emit ("pads " + juce::String (field != nullptr ? (int) field->getComponents().size() : 0));
            }
            else if (tokens[0] == "frame")
            {
                const auto frames = controller->receivedWithCommand (0x23);
                emit ("frame " + (frames.empty() ? juce::String() : juce::String::toHexString (frames.back().data(), (int) frames.back().size(), 0)));
            }
            else if (tokens[0] == "finger" && tokens.size() == 4)
            {
                bus->reportFrom (controller, bridge_test::fingerReport (tokens[1].getIntValue(), 1, tokens[2].getFloatValue(),
                                                                        tokens[3].getFloatValue(), 0.8f));
            }
            else if (tokens[0] == "quit")
            {
                juce::MessageManager::getInstance()->stopDispatchLoop();
            }
        }

    private:
        void timerCallback() override
        {
            if (! peerReported && bridge->isReady())
            {
                peerReported = true;
                emit ("ready uuid=" + bridge->getUuid().toString().toLowerCase());
            }

            if (! eraeReported)
            {
                const auto devices = bridge->getEraeTouchFields().getDevices();

                if (! devices.empty() && devices[0].ready)
                {
                    eraeReported = true;
                    emit ("erae ready " + juce::String (devices[0].width) + "x" + juce::String (devices[0].height));
                }
            }
        }

        std::shared_ptr<bridge_test::FakeMidiBusScript> script = std::make_shared<bridge_test::FakeMidiBusScript>();
        bridge_test::FakeMidiDevices* bus = nullptr;
        std::unique_ptr<MainComponent> bridge;
        std::shared_ptr<bridge_test::FakeController> controller;
        bool peerReported = false, eraeReported = false;
    };
}

int main (int argc, char** argv)
{
    int room = 1;

    for (int i = 1; i + 1 < argc; ++i)
        if (juce::String (argv[i]) == "--room")
            room = juce::String (argv[i + 1]).getIntValue();

    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    {
        EraeBridgeProbe probe (room);
        probe_tools::runCommandLoop (probe);
    }

    emit ("stopped");
    std::_Exit (0);
}
