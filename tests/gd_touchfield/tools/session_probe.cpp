// A session peer for end-to-end tests: one session processor with its network, a thread that runs processMidi
// at the pace of a sound card, and a sound source that keeps the balance of the notes it is given. It prints
// what happens on stdout, one event per line, and takes commands on stdin.
//
// Arguments: --log-dir DIR, --sound-source ID, and --pads for the peer whose PLUGIN has the pads (otherwise its
// PLUGIN holds only the sound source); --steps puts the first pad's notes into a STEPS node, and a QUANTIZER
// before the sound source.
//
// The pads' PLUGIN: a touch on gesture note 36 plays NOTE 60 into the sound source; the NOTE forwards its notes
// to the other peer's sound source "kit2" and asks pipeline 20 (gesture note 37, NOTE 64) for a 50 ms make-note.
// "edit on" changes that PLUGIN every 20 ms: the NOTE's number and velocity, and a third pad that comes and goes.
// With --steps, touches of gesture note 36 alternate between two steps (NOTE 60 and NOTE 62, each with those
// SENDs), and the edits also move the end of the steps' loop.
//
// Events:  ready uuid=HEX
//          plugin N                          (our PLUGIN is in the session map under pluginId N; again on a change)
//          room-full                         (the room had no place for our PLUGIN)
//          mode N                            (the connection mode, 0 P2P or 1 DAEMON, when it changes)
//          plugins HEX:N,...                 (every PLUGIN of the map: owner and pluginId)
//          report sound-source=ID ons=N offs=N sounding=CH/NOTE,... replays=N edits=N
// Commands: edit on|off, report, plugins, force-plugin-id N (ours takes that id, as a clash would),
//          delete-plugin-of HEX (removes that peer's PLUGIN from the map, as any edit of ours would),
//          fill N (adds PLUGINs of owners nobody knows until the map holds N), connection P2P|DAEMON, quit

#include "../../gd_networking/tools/ProbeCommandLoop.h"

#include <gd_networking/Diagnostics.h>
#include <gd_touchfield/ReplayMessage.h>
#include <gd_touchfield/SystemicProcessor.h>
#include <gd_touchfield/TouchFieldIds.h>

#include <array>
#include <atomic>
#include <iostream>
#include <mutex>
#include <thread>

namespace
{
    namespace ids = gd_touchfield::TouchFieldIds;

    std::mutex outputLock;

    void emit (const juce::String& line)
    {
        const std::lock_guard<std::mutex> lock (outputLock);
        std::cout << line.toStdString() << std::endl;
    }

    juce::ValueTree node (const juce::Identifier& type, std::initializer_list<std::pair<juce::Identifier, juce::var>> properties = {})
    {
        juce::ValueTree made (type);

        for (const auto& [name, value] : properties)
            made.setProperty (name, value, nullptr);

        return made;
    }

    juce::ValueTree send (const juce::String& on, const juce::String& message, const juce::String& destination,
                          std::initializer_list<juce::String> intArguments = {})
    {
        auto made = node (ids::SEND, { { ids::on, on }, { ids::message, message }, { ids::destination, destination } });

        for (const auto& value : intArguments)
            made.appendChild (node (ids::ARG, { { ids::type, "i" }, { ids::value, value } }), nullptr);

        return made;
    }

    juce::ValueTree pad (int widgetId, int pipelineId, int gestureNote, int note)
    {
        auto made = node (ids::PAD, { { ids::widgetId, widgetId } });
        auto touch = node (ids::TOUCH, { { ids::pipelineId, pipelineId }, { ids::note, gestureNote } });
        touch.appendChild (node (ids::NOTE, { { ids::note, note }, { ids::velocity, 100 } }), nullptr);
        made.appendChild (touch, nullptr);
        return made;
    }

    /** Keeps, per channel and note, whether the last event was a note-on; any thread. */
    class BalanceSoundSource : public gd_touchfield::Actionable
    {
    public:
        explicit BalanceSoundSource (gd_touchfield::SystemicProcessor& owner) : Actionable (owner) {}

