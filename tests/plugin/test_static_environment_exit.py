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


@unittest.skipUnless(in_private_network(), "instances announce: private network only")
class StaticEnvironmentExit(unittest.TestCase):
    def test_process_ends_cleanly_after_instances_in_a_static_environment(self):
        result = subprocess.run([tool("static_environment_probe")], capture_output=True, text=True,
                                timeout=RUN_TIMEOUT_S)
        self.assertIn("instances deleted", result.stdout, result.stderr[-4000:])
        self.assertEqual(result.returncode, 0, result.stderr[-4000:])


if __name__ == "__main__":
    unittest.main()
