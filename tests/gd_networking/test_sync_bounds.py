"""Bounds of the synchronised state, played against a real sync_probe by an independent peer written here: a
second host of the LAN (198.18.0.2) that announces itself, is met, and then sends vector clocks out of range:
200,000 entries, a counter at INT32_MAX, a negative counter. The instance refuses and counts them, and its state
and digests stay as they were. An edit that would make the state larger than peers accept (5 MB) is refused with
a log line, and nothing is sent again and again."""

import glob
import os
import queue
import re
import socket
import struct
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_test_support import (DEFAULT_DISCOVERY_PORT, wait_until, GROUP, INTERFACE, ToolProcess, announce,  # noqa: E402
                               in_private_network, new_uuid, pack, unpack)

SECOND_HOST = "198.18.0.2"
SYNC_ID = "session-state"
INT32_MAX = 2**31 - 1
STATE_LIMIT = 4 * 1024 * 1024
MEET_TIMEOUT_S = 10.0


# --- the packing of juce::ValueTreeSynchroniser change blobs and of clocks, written out independently ---

def compressed_int(n):
    raw = abs(n).to_bytes((abs(n).bit_length() + 7) // 8, "little")
    return bytes([len(raw) | (0x80 if n < 0 else 0)]) + raw


def int_value(v):
    return compressed_int(5) + b"\x01" + struct.pack("<i", v)


def text_value(text):
    data = text.encode() + b"\0"
    return compressed_int(len(data) + 1) + b"\x05" + data


def root_property_change(name, value):
    """Change type 1 (property changed) at the root: an empty path, the name, the value."""
    return b"\x01" + compressed_int(0) + name.encode() + b"\0" + value


def clock_blob(entries):
    """entries: (16-byte uuid, counter) pairs, written in the order given."""
    return struct.pack("<i", len(entries)) + b"".join(u + struct.pack("<i", c) for u, c in entries)


def read_clock(blob):
    (count,) = struct.unpack_from("<i", blob)
    entries, position = {}, 4
    for _ in range(max(count, 0)):
        if position + 20 > len(blob):
            break
        entries[blob[position:position + 16].hex()] = struct.unpack_from("<i", blob, position + 16)[0]
        position += 20
    return entries


def frame(payload):
    return struct.pack(">I", len(payload)) + payload


class SecondHostPeer:
    """A peer on 198.18.0.2: it announces itself to the discovery group, answers the meeting over the TCP
    connection the instance opens, and records every message that arrives, with its size and time."""

    def __init__(self, test):
        self.uuid = new_uuid()
        self.received = []                 # (time, address, args, size)
        self.lock = threading.Lock()
        self.connections = []
        self.stopped = threading.Event()

        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((SECOND_HOST, 0))
        self.listener.listen(8)
        self.listener.settimeout(0.2)
        self.tcp_port = self.listener.getsockname()[1]

        self.unicast = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.unicast.bind((SECOND_HOST, 0))
        self.unicast.settimeout(0.2)
        self.udp_port = self.unicast.getsockname()[1]

        self.announcer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.announcer.bind((SECOND_HOST, 0))
        self.announcer.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(INTERFACE))
        self.announcer.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)

        test.addCleanup(self.stop)
        for target in (self._announce, self._accept, self._drain_unicast):
            threading.Thread(target=target, daemon=True).start()

    def stop(self):
        self.stopped.set()
        with self.lock:
            connections = list(self.connections)
        for s in [self.listener, self.unicast, self.announcer] + connections:
            try:
                s.close()
            except OSError:
                pass

    def _announce(self):
        while not self.stopped.is_set():
            try:
                self.announcer.sendto(announce(self.uuid, self.udp_port, self.tcp_port), (GROUP, DEFAULT_DISCOVERY_PORT))
            except OSError:
                return
            self.stopped.wait(0.3)

    def _drain_unicast(self):
        while not self.stopped.is_set():
            try:
                self.unicast.recvfrom(65535)
            except socket.timeout:
                pass
            except OSError:
                return

    def _accept(self):
        while not self.stopped.is_set():
            try:
                connection, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with self.lock:
                self.connections.append(connection)
            threading.Thread(target=self._serve, args=(connection,), daemon=True).start()

    def _serve(self, connection):
        buffered, port_message_seen = b"", False
        while not self.stopped.is_set():
            try:
                data = connection.recv(1 << 20)
            except OSError:
                return
            if not data:
                return
            buffered += data
            while len(buffered) >= 4:
                (length,) = struct.unpack(">I", buffered[:4])
                if len(buffered) < 4 + length:
                    break
                payload, buffered = buffered[4:4 + length], buffered[4 + length:]
                if not port_message_seen:
                    # the connecting side's port message; then our greeting, as every peer sends it
                    port_message_seen = True
                    self._send_on(connection, pack("/path-hello", self.uuid, 0))
                    continue
                self._take(connection, payload)

    def _take(self, connection, payload):
        try:
            address, args = unpack(payload)
        except (ValueError, IndexError, UnicodeDecodeError):
            return
        with self.lock:
            self.received.append((time.time(), address, args, len(payload)))
        if address == "/getDefinition":
            version = struct.pack("<iiiB", 1, 0, 1, 1) + b"TAVO"
            context = b"second host\0\0\0\0" + struct.pack("<ii", 0, 0)
            self._send_on(connection, pack("/definition", version, 1))
            self._send_on(connection, pack("/peerContext", context))

    def _send_on(self, connection, packet):
        with self.lock:
            connection.sendall(frame(packet))

    def send(self, packet):
        """To the instance, over the connection it opened to us."""
        with self.lock:
            connection = self.connections[-1]
        self._send_on(connection, packet)

    def send_change(self, clock, change, reply=0):
        self.send(pack("/vt-sync/" + SYNC_ID, clock, change, reply))

    def send_digest(self, clock, digest=0):
        self.send(pack("/vt-sync-digest/" + SYNC_ID, clock, struct.pack("<Q", digest)))

    def messages_since(self, since, prefix=""):
        with self.lock:
            return [m for m in self.received if m[0] >= since and m[1].startswith(prefix)]


