"""Three sync_probe processes keep one tree the same: a joiner with an empty tree takes the room's tree, and
concurrent edits on all three converge once the digests have run."""

import os
import queue
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_test_support import in_private_network, tool  # noqa: E402

MEET_TIMEOUT_S = 10.0
CONVERGE_TIMEOUT_S = 15.0


class SyncProbe:
    """One sync_probe process: stdout events through a queue, commands to stdin."""

    def __init__(self, test):
        self.process = subprocess.Popen([tool("sync_probe")], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, bufsize=1)
        test.addCleanup(self.kill)
        self.events = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.uuid = self.expect("ready ").split("=")[1]
        self.connected = set()

    def _read(self):
        for line in self.process.stdout:
            self.events.put(line.strip())
        self.events.put(None)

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
                self.connected_line(line)
            if line.startswith(prefix):
                return line
        raise AssertionError("no event %r within %.1f s" % (prefix, timeout))

    def connected_line(self, line):
        if hasattr(self, "connected"):
            self.connected.add(line.split()[1])

    def command(self, text):
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()

    def digest(self):
        self.command("digest")
        _, value, met, clock = self.expect("digest ").split()
        return value, int(met), clock

    def tree(self):
        self.command("tree")
        return self.expect("tree ")[len("tree "):]

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for pipe in (self.process.stdin, self.process.stdout):
            try:
                pipe.close()
            except (OSError, ValueError):
                pass


def wait_until(condition, timeout):
    end = time.time() + timeout
    while time.time() < end:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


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
