// A small peer for end-to-end tests: it starts one Peer, prints what happens
// to it on stdout, one event per line, and takes commands on stdin.
//
// Arguments: --log-dir DIR (diagnostics log folder), --room N, --bridge (the
// bridge's identity instead of the plug-in's).
//
// Events:  ready uuid=HEX discovery=P udp=U tcp=T
//          first-announce-ms N
//          connected HEX NAME
//          disconnected HEX
//          midi-from HEX BYTES...            (a typed /midi from a met peer)
//          stats dropped=N met=N audio-dropped=N answers=N announces=N
//          rooms N:HEX,HEX N:HEX ...              (room membership)
// Commands: midi HEX BYTES..., midi-at HEX SENDER-TIME-MS BYTES..., midi-audio HEX BYTES..., midi-all BYTES...,
//          room N, rooms, stats, quit

#include "ProbeCommandLoop.h"
#include "../PeerTestDoubles.h"

#include <gd_networking/Diagnostics.h>

#include <iostream>
#include <mutex>
#include <string>
#include <thread>

using namespace gd_networking;

namespace
{
    // Held while one whole line is written, so that events emitted from different threads can't
    // mix within a line.
    std::mutex outputLock;

    // Writes one event as one line. The std::endl flushes each time: a test reading through a pipe
    // sees the event at once, and no text is left in the buffer when main ends with _Exit.
    void emit (const juce::String& line)
    {
        const std::lock_guard<std::mutex> lock (outputLock);
        std::cout << line.toStdString() << std::endl;
    }

    // Pads every byte to two digits, so the bytes 90, 3c and 5 come out as "90 3c 05" and not "90
    // 3c 5". This is the form that parseHexBytes reads back once the line is split at its blanks.
    juce::String hexBytes (const juce::uint8* data, int size)
    {
        juce::StringArray parts;

        for (int i = 0; i < size; ++i)
            parts.add (juce::String::toHexString ((int) data[i]).paddedLeft ('0', 2));

        return parts.joinIntoString (" ");
    }

    // Turns each token from index first onwards into one byte. Only the low eight bits are kept,
    // so "190" becomes 90, and a token without hex digits becomes 0. If first is past the last
    // token, the block is empty.
    juce::MemoryBlock parseHexBytes (const juce::StringArray& tokens, int first)
    {
        juce::MemoryBlock bytes;

        for (int i = first; i < tokens.size(); ++i)
        {
            const auto value = (juce::uint8) tokens[i].getHexValue32();
            bytes.append (&value, 1);
        }

        return bytes;
    }

