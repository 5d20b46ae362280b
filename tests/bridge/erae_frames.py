"""Reads the image SysEx that the bridge sends an Erae controller, written from the controller's published API
alone: 0xF0, the 7-byte model header, 01 01 04 23, zone, x, y, width, height, the pixels (rows from the bottom,
red green blue) in 7-bit groups, an exclusive-or checksum, 0xF7. Also writes an image as a PNG file.

Standalone: python3 erae_frames.py HEX-FILE OUT.png"""

import struct
import sys
import zlib


def decode_7bit(data):
    """Groups of up to 8 bytes: a head byte whose bit (6 - k) is the top bit of the group's byte k."""
    out = bytearray()
    for start in range(0, len(data), 8):
        group = data[start:start + 8]
        head = group[0]
        for k, byte in enumerate(group[1:]):
            out.append((byte & 0x7F) | (((head >> (6 - k)) & 1) << 7))
    return bytes(out)


def decode_frame(message):
    """The frame's (width, height, rows top to bottom of (r, g, b)); raises ValueError for a damaged message."""
    if len(message) < 19 or message[0] != 0xF0 or message[-1] != 0xF7:
        raise ValueError("not a SysEx message")
    if list(message[8:12]) != [0x01, 0x01, 0x04, 0x23]:
        raise ValueError("not an image: command %r" % list(message[8:12]))
    width, height = message[15], message[16]
    encoded = message[17:-2]
    checksum = 0
    for byte in encoded:
        checksum ^= byte
    if checksum != message[-2]:
        raise ValueError("checksum %02x, message says %02x" % (checksum, message[-2]))
    raw = decode_7bit(encoded)
    if len(raw) != width * height * 3:
        raise ValueError("%d pixel bytes for %d x %d" % (len(raw), width, height))
    bottom_up = [[tuple(raw[(row * width + x) * 3:(row * width + x) * 3 + 3]) for x in range(width)] for row in range(height)]
    return width, height, list(reversed(bottom_up))


def write_png(path, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    height, width = len(rows), len(rows[0])
    scanlines = b"".join(b"\0" + bytes(v for pixel in row for v in pixel) for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(scanlines)))
        f.write(chunk(b"IEND", b""))


if __name__ == "__main__":
    with open(sys.argv[1]) as f:
        _, _, image = decode_frame(bytes.fromhex(f.read().strip()))
    write_png(sys.argv[2], image)
