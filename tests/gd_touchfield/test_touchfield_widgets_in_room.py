"""A touch field's widgets and the peers of its room: a companion (our Python peer, a second host of the LAN) owns a
PLUGIN of the session map, two made-up bridges sit in the room, and a touchfield_probe process shows the map on a touch
field. Hiding one of the companion's widgets disables each of its input pipelines at the companion; a widget's MIDI
reaches the companion in P2P mode and each bridge in DAEMON mode; the companion's "/replay" lights only the widgets
of its channel that use the note.
"""

import os
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "gd_networking"))
from peer_test_support import ToolProcess, in_private_network, pack, wait_until  # noqa: E402
from python_peer import PythonPeer  # noqa: E402


class TouchFieldProbe(ToolProcess):
    def __init__(self, test, log_dir):
        os.makedirs(log_dir, exist_ok=True)
        super().__init__(test, "touchfield_probe", "--log-dir", log_dir)
        self.uuid = self.expect("ready ", 15.0).split("=")[1]

    def met(self):
        self.command("met")
        return int(self.expect("met ", 10.0).split()[1])

    def widgets(self):
        self.command("widgets")
        line = self.expect("widgets", 10.0)
        return set(line.split(" ", 1)[1].split(",")) if " " in line else set()


@unittest.skipUnless(in_private_network(), "sends multicast: private network only")
class TouchFieldWidgetsInRoom(unittest.TestCase):
    def test_visibility_midi_and_replays_travel_between_the_widgets_and_their_peers(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)

        probe = TouchFieldProbe(self, os.path.join(folder.name, "probe"))
        probe.expect("plugin ", 20.0)

        companion = PythonPeer("Companion")
        bridges = [PythonPeer("GLIMMERDOVE"), PythonPeer("GLIMMERDOVE")]
        for peer in [companion] + bridges:
            self.addCleanup(lambda p=peer: p.stop(say_goodbye=False) if p.running else None)

        # Everyone has met everyone: the probe takes messages only from peers it has met
        for peer in [companion] + bridges:
            self.assertTrue(peer.wait_for_peer(probe.uuid, 15.0))
        self.assertTrue(wait_until(lambda: probe.met() == 3, 20.0, 0.2))

        # The companion's PLUGIN (id 2) and one of a bridge (id 3), both with a pad using note 60
        probe.command("add-plugin %s 2" % companion.uuid_hex())
        probe.command("add-plugin %s 3" % bridges[0].uuid_hex())
        self.assertTrue(wait_until(lambda: {"2:1", "2:2", "3:1"} <= probe.widgets(), 20.0, 0.3), probe.widgets())

        # "/replay" of note 60 on channel 3: PLUGIN 2's pad using note 60 alone
        companion.send(probe.uuid, pack("/replay", bytes([0x92, 60, 100])))
        self.assertEqual(probe.expect("incoming ", 10.0), "incoming 2 1 note-on 60")
        companion.send(probe.uuid, pack("/replay", bytes([0x95, 60, 100])))     # channel 6: no PLUGIN there
        companion.send(probe.uuid, pack("/replay", bytes([0x82, 61, 0])))
        self.assertEqual(probe.expect("incoming ", 10.0), "incoming 2 2 note-off")
        time.sleep(0.3)
        probe.drain()
        self.assertEqual([e for e in probe.seen if e.startswith("incoming ")], [])

        # P2P: a widget's MIDI goes to the peer that owns its PLUGIN
        probe.command("send-midi 2 1 92 3c 64")
        self.assertTrue(wait_until(lambda: companion.messages("/midi"), 10.0))
        self.assertEqual(companion.messages("/midi")[0][1][0], bytes([0x92, 0x3C, 0x64]))
        self.assertEqual([b.messages("/midi") for b in bridges], [[], []])

        # Hidden: one "/disable" for each input pipeline of the widget, to its owner, and nothing to anyone else
        probe.command("hide 2 1")
        self.assertTrue(wait_until(lambda: len(companion.messages("/pipeline-action")) >= 2, 10.0))
        time.sleep(0.3)
        self.assertEqual(sorted(a for a, _ in companion.messages("/pipeline-action")),
                         ["/pipeline-action/31/0/disable", "/pipeline-action/32/0/disable"])
        self.assertEqual([b.messages("/pipeline-action") for b in bridges], [[], []])

        # DAEMON: each bridge gets it, the owner does not
        probe.command("connection DAEMON")
        self.assertEqual(probe.expect("mode ", 10.0), "mode 1")
        probe.command("send-midi 2 2 92 3d 40")
        self.assertTrue(wait_until(lambda: all(b.messages("/midi") for b in bridges), 10.0))
        for bridge in bridges:
            self.assertEqual([args[0] for _, args in bridge.messages("/midi")], [bytes([0x92, 0x3D, 0x40])])
        self.assertEqual(len(companion.messages("/midi")), 1)

        probe.command("quit")
        probe.expect("stopped", 10.0)


if __name__ == "__main__":
    unittest.main()
