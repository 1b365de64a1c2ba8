#!/usr/bin/python3
"""Draws the Mediora client's built-in pictures (browser arrows and close marks, toolbar
strips, the interstitial close button, the promo slider's tabs, backgrounds and logos, the
overlay banner) and writes them as Base64 text into mm_resource_images.cpp.

    make_resource_images.py OUT_SOURCE

Run by hand when a picture changes; the output is checked in. Standard library only: the
PNG and baseline JPEG writers are below.
"""
import base64
import math
import struct
import sys
import zlib

# ---------------------------------------------------------------------------------------
# Drawing: a canvas of RGBA floats (0..1), shapes sampled 4x4 per pixel for smooth edges.


class Canvas:
    def __init__(self, width, height, color=(0, 0, 0, 0)):
        self.width = width
        self.height = height
        self.pixels = [list(color) for _ in range(width * height)]

    def blend(self, x, y, color, coverage):
        if coverage <= 0 or not (0 <= x < self.width and 0 <= y < self.height):
            return
        r, g, b, a = color
        a *= coverage
        p = self.pixels[y * self.width + x]
        out_a = a + p[3] * (1 - a)
        if out_a > 0:
            for i, c in enumerate((r, g, b)):
                p[i] = (c * a + p[i] * p[3] * (1 - a)) / out_a
        p[3] = out_a

    def fill(self, inside, color, box=None):
        """Fills the points (x, y) for which inside(x, y) holds."""
        x0, y0, x1, y1 = box or (0, 0, self.width, self.height)
        samples = [(i + 0.5) / 4 for i in range(4)]
        for y in range(max(0, int(y0)), min(self.height, int(math.ceil(y1)))):
            for x in range(max(0, int(x0)), min(self.width, int(math.ceil(x1)))):
                hits = sum(1 for sy in samples for sx in samples if inside(x + sx, y + sy))
                self.blend(x, y, color, hits / 16)

    def gradient(self, top, bottom):
        for y in range(self.height):
            t = y / max(1, self.height - 1)
            color = [top[i] + (bottom[i] - top[i]) * t for i in range(4)]
            for x in range(self.width):
                self.pixels[y * self.width + x] = list(color)

    def polygon(self, points, color):
        def inside(px, py):
            hit = False
            j = len(points) - 1
            for i in range(len(points)):
                xi, yi = points[i]
                xj, yj = points[j]
                if (yi > py) != (yj > py) and px < (xj - xi) * (py - yi) / (yj - yi) + xi:
                    hit = not hit
                j = i
            return hit

        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        self.fill(inside, color, (min(xs), min(ys), max(xs) + 1, max(ys) + 1))

    def circle(self, cx, cy, radius, color):
        self.fill(lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2, color,
                  (cx - radius, cy - radius, cx + radius + 1, cy + radius + 1))

    def line(self, x0, y0, x1, y1, width, color):
        dx, dy = x1 - x0, y1 - y0
        length = math.hypot(dx, dy)
        nx, ny = -dy / length * width / 2, dx / length * width / 2
        self.polygon([(x0 + nx, y0 + ny), (x1 + nx, y1 + ny), (x1 - nx, y1 - ny), (x0 - nx, y0 - ny)],
                     color)

    def rounded_rect(self, x0, y0, x1, y1, radius, color):
        def inside(x, y):
            if not (x0 <= x <= x1 and y0 <= y <= y1):
                return False
            cx = min(max(x, x0 + radius), x1 - radius)
            cy = min(max(y, y0 + radius), y1 - radius)
            return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2

        self.fill(inside, color, (x0, y0, x1 + 1, y1 + 1))

    def text(self, x, y, words, scale, color, vertical=False):
        """Writes capitals in a 5x7 pixel font, left to right or top to bottom."""
        for ch in words:
            glyph = FONT[ch]
            for row, bits in enumerate(glyph):
                for col, bit in enumerate(bits):
                    if bit == "#":
                        self.fill(lambda px, py: True, color,
                                  (x + col * scale, y + row * scale,
                                   x + (col + 1) * scale, y + (row + 1) * scale))
            if vertical:
                y += 9 * scale
            else:
                x += 6 * scale


