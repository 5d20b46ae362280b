"""An instrument plays on its own output bus, in a DAW, through the shipped plug-in: a pad note from a peer on
another host of the LAN and the same note from the host's MIDI input sound on channels 7-8 when the instrument's
output bus is 3 and the host has that bus on, on channels 1-2 when the host has it off, and nowhere else. sox
measures every channel; the host's note starts at its own sample plus the plug-in's 32 samples of latency.
"""

import os
import re
import subprocess
import sys
import tempfile
import time
import unittest
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "gd_touchfield"))
sys.path.insert(0, os.path.join(HERE, "..", "gd_networking"))
from peer_test_support import in_private_network  # noqa: E402
from python_peer import PythonPeer  # noqa: E402
from host_session_support import ended_cleanly, wait_until_started, GESTURE_NOTE, chunk, saved_project, start_pad_player, wait_until, write_dc_sample  # noqa: E402

TESTHOST = os.environ.get("TAVO_TESTHOST", "")
VST3 = os.environ.get("TAVO_VST3_PATH", "")

SAVED_UUID = "5b" * 16
PLUGIN_ID = 2
RATE = 48000
LATENCY = 32
OUTPUT_BUS = 3
SESSION_SECONDS = 8.5
HOST_NOTE_SAMPLE = 5 * RATE + 123   # the map is back 3 s after start; off the 480-sample block grid on purpose
PEER_NOTES_FROM_S = 6.0             # the host's note has ended by then: the sample lasts 0.2 s
SILENCE = 1.0e-6


def channel_max_level(wav_path, channel, start_seconds=0.0, length_seconds=None):
    """sox's peak level of one channel (from 1) over a stretch of the file."""
    trim = ["trim", str(start_seconds)] + ([str(length_seconds)] if length_seconds is not None else [])
    result = subprocess.run(["sox", wav_path, "-n", "remix", str(channel)] + trim + ["stats"],
                            capture_output=True, text=True, check=True)
    return float(re.search(r"Max level\s+(\S+)", result.stderr).group(1))


def first_sound(wav_path, channel):
    """The first frame at which a channel (from 1) leaves silence, or -1."""
    with wave.open(wav_path, "rb") as w:
        channels, width = w.getnchannels(), w.getsampwidth()
        frames = w.readframes(w.getnframes())
    step = channels * width
    offset = (channel - 1) * width
    for frame in range(len(frames) // step):
        at = frame * step + offset
        if frames[at:at + width] != b"\0" * width:
            return frame
    return -1


@unittest.skipUnless(in_private_network() and TESTHOST, "runs the plug-in on the network: private network only")
@unittest.skipUnless(subprocess.run(["which", "sox"], capture_output=True).returncode == 0, "needs sox")
class InstrumentBusInSession(unittest.TestCase):
    def run_session(self, folder, name, all_buses, peer=None):
        sample = os.path.join(folder, "dc.wav")
        if not os.path.exists(sample):
            write_dc_sample(sample, seconds=0.2, rate=RATE)
        state = os.path.join(folder, name + ".bin")
        with open(state, "wb") as f:
            f.write(chunk(saved_project(SAVED_UUID, PLUGIN_ID, sample, 'outputBus="{}"'.format(OUTPUT_BUS))))
        out = os.path.join(folder, name + ".wav")
        env = dict(os.environ, HOME=os.path.join(folder, "home-" + name))
        env.pop("XDG_CONFIG_HOME", None)
        command = [TESTHOST, "session", VST3, os.path.join(folder, name + ".xml"), "--plugin-state", state,
                   "--seconds", str(SESSION_SECONDS), "--block-size", "480", "--wav", out,
                   "--note", "{}@{}".format(GESTURE_NOTE, HOST_NOTE_SAMPLE)] + (["--all-buses"] if all_buses else [])
        host = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        self.addCleanup(lambda: host.poll() is None and host.kill())
        wait_until_started(host)
        started = time.time()
        player = None

        if peer is not None:
            self.assertTrue(wait_until(lambda: peer.peers, 5.0), "the instance never answered our announce")
            player = start_pad_player(peer, PLUGIN_ID, started + PEER_NOTES_FROM_S,
                                      started + SESSION_SECONDS - 0.5, 0.1, 0.2)

        _, err = host.communicate(timeout=60)
        if player is not None:
            player.join()
        self.assertTrue(ended_cleanly(host.returncode, err), err)
        return out

    def test_the_instrument_sounds_on_its_bus_and_on_the_first_when_its_bus_is_off(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)

        peer = PythonPeer("Fingerloom")
        self.addCleanup(peer.stop)
        on_bus = self.run_session(folder.name, "bus-on", all_buses=True, peer=peer)
        peer.stop()

        with wave.open(on_bus, "rb") as w:
            self.assertEqual(w.getnchannels(), 10)
        self.assertEqual(first_sound(on_bus, 7), HOST_NOTE_SAMPLE + LATENCY)
        self.assertEqual(first_sound(on_bus, 8), HOST_NOTE_SAMPLE + LATENCY)
        self.assertGreater(channel_max_level(on_bus, 7, PEER_NOTES_FROM_S), 0.3, "the peer's notes were not heard")
        for channel in (1, 2, 3, 4, 5, 6, 9, 10):
            self.assertLess(channel_max_level(on_bus, channel), SILENCE, "sound on channel {}".format(channel))

        off_bus = self.run_session(folder.name, "bus-off", all_buses=False)
        with wave.open(off_bus, "rb") as w:
            self.assertEqual(w.getnchannels(), 2)
        self.assertEqual(first_sound(off_bus, 1), HOST_NOTE_SAMPLE + LATENCY)
        self.assertGreater(channel_max_level(off_bus, 2), 0.3)


if __name__ == "__main__":
    unittest.main()
