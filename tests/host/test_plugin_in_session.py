"""The plug-in in a room, as a DAW runs it: a project whose instance had a pad and an instrument opens, the instance
joins the room and owns its PLUGIN again, and a pad note that a peer on another host of the LAN sends it sounds.
"""

import os
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import wave
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "gd_touchfield"))
sys.path.insert(0, os.path.join(HERE, "..", "gd_networking"))
from peer_test_support import in_private_network  # noqa: E402
from python_peer import PythonPeer  # noqa: E402

TESTHOST = os.environ.get("TAVO_TESTHOST", "")
VST3 = os.environ.get("TAVO_VST3_PATH", "")

XML_MAGIC = 0x21324356      # the framework's header of an XML state chunk
SAVED_UUID = "5a" * 16      # the instance that saved the project: gone
SAVED_PLUGIN_ID = 3
GESTURE_NOTE = 36
PLAYED_NOTE = 60
SESSION_SECONDS = 9.0
FIRST_NOTE_AFTER_S = 4.5    # the session starts 3 s after the instance, alone; then its map is restored


def chunk(xml_text):
    data = xml_text.encode("utf-8")
    return struct.pack("<II", XML_MAGIC, len(data)) + data + b"\0"


def write_dc_sample(path):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(48000)
        w.writeframes(struct.pack("<h", 16000) * 48000)


def saved_project(sample_path):
    """A saved TAVO whose instance's PLUGIN has one pad (gesture note 36 plays note 60) and one instrument."""
    return """<?xml version="1.0" encoding="UTF-8"?>
<TAVO>
  <SYSTEMIC_PROCESSOR peerUuid="{uuid}" room="1">
    <VT_SYNC_STATE identifier="session-state">
      <VECTOR_CLOCK/>
      <STATE>
        <MAP>
          <TOUCHFIELD>
            <PLUGIN peerUuid="{uuid}" pluginId="{plugin_id}">
              <PAD widgetId="1">
                <TOUCH pipelineId="10" note="{gesture}">
                  <NOTE note="{played}" velocity="127"/>
                </TOUCH>
              </PAD>
              <PIPELINE pipelineId="60">
                <SOUND_SOURCE id="inst_1">
                  <KIT numVoices="4">
                    <SOUND soundId="1" name="dc" samplePath="{sample}" minNote="{played}" maxNote="{played}"
                           playbackRootNote="{played}" gainEnvTrigger="0" gainAttack="0.0" gainDecay="0.0"
                           gainSustain="1.0" gainRelease="0.0" gainDb="0.0"/>
                  </KIT>
                </SOUND_SOURCE>
              </PIPELINE>
            </PLUGIN>
          </TOUCHFIELD>
        </MAP>
      </STATE>
    </VT_SYNC_STATE>
  </SYSTEMIC_PROCESSOR>
</TAVO>
""".format(uuid=SAVED_UUID, plugin_id=SAVED_PLUGIN_ID, gesture=GESTURE_NOTE, played=PLAYED_NOTE, sample=sample_path)


@unittest.skipUnless(in_private_network() and TESTHOST, "runs the plug-in on the network: private network only")
class PluginInSession(unittest.TestCase):
    def test_a_reopened_project_owns_its_plugin_in_the_room_and_a_peers_pad_note_sounds(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        sample = os.path.join(folder.name, "dc.wav")
        write_dc_sample(sample)
        project = os.path.join(folder.name, "project.bin")
        with open(project, "wb") as f:
            f.write(chunk(saved_project(sample)))
        saved = os.path.join(folder.name, "saved.xml")

        # A companion device on another host of the LAN: no session holder, so the instance starts the room alone
        device = PythonPeer("Fingerloom")
        self.addCleanup(device.stop)

        env = dict(os.environ, HOME=os.path.join(folder.name, "home"))
        env.pop("XDG_CONFIG_HOME", None)
        host = subprocess.Popen([TESTHOST, "session", VST3, saved, "--plugin-state", project, "--seconds", str(SESSION_SECONDS),
                                 "--block-size", "480"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        self.addCleanup(lambda: host.poll() is None and host.kill())
        self.assertEqual(host.stdout.readline().strip(), "started")
        started = time.time()

        self.assertTrue(wait_for(lambda: device.peers, 5.0), "the instance never answered our announce")
        instance = next(iter(device.peers))

        # Notes on the instance's own channel, from the time its PLUGIN is back until the project stops
        def play():
            time.sleep(max(0.0, started + FIRST_NOTE_AFTER_S - time.time()))
            while time.time() < started + SESSION_SECONDS - 0.5:
                device.send_midi(instance, [0x90 | SAVED_PLUGIN_ID, GESTURE_NOTE, 100])
                time.sleep(0.2)
                device.send_midi(instance, [0x80 | SAVED_PLUGIN_ID, GESTURE_NOTE, 0])
                time.sleep(0.3)

        player = threading.Thread(target=play, daemon=True)
        player.start()
        out, err = host.communicate(timeout=60)
        player.join()
        self.assertEqual(host.returncode, 0, err)
        facts = dict(line.split(": ", 1) for line in out.splitlines() if ": " in line)

        # Silent until the peer played, then the pad's instrument sounded
        first_audible_ms = int(facts["firstAudibleMs"])
        self.assertGreaterEqual(first_audible_ms, FIRST_NOTE_AFTER_S * 1000 - 500, facts)
        self.assertGreater(float(facts["peak"]), 0.1, facts)

        # The project saved now: this instance's own PLUGIN, under the saved pluginId, with its instrument
        tavo = ElementTree.parse(saved).getroot()
        session = tavo.find("SYSTEMIC_PROCESSOR")
        self.assertEqual(session.get("peerUuid"), instance)
        plugins = session.findall("VT_SYNC_STATE/STATE/MAP/TOUCHFIELD/PLUGIN")
        self.assertEqual([(p.get("peerUuid"), p.get("pluginId")) for p in plugins], [(instance, str(SAVED_PLUGIN_ID))])
        self.assertIsNotNone(plugins[0].find("PIPELINE/SOUND_SOURCE[@id='inst_1']"))


def wait_for(predicate, timeout):
    end = time.time() + timeout
    while time.time() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return False


if __name__ == "__main__":
    unittest.main()
