#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into tests/fuzz/corpus/<target>/.

The targets read their inputs with FuzzedDataProvider, which takes byte runs
from the front and numbers from the back; Input below builds both ends.
Run it again after changing an input layout; the fuzzer grows the rest.
"""
import hashlib
import pathlib
import struct
import zlib

CORPUS = pathlib.Path(__file__).resolve().parent / "corpus"


class Input:
    def __init__(self):
        self.front = bytearray()
        self.back = bytearray()  # in the order the target consumes them

    def number(self, value, low, high):
        span = high - low
        raw = value - low
        width = 0
        while width < 8 and (span >> (8 * width)) > 0:
            width += 1
        for i in reversed(range(width)):
            self.back.append((raw >> (8 * i)) & 0xFF)
        return self

    def flag(self, value):
        self.back.append(1 if value else 0)
        return self

    def bytes(self, data):
        self.front += bytes(data)
        return self

    def text(self, data):
        # ConsumeRandomLengthString: a backslash is doubled; "\" and another
        # byte end the string.
        self.front += bytes(data).replace(b"\\", b"\\\\") + b"\\e"
        return self

    def done(self):
        return bytes(self.front) + bytes(reversed(self.back))


def write(target, seeds):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.glob("seed-*"):
        old.unlink()
    for data in seeds:
        name = "seed-" + hashlib.sha1(data).hexdigest()[:16]
        (folder / name).write_bytes(data)


def frame(command, payload, spoil=False):
    check = command ^ len(payload)
    for b in payload:
        check ^= b
    if spoil:
        check ^= 1
    return bytes([0xFA, 0xF5, command, len(payload)] + list(payload) + [check, 0xAF, 0x5F])


def hex_seeds():
    texts = [
        "7FF",
        "7ff",
        "  1a2",
        "0x100",
        "+A",
        "12 34",
        "12G4",
        "G12",
        "",
        "-",
        "-1",
        "FFFFFFFFA",
        "11 22 33",
        "AABBCC",
        "1 22 33",
        "1 2 3",
        "abc",
        "0x12, 0x34",
        "11-22-33-44-55-66-77-88",
        "0" * 49,
        "\t-0X7fF",
    ]
    seeds = [bytes([0, 50]) + t.encode() for t in texts]
    seeds += [
        bytes([0, 4]) + b"1 2 3",
        bytes([0, 4]) + b"123",
        bytes([1, 50]) + b"12",
        bytes([0, 0xFE]) + b"",
        bytes([0, 0]) + b"",
    ]
    return seeds


def cmdline_seeds():
    lines = [
        "tarvik.exe /regserver",
        "tarvik.exe -x /UnregServer",
        "tarvik.exe -RegServer -UnregServer",
        "tarvik.exe -RegServer2 -Reg",
        '"C:\\my-tools\\tarvik.exe" -Simulate',
        "tarvik -simulate\t/REGSERVER",
        "/Simulate/UnregServer",
        "-",
    ]
    seeds = [line.encode() for line in lines]
    seeds.append(b"tarvik\x00-Simulate\x00/RegServer")
    return seeds


def profile_seeds():
    written = (
        b"[Global]\r\nLeft=-8\r\nTop=20\r\nWindowStyle=536870912\r\n[CAN]\r\nSpeed=8\r\n"
        b'Listening=1\r\nTag=7E0\r\nMask="7FF"\r\n2.0A=0\r\n'
    )
    damaged = b"\xef\xbb\xbf; note\n[can]\n  speed = 11 \n[CAN]\nTag\n=x\n[Global\nLeft=0x1F\x00zz"
    seeds = []
    # On the text: read Speed, then write Tag (name indexes into the target's list).
    seeds.append(
        Input()
        .flag(False)
        .text(written)
        .flag(True)
        .number(1, 0, 13)
        .flag(True)
        .number(5, 0, 13)
        .flag(True)
        .flag(True)
        .number(1, 0, 13)
        .flag(True)
        .number(7, 0, 13)
        .flag(False)
        .text(b"  '7E0' ")
        .done()
    )
    seeds.append(
        Input()
        .flag(False)
        .text(damaged)
        .flag(True)
        .number(1, 0, 13)
        .flag(True)
        .number(5, 0, 13)
        .flag(False)
        .text(b"-1")
        .done()
    )
    # Through the file: write Left, read it back, read Tag.
    seeds.append(
        Input()
        .flag(True)
        .text(written)
        .flag(True)
        .number(0, 0, 13)
        .flag(True)
        .number(2, 0, 13)
        .number(2, 0, 2)
        .number(-120, -(2**31), 2**31 - 1)
        .flag(True)
        .number(1, 0, 13)
        .flag(True)
        .number(7, 0, 13)
        .number(0, 0, 2)
        .number(20, 0, 40)
        .done()
    )
    seeds.append(
        Input()
        .flag(True)
        .text(b"dir")
        .flag(True)
        .number(1, 0, 13)
        .flag(True)
        .number(5, 0, 13)
        .number(2, 0, 2)
        .number(3, -(2**31), 2**31 - 1)
        .done()
    )
    seeds.append(
        Input()
        .flag(True)
        .text(b"")
        .flag(True)
        .number(0, 0, 13)
        .flag(True)
        .number(4, 0, 13)
        .number(2, 0, 2)
        .number(536870912, -(2**31), 2**31 - 1)
        .done()
    )
    return seeds


def receive_seeds():
    report = [0x00, 0x0E, 0x05, 0x09, 0x01, 0xF4, 0x3F, 0xC0, 0x00, 0x00, 0x02, 0x01, 0x02]
    wide = [0x00, 0x0E, 0x05, 0x09, 0x01, 0xF4, 0x00, 0x00, 0x0F, 0xF0, 0x12, 0x01, 0x02]

    def raw(i, data):
        return i.number(0, 0, 7).number(len(data), 1, 500).bytes(data)

    def fill(i, count, byte):
        return i.number(3, 0, 7).number(count, 1, 500).number(byte, 0, 255)

    seeds = []
    # Two reports in one chunk, garbage before them, an error report.
    i = Input()
    raw(i, bytes([0x12, 0x34]) + frame(11, report) + frame(12, report) + frame(13, []))
    seeds.append(i.done())
    # A frame split over chunks, then a false start and a frame behind it.
    i = Input()
    whole = frame(11, wide)
    raw(i, whole[:3])
    raw(i, whole[3:])
    raw(i, bytes([0xFA, 0xF5, 0x0B, 0x01, 0x00, 0x00]) + frame(13, [1, 2]))
    seeds.append(i.done())
    # A spoilt check byte, then good frames; a lone FA at the end.
    i = Input()
    raw(i, frame(11, report, spoil=True) + frame(5, [1]) + frame(14, []) + bytes([0xFA]))
    i.number(4, 0, 7).number(11, 0, 255).number(len(report), 0, 255).bytes(report).flag(False)
    seeds.append(i.done())
    # Up to the buffer's edge: 65,300 bytes of noise, then 500 more (the chunk
    # is cut, then the full buffer emptied), then a report into the emptied
    # buffer.
    i = Input()
    for _ in range(130):
        fill(i, 500, 0x00)
    fill(i, 300, 0x00)
    fill(i, 500, 0xFA)
    raw(i, frame(11, report))
    seeds.append(i.done())
    # An emptying between chunks and during a frame.
    i = Input()
    raw(i, frame(11, report)[:10])
    i.number(6, 0, 7)
    raw(i, frame(11, report))
    i.number(7, 0, 7)
    raw(i, frame(11, report) + frame(13, []))
    seeds.append(i.done())
    return seeds


def candump_seeds():
    return [
        b"(1703254800.123456) tarvik0 1FE#0102\n",
        b"(1.000001) can0 000001FE#0102030405060708 R\n(1.000002) can0 123#R3 T\n",
        b"(0.0) vcan0 20000080#0000000000000000\r\n(0.1) vcan0 7FF#11.22.33\n",
        b"(1.0) can0 1FE##10102\ngarbage\n\n(1.5) can0 1FE#010\n",
        b"\xef\xbb\xbf(1.0) can0 1FE#01\r\n(10000000000.0) can0 1FE#02\r\n",
    ]


def asc_seeds():
    return [
        b"date Fri Dec 22 02:20:00.123 pm 2023\nbase hex  timestamps absolute\n"
        b"internal events logged\nBegin Triggerblock Fri Dec 22 02:20:00.123 pm 2023\n"
        b"   0.000000 Start of measurement\n   0.000456 1  1FE             Rx   d 2 01 02\n"
        b"   0.001000 1  1FEx            Tx   r 3\n   0.002000 1  ErrorFrame\n"
        b"// 12 frames not written\nEnd TriggerBlock\n",
        b"date Dec 22 14:20:00 2023\nbase dec  timestamps relative\nno internal events logged\n"
        b"   1.000000 1  510             Rx   d 2 1 255  Length = 0 BitCount = 64 ID = 510\n"
        b"   0.500000 CAN 1 Status:chip status error active\n"
        b"   0.500000 CANFD   1 Rx        123    1 0 8  8 01 02 03 04 05 06 07 08\n",
        b"\xef\xbb\xbfbase hex  timestamps relative\r\n"
        + b"999999999999.000000 1  123             Rx   d 0\r\n" * 11
        + b"   0.001 CANFD   1 Tx      1FEx  Name   0 0 2  2 01 02   130000  130        0 0 0 0\n"
        b"   0.002 CANFD   1 Rx      123    0 0 8  0   130000  130       10 0 0 0 0 0\n",
    ]


def blf_object(obj_type, body, stamp, version=1):
    header = 32 if version == 1 else 40
    data = b"LOBJ" + struct.pack("<HHLL", header, version, header + len(body), obj_type)
    data += struct.pack("<LHHQ", 2, 0, 0, stamp) + (b"\0" * 8 if version == 2 else b"")
    data += body
    return data + b"\0" * (len(data) % 4)


def blf_container(objects, compressed):
    packed = zlib.compress(objects, 6) if compressed else objects
    data = b"LOBJ" + struct.pack("<HHLL", 16, 1, 32 + len(packed), 10)
    data += struct.pack("<H6xL4x", 2 if compressed else 0, len(objects)) + packed
    return data + b"\0" * (len(data) % 4)


def blf_seeds():
    header = b"LOGG" + struct.pack("<L", 144) + bytes(32)
    header += struct.pack("<8H8H", 2023, 12, 5, 22, 15, 20, 0, 123, 2023, 12, 5, 22, 15, 20, 1, 0)
    header += bytes(144 - len(header))
    can = lambda ch, flags, dlc, ident, data: struct.pack("<HBBL8s", ch, flags, dlc, ident, data)
    objects = (
        blf_object(1, can(1, 0, 2, 0x1FE, b"\1\2"), 1000)
        + blf_object(86, can(2, 0x81, 3, 0x80000123, b""), 2000000)
        + blf_object(73, bytes(32), 3000000)
        + blf_object(1, can(1, 0, 8, 0x7FF, b"ABCDEFGH"), 4000000, 2)
        + blf_object(100, struct.pack("<HBBLLBBB5x64s", 1, 0, 3, 0x10, 0, 0, 0, 3, b"abc"), 5000000)
        + blf_object(65, b"a text object...", 6000000)
    )
    return [
        header + blf_container(objects, True),
        header + blf_container(objects[:70], False) + blf_container(objects[70:], False),
        header + blf_container(objects, True)[:100],
    ]


if __name__ == "__main__":
    write("fuzz_candump_reader", candump_seeds())
    write("fuzz_asc_reader", asc_seeds())
    write("fuzz_blf_reader", blf_seeds())
    write("fuzz_hex", hex_seeds())
    write("fuzz_cmdline", cmdline_seeds())
    write("fuzz_profile", profile_seeds())
    write("fuzz_receive", receive_seeds())
