"""Cross-checks the touch-field message layouts against packets built and read independently.

The packets are packed and parsed with the independent wire codec of the peer network's tests; the layouts
(instrument levels, wrapped actions) are written here from their argument tables. The C++ side is driven
through the touchfield_codec tool.
"""

import importlib.util
import os
import struct
import subprocess
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS_DIR = os.environ.get("TAVO_TEST_TOOLS_DIR", "")
TOOL = os.path.join(TOOLS_DIR, "touchfield_codec")

_spec = importlib.util.spec_from_file_location("wire_codec", os.path.join(HERE, "..", "gd_networking", "test_wire_codec.py"))
wire = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(wire)


def f32(value):
    return ("f", struct.unpack("<I", struct.pack("<f", value))[0])


def levels_arguments(plugin_id, entries):
    args = [("i", plugin_id)]
    for instrument_id, level, notes in entries:
        args += [("s", instrument_id.encode()), f32(level), ("i", len(notes))]
        for note, note_level, aux in notes:
            args += [("i", note), f32(note_level), f32(aux)]
    return args


MAKE_NOTE = [("i", 100), ("i", 7), ("i", 250)]


class TouchFieldCodecTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not TOOLS_DIR:
            raise unittest.SkipTest("TAVO_TEST_TOOLS_DIR is not set")
        if not os.path.isfile(TOOL):
            raise AssertionError("touchfield_codec tool not built: " + TOOL)

    def run_tool(self, *args):
        result = subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.splitlines()

    def test_reads_instrument_levels_packed_here(self):
        entries = [("inst_1", 0.75, [(36, 0.5, 0.25), (38, 1.0, 0.0)]), ("inst_2", 0.0, [])]
        packet = wire.encode("/instrumentLevels", levels_arguments(3, entries))
        self.assertEqual(self.run_tool("typed", packet.hex()),
                         ["levels 3 inst_1=0.75:36/0.5/0.25:38/1/0 inst_2=0"])

        short_by_one = wire.encode("/instrumentLevels", levels_arguments(3, entries)[:-1])
        self.assertEqual(self.run_tool("typed", short_by_one.hex()), ["none"])

    def test_packs_instrument_levels_as_the_layout_says(self):
        packet = bytes.fromhex(self.run_tool("make-levels", "5;inst_1,0.5,40:0.25:0,41:1:0.5;kit,1")[0])
        expected = wire.encode("/instrumentLevels",
                               levels_arguments(5, [("inst_1", 0.5, [(40, 0.25, 0.0), (41, 1.0, 0.5)]), ("kit", 1.0, [])]))
        self.assertEqual(packet, expected)

    def test_wraps_actions_in_their_address(self):
        cases = [
            (("pipeline", "12", "0"), "/pipeline-action/12/0/make-note"),
            (("group", "-1"), "/group-action/-1/make-note"),
            (("widget", "3", "44"), "/widget-action/3/44/make-note"),
            (("sound-source", "inst_4"), "/sound-source-action/inst_4/make-note"),
        ]
        for args, address in cases:
            with self.subTest(address=address):
                packet = bytes.fromhex(self.run_tool("make-action", *args)[0])
                self.assertEqual(packet, wire.encode(address, MAKE_NOTE))

        self.assertEqual(self.run_tool("make-action", "sound-source", "my kit"), ["refused"])

    def test_unwraps_actions_packed_here(self):
        cases = [
            ("/pipeline-action/12/0/make-note", "pipeline 12 0 /make-note 100,7,250"),
            ("/pipeline-action/7", "pipeline 7 0 /7 100,7,250"),
            ("/group-action/-1/make-note", "group -1 /make-note 100,7,250"),
            ("/widget-action/2/9/make-note", "widget 2 9 /make-note 100,7,250"),
            ("/sound-source-action/kick/make-note", "sound-source kick /make-note 100,7,250"),
        ]
        for address, expected in cases:
            with self.subTest(address=address):
                self.assertEqual(self.run_tool("typed", wire.encode(address, MAKE_NOTE).hex()), [expected])

    def test_reads_note_on_only_when_complete(self):
        good = wire.encode("/note-on", [("b", b"\x90\x3c\x64"), ("b", bytes(8)), ("i", 12)])
        self.assertEqual(self.run_tool("typed", good.hex()), ["note-on 903c64 12"])

        for args in ([("b", b"\x90\x3c\x64"), ("b", bytes(8))],
                     [("b", b"\x90\x3c"), ("b", bytes(8)), ("i", 0)],
                     []):
            with self.subTest(args=args):
                self.assertEqual(self.run_tool("typed", wire.encode("/note-on", args).hex()), ["none"])


if __name__ == "__main__":
    unittest.main()
