"""Three sync_probe processes keep one tree the same: a joiner with an empty tree takes the room's tree, and
concurrent edits on all three converge once the digests have run."""

import os
import queue
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_test_support import ToolProcess, in_private_network, wait_until  # noqa: E402

MEET_TIMEOUT_S = 10.0
CONVERGE_TIMEOUT_S = 15.0


class SyncProbe(ToolProcess):
    """One sync_probe process, ready when constructed; it keeps the uuids of the peers it says it met."""

    def __init__(self, test):
        self.connected = set()
        super().__init__(test, "sync_probe")
        self.uuid = self.expect("ready ").split("=")[1]

    def expect(self, prefix, timeout=10.0):
        end = time.time() + timeout
        while time.time() < end:
            try:
                line = self.events.get(timeout=max(0.01, end - time.time()))
            except queue.Empty:
                break
            if line is None:
                break
            if line.startswith("connected "):
                self.connected.add(line.split()[1])
            if line.startswith(prefix):
                return line
        raise AssertionError("no event %r within %.1f s" % (prefix, timeout))

    def digest(self):
        self.command("digest")
        _, value, met, clock = self.expect("digest ").split()
        return value, int(met), clock

    def tree(self):
        self.command("tree")
        return self.expect("tree ")[len("tree "):]


@unittest.skipUnless(in_private_network(), "sends multicast: private network only")
class ValueTreeSyncBetweenProcesses(unittest.TestCase):
    def start_room(self, count):
        probes = [SyncProbe(self) for _ in range(count)]
        self.assertTrue(wait_until(lambda: all(p.digest()[1] == count - 1 for p in probes), MEET_TIMEOUT_S),
                        "the probes did not meet")
        return probes

    def converged(self, probes):
        return len({p.digest()[0] for p in probes}) == 1

    def test_a_joiner_takes_the_rooms_tree(self):
        a, b = self.start_room(2)
        a.command("set tempo 120")
        a.command("pad kick")
        self.assertTrue(wait_until(lambda: self.converged([a, b]), CONVERGE_TIMEOUT_S))

        c = SyncProbe(self)
        self.assertTrue(wait_until(lambda: c.digest()[1] == 2, MEET_TIMEOUT_S), "the joiner did not meet")
        self.assertTrue(wait_until(lambda: self.converged([a, b, c]), CONVERGE_TIMEOUT_S))
        self.assertIn('padId="kick"', c.tree())
        self.assertIn('tempo="120"', c.tree())

    def test_concurrent_edits_on_three_processes_converge(self):
        probes = self.start_room(3)
        for i, p in enumerate(probes):
            p.command("set tempo %d" % (100 + i))
            p.command("pad p%d" % i)

        started = time.time()
        self.assertTrue(wait_until(lambda: self.converged(probes), CONVERGE_TIMEOUT_S),
                        [p.tree() for p in probes])
        print("three processes converged within %.1f s" % (time.time() - started))

        tree = probes[0].tree()
        for i in range(3):
            self.assertIn('padId="p%d"' % i, tree)


if __name__ == "__main__":
    unittest.main()