class SyncProbe(ToolProcess):
    def __init__(self, test, log_dir):
        os.makedirs(log_dir, exist_ok=True)
        self.log_dir = log_dir
        super().__init__(test, "sync_probe", "--log-dir", log_dir)
        self.uuid = self.expect("ready ").split("=")[1]

    def digest(self):
        self.command("digest")
        _, value, met, clock = self.expect("digest ").split()
        return value, int(met), clock

    def tree(self):
        self.command("tree")
        return self.expect("tree ")[len("tree "):]

    def counts(self):
        self.command("counts")
        return {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", self.expect("counts "))}

    def log_text(self):
        text = ""
        for name in sorted(glob.glob(os.path.join(self.log_dir, "*.log"))):
            with open(name, encoding="utf-8", errors="replace") as f:
                text += f.read()
        return text

    def wait_for_connected(self, uuid_hex, timeout=MEET_TIMEOUT_S):
        self.expect("connected " + uuid_hex, timeout)


@unittest.skipUnless(in_private_network(), "sends multicast: private network only")
class SyncBoundsAgainstAnIndependentPeer(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def met_probe_and_peer(self, name="a"):
        probe = SyncProbe(self, os.path.join(self.folder.name, name))
        probe.command("set tempo 120")
        peer = SecondHostPeer(self)
        probe.wait_for_connected(peer.uuid.hex())
        return probe, peer

    def test_clocks_out_of_range_are_refused_counted_and_change_nothing(self):
        probe, peer = self.met_probe_and_peer()
        own = bytes.fromhex(probe.uuid)

        # The peer is met and heard: a change with a clock in range is taken
        peer.send_change(clock_blob([(peer.uuid, 1)]), root_property_change("greeting", text_value("hello")))
        self.assertTrue(wait_until(lambda: 'greeting="hello"' in probe.tree(), 5.0), probe.tree())

        digest_before, tree_before, counts_before = probe.digest(), probe.tree(), probe.counts()

        crowd = [(peer.uuid, 2)] + [(new_uuid(), 1) for _ in range(199999)]
        attacks = [
            ("change", clock_blob(crowd), "evil1"),
            ("digest", clock_blob(crowd), None),
            ("change", clock_blob([(peer.uuid, INT32_MAX)]), "evil2"),
            ("change", clock_blob([(own, INT32_MAX), (peer.uuid, 3)]), "evil3"),
            ("digest", clock_blob([(peer.uuid, INT32_MAX)]), None),
            ("change", clock_blob([(peer.uuid, 4), (new_uuid(), -1)]), "evil4"),
        ]
        for kind, clock, name in attacks:
            if kind == "change":
                peer.send_change(clock, root_property_change(name, int_value(1)))
            else:
                peer.send_digest(clock, 0x1234)

        refused = counts_before["refusedClocks"] + len(attacks)
        self.assertTrue(wait_until(lambda: probe.counts()["refusedClocks"] >= refused, 10.0), probe.counts())

        watch_from = time.time()
        time.sleep(2.2)
        self.assertEqual(probe.counts()["refusedClocks"], refused)
        self.assertEqual(probe.digest(), digest_before)
        self.assertEqual(probe.tree(), tree_before)
        self.assertNotIn("evil", probe.tree())

        # The digests the instance sends carry its clock as before: its own edit and ours, nothing more
        digests = peer.messages_since(watch_from, "/vt-sync-digest/")
        self.assertGreaterEqual(len(digests), 1)
        for _, _, args, _ in digests:
            self.assertEqual(read_clock(args[0]), {own.hex(): 1, peer.uuid.hex(): 1})

        # and the peer is not cut off: a change with a clock in range is still taken
        peer.send_change(clock_blob([(peer.uuid, 2)]), root_property_change("after", int_value(7)))
        self.assertTrue(wait_until(lambda: 'after="7"' in probe.tree(), 5.0), probe.tree())

    def test_an_edit_too_large_for_peers_is_refused_logged_and_not_sent_again_and_again(self):
        a, peer = self.met_probe_and_peer("a")
        b = SyncProbe(self, os.path.join(self.folder.name, "b"))
        self.assertTrue(wait_until(lambda: a.digest()[1] == 2 and b.digest()[1] == 2, MEET_TIMEOUT_S))
        self.assertTrue(wait_until(lambda: a.digest()[0] == b.digest()[0], 10.0))
        time.sleep(1.0)     # what the meetings sent has arrived

        digest_before = a.digest()
        counts_before = {"a": a.counts(), "b": b.counts()}
        edited_at = time.time()
        a.command("fill big 5000000")

        line = "refused an edit that would make the state"
        self.assertTrue(wait_until(lambda: line in a.log_text(), 5.0), a.log_text())
        self.assertEqual(a.log_text().count(line), 1)

        # Watch the traffic for a few seconds: digests only, nothing large, no requests
        time.sleep(4.0)
        counts_after = {"a": a.counts(), "b": b.counts()}
        self.assertEqual(counts_after["a"]["refusedEdits"], 1)
        self.assertEqual(counts_after["a"]["changesSent"], counts_before["a"]["changesSent"])
        for who in ("a", "b"):
            self.assertEqual(counts_after[who]["requestsSent"], counts_before[who]["requestsSent"], who)
            self.assertEqual(counts_after[who]["withheld"], 0, who)

        arrived = peer.messages_since(edited_at)
        self.assertFalse([m for m in arrived if not m[1].startswith("/vt-sync-digest/")],
                         [(m[1], m[3]) for m in arrived])
        self.assertLess(sum(m[3] for m in arrived), 64 * 1024)

        self.assertEqual(a.digest(), digest_before)
        self.assertEqual(b.digest()[0], digest_before[0])
        self.assertNotIn("big=", a.tree())

        # The state stays one that peers accept: asked for it, the instance sends it once, whole
        asked_at = time.time()
        peer.send(pack("/vt-sync-request/" + SYNC_ID))
        self.assertTrue(wait_until(lambda: peer.messages_since(asked_at, "/vt-sync/"), 5.0))
        time.sleep(1.0)
        replies = peer.messages_since(asked_at, "/vt-sync/")
        self.assertEqual(len(replies), 1)
        _, _, args, size = replies[0]
        self.assertEqual(args[1][0], 2, "a full state")
        self.assertEqual(args[2], 1, "sent as a reply")
        self.assertLess(size, STATE_LIMIT)
        self.assertNotIn(b"big", args[1])


if __name__ == "__main__":
    unittest.main()