        bool acceptMidiEvent (const juce::MidiMessage& event, int) override
        {
            if (! event.isNoteOnOrOff())
                return true;

            const std::lock_guard<std::mutex> lock (mutex);
            const auto key = (size_t) ((event.getChannel() - 1) * 128 + event.getNoteNumber());

            if (event.isNoteOn())
            {
                ++ons;
                sounding[key] = true;
            }
            else
            {
                ++offs;
                sounding[key] = false;
            }

            return true;
        }

        juce::String describe()
        {
            const std::lock_guard<std::mutex> lock (mutex);
            juce::StringArray notes;

            for (size_t key = 0; key < sounding.size(); ++key)
                if (sounding[key])
                    notes.add (juce::String (key / 128 + 1) + "/" + juce::String (key % 128));

            return "ons=" + juce::String (ons) + " offs=" + juce::String (offs) + " sounding=" + notes.joinIntoString (",");
        }

    private:
        std::mutex mutex;
        std::array<bool, 16 * 128> sounding {};
        int ons = 0, offs = 0;
    };

    class SessionProbe : private juce::Timer,        // first: a base placed past the session's large state defeats UBSan's type check
                         public gd_touchfield::SystemicProcessor
    {
    public:
        SessionProbe (const juce::String& soundSourceIdToUse, bool withPads, bool withSteps)
            : soundSourceId (soundSourceIdToUse), hasPads (withPads), hasSteps (withSteps), soundSource (*this)
        {
            replayHandler = std::make_unique<OSCMessageListener> (*this, [this] (const gd_networking::OSCMessage& message,
                                                                                  const gd_networking::Address&, Protocol)
            {
                if (message.getAddressPattern().toString() == gd_touchfield::ReplayMessage::addressText)
                    replays.fetch_add (1);
            });

            addOSCMessageListener (replayHandler.get());
            registerSoundSource (soundSourceId, &soundSource);
            start();
            startTimer (20);
        }

        ~SessionProbe() override
        {
            stopTimer();
            audioRunning = false;

            if (audio.joinable())
                audio.join();

            removeOSCMessageListener (replayHandler.get());
            unregisterSoundSource (soundSourceId);
            shutdownSession();
            stop();
        }

        gd_networking::PeerVersion getPeerVersion() override     { return { "TAVO", 1, 0, 1, true }; }
        gd_networking::PeerContext getPeerContext() override     { return {}; }

        void onSessionMapChanged() override
        {
            if (! findOwnPlugin().isValid())
                addOwnPlugin (makePlugin());

            if (! audio.joinable())
            {
                prepareMidi (48000.0, blockSize);
                audio = std::thread ([this] { runAudio(); });
            }
        }

        void command (const juce::String& line)
        {
            const auto text = line.trim();

            if (text == "edit on")
                editing = true;
            else if (text == "edit off")
                editing = false;
            else if (text == "report")
                emit ("report sound-source=" + soundSourceId + " " + soundSource.describe() + " replays=" + juce::String (replays.load())
                      + " edits=" + juce::String (edits));
            else if (text == "plugins")
                emit ("plugins " + describePlugins());
            else if (text.startsWith ("force-plugin-id "))
                forcePluginId (text.fromFirstOccurrenceOf (" ", false, false).getIntValue());
            else if (text.startsWith ("delete-plugin-of "))
                deletePluginOf (text.fromFirstOccurrenceOf (" ", false, false).trim());
            else if (text.startsWith ("fill "))
                fill (text.fromFirstOccurrenceOf (" ", false, false).getIntValue());
            else if (text.startsWith ("connection "))
                getMap().setProperty (ids::connection, text.fromFirstOccurrenceOf (" ", false, false).trim(), nullptr);
            else if (text == "quit")
                juce::MessageManager::getInstance()->stopDispatchLoop();
        }

    private:
        static constexpr int blockSize = 480;   // 10 ms at 48 kHz

        juce::String describePlugins()
        {
            juce::StringArray parts;

            for (const auto& plugin : getMap().getChildWithName (ids::TOUCHFIELD))
                if (plugin.hasType (ids::PLUGIN))
                    parts.add (plugin.getProperty (ids::peerUuid).toString() + ":" + plugin.getProperty (ids::pluginId).toString());

            return parts.joinIntoString (",");
        }

        void forcePluginId (int id)
        {
            auto own = findOwnPlugin();

            if (! own.isValid())
                return;

            setPluginId (id);
            own.setProperty (ids::pluginId, id, nullptr);
        }

        void deletePluginOf (const juce::String& owner)
        {
            auto touchfield = getMap().getChildWithName (ids::TOUCHFIELD);
            touchfield.removeChild (touchfield.getChildWithProperty (ids::peerUuid, owner), nullptr);
        }

        void fill (int count)
        {
            auto touchfield = getMap().getChildWithName (ids::TOUCHFIELD);

            for (juce::uint8 n = 1; touchfield.getNumChildren() < count && n < 100; ++n)
            {
                const auto id = findFreePluginId();

                if (id < 0)
                    break;

                juce::uint8 bytes[16];
                std::fill (std::begin (bytes), std::end (bytes), n);
                auto plugin = node (ids::PLUGIN, { { ids::peerUuid, juce::Uuid (bytes).toString() }, { ids::pluginId, id } });
                touchfield.appendChild (plugin, nullptr);
            }
        }

        juce::ValueTree makePlugin()
        {
            auto plugin = node (ids::PLUGIN);

            if (hasPads)
            {
                auto first = pad (1, 10, 36, 60);

                if (hasSteps)
                {
                    auto touch = first.getChild (0);
                    touch.removeAllChildren (nullptr);
                    auto steps = node (ids::STEPS, { { ids::loop, true } });

                    for (int i = 0; i < 2; ++i)
                    {
                        auto step = node (ids::STEP, { { ids::pipelineId, 11 + i } });
                        step.appendChild (node (ids::NOTE, { { ids::note, 60 + 2 * i }, { ids::velocity, 100 } }), nullptr);
                        steps.appendChild (step, nullptr);
                    }

                    touch.appendChild (steps, nullptr);
                }

                for (auto note : notesOfFirstPad (first))
                {
                    note.appendChild (send ("note-on", "@forward", otherSoundSource()), nullptr);
                    note.appendChild (send ("note-off", "@forward", otherSoundSource()), nullptr);
                    note.appendChild (send ("note-on", "make-note", "pipeline:20:1", { "100", "@samplePosition", "50" }), nullptr);
                }

                plugin.appendChild (first, nullptr);
                plugin.appendChild (pad (2, 20, 37, 64), nullptr);
            }

            auto pipeline = node (ids::PIPELINE, { { ids::pipelineId, 60 } });

            if (hasSteps)
                pipeline.appendChild (node (ids::QUANTIZER), nullptr);

            pipeline.appendChild (node (ids::SOUND_SOURCE, { { ids::id, soundSourceId } }), nullptr);
            plugin.appendChild (pipeline, nullptr);
            return plugin;
        }

        /** The other peer's "kit2", by the pluginId its PLUGIN has in the session map (0 until it is there). */
        juce::String otherSoundSource()
        {
            int pluginId = 0;

            for (const auto& plugin : getMap().getChildWithName (ids::TOUCHFIELD))
                if (plugin.getProperty (ids::peerUuid).toString() != getUuid().toString())
                    pluginId = (int) plugin.getProperty (ids::pluginId, 0);

            return "plugin:" + juce::String (pluginId) + ":sound-source:kit2";
        }

        void timerCallback() override
        {
            if (! readyReported && isReady())
            {
                readyReported = true;
                emit ("ready uuid=" + getUuid().toString().toLowerCase());
            }

            const auto own = findOwnPlugin();
            const auto ownId = own.isValid() ? (int) own.getProperty (ids::pluginId) : -1;

            if (own.isValid() && ownId != reportedPluginId)
            {
                reportedPluginId = ownId;
                emit ("plugin " + juce::String (ownId));
            }

            if (isRoomFull() && ! roomFullReported)
            {
                roomFullReported = true;
                emit ("room-full");
            }

            if (getConnectionMode() != reportedMode)
            {
                reportedMode = getConnectionMode();
                emit ("mode " + juce::String (reportedMode));
            }

            if (editing && own.isValid() && hasPads)
                edit (own);
        }

        void edit (juce::ValueTree own)
        {
            ++edits;
            const auto first = own.getChildWithProperty (ids::widgetId, 1);
            const auto notes = notesOfFirstPad (first);
            auto note = notes.front();
            note.setProperty (edits % 2 == 0 ? ids::note : ids::velocity, edits % 2 == 0 ? 60 + edits % 4 : 80 + edits % 40, nullptr);

            for (auto each : notes)
                for (auto child : each)
                    if (child.getProperty (ids::message).toString() == "@forward")
                        child.setProperty (ids::destination, otherSoundSource(), nullptr);

            // One step or two
            if (hasSteps && edits % 5 == 0)
            {
                auto steps = first.getChild (0).getChild (0);
                steps.setProperty (ids::loopEnd, (int) steps.getProperty (ids::loopEnd, 1) == 1 ? 0 : 1, nullptr);
            }

            // A third pad, with a pipeline of its own, comes and goes
            const auto third = own.getChildWithProperty (ids::widgetId, 3);

            if (third.isValid())
                own.removeChild (third, nullptr);
            else if (edits % 3 == 0)
                own.appendChild (pad (3, 30, 38, 66), nullptr);
        }

        /** The NOTE nodes of the first pad, in its steps when it has them. */
        static std::vector<juce::ValueTree> notesOfFirstPad (const juce::ValueTree& first)
        {
            std::vector<juce::ValueTree> notes;
            const auto touch = first.getChild (0);

            for (const auto& child : touch)
            {
                if (child.hasType (ids::NOTE))
                    notes.push_back (child);
                else if (child.hasType (ids::STEPS))
                    for (const auto& step : child)
                        notes.push_back (step.getChildWithName (ids::NOTE));
            }

            return notes;
        }

        void runAudio()
        {
            juce::MidiBuffer midi;
            midi.ensureSize (SystemicProcessor::graphBufferBytes);
            auto next = std::chrono::steady_clock::now();

            while (audioRunning)
            {
                midi.clear();
                processMidi (midi, blockSize, nullptr);
                next += std::chrono::microseconds (10000);
                std::this_thread::sleep_until (next);
            }
        }

        const juce::String soundSourceId;
        const bool hasPads, hasSteps;
        BalanceSoundSource soundSource;
        std::unique_ptr<OSCMessageListener> replayHandler;
        std::atomic<int> replays { 0 };
        std::atomic<bool> audioRunning { true };
        std::thread audio;
        bool editing = false, readyReported = false, roomFullReported = false;
        int reportedPluginId = -1, reportedMode = 0;
        int edits = 0;
    };
}

int main (int argc, char** argv)
{
    juce::String logDir, soundSourceId ("kit");
    bool withPads = false, withSteps = false;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);

        if (arg == "--log-dir" && i + 1 < argc)
            logDir = argv[++i];
        else if (arg == "--sound-source" && i + 1 < argc)
            soundSourceId = argv[++i];
        else if (arg == "--pads")
            withPads = true;
        else if (arg == "--steps")
            withSteps = true;
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    if (logDir.isNotEmpty())
        gd_networking::Diagnostics::initialise ("session_probe", juce::File (logDir));

    auto probe = std::make_unique<SessionProbe> (soundSourceId, withPads, withSteps);
    probe_tools::runCommandLoop (*probe);

    probe.reset();
    emit ("stopped");
    // Ending at once skips the log's own ending: what it still holds is written first
    gd_networking::Diagnostics::flush();
    std::_Exit (0);
}
