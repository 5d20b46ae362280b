"""An Erae controller as a playing surface of the room: the bridge, with a controller on a fake MIDI bus, meets a
TAVO instance that a test host runs; the controller's frames show the instance's pad drawn for a light grid, and a
finger on the controller plays the pad, which the instance renders."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "gd_networking"))
sys.path.insert(0, os.path.join(HERE, "..", "host"))
import peer_test_support as support  # noqa: E402
from peer_test_support import wait_until  # noqa: E402
from bridge_surroundings import BridgeSurroundings  # noqa: E402
from erae_frames import decode_frame, write_png  # noqa: E402
from host_session_support import chunk, ended_cleanly, saved_project, wait_until_started, write_dc_sample  # noqa: E402

TESTHOST = os.environ.get("TAVO_TESTHOST", "")
VST3 = os.environ.get("TAVO_VST3_PATH", "")
SESSION_SECONDS = 12.0
RED, BLUE, BLACK = (255, 0, 0), (0, 0, 255), (0, 0, 0)
# The pad's look: a 2-light outline (0.05 map units at 42 lights per unit) in red around a blue fill
PAD = 'x="0.1" y="0.3" width="0.8" height="0.4" colour="ffff0000" bgColour="ff0000ff" border="0.05"'


@unittest.skipUnless(support.in_private_network() and TESTHOST, "runs the plug-in on the network: private network only")
@unittest.skipUnless(shutil.which("Xvfb"), "needs Xvfb")
class EraeSurface(BridgeSurroundings, unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="erae-surface-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(self.folder, "config"), HOME=os.path.join(self.folder, "home"))
        self.start_display()

    def test_the_controller_shows_the_instances_pad_and_a_finger_on_it_plays_it(self):
        sample = os.path.join(self.folder, "dc.wav")
        write_dc_sample(sample)
        project = os.path.join(self.folder, "project.bin")
        with open(project, "wb") as f:
            f.write(chunk(saved_project("5a" * 16, 2, sample, pad_attributes=PAD)))

        bridge = support.ToolProcess(self, "erae_bridge_probe", "--room", "1", env=self.env)
        bridge.expect("ready ")
        self.assertEqual(bridge.expect("erae ready"), "erae ready 42x24")

        host_env = dict(self.env)
        host_env.pop("XDG_CONFIG_HOME")
        host = subprocess.Popen([TESTHOST, "session", VST3, os.path.join(self.folder, "saved.xml"), "--plugin-state", project,
                                 "--seconds", str(SESSION_SECONDS), "--block-size", "480"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=host_env)
        self.addCleanup(lambda: host.poll() is None and host.kill())
        wait_until_started(host)
        started = time.time()

        def pads_shown():
            bridge.process.stdin.write("pads\n")
            return bridge.expect("pads ") == "pads 1"

        self.assertTrue(wait_until(pads_shown, 10.0, 0.2), "the instance's pad never reached the controller")
        time.sleep(0.2)     # a frame drawn after the pad came

        bridge.process.stdin.write("frame\n")
        frame = bytes.fromhex(bridge.expect("frame ", 5.0).split(" ", 1)[1])
        width, height, image = decode_frame(frame)
        self.assertEqual((width, height), (42, 24))
        write_png(os.path.join(os.environ.get("TAVO_BUILD_DIR", self.folder), "erae-surface.png"), image)

        # Grid mode: whole lights only, the pad's rectangle with a 2-light red outline around a blue fill
        lit = [(x, y) for y in range(height) for x in range(width) if image[y][x] != BLACK]
        self.assertTrue(lit, "the frame is dark")
        left, right = min(x for x, _ in lit), max(x for x, _ in lit)
        top, bottom = min(y for _, y in lit), max(y for _, y in lit)
        # The instance lays its pad out on its playground; wherever it lies, it is one rectangle under the finger
        self.assertTrue(left <= 21 <= right and top <= 12 <= bottom, (left, right, top, bottom))
        self.assertEqual(len(lit), (right - left + 1) * (bottom - top + 1))
        colours = {image[y][x] for y in range(height) for x in range(width)}
        self.assertEqual(colours, {RED, BLUE, BLACK})
        for y in range(top, bottom + 1):
            for x in range(left, right + 1):
                on_ring = min(x - left, right - x, y - top, bottom - y) < 2
                self.assertEqual(image[y][x], RED if on_ring else BLUE, (x, y))

        # A finger in the middle of the pad: the controller counts rows from the bottom
        pressed = time.time()
        bridge.process.stdin.write("finger 0 21 12\n")
        time.sleep(0.5)
        bridge.process.stdin.write("finger 2 21 12\n")

        out, err = host.communicate(timeout=60)
        self.assertTrue(ended_cleanly(host.returncode, err), err)
        facts = dict(line.split(": ", 1) for line in out.splitlines() if ": " in line)
        self.assertGreaterEqual(int(facts["firstAudibleMs"]), (pressed - started) * 1000 - 300, facts)
        self.assertGreater(float(facts["peak"]), 0.1, facts)

        bridge.process.stdin.write("quit\n")
        bridge.expect("stopped")


if __name__ == "__main__":
    unittest.main()
