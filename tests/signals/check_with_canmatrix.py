#!/usr/bin/python3
"""Decodes the test databases' frames with Tarvik's codec (signals_probe) and
with Debian's python3-canmatrix, and compares message names, signal names,
physical values (to 1e-9 relative) and value-table texts. Frames Tarvik
encodes must decode in canmatrix to the values that were set.

    check_with_canmatrix.py PROBE DBC_DIR [TARVIK_CLI]

With TARVIK_CLI, the same frames also go through `tarvik-cli decode --json`
and `tarvik-cli convert --database` (read back with Python's csv module), and
must equal canmatrix's decoding too.

canmatrix's own limits kept in mind: it refuses frames whose length is not
the message's, so only full frames are compared here.
"""
import csv
import json
import math
import os
import random
import subprocess
import sys
import tempfile

import canmatrix
import canmatrix.formats

PROBE, DBC_DIR = sys.argv[1], sys.argv[2]
CLI = sys.argv[3] if len(sys.argv) > 3 else None
ENCODING = {"cp1252.dbc": "cp1252"}
FILES = sorted(f for f in os.listdir(DBC_DIR) if f.endswith(".dbc"))

failures = []
cells = [0]


def fail(text):
    failures.append(text)
    print("FAIL", text)


def load(name):
    return canmatrix.formats.loadp_flat(
        os.path.join(DBC_DIR, name), dbcImportEncoding=ENCODING.get(name, "utf-8")
    )


def canmatrix_decode(db, can_id, extended, data):
    aid = canmatrix.ArbitrationId(can_id, extended=extended)
    frame = db.frame_by_id(aid)
    if frame is None and db.contains_j1939 and extended:
        frame = db.frame_by_pgn(aid.pgn)
    if frame is None:
        return None, {}, {}
    values, labels = {}, {}
    for name, decoded in frame.decode(bytes(data)).items():
        values[name] = float(decoded.phys_value)
        named = decoded.named_value
        if isinstance(named, str):
            labels[name] = named
    return frame.name, values, labels


def close(ours, theirs):
    # JSON has no NaN or infinity: Tarvik writes null for them.
    if ours is None:
        return not math.isfinite(theirs)
    return math.isclose(ours, theirs, rel_tol=1e-9, abs_tol=1e-12)


def probe_decode(name, frames):
    text = "".join(
        "%s#%s\n" % (("%08X" if ext else "%03X") % fid, bytes(data).hex().upper())
        for fid, ext, data in frames
    )
    out = subprocess.run(
        [PROBE, "decode", os.path.join(DBC_DIR, name)],
        input=text.encode(),
        capture_output=True,
        check=True,
    ).stdout.decode("utf-8")
    return [json.loads(line) for line in out.splitlines()]


def frames_for(db, rng):
    """Every message with random bytes, plus J1939 frames from other sources."""
    frames = []
    for frame in db.frames:
        fid, ext = frame.arbitration_id.id, frame.arbitration_id.extended
        for _ in range(200):
            frames.append((fid, ext, [rng.randrange(256) for _ in range(frame.size)]))
        # Small bytes reach the multiplexors' lower values.
        for _ in range(100):
            frames.append((fid, ext, [rng.randrange(8) for _ in range(frame.size)]))
        frames.append((fid, ext, [0] * frame.size))
        frames.append((fid, ext, [255] * frame.size))
        if frame.is_j1939:
            for _ in range(20):
                other = (fid & 0x03FFFF00) | rng.randrange(256) | (rng.randrange(8) << 26)
                if (fid >> 16) & 0xFF < 240:
                    other = (other & ~0xFF00) | (rng.randrange(256) << 8)
                frames.append((other, True, [rng.randrange(256) for _ in range(frame.size)]))
    return frames


