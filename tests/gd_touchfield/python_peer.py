"""A peer written from the wire format alone, acting as a second host of the LAN (198.18.0.2): it announces, answers
the definition request so that the peers in the private network meet it, and sends /midi. It plays a companion
device or a bridge by the name it gives.
"""

import os
import socket
import struct
import sys
import threading
import time
import uuid as uuidlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gd_networking"))
from peer_test_support import DEFAULT_DISCOVERY_PORT, GROUP, announce, pack, unpack  # noqa: E402

SECOND_HOST = "198.18.0.2"
ANNOUNCE_INTERVAL_S = 0.3


def version_blob(name, major, minor, patch, holder):
    return struct.pack("<iiiB", major, minor, patch, holder) + name.encode("utf-8")


class PythonPeer:
    """Runs until stop(); every peer that answered our announce is in `peers` as uuid hex -> (udp port, tcp port)."""

    def __init__(self, name, session_holder=False, version=(1, 0, 0), room=1, uuid_bytes=None):
        self.uuid = uuid_bytes or uuidlib.uuid4().bytes
        self.room = room
        blob = version_blob(name, *version, 1 if session_holder else 0)
        # The room travels in the answer too, when it is not the first
        self.definition = pack("/definition", blob) if room == 1 else pack("/definition", blob, room)
        self.peers = {}
        self.received = []      # (address, args) of every other message, in arrival order
        self.lock = threading.Lock()
        self.running = True

        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind((SECOND_HOST, 0))
        self.udp.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
        self.udp.settimeout(0.05)
        self.udp_port = self.udp.getsockname()[1]

        self.tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.tcp.bind((SECOND_HOST, 0))
        self.tcp.listen(8)
        self.tcp.settimeout(0.1)
        self.tcp_port = self.tcp.getsockname()[1]

        self.threads = [threading.Thread(target=self._announce, daemon=True),
                        threading.Thread(target=self._receive_udp, daemon=True),
                        threading.Thread(target=self._accept_tcp, daemon=True)]
        for thread in self.threads:
            thread.start()

    def uuid_hex(self):
        return self.uuid.hex()

    def _announce(self):
        packet = announce(self.uuid, self.udp_port, self.tcp_port, self.room)
        while self.running:
            try:
                self.udp.sendto(packet, (GROUP, DEFAULT_DISCOVERY_PORT))
                # Unasked definitions: a peer that asked over a path we never read still meets us
                with self.lock:
                    known = list(self.peers.values())
                for udp_port, _ in known:
                    self.udp.sendto(self.definition, ("198.18.0.1", udp_port))
            except OSError:
                pass
            time.sleep(ANNOUNCE_INTERVAL_S)

    def _handle(self, packet, reply_udp_port):
        try:
            address, args = unpack(packet)
        except (ValueError, UnicodeDecodeError, struct.error):
            return
        if address == "/announce" and len(args) >= 3 and isinstance(args[0], bytes) and len(args[0]) == 16:
            with self.lock:
                self.peers[args[0].hex()] = (args[1], args[2])
        elif address == "/getDefinition" and reply_udp_port is not None:
            self.udp.sendto(self.definition, ("198.18.0.1", reply_udp_port))
        else:
            with self.lock:
                self.received.append((address, args))

    def _receive_udp(self):
        while self.running:
            try:
                packet, sender = self.udp.recvfrom(65535)
            except (socket.timeout, OSError):
                continue
            with self.lock:
                ports = [udp for udp, _ in self.peers.values()]
            self._handle(packet, sender[1] if sender[1] in ports else None)

    def _accept_tcp(self):
        while self.running:
            try:
                connection, _ = self.tcp.accept()
            except (socket.timeout, OSError):
                continue
            threading.Thread(target=self._read_tcp, args=(connection,), daemon=True).start()

    def _read_tcp(self, connection):
        """Framed TCP: a big-endian length before each packet; the first packet names the sender's TCP port."""
        connection.settimeout(0.2)
        buffer, first, tcp_port = b"", True, None
        while self.running:
            try:
                data = connection.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                break
            if not data:
                break
            buffer += data
            while len(buffer) >= 4:
                size = struct.unpack(">I", buffer[:4])[0]
                if len(buffer) < 4 + size:
                    break
                payload, buffer = buffer[4:4 + size], buffer[4 + size:]
                if first:
                    first = False
                    tcp_port = struct.unpack("<i", payload[:4])[0] if size >= 4 else None
                    continue
                with self.lock:
                    udp_port = next((udp for udp, tcp in self.peers.values() if tcp == tcp_port), None)
                self._handle(payload, udp_port)
        connection.close()

    def wait_for_peer(self, uuid_hex, timeout):
        end = time.time() + timeout
        while time.time() < end:
            with self.lock:
                if uuid_hex in self.peers:
                    return True
            time.sleep(0.05)
        return False

    def messages(self, prefix):
        """The messages received so far whose address begins with prefix."""
        with self.lock:
            return [(address, args) for address, args in self.received if address.startswith(prefix)]

    def send(self, uuid_hex, packet):
        with self.lock:
            udp_port, _ = self.peers[uuid_hex]
        self.udp.sendto(packet, ("198.18.0.1", udp_port))

    def send_midi(self, uuid_hex, midi_bytes):
        with self.lock:
            udp_port, _ = self.peers[uuid_hex]
        sender_time = int(time.time() * 1000)
        self.udp.sendto(pack("/midi", bytes(midi_bytes), struct.pack("<q", sender_time)), ("198.18.0.1", udp_port))

    def stop(self, say_goodbye=True):
        if say_goodbye:
            with self.lock:
                known = list(self.peers.values())
            for udp_port, _ in known:
                try:
                    self.udp.sendto(pack("/quit"), ("198.18.0.1", udp_port))
                except OSError:
                    pass
        self.running = False
        for thread in self.threads:
            thread.join(timeout=2.0)
        self.udp.close()
        self.tcp.close()
