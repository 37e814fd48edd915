#!/usr/bin/env python3
"""Draws the configuration pages' images (PNG files and the icon) into
src/web/resources/images. Standard library only; the output is deterministic,
so running it again reproduces the committed files byte for byte.

    scripts/make-web-images.py [OUTPUT_DIR]
"""

import math
import pathlib
import struct
import sys
import zlib

SUPERSAMPLE = 4

# Palette of the pages (buttons.css uses the same colours).
TEAL_DARK = (13, 92, 122)
TEAL = (27, 143, 184)
TEAL_LIGHT = (190, 228, 240)
SKY = (231, 243, 248)
INK = (29, 39, 51)
WHITE = (255, 255, 255)
AMBER = (242, 169, 59)
GREEN = (46, 160, 90)
GREY = (122, 138, 153)

# 5x7 bitmap font, one string of five columns per row.
FONT = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "G": ["01110", "10001", "10000", "10111", "10001", "10001", "01111"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "W": ["10001", "10001", "10001", "10101", "10101", "10101", "01010"],
    "2": ["01110", "10001", "00001", "00010", "00100", "01000", "11111"],
    " ": ["00000"] * 7,
}


class Canvas:
    """RGBA picture; shapes are painted with coverage from a supersampled
    inside test, so edges come out smooth."""

    def __init__(self, width, height, background=None):
        self.width = width
        self.height = height
        self.pixels = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]
        if background:
            self.fill(lambda x, y: True, background)

    def fill(self, inside, colour, alpha=1.0, box=None):
        x0, y0, x1, y1 = box if box else (0, 0, self.width, self.height)
        x0, y0 = max(0, int(math.floor(x0))), max(0, int(math.floor(y0)))
        x1, y1 = min(self.width, int(math.ceil(x1))), min(self.height, int(math.ceil(y1)))
        step = 1.0 / SUPERSAMPLE
        offsets = [(i + 0.5) * step for i in range(SUPERSAMPLE)]
        total = SUPERSAMPLE * SUPERSAMPLE
        for y in range(y0, y1):
            for x in range(x0, x1):
                hits = 0
                for dy in offsets:
                    for dx in offsets:
                        if inside(x + dx, y + dy):
                            hits += 1
                if hits:
                    self._blend(x, y, colour, alpha * hits / total)

    def _blend(self, x, y, colour, alpha):
        p = self.pixels[y * self.width + x]
        out_a = alpha + p[3] * (1 - alpha)
        for i in range(3):
            c = colour[i] / 255.0
            p[i] = (c * alpha + p[i] * p[3] * (1 - alpha)) / out_a if out_a else 0.0
        p[3] = out_a

    def png(self):
        rows = bytearray()
        for y in range(self.height):
            rows.append(0)  # filter: none
            for x in range(self.width):
                p = self.pixels[y * self.width + x]
                rows.extend(int(round(v * 255)) for v in p)
        return png_bytes(self.width, self.height, bytes(rows))


def png_bytes(width, height, raw_rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw_rows, 9)) + chunk(b"IEND", b""))


# ---- shapes (inside tests) -------------------------------------------------------
def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside, (x0, y0, x1, y1)


def circle(cx, cy, r):
    return (lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r), (cx - r, cy - r, cx + r, cy + r)


def ring_arc(cx, cy, r_in, r_out, start_deg, end_deg):
    """Part of an annulus; angles in degrees, 0 to the right, counter-clockwise
    with y pointing up."""
    def inside(x, y):
        d2 = (x - cx) ** 2 + (y - cy) ** 2
        if d2 < r_in * r_in or d2 > r_out * r_out:
            return False
        angle = math.degrees(math.atan2(cy - y, x - cx)) % 360
        if start_deg <= end_deg:
            return start_deg <= angle <= end_deg
        return angle >= start_deg or angle <= end_deg
    return inside, (cx - r_out, cy - r_out, cx + r_out, cy + r_out)


def polygon(points):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]

    def inside(x, y):
        result = False
        j = len(points) - 1
        for i, (xi, yi) in enumerate(points):
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result
    return inside, (min(xs), min(ys), max(xs), max(ys))


