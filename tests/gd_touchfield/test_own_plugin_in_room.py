"""Session processes in one room keep one PLUGIN each: pluginIds 0, 1, 2 in turn; a clash moves the smaller uuid; a
PLUGIN that another peer deletes comes back; a killed peer's PLUGIN goes; the 17th instance gets none and says so.
And a bridge peer of its own making (a second host of the LAN) turns a DAEMON room's mode to DAEMON while it is there.
"""

import os
import signal
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "gd_networking"))
from peer_test_support import ToolProcess, in_private_network, wait_until  # noqa: E402
from python_peer import PythonPeer  # noqa: E402


class SessionProbe(ToolProcess):
    def __init__(self, test, log_dir):
        os.makedirs(log_dir, exist_ok=True)
        self.log_dir = log_dir
        super().__init__(test, "session_probe", "--log-dir", log_dir)
        self.uuid = self.expect("ready ", 15.0).split("=")[1]

    def plugin_id(self, timeout=20.0):
        return int(self.expect("plugin ", timeout).split()[1])

    def plugins(self):
        """Owner uuid -> pluginId, as this process's map has it."""
        self.command("plugins")
        line = self.expect("plugins", 10.0)
        fields = line.split(" ", 1)[1] if " " in line else ""
        return {owner: int(pid) for owner, pid in (f.split(":") for f in fields.split(",") if f)}

    def log_text(self):
        text = ""
        for name in sorted(os.listdir(self.log_dir)):
            with open(os.path.join(self.log_dir, name), encoding="utf-8", errors="replace") as f:
                text += f.read()
        return text


@unittest.skipUnless(in_private_network(), "sends multicast: private network only")
class OwnPluginInRoom(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name

    def probe(self, name):
        return SessionProbe(self, os.path.join(self.folder, name))

    def agreed(self, probes, expected):
        return all(p.plugins() == expected for p in probes)

    def test_plugins_of_a_room_through_joins_a_clash_a_delete_a_kill_and_a_full_room(self):
        a = self.probe("a")
        self.assertEqual(a.plugin_id(), 0)
        b = self.probe("b")
        self.assertEqual(b.plugin_id(), 1)
        c = self.probe("c")
        self.assertEqual(c.plugin_id(), 2)
        everyone = [a, b, c]
        self.assertTrue(wait_until(lambda: self.agreed(everyone, {a.uuid: 0, b.uuid: 1, c.uuid: 2}), 10.0),
                        [p.plugins() for p in everyone])

        # c takes a's id: of the two, the smaller uuid moves to the free id 2, the greater keeps 0
        c.command("force-plugin-id 0")
        greater, smaller = (a, c) if a.uuid > c.uuid else (c, a)
        expected = {greater.uuid: 0, b.uuid: 1, smaller.uuid: 2}
        self.assertTrue(wait_until(lambda: self.agreed(everyone, expected), 10.0), [p.plugins() for p in everyone])
        # The log is written by a thread of its own: the line may reach the file a little after the move
        moved = "SystemicProcessor: pluginId 0 is also %s's -- moving ours to 2" % greater.uuid
        self.assertTrue(wait_until(lambda: moved in smaller.log_text(), 5.0), smaller.log_text())

        # a deletes b's PLUGIN: b puts it back, under its own id, for everyone
        a.command("delete-plugin-of %s" % b.uuid)
        self.assertTrue(wait_until(lambda: "a peer removed our PLUGIN 1 while we're alive -- restoring it" in b.log_text(), 10.0))
        self.assertTrue(wait_until(lambda: self.agreed(everyone, expected), 10.0), [p.plugins() for p in everyone])

        # c dies without a word: about five seconds later it is gone, and so is its PLUGIN
        c.process.send_signal(signal.SIGKILL)
        c.process.wait()
        left = {p.uuid: pid for p, pid in ((greater, 0), (b, 1), (smaller, 2)) if p is not c}
        survivors = [a, b]
        self.assertTrue(wait_until(lambda: self.agreed(survivors, left), 20.0), [p.plugins() for p in survivors])

        # Made-up PLUGINs fill the room to 16: the next instance gets none and says so
        a.command("fill 16")
        self.assertTrue(wait_until(lambda: len(b.plugins()) == 16, 10.0), b.plugins())
        d = self.probe("d")
        d.expect("room-full", 20.0)
        self.assertTrue(wait_until(lambda: "SystemicProcessor: the room is full (16 PLUGINs) -- not adding ours" in d.log_text(), 5.0))
        self.assertNotIn(d.uuid, a.plugins())

        for p in (a, b, d):
            p.command("quit")

    def test_a_bridge_in_the_room_turns_a_daemon_room_to_daemon_and_its_departure_back_to_p2p(self):
        a = self.probe("a")
        a.plugin_id()
        a.command("connection DAEMON")
        time.sleep(0.5)
        a.drain()
        self.assertFalse([e for e in a.seen if e.startswith("mode ")], a.seen)

        bridge = PythonPeer("GLIMMERDOVE")
        self.addCleanup(lambda: bridge.stop(say_goodbye=False) if bridge.running else None)
        self.assertEqual(a.expect("mode ", 15.0), "mode 1")

        bridge.stop()
        self.assertEqual(a.expect("mode ", 15.0), "mode 0")
        a.command("quit")


if __name__ == "__main__":
    unittest.main()
