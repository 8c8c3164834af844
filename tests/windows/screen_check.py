#!/usr/bin/env python3
"""Checks a screenshot (xwd's X Window Dump, 24/32-bit TrueColor) of the show under wine.

  screen_check.py greeting SHOT.xwd GREY   the first greeting alone: HELLO WORLD !!! at row 24,
                                           column 34 of an 80 x 50 screen in GREY (hex RGB) on
                                           black, nothing else lit
  screen_check.py band SHOT.xwd            a screen of act 2's colour band: nearly every cell
                                           of rows 1-49 lit, in ten colours or more
  screen_check.py prompt SHOT.xwd          the size prompt of a console smaller than 80 x 50:
                                           four lines of grey text at the top, nothing below

Prints what is wrong and exits 1, or exits 0. The screen fills the picture (a console window's
inside, a window's picture); its cells are width / 80 by height / 50 pixels.
"""
import struct
import sys


def read_xwd(path):
    data = open(path, "rb").read()
    header = struct.unpack(">25I", data[:100])
    header_size, width, height = header[0], header[4], header[5]
    byte_order, bits_per_pixel, bytes_per_line, colours = header[7], header[11], header[12], header[19]
    if bits_per_pixel != 32:
        sys.exit(f"{path}: {bits_per_pixel} bits a pixel, not 32")
    start = header_size + colours * 12
    pixels = []
    for y in range(height):
        row = data[start + y * bytes_per_line:start + y * bytes_per_line + width * 4]
        values = struct.unpack(("<" if byte_order == 0 else ">") + f"{width}I", row)
        pixels.append([v & 0xFFFFFF for v in values])
    return width, height, pixels


def greeting(path, grey_hex):
    width, height, pixels = read_xwd(path)
    grey = int(grey_hex, 16)
    cell_w, cell_h = width / 80, height / 50
    left, right = 33 * cell_w, 48 * cell_w
    top, bottom = 23 * cell_h, 24 * cell_h
    ink = 0
    for y in range(height):
        for x in range(width):
            pixel = pixels[y][x]
            if pixel == 0:
                continue
            if left <= x < right and top <= y < bottom:
                r, g, b = pixel >> 16, pixel >> 8 & 0xFF, pixel & 0xFF
                # Ink, or the font's smoothing between ink and black: a grey no lighter.
                if r == g == b and pixel <= grey:
                    ink += pixel == grey
                    continue
            # wine's console draws the caret of a hidden cursor in the top left cell.
            if WINE_CARET and x < cell_w and y < cell_h:
                continue
            return f"pixel ({x}, {y}) is {pixel:06X}, not " + (
                "grey on black" if left <= x < right and top <= y < bottom else "black")
    if ink < 30:
        return f"only {ink} pixels of the greeting in {grey:06X}"
    return ""


def band(path):
    width, height, pixels = read_xwd(path)
    cell_w, cell_h = width // 80, height // 50
    lit, colours = 0, set()
    for row in range(49):
        for column in range(80):
            pixel = pixels[row * cell_h + cell_h // 2][column * cell_w + cell_w // 2]
            lit += pixel != 0
            colours.add(pixel)
    if lit <= 80 * 49 * 8 // 10 or len(colours) < 10:
        return f"{lit} of {80 * 49} cells lit in {len(colours)} colours: no colour band"
    return ""


def prompt(path):
    width, height, pixels = read_xwd(path)
    # Four lines of 16-pixel cells (wine's console font) at most, in a window of 25 rows or more.
    top = min(4 * 16, height // 4)
    text = 0
    for y in range(height):
        for x in range(width):
            pixel = pixels[y][x]
            if pixel == 0 or (WINE_CARET and x < 8 and y < 16):
                continue
            r, g, b = pixel >> 16, pixel >> 8 & 0xFF, pixel & 0xFF
            if y >= top or not r == g == b:
                return f"pixel ({x}, {y}) is {pixel:06X}: not the prompt's grey text at the top"
            text += 1
    if text < 200:
        return f"only {text} pixels of text: no prompt"
    return ""


WINE_CARET = False

if __name__ == "__main__":
    what = sys.argv[1]
    if what == "greeting":
        WINE_CARET = len(sys.argv) > 4 and sys.argv[4] == "console"
        problem = greeting(sys.argv[2], sys.argv[3])
    elif what == "band":
        problem = band(sys.argv[2])
    elif what == "prompt":
        WINE_CARET = True
        problem = prompt(sys.argv[2])
    else:
        sys.exit(f"unknown check {what}")
    if problem:
        print(problem)
        sys.exit(1)
