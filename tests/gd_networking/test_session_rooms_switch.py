"""The session-rooms switch is one file per user: two running programs see it change within about a second. Each
rooms_probe process is one program watching the switch."""

import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_test_support import ToolProcess  # noqa: E402

# The watcher polls every 1000 ms; reading the file and the pipe take a little more
SEEN_WITHIN_S = 1.3


class SessionRoomsSwitchTest(unittest.TestCase):
    def start_watchers(self, env, count=2):
        watchers = [ToolProcess(self, "rooms_probe", env=env) for _ in range(count)]
        return watchers, [w.expect("ready") for w in watchers]

    def test_two_programs_see_the_switch_change_within_a_second(self):
        with tempfile.TemporaryDirectory() as config:
            env = {"XDG_CONFIG_HOME": config}
            watchers, ready = self.start_watchers(env)
            self.assertEqual(ready, ["ready off", "ready off"])

            flag = os.path.join(config, "GLIMMERDOVE", "session rooms enabled.txt")
            os.makedirs(os.path.dirname(flag))
            for content, seen in (("1\n", "changed on"), ("0", "changed off")):
                with open(flag + ".tmp", "w") as f:
                    f.write(content)
                os.replace(flag + ".tmp", flag)
                written = time.monotonic()
                for w in watchers:
                    w.expect(seen, timeout=SEEN_WITHIN_S - (time.monotonic() - written))

            # A program started now reads the switch as it stands.
            later, ready = self.start_watchers(env, count=1)
            self.assertEqual(ready, ["ready off"])


if __name__ == "__main__":
    unittest.main()
