"""Meeting, typed messages and departure between peer_probe processes, and a stranger that never announced."""

import os
import re
import signal
import socket
import struct
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_test_support import (INTERFACE, Announcer, Probe, announce, in_private_network,  # noqa: E402
                               log_time, new_uuid, pack, wait_until)


def frame(payload):
    return struct.pack(">I", len(payload)) + payload


@unittest.skipUnless(in_private_network(), "sends multicast: private network only")
class PeerMeeting(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def probe(self, name, *args):
        return Probe(self, os.path.join(self.folder.name, name), *args)

    def met_pair(self):
        a, b = self.probe("a"), self.probe("b")
        self.assertEqual(a.expect("connected ", 10.0), "connected %s TAVO" % b.uuid)
        self.assertEqual(b.expect("connected ", 10.0), "connected %s TAVO" % a.uuid)
        return a, b

    def test_two_peers_meet_once_each(self):
        a, b = self.met_pair()
        time.sleep(2.5)
        for me, other in ((a, b), (b, a)):
            me.drain()
            self.assertFalse([e for e in me.seen if e.startswith("connected ")], me.seen)
            line = "new peer TAVO-v1.0.1@%s" % other.uuid
            wait_until(lambda: line in me.log_text(), 5.0)
            self.assertEqual(me.log_text().count(line), 1)

    def test_typed_midi_reaches_the_other_peer_by_uuid(self):
        a, b = self.met_pair()
        a.command("midi %s 90 3c 64" % b.uuid)
        self.assertEqual(b.expect("midi-from "), "midi-from %s 90 3c 64" % a.uuid)
        a.command("midi-audio %s 80 3c 00" % b.uuid)
        self.assertEqual(b.expect("midi-from "), "midi-from %s 80 3c 00" % a.uuid)

    def test_a_killed_peer_is_erased_about_five_seconds_later(self):
        a, b = self.met_pair()
        b.process.send_signal(signal.SIGKILL)
        killed_at = time.time()

        self.assertEqual(a.expect("disconnected ", 10.0), "disconnected %s" % b.uuid)
        # Timed by the erasing tick's own time stamp: the event and the line may reach us later on a loaded machine
        line = "%s not seen for long, erasing from peers" % b.uuid
        self.assertTrue(a.wait_for_log(line, 5.0), a.log_text())
        waited = log_time(a.log_text(), line) - killed_at
        self.assertGreater(waited, 4.0)
        self.assertLess(waited, 9.0)

    def test_a_killed_peer_started_again_on_its_ports_replaces_the_old_one_at_once(self):
        a, b = self.met_pair()
        b.process.send_signal(signal.SIGKILL)
        b.process.wait()

        # The program starts again, under a new uuid, and finds the same free ports
        again = self.probe("again")
        self.assertEqual((again.udp_port, again.tcp_port), (b.udp_port, b.tcp_port))
        self.assertEqual(a.expect("connected ", 10.0), "connected %s TAVO" % again.uuid)
        self.assertEqual(again.expect("connected ", 10.0), "connected %s TAVO" % a.uuid)

        # One note to all arrives once, not once more for the peer that was at that address before
        a.command("midi-all 90 3c 64")
        self.assertEqual(again.expect("midi-from "), "midi-from %s 90 3c 64" % a.uuid)
        time.sleep(1.0)
        again.drain()
        self.assertFalse([e for e in again.seen if e.startswith("midi-from ")], again.seen)

        # The one before is gone as soon as the new one is met, however busy the new one's link is
        end = time.time() + 3.0
        while time.time() < end and not [e for e in a.seen if e.startswith("disconnected ")]:
            again.command("midi-all 90 3c 01")
            time.sleep(0.3)
            a.drain()
        self.assertIn("disconnected %s" % b.uuid, a.seen)
        a.command("stats")
        self.assertIn(" met=1 ", a.expect("stats "))

    def test_a_frozen_peer_logs_its_freeze_and_erases_nobody(self):
        a, b = self.met_pair()
        stopped_at = time.time()
        b.process.send_signal(signal.SIGSTOP)
        time.sleep(7.0)
        b.process.send_signal(signal.SIGCONT)

        # A loaded machine may run the first tick after the thaw, and write its line, late: the gap it measures
        # then counts that lateness as well, which the line's own time stamp tells
        self.assertTrue(b.wait_for_log("ms after the last: we were frozen, not counting it against peers", 15.0), b.log_text())
        frozen = re.search(r"Peer cleanup tick (\d+) ms after the last: we were frozen", b.log_text())
        ticked_at = log_time(b.log_text(), frozen.group(0))
        gap_ms = int(frozen.group(1))
        # The tick before the freeze came at most one period (500 ms) before it, and more late ones are not expected
        self.assertGreaterEqual(gap_ms, 6500, frozen.group(0))
        self.assertLessEqual(gap_ms, (ticked_at - stopped_at) * 1000 + 1500, frozen.group(0))

        time.sleep(2.0)
        b.drain()
        self.assertFalse([e for e in b.seen if e.startswith("disconnected ")], b.seen)
        self.assertNotIn("not seen for long", b.log_text())

    def test_actions_from_a_peer_that_never_announced_are_dropped_and_counted(self):
        p = self.probe("p")
        midi = pack("/midi", bytes([0x90, 0x3C, 0x64]), struct.pack("<q", 0))

        with socket.create_connection((INTERFACE, p.tcp_port), timeout=5) as stream:
            stream.sendall(frame(struct.pack("<i", 40123)))
            stream.sendall(frame(midi))
            stream.sendall(frame(pack("/quit")))
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as datagram:
                datagram.sendto(midi, (INTERFACE, p.udp_port))
            time.sleep(0.5)

        def stats():
            p.command("stats")
            return p.expect("stats ")

        def dropped(line):
            return int(re.search(r"dropped=(\d+)", line).group(1))

        # A loaded machine may take longer than the half second to handle the three
        wait_until(lambda: dropped(stats()) >= 3, 5.0, step=0.2)
        line = stats()
        self.assertEqual(dropped(line), 3, line)
        p.drain()
        self.assertFalse([e for e in p.seen if e.startswith("midi-from ")], p.seen)

    def test_a_peer_whose_tcp_port_is_closed_times_out_again_and_again_and_is_never_met(self):
        p = self.probe("p")
        sender = Announcer()
        self.addCleanup(sender.close)
        stranger = new_uuid()
        closed_port = 1

        end = time.time() + 7.0
        while time.time() < end:
            sender.send(announce(stranger, sender.local_port, closed_port))
            time.sleep(0.3)

        line = "definition request to %s timed out" % stranger.hex()[:8]
        # The last meeting begun times out at most 2 s after the announces end
        self.assertTrue(wait_until(lambda: p.log_text().count(line) >= 2, 5.0), p.log_text())
        self.assertNotIn("new peer ", p.log_text())
        p.drain()
        self.assertFalse([e for e in p.seen if e.startswith("connected ")], p.seen)

    def test_a_tcp_sender_that_never_announced_is_reported_once(self):
        p = self.probe("p")
        hello_uuid = new_uuid()

        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as stream:
            stream.bind(("127.0.0.1", 0))
            stream.connect(("127.0.0.1", p.tcp_port))
            stream.sendall(frame(struct.pack("<i", 40124)))
            stream.sendall(frame(pack("/path-hello", hello_uuid, 0)))
            line = ("Discovery: %s at 127.0.0.1 reaches us over TCP, but we never heard it announce: "
                    "its multicast doesn't reach us, and everything it sends is dropped" % hello_uuid.hex()[:8])
            self.assertTrue(p.wait_for_log(line, 10.0))
            time.sleep(1.0)
            self.assertEqual(p.log_text().count(line), 1)


if __name__ == "__main__":
    unittest.main()