FONT = {
    " ": ["....."] * 7,
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "B": ["####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."],
    "D": ["####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."],
    "E": ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    "I": [".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."],
    "K": ["#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"],
    "L": ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
    "M": ["#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"],
    "O": [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "P": ["####.", "#...#", "#...#", "####.", "#....", "#....", "#...."],
    "R": ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    "S": [".####", "#....", "#....", ".###.", "....#", "....#", "####."],
    "Y": ["#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."],
}

WHITE = (1, 1, 1, 1)
GREY = (0.6, 0.6, 0.6, 0.55)
DARK = (0.1, 0.1, 0.12, 0.85)

# ---------------------------------------------------------------------------------------
# The pictures


def arrow(width, height, pointing_left, color):
    c = Canvas(width, height)
    mid = height / 2
    if pointing_left:
        c.polygon([(width * 0.2, mid), (width * 0.8, height * 0.15), (width * 0.8, height * 0.85)],
                  color)
    else:
        c.polygon([(width * 0.8, mid), (width * 0.2, height * 0.15), (width * 0.2, height * 0.85)],
                  color)
    return c


def close_mark(size):
    c = Canvas(size, size)
    m = size * 0.22
    c.line(m, m, size - m, size - m, size * 0.14, WHITE)
    c.line(size - m, m, m, size - m, size * 0.14, WHITE)
    return c


def toolbar_slice(height):
    c = Canvas(1, height)
    c.gradient((0.42, 0.45, 0.5, 1), (0.16, 0.17, 0.2, 1))
    return c


def close_button():
    c = Canvas(52, 52)
    c.circle(26, 26, 24, WHITE)
    c.circle(26, 26, 21, (0, 0, 0, 1))
    c.line(17, 17, 35, 35, 4.5, WHITE)
    c.line(35, 17, 17, 35, 4.5, WHITE)
    return c


def tab(width, height, word):
    c = Canvas(width, height)
    c.rounded_rect(0, 0, width - 1, height - 1, 8, DARK)
    scale = 3
    text_height = (9 * len(word) - 2) * scale
    c.text((width - 5 * scale) / 2, (height - text_height) / 2, word, scale, WHITE, vertical=True)
    return c


def overlay():
    c = Canvas(499, 41)
    c.rounded_rect(0, 0, 498, 40, 6, (0, 0, 0, 0.6))
    c.text(18, 10, "ADS BY MEDIORA", 3, WHITE)
    c.circle(470, 20.5, 10, (0.95, 0.55, 0.1, 1))
    return c


def background(top, bottom, stripe):
    c = Canvas(480, 106)
    c.gradient(top, bottom)
    for k in range(-106, 480, 40):
        c.polygon([(k, 106), (k + 106, 0), (k + 118, 0), (k + 12, 106)], stripe)
    return c


def logo(color):
    c = Canvas(125, 48)
    c.rounded_rect(0, 0, 124, 47, 10, color)
    c.text(10, 7, "ML", 5, WHITE)
    c.circle(100, 24, 12, WHITE)
    c.circle(100, 24, 7, color)
    return c


PICTURES = [
    ("back.png", lambda: arrow(20, 20, True, WHITE)),
    ("back_iPad.png", lambda: arrow(17, 20, True, WHITE)),
    ("back_disabled.png", lambda: arrow(20, 20, True, GREY)),
    ("back_disabled_iPad.png", lambda: arrow(17, 20, True, GREY)),
    ("forward.png", lambda: arrow(20, 20, False, WHITE)),
    ("forward_iPad.png", lambda: arrow(17, 20, False, WHITE)),
    ("forward_disabled.png", lambda: arrow(20, 20, False, GREY)),
    ("forward_disabled_iPad.png", lambda: arrow(17, 20, False, GREY)),
    ("close.png", lambda: close_mark(20)),
    ("close_iPad.png", lambda: close_mark(19)),
    ("toolbar_slice.png", lambda: toolbar_slice(30)),
    ("toolbar_slice_iPad.png", lambda: toolbar_slice(49)),
    ("closebtn.png", close_button),
    ("More.png", lambda: tab(36, 110, "MORE")),
    ("Skip.png", lambda: tab(36, 130, "SKIP")),
    ("AdsByMedioraOverlay.png", overlay),
    ("bg_a.jpg", lambda: background((0.1, 0.25, 0.55, 1), (0.02, 0.08, 0.2, 1),
                                    (1, 1, 1, 0.06))),
    ("bg_b.jpg", lambda: background((0.55, 0.15, 0.1, 1), (0.2, 0.03, 0.02, 1),
                                    (1, 0.9, 0.8, 0.07))),
    ("bg_c.jpg", lambda: background((0.12, 0.45, 0.2, 1), (0.03, 0.15, 0.06, 1),
                                    (0.9, 1, 0.9, 0.06))),
    ("ml_logo_a.png", lambda: logo((0.1, 0.35, 0.75, 1))),
    ("ml_logo_b.png", lambda: logo((0.9, 0.45, 0.08, 1))),
]

# ---------------------------------------------------------------------------------------
# PNG: 8-bit RGBA, no filter, one zlib stream.


def png(canvas):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    rows = bytearray()
    for y in range(canvas.height):
        rows.append(0)
        for x in range(canvas.width):
            rows.extend(round(min(1, max(0, v)) * 255) for v in canvas.pixels[y * canvas.width + x])
    header = struct.pack(">IIBBBBB", canvas.width, canvas.height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


# ---------------------------------------------------------------------------------------
# JPEG: baseline, three components without subsampling, the example tables of the JPEG
# standard (written into the file, so encoder and decoder agree by construction).

ZIGZAG = sorted(range(64), key=lambda i: (i // 8 + i % 8,
                                          (i % 8) if (i // 8 + i % 8) % 2 == 0 else (i // 8)))

LUMA_Q = [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55,
          14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62,
          18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
          49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99]
CHROMA_Q = [17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
            24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99] + [99] * 32

DC_LUMA = ([0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0], list(range(12)))
DC_CHROMA = ([0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0], list(range(12)))
AC_LUMA = ([0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d], [
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
    0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
    0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
    0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa])
AC_CHROMA = ([0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77], [
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
    0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
    0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
    0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa])


def huffman_codes(table):
    counts, symbols = table
    assert sum(counts) == len(symbols)
    codes, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(counts[length - 1]):
            codes[symbols[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return codes


class BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.bits = 0

    def put(self, value, length):
        for i in range(length - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1)
            self.bits += 1
            if self.bits == 8:
                self.out.append(self.acc)
                if self.acc == 0xFF:
                    self.out.append(0)
                self.acc = 0
                self.bits = 0

    def finish(self):
        while self.bits:
            self.put(1, 1)
        return bytes(self.out)


COS = [[math.cos((2 * x + 1) * u * math.pi / 16) for x in range(8)] for u in range(8)]
SCALE = [math.sqrt(0.5) if u == 0 else 1.0 for u in range(8)]


def fdct(block):
    rows = [[SCALE[u] / 2 * sum(block[y * 8 + x] * COS[u][x] for x in range(8)) for u in range(8)]
            for y in range(8)]
    return [SCALE[v] / 2 * sum(rows[y][u] * COS[v][y] for y in range(8))
            for v in range(8) for u in range(8)]


def magnitude(value):
    size = abs(value).bit_length()
    bits = value if value >= 0 else value + (1 << size) - 1
    return size, bits


def jpeg(canvas, quality=90):
    factor = 5000 / quality if quality < 50 else 200 - 2 * quality
    quant = [[max(1, min(255, (q * factor + 50) // 100)) for q in table]
             for table in (LUMA_Q, CHROMA_Q)]
    dc = [huffman_codes(DC_LUMA), huffman_codes(DC_CHROMA)]
    ac = [huffman_codes(AC_LUMA), huffman_codes(AC_CHROMA)]

    w, h = canvas.width, canvas.height
    planes = [[], [], []]
    for y in range(h):
        for x in range(w):
            r, g, b, _ = (v * 255 for v in canvas.pixels[y * w + x])
            planes[0].append(0.299 * r + 0.587 * g + 0.114 * b)
            planes[1].append(-0.168736 * r - 0.331264 * g + 0.5 * b + 128)
            planes[2].append(0.5 * r - 0.418688 * g - 0.081312 * b + 128)

    writer = BitWriter()
    previous = [0, 0, 0]
    for by in range(0, h, 8):
        for bx in range(0, w, 8):
            for comp in range(3):
                table = 0 if comp == 0 else 1
                block = [planes[comp][min(h - 1, by + y) * w + min(w - 1, bx + x)] - 128
                         for y in range(8) for x in range(8)]
                coefficients = fdct(block)
                q = [round(coefficients[i] / quant[table][i]) for i in range(64)]
                zz = [q[i] for i in ZIGZAG]
                diff = zz[0] - previous[comp]
                previous[comp] = zz[0]
                size, bits = magnitude(diff)
                writer.put(*dc[table][size])
                writer.put(bits, size)
                run = 0
                for value in zz[1:]:
                    if value == 0:
                        run += 1
                        continue
                    while run > 15:
                        writer.put(*ac[table][0xF0])
                        run -= 16
                    size, bits = magnitude(value)
                    writer.put(*ac[table][(run << 4) | size])
                    writer.put(bits, size)
                    run = 0
                if run:
                    writer.put(*ac[table][0x00])
    data = writer.finish()

    def segment(marker, body):
        return struct.pack(">HH", marker, len(body) + 2) + body

    out = b"\xff\xd8"
    out += segment(0xFFE0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00")
    for i, table in enumerate(quant):
        out += segment(0xFFDB, bytes([i]) + bytes(table[k] for k in ZIGZAG))
    out += segment(0xFFC0, struct.pack(">BHHB", 8, h, w, 3) +
                   bytes([1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1]))
    for kind, table in ((0x00, DC_LUMA), (0x10, AC_LUMA), (0x01, DC_CHROMA), (0x11, AC_CHROMA)):
        out += segment(0xFFC4, bytes([kind] + table[0] + table[1]))
    out += segment(0xFFDA, bytes([3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0]))
    return out + data + b"\xff\xd9"


# ---------------------------------------------------------------------------------------
# The source file


def constant_name(file_name):
    stem, extension = file_name.rsplit(".", 1)
    words = stem.replace("_", " ").split()
    return "k" + "".join(word[0].upper() + word[1:] for word in words) + extension.capitalize()


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    lines = [
        "// The built-in pictures of the Mediora client as Base64 text, one constant per file.",
        "// Generated by make_resource_images.py, which draws them; do not edit.",
        '#include "ads/mediora/mm_resource_images.h"',
        "",
        "namespace ads::mediora {",
        "namespace {",
        "",
    ]
    names = []
    for file_name, draw in PICTURES:
        canvas = draw()
        data = jpeg(canvas) if file_name.endswith(".jpg") else png(canvas)
        text = base64.b64encode(data).decode()
        name = constant_name(file_name)
        names.append((file_name, name))
        lines.append(f"constexpr std::string_view {name} =")
        pieces = [text[i:i + 96] for i in range(0, len(text), 96)]
        for i, piece in enumerate(pieces):
            lines.append(f'    "{piece}"' + (";" if i == len(pieces) - 1 else ""))
        lines.append("")
    lines += ["}  // namespace", "",
              f"const std::array<ResourceImage, {len(names)}> kResourceImages = {{{{"]
    for file_name, name in names:
        lines.append(f'    {{"{file_name}", {name}}},')
    lines += ["}};", "", "}  // namespace ads::mediora", ""]
    with open(sys.argv[1], "w", encoding="ascii") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
