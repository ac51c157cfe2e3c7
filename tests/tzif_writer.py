"""A small TZif writer, so that each test builds exactly the zone it needs.

A zone is described by its local time types, its transitions (UTC instant and
type index) and an optional footer TZ string.  The output is a complete TZif
file of the chosen version: for version 2 and later a legacy 32-bit block
(holding the transitions that fit in 32 bits) followed by the 64-bit block and
the footer.
"""

from __future__ import annotations

import io
import struct
from collections.abc import Sequence
from dataclasses import dataclass


@dataclass(frozen=True)
class TimeType:
    utoff: int
    isdst: bool
    abbr: str


@dataclass
class Zone:
    types: Sequence[TimeType]
    transitions: Sequence[tuple[int, int]] = ()
    footer: bytes | str | None = b""
    version: int = 2
    leap_seconds: Sequence[tuple[int, int]] = ()
    isstd: Sequence[int] | None = None
    isut: Sequence[int] | None = None

    def to_bytes(self) -> bytes:
        return build_tzif(self)

    def file(self) -> io.BytesIO:
        return io.BytesIO(self.to_bytes())


def _abbreviation_table(types: Sequence[TimeType]) -> tuple[bytes, list[int]]:
    table = b""
    indices = []
    for tt in types:
        raw = tt.abbr.encode("ascii") + b"\0"
        pos = table.find(raw)
        if pos < 0:
            pos = len(table)
            table += raw
        indices.append(pos)
    return table, indices


def _data_block(zone: Zone, wide: bool) -> tuple[bytes, bytes]:
    """Return (header counts, data block) for the 32-bit or 64-bit block."""
    time_fmt = ">q" if wide else ">i"
    leap_fmt = ">qi" if wide else ">ii"
    transitions = list(zone.transitions)
    if not wide:
        transitions = [(t, i) for t, i in transitions if -(2**31) <= t < 2**31]
    leaps = list(zone.leap_seconds)
    if not wide:
        leaps = [(t, c) for t, c in leaps if -(2**31) <= t < 2**31]
    abbrs, abbr_index = _abbreviation_table(zone.types)
    isstd = list(zone.isstd or ())
    isut = list(zone.isut or ())
    counts = struct.pack(
        ">6l",
        len(isut),
        len(isstd),
        len(leaps),
        len(transitions),
        len(zone.types),
        len(abbrs),
    )
    out = bytearray()
    for t, _ in transitions:
        out += struct.pack(time_fmt, t)
    for _, i in transitions:
        out += struct.pack(">B", i)
    for tt, ai in zip(zone.types, abbr_index, strict=True):
        out += struct.pack(">lBB", tt.utoff, 1 if tt.isdst else 0, ai)
    out += abbrs
    for t, c in leaps:
        out += struct.pack(leap_fmt, t, c)
    out += bytes(isstd)
    out += bytes(isut)
    return counts, bytes(out)


def build_tzif(zone: Zone) -> bytes:
    version_byte = b"\0" if zone.version == 1 else str(zone.version).encode()
    counts, block = _data_block(zone, wide=False)
    out = b"TZif" + version_byte + b"\0" * 15 + counts + block
    if zone.version == 1:
        return out
    counts, block = _data_block(zone, wide=True)
    out += b"TZif" + version_byte + b"\0" * 15 + counts + block
    footer = zone.footer or b""
    if isinstance(footer, str):
        footer = footer.encode("ascii")
    return out + b"\n" + footer + b"\n"


def zone_bytes(
    types: Sequence[tuple[int, bool, str]],
    transitions: Sequence[tuple[int, int]] = (),
    footer: bytes | str | None = b"",
    version: int = 2,
) -> bytes:
    """Shorthand: types as (utoff, isdst, abbr) triples."""
    return build_tzif(
        Zone(
            types=[TimeType(*t) for t in types],
            transitions=transitions,
            footer=footer,
            version=version,
        )
    )


def zone_file(
    types: Sequence[tuple[int, bool, str]],
    transitions: Sequence[tuple[int, int]] = (),
    footer: bytes | str | None = b"",
    version: int = 2,
) -> io.BytesIO:
    return io.BytesIO(zone_bytes(types, transitions, footer, version))
