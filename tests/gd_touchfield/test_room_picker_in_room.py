"""The room picker among real peers: two plug-in instances in the test host, with small maps, in rooms 1 and 2; a
companion peer of another host of the LAN in room 2; and a picker in a window of a session peer of room 1. Once the
previews have come, the window matches its golden image: our room outlined with its own map, room 2 with its peers
and miniature, "Empty" elsewhere. Hiding the window stops the preview requests, showing it again brings them back.

The instances name their computer in what they tell the room, and the tiles show it: they run with a host name of
their own ("studio"), so that the picture is the same on every machine.
"""

import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "gd_networking"))
sys.path.insert(0, os.path.join(HERE, "..", "host"))
from peer_test_support import ToolProcess, in_private_network, wait_until  # noqa: E402
from python_peer import PythonPeer  # noqa: E402
from host_session_support import chunk, wait_until_started  # noqa: E402

TESTHOST = os.environ.get("TAVO_TESTHOST", "")
VST3 = os.environ.get("TAVO_VST3_PATH", "")
HOST_NAME = "studio"
SESSION_SECONDS = 40.0
PREVIEW_INTERVAL_S = 2.0
# Sorts before any uuid an instance makes: of room 2's peers the companion is asked first, each time the picker
# starts watching; it never answers, so the next request goes to the instance, whose answer is kept
COMPANION_UUID = bytes(15) + b"\x01"

PAD = ('<PAD widgetId="{id}" x="{x}" y="{y}" width="{w}" height="{h}" colour="{colour}" bgColour="{bg}" corner="{corner}">'
       '<TOUCH pipelineId="{pipeline}" note="{note}"/></PAD>')


def project(uuid, room, pads):
    """A saved instance in a room whose PLUGIN holds the given pads."""
    body = "".join(PAD.format(id=i + 1, pipeline=10 + i, note=36 + i, **p) for i, p in enumerate(pads))
    return """<?xml version="1.0" encoding="UTF-8"?>
<TAVO>
  <SYSTEMIC_PROCESSOR peerUuid="{uuid}" room="{room}">
    <VT_SYNC_STATE identifier="session-state">
      <VECTOR_CLOCK/>
      <STATE>
        <MAP>
          <TOUCHFIELD>
            <PLUGIN peerUuid="{uuid}" pluginId="0">{pads}</PLUGIN>
          </TOUCHFIELD>
        </MAP>
      </STATE>
    </VT_SYNC_STATE>
  </SYSTEMIC_PROCESSOR>
</TAVO>
""".format(uuid=uuid, room=room, pads=body)


ROOM_1_PADS = [dict(x=0, y=0, w=1, h=1, colour="ffe05050", bg="ff502020", corner=0.1),
               dict(x=1.2, y=0, w=1, h=1, colour="ff50e050", bg="00000000", corner=0),
               dict(x=0, y=1.2, w=2.2, h=0.6, colour="ff5080e0", bg="ff203050", corner=0.2)]
ROOM_2_PADS = [dict(x=0, y=0, w=1, h=2, colour="ffe0c040", bg="ff504010", corner=0),
               dict(x=1.1, y=0.5, w=1, h=1, colour="ffc050e0", bg="00000000", corner=0.5)]


def can_name_the_host():
    try:
        return subprocess.run(["unshare", "--uts", "hostname", HOST_NAME], capture_output=True, timeout=10).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


@unittest.skipUnless(in_private_network() and TESTHOST and os.environ.get("DISPLAY"),
                     "runs the plug-in on the network and shows a window: private network with a display only")
