"""Cross-checks the peer wire packing against a second, independent codec.

The codec below is written from the packing rules alone (address and type list as zero-terminated UTF-8;
tokens "i", "f", "s", "r" and "b<length>", each followed by ","; data back to back, little-endian, no
alignment; short packets read leniently). The C++ side is driven through the wire_codec tool.
"""

import os
import random
import struct
import subprocess
import unittest

TOOLS_DIR = os.environ.get("TAVO_TEST_TOOLS_DIR", "")
TOOL = os.path.join(TOOLS_DIR, "wire_codec")

UUID_A = bytes.fromhex("00112233445566778899aabbccddeeff")
UUID_B = bytes.fromhex("0a0b0c0d0e0f10111213141516171819")


# ---------------------------------------------------------------------------------------------------------
# The independent codec

def encode(address, args):
    types = ""
    data = b""
    for kind, value in args:
        if kind == "i":
            types += "i,"
            data += struct.pack("<i", value)
        elif kind == "f":
            types += "f,"
            data += struct.pack("<I", value)
        elif kind == "s":
            types += "s,"
            data += value + b"\0"
        elif kind == "b":
            types += "b%d," % len(value)
            data += value
        elif kind == "r":
            types += "r,"
            data += value
        else:
            raise ValueError(kind)
    return address.encode("utf-8") + b"\0" + types.encode("ascii") + b"\0" + data


def split_tokens(type_list):
    if not type_list:
        return []
    tokens, current, quoted = [], b"", False
    for byte in type_list:
        ch = bytes([byte])
        if ch == b"," and not quoted:
            tokens.append(current)
            current = b""
            continue
        if ch == b"'":
            quoted = not quoted
        current += ch
    tokens.append(current)
    return tokens


def blob_length(digits):
    i = 0
    while i < len(digits) and digits[i:i + 1] in (b" ", b"\t", b"\n", b"\r", b"\f", b"\v"):
        i += 1
    sign = 1
    if i < len(digits) and digits[i:i + 1] in (b"+", b"-"):
        sign = -1 if digits[i:i + 1] == b"-" else 1
        i += 1
    value = 0
    while i < len(digits) and digits[i:i + 1].isdigit():
        value = value * 10 + int(digits[i:i + 1])
        i += 1
    return sign * value


def address_is_valid(text):
    if not text or not text.startswith("/"):
        return False
    return all(c == "/" or (" " <= c <= "~" and c not in " #") for c in text)


def decode(packet):
    """Lines in the tool's format, or ["refused"]."""
    pos = 0

    def read_text():
        nonlocal pos
        end = packet.find(b"\0", pos)
        if end < 0:
            text, pos = packet[pos:], len(packet)
        else:
            text, pos = packet[pos:end], end + 1
        return text

    def read_four():
        nonlocal pos
        if len(packet) - pos < 4:
            pos = len(packet)
            return None
        chunk = packet[pos:pos + 4]
        pos += 4
        return chunk

    try:
        address = read_text().decode("utf-8")
    except UnicodeDecodeError:
        return ["refused"]
    if not address_is_valid(address):
        return ["refused"]
    lines = ["address " + (address.rstrip("/") or "")]

    for token in split_tokens(read_text()):
        if token.startswith(b"b"):
            length = blob_length(token[1:])
            blob = b""
            if 0 < length <= len(packet) - pos:
                blob = packet[pos:pos + length]
                pos += length
            lines.append("b " + blob.hex())
        elif token == b"r":
            chunk = read_four()
            lines.append("r " + (chunk or b"\0\0\0\0").hex())
        elif token == b"f":
            chunk = read_four()
            lines.append("f %08x" % (struct.unpack("<I", chunk)[0] if chunk else 0))
        elif token == b"i":
            chunk = read_four()
            lines.append("i %d" % (struct.unpack("<i", chunk)[0] if chunk else 0))
        elif token == b"s":
            lines.append("s " + read_text().hex())
    return lines


def uuid_hex(raw):
    return raw.hex()


def version_blob(name, major, minor, patch, holder):
    return struct.pack("<iiiB", major, minor, patch, holder) + name.encode("utf-8")


