"""A stranger on a second host of the LAN (198.18.0.2) tries to pass as a met peer, to claim its ports and to cut it
off. Two peer_probe processes are the real peers; the stranger is written here with plain sockets."""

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
from peer_test_support import (GROUP, INTERFACE, Announcer, Probe, announce, in_private_network,  # noqa: E402
                               new_uuid, pack)

STRANGER = "198.18.0.2"
NOTE = pack("/midi", bytes([0x90, 0x3C, 0x64]), struct.pack("<q", 0))


def frame(payload):
    return struct.pack(">I", len(payload)) + payload


def identity(probe, uuid_hex):
    probe.command("identity %s" % uuid_hex)
    line = probe.expect("identity %s " % uuid_hex)
    return dict(f.split("=", 1) for f in line.split()[2:])


class Stranger:
    """Sends from 198.18.0.2: announces (to the group and to a peer directly), datagrams and TCP messages."""

    def __init__(self, test, discovery_port):
        self.discovery_port = discovery_port
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        test.addCleanup(self.udp.close)
        self.udp.bind((STRANGER, 0))
        self.udp.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(INTERFACE))
        self.streams = []
        test.addCleanup(self.close)

    def announce_as(self, uuid_bytes, udp_port, tcp_port, target_udp_port):
        packet = announce(uuid_bytes, udp_port, tcp_port)
        self.udp.sendto(packet, (GROUP, self.discovery_port))
        self.udp.sendto(packet, (INTERFACE, target_udp_port))

    def datagram(self, packet, target_udp_port):
        self.udp.sendto(packet, (INTERFACE, target_udp_port))

    def connect(self, target_tcp_port, claimed_port, greeting_uuid=None, source=STRANGER):
        """A connection that claims a listening port and greets with a uuid (None: no greeting)."""
        stream = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.streams.append(stream)
        stream.bind((source, 0))
        stream.connect((INTERFACE, target_tcp_port))
        stream.sendall(frame(struct.pack("<i", claimed_port)))
        if greeting_uuid is not None:
            stream.sendall(frame(pack("/path-hello", greeting_uuid, 0)))
        return stream

    def close(self):
        for s in self.streams:
            s.close()
        self.streams = []


