"""A process that keeps its instances' environment in a static, as the benchmarks do, ends cleanly: the framework
is shut down after main has returned without touching its own statics that are gone by then."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gd_networking"))
from peer_test_support import in_private_network, tool  # noqa: E402

# Seconds: four instances start and stop their peers in well under this, even under the sanitizers
RUN_TIMEOUT_S = 120

# The C library's checking allocator: a second free of a block, or a free of one that was handed out again, aborts
# at once, where the plain allocator may let the program end as if nothing had happened
CHECKING_ALLOCATOR = "/lib/x86_64-linux-gnu/libc_malloc_debug.so.0"


def has_sanitizer(path):
    """True when the program carries a sanitizer's runtime, which checks every free itself."""
    with open(path, "rb") as f:
        data = f.read()
    return b"__asan_init" in data or b"__tsan_init" in data


@unittest.skipUnless(in_private_network(), "instances announce: private network only")
class StaticEnvironmentExit(unittest.TestCase):
    def test_process_ends_cleanly_after_instances_in_a_static_environment(self):
        probe = tool("static_environment_probe")
        env = dict(os.environ)
        if os.path.exists(CHECKING_ALLOCATOR) and not has_sanitizer(probe):
            env["LD_PRELOAD"] = CHECKING_ALLOCATOR
            env["MALLOC_CHECK_"] = "3"

        result = subprocess.run([probe], capture_output=True, text=True, timeout=RUN_TIMEOUT_S, env=env)
        self.assertIn("instances deleted", result.stdout, result.stderr[-4000:])
        self.assertEqual(result.returncode, 0, result.stderr[-4000:])


if __name__ == "__main__":
    unittest.main()
