"""Peer_probe processes playing together while a computer's address changes, as when its network hands it a new
one: two on two hosts of their own (two network namespaces joined by a cable, a veth pair), and two on one
computer."""

import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_test_support import Probe, in_private_network, wait_until  # noqa: E402

COMPUTER_OLD = "198.18.0.1"  # the private network's own interface
COMPUTER_NEW = "198.18.0.9"
COMPUTER_INTERFACE = "tavo0"
HERE_OLD = "198.18.5.1"
HERE_NEW = "198.18.5.7"
THERE = "198.18.5.2"
CABLE_HERE = "tavoA"
CABLE_THERE = "tavoB"


def ip(*args, host_pid=None):
    command = ["ip", *args] if host_pid is None else ["nsenter", "--target", str(host_pid), "--net", "ip", *args]
    subprocess.run(command, check=True, stdin=subprocess.DEVNULL)


@unittest.skipUnless(in_private_network(), "adds interfaces and sends multicast: private network only")
class PeerAddressChange(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def start_second_host(self):
        """A network namespace held by a sleeping process, with the far end of the cable in it."""
        holder = subprocess.Popen(["unshare", "--net", "sleep", "infinity"], stdin=subprocess.DEVNULL)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        own = os.readlink("/proc/self/ns/net")
        self.assertTrue(wait_until(lambda: os.readlink("/proc/%d/ns/net" % holder.pid) != own, 5))

        ip("link", "add", CABLE_HERE, "type", "veth", "peer", "name", CABLE_THERE, "netns", str(holder.pid))
        self.addCleanup(subprocess.run, ["ip", "link", "del", CABLE_HERE], stderr=subprocess.DEVNULL)
        ip("addr", "add", HERE_OLD + "/24", "dev", CABLE_HERE)
        ip("link", "set", CABLE_HERE, "up")
        for args in (("link", "set", "lo", "up"), ("addr", "add", THERE + "/24", "dev", CABLE_THERE),
                     ("link", "set", CABLE_THERE, "up"), ("route", "add", "239.0.0.0/8", "dev", CABLE_THERE)):
            ip(*args, host_pid=holder.pid)
        return holder.pid

    def probe(self, name, prefix=()):
        return Probe(self, os.path.join(self.folder.name, name), prefix=prefix)

    def test_peer_whose_address_changed_is_played_to_again(self):
        host_pid = self.start_second_host()
        here = self.probe("here")
        there = self.probe("there", prefix=("nsenter", "--target", str(host_pid), "--net"))
        self.assertEqual(here.expect("connected ", 10.0), "connected %s TAVO" % there.uuid)
        self.assertEqual(there.expect("connected ", 10.0), "connected %s TAVO" % here.uuid)

        ip("addr", "del", HERE_OLD + "/24", "dev", CABLE_HERE)
        ip("addr", "add", HERE_NEW + "/24", "dev", CABLE_HERE)
        self.assertTrue(here.wait_for_log("network interfaces changed", 10.0))

        # The far side lets the peer go after its silence at the old address, and meets it again at the new one
        # once a peer that left may come back from elsewhere (a minute later)
        self.assertEqual(there.expect("disconnected ", 15.0), "disconnected %s" % here.uuid)
        self.assertEqual(there.expect("connected ", 100.0), "connected %s TAVO" % here.uuid)

        here.command("midi %s 90 3c 64" % there.uuid)
        self.assertEqual(there.expect("midi-from ", 10.0), "midi-from %s 90 3c 64" % here.uuid)
        there.command("midi %s 90 3d 64" % here.uuid)
        self.assertEqual(here.expect("midi-from ", 10.0), "midi-from %s 90 3d 64" % there.uuid)

    def test_peers_on_one_computer_keep_each_other_when_its_address_changes(self):
        # The network is given back as it was: later tests may run in it
        self.addCleanup(subprocess.run, ["ip", "route", "replace", "local", "198.18.0.2/32", "dev", COMPUTER_INTERFACE,
                                         "table", "local"], stderr=subprocess.DEVNULL)
        self.addCleanup(subprocess.run, ["ip", "addr", "replace", COMPUTER_OLD + "/24", "dev", COMPUTER_INTERFACE],
                        stderr=subprocess.DEVNULL)
        self.addCleanup(subprocess.run, ["ip", "addr", "del", COMPUTER_NEW + "/24", "dev", COMPUTER_INTERFACE],
                        stderr=subprocess.DEVNULL)

        a, b = self.probe("a"), self.probe("b")
        self.assertEqual(a.expect("connected ", 10.0), "connected %s TAVO" % b.uuid)
        self.assertEqual(b.expect("connected ", 10.0), "connected %s TAVO" % a.uuid)

        ip("addr", "del", COMPUTER_OLD + "/24", "dev", COMPUTER_INTERFACE)
        ip("addr", "add", COMPUTER_NEW + "/24", "dev", COMPUTER_INTERFACE)
        self.assertTrue(a.wait_for_log("network interfaces changed", 10.0))

        # Silence at the old address lets a peer go after 5 s: neither may, both are heard at the new one
        time.sleep(8.0)
        for me, other in ((a, b), (b, a)):
            me.drain()
            self.assertNotIn("disconnected %s" % other.uuid, me.seen)
            me.command("midi %s 90 3c 64" % other.uuid)
            self.assertEqual(other.expect("midi-from ", 10.0), "midi-from %s 90 3c 64" % me.uuid)


if __name__ == "__main__":
    unittest.main()
