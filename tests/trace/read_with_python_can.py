"""Prints every message python-can reads from a trace file, one line each:

    <time> <id hex> <extended> <remote> <error> <rx> <dlc> <data hex or ->

    read_with_python_can.py log FILE     can.CanutilsLogReader
    read_with_python_can.py asc FILE     can.ASCReader, absolute times
    read_with_python_can.py ascrel FILE  can.ASCReader, times from the file's start
    read_with_python_can.py blf FILE     can.BLFReader

Used by the trace tests to check that what Tarvik writes is what python-can
reads; nothing of Tarvik's is imported.
"""
import sys

import can


def main():
    kind, path = sys.argv[1], sys.argv[2]
    if kind == "log":
        reader = can.CanutilsLogReader(path)
    elif kind == "asc":
        reader = can.ASCReader(path, relative_timestamp=False)
    elif kind == "blf":
        reader = can.BLFReader(path)
    else:
        reader = can.ASCReader(path)
    for msg in reader:
        data = msg.data.hex().upper() if msg.data else "-"
        if msg.is_error_frame or msg.is_remote_frame:
            data = "-"
        print(
            "%.6f %X %d %d %d %d %d %s"
            % (
                msg.timestamp,
                0 if msg.is_error_frame else msg.arbitration_id,
                0 if msg.is_error_frame else int(msg.is_extended_id),
                int(msg.is_remote_frame),
                int(msg.is_error_frame),
                int(msg.is_rx),
                0 if msg.is_error_frame else msg.dlc,
                data,
            )
        )


if __name__ == "__main__":
    main()
