#!/usr/bin/env python3
"""Turns an xwd screenshot (24 or 32 bits per pixel, ZPixmap) into a PNG,
so the chain test needs no image toolkit."""
import struct, sys, zlib

data = open(sys.argv[1], 'rb').read()
header = struct.unpack('>25I', data[:100])
header_size, fmt, depth, width, height = header[0], header[2], header[3], header[4], header[5]
byte_order, bpp, bytes_per_line, ncolors = header[7], header[11], header[12], header[19]
if fmt != 2 or bpp not in (24, 32):
    sys.exit('xwd2png: only 24 or 32 bit ZPixmap images')
pixels = data[header_size + ncolors * 12:]
step = bpp // 8
rows = []
for y in range(height):
    line = pixels[y * bytes_per_line:y * bytes_per_line + width * step]
    out = bytearray(b'\0')
    for x in range(0, width * step, step):
        px = line[x:x + step]
        b, g, r = (px[0], px[1], px[2]) if byte_order == 0 else (px[-1], px[-2], px[-3])
        out += bytes((r, g, b))
    rows.append(bytes(out))

def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff)

png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0))
png += chunk(b'IDAT', zlib.compress(b''.join(rows), 6)) + chunk(b'IEND', b'')
open(sys.argv[2], 'wb').write(png)
