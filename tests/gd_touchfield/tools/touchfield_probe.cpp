// A session peer with a touch field on its map, for the tests where other peers meet it: the touch field builds its
// components from the real session, and each PAD's component reports what reaches it. The other widget kinds are
// the library's own.
//
// Arguments: --log-dir DIR
//
// Events:  ready uuid=HEX
//          plugin N                          (our PLUGIN is in the session map under pluginId N)
//          mode N                            (the connection mode, 0 P2P or 1 DAEMON, when it changes)
//          widgets P:W,...                   (the touch field's components, answering "widgets")
//          met N                             (the peers met with their definitions, answering "met")
//          incoming P W note-on N | note-off | ccx V | ccy V     (a pad component of PLUGIN P lit up)
// Commands: add-plugin OWNER N              (a PLUGIN of that peer under pluginId N: PAD 1 with TOUCH note 60 in
//                                            pipeline 31 and TOP note 62 in pipeline 32, PAD 2 with TOUCH note 61
//                                            in pipeline 33)
//           hide P W                         (the widget's `visible` becomes false)
//           send-midi P W HEX...             (the widget's component sends these MIDI bytes)
//           connection P2P|DAEMON, widgets, met, quit

#include "../../gd_networking/tools/ProbeCommandLoop.h"

#include <gd_networking/Diagnostics.h>
#include <gd_touchfield/SystemicProcessor.h>
#include <gd_touchfield/TouchField.h>
#include <gd_touchfield/TouchFieldIds.h>
#include <gd_touchfield/Widget.h>

#include <iostream>
#include <mutex>

namespace
{
    namespace ids = gd_touchfield::TouchFieldIds;

    std::mutex probeOutputLock;

    void emitLine (const juce::String& line)
    {
        const std::lock_guard<std::mutex> lock (probeOutputLock);
        std::cout << line.toStdString() << std::endl;
    }

    class ReportingPad : public gd_touchfield::WidgetComponent
    {
    public:
        using WidgetComponent::WidgetComponent;

        void touchDown (int, float, juce::Point<float>, juce::Time) override {}
        void touchEntered (int, float, juce::Point<float>, std::optional<int>, juce::Time) override {}
        void touchMoved (int, float, juce::Point<float>, juce::Time) override {}
        void touchReleased (int, juce::Point<float>, juce::Time) override {}
        void incomingNoteOn() override              { report ("note-on " + juce::String (incomingNote)); }
        void incomingNoteOff() override             { report ("note-off"); }
        void incomingCcx (int value) override       { report ("ccx " + juce::String (value)); }
        void incomingCcy (int value) override       { report ("ccy " + juce::String (value)); }

    private:
        void report (const juce::String& what)
        {
            emitLine ("incoming " + juce::String (pluginId) + " " + juce::String (widgetId) + " " + what);
        }
    };

    class ProbeTouchField : public gd_touchfield::TouchField
    {
    public:
        using TouchField::TouchField;

    protected:
        std::unique_ptr<gd_touchfield::WidgetComponent> makeComponent (const gd_touchfield::Widget& widget) override
        {
            if (widget.getNode().hasType (ids::PAD))
                return std::make_unique<ReportingPad> (widget.getOwner(), widget.getNode(), widget.getPluginId(), widget.getWidgetId());

            return TouchField::makeComponent (widget);
        }
    };

