"""DAW REC as a user meets it, in a DAW with the plug-in's editor open: a JACK server of the test's own (dummy
driver), a virtual display, and clicks on the editor. Without a bridge DAW REC opens the help; with the program
missing it says so and offers no START; a program that never joins the room gets "doesn't answer" after 12 s and
START again; START on the real bridge starts it, DAW REC turns on by itself, the help closes, the bridge's MIDI
port is there and a click on the instance's pad comes out of it; a second instance of the room shows DAW REC too;
DIRECT in one turns DAW REC off for both."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "gd_touchfield"))
sys.path.insert(0, os.path.join(HERE, "..", "gd_networking"))
sys.path.insert(0, os.path.join(HERE, "..", "bridge"))
from peer_test_support import in_private_network, wait_until  # noqa: E402
from python_peer import PythonPeer  # noqa: E402
from host_session_support import chunk, draw_in_software, saved_project, wait_until_started, write_dc_sample  # noqa: E402
# The module, not its test class: a class imported here would run its tests in this file too
import test_bridge_jack  # noqa: E402
from test_bridge_jack import bridge_program, in_private_shared_memory  # noqa: E402
from x11_support import Display, top_level_windows  # noqa: E402
from bridge_surroundings import BridgeSurroundings  # noqa: E402

TESTHOST = os.environ.get("TAVO_TESTHOST", "")
VST3 = os.environ.get("TAVO_VST3_PATH", "")

SAVED_UUID = "6b" * 16
SAVED_PLUGIN_ID = 2
SESSION_SECONDS = 48.0
START_WATCH_S = 12.0

# Where the editor of the design size puts the route switch: at the right end of its header, left of the fill-screen
# button, DIRECT left of DAW REC
SWITCH_X, SWITCH_Y, SWITCH_WIDTH, SWITCH_HEIGHT = 1039, 18, 129, 28
# The help inside its call-out: the box's border, START's place in the help
CALLOUT_BORDER = 20
START_X, START_FROM_BOTTOM, START_HEIGHT = 16, 44, 28
# The pad: map (0, 0.1) to (0.06, 0.3); the 1216 x 704 editor's play surface fits the square map into 600 x 600 pixels
# at (80, 64), so map (u, v) is at (80 + 600 u, 64 + 600 v) and the pad sits left of x 300 and above y 300, where the
# second instance's editor (at 300, 300) leaves the first one's uncovered
PAD_ATTRIBUTES = 'x="0.0" y="0.1" width="0.06" height="0.2"'
PAD_CENTRE = (98, 184)


@unittest.skipUnless(in_private_network() and TESTHOST, "runs the plug-in on the network: private network only")
@unittest.skipUnless(shutil.which("jackd") and shutil.which("Xvfb") and shutil.which("jack_midi_dump"), "needs jackd and Xvfb")
class RouteSwitchInHost(BridgeSurroundings, unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="route-switch-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        runtime = os.path.join(self.folder, "runtime")
        os.mkdir(runtime, 0o700)
        self.server = "tavo-route-%d" % os.getpid()
        self.config = os.path.join(self.folder, "config")
        self.env = dict(os.environ, HOME=os.path.join(self.folder, "home"), XDG_CONFIG_HOME=self.config,
                        XDG_RUNTIME_DIR=runtime, JACK_DEFAULT_SERVER=self.server, JACK_NO_AUDIO_RESERVATION="1",
                        JACK_NO_START_SERVER="1")
        draw_in_software(self.env["HOME"])
        self.addCleanup(self.end_started_bridges)
        self.start_display("1600x1000x24")
        self.x = Display(self.env["DISPLAY"])
        self.addCleanup(self.x.close)

    # ------------------------------------------------------------------ surroundings
    def end_started_bridges(self):
        """The bridge the plug-in starts is on its own, in a session of its own: found by its program and by the
        runtime folder of this test, which it inherited."""
        program = os.path.realpath(bridge_program())
        mark = ("XDG_RUNTIME_DIR=" + self.env["XDG_RUNTIME_DIR"]).encode()
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if os.path.realpath("/proc/%s/exe" % pid) != program:
                    continue
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if mark in f.read().split(b"\0"):
                        os.kill(int(pid), signal.SIGKILL)
            except OSError:
                pass

    def use_bridge_program(self, path):
        folder = os.path.join(self.config, "Glimmerdove")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "TAVO.conf"), "w") as f:
            f.write("GLIMMERDOVE_PROGRAM=%s\n" % path)

    def plugin_logs(self):
        """The log of each instance, oldest first."""
        texts = []
        for root, _, names in os.walk(self.folder):
            for name in sorted(names):
                if os.path.basename(root) == "Diagnostics" and name.startswith("TAVO") and name.endswith(".log"):
                    with open(os.path.join(root, name), encoding="utf-8", errors="replace") as f:
                        texts.append(f.read())
        return texts

    def plugin_log(self):
        return "".join(self.plugin_logs())

    def wait_for_log(self, needle, timeout):
        self.assertTrue(wait_until(lambda: needle in self.plugin_log(), timeout),
                        "no %r in the log:\n%s" % (needle, "\n".join(l for l in self.plugin_log().splitlines() if "RouteSwitch" in l)))

    # ------------------------------------------------------------------ the editor
    def click_switch(self, segment):
        x0 = self.editor[0] + SWITCH_X
        x = x0 + (20 if segment == "DIRECT" else SWITCH_WIDTH - 20)
        self.x.click(x, self.editor[1] + SWITCH_Y + SWITCH_HEIGHT // 2)

    def windows(self):
        return {w[0]: w for w in top_level_windows(self.env) if w[4] > 1 and w[5] > 1}

    def open_help(self):
        """Clicks DAW REC; returns the call-out's window (id, name, x, y, w, h) once it is on the screen."""
        before = set(self.windows())
        self.click_switch("DAW REC")
        self.assertTrue(wait_until(lambda: set(self.windows()) - before, 5), "no call-out opened")
        return self.windows()[next(iter(set(self.windows()) - before))]

    def start_row_shown(self, callout):
        """True once the help is as tall as it was with its START row, and stays so for a moment."""
        def height():
            window = self.windows().get(callout[0])
            return window[5] if window else None
        if height() is None or height() < callout[5]:
            return False
        time.sleep(0.3)
        return height() is not None and height() >= callout[5]

    def click_start(self, callout):
        # The help grows with its status text: the box's place now
        _, _, x, y, _, h = self.windows().get(callout[0], callout)
        self.x.click(x + CALLOUT_BORDER + START_X + 100, y + h - CALLOUT_BORDER - START_FROM_BOTTOM + START_HEIGHT // 2)

    # ------------------------------------------------------------------ the test
    def test_daw_rec_opens_the_help_start_brings_the_bridge_and_direct_turns_it_off_for_the_room(self):
        self.start_jack()
        sample = os.path.join(self.folder, "dc.wav")
        write_dc_sample(sample)
        project = os.path.join(self.folder, "project.bin")
        with open(project, "wb") as f:
            f.write(chunk(saved_project(SAVED_UUID, SAVED_PLUGIN_ID, sample, pad_attributes=PAD_ATTRIBUTES)))
        saved = os.path.join(self.folder, "saved.xml")
        stop_file = os.path.join(self.folder, "stop")
        missing = os.path.join(self.folder, "not-installed", "GLIMMERDOVE")
        self.use_bridge_program(missing)

        device = PythonPeer("Fingerloom")
        self.addCleanup(device.stop)

        host = self.spawn(TESTHOST, "session", VST3, saved, "--plugin-state", project, "--seconds", str(SESSION_SECONDS),
                          "--block-size", "480", "--editor", "0,0", "--stop-file", stop_file, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = host.stdout.readline().split()
        self.assertEqual(line[:1], ["editor"], line)
        self.editor = [int(v) for v in line[1:5]]
        wait_until_started(host)

        # A second instance of the room, on another track, its editor open too (below the first one's switch)
        other_saved = os.path.join(self.folder, "other.xml")
        other = self.spawn(TESTHOST, "session", VST3, other_saved, "--seconds", str(SESSION_SECONDS), "--block-size", "480",
                           "--editor", "300,300", "--stop-file", stop_file, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertEqual(other.stdout.readline().split()[:1], ["editor"])
        wait_until_started(other)
        self.assertTrue(wait_until(lambda: device.peers, 10), "the instance never answered our announce")
        time.sleep(4)   # the instance's session starts alone, then its PLUGIN comes back

        # No bridge, no program: the help says so and offers no START
        callout = self.open_help()
        self.wait_for_log("DAW REC clicked (", 5)
        self.wait_for_log("DAW REC help: GLIMMERDOVE is not installed at " + missing, 5)
        self.click_start(callout)
        time.sleep(0.5)
        self.assertNotIn("START GLIMMERDOVE", self.plugin_log())
        self.click_switch("DIRECT")     # outside the help: it closes
        self.assertTrue(wait_until(lambda: callout[0] not in self.windows(), 5))

        # A program that never joins the room: "doesn't answer" after 12 s, and START again
        silent = os.path.join(self.folder, "silent-bridge")
        with open(silent, "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(silent, 0o755)
        self.use_bridge_program(silent)
        callout = self.open_help()
        self.click_start(callout)
        self.wait_for_log("DAW REC help: START GLIMMERDOVE -> %s, launched" % silent, 5)
        started = time.time()
        self.wait_for_log("DAW REC help: no bridge on this computer 12 s after START", START_WATCH_S + 5)
        self.assertGreaterEqual(time.time() - started, START_WATCH_S - 1.0)
        # The line is written before the help grows by its START row: click once the box has its new size
        self.assertTrue(wait_until(lambda: self.start_row_shown(callout), 5), "the help never showed START again")

        # The real bridge, from the same help: DAW REC turns on by itself and the help closes
        self.use_bridge_program(bridge_program())
        self.click_start(callout)
        self.wait_for_log("DAW REC help: START GLIMMERDOVE -> %s, launched" % bridge_program(), 5)
        started = time.time()
        self.wait_for_log("DAW REC turned on", START_WATCH_S)
        self.assertLess(time.time() - started, START_WATCH_S)
        self.wait_for_log("Connection mode now DAW REC", 5)
        self.assertTrue(wait_until(lambda: callout[0] not in self.windows(), 5), "the help stayed open")

        # The bridge's port is there for the DAW to record from
        self.assertTrue(wait_until(lambda: "Glimmerdove:GLIMMERDOVE" in (self.jack_ports() or []), 15))

        # A click on the pad comes out of the bridge's port, on the instance's channel (plug-in id 2)
        dump_path = self.start_dump()
        self.x.click(self.editor[0] + PAD_CENTRE[0], self.editor[1] + PAD_CENTRE[1])
        played = lambda: {(0x90 + SAVED_PLUGIN_ID, 0x24, 0x7F), (0x80 + SAVED_PLUGIN_ID, 0x24, 0)} <= set(test_bridge_jack.BridgeOverJack.dumped_messages(dump_path))
        self.assertTrue(wait_until(played, 5), open(dump_path).read())

        # The room's mode is the other instance's too; DIRECT in one turns it off for both
        self.assertTrue(wait_until(lambda: len(self.plugin_logs()) == 2
                                   and all("Connection mode now DAW REC" in log for log in self.plugin_logs()), 10))
        self.click_switch("DIRECT")
        self.wait_for_log("DIRECT clicked: DAW REC turned off", 5)
        self.assertTrue(wait_until(lambda: all("Connection mode now DIRECT" in log for log in self.plugin_logs()), 10),
                        [l for log in self.plugin_logs() for l in log.splitlines() if "RouteSwitch" in l])

        open(stop_file, "w").close()
        for process, path in ((host, saved), (other, other_saved)):
            out, err = process.communicate(timeout=SESSION_SECONDS + 30)
            self.assertEqual(process.returncode, 0, err)
            state = ElementTree.parse(path).getroot()
            self.assertEqual(state.find("SYSTEMIC_PROCESSOR/VT_SYNC_STATE/STATE/MAP").get("connection"), "P2P", path)


if __name__ == "__main__":
    in_private_shared_memory(__file__)
    unittest.main()
