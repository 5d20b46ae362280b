"""An independent codec and helpers for the peer tests: the packing, announces, peer_probe processes.

The packing: address and 0, the type list (each token followed by ",") and 0, then the arguments back to
back, little-endian, blobs announced by their length in the type list ("b16,").
"""

import datetime
import glob
import os
import queue
import socket
import struct
import subprocess
import threading
import time
import uuid as uuidlib

GROUP = "239.255.42.1"
INTERFACE = "198.18.0.1"
DEFAULT_DISCOVERY_PORT = 17606


def wait_until(predicate, timeout, step=0.05):
    """True as soon as predicate() holds, asking every step seconds; after timeout seconds, its last answer."""
    end = time.time() + timeout
    while time.time() < end:
        if predicate():
            return True
        time.sleep(step)
    return bool(predicate())


def log_time(text, fragment):
    """The time, in seconds since the epoch, of the first log line holding the fragment
    ("2025-03-04 17:05:09.042  text", local time)."""
    for line in text.splitlines():
        if fragment in line:
            stamp = " ".join(line.split()[:2])
            return datetime.datetime.strptime(stamp, "%Y-%m-%d %H:%M:%S.%f").timestamp()
    raise AssertionError("no log line with %r" % fragment)


def tool(name):
    return os.path.join(os.environ.get("TAVO_TEST_TOOLS_DIR", "."), name)


def in_private_network():
    return os.environ.get("TAVO_PRIVATE_NET") == "1"


def pack(address, *args):
    """args: ints, bytes (blobs) or str."""
    types, data = "", b""
    for a in args:
        if isinstance(a, bool) or isinstance(a, int):
            types += "i,"
            data += struct.pack("<i", a)
        elif isinstance(a, (bytes, bytearray)):
            types += "b%d," % len(a)
            data += bytes(a)
        elif isinstance(a, str):
            types += "s,"
            data += a.encode() + b"\0"
        else:
            raise TypeError(a)
    return address.encode() + b"\0" + types.encode() + b"\0" + data


def unpack(packet):
    """Returns (address, [args]); blobs come back as bytes."""
    end = packet.index(b"\0")
    address = packet[:end].decode()
    rest = packet[end + 1:]
    end = rest.index(b"\0")
    tokens = [t for t in rest[:end].decode().split(",") if t]
    data = rest[end + 1:]
    args = []
    for t in tokens:
        if t == "i":
            args.append(struct.unpack("<i", data[:4])[0])
            data = data[4:]
        elif t == "f":
            args.append(struct.unpack("<f", data[:4])[0])
            data = data[4:]
        elif t == "s":
            end = data.index(b"\0")
            args.append(data[:end].decode())
            data = data[end + 1:]
        elif t.startswith("b"):
            n = int(t[1:])
            args.append(bytes(data[:n]))
            data = data[n:]
    return address, args


def announce(uuid_bytes, udp_port, tcp_port, room=1):
    if room == 1:
        return pack("/announce", uuid_bytes, udp_port, tcp_port)
    return pack("/announce", uuid_bytes, udp_port, tcp_port, room)


def new_uuid():
    return uuidlib.uuid4().bytes


class Announcer:
    """A UDP socket that sends announces to the discovery group, as a peer's discovery socket does."""

    def __init__(self, discovery_port=DEFAULT_DISCOVERY_PORT):
        self.port = discovery_port
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((INTERFACE, 0))
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(INTERFACE))
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
        self.sock.settimeout(0.05)
        self.local_port = self.sock.getsockname()[1]

    def send(self, packet):
        self.sock.sendto(packet, (GROUP, self.port))

    def receive_all(self, seconds):
        """Datagrams that reach this socket directly within the time, as (packet, sender)."""
        got, end = [], time.time() + seconds
        while time.time() < end:
            try:
                got.append(self.sock.recvfrom(65535))
            except socket.timeout:
                pass
        return got

    def close(self):
        self.sock.close()


class ToolProcess:
    """One test program of ours: its stdout events come through a queue; commands go to its stdin."""

    def __init__(self, test, name, *args, env=None, prefix=()):
        full_env = dict(os.environ)
        if env is not None:
            full_env.update(env)
        self.process = subprocess.Popen([*prefix, tool(name), *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, env=full_env, bufsize=1)
        test.addCleanup(self.kill)
        self.events = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.events.put(line.strip())
        self.events.put(None)

    def expect(self, prefix, timeout=10.0):
        """The next event line beginning with prefix (earlier ones are kept in seen)."""
        for line in self.seen:
            if line.startswith(prefix):
                self.seen.remove(line)
                return line
        end = time.time() + timeout
        while time.time() < end:
            try:
                line = self.events.get(timeout=max(0.01, end - time.time()))
            except queue.Empty:
                break
            if line is None:
                break
            if line.startswith(prefix):
                return line
            self.seen.append(line)
        raise AssertionError("no event %r within %.1f s; saw %r" % (prefix, timeout, self.seen))

    def drain(self):
        while True:
            try:
                line = self.events.get_nowait()
            except queue.Empty:
                return
            if line is not None:
                self.seen.append(line)

    def command(self, text):
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for pipe in (self.process.stdin, self.process.stdout):
            try:
                pipe.close()
            except (OSError, ValueError):
                pass


class Probe(ToolProcess):
    """One peer_probe process, ready when constructed."""

    def __init__(self, test, log_dir, *args, env=None, prefix=()):
        """prefix: the command that runs the probe, such as nsenter into another network namespace."""
        os.makedirs(log_dir, exist_ok=True)
        self.log_dir = log_dir
        super().__init__(test, "peer_probe", "--log-dir", log_dir, *args, env=env, prefix=prefix)
        self.ready = self.expect("ready ")
        fields = dict(f.split("=") for f in self.ready.split()[1:])
        self.uuid = fields["uuid"]
        self.discovery_port = int(fields["discovery"])
        self.udp_port = int(fields["udp"])
        self.tcp_port = int(fields["tcp"])

    def log_text(self):
        text = ""
        for name in sorted(glob.glob(os.path.join(self.log_dir, "*.log"))):
            with open(name, encoding="utf-8", errors="replace") as f:
                text += f.read()
        return text

    def wait_for_log(self, fragment, timeout=10.0):
        end = time.time() + timeout
        while time.time() < end:
            if fragment in self.log_text():
                return True
            time.sleep(0.05)
        return False

    def quit(self):
        if self.process.poll() is None:
            try:
                self.command("quit")
                self.process.wait(timeout=10)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.kill()
