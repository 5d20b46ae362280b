"""What the bridge's tests set up around the programs they run: a virtual display of their own, a JACK server of
their own (dummy driver), and processes that end with the test. A mixin for unittest.TestCase; the test's
self.env is the environment every process gets, and start_display sets its DISPLAY."""

import os
import shutil
import subprocess
import tempfile
import time

from peer_test_support import wait_until

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def read_lock_owner(path):
    """The process id in a display's lock file, or None."""
    try:
        with open(path) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


def process_alive(pid):
    if pid is None:
        return False
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


class BridgeSurroundings:
    def make_home_without_jack(self, prefix):
        """A folder of the test's own (self.folder, removed at the end) as the home, settings and runtime folder of
        every process, in self.env, with no JACK server for the bridge to find or start."""
        self.folder = tempfile.mkdtemp(prefix=prefix)
        self.addCleanup(shutil.rmtree, self.folder, True)
        runtime = os.path.join(self.folder, "runtime")
        os.mkdir(runtime, 0o700)
        self.env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(self.folder, "config"), HOME=self.folder,
                        XDG_RUNTIME_DIR=runtime, JACK_DEFAULT_SERVER="tavo-none-%d" % os.getpid(), JACK_NO_START_SERVER="1")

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
        """On the first free display number from 600. The number is given, never left to the server (-displayfd): a
        server that picks its own takes no lock file, and one started in another private network, where the number's
        abstract socket is free, takes over the socket file of a display in use. With a number the server holds the
        number's lock file before it makes its socket, and a second server for the number gives up."""
        for number in range(600, 1000):
            lock = "/tmp/.X%d-lock" % number
            if process_alive(read_lock_owner(lock)):
                continue
            xvfb = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            env = dict(self.env, DISPLAY=":%d" % number)
            ready = wait_until(lambda: xvfb.poll() is not None or (read_lock_owner(lock) == xvfb.pid and subprocess.run(
                ["xdpyinfo"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0), 10)
            if ready and xvfb.poll() is None:
                # Ended with SIGTERM, the server takes its lock and socket files with it
                self.addCleanup(self.end_display, xvfb)
                self.env["DISPLAY"] = env["DISPLAY"]
                break
            self.end_display(xvfb)
        else:
            self.fail("no free display number")
        # A bare server has no window manager, and so none of the atoms the close button's message needs
        subprocess.run([os.path.join(SOURCE_DIR, "scripts", "intern-window-manager-atoms.sh")], env=self.env, check=True,
                       stdout=subprocess.DEVNULL)

    @staticmethod
    def end_display(xvfb):
        if xvfb.poll() is None:
            xvfb.terminate()
            try:
                xvfb.wait(10)
            except subprocess.TimeoutExpired:
                xvfb.kill()
                xvfb.wait()

    def start_jack(self, period=64):
        """Synchronous: every client runs every period, so that a busy machine makes no client skip one and a dump
        lose what the bridge wrote in it. The server is self.server; a period is that many frames at 48 kHz."""
        self.jackd = self.spawn("jackd", "-S", "-t", "5000", "-n", self.server, "-d", "dummy", "-r", "48000", "-p", str(period),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertTrue(wait_until(lambda: self.jack_ports() is not None, 10), "jackd did not start")

    def jack_ports(self):
        result = subprocess.run(["jack_lsp"], env=self.env, capture_output=True, text=True, timeout=10)
        return result.stdout.split("\n") if result.returncode == 0 else None

    def start_dump(self, client="tavo-dump"):
        """jack_midi_dump on the bridge's port, writing to a file of the test's folder, whose path it returns. A
        dump of a server that ended lives on, waiting on its client's semaphore: one for the next server takes
        another client name."""
        dump_path = os.path.join(self.folder, client + ".txt")
        out = open(dump_path, "w")
        self.addCleanup(out.close)
        self.spawn("jack_midi_dump", client, stdout=out, stderr=subprocess.DEVNULL)
        self.assertTrue(wait_until(lambda: client + ":input" in (self.jack_ports() or []), 10))
        self.jack_connect("Glimmerdove:GLIMMERDOVE", client + ":input")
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
