#!/usr/bin/env python3
"""Reads the plot's exports with Python alone: the PNG chunk by chunk (CRCs
by zlib.crc32, pixels inflated by zlib and unfiltered here) and as `file`
names it, the CSV with the csv module as a table of numbers.

    check_exports.py PROBE DIR
"""
import csv
import shutil
import struct
import subprocess
import sys
import zlib


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def check_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("no PNG signature")
    at, chunks, idat = 8, [], b""
    while at < len(data):
        (length,) = struct.unpack(">I", data[at : at + 4])
        kind = data[at + 4 : at + 8]
        body = data[at + 8 : at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length : at + 12 + length])
        if zlib.crc32(kind + body) != crc:
            fail(f"CRC of {kind!r}")
        chunks.append(kind)
        if kind == b"IHDR":
            width, height, depth, colour, method, filters, interlace = struct.unpack(
                ">IIBBBBB", body
            )
            if (depth, colour, method, filters, interlace) != (8, 2, 0, 0, 0):
                fail(f"IHDR {body!r}")
        if kind == b"IDAT":
            idat += body
        at += 12 + length
    if chunks[0] != b"IHDR" or chunks[-1] != b"IEND":
        fail(f"chunks {chunks}")
    raw = zlib.decompress(idat)
    stride = width * 3 + 1
    if len(raw) != stride * height:
        fail(f"{len(raw)} bytes inflated for {width} x {height}")
    for y in range(height):
        row = raw[y * stride : (y + 1) * stride]
        if row[0] != 1:
            fail(f"row {y} filter {row[0]}")
        pixels = bytearray(row[1:])
        for i in range(3, len(pixels)):
            pixels[i] = (pixels[i] + pixels[i - 3]) & 0xFF
        for x in range(width):
            want = ((x * 2) & 0xFF, (y * 8) & 0xFF, (x + y) & 0xFF)
            if tuple(pixels[x * 3 : x * 3 + 3]) != want:
                fail(f"pixel {x},{y}: {tuple(pixels[x * 3:x * 3 + 3])} not {want}")
    if shutil.which("file"):
        said = subprocess.run(["file", path], capture_output=True, text=True).stdout
        if f"PNG image data, {width} x {height}, 8-bit/color RGB" not in said:
            fail(f"file says {said.strip()}")
        print(said.strip())


def check_csv(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    if rows[0] != ["time", "Engine.Speed", "Temp", "Body.Speed"]:
        fail(f"header {rows[0]}")
    body = rows[1:]
    # 300 Engine frames and 100 Body frames, each a row of its own.
    if len(body) != 400:
        fail(f"{len(body)} rows")
    last = -1.0
    for n, row in enumerate(body):
        if len(row) != 4:
            fail(f"row {n}: {row}")
        t = float(row[0])
        if t < last:
            fail(f"row {n}: time goes back")
        last = t
        values = [float(cell) if cell else None for cell in row[1:]]
        engine = values[0] is not None
        if engine != (values[1] is not None) or engine == (values[2] is not None):
            fail(f"row {n}: {row}")
        frame = round(t / 0.02)
        if engine and (values[0] != frame * 1.5 or values[1] != frame % 50 - 25):
            fail(f"row {n}: {row}")
        if not engine and values[2] != frame % 256:
            fail(f"row {n}: {row}")
    print(f"plot.csv: {len(body)} rows read back")


def main():
    probe, folder = sys.argv[1], sys.argv[2]
    subprocess.run([probe, folder], check=True)
    check_png(folder + "/plot.png")
    check_csv(folder + "/plot.csv")
    print("OK")


main()
