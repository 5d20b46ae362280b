"""The editor plays the instrument with the mouse, in a DAW, through the shipped plug-in: the test host opens the
editor of an instance whose map holds one pad and one instrument and clicks the pad with the X server's pointer.
In DIRECT the pad's note plays the instrument's sample on the instance's output (sox measures it: silent before the
click, sounding after it). In DAW REC the pad's /midi goes to the room's bridge instead (our Python peer, named as
the bridge): a click sends its note-on and note-off, and a stroke that comes into the pad through its top edge sends
the edge's note, then the TOUCH note, and releases them in the opposite order.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "gd_touchfield"))
sys.path.insert(0, os.path.join(HERE, "..", "gd_networking"))
from peer_test_support import in_private_network  # noqa: E402
from python_peer import PythonPeer  # noqa: E402
from host_session_support import chunk, draw_in_software, ended_cleanly, saved_project, wait_until, wait_until_started, write_dc_sample  # noqa: E402

TESTHOST = os.environ.get("TAVO_TESTHOST", "")
VST3 = os.environ.get("TAVO_VST3_PATH", "")

SAVED_UUID = "6c" * 16
PLUGIN_ID = 2
RATE = 48000
SESSION_SECONDS = 6.0
CLICK_S = 3.0
TOP_NOTE = 40
SILENCE = 1.0e-6

# The editor is 1216 x 704; its play surface fits the square map into 600 x 600 pixels at (80, 64): map (u, v) is at
# (80 + 600 u, 64 + 600 v). The pad covers u 0.25..0.75 and v 0.5..0.75: x 230..530, y 364..514.
PAD_CENTRE = (380, 439)
ABOVE_PAD = (380, 300)


def channel_max_level(wav_path, channel, start_seconds, length_seconds=None):
    """sox's peak level of one channel (from 1) over a stretch of the file."""
    trim = ["trim", str(start_seconds)] + ([str(length_seconds)] if length_seconds is not None else [])
    result = subprocess.run(["sox", wav_path, "-n", "remix", str(channel)] + trim + ["stats"],
                            capture_output=True, text=True, check=True)
    return float(re.search(r"Max level\s+(\S+)", result.stderr).group(1))


def at(point, seconds):
    return "{},{}@{}".format(point[0], point[1], seconds)


@unittest.skipUnless(in_private_network() and TESTHOST, "runs the plug-in on the network: private network only")
@unittest.skipUnless(os.environ.get("DISPLAY"), "opens the editor: needs a display")
@unittest.skipUnless(shutil.which("sox"), "needs sox")
class EditorClickInSession(unittest.TestCase):
    def run_editor(self, folder, name, connection, mouse, peer=None):
        sample = os.path.join(folder, "dc.wav")
        if not os.path.exists(sample):
            write_dc_sample(sample, seconds=0.2, rate=RATE)
        state = os.path.join(folder, name + ".bin")
        with open(state, "wb") as f:
            f.write(chunk(saved_project(SAVED_UUID, PLUGIN_ID, sample, map_attributes='connection="%s"' % connection,
                                        pad_attributes='x="0.25" y="0.5" width="0.5" height="0.25" colour="ff40e080"',
                                        more_zones='<TOP pipelineId="11" note="%d"/>' % TOP_NOTE)))
        out = os.path.join(folder, name + ".wav")
        env = dict(os.environ, HOME=os.path.join(folder, "home-" + name))
        env.pop("XDG_CONFIG_HOME", None)
        draw_in_software(env["HOME"])
        command = [TESTHOST, "editor", VST3, os.path.join(folder, name + ".xml"), "--plugin-state", state,
                   "--seconds", str(SESSION_SECONDS), "--block-size", "480", "--wav", out] + mouse
        host = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        self.addCleanup(lambda: host.poll() is None and host.kill())
        editor_line = host.stdout.readline().strip()
        self.assertEqual(editor_line, "editor 0 0 1216 704", host.stderr.read() if not editor_line else editor_line)
        wait_until_started(host)
        if peer is not None:
            self.assertTrue(wait_until(lambda: peer.peers, 5.0), "the instance never answered our announce")
        _, err = host.communicate(timeout=60)
        self.assertTrue(ended_cleanly(host.returncode, err), err)
        self.assertNotIn("the mouse could not be moved", err)
        return out

    def test_a_click_plays_the_pad_in_direct_and_sends_its_midi_to_the_bridge_in_daw_rec(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)

        # DIRECT: the click plays the sample
        direct = self.run_editor(folder.name, "direct", "P2P", ["--click", at(PAD_CENTRE, CLICK_S)])
        self.assertLess(channel_max_level(direct, 1, 0.0, CLICK_S - 0.5), SILENCE, "sound before the click")
        self.assertGreater(channel_max_level(direct, 1, CLICK_S - 0.5, 1.5), 0.3, "the click played nothing")

        # DAW REC: the bytes reach the bridge in order
        bridge = PythonPeer("GLIMMERDOVE")
        self.addCleanup(lambda: bridge.stop(say_goodbye=False) if bridge.running else None)
        daw = self.run_editor(folder.name, "daw", "DAEMON",
                              ["--click", at(PAD_CENTRE, CLICK_S),
                               "--press", at(ABOVE_PAD, CLICK_S + 1.0),
                               "--drag", at((ABOVE_PAD[0], 380), CLICK_S + 1.1),
                               "--drag", at(PAD_CENTRE, CLICK_S + 1.2),
                               "--release", at(PAD_CENTRE, CLICK_S + 1.4)], peer=bridge)
        self.assertTrue(wait_until(lambda: len(bridge.messages("/midi")) >= 6, 5.0), bridge.messages("/midi"))
        midi = [bytes(args[0]).hex(" ") for _, args in bridge.messages("/midi")]
        on, off = "%x" % (0x90 | PLUGIN_ID), "%x" % (0x80 | PLUGIN_ID)
        self.assertEqual(midi, ["{} 24 7f".format(on), "{} 24 00".format(off),
                                "{} 28 7f".format(on), "{} 24 7f".format(on), "{} 24 00".format(off), "{} 28 00".format(off)])
        # The instance played nothing itself: its notes went to the DAW
        self.assertLess(channel_max_level(daw, 1, 0.0), SILENCE)
        bridge.stop()


if __name__ == "__main__":
    unittest.main()
