"""Pads played from another peer, with its own clock and the network's jitter, through a session whose map is
edited all the while: every note-on that reaches a sound source gets its note-off there, note by note.

Three processes in the private network: a peer_probe that sends /midi with sender times of this test's choosing
(the pads' peer), a session_probe with the pads' PLUGIN (NOTE, SENDs to the other peer's sound source, a
make-note), and a session_probe whose sound source "kit2" takes the remote notes and that listens for /replay.
"""

import os
import random
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "gd_networking"))
from peer_test_support import Probe, ToolProcess, in_private_network  # noqa: E402

NOTES = 2000
STEPS_NOTES = 400
SPACING_MS = 8          # between the sender times of one note's note-on and note-off, and of two notes
JITTER_MS = 30          # each message leaves up to this much later than its sender time says


class SessionProbe(ToolProcess):
    """One session_probe process, ready when constructed."""

    def __init__(self, test, log_dir, *args):
        os.makedirs(log_dir, exist_ok=True)
        super().__init__(test, "session_probe", "--log-dir", log_dir, *args)
        self.uuid = self.expect("ready ", 15.0).split("=")[1]

    def report(self):
        self.command("report")
        return dict(f.split("=", 1) for f in self.expect("report ", 15.0).split()[1:])


@unittest.skipUnless(in_private_network(), "sends multicast: private network only")
class SessionEndToEnd(unittest.TestCase):
    def test_notes_from_a_jittery_peer_through_a_map_edited_all_the_while_all_end(self):
        self.play_through_edited_session(NOTES)

    def test_notes_through_steps_edited_all_the_while_all_end(self):
        # The pad's touches alternate between two steps while edits rebuild the steps node and move its loop:
        # each note-off must still reach the step that played its note-on
        self.play_through_edited_session(STEPS_NOTES, "--steps")

    def play_through_edited_session(self, notes, *pad_options):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)

        pads = SessionProbe(self, os.path.join(folder.name, "pads"), "--sound-source", "kit", "--pads", *pad_options)
        listener = SessionProbe(self, os.path.join(folder.name, "listener"), "--sound-source", "kit2")
        plugin_id = int(pads.expect("plugin ", 20.0).split()[1])
        listener.expect("plugin ", 20.0)

        sender = Probe(self, os.path.join(folder.name, "sender"))
        end = time.time() + 20.0
        while time.time() < end:
            sender.command("stats")
            if int(dict(f.split("=") for f in sender.expect("stats ").split()[1:])["met"]) >= 2:
                break
            time.sleep(0.2)

        # Both session peers have met the sender and each other; let the session settle, then edit it
        time.sleep(1.0)
        pads.command("edit on")

        rng = random.Random(7)
        channel = plugin_id & 0x0F
        start = int(time.time() * 1000) + 200
        messages = []
        for n in range(notes):
            on_time = start + n * 2 * SPACING_MS
            messages.append((on_time, "%02x 24 %02x" % (0x90 | channel, 40 + n % 80)))
            messages.append((on_time + SPACING_MS, "%02x 24 00" % (0x80 | channel)))

        # Each message leaves at its sender time plus its own jitter, so that some overtake others
        schedule = sorted(((t + rng.uniform(0, JITTER_MS), t, body) for t, body in messages))
        for leave_at, sender_time, body in schedule:
            delay = leave_at / 1000.0 - time.time()
            if delay > 0:
                time.sleep(delay)
            sender.command("midi-at %s %d %s" % (pads.uuid, sender_time, body))

        pads.command("edit off")
        time.sleep(1.5)

        local, remote = pads.report(), listener.report()
        self.assertGreater(int(pads.report()["edits"]), notes // 20, local)
        self.assertGreater(int(local["ons"]), notes // 2, local)
        self.assertEqual(local["sounding"], "", local)
        self.assertGreater(int(remote["ons"]), notes // 2, remote)
        self.assertEqual(remote["sounding"], "", remote)
        self.assertGreater(int(remote["replays"]), notes, remote)

        for probe in (pads, listener):
            probe.command("quit")
        sender.quit()


if __name__ == "__main__":
    unittest.main()
