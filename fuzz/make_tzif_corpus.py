"""Regenerate the seed corpus of the from_file fuzz harness.

The corpus in fuzz/corpus/tzif/ has three kinds of file, told apart by the
prefix of their names:

* ``sys-``: small files copied from the system zone database;
* ``slim-``: ``zic -b slim`` output, of a few real zones and of a few
  invented ones whose rules reach corners of the footer rule code;
* ``crafted-`` and ``reject-``: files written here byte by byte, to hold
  edge cases that real data rarely has.  ``crafted-`` files are valid and
  must load; ``reject-`` files must be refused with a ValueError.

``regress-`` files are inputs the fuzzer found; this script never touches
them.  Run it with the system's zic on PATH:

    python fuzz/make_tzif_corpus.py [--out DIR]

The TZif writer below is also what the harness (``fuzz/horavik_fuzz``) uses
to make random structured zones and to write times into its mutations.
"""

from __future__ import annotations

import argparse
import shutil
import struct
import subprocess
import sys
import tempfile
from collections.abc import Sequence
from dataclasses import dataclass
from pathlib import Path

CORPUS = Path(__file__).resolve().parent / "corpus" / "tzif"
ZONEINFO = Path("/usr/share/zoneinfo")
# Each file stays small: the mutator's cost grows with the input.
MAX_SIZE = 6 * 1024

INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1
INT64_MIN = -(2**63)
INT64_MAX = 2**63 - 1
# The core's bound on transition times: those beyond are clamped to it.
TIME_BOUND = 2**60


@dataclass(frozen=True)
class TimeType:
    utoff: int
    isdst: int
    abbr: str
    # Overrides the abbreviation index the writer would choose.
    abbr_index: int | None = None


@dataclass
class Zone:
    types: Sequence[TimeType]
    transitions: Sequence[tuple[int, int]] = ()
    # None writes a version 1 file, which has no footer.
    footer: bytes | None = b""
    version: int = 2
    leap_seconds: Sequence[tuple[int, int]] = ()
    isstd: Sequence[int] = ()
    isut: Sequence[int] = ()
    # Overrides the abbreviation characters the writer would build.
    chars: bytes | None = None
    # Overrides the version byte of each header (first, second).
    version_bytes: tuple[bytes, bytes] | None = None
    # Replaces the footer's closing newline.
    footer_end: bytes = b"\n"

    def to_bytes(self) -> bytes:
        return build_tzif(self)


def _abbreviation_table(types: Sequence[TimeType]) -> tuple[bytes, list[int]]:
    table = b""
    indices = []
    for tt in types:
        raw = tt.abbr.encode("latin-1") + b"\0"
        pos = table.find(raw)
        if pos < 0:
            pos = len(table)
            table += raw
        indices.append(pos if tt.abbr_index is None else tt.abbr_index)
    return table, indices


def pack_time(value: int, wide: bool) -> bytes:
    # Wraps values that do not fit, so that the extremes can be written raw.
    if wide:
        return struct.pack(">Q", value % 2**64)
    return struct.pack(">L", value % 2**32)


def _block(zone: Zone, wide: bool) -> tuple[bytes, bytes]:
    """The header counts and the data block of one of the two blocks."""

    def fits(t: int) -> bool:
        return wide or INT32_MIN <= t <= INT32_MAX

    transitions = [(t, i) for t, i in zone.transitions if fits(t)]
    leaps = [(t, c) for t, c in zone.leap_seconds if fits(t)]
    chars, indices = _abbreviation_table(zone.types)
    if zone.chars is not None:
        chars = zone.chars
    out = bytearray()
    for t, _ in transitions:
        out += pack_time(t, wide)
    out += bytes(i % 256 for _, i in transitions)
    for tt, index in zip(zone.types, indices, strict=True):
        out += struct.pack(">LBB", tt.utoff % 2**32, tt.isdst % 256, index % 256)
    out += chars
    for t, c in leaps:
        out += pack_time(t, wide) + struct.pack(">l", c)
    out += bytes(zone.isstd) + bytes(zone.isut)
    counts = struct.pack(
        ">6L",
        len(zone.isut),
        len(zone.isstd),
        len(leaps),
        len(transitions),
        len(zone.types),
        len(chars),
    )
    return counts, bytes(out)