def thick_line(x0, y0, x1, y1, width):
    half = width / 2.0
    dx, dy = x1 - x0, y1 - y0
    length2 = dx * dx + dy * dy

    def inside(x, y):
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / length2))
        px, py = x0 + t * dx, y0 + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= half * half
    return inside, (min(x0, x1) - half, min(y0, y1) - half, max(x0, x1) + half, max(y0, y1) + half)


def paint(canvas, shape, colour, alpha=1.0):
    inside, box = shape
    canvas.fill(inside, colour, alpha, box)


def text_width(text, scale):
    return (len(text) * 6 - 1) * scale


def paint_text(canvas, text, x, y, scale, colour):
    """Bitmap text with rounded dots; (x, y) is the top-left corner."""
    for index, char in enumerate(text):
        glyph = FONT[char]
        for row, bits in enumerate(glyph):
            for col, bit in enumerate(bits):
                if bit == "1":
                    gx = x + (index * 6 + col) * scale
                    gy = y + row * scale
                    # A hair wider than a cell, so neighbouring dots merge into strokes.
                    paint(canvas, rounded_rect(gx - 0.3, gy - 0.3, gx + scale + 0.3,
                                               gy + scale + 0.3, scale * 0.2), colour)


def paint_text_centered(canvas, text, cx, y, scale, colour):
    paint_text(canvas, text, cx - text_width(text, scale) / 2.0, y, scale, colour)


def wifi_waves(canvas, cx, cy, unit, colour):
    paint(canvas, circle(cx, cy, unit * 0.9), colour)
    for k in range(1, 4):
        r_in = unit * (1.6 + (k - 1) * 1.55)
        paint(canvas, ring_arc(cx, cy, r_in, r_in + unit * 0.85, 45, 135), colour)


# ---- the images ------------------------------------------------------------------
def wps_icon():
    c = Canvas(187, 87)
    paint(c, rounded_rect(2, 2, 185, 85, 18), TEAL_DARK)
    paint(c, rounded_rect(5, 5, 182, 82, 15), TEAL)
    # Two arrows chasing each other around a circle: the WPS push button.
    cx, cy = 46, 43.5
    paint(c, ring_arc(cx, cy, 19, 26, 110, 340), WHITE)
    paint(c, polygon([(cx + 17, cy + 2), (cx + 31, cy + 2), (cx + 24, cy + 12)]), WHITE)
    paint(c, ring_arc(cx, cy, 9, 13, 290, 160), WHITE)
    paint_text(c, "WPS", 84, 26, 5, WHITE)
    return c


def scan_icon():
    c = Canvas(100, 100)
    paint(c, circle(50, 50, 48), TEAL_DARK)
    paint(c, circle(50, 50, 44), TEAL)
    wifi_waves(c, 50, 70, 6.5, WHITE)
    return c


def over_the_air_logo():
    c = Canvas(90, 74)
    # Cloud: a flat base with three bumps.
    for shape in (circle(30, 34, 16), circle(50, 26, 20), circle(68, 38, 13),
                  rounded_rect(14, 32, 80, 51, 10)):
        paint(c, shape, TEAL)
    # Arrow down out of the cloud.
    paint(c, rounded_rect(40.5, 26, 49.5, 52, 2), WHITE)
    paint(c, polygon([(31, 48), (59, 48), (45, 66)]), WHITE)
    paint(c, polygon([(33, 50), (57, 50), (45, 64)]), AMBER)
    paint(c, rounded_rect(42.5, 28, 47.5, 51, 1.5), AMBER)
    return c


def orvane_logo():
    c = Canvas(120, 40)
    paint(c, circle(15, 20, 12), AMBER)
    paint(c, circle(15, 20, 6.5), WHITE)
    paint(c, circle(15, 20, 3.2), AMBER)
    paint_text(c, "ORVANE", 33, 12, 2.3, TEAL_DARK)
    return c