    class TouchFieldProbe : private juce::Timer,        // first: a base placed past the session's large state defeats UBSan's type check
                            public gd_touchfield::SystemicProcessor
    {
    public:
        TouchFieldProbe()
        {
            start();
            field.setSize (400, 300);
            startTimer (20);
        }

        ~TouchFieldProbe() override
        {
            stopTimer();
            shutdownSession();
            stop();
        }

        gd_networking::PeerVersion getPeerVersion() override     { return { "TAVO", 1, 0, 1, true }; }
        gd_networking::PeerContext getPeerContext() override     { return {}; }

        void onSessionMapChanged() override
        {
            if (! findOwnPlugin().isValid())
                addOwnPlugin (juce::ValueTree (ids::PLUGIN));
        }

        void command (const juce::String& line)
        {
            const auto words = juce::StringArray::fromTokens (line.trim(), " ", "");

            if (words[0] == "add-plugin" && words.size() == 3)
                addPlugin (juce::Uuid (words[1]), words[2].getIntValue());
            else if (words[0] == "hide" && words.size() == 3)
                widgetNode (words[1].getIntValue(), words[2].getIntValue()).setProperty (ids::visible, false, nullptr);
            else if (words[0] == "send-midi" && words.size() >= 4)
                sendMidiFrom (words[1].getIntValue(), words[2].getIntValue(), words);
            else if (words[0] == "connection" && words.size() == 2)
                getMap().setProperty (ids::connection, words[1], nullptr);
            else if (words[0] == "widgets")
                reportWidgets();
            else if (words[0] == "met")
                reportMet();
            else if (words[0] == "quit")
                juce::MessageManager::getInstance()->stopDispatchLoop();
        }

    private:
        static juce::ValueTree pad (int widgetId, std::initializer_list<std::tuple<juce::Identifier, int, int>> inputs)
        {
            juce::ValueTree made (ids::PAD);
            made.setProperty (ids::widgetId, widgetId, nullptr);

            for (const auto& [type, pipeline, note] : inputs)
            {
                juce::ValueTree input (type);
                input.setProperty (ids::pipelineId, pipeline, nullptr);
                input.setProperty (ids::note, note, nullptr);
                made.appendChild (input, nullptr);
            }

            return made;
        }

        void addPlugin (const juce::Uuid& owner, int id)
        {
            juce::ValueTree plugin (ids::PLUGIN);
            plugin.setProperty (ids::peerUuid, owner.toString(), nullptr);
            plugin.setProperty (ids::pluginId, id, nullptr);
            plugin.appendChild (pad (1, { { ids::TOUCH, 31, 60 }, { ids::TOP, 32, 62 } }), nullptr);
            plugin.appendChild (pad (2, { { ids::TOUCH, 33, 61 } }), nullptr);
            getMap().getChildWithName (ids::TOUCHFIELD).appendChild (plugin, nullptr);
        }

        juce::ValueTree widgetNode (int plugin, int widget)
        {
            for (const auto& each : getMap().getChildWithName (ids::TOUCHFIELD))
                if ((int) each.getProperty (ids::pluginId, -1) == plugin)
                    return each.getChildWithProperty (ids::widgetId, widget);

            return {};
        }

        void sendMidiFrom (int plugin, int widget, const juce::StringArray& words)
        {
            juce::MemoryBlock bytes;

            for (int i = 3; i < words.size(); ++i)
            {
                const auto byte = (juce::uint8) words[i].getHexValue32();
                bytes.append (&byte, 1);
            }

            const auto found = field.getComponents().find ({ plugin, widget });

            if (found != field.getComponents().end() && found->second != nullptr)
                found->second->sendMidi (juce::MidiMessage (bytes.getData(), (int) bytes.getSize()), juce::Time::getCurrentTime());
        }

        void reportWidgets()
        {
            juce::StringArray keys;

            for (const auto& [key, component] : field.getComponents())
                if (component != nullptr)
                    keys.add (juce::String (key.first) + ":" + juce::String (key.second));

            emitLine ("widgets " + keys.joinIntoString (","));
        }

        void reportMet()
        {
            int met = 0;

            for (const auto& [uuid, version] : getMetPeers())
                if (uuid != getUuid() && hasDefinitionOf (uuid))
                    ++met;

            emitLine ("met " + juce::String (met));
        }

        void timerCallback() override
        {
            if (! readyReported && isReady())
            {
                readyReported = true;
                emitLine ("ready uuid=" + getUuid().toString().toLowerCase());
            }

            const auto own = findOwnPlugin();
            const auto ownId = own.isValid() ? (int) own.getProperty (ids::pluginId) : -1;

            if (own.isValid() && ownId != reportedPluginId)
            {
                reportedPluginId = ownId;
                emitLine ("plugin " + juce::String (ownId));
            }

            if (getConnectionMode() != reportedMode)
            {
                reportedMode = getConnectionMode();
                emitLine ("mode " + juce::String (reportedMode));
            }
        }

        ProbeTouchField field { *this };
        bool readyReported = false;
        int reportedPluginId = -1, reportedMode = 0;
    };
}

int main (int argc, char** argv)
{
    juce::String logDir;

    for (int i = 1; i < argc; ++i)
        if (juce::String (argv[i]) == "--log-dir" && i + 1 < argc)
            logDir = argv[++i];

    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    if (logDir.isNotEmpty())
        gd_networking::Diagnostics::initialise ("touchfield_probe", juce::File (logDir));

    auto probe = std::make_unique<TouchFieldProbe>();
    probe_tools::runCommandLoop (*probe);

    probe.reset();
    emitLine ("stopped");
    gd_networking::Diagnostics::flush();
    std::_Exit (0);
}