def build_tzif(zone: Zone) -> bytes:
    """The whole file: header and 32-bit block, then for version 2 and later
    a second header, the 64-bit block and the footer."""
    if zone.version_bytes is not None:
        first, second = zone.version_bytes
    else:
        first = second = b"\0" if zone.version == 1 else str(zone.version).encode()
    counts, block = _block(zone, wide=False)
    out = b"TZif" + first + b"\0" * 15 + counts + block
    if zone.version == 1 and zone.version_bytes is None:
        return out
    counts, block = _block(zone, wide=True)
    out += b"TZif" + second + b"\0" * 15 + counts + block
    return out + b"\n" + (zone.footer or b"") + zone.footer_end


# ---------------------------------------------------------------- crafted

LMT = TimeType(-17762, 0, "LMT")
EST = TimeType(-18000, 0, "EST")
EDT = TimeType(-14400, 1, "EDT")
# US transitions of 2006 and 2007, UTC.
US_TRANSITIONS = [
    (1143961200, 1),
    (1162101600, 0),
    (1173596400, 1),
    (1194156000, 0),
]
US_FOOTER = b"EST5EDT,M3.2.0,M11.1.0"


def _us(**changes: object) -> Zone:
    zone = Zone(types=[EST, EDT], transitions=US_TRANSITIONS, footer=US_FOOTER)
    for name, value in changes.items():
        setattr(zone, name, value)
    return zone


def _many_types() -> Zone:
    # Every type index a byte can hold; the transitions lie before 1901 so
    # that the 32-bit block stays small.
    types = [TimeType((k - 128) * 600, k % 3 == 1, f"T{k % 7}") for k in range(256)]
    start = -(2**40)
    transitions = [(start + k * 86400 * 40, (k * 37) % 256) for k in range(256)]
    return Zone(types=types, transitions=transitions, footer=b"<+05>-5")


