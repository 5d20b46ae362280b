"""One bridge per user, under a virtual display: it starts hidden and joins the room; a second launch shows
and raises the first one's window and leaves; the close button hides the window and the bridge stays; a killed
bridge leaves nothing that keeps a new one from starting; "--remove-midi-port" leaves a running bridge alone."""

import os
import shutil
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "gd_networking"))
import peer_test_support as support  # noqa: E402
from peer_test_support import wait_until  # noqa: E402
from test_bridge_jack import bridge_program  # noqa: E402
from bridge_surroundings import BridgeSurroundings  # noqa: E402
from x11_support import Display, map_state, top_level_windows, windows_named  # noqa: E402



@unittest.skipUnless(support.in_private_network(), "starts peers: runs only in the private network")
@unittest.skipUnless(shutil.which("Xvfb") and shutil.which("xwininfo"), "needs Xvfb and xwininfo")
class OneBridgePerUser(BridgeSurroundings, unittest.TestCase):
    def setUp(self):
        # No JACK server: the bridge runs as a peer and keeps asking for one
        self.make_home_without_jack("bridge-instance-")
        self.start_display()
        self.x = Display(self.env["DISPLAY"])
        self.addCleanup(self.x.close)
        self.probe = support.ToolProcess(self, "room_probe")
        self.probe.expect("ready ")

    def launch(self, *args):
        process = subprocess.Popen([bridge_program(), *args], env=self.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.addCleanup(self.end, process)
        return process

    def run_launch(self, *args):
        """A launch that should end by itself: (exit code, error output, seconds it took)."""
        started = time.time()
        process = self.launch(*args)
        try:
            _, err = process.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            _, err = process.communicate()
            self.fail("the launch %r did not end" % (args,))
        return process.returncode, err, time.time() - started

    def bridge_window(self):
        found = windows_named(self.env, "GLIMMERDOVE")
        return found[0][0] if len(found) == 1 else None

    def met_bridges(self):
        self.probe.drain()
        return {line.split()[1] for line in self.probe.seen if line.startswith("connected ") and line.endswith(" GLIMMERDOVE")}

    def start_first(self, known=frozenset()):
        """Starts a bridge and waits for its window and for its peer, one the probe had not met before."""
        bridge = self.launch()
        self.assertTrue(wait_until(lambda: self.bridge_window() is not None, 10), top_level_windows(self.env))
        self.assertTrue(wait_until(lambda: len(self.met_bridges() - known) == 1, 20), self.probe.seen)
        return bridge, self.bridge_window()

    def test_a_second_launch_shows_the_first_and_leaves(self):
        bridge, window = self.start_first()
        self.assertEqual(map_state(self.env, window), "IsUnMapped")

        # Something of another program lies over where the window will be
        cover = self.x.make_window(0, 0, 1024, 768)

        code, err, seconds = self.run_launch()
        self.assertEqual(code, 0, err)
        self.assertLess(seconds, 2.0)
        self.assertTrue(wait_until(lambda: map_state(self.env, window) == "IsViewable", 5), map_state(self.env, window))
        stack = [w[0] for w in top_level_windows(self.env)]
        self.assertGreater(stack.index(window), stack.index(cover), "the window was not raised")

        # Still one bridge: one window, one peer in the room
        time.sleep(2)
        self.assertEqual(len(windows_named(self.env, "GLIMMERDOVE")), 1)
        self.assertEqual(len(self.met_bridges()), 1, self.probe.seen)
        self.assertFalse([line for line in self.probe.seen if line.startswith("disconnected ")], self.probe.seen)

        # The close button hides the window; the bridge and its peer stay
        self.x.press_close_button(window)
        self.assertTrue(wait_until(lambda: map_state(self.env, window) == "IsUnMapped", 5), map_state(self.env, window))
        time.sleep(1)
        self.assertIsNone(bridge.poll())
        self.probe.drain()
        self.assertFalse([line for line in self.probe.seen if line.startswith("disconnected ")], self.probe.seen)

    def test_remove_port_leaves_a_running_bridge_alone_and_a_killed_bridge_blocks_nothing(self):
        bridge, window = self.start_first()
        first = self.met_bridges()

        code, err, _ = self.run_launch("--remove-midi-port")
        self.assertEqual(code, 1)
        self.assertIn("GLIMMERDOVE is running", err)
        time.sleep(0.5)
        self.assertIsNone(bridge.poll())
        self.assertEqual(map_state(self.env, window), "IsUnMapped")

        # Killed: its lock goes with it, and the channel it left is replaced
        bridge.kill()
        bridge.wait()
        self.assertTrue(wait_until(lambda: self.bridge_window() is None, 5))

        # No bridge: nothing to remove, no window, no peer
        code, err, _ = self.run_launch("--remove-midi-port")
        self.assertEqual((code, err), (0, ""))
        self.assertIsNone(self.bridge_window())

        self.start_first(known=first)

        # And the new one answers a second launch
        code, err, _ = self.run_launch()
        self.assertEqual(code, 0, err)
        self.assertTrue(wait_until(lambda: map_state(self.env, self.bridge_window()) == "IsViewable", 5))


if __name__ == "__main__":
    unittest.main()