class RoomPickerInRoom(unittest.TestCase):
    def start_instance(self, folder, name, room, pads):
        state = os.path.join(folder, name + ".bin")
        with open(state, "wb") as f:
            f.write(chunk(project(("%x" % (room + 10)) * 32, room, pads)))
        home = os.path.join(folder, name + "-home")
        # Session rooms on: a project's room holds only while they are
        os.makedirs(os.path.join(home, ".config", "GLIMMERDOVE"))
        with open(os.path.join(home, ".config", "GLIMMERDOVE", "session rooms enabled.txt"), "w") as f:
            f.write("1")
        env = dict(os.environ, HOME=home)
        env.pop("XDG_CONFIG_HOME", None)
        command = [TESTHOST, "session", VST3, os.path.join(folder, name + ".xml"), "--plugin-state", state,
                   "--seconds", str(SESSION_SECONDS)]
        host = subprocess.Popen(["unshare", "--uts", "sh", "-c", 'hostname "$0" && exec "$@"', HOST_NAME, *command],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        self.addCleanup(lambda: host.poll() is None and (host.kill(), host.communicate()))
        wait_until_started(host)
        return host

    def requests(self, companion):
        return len(companion.messages("/room-preview-request"))

    def test_the_picker_shows_the_rooms_previews_and_asks_for_them_only_while_it_shows(self):
        if not can_name_the_host():
            self.skipTest("no UTS namespace here to give the instances a host name of their own")

        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)

        companion = PythonPeer("Fingerloom", room=2, uuid_bytes=COMPANION_UUID)
        self.addCleanup(companion.stop)
        self.start_instance(folder.name, "one", 1, ROOM_1_PADS)
        self.start_instance(folder.name, "two", 2, ROOM_2_PADS)

        picker = ToolProcess(self, "room_picker_probe", "--room", "1")
        picker.expect("ready ", 15.0)
        self.assertEqual(picker.expect("watching ", 5.0), "watching 1")

        # Our room from our own session map, room 2 from the instance there, the rest empty; the instances'
        # short-lived first instances have gone by then
        texts = ["TAVO on studio, Picker", "TAVO on studio, Fingerloom"] + [""] * 14
        wanted = ("tiles 3 3 " + " ".join(["0"] * 14) + " | " + " | ".join(texts)).rstrip()
        deadline = time.time() + 30.0
        last = None
        shown = []
        while last != wanted and time.time() < deadline:
            try:
                last = picker.expect("tiles ", max(0.1, deadline - time.time()))
                shown.append(last)
            except AssertionError:
                break
        if last != wanted:
            picker.command("preview 2")
            self.fail("%r\n%r" % (last, picker.expect("preview ", 5.0)))

        # Before room 2's preview came (the companion, asked first, never answers), its tile counted its peers
        def room_2(line):
            kinds, texts = line[len("tiles "):].split(" | ", 1)
            return kinds.split()[1], texts.split(" | ")[1]
        self.assertTrue([line for line in shown if room_2(line) in (("1", "1 peer"), ("1", "2 peers"))], shown)

        # Nothing changes for a while: the picture is the settled one
        time.sleep(PREVIEW_INTERVAL_S + 0.5)
        picker.drain()
        self.assertFalse([line for line in picker.seen if line.startswith("tiles ")], picker.seen)
        picker.command("match room-picker-in-room")
        self.assertEqual(picker.expect("match ", 10.0), "match ok")

        # The companion was asked once when the picker began to watch
        self.assertGreaterEqual(self.requests(companion), 1)

        # Hidden: the requests stop, and none come however long it stays hidden
        picker.command("hide")
        self.assertEqual(picker.expect("watching ", 2.0), "watching 0")
        asked = self.requests(companion)
        time.sleep(2 * PREVIEW_INTERVAL_S + 0.5)
        self.assertEqual(self.requests(companion), asked)

        # Shown again: the round of requests starts afresh, with the companion
        picker.command("show")
        self.assertEqual(picker.expect("watching ", 2.0), "watching 1")
        self.assertTrue(wait_until(lambda: self.requests(companion) > asked, PREVIEW_INTERVAL_S + 2.0),
                        (asked, self.requests(companion)))

        picker.command("quit")
        picker.expect("stopped", 10.0)


if __name__ == "__main__":
    unittest.main()