def crafted_zones() -> dict[str, Zone]:
    utc = TimeType(0, 0, "UTC")
    cet = TimeType(3600, 0, "CET")
    cest = TimeType(7200, 1, "CEST")
    south_std = TimeType(-10800, 0, "-03")
    south_dst = TimeType(-7200, 1, "-02")
    ist = TimeType(3600, 0, "IST")
    gmt_winter = TimeType(0, 1, "GMT")
    year1 = -62135596800
    year9999_end = 253402300799
    return {
        # Loadable.
        "crafted-footer-only-utc": Zone(types=[utc], footer=b"UTC0"),
        "crafted-footer-only-dst": Zone(types=[EST], footer=US_FOOTER),
        "crafted-v1-no-footer": _us(footer=None, version=1),
        "crafted-v1-single-type": Zone(types=[cet], footer=None, version=1),
        "crafted-v1-last-dst": Zone(
            types=[EST, EDT], transitions=US_TRANSITIONS[:3], footer=None, version=1
        ),
        "crafted-v2-empty-footer": _us(footer=b""),
        "crafted-v2-empty-footer-last-dst": Zone(
            types=[EST, EDT], transitions=US_TRANSITIONS[:3], footer=b""
        ),
        "crafted-v3-footer": _us(version=3),
        "crafted-v4-leap-seconds": _us(
            version=4,
            leap_seconds=[(78796800, 1), (94694401, 2), (1483228826, 27)],
            isstd=[0, 1],
            isut=[0, 1],
        ),
        "crafted-one-transition": Zone(
            types=[TimeType(3208, 0, "LMT"), cet],
            transitions=[(-2422054408, 1)],
            footer=b"CET-1",
        ),
        "crafted-transitions-at-bounds": Zone(
            types=[LMT, EST],
            transitions=[(-TIME_BOUND, 1), (0, 0), (TIME_BOUND, 1)],
            footer=b"EST5",
        ),
        # Any 64-bit time is valid; the core clamps those past its bound.
        "crafted-transition-at-int64-min": _us(transitions=[(INT64_MIN, 1)]),
        "crafted-transition-at-int64-max": _us(transitions=[(INT64_MAX, 1)]),
        "crafted-transition-past-bound": _us(transitions=[(TIME_BOUND + 1, 1)]),
        "crafted-transitions-at-year-limits": Zone(
            types=[LMT, EST, EDT],
            transitions=[(year1, 1), (year1 + 3600, 2), (year9999_end - 86400, 1)],
            footer=US_FOOTER,
        ),
        "crafted-many-types": _many_types(),
        "crafted-dst-across-year-end": Zone(
            types=[south_std, south_dst],
            transitions=[(1191121200, 1), (1203822000, 0)],
            footer=b"<-03>3<-02>,M10.1.0/0,M2.3.0/0",
        ),
        "crafted-all-year-dst": _us(footer=b"EST5EDT,0/0,J365/25"),
        "crafted-negative-dst-footer": Zone(
            types=[ist, gmt_winter],
            transitions=[(1193533200, 1), (1206838800, 0)],
            footer=b"IST-1GMT0,M10.5.0,M3.5.0/1",
        ),
        "crafted-julian-footer": Zone(
            types=[TimeType(10800, 0, "+03"), TimeType(14400, 1, "+04")],
            transitions=[(1000000000, 1)],
            footer=b"<+03>-3<+04>,J60/2,J300/2",
        ),
        "crafted-zero-based-footer": Zone(
            types=[TimeType(10800, 0, "+03"), TimeType(14400, 1, "+04")],
            footer=b"<+03>-3<+04>,59/2,365/-2",
        ),
        "crafted-rule-times-extreme": _us(
            footer=b"EST5EDT,M1.1.0/-99:59:59,M12.5.6/99:59:59"
        ),
        "crafted-big-offset-footer": Zone(
            types=[TimeType(-89999, 0, "-2459")], footer=b"<-2459>24:59:59"
        ),
        "crafted-rule-times-of-a-week": _us(
            footer=b"EST5EDT,M3.2.0/-167,M11.1.0/167:59:59", version=3
        ),
        # Later versions only add to the format: read as version 4.
        "crafted-version-5": _us(version_bytes=(b"5", b"5")),
        "crafted-bytes-after-footer": _us(footer_end=b"\nfor a later version\n"),
        "crafted-isut-with-isstd": Zone(
            types=[utc], footer=b"UTC0", isstd=[1], isut=[1]
        ),
        "crafted-abbr-last-nul": Zone(
            types=[TimeType(0, 0, "", abbr_index=7), cet],
            transitions=[(0, 1)],
            chars=b"LMT\0CET\0",
            footer=b"CET-1",
        ),
        "crafted-abbr-shared-suffix": Zone(
            types=[TimeType(-18000, 0, "EST", abbr_index=1), EDT],
            transitions=US_TRANSITIONS,
            chars=b"XEST\0EDT\0",
            footer=US_FOOTER,
        ),
        "crafted-rule-breaks-last": Zone(
            types=[utc, TimeType(3600, 0, "ONE")],
            transitions=[(1700000000, 1)],
            footer=b"UTC0",
        ),
        "crafted-fall-back-at-last": Zone(
            types=[cest, cet],
            transitions=[(1698541200, 1)],
            footer=b"CET-1CEST,M3.5.0,M10.5.0/3",
        ),
        "crafted-utoff-extremes": Zone(
            types=[
                TimeType(INT32_MAX, 0, "MAX"),
                TimeType(INT32_MIN, 1, "MIN"),
                utc,
            ],
            transitions=[(0, 1), (86400, 0), (2 * 86400, 2)],
            footer=b"",
        ),
        "crafted-dst-same-offset": Zone(
            types=[cet, TimeType(3600, 1, "CEDT")],
            transitions=[(1000000000, 1), (1010000000, 0)],
            footer=b"",
        ),
        "crafted-first-type-dst": Zone(
            types=[cest, cet],
            transitions=[(0, 1), (15000000, 0), (30000000, 1)],
            footer=b"CET-1CEST,M3.5.0,M10.5.0/3",
        ),
        "crafted-all-types-dst": Zone(
            types=[cest, TimeType(10800, 1, "MSD")],
            transitions=[(0, 1), (15000000, 0)],
            footer=b"",
        ),
        # Refused by the reader or the table builder.
        "reject-unknown-version": _us(version_bytes=(b"x", b"x")),
        "reject-version-mismatch": _us(version_bytes=(b"2", b"3")),
        "reject-no-footer-newline": _us(footer_end=b""),
        "reject-abbr-index-past-end": Zone(
            types=[TimeType(0, 0, "", abbr_index=8), cet],
            chars=b"LMT\0CET\0",
            footer=b"CET-1",
        ),
        "reject-abbr-no-nul": Zone(types=[utc], chars=b"UTC", footer=b"UTC0"),
        "reject-abbr-not-ascii": Zone(types=[TimeType(0, 0, "\xe9T")], footer=b"UTC0"),
        "reject-isdst-2": Zone(types=[TimeType(0, 2, "UTC")], footer=b"UTC0"),
        "reject-type-index-out-of-range": _us(transitions=[(0, 1), (100, 2)]),
        "reject-transitions-not-ascending": _us(transitions=[(100, 1), (100, 0)]),
        "reject-footer-missing-rule": _us(footer=b"EST5EDT,M3.2.0"),
        "reject-footer-extraneous": _us(footer=b"EST5EDT,M3.2.0,M11.1.0x"),
        "reject-footer-bad-month": _us(footer=b"EST5EDT,M13.2.0,M11.1.0"),
        "reject-isstdcnt-mismatch": _us(isstd=[0]),
        "reject-isstd-2": Zone(types=[utc], footer=b"UTC0", isstd=[2], isut=[0]),
        "reject-isut-without-isstd": Zone(types=[utc], footer=b"UTC0", isut=[1]),
        "reject-footer-nul": _us(footer=b"EST5EDT,M3.2.0,M11.1.0\0"),
        "reject-footer-minutes-60": _us(footer=b"EST5:60EDT,M3.2.0,M11.1.0"),
        "reject-footer-rule-time-168": _us(footer=b"EST5EDT,M3.2.0/168,M11.1.0"),
        "reject-quoted-empty-abbr": Zone(types=[utc], footer=b"<>0<>-1,J1,J2"),
    }


