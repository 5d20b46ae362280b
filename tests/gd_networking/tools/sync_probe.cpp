// A peer that keeps a synchronised tree, for end-to-end tests between processes: it starts one Peer with a
// "session-state" synchroniser over a MAP tree, prints events on stdout, one per line, and takes commands on
// stdin.
//
// Arguments: --log-dir DIR                (writes the diagnostics log there)
//
// Events:   ready uuid=HEX
//           connected HEX
//           digest HEX MET CLOCK          (the tree's content hash, the met peers' count, the clock)
//           tree XML-ON-ONE-LINE
//           counts NAME=N ...             (refused clocks, edits and blobs, withheld states, unknown senders,
//                                          and the changes, requests and digests sent)
// Commands: set NAME VALUE                (a property of the root)
//           fill NAME BYTES               (a property of the root: a text of that many "x")
//           pad ID                        (appends a PAD with that padId to the root)
//           digest, tree, counts, quit

#include "ProbeCommandLoop.h"
#include "../PeerLink.h"
#include "../PeerTestDoubles.h"

#include <gd_networking/Diagnostics.h>
#include <gd_networking/TreeHash.h>
#include <gd_networking/ValueTreeSynchroniser.h>

#include <iostream>
#include <mutex>
#include <string>
#include <thread>

using namespace gd_networking;

namespace
{
    std::mutex outputLock;

    void emit (const juce::String& line)
    {
        const std::lock_guard<std::mutex> lock (outputLock);
        std::cout << line.toStdString() << std::endl;
    }

    class SyncProbe  : public Peer::PeerConnectedListener,
                       private juce::Timer
    {
    public:
        SyncProbe()
        {
            sync = std::make_unique<ValueTreeSynchroniser> (link, "session-state", tree);
            peer.addPeerConnectedListener (this);
            peer.start();
            startTimer (20);
        }

        ~SyncProbe() override
        {
            stopTimer();
            peer.removePeerConnectedListener (this);
            sync.reset();
        }

        void peerConnected (const juce::Uuid& u, const PeerVersion&) override
        {
            emit ("connected " + u.toString().toLowerCase());
        }

        void command (const juce::String& line)
        {
            juce::StringArray tokens;
            tokens.addTokens (line.trim(), " ", {});
            tokens.removeEmptyStrings();

            if (tokens.isEmpty())
                return;

            const auto verb = tokens[0];

            if (verb == "set" && tokens.size() == 3)
            {
                tree.setProperty (juce::Identifier (tokens[1]), tokens[2], nullptr);
            }
            else if (verb == "fill" && tokens.size() == 3)
            {
                tree.setProperty (juce::Identifier (tokens[1]), juce::String::repeatedString ("x", tokens[2].getIntValue()), nullptr);
            }
            else if (verb == "counts")
            {
                emit ("counts refusedClocks=" + juce::String (sync->getNumRefusedClocks())
                      + " refusedEdits=" + juce::String (sync->getNumRefusedEdits())
                      + " withheld=" + juce::String (sync->getNumWithheldStates())
                      + " refusedBlobs=" + juce::String (sync->getNumRefusedBlobs())
                      + " unknown=" + juce::String (sync->getNumUnknownSenders())
                      + " changesSent=" + juce::String (link.changesSent.load())
                      + " requestsSent=" + juce::String (link.requestsSent.load())
                      + " digestsSent=" + juce::String (link.digestsSent.load()));
            }
            else if (verb == "pad" && tokens.size() == 2)
            {
                tree.appendChild (juce::ValueTree ("PAD").setProperty ("padId", tokens[1], nullptr), nullptr);
            }
            else if (verb == "digest")
            {
                emit ("digest " + juce::String::toHexString ((juce::int64) digestOfValueTree (tree))
                      + " " + juce::String ((int) link.getMetPeers().size())
                      + " " + vectorClockToString (sync->getClock()).removeCharacters (" "));
            }
            else if (verb == "tree")
            {
                emit ("tree " + tree.toXmlString (juce::XmlElement::TextFormat().singleLine().withoutHeader()));
            }
            else if (verb == "quit")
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
                emit ("ready uuid=" + peer.getUuid().toString().toLowerCase());
            }
        }

        peertest::PluginPeerDouble peer;
        juce::ValueTree tree { "MAP" };
        sync_test::PeerLink link { peer };
        std::unique_ptr<ValueTreeSynchroniser> sync;
        bool readyReported = false;
    };
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    for (int i = 1; i + 1 < argc; ++i)
        if (juce::String (argv[i]) == "--log-dir")
            Diagnostics::initialise ("sync_probe", juce::File (juce::String (argv[i + 1])));

    auto probe = std::make_unique<SyncProbe>();
    probe_tools::runCommandLoop (*probe);

    probe.reset();
    emit ("stopped");
    std::_Exit (0);
}
