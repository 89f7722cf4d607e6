#!/usr/bin/env python3
"""Draws packaging/tovik.ico (the Windows programs' icon) and packaging/tovik.png (the Linux
window's) from the shapes of packaging/tovik.svg. Usage: make-icon.py [OUTPUT_FOLDER]

The icon is kept in the repository, so that building needs no image tools; run this again after
changing the picture. It knows only what tovik.svg uses: one rounded rectangle with a stroke, one
polygon and circles, all filled with plain colours, drawn with 4 x 4 samples a pixel.
"""
import re
import struct
import sys
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SVG = (ROOT / "packaging" / "tovik.svg").read_text()


def colour(text):
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def attrs(tag):
    return dict(re.findall(r'([\w-]+)="([^"]*)"', tag))


shapes = []  # (test(x, y) -> bool, rgb), drawn in order
for tag in re.findall(r"<(rect|path|circle)\b([^>]*)/>", SVG):
    kind, a = tag[0], attrs(tag[1])
    if kind == "rect":
        x, y, w, h, r = (float(a[k]) for k in ("x", "y", "width", "height", "rx"))
        sw = float(a.get("stroke-width", "0")) / 2

        def inside(px, py, x=x, y=y, w=w, h=h, r=r, grow=0.0):
            x0, y0, x1, y1, rr = x - grow, y - grow, x + w + grow, y + h + grow, r + grow
            cx = min(max(px, x0 + rr), x1 - rr)
            cy = min(max(py, y0 + rr), y1 - rr)
            return x0 <= px <= x1 and y0 <= py <= y1 and (px - cx) ** 2 + (py - cy) ** 2 <= rr * rr

        if "stroke" in a:
            shapes.append((lambda px, py, f=inside, g=sw: f(px, py, grow=g), colour(a["stroke"])))
            shapes.append((lambda px, py, f=inside, g=sw: f(px, py, grow=-g), colour(a["fill"])))
        else:
            shapes.append((inside, colour(a["fill"])))
    elif kind == "path":
        points = [(float(p), float(q)) for p, q in re.findall(r"[ML]\s*([\d.]+)\s+([\d.]+)", a["d"])]

        def inside(px, py, pts=points):
            hit = False
            for (x0, y0), (x1, y1) in zip(pts, pts[1:] + pts[:1]):
                if (y0 > py) != (y1 > py) and px < x0 + (py - y0) * (x1 - x0) / (y1 - y0):
                    hit = not hit
            return hit

        shapes.append((inside, colour(a["fill"])))
    else:
        cx, cy, r = (float(a[k]) for k in ("cx", "cy", "r"))
        shapes.append((lambda px, py, cx=cx, cy=cy, r=r: (px - cx) ** 2 + (py - cy) ** 2 <= r * r,
                       colour(a["fill"])))


def pixels(size):
    """Rows from the top, each pixel (r, g, b, alpha)."""
    scale = 64.0 / size
    rows = []
    for row in range(size):
        line = []
        for col in range(size):
            total, covered = [0, 0, 0], 0
            for sy in range(4):
                for sx in range(4):
                    px, py = (col + (sx + 0.5) / 4) * scale, (row + (sy + 0.5) / 4) * scale
                    rgb = None
                    for test, fill in shapes:
                        if test(px, py):
                            rgb = fill
                    if rgb:
                        covered += 1
                        total = [t + c for t, c in zip(total, rgb)]
            alpha = covered * 255 // 16
            r, g, b = (t // covered if covered else 0 for t in total)
            line.append((r, g, b, alpha))
        rows.append(line)
    return rows


def image(size):
    """A 32-bit bottom-up DIB with its AND mask, as an icon directory entry holds it."""
    rows = [b"".join(bytes((b, g, r, a)) for r, g, b, a in line) for line in reversed(pixels(size))]
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    mask = bytes(((size + 31) // 32) * 4 * size)
    return header + b"".join(rows) + mask


def png(size):
    """An 8-bit RGBA PNG, for the Linux window's icon."""
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in line) for line in pixels(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


sizes = (16, 32, 48)
images = [image(s) for s in sizes]
out = struct.pack("<HHH", 0, 1, len(sizes))
offset = 6 + 16 * len(sizes)
for size, data in zip(sizes, images):
    out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
out += b"".join(images)
folder = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "packaging"
for name, data in (("tovik.ico", out), ("tovik.png", png(64))):
    (folder / name).write_bytes(data)
    print(f"wrote {folder / name} ({len(data)} bytes)")
