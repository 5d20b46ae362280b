"""Checks the film grain texture's bytes against a generator written here from its description.

Red: the mean of two draws of a 48-bit linear congruential generator (multiplier 0x5DEECE66D, increment 11,
seed 435231; a draw is the state's bits 16 to 47 over 2^32). Green: gradient noise over a 128-cell lattice whose
16384 gradients are the next draws as angles. The C++ side is driven through the grain_texture_dump tool.
"""

import math
import os
import subprocess
import tempfile
import unittest

TOOLS_DIR = os.environ.get("TAVO_TEST_TOOLS_DIR", "")
TOOL = os.path.join(TOOLS_DIR, "grain_texture_dump")

SIZE = 512
CELLS = 128
MASK48 = (1 << 48) - 1


def draws(seed=435231):
    state = seed
    while True:
        state = (state * 0x5DEECE66D + 11) & MASK48
        yield min((state >> 16) / 4294967296.0, 0.99999988)


def to_byte(value):
    return int(math.floor(value * 255.0 + 0.5))


def mix(a, b, t):
    return a * (1.0 - t) + b * t


def fade(t):
    return t * t * t * (t * (t * 6.0 - 15.0) + 10.0)


def grain_texture():
    source = draws()
    red = bytearray(SIZE * SIZE)
    for i in range(SIZE * SIZE):
        a = next(source)
        b = next(source)
        red[i] = to_byte((a + b) * 0.5)

    gradients = []
    for _ in range(CELLS * CELLS):
        angle = next(source) * 6.2831855
        gradients.append((math.cos(angle), math.sin(angle)))

    def corner(ix, iy, dx, dy):
        gx, gy = gradients[(iy % CELLS) * CELLS + (ix % CELLS)]
        return gx * dx + gy * dy

    green = bytearray(SIZE * SIZE)
    step = SIZE // CELLS
    for r in range(SIZE):
        y = (r + 0.5) / step
        iy = math.floor(y)
        fy = y - iy
        v = fade(fy)
        for c in range(SIZE):
            x = (c + 0.5) / step
            ix = math.floor(x)
            fx = x - ix
            u = fade(fx)
            top = mix(corner(ix, iy, fx, fy), corner(ix + 1, iy, fx - 1.0, fy), u)
            bottom = mix(corner(ix, iy + 1, fx, fy - 1.0), corner(ix + 1, iy + 1, fx - 1.0, fy - 1.0), u)
            n = mix(top, bottom, v)
            green[r * SIZE + c] = to_byte(min(1.0, max(0.0, n / 0.8 * 0.5 + 0.5)))

    out = bytearray(SIZE * SIZE * 2)
    out[0::2] = red
    out[1::2] = green
    return bytes(out)


class GrainTextureTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not TOOLS_DIR:
            raise unittest.SkipTest("TAVO_TEST_TOOLS_DIR is not set")
        if not os.path.isfile(TOOL):
            raise AssertionError("grain_texture_dump tool not built: " + TOOL)

    def test_bytes_equal_the_independent_generator(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "grain.bin")
            result = subprocess.run([TOOL, path], capture_output=True, timeout=60)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(path, "rb") as f:
                actual = f.read()

        expected = grain_texture()
        self.assertEqual(len(actual), SIZE * SIZE * 2)
        if actual != expected:
            first = next(i for i in range(len(expected)) if actual[i] != expected[i])
            self.fail("first difference at byte %d (texel %d, %s): %d, expected %d"
                      % (first, first // 2, "green" if first % 2 else "red", actual[first], expected[first]))

    def test_noise_spans_the_byte_range_and_tiles(self):
        texture = grain_texture()
        red = texture[0::2]
        green = texture[1::2]
        # The mean of two uniform draws peaks at the middle and reaches both ends
        self.assertLess(min(red), 10)
        self.assertGreater(max(red), 245)
        self.assertAlmostEqual(sum(red) / len(red), 127.5, delta=1.0)
        # Gradient noise: neighbours differ far less than the red channel's, also across the wrap
        row = green[SIZE * 100:SIZE * 101]
        steps = [abs(row[i + 1] - row[i]) for i in range(SIZE - 1)]
        self.assertLess(sum(steps) / len(steps), 20)
        self.assertLessEqual(abs(row[0] - row[SIZE - 1]), max(steps))
        column_wrap = abs(green[5] - green[(SIZE - 1) * SIZE + 5])
        self.assertLessEqual(column_wrap, max(steps))


if __name__ == "__main__":
    unittest.main()
