#!/usr/bin/env python3
"""Turns an xwd dump of a 24/32-bit true-colour screen into a PNG (no
imaging library needed): xwd2png.py IN.xwd OUT.png"""
import struct, sys, zlib

data = open(sys.argv[1], 'rb').read()
h = struct.unpack('>25I', data[:100])
header_size, width, height = h[0], h[4], h[5]
byte_order, bits_per_pixel, bytes_per_line, ncolors = h[7], h[11], h[12], h[19]
if bits_per_pixel not in (24, 32):
    sys.exit('xwd2png: only 24 or 32 bits per pixel')
step = bits_per_pixel // 8
red_mask, green_mask, blue_mask = h[14], h[15], h[16]
pixels = data[header_size + 12 * ncolors:]

def shift(mask):
    s = 0
    while mask and not mask & 1:
        mask >>= 1
        s += 1
    return s

rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)
fmt = '<' if byte_order == 0 else '>'
rows = []
for y in range(height):
    line = pixels[y * bytes_per_line:y * bytes_per_line + step * width]
    if step == 4:
        values = struct.unpack(fmt + '%dI' % width, line)
    else:
        order = 'little' if byte_order == 0 else 'big'
        values = [int.from_bytes(line[i:i + 3], order) for i in range(0, len(line), 3)]
    row = bytearray(b'\0')
    for v in values:
        row += bytes(((v & red_mask) >> rs, (v & green_mask) >> gs, (v & blue_mask) >> bs))
    rows.append(bytes(row))

def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff)

png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0))
png += chunk(b'IDAT', zlib.compress(b''.join(rows), 6)) + chunk(b'IEND', b'')
open(sys.argv[2], 'wb').write(png)
