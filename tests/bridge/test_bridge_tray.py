"""The bridge's tray icon under a virtual display: a notification area that starts after the bridge, as a desktop's
panel does when the bridge starts with the session, or that starts again, is asked to dock the icon, which with the
window hidden is the only way to reach the bridge."""

import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "gd_networking"))
import peer_test_support as support  # noqa: E402
from peer_test_support import wait_until  # noqa: E402
from test_bridge_jack import bridge_program  # noqa: E402
from bridge_surroundings import BridgeSurroundings  # noqa: E402
from x11_support import TrayHost, top_level_windows, windows_named  # noqa: E402


@unittest.skipUnless(support.in_private_network(), "starts peers: runs only in the private network")
@unittest.skipUnless(shutil.which("Xvfb") and shutil.which("xwininfo"), "needs Xvfb and xwininfo")
class TrayIcon(BridgeSurroundings, unittest.TestCase):
    def setUp(self):
        # No JACK server: the tray needs none
        self.make_home_without_jack("bridge-tray-")
        self.start_display()

    def start_tray(self):
        tray = TrayHost(self.env["DISPLAY"])
        self.addCleanup(tray.stop)
        return tray

    def start_bridge(self):
        self.spawn(bridge_program(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertTrue(wait_until(lambda: len(windows_named(self.env, "GLIMMERDOVE")) == 1, 10), top_level_windows(self.env))

    def test_a_tray_there_at_start_docks_the_icon(self):
        tray = self.start_tray()
        self.start_bridge()
        self.assertTrue(wait_until(lambda: len(tray.dock_requests()) > 0, 10), "the icon never asked to dock")

    def test_a_tray_that_starts_later_or_again_docks_the_icon(self):
        self.start_bridge()

        # The bridge started first: the panel comes up after it
        later = self.start_tray()
        self.assertTrue(wait_until(lambda: len(later.dock_requests()) > 0, 10), "a tray that started later never docked the icon")
        icon = later.dock_requests()[0]

        # The panel ends and starts again
        later.stop()
        again = self.start_tray()
        self.assertTrue(wait_until(lambda: len(again.dock_requests()) > 0, 10), "a tray that started again never docked the icon")
        self.assertEqual(again.dock_requests()[0], icon)


if __name__ == "__main__":
    unittest.main()
