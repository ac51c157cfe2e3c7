"""Writes the seed corpus of the table fuzzer: the arrays of a few real zones
in the byte form that fuzz/table_fuzzer.cpp reads.

Run from the repository root: python fuzz/make_table_corpus.py
"""

from __future__ import annotations

import struct
from pathlib import Path

from vantrel.horavik import _common

ZONES = (
    "America/New_York",
    "Europe/Dublin",
    "Europe/London",
    "Australia/Lord_Howe",
    "Pacific/Apia",
    "Africa/Casablanca",
    "Asia/Kolkata",
    "UTC",
)
# The names the fuzzer knows, in its order; others read as the last.
NAMES = ("EST", "EDT", "GMT", "BST", "BDST", "IST", "CET", "CEST", "CEMT", "WET")
NAMES += ("WEST", "WEMT", "+03", "MSK", "T", "")
OUT = Path(__file__).parent / "corpus" / "table"
START = -(1 << 34)  # the fuzzer's time before the first transition


def encode(path: Path) -> bytes:
    with path.open("rb") as f:
        indices, times, offsets, dst_flags, names, _ = _common.load_data(f)
    n, m = min(len(times), 63), min(len(offsets), 15)
    out = bytearray([n, m])
    previous = START
    for when, index in zip(times[:n], indices[:n], strict=True):
        step = when - previous - 1
        if 0 <= step < 400 * 86400:
            out += bytes([0]) + struct.pack("<I", step)
        else:
            out += bytes([255]) + struct.pack("<q", when)
        out.append(min(index, 255))
        previous = when
    for offset, dst in zip(offsets[:m], dst_flags[:m], strict=True):
        out += bytes([0]) + struct.pack("<i", offset) + bytes([int(bool(dst))])
    for name in names[:m]:
        out.append(NAMES.index(name) if name in NAMES else len(NAMES) - 1)
    # The standard offset before the first transition is the first type's;
    # none is known after the last.
    out += bytes([1, 0, 0]) + struct.pack("<i", offsets[0])
    return bytes(out)


def main() -> None:
    OUT.mkdir(parents=True, exist_ok=True)
    for key in ZONES:
        data = encode(Path("/usr/share/zoneinfo", key))
        (OUT / key.replace("/", "_")).write_bytes(data)


if __name__ == "__main__":
    main()
