"""python-can 4.1's writers and readers on the frames of bench_formats.cpp
(the same rule, frame i), one measurement a run, so that
scripts/bench-formats.sh can interleave them with Tarvik's on the same CPU.

    bench_formats_python.py log-writer|asc-writer|blf-writer N OUT
    bench_formats_python.py log-reader|asc-reader|blf-reader IN

A writer is timed from its first message to stop(); a reader from opening
the file to its last message (file and parse). Each prints one line,
"WHAT: N lines, R lines/s".
"""
import sys
import time

import can


def frames(count):
    out = []
    for i in range(count):
        extended = i % 4 == 3
        length = i % 9
        out.append(
            can.Message(
                timestamp=1703254800.0 + i * 47e-6,
                arbitration_id=(i * 977) % 0x20000000 if extended else (i * 7) % 0x800,
                is_extended_id=extended,
                data=[(i + b * 31) & 0xFF for b in range(length)],
            )
        )
    return out


def write(writer_class, messages, path):
    writer = writer_class(path)
    start = time.perf_counter()
    for msg in messages:
        writer.on_message_received(msg)
    writer.stop()
    return len(messages), time.perf_counter() - start


def read(reader_class, path):
    start = time.perf_counter()
    lines = 0
    for _ in reader_class(path):
        lines += 1
    return lines, time.perf_counter() - start


def main():
    what = sys.argv[1]
    writers = {
        "log-writer": can.CanutilsLogWriter,
        "asc-writer": can.ASCWriter,
        "blf-writer": can.BLFWriter,
    }
    readers = {
        "log-reader": can.CanutilsLogReader,
        "asc-reader": can.ASCReader,
        "blf-reader": can.BLFReader,
    }
    if what in writers:
        lines, seconds = write(writers[what], frames(int(sys.argv[2])), sys.argv[3])
    elif what in readers:
        lines, seconds = read(readers[what], sys.argv[2])
    else:
        sys.exit(
            "usage: bench_formats_python.py log-writer|asc-writer|blf-writer N OUT |"
            " log-reader|asc-reader|blf-reader IN"
        )
    print("python-can %s: %d lines, %.0f lines/s" % (what, lines, lines / seconds))


if __name__ == "__main__":
    main()