@unittest.skipUnless(in_private_network(), "sends multicast: private network only")
class PeerForgery(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def probe(self, name):
        return Probe(self, os.path.join(self.folder.name, name))

    def met_pair(self):
        p, u = self.probe("p"), self.probe("u")
        self.assertEqual(p.expect("connected ", 5.0), "connected %s TAVO" % u.uuid)
        self.assertEqual(u.expect("connected ", 5.0), "connected %s TAVO" % p.uuid)
        return p, u

    def dropped(self, probe):
        probe.command("stats")
        return int(re.search(r"dropped=(\d+)", probe.expect("stats ")).group(1))

    def assert_no_event(self, probe, prefix):
        probe.drain()
        self.assertFalse([e for e in probe.seen if e.startswith(prefix)], probe.seen)

    def test_a_forged_announce_makes_the_stranger_no_path_and_its_messages_act_as_nobody(self):
        p, u = self.met_pair()
        u_bytes = bytes.fromhex(u.uuid)
        stranger = Stranger(self, p.discovery_port)

        for _ in range(5):
            stranger.announce_as(u_bytes, u.udp_port, u.tcp_port, p.udp_port)
            time.sleep(0.1)
        time.sleep(0.3)

        seen = identity(p, u.uuid)
        self.assertEqual(seen["paths"], INTERFACE, seen)
        self.assertEqual(seen["address"], INTERFACE, seen)
        self.assertGreaterEqual(int(seen["ignored-announces"]), 5, seen)
        self.assertTrue(p.wait_for_log("%s announces from %s, where we never met it; ignoring it" % (u.uuid[:8], STRANGER), 10.0))

        # In U's name from the stranger's host: datagrams, a greeted connection claiming U's port
        before = self.dropped(p)
        stranger.datagram(NOTE, p.udp_port)
        stranger.datagram(pack("/quit"), p.udp_port)
        stream = stranger.connect(p.tcp_port, u.tcp_port, u_bytes)
        stream.sendall(frame(NOTE) + frame(pack("/quit")))
        time.sleep(0.7)

        self.assertEqual(self.dropped(p) - before, 4)
        self.assert_no_event(p, "midi-from ")
        self.assert_no_event(p, "disconnected ")
        self.assertEqual(identity(p, u.uuid)["met"], "1")

        # U is still reached where it is
        p.command("midi %s 90 3c 64" % u.uuid)
        self.assertEqual(u.expect("midi-from ", 3.0), "midi-from %s 90 3c 64" % p.uuid)

        # U falls silent; the stranger goes on announcing it: U is still reached only at its own address, and it is
        # erased as silent, not kept alive by the forgeries.
        u.process.send_signal(signal.SIGSTOP)
        self.addCleanup(lambda: u.process.poll() is None and u.process.send_signal(signal.SIGCONT))
        stopped_at = time.time()
        erased_at = None
        while time.time() - stopped_at < 9.0 and (erased_at is None or time.time() - erased_at < 1.5):
            stranger.announce_as(u_bytes, u.udp_port, u.tcp_port, p.udp_port)
            seen = identity(p, u.uuid)
            if seen["met"] == "1":
                self.assertEqual((seen["address"], seen["paths"]), (INTERFACE, INTERFACE), seen)
            elif erased_at is None:
                erased_at = time.time()
            time.sleep(0.3)

        self.assertIsNotNone(erased_at, "U was kept alive by the forged announces")
        self.assertEqual(p.expect("disconnected ", 1.0), "disconnected %s" % u.uuid)
        # Erased, U's uuid is not met anew where the stranger is
        self.assertEqual(identity(p, u.uuid)["paths"], "", seen)
        self.assertNotIn("via %s" % STRANGER, p.log_text())

    def test_a_claimed_port_passes_as_a_peer_only_with_its_greeting_from_where_it_is_known(self):
        p = self.probe("p")
        known = new_uuid()
        other = new_uuid()
        closed_port = 1

        # A peer heard on the peers' host, whose TCP port answers nobody: known, being met again and again
        announcer = Announcer(p.discovery_port)
        self.addCleanup(announcer.close)
        for _ in range(4):
            announcer.send(announce(known, announcer.local_port, closed_port))
            time.sleep(0.1)

        stranger = Stranger(self, p.discovery_port)
        cases = [
            ("the port claim alone, from the peer's host", INTERFACE, None),
            ("a greeting naming someone else, from the peer's host", INTERFACE, other),
            ("the peer's own uuid from another host", STRANGER, known),
        ]
        for what, source, greeting in cases:
            before = self.dropped(p)
            stream = stranger.connect(p.tcp_port, closed_port, greeting, source=source)
            for _ in range(3):
                announcer.send(announce(known, announcer.local_port, closed_port))
                stream.sendall(frame(pack("/quit")) + frame(pack("/ping")) + frame(NOTE))
                time.sleep(0.2)
            time.sleep(0.3)
            self.assertEqual(self.dropped(p) - before, 9, what)
            stream.close()

        self.assertNotIn("peer disconnected Waiting...@%s" % known.hex(), p.log_text())
        self.assert_no_event(p, "midi-from ")

    def test_a_port_change_claimed_from_another_host_cuts_nobody_off(self):
        p, u = self.met_pair()
        u_bytes = bytes.fromhex(u.uuid)
        stranger = Stranger(self, p.discovery_port)
        new_udp, new_tcp = 40111, 40112

        for _ in range(3):
            stranger.announce_as(u_bytes, new_udp, new_tcp, p.udp_port)
            time.sleep(0.1)
        # ...and "confirms" it by connecting from the claimed port, greeting in U's name
        stream = stranger.connect(p.tcp_port, new_tcp, u_bytes)
        stream.sendall(frame(pack("/getDefinition")))
        time.sleep(1.0)

        self.assert_no_event(p, "disconnected ")
        self.assertNotIn("announces new ports", p.log_text())
        self.assertNotIn("claims new ports", p.log_text())
        seen = identity(p, u.uuid)
        self.assertEqual((seen["met"], seen["address"]), ("1", INTERFACE), seen)
        p.command("midi %s 80 3c 00" % u.uuid)
        self.assertEqual(u.expect("midi-from ", 3.0), "midi-from %s 80 3c 00" % p.uuid)


if __name__ == "__main__":
    unittest.main()
