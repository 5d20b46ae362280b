"""A stranger on a second host of the LAN against a running peer's TCP side.

The stranger is plain Python bound to 198.18.0.2, an address of the private network that no peer holds: it opens
silent connections to fill the peer's connection limit, and it plays a met peer that sends an empty frame before a
/ping. peer_probe processes are the instance under attack and the real peer that must still get through.
"""

import os
import socket
import struct
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_test_support import (DEFAULT_DISCOVERY_PORT, GROUP, INTERFACE, Probe, announce,  # noqa: E402
                               in_private_network, new_uuid, pack, unpack)

STRANGER = "198.18.0.2"
CONNECTION_LIMIT = 50
PORT_MESSAGE_LIMIT_S = 5.0


def frame(payload):
    return struct.pack(">I", len(payload)) + payload


def version_blob(name, major, minor, patch, holder):
    return struct.pack("<iiiB", major, minor, patch, holder) + name.encode("utf-8")


def closed_by_peer(sock):
    """True once the other end has closed the connection; bytes still to be read don't count."""
    try:
        return sock.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


class FrameReader:
    """Whole frames from one stream socket, with a deadline."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def next(self, timeout):
        end = time.time() + timeout
        while True:
            if len(self.buffer) >= 4:
                (length,) = struct.unpack(">I", self.buffer[:4])
                if len(self.buffer) >= 4 + length:
                    payload = self.buffer[4:4 + length]
                    self.buffer = self.buffer[4 + length:]
                    return payload
            left = end - time.time()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                return None
            if not chunk:
                return None
            self.buffer += chunk


@unittest.skipUnless(in_private_network(), "starts peers: private network only")
class StrangersOverTcp(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def probe(self, name):
        return Probe(self, os.path.join(self.folder.name, name))

    def stranger_socket(self, kind=socket.SOCK_STREAM):
        sock = socket.socket(socket.AF_INET, kind)
        self.addCleanup(sock.close)
        sock.bind((STRANGER, 0))
        return sock

    def test_fifty_silent_connections_leave_room_for_a_real_peer_and_are_closed_after_five_seconds(self):
        instance = self.probe("instance")

        silent = []
        for _ in range(CONNECTION_LIMIT):
            sock = self.stranger_socket()
            sock.connect((INTERFACE, instance.tcp_port))
            silent.append(sock)
        connected_at = time.time()
        time.sleep(0.3)

        # Those turned away at once are seen now, before the real peer's meeting, which can take a while on a busy
        # machine, delays the look at the others.
        closed_at = [None] * len(silent)
        for i, sock in enumerate(silent):
            if closed_by_peer(sock):
                closed_at[i] = time.time() - connected_at

        peer = self.probe("peer")
        started = time.time()
        self.assertEqual(instance.expect("connected ", 2.0), "connected %s TAVO" % peer.uuid)
        self.assertEqual(peer.expect("connected ", max(0.01, started + 2.0 - time.time())),
                         "connected %s TAVO" % instance.uuid)

        # Closed at once (the share for unidentified connections is full) or when their 5000 ms are up: a closing
        # seen in the first half of that time was one at once, seen late while the meeting above ran.
        while time.time() < connected_at + PORT_MESSAGE_LIMIT_S + 2.5 and None in closed_at:
            for i, sock in enumerate(silent):
                if closed_at[i] is None and closed_by_peer(sock):
                    closed_at[i] = time.time() - connected_at
            time.sleep(0.02)

        self.assertNotIn(None, closed_at, "still open 7.5 s after connecting")
        waited = sorted(t for t in closed_at if t > PORT_MESSAGE_LIMIT_S / 2)
        self.assertTrue(waited, "every connection was turned away at once: nothing shows the 5000 ms limit")
        self.assertGreaterEqual(waited[0], PORT_MESSAGE_LIMIT_S - 0.1, waited)
        self.assertLessEqual(waited[-1], PORT_MESSAGE_LIMIT_S + 2.0, waited)

        # The two peers stayed met through it all.
        instance.drain()
        self.assertFalse([e for e in instance.seen if e.startswith("disconnected ")], instance.seen)

    def test_fifty_connections_that_tell_a_port_and_then_say_nothing_leave_room_for_real_peers(self):
        instance = self.probe("instance")

        # Each connection tells a port and so is no longer silent, but no peer listens there.
        held = []
        for i in range(CONNECTION_LIMIT):
            sock = self.stranger_socket()
            sock.connect((INTERFACE, instance.tcp_port))
            sock.sendall(frame(struct.pack("<i", 20000 + i)))
            self.assertEqual(unpack(FrameReader(sock).next(2.0))[0], "/path-hello", "the instance greets it as a peer")
            sock.settimeout(None)
            held.append(sock)
        self.assertFalse(any(closed_by_peer(sock) for sock in held))

        # Two real peers still meet the instance, each in both directions.
        for name in ("first", "second"):
            peer = self.probe(name)
            self.assertEqual(instance.expect("connected %s" % peer.uuid, 5.0), "connected %s TAVO" % peer.uuid)
            self.assertEqual(peer.expect("connected %s" % instance.uuid, 5.0), "connected %s TAVO" % instance.uuid)
            peer.command("midi %s 90 3c 7f" % instance.uuid)
            self.assertEqual(instance.expect("midi-from %s" % peer.uuid, 5.0), "midi-from %s 90 3c 7f" % peer.uuid)
            instance.command("midi %s 80 3c 00" % peer.uuid)
            self.assertEqual(peer.expect("midi-from %s" % instance.uuid, 5.0), "midi-from %s 80 3c 00" % instance.uuid)

        # Their places were taken from the stranger, whose other connections stay: each peer took at most two,
        # its own connection and the instance's to it, when both ends connected at once.
        closed = sum(closed_by_peer(sock) for sock in held)
        self.assertGreaterEqual(closed, 2)
        self.assertLessEqual(closed, 4)

    def test_an_empty_frame_before_a_ping_still_gets_a_pong(self):
        instance = self.probe("instance")
        me = new_uuid()

        listener = self.stranger_socket()
        listener.listen(4)
        listener.settimeout(0.3)
        datagrams = self.stranger_socket(socket.SOCK_DGRAM)
        datagrams.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
        hello = announce(me, datagrams.getsockname()[1], listener.getsockname()[1])

        # Announce until the instance opens its connection to meet us.
        connection, end = None, time.time() + 5.0
        while connection is None and time.time() < end:
            datagrams.sendto(hello, (GROUP, DEFAULT_DISCOVERY_PORT))
            try:
                connection, _ = listener.accept()
            except socket.timeout:
                pass
        self.assertIsNotNone(connection, "the instance never connected")
        self.addCleanup(connection.close)

        frames = FrameReader(connection)
        self.assertEqual(len(frames.next(2.0)), 4, "the port message comes first")
        connection.sendall(frame(pack("/path-hello", me, 0)))

        end = time.time() + 3.0
        while time.time() < end:
            datagrams.sendto(hello, (GROUP, DEFAULT_DISCOVERY_PORT))
            payload = frames.next(0.3)
            if payload is not None and unpack(payload)[0] == "/getDefinition":
                connection.sendall(frame(pack("/definition", version_blob("TAVO", 1, 0, 1, 1), 1)))
                break
        self.assertEqual(instance.expect("connected ", 3.0), "connected %s TAVO" % me.hex())

        # A connection of our own as well, as a peer that connects at the same time opens one.
        ours = self.stranger_socket()
        ours.connect((INTERFACE, instance.tcp_port))
        ours.sendall(frame(struct.pack("<i", listener.getsockname()[1])) + frame(pack("/path-hello", me, 0)))
        readers = [frames, FrameReader(ours)]

        # The empty frame and the /ping in one write, then each in its own, on either connection; the
        # /pong may come back on either.
        for sock, name in ((connection, "the instance's connection"), (ours, "our connection")):
            for writes in ([frame(b"") + frame(pack("/ping"))], [frame(b""), frame(pack("/ping"))]):
                for w in writes:
                    sock.sendall(w)
                    time.sleep(0.05)
                addresses, end = [], time.time() + 2.0
                while "/pong" not in addresses and time.time() < end:
                    datagrams.sendto(hello, (GROUP, DEFAULT_DISCOVERY_PORT))
                    for reader in readers:
                        payload = reader.next(0.1)
                        if payload:
                            addresses.append(unpack(payload)[0])
                self.assertIn("/pong", addresses, "no /pong on %s after %d write(s)" % (name, len(writes)))

if __name__ == "__main__":
    unittest.main()
