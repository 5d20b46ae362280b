#pragma once

// The editor-shell widgets in windows of their own on the test display, driven by mouse events that go through the
// window's peer as the system's would, beside real processors and peers in the private test network.

#include "ProcessorTestSupport.h"

#include <gd_networking/Peer.h>
#include <gd_touchfield/TouchFieldIds.h>
#include <algorithm>
#include <vector>

namespace shell_test
{
    constexpr int shellNetworkWaitMs = 15000;

    inline bool hasDisplay()
    {
        return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
    }

    /** A companion app or any other program on the LAN, with the context it announces */
    class ProgramPeer final : public gd_networking::Peer
    {
    public:
        ProgramPeer (const juce::String& programName, const juce::String& hostName, int width = 0, int height = 0)
            : program (programName)
        {
            context.hostName = hostName;
            context.width = width;
            context.height = height;
            addOSCMessageListener (&heardHandler);
        }

        ~ProgramPeer() override { callbackTimer.cancelAll(); stop(); }

        /** Counts the messages of this address that reach the program from now on; set before it starts */
        void listenFor (const juce::String& address)
        {
            const juce::ScopedLock lock (heardLock);
            heardAddress = address;
        }

        int getNumHeard() const noexcept    { return numHeard.load(); }

        /** The first text of the last message heard */
        juce::String getLastHeardText() const
        {
            const juce::ScopedLock lock (heardLock);
            return lastHeardText;
        }

        gd_networking::PeerVersion getPeerVersion() override
        {
            gd_networking::PeerVersion version;
            version.name = program;
            version.major = 1;
            return version;
        }

        gd_networking::PeerContext getPeerContext() override   { return context; }

    private:
        const juce::String program;
        gd_networking::PeerContext context;

        juce::CriticalSection heardLock;
        juce::String heardAddress, lastHeardText;    // the text is written by the socket thread
        std::atomic<int> numHeard { 0 };

        OSCMessageListener heardHandler { *this, [this] (const gd_networking::OSCMessage& message, const gd_networking::Address&, Protocol)
        {
            const juce::ScopedLock lock (heardLock);

            if (heardAddress.isEmpty() || message.getAddressText() != heardAddress)
                return;

            lastHeardText = message.getStringOrEmpty (0);
            ++numHeard;
        } };
    };

    /** Both have met with definitions: only then does either take messages that act from the other */
    inline bool haveMet (const gd_networking::Peer& a, const gd_networking::Peer& b)
    {
        return a.hasDefinitionOf (b.getUuid()) && b.hasDefinitionOf (a.getUuid());
    }

    /** A top-level window on the display holding one component, with the mouse played through its peer */
    class ShellWindow final : public juce::Component
    {
    public:
        ShellWindow (juce::Component& c, int width, int height) : content (c)
        {
            addAndMakeVisible (content);
            setBounds (40, 40, width, height);
            content.setBounds (getLocalBounds());
            addToDesktop (0);
            setVisible (true);
            tavo_test::runMessageLoopFor (100);
        }

        ~ShellWindow() override   { removeChildComponent (&content); }

        /** Content pixels; the buttons held (a press or a drag), or none (a move or a release) */
        void mouse (juce::Point<float> at, juce::ModifierKeys mods = {})
        {
            send (at, mods);
            tavo_test::runMessageLoopFor (20);
        }

        /** One event, without running the message loop */
        void send (juce::Point<float> at, juce::ModifierKeys mods)
        {
            time += 20;

            // The keys come from the keyboard's state, the buttons from the event
            juce::ModifierKeys::currentModifiers = mods;

            if (auto* peer = getPeer())
                peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, getLocalPoint (&content, at), mods,
                                        juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
        }

        void press (juce::Point<float> at, juce::ModifierKeys extra = {})
        {
            mouse (at, extra);
            mouse (at, extra.withFlags (juce::ModifierKeys::leftButtonModifier));
        }

        void drag (juce::Point<float> at, juce::ModifierKeys extra = {})
        {
            mouse (at, extra.withFlags (juce::ModifierKeys::leftButtonModifier));
        }

        void release (juce::Point<float> at, juce::ModifierKeys extra = {})
        {
            mouse (at, extra);
        }

        void click (juce::Point<float> at, juce::ModifierKeys extra = {})
        {
            press (at, extra);
            release (at, extra);
        }

        void rightClick (juce::Point<float> at)
        {
            mouse (at);
            mouse (at, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
            mouse (at);
        }

    private:
        juce::Component& content;
        juce::int64 time = juce::Time::currentTimeMillis();
    };

