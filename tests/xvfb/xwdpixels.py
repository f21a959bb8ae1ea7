"""Reads the pixels of an xwd dump of a 24/32-bit true-colour screen, for
the Xvfb scripts that look for something on a window: import it, then
pixels(PATH) gives (width, height, rgb) where rgb(x, y) is an (r, g, b)
tuple."""
import struct


def pixels(path):
    data = open(path, 'rb').read()
    h = struct.unpack('>25I', data[:100])
    width, height, step, line = h[4], h[5], h[11] // 8, h[12]
    masks = h[14], h[15], h[16]
    body = data[h[0] + 12 * h[19]:]
    order = 'little' if h[7] == 0 else 'big'

    def part(v, mask):
        while mask and not mask & 1:
            mask >>= 1
            v >>= 1
        return v & mask

    def rgb(x, y):
        at = y * line + x * step
        v = int.from_bytes(body[at:at + step], order)
        return tuple(part(v, m) for m in masks)

    return width, height, rgb
