"""An independent peer, written with plain sockets, against the TcpSocket behind tcp_probe."""

import os
import queue
import shutil
import socket
import struct
import subprocess
import threading
import time
import unittest

HOST = "127.0.0.1"
EVENT_TIMEOUT_S = 10
MAX_FRAME = 10485760


def tool(name):
    return os.path.join(os.environ.get("TAVO_TEST_TOOLS_DIR", "."), name)


def free_tcp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


def frame(payload):
    return struct.pack(">I", len(payload)) + payload


def port_message(port):
    return frame(struct.pack("<i", port))


def read_exactly(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise EOFError("closed after %d of %d bytes" % (len(data), count))
        data += chunk
    return data


def read_frame(sock):
    (length,) = struct.unpack(">I", read_exactly(sock, 4))
    return read_exactly(sock, length)


def plain_user_exists():
    """True when user 65534 exists in this user namespace, so that we can drop to it."""
    try:
        with open("/proc/self/uid_map") as f:
            for line in f:
                inside, _, count = (int(x) for x in line.split())
                if inside <= 65534 < inside + count:
                    return True
    except OSError:
        pass
    return False


def reachable_by_anyone(path):
    """True when every folder on the way and the file itself may be entered or run by any user."""
    path = os.path.abspath(path)
    while True:
        if not os.stat(path).st_mode & 0o001:
            return False
        parent = os.path.dirname(path)
        if parent == path:
            return True
        path = parent


class Probe:
    """tcp_probe in a child process; its output lines arrive on a queue."""

    def __init__(self, greeting=None, as_plain_user=False):
        self.port = free_tcp_port()
        args = [tool("tcp_probe"), str(self.port)] + ([greeting] if greeting else [])
        if as_plain_user:
            args = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + args
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._pump, daemon=True).start()
        first = self.next_line()
        if first != "ready %d" % self.port:
            raise RuntimeError("probe did not start: %r" % first)

    def _pump(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))

    def next_line(self, timeout=EVENT_TIMEOUT_S):
        return self.lines.get(timeout=timeout)

    def wait_for(self, prefix, timeout=EVENT_TIMEOUT_S):
        end = time.monotonic() + timeout
        while True:
            line = self.next_line(max(0.01, end - time.monotonic()))
            if line.startswith(prefix):
                return line

    def command(self, text):
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()

    def close(self):
        if self.process.poll() is None:
            try:
                self.command("quit")
                self.process.wait(timeout=10)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        for pipe in (self.process.stdin, self.process.stdout):
            try:
                pipe.close()
            except OSError:
                pass

    def connect(self, claimed_port):
        sock = socket.create_connection((HOST, self.port), timeout=EVENT_TIMEOUT_S)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sock.sendall(port_message(claimed_port))
        return sock


def closed_by_peer(sock, timeout=EVENT_TIMEOUT_S):
    sock.settimeout(timeout)
    try:
        while True:
            if not sock.recv(65536):
                return True
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


