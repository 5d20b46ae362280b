"""Loads the built plug-in in the test host as a DAW would and checks what the host sees."""

import os
import re
import tempfile
import sys
import unittest
import wave

sys.path.insert(0, os.path.dirname(__file__))
from host_session_support import run_host  # noqa: E402

TESTHOST = os.environ["TAVO_TESTHOST"]
VST3 = os.environ["TAVO_VST3_PATH"]
VST2 = os.environ["TAVO_VST2_PATH"]


def host(*args, env=None):
    result = run_host([TESTHOST, *args], timeout=120, env=env)
    if result.returncode != 0:
        raise AssertionError(f"testhost {args} failed ({result.returncode}): {result.stderr}")
    return dict(line.split(": ", 1) for line in result.stdout.splitlines() if ": " in line)


class PluginInHost(unittest.TestCase):
    def check_identity(self, info):
        self.assertEqual(info["name"], "TAVO")
        self.assertEqual(info["manufacturer"], "GLIMMERDOVE")
        self.assertEqual(info["instrument"], "1")
        self.assertEqual(info["inputBuses"], "0")
        self.assertEqual(info["totalInputChannels"], "0")
        self.assertEqual(info["acceptsMidi"], "1")
        self.assertEqual(info["producesMidi"], "0")
        self.assertEqual(info["latency"], "32")

    def test_vst3_reports_identity_and_five_stereo_buses_first_on(self):
        info = host("info", VST3)
        self.check_identity(info)
        self.assertEqual(info["format"], "VST3")
        self.assertEqual(info["version"], "1.0.1")
        self.assertEqual(info["category"], "Instrument|Synth")
        self.assertEqual(info["outputBuses"], "5")
        expected = ["1-2 2ch on", "3-4 2ch off", "5-6 2ch off", "7-8 2ch off", "9-10 2ch off"]
        self.assertEqual([info[f"output{i}"] for i in range(5)], expected)

    def test_vst2_reports_identity_and_ten_named_output_pins(self):
        # VST2 has no buses that can be switched off: every pair is there as two named pins
        info = host("info", VST2)
        self.check_identity(info)
        self.assertEqual(info["format"], "VST")
        self.assertEqual(info["version"], "1.0.1.0")
        self.assertEqual(info["totalOutputChannels"], "10")
        pairs = ["1-2", "3-4", "5-6", "7-8", "9-10"]
        expected = [f"{pair} {side} 1ch on" for pair in pairs for side in ("L", "R")]
        self.assertEqual([info[f"output{i}"] for i in range(10)], expected)

    def test_renders_blocks_to_a_wav_file_and_sends_no_midi(self):
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "render.wav")
            info = host("render", VST3, out, "--blocks", "10", "--block-size", "100", "--note", "36@0")
            self.assertEqual(info["samples"], "1000")
            self.assertEqual(info["midiOutEvents"], "0")
            with wave.open(out, "rb") as w:
                self.assertEqual(w.getnframes(), 1000)
                self.assertEqual(w.getframerate(), 48000)

    def test_state_saved_by_one_instance_restores_in_another(self):
        # Everything comes back but the instance's own identity: the session part names the instance that saved
        # (the session restores its map later, on the message loop, which this command doesn't run)
        def without_identity(path):
            with open(path, encoding="utf-8") as f:
                text = f.read()
            instance = re.search(r'<SYSTEMIC_PROCESSOR peerUuid="([0-9a-f]{32})"', text).group(1)
            return text.replace(instance, "INSTANCE")

        with tempfile.TemporaryDirectory() as folder:
            first, first_xml = os.path.join(folder, "first.bin"), os.path.join(folder, "first.xml")
            second, second_xml = os.path.join(folder, "second.bin"), os.path.join(folder, "second.xml")
            host("state", VST3, first, "--xml", first_xml)
            host("state", VST3, second, "--state", first, "--xml", second_xml)
            self.assertEqual(without_identity(first_xml), without_identity(second_xml))

    def test_makes_its_folders_and_log_under_the_users_home(self):
        with tempfile.TemporaryDirectory() as home:
            env = dict(os.environ, HOME=home)
            env.pop("XDG_CONFIG_HOME", None)
            info = host("info", VST3, env=env)
            self.assertEqual(info["name"], "TAVO")
            app_data = os.path.join(home, ".config", "Glimmerdove", "TAVO")
            for folder in ("User Presets", "User Instruments", "Diagnostics"):
                self.assertTrue(os.path.isdir(os.path.join(app_data, folder)), folder)
            logs = [f for f in os.listdir(os.path.join(app_data, "Diagnostics")) if f.endswith(".txt") or f.endswith(".log")]
            self.assertTrue(logs, os.listdir(os.path.join(app_data, "Diagnostics")))
            text = "".join(open(os.path.join(app_data, "Diagnostics", f), encoding="utf-8").read() for f in logs)
            self.assertIn("TAVO v1.0.1 (", text)
            self.assertRegex(text, r"VST3 in .*: instance [0-9a-f]{32} started")
            self.assertRegex(text, r"TAVO instance [0-9a-f]{32} closed")


if __name__ == "__main__":
    unittest.main()
