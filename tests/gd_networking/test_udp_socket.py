"""An independent peer, written with plain sockets, against the UdpSocket behind udp_probe."""

import os
import shutil
import socket
import struct
import subprocess
import unittest

GROUP = "239.255.42.1"
INTERFACE = "198.18.0.1"
TIMEOUT_S = 5


def tool(name):
    return os.path.join(os.environ.get("TAVO_TEST_TOOLS_DIR", "."), name)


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


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@unittest.skipUnless(os.environ.get("TAVO_PRIVATE_NET") == "1", "sends multicast: private network only")
class UdpSocketAgainstAnIndependentPeer(unittest.TestCase):
    def start_listener(self, port, count):
        probe = subprocess.Popen([tool("udp_probe"), "listen", str(port), str(count)],
                                 stdout=subprocess.PIPE, text=True)
        self.addCleanup(probe.kill)
        self.assertEqual(probe.stdout.readline().strip(), "ready")
        return probe

    def test_the_socket_thread_runs_at_the_lowest_real_time_priority(self):
        # Above every ordinary thread, below the real-time audio threads of hosts and audio servers
        probe = self.start_listener(free_udp_port(), 1)
        threads = []
        for tid in os.listdir("/proc/%d/task" % probe.pid):
            with open("/proc/%d/task/%s/stat" % (probe.pid, tid)) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            # after the name: rt_priority is field 40 and policy field 41 (FIFO 1, RR 2)
            if int(fields[38]) in (1, 2):
                threads.append((int(fields[38]), int(fields[37])))
        probe.kill()
        probe.communicate()
        if not threads:
            self.skipTest("real-time scheduling is not allowed here")
        self.assertEqual(threads, [(2, 1)] * len(threads))

    def test_a_unicast_datagram_arrives_whole_with_its_sender_address(self):
        port = free_udp_port()
        probe = self.start_listener(port, 1)

        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
            sender.bind((INTERFACE, 0))
            sender_port = sender.getsockname()[1]
            sender.sendto(b"/hello\x00\x01", (INTERFACE, port))
            out, _ = probe.communicate(timeout=TIMEOUT_S)

        self.assertEqual(probe.returncode, 0)
        self.assertEqual(out.strip(), f"from {INTERFACE}:{sender_port} 8 2f68656c6c6f0001")

    def test_a_group_datagram_reaches_the_socket(self):
        port = free_udp_port()
        probe = self.start_listener(port, 1)

        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
            sender.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(INTERFACE))
            sender.sendto(b"announce", (GROUP, port))
            out, _ = probe.communicate(timeout=TIMEOUT_S)

        self.assertEqual(probe.returncode, 0)
        self.assertTrue(out.strip().startswith(f"from {INTERFACE}:"), out)
        self.assertTrue(out.strip().endswith(" 8 " + b"announce".hex()), out)

    def test_an_announce_reaches_a_group_member_and_the_broadcast_address(self):
        port = free_udp_port()

        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as member:
            member.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            member.bind(("", port))
            membership = struct.pack("4s4s", socket.inet_aton(GROUP), socket.inet_aton(INTERFACE))
            member.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, membership)
            member.settimeout(TIMEOUT_S)

            result = subprocess.run([tool("udp_probe"), "announce", str(port), "/announce"],
                                    capture_output=True, text=True, timeout=TIMEOUT_S + 2)
            # The probe hears its own announce too (loopback is on); the verdict is its last line.
            self.assertEqual(result.stdout.strip().splitlines()[-1], "sent 1")

            copies = []
            for _ in range(2):
                data, sender = member.recvfrom(65535)
                copies.append((data, sender[0]))

        self.assertEqual(copies, [(b"/announce", INTERFACE)] * 2)

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root to drop to a plain user")
    def test_without_the_right_to_real_time_scheduling_the_socket_still_runs(self):
        if not plain_user_exists():
            self.skipTest("no plain user in this user namespace")
        if not reachable_by_anyone(tool("udp_probe")):
            self.skipTest("the build folder is closed to other users")
        port = free_udp_port()
        # A plain user may not ask for SCHED_RR: the socket thread must start at normal priority.
        result = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                 tool("udp_probe"), "announce", str(port), "/announce"],
                                capture_output=True, text=True, timeout=TIMEOUT_S + 2)
        lines = result.stdout.strip().splitlines()
        self.assertEqual(lines[-1], "sent 1")
        self.assertIn(f"from {INTERFACE}:{port} 9 " + b"/announce".hex(), lines)


if __name__ == "__main__":
    unittest.main()