    // Ties one peer to the text protocol: listener callbacks and a polling timer turn what the
    // peer does into events, and command() turns input lines into calls on the peer. Commands and
    // timer ticks both run on the message thread, so the two report flags need no lock.
    class Probe : public Peer::PeerConnectedListener,
                  public Peer::PeerDisconnectedListener,
                  private juce::Timer
    {
    public:
        Probe (bool asBridge, int initialRoom)
        {
            if (asBridge)
                peer = std::make_unique<peertest::BridgePeerDouble>();
            else
                peer = std::make_unique<peertest::PluginPeerDouble>();

            // The callback captures nothing and only calls emit, so it doesn't depend on the state
            // of the Probe.
            midiHandler = std::make_unique<Peer::OSCMessageListener> (*peer, std::function<void (MidiMessage&, juce::Uuid&)> (
                [] (MidiMessage& message, juce::Uuid& sender)
                {
                    const auto& m = message.getMidiMessage();
                    emit ("midi-from " + sender.toString().toLowerCase() + " " + hexBytes (m.getRawData(), m.getRawDataSize()));
                }));

            // The listeners and the room are set before start(), so that no early connection or
            // message goes unreported and the peer begins in the room asked for.
            peer->addPeerConnectedListener (this);
            peer->addPeerDisconnectedListener (this);
            peer->addOSCMessageListener (midiHandler.get());
            peer->setRoom (initialRoom);
            peer->start();
            // Polls every 20 ms, so "ready" may be printed about that much late. The figure in
            // "first-announce-ms" is the peer's own and isn't affected by the polling.
            startTimer (20);
        }

        // Undoes the constructor in reverse. The timer stops first because its callback uses peer,
        // and the listeners come off before the peer is destroyed, while the other members of this
        // object still exist.
        ~Probe() override
        {
            stopTimer();
            peer->removeOSCMessageListener (midiHandler.get());
            peer->removePeerDisconnectedListener (this);
            peer->removePeerConnectedListener (this);
            peer.reset();
        }

        // Ids are printed in lower case in every event, so a test can compare them as plain text.
        // The name comes last on the line, where blanks in it can't shift another field.
        void peerConnected (const juce::Uuid& u, const PeerVersion& version) override
        {
            emit ("connected " + u.toString().toLowerCase() + " " + version.name);
        }

        void peerDisconnected (const juce::Uuid& u) override
        {
            emit ("disconnected " + u.toString().toLowerCase());
        }

        // Splits the line at blanks, dropping the empty tokens that repeated blanks leave, then
        // picks a branch by verb and token count. An unknown verb or a wrong count matches no
        // branch and is ignored without any event, so a test gets no reply to a mistyped command.
        void command (const juce::String& line)
        {
            juce::StringArray tokens;
            tokens.addTokens (line.trim(), " ", {});
            tokens.removeEmptyStrings();

            if (tokens.isEmpty())
                return;

            const auto verb = tokens[0];
            const auto now = juce::Time::currentTimeMillis();

            if (verb == "midi" && tokens.size() >= 3)
            {
                // Token 1 is the receiver and the bytes start at token 2: "midi HEX 90 3c 7f" has
                // five tokens and sends three bytes. The minimum of three tokens ensures at least
                // one byte.
                const auto bytes = parseHexBytes (tokens, 2);
                peer->sendTo (MidiMessage (juce::MidiMessage (bytes.getData(), (int) bytes.getSize()), now), juce::Uuid (tokens[1]));
            }
            else if (verb == "midi-at" && tokens.size() >= 4)
            {
                // A sender time of the test's choosing: the receiver's jitter window plays by it
                const auto bytes = parseHexBytes (tokens, 3);
                // Read as 64 bits, since a time in milliseconds since 1970 doesn't fit in 32.
                peer->sendTo (MidiMessage (juce::MidiMessage (bytes.getData(), (int) bytes.getSize()), tokens[2].getLargeIntValue()),
                              juce::Uuid (tokens[1]));
            }
            else if (verb == "midi-audio" && tokens.size() >= 3)
            {
                const auto bytes = parseHexBytes (tokens, 2);
                // Takes the raw bytes instead of a MidiMessage. Here the call is made on the
                // message thread, although the method is named for the audio thread.
                peer->sendMidiFromAudioThread (static_cast<const juce::uint8*> (bytes.getData()), (int) bytes.getSize(), now, juce::Uuid (tokens[1]));
            }
            else if (verb == "midi-all" && tokens.size() >= 2)
            {
                // There is no receiver in this command, so the bytes start at token 1.
                const auto bytes = parseHexBytes (tokens, 1);
                peer->sendToAll (MidiMessage (juce::MidiMessage (bytes.getData(), (int) bytes.getSize()), now));
            }
            else if (verb == "room" && tokens.size() == 2)
            {
                peer->setRoom (tokens[1].getIntValue());
            }
            else if (verb == "rooms")
            {
                // Builds one "N:HEX,HEX" group per room and joins the groups with blanks. With no
                // rooms the event is just "rooms" and a blank.
                juce::StringArray rooms;

                for (const auto& [number, members] : peer->getRoomMembership())
                {
                    juce::StringArray ids;

                    for (const auto& u : members)
                        ids.add (u.toString().toLowerCase());

                    rooms.add (juce::String (number) + ":" + ids.joinIntoString (","));
                }

                emit ("rooms " + rooms.joinIntoString (" "));
            }
            else if (verb == "stats")
            {
                // Each counter is read on its own, so the line isn't one snapshot if the peer is
                // busy meanwhile.
                emit ("stats dropped=" + juce::String (peer->getDroppedFromStrangersCount())
                      + " met=" + juce::String ((int) peer->getMetPeers().size())
                      + " audio-dropped=" + juce::String (peer->getAudioSendsDroppedCount())
                      + " answers=" + juce::String (peer->heardPeers.directAnswers.load())
                      + " announces=" + juce::String (peer->heardPeers.announcesSent.load()));
            }
            else if (verb == "identity" && tokens.size() == 2)
            {
                // Command "identity HEX", event "identity HEX met=0|1 address=HOST paths=HOST,...
                // ignored-announces=N dropped=N": what this peer takes another for
                const juce::Uuid other (tokens[1]);
                juce::StringArray paths;

                for (const auto& p : peer->getPathsTo (other))
                    paths.add (p.address);

                emit ("identity " + other.toString().toLowerCase() + " met=" + juce::String (peer->hasDefinitionOf (other) ? 1 : 0)
                      + " address=" + peer->addressOf (other).host + " paths=" + paths.joinIntoString (",")
                      + " ignored-announces=" + juce::String (peer->getIgnoredAnnouncesCount())
                      + " dropped=" + juce::String (peer->getDroppedFromStrangersCount()));
            }
            else if (verb == "quit")
            {
                // Makes runCommandLoop return, after which main destroys the probe and prints
                // "stopped".
                juce::MessageManager::getInstance()->stopDispatchLoop();
            }
        }

    private:
        // Reports two facts once each, independently of one another. A negative time means that no
        // announce has gone out yet. If both are due in the same tick, "ready" is printed first.
        void timerCallback() override
        {
            if (! readyReported && peer->isReady())
            {
                readyReported = true;
                emit ("ready uuid=" + peer->getUuid().toString().toLowerCase()
                      + " discovery=" + juce::String (Peer::getBroadcastPort())
                      + " udp=" + juce::String (peer->getUnicastPort())
                      + " tcp=" + juce::String (peer->getTcpPort()));
            }

            if (! firstAnnounceReported && peer->getStartToFirstAnnounceMs() >= 0)
            {
                firstAnnounceReported = true;
                emit ("first-announce-ms " + juce::String (peer->getStartToFirstAnnounceMs()));
            }
        }

        std::unique_ptr<Peer> peer;
        std::unique_ptr<Peer::OSCMessageListener> midiHandler;
        // The timer keeps running after both reports, so these flags are what stops the events
        // from repeating.
        bool readyReported = false;
        bool firstAnnounceReported = false;
    };
}

