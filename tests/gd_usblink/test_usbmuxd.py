"""The usbmuxd backend against the system's own usbmuxd: started in the foreground by the test, in a mount
namespace of its own whose /run is empty, so that its socket and pid file never meet the machine's. Without a
device the service answers Listen, and the backend says that no device is plugged in."""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gd_networking"))
from peer_test_support import tool  # noqa: E402

USBMUXD = "/usr/sbin/usbmuxd"

SCRIPT = r"""
set -e
mount -t tmpfs tmpfs /run
"$USBMUXD" -f -v > "$LOG" 2>&1 &
daemon=$!
trap 'kill $daemon 2>/dev/null; wait $daemon 2>/dev/null || true' EXIT
for i in $(seq 1 100); do [ -S /run/usbmuxd ] && break; sleep 0.05; done
env -u USBMUXD_SOCKET_ADDRESS "$PROBE" "  no iOS device plugged in" 10
"""


@unittest.skipUnless(os.path.exists(USBMUXD) and shutil.which("unshare"), "usbmuxd or unshare missing")
class UsbmuxdTest(unittest.TestCase):
    def test_listen_is_answered_and_no_device_is_plugged_in(self):
        log = os.path.join(os.environ.get("TMPDIR", "/tmp"), "usbmuxd-%d.log" % os.getpid())
        env = dict(os.environ, USBMUXD=USBMUXD, PROBE=tool("usblink_probe"), LOG=log)
        result = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", SCRIPT], env=env,
                                capture_output=True, text=True, timeout=60)
        with open(log) as f:
            daemon_log = f.read()
        os.remove(log)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr + daemon_log)
        self.assertIn("usbmux: listening\n  no iOS device plugged in", result.stdout)
        # The service saw our client come and go
        self.assertIn("accepted", daemon_log)


if __name__ == "__main__":
    unittest.main()