def cli_decode(name, frames, work):
    """tarvik-cli decode --json of the frames as candump log lines, and the
    rows of tarvik-cli convert --database of the same file."""
    log = os.path.join(work, "frames.log")
    with open(log, "w") as f:
        for i, (fid, ext, data) in enumerate(frames):
            f.write(
                "(%d.%06d) can0 %s#%s\n"
                % (
                    1 + i // 1000000,
                    i % 1000000,
                    ("%08X" if ext else "%03X") % fid,
                    bytes(data).hex().upper(),
                )
            )
    db_path = os.path.join(DBC_DIR, name)
    out = subprocess.run(
        [CLI, "decode", db_path, log, "--json"], capture_output=True, check=True
    ).stdout.decode("utf-8")
    table = os.path.join(work, "signals.csv")
    subprocess.run(
        [CLI, "convert", log, table, "--database", db_path], capture_output=True, check=True
    )
    with open(table, newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
    return [json.loads(line) for line in out.splitlines()], rows


def compare_rows(name, frames, rows, db):
    if len(rows) != len(frames):
        fail("%s: convert wrote %d rows for %d frames" % (name, len(rows), len(frames)))
        return
    counts = {}
    for frame in db.frames:
        for signal in frame.signals:
            counts[signal.name] = counts.get(signal.name, 0) + 1
    for (fid, ext, data), row in zip(frames, rows):
        where = "%s convert %X#%s" % (name, fid, bytes(data).hex())
        message, values, _ = canmatrix_decode(db, fid, ext, data)
        if (row["message"] or None) != message:
            fail("%s: message %r, canmatrix %r" % (where, row["message"], message))
            continue
        if row["id"] != ("%08X" if ext else "%03X") % fid:
            fail("%s: id %r" % (where, row["id"]))
        for signal, value in values.items():
            column = signal if counts[signal] == 1 else message + "." + signal
            cell = row.get(column)
            if cell is None:
                fail("%s: no column %s" % (where, column))
                continue
            if cell == "" and math.isfinite(value):
                fail("%s: %s empty, canmatrix %r" % (where, column, value))
            cells[0] += 1
            if cell != "" and not close(float(cell), value):
                fail("%s: %s = %s, canmatrix %r" % (where, column, cell, value))


def compare_decoding(name, rng, work):
    db = load(name)
    frames = frames_for(db, rng)
    ours = probe_decode(name, frames)
    if CLI is not None:
        by_cli, rows = cli_decode(name, frames, work)
        if [{k: v for k, v in o.items() if k != "t"} for o in by_cli] != ours:
            fail("%s: tarvik-cli decode --json differs from the codec's own" % name)
        compare_rows(name, frames, rows, db)
    if len(ours) != len(frames):
        fail("%s: %d frames in, %d lines out" % (name, len(frames), len(ours)))
        return 0
    for (fid, ext, data), got in zip(frames, ours):
        where = "%s %X#%s" % (name, fid, bytes(data).hex())
        message, values, labels = canmatrix_decode(db, fid, ext, data)
        if got["message"] != message:
            fail("%s: message %r, canmatrix %r" % (where, got["message"], message))
            continue
        if set(got["signals"]) != set(values):
            fail("%s: signals %s, canmatrix %s" % (where, sorted(got["signals"]), sorted(values)))
            continue
        for signal, value in values.items():
            if not close(got["signals"][signal], value):
                fail("%s: %s = %r, canmatrix %r" % (where, signal, got["signals"][signal], value))
        if got["labels"] != labels:
            fail("%s: labels %s, canmatrix %s" % (where, got["labels"], labels))
    return len(frames)


# Values set by name; what canmatrix reads back must be them.
ENCODED = [
    (
        "byte_orders.dbc",
        "Layout",
        {
            "LittleOdd": 1445,
            "LittleSigned": -3.5,
            "BigOdd": 6844,
            "BigSigned": 9.25,
            "OneBit": 1,
            "BigTail": 45,
        },
    ),
    ("byte_orders.dbc", "WideBig", {"WholeBig": -9223372036854775000}),
    ("floats.dbc", "Measurements", {"Temperature": 21.5, "Pressure": -6.0}),
    ("floats.dbc", "Precise", {"Position": -1234.5678}),
    ("floats.dbc", "BigFloat", {"Flow": 0.75}),
    ("multiplex.dbc", "Diagnostics", {"Voltage": 1.234, "Current": -12.5, "Always": 7}),
    ("multiplex.dbc", "Diagnostics", {"Counter": 200, "Status": "Fault"}),
    ("multiplex_extended.dbc", "Service", {"Humidity": 55, "Tail": 3}),
    ("multiplex_extended.dbc", "Service", {"Temperature": -40}),
    ("multiplex_extended.dbc", "Service", {"Level": 99.9}),
    ("choices.dbc", "DoorState", {"Lock": "Double locked", "Window": "Moving"}),
    ("j1939.dbc", "EEC1", {"EngineSpeed": 1234.5, "TorqueMode": 5}),
    ("comments_attributes.dbc", "ClimateStatus", {"Fan": 7}),
    ("cp1252.dbc", "Cooling", {"Temperature": -12, "Fan": "Stufe 1 \u2013 leise"}),
]


def compare_encoding():
    for name, message, values in ENCODED:
        args = [PROBE, "encode", os.path.join(DBC_DIR, name), message]
        args += ["%s=%s" % (k, v) for k, v in values.items()]
        run = subprocess.run(args, capture_output=True)
        if run.returncode != 0:
            fail("%s %s: encoding failed: %s" % (name, message, run.stderr.decode()))
            continue
        data = bytes.fromhex(run.stdout.decode().strip())
        db = load(name)
        frame = db.frame_by_name(message)
        decoded = frame.decode(data)
        for signal, want in values.items():
            if signal not in decoded:
                fail("%s %s: canmatrix does not see %s in %s" % (name, message, signal, data.hex()))
                continue
            got = decoded[signal]
            if isinstance(want, str):
                if got.named_value != want:
                    fail(
                        "%s %s: %s reads %r, set %r"
                        % (name, message, signal, got.named_value, want)
                    )
            elif not close(float(got.phys_value), want):
                fail("%s %s: %s reads %r, set %r" % (name, message, signal, got.phys_value, want))


rng = random.Random(22)
total = 0
with tempfile.TemporaryDirectory() as work:
    for name in FILES:
        total += compare_decoding(name, rng, work)
compare_encoding()
print(
    "%d frames of %d files compared, %d encodings, %d cells of convert's tables; %d failures"
    % (total, len(FILES), len(ENCODED), cells[0], len(failures))
)
sys.exit(1 if failures else 0)
