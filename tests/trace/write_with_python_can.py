"""Writes a fixed set of messages with python-can's own writers, for the
replay tests: read back by Tarvik and replayed, they must give exactly these
frames.

    write_with_python_can.py log FILE   can.CanutilsLogWriter
    write_with_python_can.py asc FILE   can.ASCWriter
    write_with_python_can.py blf FILE   can.BLFWriter: these, sent ones, an error
                                        frame and enough more frames that some
                                        are cut across two of its containers
"""
import sys
import time

import can

MESSAGES = [
    can.Message(
        timestamp=1703254800.000100, arbitration_id=0x1FE, is_extended_id=False, data=[1, 2]
    ),
    can.Message(
        timestamp=1703254800.001100,
        arbitration_id=0x18FEF100,
        is_extended_id=True,
        data=[0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88],
    ),
    can.Message(
        timestamp=1703254800.002100,
        arbitration_id=0x321,
        is_extended_id=False,
        is_remote_frame=True,
        dlc=4,
    ),
    can.Message(timestamp=1703254800.003100, arbitration_id=0x7FF, is_extended_id=False, data=[]),
    can.Message(
        timestamp=1703254800.004100,
        arbitration_id=0x1FFFFFFF,
        is_extended_id=True,
        data=[0xDE, 0xAD],
    ),
    can.Message(
        timestamp=1703254800.005100, arbitration_id=0x000, is_extended_id=False, data=[0xFF]
    ),
]


def blf_messages():
    messages = list(MESSAGES)
    messages.append(can.Message(timestamp=1703254800.006100, is_error_frame=True, dlc=0, data=[]))
    messages.append(
        can.Message(
            timestamp=1703254800.007100, arbitration_id=0x55, is_rx=False, data=[0x55], channel=1
        )
    )
    for i in range(6000):
        messages.append(
            can.Message(
                timestamp=1703254801 + i * 0.000217,
                arbitration_id=i % 0x800,
                data=bytes([i % 256] * (i % 9)),
            )
        )
    return messages


def write(kind, path):
    if kind == "blf":
        writer = can.BLFWriter(path)
        for msg in blf_messages():
            writer.on_message_received(msg)
        writer.stop()
        return
    writer = can.CanutilsLogWriter(path) if kind == "log" else can.ASCWriter(path)
    for msg in MESSAGES:
        writer.on_message_received(msg)
    writer.stop()


def main():
    kind, path = sys.argv[1], sys.argv[2]
    # python-can 4.1 cuts its .asc header's microseconds to three digits with
    # str.replace, which deletes the same digits wherever else they stand
    # ("date Tue Dec 22 10:14:40.401401 PM 2026" -> "... 10:14:40. PM 2026"),
    # and then cannot read its own file. Such a file tests nobody's reader:
    # it is written again, at another moment.
    for _ in range(50):
        write(kind, path)
        if kind != "asc":
            return
        try:
            list(can.ASCReader(path))
            return
        except ValueError:
            time.sleep(0.0013)
    sys.exit("python-can kept writing a .asc header it cannot read")


if __name__ == "__main__":
    main()