int main (int argc, char** argv)
{
    juce::String logDir;
    int initialRoom = 1;
    bool asBridge = false;

    // An option with a value consumes the next argument through ++i. Unknown arguments, and a
    // "--room" or "--log-dir" at the very end without its value, are skipped silently.
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);

        if (arg == "--log-dir" && i + 1 < argc)
            logDir = argv[++i];
        else if (arg == "--room" && i + 1 < argc)
            initialRoom = juce::String (argv[++i]).getIntValue();
        else if (arg == "--bridge")
            asBridge = true;
    }

    // Must come before the probe, whose timer and command loop need the message manager.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    // Set up before the probe, because its constructor already starts the peer.
    if (logDir.isNotEmpty())
        Diagnostics::initialise ("peer_probe", juce::File (logDir));

    // Queued commands hold the bare address of the probe, so it must live until the loop has
    // ended. It is on the heap so that it can be destroyed explicitly below: _Exit runs no
    // destructors.
    auto probe = std::make_unique<Probe> (asBridge, initialRoom);
    probe_tools::runCommandLoop (*probe);

    probe.reset();
    emit ("stopped");
    // Ending at once skips the log's own ending: what it still holds is written first
    Diagnostics::flush();
    // Ends without static teardown, as the detached reader thread may still be blocked on
    // std::cin.
    std::_Exit (0);
}
