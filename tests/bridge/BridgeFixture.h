/*
 * Gives each bridge test a MainComponent built from fakes and a private settings folder. SetUp
 * points XDG_CONFIG_HOME at the temporary folder, so a test can store a room with writeRoomSetting
 * before it calls makeBridge. The callbacks passed in by makeBridge record warnings and quit
 * requests in the fixture's fields, and TearDown removes the bridge before it restores the
 * environment.
 */
#pragma once

#include "FakeMidiDevices.h"
#include "FakeMidiDriver.h"

#include <MainComponent.h>

#include <TestSupport.h>
#include <gd_networking/SessionRooms.h>

#include <cstdlib>

namespace bridge_test
{
    // Every bridge of these tests keeps its settings, flag file and logs in a folder of its own
    struct BridgeFixture : ::testing::Test
    {
        void SetUp() override
        {
            TAVO_REQUIRE_PRIVATE_NETWORK();
            previousConfig = std::getenv ("XDG_CONFIG_HOME") != nullptr ? std::getenv ("XDG_CONFIG_HOME") : "";
            setenv ("XDG_CONFIG_HOME", folder.getFile().getFullPathName().toRawUTF8(), 1);
            gd_networking::SessionRooms::setFlagFileForTesting ({});
        }

        void TearDown() override
        {
            // The bridge goes first, while the variable still names the temporary folder, so that
            // nothing it saves on closing lands in the real settings.
            bridge.reset();

            // An empty value stands for a variable that was not set.
            if (previousConfig.isEmpty())
                unsetenv ("XDG_CONFIG_HOME");
            else
                setenv ("XDG_CONFIG_HOME", previousConfig.toRawUTF8(), 1);
        }

        void writeRoomSetting (int room)
        {
            const auto file = MainComponent::getSettingsFile();
            file.getParentDirectory().createDirectory();
            juce::PropertiesFile::Options options;
            options.storageFormat = juce::PropertiesFile::storeAsXML;
            juce::PropertiesFile settings (file, options);
            settings.setValue ("room", room);
            ASSERT_TRUE (settings.save());
        }

        int readRoomSetting()
        {
            juce::PropertiesFile::Options options;
            options.storageFormat = juce::PropertiesFile::storeAsXML;
            // -1 tells a setting that was never written apart from a real room.
            return juce::PropertiesFile (MainComponent::getSettingsFile(), options).getIntValue ("room", -1);
        }

        void makeBridge()
        {
            MainComponent::Environment environment;
            // The script is shared, so a test can change it after the bridge has been built.
            environment.makeDriver = [s = script] { return std::make_unique<FakeMidiDriver> (s); };
            environment.showWarning = [this] (const juce::String& title, const juce::String& message, std::function<void()> onDismissed)
            {
                warnings.add (title + "|" + message);
                // bridge is assigned once the constructor has returned, so a warning has to come
                // later than that.
                peerRunningWhenWarned = bridge->isStarted();
                dismissWarning = std::move (onDismissed);
            };
            environment.quit = [this] { ++quitRequests; };
            environment.portRetryIntervalMs = 100;
            environment.usbHostSettings = usbHostSettings;
            environment.makeMidiDevices = [this]
            {
                auto devices = std::make_unique<FakeMidiDevices>();
                // Kept as a plain pointer for the test's use; it must not be used after the bridge
                // is gone.
                midiBus = devices.get();
                return devices;
            };
            bridge = std::make_unique<MainComponent> (environment);
        }

        bool waitForPortState()
        {
            // The message loop has to run while waiting, for the status to move on. The result is
            // false after 5 seconds without a change.
            return tavo_test::runMessageLoopUntil ([this] { return bridge->getPortStatus() != "not open yet"; }, 5000);
        }

        tavo_test::TemporaryFolder folder;
        juce::String previousConfig;
        std::shared_ptr<FakeMidiBusScript> script = std::make_shared<FakeMidiBusScript>();
        std::unique_ptr<MainComponent> bridge;
        // The bridge's own settings, but never the machine's usbmuxd: its socket lies outside the test's network
        gd_usblink::HostSettings usbHostSettings = []
        {
            auto settings = MainComponent::makeUsbHostSettings ("test");
            settings.useUsbmux = false;
            return settings;
        }();
        juce::StringArray warnings;
        // Starts as true, so that false can only come from a warning shown while the peer was not
        // started.
        bool peerRunningWhenWarned = true;
        std::function<void()> dismissWarning;
        int quitRequests = 0;
        FakeMidiDevices* midiBus = nullptr;     // owned by the bridge
    };
}

