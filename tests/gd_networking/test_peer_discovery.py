"""Discovery between peer_probe processes and an independent announcer written with plain sockets."""

import os
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_test_support import (Announcer, INTERFACE, Probe, announce, in_private_network,  # noqa: E402
                               log_time, new_uuid, unpack)


@unittest.skipUnless(in_private_network(), "sends multicast: private network only")
class PeerDiscovery(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def probe(self, name, *args, env=None):
        return Probe(self, os.path.join(self.folder.name, name), *args, env=env)

    def announcer(self, port=17606):
        a = Announcer(port)
        self.addCleanup(a.close)
        return a

    def test_ports_follow_the_environment(self):
        cases = [(None, 17606), ("0", 17606), ("65536", 17606), ("-5", 17606), ("abc", 17606), ("20000", 20000)]
        for value, port in cases:
            env = {}
            if value is not None:
                env["GD_NETWORKING_BROADCAST_PORT"] = value
            elif "GD_NETWORKING_BROADCAST_PORT" in os.environ:
                self.skipTest("the environment sets the discovery port")
            with self.subTest(value=value):
                p = self.probe("env-%s" % value, env=env)
                self.assertEqual((p.discovery_port, p.udp_port, p.tcp_port), (port, port + 1, port + 1001))
                p.quit()

    def test_two_peers_take_distinct_ports_and_hear_each_other_within_a_second(self):
        a = self.probe("a")
        b = self.probe("b")
        self.assertEqual((b.udp_port, b.tcp_port), (a.udp_port + 1, a.tcp_port + 1))

        # Timed by the peers' own log clocks from b's first announce (which b hears itself), so that a slow
        # test machine delays the reading, not the verdict.
        own = "Discovery: hearing our own announces from %s, room 1" % INTERFACE
        a_hears_b = "Discovery: hearing %s from %s, room 1" % (b.uuid[:8], INTERFACE)
        b_hears_a = "Discovery: hearing %s from %s, room 1" % (a.uuid[:8], INTERFACE)
        self.assertTrue(a.wait_for_log(a_hears_b, 5.0))
        self.assertTrue(b.wait_for_log(b_hears_a, 5.0))
        self.assertTrue(b.wait_for_log(own, 5.0))
        b_started = log_time(b.log_text(), own)
        self.assertLessEqual(log_time(a.log_text(), a_hears_b) - b_started, 1.0)
        self.assertLessEqual(log_time(b.log_text(), b_hears_a) - b_started, 1.0)

        for p in (a, b):
            self.assertIn(own, p.log_text())
            p.command("stats")
            stats = dict(f.split("=") for f in p.expect("stats ").split()[1:])
            self.assertGreaterEqual(int(stats["answers"]), 1, stats)
            first = int(p.expect("first-announce-ms ").split()[1])
            print("start-up to first announce: %d ms" % first, file=sys.stderr)

    def test_a_peer_answers_an_announce_directly(self):
        p = self.probe("p")
        sender = self.announcer()
        stranger = new_uuid()
        sender.send(announce(stranger, sender.local_port, 1, room=1))

        answers = [unpack(packet) for packet, source in sender.receive_all(3.0) if source[1] == p.udp_port]
        self.assertTrue(answers, "no direct answer")
        address, args = answers[0]
        self.assertEqual(address, "/announce")
        self.assertEqual(args[0].hex(), p.uuid)
        self.assertEqual(args[1:3], [p.udp_port, p.tcp_port])

    def test_an_independent_announcer_is_heard_listed_and_reported_silent(self):
        p = self.probe("p")
        sender = self.announcer()
        stranger = new_uuid()
        for _ in range(3):
            sender.send(announce(stranger, sender.local_port, 1, room=3))
            time.sleep(0.3)

        self.assertTrue(p.wait_for_log("Discovery: hearing %s from %s, room 3" % (stranger.hex()[:8], INTERFACE), 10.0))
        p.command("rooms")
        self.assertEqual(p.expect("rooms"), "rooms 3:%s" % stranger.hex())

        silent_line = "Discovery: no longer hearing %s from %s (3 announces)" % (stranger.hex()[:8], INTERFACE)
        self.assertFalse(p.wait_for_log(silent_line, 4.0))
        self.assertTrue(p.wait_for_log(silent_line, 3.0))
        p.command("rooms")
        self.assertEqual(p.expect("rooms"), "rooms")

    def test_the_sixty_fifth_announcer_pushes_out_the_oldest(self):
        p = self.probe("p")
        sender = self.announcer()
        announcers = [new_uuid() for _ in range(65)]
        for u in announcers:
            sender.send(announce(u, sender.local_port, 1, room=9))
            time.sleep(0.003)
        last = "Discovery: hearing %s from %s, room 9" % (announcers[-1].hex()[:8], INTERFACE)
        self.assertTrue(p.wait_for_log(last, 3.0))

        sender.send(announce(announcers[0], sender.local_port, 1, room=9))
        first = "Discovery: hearing %s from %s, room 9" % (announcers[0].hex()[:8], INTERFACE)
        end = time.time() + 3.0
        while time.time() < end and p.log_text().count(first) < 2:
            time.sleep(0.05)
        self.assertEqual(p.log_text().count(first), 2)
        second = "Discovery: hearing %s " % announcers[1].hex()[:8]
        self.assertEqual(p.log_text().count(second), 1)

    def test_a_flood_of_announces_under_new_uuids_leaves_the_peer_answering(self):
        p = self.probe("p")
        sender = self.announcer()
        flooding = threading.Event()
        flooding.set()

        def flood():
            while flooding.is_set():
                for _ in range(100):
                    sender.send(announce(new_uuid(), sender.local_port, 1))

        flooder = threading.Thread(target=flood, daemon=True)
        flooder.start()
        self.addCleanup(flooder.join)
        self.addCleanup(flooding.clear)

        # Each command goes through the peer's message thread, as everything a user does there
        for _ in range(3):
            time.sleep(1.0)
            asked = time.time()
            p.command("stats")
            p.expect("stats ", 10.0)
            self.assertLess(time.time() - asked, 2.0, "the message thread is held by the announces")


if __name__ == "__main__":
    unittest.main()
