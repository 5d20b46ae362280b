"""The plug-in in a room, as a DAW runs it: a project whose instance had a pad and an instrument opens, the instance
joins the room and owns its PLUGIN again, and a pad note that a peer on another host of the LAN sends it sounds.
"""

import os
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "gd_touchfield"))
sys.path.insert(0, os.path.join(HERE, "..", "gd_networking"))
from peer_test_support import in_private_network  # noqa: E402
from python_peer import PythonPeer  # noqa: E402
from host_session_support import ended_cleanly, newest_peer, wait_until_started, chunk, saved_project, start_pad_player, wait_until, write_dc_sample  # noqa: E402

TESTHOST = os.environ.get("TAVO_TESTHOST", "")
VST3 = os.environ.get("TAVO_VST3_PATH", "")

SAVED_UUID = "5a" * 16      # the instance that saved the project: gone
SAVED_PLUGIN_ID = 3
SESSION_SECONDS = 9.0
FIRST_NOTE_AFTER_S = 4.5    # the session starts 3 s after the instance, alone; then its map is restored


@unittest.skipUnless(in_private_network() and TESTHOST, "runs the plug-in on the network: private network only")
class PluginInSession(unittest.TestCase):
    def test_a_reopened_project_owns_its_plugin_in_the_room_and_a_peers_pad_note_sounds(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        sample = os.path.join(folder.name, "dc.wav")
        write_dc_sample(sample)
        project = os.path.join(folder.name, "project.bin")
        with open(project, "wb") as f:
            f.write(chunk(saved_project(SAVED_UUID, SAVED_PLUGIN_ID, sample)))
        saved = os.path.join(folder.name, "saved.xml")

        # A companion device on another host of the LAN: no session holder, so the instance starts the room alone
        device = PythonPeer("Fingerloom")
        self.addCleanup(device.stop)

        env = dict(os.environ, HOME=os.path.join(folder.name, "home"))
        env.pop("XDG_CONFIG_HOME", None)
        host = subprocess.Popen([TESTHOST, "session", VST3, saved, "--plugin-state", project, "--seconds", str(SESSION_SECONDS),
                                 "--block-size", "480"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        self.addCleanup(lambda: host.poll() is None and host.kill())
        wait_until_started(host)
        started = time.time()

        self.assertTrue(wait_until(lambda: device.peers, 5.0), "the instance never answered our announce")

        # Notes on the instance's own channel, from the time its PLUGIN is back until the project stops
        player = start_pad_player(device, SAVED_PLUGIN_ID, started + FIRST_NOTE_AFTER_S,
                                  started + SESSION_SECONDS - 0.5, 0.2, 0.3)
        out, err = host.communicate(timeout=60)
        player.join()
        instance = newest_peer(device)
        self.assertTrue(ended_cleanly(host.returncode, err), err)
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


if __name__ == "__main__":
    unittest.main()