@unittest.skipUnless(os.environ.get("TAVO_PRIVATE_NET") == "1", "opens sockets: private network only")
class TcpSocketAgainstAnIndependentPeer(unittest.TestCase):
    def setUp(self):
        self.probe = Probe(greeting="/path-hello")
        self.addCleanup(self.probe.close)

    def test_a_frame_split_over_many_reads_arrives_once(self):
        with self.probe.connect(40001) as sock:
            payload = bytes(range(256)) * 4
            data = frame(payload)
            for i in range(0, len(data), 37):
                sock.sendall(data[i:i + 37])
                time.sleep(0.002)
            self.assertEqual(self.probe.wait_for("message"),
                             "message %s:40001 1024 %s" % (HOST, payload[:16].hex()))
            sock.sendall(frame(b"/next"))
            self.assertEqual(self.probe.wait_for("message"), "message %s:40001 5 %s" % (HOST, b"/next".hex()))

    def test_three_frames_in_one_write_arrive_in_order_and_an_empty_frame_is_delivered(self):
        with self.probe.connect(40002) as sock:
            sock.sendall(frame(b"/one") + frame(b"") + frame(b"/three"))
            self.assertEqual(self.probe.wait_for("message"), "message %s:40002 4 %s" % (HOST, b"/one".hex()))
            self.assertEqual(self.probe.wait_for("message"), "message %s:40002 0 " % HOST)
            self.assertEqual(self.probe.wait_for("message"), "message %s:40002 6 %s" % (HOST, b"/three".hex()))

    def test_the_port_message_files_the_connection_under_the_claimed_port_both_ways(self):
        with self.probe.connect(40003) as sock:
            sock.settimeout(EVENT_TIMEOUT_S)
            self.assertEqual(read_frame(sock), b"/path-hello")
            self.probe.command("send %s 40003 /reply" % HOST)
            self.assertEqual(read_frame(sock), b"/reply")

    def test_the_largest_frame_is_accepted_and_one_byte_more_closes_the_connection(self):
        with self.probe.connect(40004) as sock:
            sock.sendall(frame(b"\x07" * MAX_FRAME))
            self.assertEqual(self.probe.wait_for("message"),
                             "message %s:40004 %d %s" % (HOST, MAX_FRAME, "07" * 16))
            sock.sendall(struct.pack(">I", MAX_FRAME + 1) + b"abc")
            self.assertEqual(self.probe.wait_for("error"),
                             "error 4 %s:40004 Frame size 10485761 bytes exceeds maximum of 10485760 bytes." % HOST)
            self.assertTrue(closed_by_peer(sock))

    def test_a_first_frame_that_is_not_four_bytes_is_refused(self):
        with socket.create_connection((HOST, self.probe.port), timeout=EVENT_TIMEOUT_S) as sock:
            sock.sendall(frame(b"\x01\x02\x03\x04\x05\x06\x07\x08"))
            self.assertEqual(self.probe.wait_for("error"),
                             "error 4 %s:-1 Failed to read port number from connection" % HOST)
            self.assertTrue(closed_by_peer(sock))

    def test_a_close_inside_a_frame_is_reported_with_the_bytes_left(self):
        sock = self.probe.connect(40005)
        sock.sendall(struct.pack(">I", 100) + b"x" * 10)
        time.sleep(0.1)
        sock.close()
        self.assertEqual(self.probe.wait_for("error"),
                         "error 5 %s:40005 Connection closed mid-frame (14 bytes unread)" % HOST)

    def test_the_fifty_first_connection_is_refused(self):
        sockets = []
        try:
            for i in range(50):
                sockets.append(self.probe.connect(41000 + i))
            for sock in sockets:
                sock.settimeout(EVENT_TIMEOUT_S)
                self.assertEqual(read_frame(sock), b"/path-hello")
            extra = socket.create_connection((HOST, self.probe.port), timeout=EVENT_TIMEOUT_S)
            sockets.append(extra)
            self.assertEqual(self.probe.wait_for("error"),
                             "error 7 %s:-1 Maximum connections reached (50), rejecting connection" % HOST)
            self.assertTrue(closed_by_peer(extra))
        finally:
            for sock in sockets:
                sock.close()

    def test_a_sender_that_stalls_inside_a_frame_is_closed_after_five_seconds(self):
        with self.probe.connect(40006) as sock:
            sock.sendall(b"\x00\x00\x01")
            started = time.monotonic()
            line = self.probe.wait_for("error", timeout=15)
            self.assertEqual(line, "error 5 %s:40006 Frame unfinished for 5000 ms (3 bytes in). Closing the connection." % HOST)
            self.assertGreaterEqual(time.monotonic() - started, 4.9)
            self.assertTrue(closed_by_peer(sock))

    def test_a_receiver_that_does_not_read_is_closed_after_five_seconds_without_progress(self):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            listener.bind((HOST, 0))
            listener.listen(1)
            port = listener.getsockname()[1]
            self.probe.command("bulk %s %d 1000000 8" % (HOST, port))
            conn, _ = listener.accept()
            with conn:
                line = self.probe.wait_for("error", timeout=20)
                self.assertEqual(line, "error 5 %s:%d Nothing written for 5000 ms, the peer doesn't read" % (HOST, port))

    def test_five_messages_arrive_in_order_after_the_port_message_and_the_greeting(self):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
            listener.bind((HOST, 0))
            listener.listen(1)
            port = listener.getsockname()[1]
            for i in range(5):
                self.probe.command("send %s %d /m%d" % (HOST, port, i))
            listener.settimeout(EVENT_TIMEOUT_S)
            conn, _ = listener.accept()
            with conn:
                conn.settimeout(EVENT_TIMEOUT_S)
                self.assertEqual(read_frame(conn), struct.pack("<i", self.probe.port))
                self.assertEqual(read_frame(conn), b"/path-hello")
                self.assertEqual([read_frame(conn) for _ in range(5)], [b"/m%d" % i for i in range(5)])

    def test_a_goodbye_queued_just_before_shutdown_is_still_sent(self):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
            listener.bind((HOST, 0))
            listener.listen(1)
            port = listener.getsockname()[1]
            self.probe.command("send %s %d /quit" % (HOST, port))
            self.probe.command("quit")
            listener.settimeout(EVENT_TIMEOUT_S)
            conn, _ = listener.accept()
            with conn:
                conn.settimeout(EVENT_TIMEOUT_S)
                frames = [read_frame(conn) for _ in range(3)]
            self.assertEqual(frames[2], b"/quit")
            self.assertEqual(self.probe.wait_for("bye"), "bye")


def real_time_threads(pid):
    """(policy, rt_priority) of each thread of the process that runs at a real-time policy (FIFO 1 or RR 2)."""
    found = []
    for tid in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        # after the name: state is field 3, rt_priority field 40 and policy field 41
        rt_priority, policy = int(fields[37]), int(fields[38])
        if policy in (1, 2):
            found.append((policy, rt_priority))
    return found


@unittest.skipUnless(os.environ.get("TAVO_PRIVATE_NET") == "1", "opens sockets: private network only")
class TcpSocketThreadPriority(unittest.TestCase):
    def test_the_manager_thread_runs_at_the_lowest_real_time_priority(self):
        # Above every ordinary thread, below the real-time audio threads of hosts and audio servers
        probe = Probe()
        self.addCleanup(probe.close)
        threads = real_time_threads(probe.process.pid)
        if not threads:
            self.skipTest("real-time scheduling is not allowed here")
        self.assertEqual(threads, [(2, 1)] * len(threads))


@unittest.skipUnless(os.environ.get("TAVO_PRIVATE_NET") == "1", "opens sockets: private network only")
class TcpSocketWithoutRealTimeRights(unittest.TestCase):
    def test_the_manager_thread_still_runs_at_normal_priority(self):
        if not (os.geteuid() == 0 and shutil.which("setpriv") and plain_user_exists()
                and reachable_by_anyone(tool("tcp_probe"))):
            self.skipTest("needs root, setpriv and a plain user that can run the probe")
        # A plain user may not ask for SCHED_RR: the thread must start anyway.
        probe = Probe(as_plain_user=True)
        self.addCleanup(probe.close)
        with probe.connect(40100) as sock:
            sock.sendall(frame(b"/hi"))
            self.assertEqual(probe.wait_for("message"), "message %s:40100 3 %s" % (HOST, b"/hi".hex()))


if __name__ == "__main__":
    unittest.main()
