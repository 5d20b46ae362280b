"""The host's state through a real host: a project opens in the test host from a chunk of plain XML text, runs, and
is saved again. The saved chunk is the plug-in's own UTF-8 XML text in the shape of host_state.rng (checked with
xmllint), and it gives back the playground, the preset selection, the tempo (clamped) and the room it was opened with.
"""

import base64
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
from host_session_support import ended_cleanly, saved_project, write_dc_sample  # noqa: E402

TESTHOST = os.environ.get("TAVO_TESTHOST", "")
VST3 = os.environ.get("TAVO_VST3_PATH", "")
SCHEMA = os.path.join(HERE, "host_state.rng")

SAVED_UUID = "6b" * 16
SAVED_PLUGIN_ID = 2
SAVED_ROOM = 3
DEVICE_UUID = "c4" * 16
SESSION_SECONDS = 6.0       # the session starts 3 s after the instance, alone; then its map is restored


def project_chunk(sample):
    """A saved project as the plug-in writes it now: XML text alone, with a tempo below the slowest one allowed."""
    text = saved_project(SAVED_UUID, SAVED_PLUGIN_ID, sample)
    text = text.replace("<TAVO>", '<TAVO pluginVersion="1.0.1" presetVersion="1" selectedPreset="Groove.preset" '
                                  'presetIsDirty="1" bpm="10.0">', 1)
    text = text.replace('room="1"', 'room="%d"' % SAVED_ROOM, 1)
    text = text.replace("</TAVO>", '  <KNOWN_DEVICES>\n    <KNOWN_DEVICE peerUuid="%s" name="Tablet" via="GLIMMERDOVE on studio"/>\n'
                                   '  </KNOWN_DEVICES>\n</TAVO>' % DEVICE_UUID, 1)
    return text.replace("\n", "\r\n").encode("utf-8")


def playground(tavo):
    """Our PLUGIN's pads, pipelines and instruments: what the project's playground is made of."""
    plugins = tavo.findall("SYSTEMIC_PROCESSOR/VT_SYNC_STATE/STATE/MAP/TOUCHFIELD/PLUGIN")
    return [(p.get("pluginId"),
             [(pad.get("widgetId"), [(t.get("note"), [n.get("note") for n in t.findall("NOTE")]) for t in pad.findall("TOUCH")])
              for pad in p.findall("PAD")],
             [(s.get("id"), [sound.get("soundId") for sound in s.findall("KIT/SOUND")]) for s in p.iter("SOUND_SOURCE")])
            for p in plugins]


@unittest.skipUnless(in_private_network() and TESTHOST and shutil.which("xmllint"),
                     "runs the plug-in on the network: private network only, with xmllint")
class HostState(unittest.TestCase):
    def test_a_saved_project_comes_back_as_plain_xml_with_its_playground_selection_tempo_and_room(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        home = os.path.join(folder.name, "home")
        sample = os.path.join(folder.name, "dc.wav")
        write_dc_sample(sample)

        # Rooms on, so that the project's room is its own; the selected preset is one of the user's
        rooms = os.path.join(home, ".config", "GLIMMERDOVE")
        presets = os.path.join(home, ".config", "Glimmerdove", "TAVO", "User Presets")
        os.makedirs(rooms)
        os.makedirs(presets)
        with open(os.path.join(rooms, "session rooms enabled.txt"), "w") as f:
            f.write("1")
        with open(os.path.join(presets, "Groove.preset"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<TAVO presetVersion="1"/>\n')

        opened = os.path.join(folder.name, "project.xml")
        with open(opened, "wb") as f:
            f.write(project_chunk(sample))
        saved = os.path.join(folder.name, "saved.xml")

        env = dict(os.environ, HOME=home)
        env.pop("XDG_CONFIG_HOME", None)
        run = subprocess.run([TESTHOST, "session", VST3, saved, "--plugin-state", opened, "--seconds", str(SESSION_SECONDS)],
                             capture_output=True, text=True, env=env, timeout=60)
        self.assertTrue(ended_cleanly(run.returncode, run.stderr), run.stderr)

        with open(saved, "rb") as f:
            raw = f.read()

        # The plug-in's own text: UTF-8 XML with the framework's declaration and line ends, in the saved shape
        self.assertNotIn(b"\0", raw)
        self.assertTrue(raw.startswith(b'<?xml version="1.0" encoding="UTF-8"?>\r\n'), raw[:80])
        raw.decode("utf-8")
        lint = subprocess.run(["xmllint", "--noout", "--relaxng", SCHEMA, saved], capture_output=True, text=True, timeout=30)
        self.assertEqual(lint.returncode, 0, lint.stderr)
        root_tag = re.match(rb"<\?xml[^>]*\?>\s*<TAVO([^>]*)>", raw).group(1).decode("utf-8")
        self.assertEqual(re.findall(r'(\w+)="', root_tag), ["pluginVersion", "presetVersion", "selectedPreset", "presetIsDirty", "bpm"])
        self.assertNotIn(b"<SURFACE", raw)

        tavo = ElementTree.fromstring(raw)
        before = ElementTree.fromstring(project_chunk(sample))
        self.assertEqual(tavo.get("selectedPreset"), "Groove.preset")
        self.assertEqual(tavo.get("presetIsDirty"), "1")
        self.assertEqual(float(tavo.get("bpm")), 20.0)
        self.assertEqual(tavo.find("SYSTEMIC_PROCESSOR").get("room"), str(SAVED_ROOM))
        self.assertEqual(playground(tavo), playground(before))
        self.assertEqual([(d.get("peerUuid"), d.get("name"), d.get("via")) for d in tavo.findall("KNOWN_DEVICES/KNOWN_DEVICE")],
                         [(DEVICE_UUID, "Tablet", "GLIMMERDOVE on studio")])

        # The instrument's sample lies outside the libraries: the project carries it, as FLAC
        samples = tavo.findall("EMBEDDED_SAMPLES/SAMPLE")
        self.assertEqual(len(samples), 1)
        key = samples[0].get("key")
        self.assertEqual(tavo.find(".//SOUND").get("samplePath"), "EMBEDDED/" + key)
        self.assertEqual(base64.b64decode(samples[0].get("data"))[:4], b"fLaC")


if __name__ == "__main__":
    unittest.main()
