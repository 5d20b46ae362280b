"""The bridge end to end: a JACK server of the test's own (dummy driver), the bridge program under a virtual
display, and a plug-in peer of the room that plays into it."""

import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "gd_networking"))
import peer_test_support as support  # noqa: E402
from peer_test_support import wait_until  # noqa: E402
from bridge_surroundings import BridgeSurroundings  # noqa: E402


def bridge_program():
    """The built bridge, of whichever configuration the build folder holds."""
    artefacts = os.path.join(os.environ.get("TAVO_BUILD_DIR", "."), "installers", "GLIMMERDOVE", "GLIMMERDOVE_artefacts")
    found = sorted(glob.glob(os.path.join(artefacts, "*", "GLIMMERDOVE")))
    return found[0] if found else os.path.join(artefacts, "Release", "GLIMMERDOVE")


@unittest.skipUnless(support.in_private_network(), "starts peers: runs only in the private network")
@unittest.skipUnless(shutil.which("jackd") and shutil.which("Xvfb"), "needs jackd and Xvfb")
class BridgeOverJack(BridgeSurroundings, unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="bridge-jack-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.server = "tavo-bridge-%d-%s" % (os.getpid(), self._testMethodName[5:20])
        # A runtime folder of its own: one bridge runs per user and runtime folder, and other tests start theirs
        runtime = os.path.join(self.folder, "runtime")
        os.mkdir(runtime, 0o700)
        self.env = dict(os.environ, JACK_DEFAULT_SERVER=self.server, JACK_NO_AUDIO_RESERVATION="1",
                        XDG_CONFIG_HOME=os.path.join(self.folder, "config"), HOME=self.folder, XDG_RUNTIME_DIR=runtime)
        self.jackd = None
        self.start_display()

    def start_bridge(self):
        self.bridge = self.spawn(bridge_program(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def log_text(self):
        text = ""
        folder = os.path.join(self.env["XDG_CONFIG_HOME"], "GLIMMERDOVE", "Diagnostics")
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            if name.endswith(".log"):
                with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                    text += f.read()
        return text

    @staticmethod
    def dumped_messages(path):
        with open(path) as f:
            print_dump = f.read()
        messages = []
        for line in print_dump.splitlines():
            if ":" not in line:
                continue
            messages.append(tuple(int(b, 16) for b in re.findall(r"\b([0-9a-f]{2})\b", line.split(":", 1)[1].split("(")[0])))
        return messages

    def wait_until_met(self, probe, bridge, dump):
        """The probe meets the bridge before the bridge has met it, and until then the bridge drops what it
        sends: a controller message, repeated, shows when the bridge plays the probe's MIDI."""
        def arrived():
            probe.command("midi-held %s b0 7b 00" % bridge)
            return wait_until(lambda: (0xB0, 0x7B, 0) in self.dumped_messages(dump), 0.2)
        self.assertTrue(wait_until(arrived, 20), "the bridge never played the probe's MIDI")
        time.sleep(0.3)
        return len(self.dumped_messages(dump))

    def meet_bridge(self, probe):
        line = probe.expect("connected ", timeout=20)
        self.assertTrue(line.endswith(" GLIMMERDOVE"), line)
        return line.split()[1]

    def start_room_with_bridge(self, period=64):
        """A running server and bridge, its port's dump, and a probe of the room that has met the bridge: the
        probe, the bridge's uuid, the dump and the number of messages dumped before the meeting's."""
        self.start_jack(period)
        self.start_bridge()
        self.assertTrue(wait_until(lambda: "Glimmerdove:GLIMMERDOVE" in (self.jack_ports() or []), 20),
                        "the port never showed: %r" % self.log_text())
        dump = self.start_dump()
        probe = support.ToolProcess(self, "room_probe")
        probe.expect("ready ")
        bridge = self.meet_bridge(probe)
        return probe, bridge, dump, self.wait_until_met(probe, bridge, dump)

    def test_room_pads_reach_the_daw_in_order_and_a_vanished_peer_notes_end(self):
        probe, bridge, dump, before = self.start_room_with_bridge()
        played = lambda: self.dumped_messages(dump)[before:]  # noqa: E731

        sent = []
        for i in range(100):
            note = 36 + i % 48
            sent += [(0x90, note, 1 + i % 127), (0x80, note, 0)]
        for message in sent:
            # Without the sender's note-on deadline, which a loaded machine can pass: the bridge is tested here
            probe.command("midi-held %s %s" % (bridge, " ".join("%02x" % b for b in message)))
            time.sleep(0.005)

        self.assertTrue(wait_until(lambda: len(played()) >= len(sent), 15),
                        "%d of %d arrived" % (len(played()), len(sent)))
        self.assertEqual(played()[:len(sent)], sent)

        probe.command("midi-held %s 91 40 64" % bridge)
        self.assertTrue(wait_until(lambda: len(played()) == len(sent) + 1, 10))
        probe.kill()
        self.assertTrue(wait_until(lambda: len(played()) == len(sent) + 2, 30), "no note-off after the peer vanished")
        self.assertEqual(played()[-1], (0x81, 0x40, 0))

    def test_a_peer_that_stalls_while_a_pad_is_held_has_the_note_ended_and_plays_on_when_it_wakes(self):
        probe, bridge, dump, before = self.start_room_with_bridge()
        played = lambda: self.dumped_messages(dump)[before:]  # noqa: E731

        probe.command("midi-held %s 91 40 64" % bridge)
        self.assertTrue(wait_until(lambda: (0x91, 0x40, 0x64) in played(), 10))

        # The plug-in's process stops with the pad down: its note-off, if any, is lost in the silence. The bridge
        # notices the silence (3 s) before it would forget the peer (5 s), and the DAW hears the note end then
        probe.process.send_signal(signal.SIGSTOP)
        stalled = time.time()
        # It ends about 3.1 s in; a loaded machine may be late, and up to 4.8 s it is still the silence's doing
        ended = wait_until(lambda: (0x81, 0x40, 0) in played(), 4.8)
        silence = time.time() - stalled
        probe.process.send_signal(signal.SIGCONT)
        self.assertTrue(ended, "the held note never ended while its peer was silent: %r" % played())
        self.assertLess(silence, 5.0)

        # The peer was not forgotten: awake, it plays on through the bridge
        probe.command("midi-held %s b1 7b 00" % bridge)
        self.assertTrue(wait_until(lambda: (0xB1, 0x7B, 0) in played(), 10), played())
        probe.drain()
        self.assertNotIn("disconnected " + bridge, probe.seen)

    def test_a_pad_let_go_while_the_server_stalls_past_the_port_ring_still_ends_its_note(self):
        probe, bridge, dump, before = self.start_room_with_bridge()
        played = lambda: self.dumped_messages(dump)[before:]  # noqa: E731

        probe.command("midi-held %s 91 40 64" % bridge)
        self.assertTrue(wait_until(lambda: (0x91, 0x40, 0x64) in played(), 10))

        # The server stops calling the bridge while the pad moves on: its controller messages fill the port's
        # ring (4096 messages), and the note-off comes when the ring is full
        self.jackd.send_signal(signal.SIGSTOP)
        self.addCleanup(lambda: self.jackd.poll() is None and self.jackd.send_signal(signal.SIGCONT))
        for i in range(4096 + 100):
            probe.command("midi-held %s b1 01 %02x" % (bridge, i % 128))
        probe.command("midi-held %s 81 40 00" % bridge)
        time.sleep(4)

        self.jackd.send_signal(signal.SIGCONT)
        self.assertTrue(wait_until(lambda: (0x81, 0x40, 0) in played(), 10),
                        "the note never ended: the last of %d played: %r" % (len(played()), played()[-3:]))
        self.assertEqual(played()[0], (0x91, 0x40, 0x64))

        # Once the ring has room again the pads play on
        probe.command("midi-held %s 91 41 64" % bridge)
        self.assertTrue(wait_until(lambda: (0x91, 0x41, 0x64) in played(), 10))

    def quit_with_a_pad_held_and_expect_the_note_ended(self, **room):
        probe, bridge, dump, before = self.start_room_with_bridge(**room)

        probe.command("midi-held %s 91 40 64" % bridge)
        self.assertTrue(wait_until(lambda: (0x91, 0x40, 0x64) in self.dumped_messages(dump)[before:], 10))

        # Ctrl-C quits the bridge as its tray's Quit does; the DAW hears the held note end before the port goes
        self.bridge.send_signal(signal.SIGINT)
        self.bridge.wait(15)
        self.assertTrue(wait_until(lambda: (0x81, 0x40, 0) in self.dumped_messages(dump)[before:], 5),
                        self.dumped_messages(dump)[before:])

    def test_a_bridge_that_quits_while_a_pad_is_held_ends_the_note_on_its_port(self):
        self.quit_with_a_pad_held_and_expect_the_note_ended()

    def test_a_bridge_that_quits_between_two_long_periods_still_ends_the_held_note_on_its_port(self):
        # A period of 8192 frames, as a DAW set for low load runs: the bridge quits well within one
        self.quit_with_a_pad_held_and_expect_the_note_ended(period=8192)

    def test_a_bridge_that_quits_while_a_stalled_server_holds_up_its_port_ends_cleanly(self):
        # The server stops answering: the bridge's open of the port waits on it, and goes on waiting past the time
        # the bridge gives its opening thread to stop when it quits
        self.start_jack()
        self.jackd.send_signal(signal.SIGSTOP)
        self.addCleanup(lambda: self.jackd.poll() is None and self.jackd.send_signal(signal.SIGCONT))
        self.start_bridge()
        time.sleep(1)

        self.bridge.send_signal(signal.SIGINT)
        self.assertEqual(self.bridge.wait(15), 0)

    def test_a_bridge_that_quits_while_the_server_stalls_under_its_open_port_ends_cleanly(self):
        # The port is open when the server stops answering: closing it waits on the server for as long as it stalls
        self.start_jack()
        self.start_bridge()
        self.assertTrue(wait_until(lambda: "Glimmerdove:GLIMMERDOVE" in (self.jack_ports() or []), 20),
                        "the port never showed: %r" % self.log_text())
        self.jackd.send_signal(signal.SIGSTOP)
        self.addCleanup(lambda: self.jackd.poll() is None and self.jackd.send_signal(signal.SIGCONT))
        time.sleep(1)

        self.bridge.send_signal(signal.SIGINT)
        self.assertEqual(self.bridge.wait(15), 0)

    def test_a_server_that_ends_and_runs_again_gets_the_port_back_and_the_pads_midi(self):
        self.start_jack()
        self.start_bridge()
        self.assertTrue(wait_until(lambda: "Glimmerdove:GLIMMERDOVE" in (self.jack_ports() or []), 20),
                        "the port never showed: %r" % self.log_text())
        probe = support.ToolProcess(self, "room_probe")
        probe.expect("ready ")
        bridge = self.meet_bridge(probe)
        self.wait_until_met(probe, bridge, self.start_dump())

        self.jackd.terminate()
        self.jackd.wait(10)
        self.assertTrue(wait_until(lambda: "MIDI port lost: the JACK server went away" in self.log_text(), 10),
                        self.log_text())
        # The pads play on while no server runs: none of it comes out later
        probe.command("midi-held %s 92 30 40" % bridge)
        time.sleep(0.5)

        self.start_jack()
        self.assertTrue(wait_until(lambda: "Glimmerdove:GLIMMERDOVE" in (self.jack_ports() or []), 20),
                        "the port never showed again: %r" % self.log_text())
        dump = self.start_dump("tavo-dump-again")
        before = self.wait_until_met(probe, bridge, dump)
        self.assertNotIn((0x92, 0x30, 0x40), self.dumped_messages(dump))
        probe.command("midi-held %s 90 3c 64" % bridge)
        self.assertTrue(wait_until(lambda: (0x90, 0x3C, 0x64) in self.dumped_messages(dump)[before:], 10))
        self.assertIsNone(self.bridge.poll(), "the bridge ended")
        self.assertEqual(self.log_text().count("MIDI port open (JACK)"), 2, self.log_text())

    def test_without_a_server_the_bridge_retries_and_takes_up_jack_once_it_runs(self):
        self.start_bridge()
        self.assertTrue(wait_until(lambda: "MIDI port unavailable: no JACK server is running" in self.log_text(), 20),
                        self.log_text())
        self.start_jack()
        self.assertTrue(wait_until(lambda: "Glimmerdove:GLIMMERDOVE" in (self.jack_ports() or []), 20),
                        "the bridge did not take up the server started later")
        self.assertIn("MIDI port open (JACK)", self.log_text())

    def test_another_client_named_like_the_bridge_stops_the_peer(self):
        self.start_jack()
        self.spawn("jack_midi_dump", "Glimmerdove", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertTrue(wait_until(lambda: "Glimmerdove:input" in (self.jack_ports() or []), 10))

        probe = support.ToolProcess(self, "room_probe")
        probe.expect("ready ")
        self.start_bridge()
        self.assertTrue(wait_until(lambda: "MIDI port unavailable: another program provides it" in self.log_text(), 30),
                        self.log_text())

        # The bridge's peer stops, however far a meeting had come: a probe that heard it sees it go, and a probe
        # started now never meets it
        time.sleep(0.5)
        probe.drain()
        if probe.seen:
            gone = probe.expect("disconnected ", timeout=30).split()[1]
            met = [line for line in probe.seen if line.startswith("connected ")]
            self.assertTrue(all(line.split()[1] == gone and line.endswith(" GLIMMERDOVE") for line in met), met)
        later = support.ToolProcess(self, "room_probe")
        later.expect("ready ")
        time.sleep(4)
        later.drain()
        self.assertFalse([line for line in later.seen if line.startswith("connected ") and line.endswith(" GLIMMERDOVE")],
                         later.seen)
        self.assertFalse(any(p.startswith("Glimmerdove-") for p in self.jack_ports() or []))


    def test_window_message_maps_and_unmaps_the_window(self):
        self.start_jack()
        self.start_bridge()
        probe = support.ToolProcess(self, "room_probe")
        probe.expect("ready ")
        bridge = self.meet_bridge(probe)

        def map_state():
            tree = subprocess.run(["xwininfo", "-root", "-tree"], env=self.env, capture_output=True, text=True).stdout
            window = re.search(r"(0x[0-9a-f]+) \"GLIMMERDOVE\"", tree)
            if window is None:
                return None
            info = subprocess.run(["xwininfo", "-id", window.group(1)], env=self.env, capture_output=True, text=True).stdout
            found = re.search(r"Map State: (\w+)", info)
            return found.group(1) if found else None

        # Until the bridge has met the probe in turn it drops the probe's messages: the command is repeated
        def turns(command, state):
            def sent():
                probe.command("window %s %d" % (bridge, command))
                return wait_until(lambda: map_state() == state, 0.5)
            return wait_until(sent, 20)

        self.assertTrue(wait_until(lambda: map_state() is not None, 10), "the bridge made no window")
        self.assertEqual(map_state(), "IsUnMapped")
        self.assertTrue(turns(0, "IsViewable"), map_state())
        self.assertTrue(turns(1, "IsUnMapped"), map_state())
        self.assertIsNone(self.bridge.poll(), "the bridge ended")


def in_private_shared_memory(script=__file__):
    """JACK keeps its registry, segments and sockets in /dev/shm, which every namespace of the machine shares,
    and a killed server leaves them there: the test runs in a mount namespace of its own with a fresh
    /dev/shm, which goes with it."""
    if os.environ.get("TAVO_BRIDGE_PRIVATE_SHM") == "1" or not shutil.which("unshare"):
        return False
    env = dict(os.environ, TAVO_BRIDGE_PRIVATE_SHM="1")
    command = "mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec \"$0\" \"$@\""
    result = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", command, sys.executable,
                             os.path.abspath(script), *sys.argv[1:]], env=env)
    sys.exit(result.returncode)


if __name__ == "__main__":
    in_private_shared_memory()
    unittest.main()
