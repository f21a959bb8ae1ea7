#!/usr/bin/env python3
"""Draws sample-page.png: a page of 3000 x 1200 pixels (600 per inch) with
two lines of dot-matrix print made from the glyphs of sample.dmb, each dot
on the database's pitch, as a needle printer leaves them."""
import os, struct, zlib

here = os.path.dirname(os.path.abspath(__file__))
LINES = ["HELLO WORLD", "  1234-4321"]
LEFT, TOP, WIDTH, HEIGHT = 400, 300, 3000, 1200

def database(path):
    glyphs, header, lines = {}, {}, open(path).read().split("\n")
    i = 1
    while lines[i]:
        k, v = lines[i].split("=", 1); header[k] = v; i += 1
    i += 1
    while i < len(lines) and lines[i] == "CHARACTER":
        i += 1; info = {}
        while lines[i]:
            k, v = lines[i].split("=", 1); info[k] = v; i += 1
        i += 1; rows = []
        while i < len(lines) and lines[i]:
            rows.append(lines[i]); i += 1
        i += 1
        glyphs[chr(int(info["value"][:4], 16))] = (int(info.get("margin_top", 0)), rows)
    return float(header["xpixel"]), float(header["ypixel"]), glyphs

xp, yp, glyphs = database(os.path.join(here, "sample.dmb"))
pixels = [bytearray(b"\xff" * WIDTH) for _ in range(HEIGHT)]
for l, text in enumerate(LINES):
    for cell, ch in enumerate(text):
        if ch == " ":
            continue
        top, rows = glyphs[ch]
        for r, row in enumerate(rows):
            for d, dot in enumerate(row):
                if dot != "*":
                    continue
                n = l * 9 + top + r
                x = LEFT + round((cell * 7 + d) * xp)
                y0, y1 = TOP + round(n * yp), TOP + round((n + 1) * yp)
                for y in range(y0, y1):
                    pixels[y][x:x + int(xp * 0.7)] = b"\x00" * int(xp * 0.7)

raw = b"".join(b"\x00" + bytes(row) for row in pixels)
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 0, 0, 0, 0))
       + chunk(b"pHYs", struct.pack(">IIB", 23622, 23622, 1))
       + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
open(os.path.join(here, "sample-page.png"), "wb").write(png)
