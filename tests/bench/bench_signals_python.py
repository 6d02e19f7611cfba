#!/usr/bin/python3
"""python3-canmatrix on the same database and frames as tarvik_bench_signals:
loading the database, and decoding the first N frames of the log: the message
by canmatrix's frame_by_id, else (29-bit) the first J1939 message of the same
parameter group, then Frame.decode and every signal's physical value.
CanMatrix.decode itself cannot be used here: its search by group fails on the
database's 11-bit messages (J1939needsExtendedIdetifier).

    bench_signals_python.py DB LOG N
"""
import sys
import time

import canmatrix
import canmatrix.formats

db_path, log_path, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
t0 = time.perf_counter()
db = canmatrix.formats.loadp_flat(db_path, dbcImportEncoding="utf-8")
load_ms = (time.perf_counter() - t0) * 1000
signal_count = sum(len(f.signals) for f in db.frames)
print("canmatrix %s load: %d signals: %.1f ms" % (canmatrix.__version__, signal_count, load_ms))

frames = []
with open(log_path) as log:
    for line in log:
        if len(frames) >= count:
            break
        word = line.split()[2]
        ident, data = word.split("#")
        frames.append(
            (canmatrix.ArbitrationId(int(ident, 16), extended=len(ident) == 8), bytes.fromhex(data))
        )

j1939 = [f for f in db.frames if f.is_j1939]


def find(aid):
    frame = db.frame_by_id(aid)
    if frame is None and aid.extended:
        for f in j1939:
            if f.arbitration_id.pgn == aid.pgn:
                return f
    return frame


signals = 0
t0 = time.perf_counter()
for aid, data in frames:
    frame = find(aid)
    if frame is None:
        continue
    decoded = frame.decode(data)
    for value in decoded.values():
        value.phys_value
    signals += len(decoded)
seconds = time.perf_counter() - t0
print(
    "canmatrix decode: %d frames, %d signals: %.3f M signals/s"
    % (len(frames), signals, signals / seconds / 1e6)
)