def _patched(data: bytes, offset: int, value: bytes) -> bytes:
    return data[:offset] + value + data[offset + len(value) :]


def raw_rejects() -> dict[str, bytes]:
    """Files no Zone describes: broken headers and counts."""
    good = _us().to_bytes()
    # typecnt and charcnt of the first header sit at 36 and 40.
    return {
        "reject-truncated-header": good[:30],
        "reject-truncated-block": good[: len(good) // 2],
        "reject-typecnt-zero": _patched(
            Zone(types=[TimeType(0, 0, "UTC")], footer=None, version=1).to_bytes(),
            36,
            b"\0\0\0\0",
        ),
        "reject-charcnt-zero": Zone(
            types=[TimeType(0, 0, "")], chars=b"", footer=b"UTC0"
        ).to_bytes(),
        "reject-not-tzif": b"TZjf" + good[4:],
        "reject-empty": b"",
        "reject-huge-counts": _patched(good, 20, b"\xff\xff\xff\xff" * 6),
    }


# -------------------------------------------------------------- system data

SYSTEM_ZONES = [
    "UTC",
    "Etc/GMT-14",
    "Etc/GMT+12",
    "Factory",
    "America/New_York",
    "Europe/Dublin",
    "Europe/Lisbon",
    "Australia/Lord_Howe",
    "Australia/Eucla",
    "Pacific/Apia",
    "Pacific/Chatham",
    "Pacific/Kiritimati",
    "Pacific/Marquesas",
    "Pacific/Norfolk",
    "Asia/Kolkata",
    "Asia/Kathmandu",
    "Asia/Tehran",
    "Asia/Gaza",
    "Asia/Jerusalem",
    "Africa/Casablanca",
    "Africa/Windhoek",
    "America/Sao_Paulo",
    "America/Santiago",
    "America/St_Johns",
    "America/Nuuk",
    "America/Scoresbysund",
    "Antarctica/Troll",
    "right/UTC",
    "right/Asia/Kolkata",
]

# Zones compiled slim from the system's tzdata.zi.
SLIM_ZONES = [
    "America/New_York",
    "Europe/Dublin",
    "Australia/Lord_Howe",
    "Pacific/Apia",
    "Africa/Casablanca",
    "Antarctica/Troll",
    "America/Sao_Paulo",
]

# Invented zones, compiled slim: a US-style zone, negative DST, DST over the
# turn of the year, and rule times past midnight.
TEST_SOURCE = """\
Rule	TestUS	2007	max	-	Mar	Sun>=8	2:00	1:00	D
Rule	TestUS	2007	max	-	Nov	Sun>=1	2:00	0	S
Zone	Test/Slim	-5:00	TestUS	E%sT

Rule	TestNeg	1971	max	-	Oct	lastSun	2:00u	-1:00	GMT
Rule	TestNeg	1972	max	-	Mar	lastSun	1:00u	0	IST
Zone	Test/NegSave	0:00	-	GMT	1971 Oct 31 2:00u
			1:00	TestNeg	%s

Rule	TestSouth	2000	max	-	Oct	Sun>=1	0:00	1:00	-
Rule	TestSouth	2001	max	-	Feb	Sun>=15	0:00	0	-
Zone	Test/South	-3:00	TestSouth	-03/-02

Rule	TestLate	2010	max	-	Mar	lastSat	24:00	1:00	-
Rule	TestLate	2010	max	-	Oct	lastSat	25:00	0	-
Zone	Test/Late	2:00	TestLate	+02/+03
"""
TEST_ZONES = ["Test/Slim", "Test/NegSave", "Test/South", "Test/Late"]


def _file_name(prefix: str, key: str) -> str:
    return f"{prefix}-{key.replace('/', '_')}.tzif"


def _write(out: Path, name: str, data: bytes) -> None:
    if len(data) > MAX_SIZE:
        raise SystemExit(f"{name}: {len(data)} bytes, over the {MAX_SIZE} limit")
    (out / name).write_bytes(data)


def system_files(out: Path) -> None:
    for key in SYSTEM_ZONES:
        _write(out, _file_name("sys", key), (ZONEINFO / key).read_bytes())


def slim_files(out: Path) -> None:
    zic = shutil.which("zic")
    if zic is None:
        raise SystemExit("zic is not on PATH")
    with tempfile.TemporaryDirectory() as tmp:
        build = Path(tmp)
        source = build / "test.zi"
        source.write_text(TEST_SOURCE)
        for src in (ZONEINFO / "tzdata.zi", source):
            subprocess.run(
                [zic, "-b", "slim", "-d", str(build / "out"), str(src)], check=True
            )
        # A range-limited build starts with a "-00" placeholder type.
        subprocess.run(
            [
                zic,
                "-b",
                "slim",
                "-r",
                "@1000000000/@2000000000",
                "-d",
                str(build / "range"),
                str(ZONEINFO / "tzdata.zi"),
            ],
            check=True,
        )
        for key in SLIM_ZONES + TEST_ZONES:
            _write(out, _file_name("slim", key), (build / "out" / key).read_bytes())
        _write(
            out,
            _file_name("slim-range", "America/New_York"),
            (build / "range" / "America" / "New_York").read_bytes(),
        )


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", type=Path, default=CORPUS)
    args = parser.parse_args(argv)
    out: Path = args.out
    out.mkdir(parents=True, exist_ok=True)
    for old in out.glob("*.tzif"):
        if not old.name.startswith("regress-"):
            old.unlink()
    system_files(out)
    slim_files(out)
    for name, zone in crafted_zones().items():
        _write(out, f"{name}.tzif", zone.to_bytes())
    for name, data in raw_rejects().items():
        _write(out, f"{name}.tzif", data)
    files = sorted(out.glob("*.tzif"))
    total = sum(f.stat().st_size for f in files)
    print(f"{len(files)} files, {total} bytes in {out}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