    /** Keeps a picture of the component, taken from the display's own rendering, in TAVO_SCREENSHOT_DIR */
    inline void keepScreenshot (juce::Component& component, const juce::String& name)
    {
        const auto folder = juce::SystemStats::getEnvironmentVariable ("TAVO_SCREENSHOT_DIR", {});

        if (folder.isEmpty())
            return;

        const auto image = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
        juce::File dir (folder);
        dir.createDirectory();
        auto file = dir.getChildFile (name + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    /** Restores the instance from its own state with its PLUGIN under another pluginId, as a DAW's project does */
    inline void restoreWithPluginId (PluginProcessor& p, int pluginId)
    {
        namespace ids = gd_touchfield::TouchFieldIds;
        juce::MemoryBlock chunk;
        p.getStateInformation (chunk);
        auto state = juce::ValueTree::fromXml (chunk.toString());
        ASSERT_TRUE (state.isValid());

        std::function<juce::ValueTree (juce::ValueTree)> find = [&] (juce::ValueTree t) -> juce::ValueTree
        {
            if (t.hasType (ids::PLUGIN) && juce::Uuid (t[ids::peerUuid].toString()) == p.getUuid())
                return t;

            for (auto child : t)
                if (auto found = find (child); found.isValid())
                    return found;

            return {};
        };

        auto saved = find (state);
        ASSERT_TRUE (saved.isValid());
        saved.setProperty (ids::pluginId, juce::String (pluginId), nullptr);
        const auto text = state.toXmlString();
        p.setStateInformation (text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
        ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return p.getPluginId() == pluginId; }, shellNetworkWaitMs));
    }

    /** The largest alpha of any pixel of the image */
    inline int largestAlpha (const juce::Image& image)
    {
        int most = 0;
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                most = juce::jmax (most, (int) data.getPixelColour (x, y).getAlpha());

        return most;
    }
}

namespace shell_test
{
    /** Three TAVO instances of one room in this process, as three tracks of a DAW: channels 1, 2 and 3.
        Instance k is the one at plugin id k. A track that has not heard the room by its alone timer starts a
        session of its own and the two sessions then become one, which can leave the earlier track at the later
        id: the instances are taken in the order of their ids.
    */
    struct ThreeInstances
    {
        ThreeInstances()
        {
            for (int i = 0; i < 3; ++i)
            {
                instances.push_back (std::make_unique<PluginProcessor>());

                if (i == 0)
                    instances.back()->aloneTimerTick();

                ready = tavo_test::runMessageLoopUntil ([&] { return holdTheFirstIds(); }, shellNetworkWaitMs);

                if (! ready)
                {
                    describe ("the first " + juce::String (i + 1) + " instances did not each take a place with its own plugin id of 0 to " + juce::String (i));
                    return;
                }
            }

            ready = tavo_test::runMessageLoopUntil ([&]
            {
                return haveMet (*instances[0], *instances[1]) && haveMet (*instances[0], *instances[2]) && haveMet (*instances[1], *instances[2]);
            }, shellNetworkWaitMs);

            if (! ready)
            {
                describe ("the instances did not all meet");
                return;
            }

            std::sort (instances.begin(), instances.end(), [] (const auto& a, const auto& b)
            {
                return a->getPluginId() < b->getPluginId();
            });
        }

        PluginProcessor& operator[] (size_t i)     { return *instances[i]; }

        bool ready = false;

        /** What each instance held when the room was given up on, for the failure's message */
        std::string state;

    private:
        /** Every instance made so far is placed with its own PLUGIN, and their ids are 0 to one less than their number */
        bool holdTheFirstIds() const
        {
            std::vector<bool> taken (instances.size(), false);

            for (const auto& p : instances)
            {
                const auto id = p->getPluginId();

                if (! p->hasPlaceInRoom() || ! p->findOwnPlugin().isValid() || id < 0 || id >= (int) taken.size() || taken[(size_t) id])
                    return false;

                taken[(size_t) id] = true;
            }

            return true;
        }

        void describe (const juce::String& what)
        {
            auto text = what;

            for (size_t i = 0; i < instances.size(); ++i)
            {
                auto& p = *instances[i];
                text << "; instance " << (int) i << ": pluginId " << p.getPluginId()
                     << (p.hasPlaceInRoom() ? ", placed" : ", not placed")
                     << (p.findOwnPlugin().isValid() ? ", own PLUGIN in the map" : ", no PLUGIN of its own")
                     << ", PLUGINs of the map at";

                for (const auto& child : p.getMap().getChildWithName (gd_touchfield::TouchFieldIds::TOUCHFIELD))
                    if (child.hasType (gd_touchfield::TouchFieldIds::PLUGIN))
                        text << " " << child.getProperty (gd_touchfield::TouchFieldIds::pluginId).toString();

                for (size_t j = 0; j < instances.size(); ++j)
                    if (j != i)
                        text << (haveMet (p, *instances[j]) ? ", met " : ", not met ") << (int) j;
            }

            state = text.toStdString();
        }

    public:
        std::vector<std::unique_ptr<PluginProcessor>> instances;
    };
}
