"""What the bridge's tests set up around the programs they run: a virtual display of their own, a JACK server of
their own (dummy driver), and processes that end with the test. A mixin for unittest.TestCase; the test's
self.env is the environment every process gets, and start_display sets its DISPLAY."""

import os
import subprocess
import time

from peer_test_support import wait_until

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


class BridgeSurroundings:
    def spawn(self, *args, **kwargs):
        process = subprocess.Popen(list(args), env=self.env, stdin=subprocess.DEVNULL, **kwargs)
        self.addCleanup(self.end, process)
        return process

    @staticmethod
    def end(process):
        if process.poll() is None:
            process.kill()
            process.wait()

    def start_display(self, screen="1024x768x24"):
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"],
                                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.end, xvfb)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            self.env["DISPLAY"] = ":" + f.readline().strip()
        # A bare server has no window manager, and so none of the atoms the close button's message needs
        subprocess.run([os.path.join(SOURCE_DIR, "scripts", "intern-window-manager-atoms.sh")], env=self.env, check=True,
                       stdout=subprocess.DEVNULL)

    def start_jack(self):
        """Synchronous: every client runs every period, so that a busy machine makes no client skip one and a dump
        lose what the bridge wrote in it. The server is self.server."""
        self.jackd = self.spawn("jackd", "-S", "-t", "5000", "-n", self.server, "-d", "dummy", "-r", "48000", "-p", "64",
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertTrue(wait_until(lambda: self.jack_ports() is not None, 10), "jackd did not start")

    def jack_ports(self):
        result = subprocess.run(["jack_lsp"], env=self.env, capture_output=True, text=True, timeout=10)
        return result.stdout.split("\n") if result.returncode == 0 else None

    def start_dump(self):
        """jack_midi_dump on the bridge's port, writing to a file of the test's folder, whose path it returns."""
        dump_path = os.path.join(self.folder, "dump.txt")
        out = open(dump_path, "w")
        self.addCleanup(out.close)
        self.spawn("jack_midi_dump", "tavo-dump", stdout=out, stderr=subprocess.DEVNULL)
        self.assertTrue(wait_until(lambda: "tavo-dump:input" in (self.jack_ports() or []), 10))
        self.jack_connect("Glimmerdove:GLIMMERDOVE", "tavo-dump:input")
        return dump_path

    def jack_connect(self, source, destination, timeout=10):
        """A client's port is listed once registered, but JACK connects it only once its client is active, which
        for the bridge follows a moment later (longer on a slow or instrumented build): try until it takes."""
        deadline = time.time() + timeout
        while True:
            result = subprocess.run(["jack_connect", source, destination], env=self.env, capture_output=True, text=True,
                                    timeout=10)
            if result.returncode == 0:
                return
            self.assertLess(time.time(), deadline, "jack_connect %s %s: %s" % (source, destination, result.stderr.strip()))
            time.sleep(0.1)