def s2web_logo():
    c = Canvas(178, 47)
    # A serial waveform running into radio waves, then the name.
    points = [(4, 30), (12, 30), (12, 16), (22, 16), (22, 30), (30, 30), (30, 16), (38, 16)]
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        paint(c, thick_line(x0, y0, x1, y1, 3.2), AMBER)
    for k in range(3):
        r = 7 + k * 6
        paint(c, ring_arc(38, 23, r, r + 3, 300, 60), WHITE)
    paint_text(c, "S2WEB", 64, 10, 3.8, WHITE)
    return c


def gpio_icon():
    c = Canvas(239, 151)
    paint(c, rounded_rect(2, 2, 237, 149, 20), SKY)
    # A chip with five pins on each side.
    for k in range(5):
        y = 30 + k * 20
        paint(c, rounded_rect(28, y, 60, y + 9, 2), GREY)
        paint(c, rounded_rect(179, y, 211, y + 9, 2), GREY)
    paint(c, rounded_rect(52, 18, 187, 133, 12), INK)
    paint(c, circle(70, 36, 5), GREY)
    paint_text_centered(c, "GPIO", 119.5, 62, 5, WHITE)
    # Level lamps.
    paint(c, circle(20, 34.5, 5), GREEN)
    paint(c, circle(219, 54.5, 5), AMBER)
    return c


def serial_setting_icon():
    c = Canvas(240, 161)
    paint(c, rounded_rect(2, 2, 238, 159, 20), SKY)
    # A nine-pin connector shell.
    paint(c, polygon([(40, 38), (200, 38), (184, 102), (56, 102)]), TEAL_DARK)
    paint(c, polygon([(48, 44), (192, 44), (178, 96), (62, 96)]), TEAL)
    for k in range(5):
        paint(c, circle(72 + k * 24, 60, 6), WHITE)
    for k in range(4):
        paint(c, circle(84 + k * 24, 82, 6), WHITE)
    # Bits on the line below it.
    points = [(40, 140), (60, 140), (60, 120), (90, 120), (90, 140), (110, 140), (110, 120),
              (150, 120), (150, 140), (170, 140), (170, 120), (200, 120)]
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        paint(c, thick_line(x0, y0, x1, y1, 4), AMBER)
    return c


def user_information_icon():
    c = Canvas(343, 141)
    paint(c, rounded_rect(2, 2, 341, 139, 20), SKY)
    # A person on a card, and the name and password lines beside it.
    paint(c, circle(75, 50, 22), TEAL)
    paint(c, rounded_rect(37, 78, 113, 130, 26), TEAL)
    paint(c, rounded_rect(37, 104, 113, 139, 0), SKY)
    paint_text(c, "USER", 140, 30, 5, INK)
    paint(c, rounded_rect(140, 82, 310, 94, 6), GREY)
    for k in range(6):
        paint(c, circle(150 + k * 22, 113, 6), INK)
    return c


def favicon_png():
    c = Canvas(32, 32)
    paint(c, rounded_rect(0, 0, 32, 32, 7), TEAL)
    wifi_waves(c, 16, 24, 2.2, WHITE)
    return c


def ico_bytes(png):
    """An icon file holding one 32x32 PNG image."""
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", 32, 32, 0, 0, 1, 32, len(png), 6 + 16)
    return header + entry + png


IMAGES = {
    "wps_icon.png": wps_icon,
    "scan_icon.png": scan_icon,
    "over_the_air_logo.png": over_the_air_logo,
    "orvane_logo.png": orvane_logo,
    "s2web_logo.png": s2web_logo,
    "gpio_icon.png": gpio_icon,
    "serial_setting_icon.png": serial_setting_icon,
    "user_information_icon.png": user_information_icon,
}


def main():
    root = pathlib.Path(__file__).resolve().parents[1]
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else root / "src/web/resources/images"
    out.mkdir(parents=True, exist_ok=True)
    for name, draw in IMAGES.items():
        (out / name).write_bytes(draw().png())
    (out / "favicon.ico").write_bytes(ico_bytes(favicon_png().png()))


if __name__ == "__main__":
    main()
