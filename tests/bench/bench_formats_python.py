"""python-can 4.1's CanutilsLogWriter and ASCWriter on the frames of
bench_formats.cpp (the same rule, frame i), timed per line written.

    bench_formats_python.py N OUT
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


def rate(writer_class, messages, path):
    writer = writer_class(path)
    start = time.perf_counter()
    for msg in messages:
        writer.on_message_received(msg)
    writer.stop()
    return len(messages) / (time.perf_counter() - start)


def main():
    count, path = int(sys.argv[1]), sys.argv[2]
    messages = frames(count)
    print("python-can CanutilsLogWriter: %d lines, %.0f lines/s" % (count, rate(can.CanutilsLogWriter, messages, path)))
    print("python-can ASCWriter:         %d lines, %.0f lines/s" % (count, rate(can.ASCWriter, messages, path)))


if __name__ == "__main__":
    main()