def clock_blob(entries):
    return struct.pack("<i", len(entries)) + b"".join(u + struct.pack("<i", c) for u, c in sorted(entries))


def context_blob(host, daw, track, colour, width, height):
    blob = b"".join(t.encode("utf-8") + b"\0" for t in (host, daw, track))
    blob += b"\1" + struct.pack("<I", colour) if colour is not None else b"\0"
    return blob + struct.pack("<ii", width, height)


def parse_args_of(lines):
    """Decoded lines after the address, as (kind, bytes-or-int) pairs."""
    result = []
    for line in lines[1:]:
        kind, _, value = line.partition(" ")
        result.append((kind, int(value) if kind == "i" else bytes.fromhex(value)))
    return result


# ---------------------------------------------------------------------------------------------------------

class WireCodecTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not TOOLS_DIR:
            raise unittest.SkipTest("TAVO_TEST_TOOLS_DIR is not set")
        if not os.path.isfile(TOOL):
            raise AssertionError("wire_codec tool not built: " + TOOL)

    def run_tool(self, *args):
        result = subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.splitlines()

    def tool_encode(self, address, args):
        items = []
        for kind, value in args:
            if kind == "i":
                items.append("i:%d" % value)
            elif kind == "f":
                items.append("f:%08x" % value)
            else:
                items.append("%s:%s" % (kind, value.hex()))
        return bytes.fromhex(self.run_tool("encode", address, *items)[0])

    def test_packs_the_same_bytes_as_an_independent_encoder(self):
        cases = [
            ("/quit", []),
            ("/x", [("i", -2), ("f", 0x3F800000)]),
            ("/x", [("b", b"\x01\x02\x03"), ("b", b""), ("s", b"ab")]),
            ("/every/kind", [("i", 2 ** 31 - 1), ("s", "grüße".encode("utf-8")), ("r", b"\x01\x02\x03\x04"),
                             ("b", bytes(range(256)) * 3), ("f", 0xC2F70000), ("s", b"")]),
        ]
        for address, args in cases:
            with self.subTest(address=address, args=len(args)):
                self.assertEqual(self.tool_encode(address, args), encode(address, args))

    def test_parses_like_an_independent_decoder(self):
        packets = [
            encode("/midi", [("b", b"\x90\x3c\x64"), ("b", struct.pack("<q", 1734400000123))]),
            b"/x\0i,s,\0AB",
            b"/x\0b5,s,\0hi\0",
            b"/x\0b99999999999999999999,i,\0\x07\0\0\0",
            b"/x\0b-4,i,\0\x09\0\0\0",
            b"/x\0b +2,\0\x05\x06",
            b"/x\0i,T,f,\0\x01\0\0\0\0\0\x80\x3f",
            b"/x\0'b3,i',i,\0\x02\0\0\0",
            b"/x\0r,\0\x01\x02",
            b"/x",
            b"/midi/\0\0",
            b"/mid?\0b0,\0",
            b"",
            b"quit\0\0",
            b"/a b\0\0",
        ]
        for packet in packets:
            with self.subTest(packet=packet[:40]):
                self.assertEqual(self.run_tool("decode", packet.hex()), decode(packet))

    def test_random_packets_parse_alike(self):
        rng = random.Random(20261217)
        tokens = ["i", "f", "s", "r", "b0", "b1", "b3", "b8", "b40", "b", "x", "", "'", "b-1", "i'"]
        for n in range(150):
            address = "/" + "/".join(rng.choice(["midi", "a", "vt-sync", "x?", "*"]) for _ in range(rng.randint(1, 3)))
            type_list = ",".join(rng.choice(tokens) for _ in range(rng.randint(0, 8)))
            if rng.random() < 0.7:
                type_list += ","
            data = bytes(rng.randrange(0, 0x80) for _ in range(rng.randint(0, 48)))
            packet = address.encode() + b"\0" + type_list.encode() + b"\0" + data
            if rng.random() < 0.2:
                packet = packet[:rng.randint(0, len(packet))]
            with self.subTest(n=n, packet=packet):
                self.assertEqual(self.run_tool("decode", packet.hex()), decode(packet))

    def test_reads_typed_messages_packed_here(self):
        announce = encode("/announce", [("b", UUID_A), ("i", 17607), ("i", 18607), ("i", 5)])
        self.assertEqual(self.run_tool("typed", announce.hex()), ["announce %s 17607 18607 5" % uuid_hex(UUID_A)])

        room_one = encode("/announce", [("b", UUID_A), ("i", 1), ("i", 2)])
        self.assertEqual(self.run_tool("typed", room_one.hex()), ["announce %s 1 2 1" % uuid_hex(UUID_A)])

        definition = encode("/definition", [("b", version_blob("GLIMMERDOVE", 0, 8, 3, 0))])
        self.assertEqual(len(version_blob("GLIMMERDOVE", 0, 8, 3, 0)), 24)
        self.assertEqual(self.run_tool("typed", definition.hex()), ["definition GLIMMERDOVE 0.8.3 0 1"])

        midi = encode("/midi", [("b", b"\x92\x3c\x64"), ("b", struct.pack("<q", -5))])
        self.assertEqual(self.run_tool("typed", midi.hex()), ["midi 923c64 -5"])

        broken_midi = encode("/midi", [("b", b"\x92\x3c"), ("b", struct.pack("<q", 1))])
        self.assertEqual(self.run_tool("typed", broken_midi.hex()), ["none"])

        hello = encode("/path-hello", [("b", UUID_B), ("i", 3)])
        self.assertEqual(self.run_tool("typed", hello.hex()), ["path-hello %s 1" % uuid_hex(UUID_B)])

        clock = clock_blob([(UUID_B, 4), (UUID_A, -1)])
        digest = encode("/vt-sync-digest/session-state", [("b", clock), ("b", struct.pack("<Q", 0xE5BDCEC3EFC91460))])
        self.assertEqual(self.run_tool("typed", digest.hex()),
                         ["digest session-state %s:-1,%s:4 e5bdcec3efc91460" % (uuid_hex(UUID_A), uuid_hex(UUID_B))])

        context = encode("/peerContext", [("b", context_blob("studio", "Unknown", "Drums", 0xFF102030, 1170, 2532))])
        self.assertEqual(self.run_tool("typed", context.hex()), ["context Drums ( studio) [1170x2532]|ff102030"])

    def test_typed_messages_packed_there_follow_the_layout(self):
        lines = decode(bytes.fromhex(self.run_tool("make", "announce", uuid_hex(UUID_A), "17607", "18607", "1")[0]))
        self.assertEqual(lines[0], "address /announce")
        self.assertEqual(parse_args_of(lines), [("b", UUID_A), ("i", 17607), ("i", 18607)])

        lines = decode(bytes.fromhex(self.run_tool("make", "announce", uuid_hex(UUID_A), "1", "2", "9")[0]))
        self.assertEqual(parse_args_of(lines)[3], ("i", 9))

        lines = decode(bytes.fromhex(self.run_tool("make", "definition", "TAVO", "1", "0", "1", "1", "1")[0]))
        self.assertEqual(parse_args_of(lines), [("b", version_blob("TAVO", 1, 0, 1, 1))])

        lines = decode(bytes.fromhex(self.run_tool("make", "midi", "803c00", "1734400000123")[0]))
        self.assertEqual(parse_args_of(lines), [("b", b"\x80\x3c\x00"), ("b", struct.pack("<q", 1734400000123))])

        clock = "%s:7,%s:2" % (uuid_hex(UUID_B), uuid_hex(UUID_A))
        lines = decode(bytes.fromhex(self.run_tool("make", "digest", "session-state", clock, "42")[0]))
        self.assertEqual(lines[0], "address /vt-sync-digest/session-state")
        self.assertEqual(parse_args_of(lines), [("b", clock_blob([(UUID_A, 2), (UUID_B, 7)])), ("b", struct.pack("<Q", 42))])

        lines = decode(bytes.fromhex(self.run_tool("make", "context", "studio", "Standalone", "", "-", "0", "0")[0]))
        self.assertEqual(parse_args_of(lines), [("b", context_blob("studio", "Standalone", "", None, 0, 0))])


if __name__ == "__main__":
    unittest.main()
