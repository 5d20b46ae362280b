"""A fresh install plays at once: on a HOME that never saw TAVO, the install script puts the plug-ins and the
factory library in place and names the library in the installation's settings; a DAW (the test host) then loads
TAVO on the factory "WELCOME" playground, and the kick pad's note from the host sounds the generated kick on the
first bus. sox measures the output: silence before the note, a loud low sound after it.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "gd_networking"))
from peer_test_support import in_private_network  # noqa: E402
from host_session_support import ended_cleanly, wait_until_started  # noqa: E402

TESTHOST = os.environ.get("TAVO_TESTHOST", "")
VST3 = os.environ.get("TAVO_VST3_PATH", "")
BUILD_DIR = os.environ.get("TAVO_BUILD_DIR", "")
SOURCE_DIR = os.environ.get("TAVO_SOURCE_DIR", "")

RATE = 48000
SESSION_SECONDS = 7.0
NOTE_SAMPLE = 5 * RATE          # the instance has long been in its room by then
SILENCE = 1.0e-6


def sox_stats(wav_path, channel, start_seconds, length_seconds=None):
    trim = ["trim", str(start_seconds)] + ([str(length_seconds)] if length_seconds is not None else [])
    result = subprocess.run(["sox", wav_path, "-n", "remix", str(channel)] + trim + ["stats"],
                            capture_output=True, text=True, check=True)
    return result.stderr


def stat(text, name):
    return float(re.search(name + r"\s+(\S+)", text).group(1))


def rough_frequency(wav_path, channel, start_seconds, length_seconds):
    """sox's rough frequency (from zero crossings) of one channel over a stretch."""
    result = subprocess.run(["sox", wav_path, "-n", "remix", str(channel), "trim", str(start_seconds),
                             str(length_seconds), "stat"], capture_output=True, text=True, check=True)
    return float(re.search(r"Rough\s+frequency:\s+(\S+)", result.stderr).group(1))


@unittest.skipUnless(in_private_network() and TESTHOST and BUILD_DIR, "runs the plug-in on the network: private network only")
@unittest.skipUnless(shutil.which("sox"), "needs sox")
class FactoryPlayground(unittest.TestCase):
    def test_a_fresh_install_loads_the_welcome_playground_and_its_kick_sounds(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        home = os.path.join(folder.name, "home")
        os.makedirs(home)
        env = dict(os.environ, HOME=home)
        for variable in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CONFIG_DIRS"):
            env.pop(variable, None)
        # The build's configuration is the folder the built VST3 lies in
        env["TAVO_BUILD_TYPE"] = os.path.basename(os.path.dirname(os.path.dirname(os.path.normpath(VST3))))

        install = subprocess.run([os.path.join(SOURCE_DIR, "scripts", "install.sh"), BUILD_DIR], env=env,
                                 capture_output=True, text=True, timeout=120)
        self.assertEqual(install.returncode, 0, install.stderr)

        library = os.path.join(home, ".local", "share", "Glimmerdove", "TAVO", "Factory Library")
        with open(os.path.join(home, ".config", "Glimmerdove", "TAVO.conf"), encoding="utf-8") as f:
            settings = f.read()
        self.assertIn("FACTORY_LIB_DIRECTORY=" + library + "\n", settings)
        # The bridge the DAW REC help starts
        bridge = os.path.join(home, ".local", "share", "Glimmerdove", "GLIMMERDOVE", "GLIMMERDOVE")
        self.assertIn("GLIMMERDOVE_PROGRAM=" + bridge + "\n", settings)
        self.assertTrue(os.access(bridge, os.X_OK), bridge)
        self.assertTrue(os.path.isfile(os.path.join(library, "Factory Presets", "WELCOME.preset")))

        plugin = os.path.join(home, ".vst3", "TAVO.vst3")
        out_xml, out_wav = os.path.join(folder.name, "state.xml"), os.path.join(folder.name, "out.wav")
        command = [TESTHOST, "session", plugin, out_xml, "--seconds", str(SESSION_SECONDS), "--block-size", "480",
                   "--sample-rate", str(RATE), "--wav", out_wav, "--note", "0@{}".format(NOTE_SAMPLE)]
        host = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        self.addCleanup(lambda: host.poll() is None and host.kill())
        wait_until_started(host)
        _, err = host.communicate(timeout=60)
        self.assertTrue(ended_cleanly(host.returncode, err), err)

        # The playground is "WELCOME": four factory instruments, the kick's pad on gesture note 0
        with open(out_xml, encoding="utf-8") as f:
            state = f.read()
        self.assertIn("WELCOME.preset", state)
        map_text = state[state.index("<MAP"):state.index("</MAP>") + len("</MAP>")] if "<MAP" in state else state
        root = ElementTree.fromstring(map_text)
        names = [source.get("name") for source in root.iter("SOUND_SOURCE")]
        self.assertEqual(names, ["Deep Kick", "Tight Snare", "Closed Hat", "Wood Perc"], names)
        kick = next(group for group in root.iter("GROUP") if group.find(".//SOUND_SOURCE").get("name") == "Deep Kick")
        self.assertEqual(kick.find("PAD/TOUCH").get("note"), "0")
        paths = [sound.get("samplePath") for sound in root.iter("SOUND")]
        self.assertTrue(paths and all(path.startswith("FACTORY_LIB/") for path in paths), paths)

        before = sox_stats(out_wav, 1, 0, NOTE_SAMPLE / RATE)
        after = sox_stats(out_wav, 1, NOTE_SAMPLE / RATE)
        self.assertLess(stat(before, "Max level"), SILENCE, "sound before the note")
        self.assertGreater(stat(after, "Max level"), 0.2, "the kick was not heard")
        # A kick: low, where a snare, hat or perc of the library would be far higher
        self.assertLess(rough_frequency(out_wav, 1, NOTE_SAMPLE / RATE, SESSION_SECONDS - NOTE_SAMPLE / RATE), 400)


if __name__ == "__main__":
    unittest.main()
