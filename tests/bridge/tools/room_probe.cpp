// A plug-in instance as the bridge meets it, for the bridge's end-to-end tests: it joins a room, prints what
// happens on stdout, one event per line, and takes commands on stdin.
//
// Arguments: --room N
// Events:   ready uuid=HEX
//           connected HEX NAME
//           disconnected HEX
// Commands: midi HEX BYTES...     (/midi to one peer, stamped with this computer's clock)
//           midi-held HEX BYTES... (the same, without the deadline after which a late note-on is dropped)
//           window HEX 0|1        (/window to one peer)
//           quit

#include "../../gd_networking/PeerTestDoubles.h"
#include "../../gd_networking/tools/ProbeCommandLoop.h"

#include <gd_networking/MidiMessage.h>
#include <gd_touchfield/WindowMessage.h>

#include <iostream>
#include <mutex>

using namespace gd_networking;

namespace
{
    std::mutex roomProbeOutputLock;

    void roomProbeEmit (const juce::String& line)
    {
        const std::lock_guard<std::mutex> lock (roomProbeOutputLock);
        std::cout << line.toStdString() << std::endl;
    }

    class RoomProbe : public Peer::PeerConnectedListener,
                      public Peer::PeerDisconnectedListener,
                      private juce::Timer
    {
    public:
        explicit RoomProbe (int room)
        {
            peer.addPeerConnectedListener (this);
            peer.addPeerDisconnectedListener (this);
            peer.setRoom (room);
            peer.start();
            startTimer (20);
        }

        ~RoomProbe() override
        {
            stopTimer();
            peer.removePeerDisconnectedListener (this);
            peer.removePeerConnectedListener (this);
        }

        void peerConnected (const juce::Uuid& u, const PeerVersion& version) override
        {
            roomProbeEmit ("connected " + u.toString().toLowerCase() + " " + version.name);
        }

        void peerDisconnected (const juce::Uuid& u) override
        {
            roomProbeEmit ("disconnected " + u.toString().toLowerCase());
        }

        void command (const juce::String& line)
        {
            auto tokens = juce::StringArray::fromTokens (line.trim(), " ", {});
            tokens.removeEmptyStrings();

            if ((tokens[0] == "midi" || tokens[0] == "midi-held") && tokens.size() >= 3)
            {
                juce::MemoryBlock bytes;

                for (int i = 2; i < tokens.size(); ++i)
                {
                    const auto value = (juce::uint8) tokens[i].getHexValue32();
                    bytes.append (&value, 1);
                }

                const MidiMessage message (juce::MidiMessage (bytes.getData(), (int) bytes.getSize()), juce::Time::currentTimeMillis());
                const juce::Uuid destination (tokens[1]);

                if (tokens[0] == "midi")
                {
                    peer.sendTo (message, destination);
                }
                else if (const auto address = peer.addressOf (destination); address.tcpPort > 0)
                {
                    // A loaded machine may hold the send queue past a note-on's deadline, and the sender then
                    // drops the note-on on purpose: the bridge's tests send without one
                    peer.sendOverTcp (message.toBytes(), Address { address.host, address.tcpPort }, 0.0);
                }
            }
            else if (tokens[0] == "window" && tokens.size() == 3)
            {
                peer.sendTo (gd_touchfield::WindowMessage (tokens[2].getIntValue()), juce::Uuid (tokens[1]));
            }
            else if (tokens[0] == "quit")
            {
                juce::MessageManager::getInstance()->stopDispatchLoop();
            }
        }

    private:
        void timerCallback() override
        {
            if (! readyReported && peer.isReady())
            {
                readyReported = true;
                roomProbeEmit ("ready uuid=" + peer.getUuid().toString().toLowerCase());
            }
        }

        peertest::PluginPeerDouble peer;
        bool readyReported = false;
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
        RoomProbe probe (room);
        probe_tools::runCommandLoop (probe);
    }

    roomProbeEmit ("stopped");
    std::_Exit (0);
}
