"""The TZif reader and the tzdata loader of vantrel.horavik._common."""

from __future__ import annotations

import io
import os
import struct
import sys
import time
from collections.abc import Callable, Iterator, Sequence
from pathlib import Path

import pytest
from seeded import cases
from tzif_writer import TimeType, Zone

from vantrel.horavik import _common

SYSTEM_ZONEINFO = Path("/usr/share/zoneinfo")
needs_system_zoneinfo = pytest.mark.skipif(
    not SYSTEM_ZONEINFO.is_dir(), reason="no system zone database"
)

# A minimal, independent reading of TZif headers: magic, version byte, 15
# reserved bytes, then isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt.
HEADER = struct.Struct(">4sc15x6L")
COUNT_NAMES = ("isutcnt", "isstdcnt", "leapcnt", "timecnt", "typecnt", "charcnt")


def header_at(data: bytes, offset: int) -> tuple[bytes, dict[str, int]]:
    _, version, *counts = HEADER.unpack_from(data, offset)
    return version, dict(zip(COUNT_NAMES, counts, strict=True))


def block_size(counts: dict[str, int], time_size: int) -> int:
    return (
        counts["timecnt"] * (time_size + 1)
        + counts["typecnt"] * 6
        + counts["charcnt"]
        + counts["leapcnt"] * (time_size + 4)
        + counts["isstdcnt"]
        + counts["isutcnt"]
    )


def second_header(data: bytes) -> int:
    return HEADER.size + block_size(header_at(data, 0)[1], 4)


def used_header(data: bytes) -> tuple[bytes, dict[str, int]]:
    """The header describing the block a reader uses: the first for version
    1, the second for later versions."""
    version, counts = header_at(data, 0)
    return (
        (version, counts) if version == b"\0" else header_at(data, second_header(data))
    )


def load_bytes(data: bytes) -> _common.TZifData:
    return _common.load_data(io.BytesIO(data))


def posix_time(zone: Zone, when: int) -> int:
    """A transition time of ``zone`` less the correction of the last leap
    record at or before it."""
    in_force = [correction for at, correction in zone.leap_seconds if at <= when]
    return when - (in_force[-1] if in_force else 0)


def error_of(data: bytes) -> type[ValueError]:
    """What load_data raises for ``data`` that it refuses: bytes without the
    magic are another file, which a key lookup reports as no zone."""
    return ValueError if data.startswith(b"TZif") else _common._NotTZifError


def expected_tables(zone: Zone) -> _common.TZifData:
    """What load_data must return for a file the writer made from ``zone``."""
    footer = zone.footer or b""
    if isinstance(footer, str):
        footer = footer.encode("ascii")
    return (
        tuple(index for _, index in zone.transitions),
        tuple(posix_time(zone, when) for when, _ in zone.transitions),
        tuple(tt.utoff for tt in zone.types),
        tuple(tt.isdst for tt in zone.types),
        tuple(tt.abbr for tt in zone.types),
        None if zone.version == 1 else footer,
    )


CET_TYPES = [
    TimeType(3208, False, "LMT"),
    TimeType(3600, False, "CET"),
    TimeType(7200, True, "CEST"),
]
CET_TRANSITIONS = [
    (-2422054408, 1),
    (-1693706400, 2),
    (-1680483600, 1),
    (2**31 + 10, 2),
]
CET_FOOTER = b"CET-1CEST,M3.5.0,M10.5.0/3"


def cet_zone(
    version: int = 2,
    leap_seconds: Sequence[tuple[int, int]] = (),
    isstd: Sequence[int] | None = None,
    isut: Sequence[int] | None = None,
) -> Zone:
    """A zone of three types; a version 1 file keeps only the transitions
    that fit in 32 bits."""
    transitions = [
        (when, index)
        for when, index in CET_TRANSITIONS
        if version > 1 or -(2**31) <= when < 2**31
    ]
    return Zone(CET_TYPES, transitions, CET_FOOTER, version, leap_seconds, isstd, isut)


LEAPS = [(78796800, 1), (94694401, 2), (126230402, 3)]

ROUND_TRIP_ZONES = {
    "v1": cet_zone(1),
    "v1 with leap seconds and indicators": cet_zone(
        1, leap_seconds=LEAPS, isstd=[0, 1, 1], isut=[0, 0, 1]
    ),
    "v2, times beyond 32 bits": cet_zone(2),
    "v3, empty footer": Zone(CET_TYPES, CET_TRANSITIONS, b"", 3),
    "v4 with leap seconds and indicators": cet_zone(
        4, leap_seconds=[*LEAPS, (2**33, 4)], isstd=[1, 1, 0], isut=[1, 0, 0]
    ),
    "no transitions": Zone([TimeType(0, False, "UTC")], (), "UTC0", 2),
    # "ST" is stored inside "EST\0": its index points into the middle.
    "shared abbreviation tail": Zone(
        [TimeType(-18000, False, "EST"), TimeType(-14400, True, "ST")],
        [(0, 1), (100, 0)],
        "EST5",
        2,
    ),
}


@pytest.mark.parametrize("zone", ROUND_TRIP_ZONES.values(), ids=ROUND_TRIP_ZONES.keys())
def test_round_trip_of_written_zones(zone: Zone) -> None:
    result = _common.load_data(zone.file())
    assert type(result) is tuple
    assert result == expected_tables(zone)
    assert all(type(flag) is bool for flag in result[3])


# The leap records of a file whose first correction is 10 (as version 4
# allows) and whose last repeats the one before (the table's expiry); its
# transitions in the file's leap-counting scale, each with its POSIX time:
# before the first record, a second before and at an occurrence, after a
# negative leap second, at and past the expiry.
LEAP_TABLE = [(1000, 10), (2000, 11), (3000, 10), (4000, 10)]
LEAP_COUNTED = [
    (-500, -500),
    (999, 999),
    (1000, 990),
    (2500, 2489),
    (3000, 2990),
    (4000, 3990),
    (4500, 4490),
]


@pytest.mark.parametrize("version", [1, 4], ids=["4-byte", "8-byte"])
def test_leap_counted_times_become_posix_times(version: int) -> None:
    transitions = [(when, i % 2 + 1) for i, (when, _) in enumerate(LEAP_COUNTED)]
    zone = Zone(CET_TYPES, transitions, CET_FOOTER, version, LEAP_TABLE)
    times = load_bytes(zone.to_bytes())[1]
    assert times == tuple(posix for _, posix in LEAP_COUNTED)


def test_raw_type_indices_are_not_checked_against_the_types() -> None:
    zone = Zone([TimeType(0, False, "UTC")], [(0, 0), (10, 200)], "UTC0")
    assert load_bytes(zone.to_bytes())[0] == (0, 200)


@pytest.mark.parametrize(
    "result", ["TZif2", None, 5], ids=lambda result: type(result).__name__
)
def test_read_returning_non_bytes_is_a_type_error(result: object) -> None:
    class Reader:
        def read(self) -> object:
            return result

    with pytest.raises(TypeError, match=type(result).__name__):
        _common.load_data(Reader())  # type: ignore[arg-type]


@needs_system_zoneinfo
def test_every_system_zone_file_loads_with_its_header_counts() -> None:
    checked = 0
    mismatches = []
    for dirpath, _, filenames in os.walk(SYSTEM_ZONEINFO):
        for name in filenames:
            path = os.path.join(dirpath, name)
            with open(path, "rb") as f:
                data = f.read()
            if not data.startswith(b"TZif"):
                continue
            indices, times, offsets, flags, abbrs, tz_string = load_bytes(data)
            version, counts = used_header(data)
            footer = None if version == b"\0" else data[:-1].rsplit(b"\n", 1)[1]
            got = (len(indices), len(times), len(offsets), len(flags), len(abbrs))
            want = (counts["timecnt"],) * 2 + (counts["typecnt"],) * 3
            if got != want or tz_string != footer:
                mismatches.append((path, got, want, tz_string, footer))
            checked += 1
    assert checked > 0
    assert mismatches == []


@pytest.fixture
def local_zone(monkeypatch: pytest.MonkeyPatch) -> Iterator[Callable[[Path], None]]:
    """Point the C library's local time at a zone file."""

    def use(path: Path) -> None:
        monkeypatch.setenv("TZ", f":{path}")
        time.tzset()

    yield use
    monkeypatch.undo()
    time.tzset()


@needs_system_zoneinfo
@pytest.mark.parametrize(
    "key",
    ["Europe/Dublin", "America/New_York", "Australia/Lord_Howe", "Pacific/Apia"],
)
def test_tables_agree_with_the_c_library(
    key: str, local_zone: Callable[[Path], None]
) -> None:
    path = SYSTEM_ZONEINFO / key
    if not path.is_file():
        pytest.skip(f"{key} is not in the system zone database")
    local_zone(path)
    with path.open("rb") as f:
        indices, times, offsets, flags, abbrs, _ = _common.load_data(f)
    seen = []
    expected = []
    for i, when in enumerate(times):
        if not -(2**31) <= when < 2**31:
            continue
        # The instant of a transition has the new type, the second before it
        # the previous one.
        checks = [(when, indices[i])]
        if i > 0:
            checks.append((when - 1, indices[i - 1]))
        for instant, index in checks:
            tm = time.localtime(instant)
            seen.append((instant, tm.tm_gmtoff, tm.tm_zone, bool(tm.tm_isdst)))
            expected.append((instant, offsets[index], abbrs[index], flags[index]))
    assert len(seen) > 10
    assert seen == expected


def with_count(name: str, value: int, header: int = 1) -> Callable[[bytes], bytes]:
    """Rewrite one count of the first (0) or second (1) header."""

    def corrupt(data: bytes) -> bytes:
        pos = (
            (0 if header == 0 else second_header(data))
            + 20
            + 4 * COUNT_NAMES.index(name)
        )
        return data[:pos] + struct.pack(">L", value) + data[pos + 4 :]

    return corrupt


def with_type_byte(
    type_number: int, field: int, value: int
) -> Callable[[bytes], bytes]:
    """Rewrite byte ``field`` (4: isdst, 5: abbreviation index) of a time type
    record in the 64-bit block."""

    def corrupt(data: bytes) -> bytes:
        start = second_header(data)
        timecnt = header_at(data, start)[1]["timecnt"]
        pos = start + HEADER.size + 9 * timecnt + 6 * type_number + field
        return data[:pos] + bytes([value]) + data[pos + 1 :]

    return corrupt


def with_second_header_bytes(offset: int, new: bytes) -> Callable[[bytes], bytes]:
    def corrupt(data: bytes) -> bytes:
        pos = second_header(data) + offset
        return data[:pos] + new + data[pos + len(new) :]

    return corrupt


def footer_start(data: bytes) -> int:
    return data.rindex(b"\n", 0, len(data) - 1)


def with_leaps(
    version: int, leaps: Sequence[tuple[int, int]]
) -> Callable[[bytes], bytes]:
    """The CET zone written again with these leap-second records."""
    return lambda _: cet_zone(version, leap_seconds=leaps).to_bytes()


MALFORMED = {
    "empty": (2, lambda d: b"", "truncated"),
    "bad magic": (2, lambda d: b"TZiF" + d[4:], "not a TZif file"),
    "unknown version": (2, lambda d: d[:4] + b"x" + d[5:], "version byte b'x'"),
    "truncated first header": (2, lambda d: d[:30], "first header"),
    "truncated 32-bit block": (2, lambda d: d[: second_header(d) - 1], "truncated"),
    "32-bit counts beyond the data": (2, with_count("timecnt", 10**6, 0), "truncated"),
    "second header missing": (2, lambda d: d[: second_header(d)], "second header"),
    "second header bad magic": (2, with_second_header_bytes(0, b"XZif"), "not a TZif"),
    "headers disagree on version": (2, with_second_header_bytes(4, b"3"), "disagree"),
    "timecnt beyond the data": (2, with_count("timecnt", 2**32 - 1), "truncated"),
    "leapcnt beyond the data": (2, with_count("leapcnt", 1000), "truncated"),
    "typecnt 0": (2, with_count("typecnt", 0), "typecnt is 0"),
    "charcnt 0": (2, with_count("charcnt", 0), "charcnt is 0"),
    "isstdcnt neither 0 nor typecnt": (2, with_count("isstdcnt", 1), "isstdcnt is 1"),
    "isutcnt neither 0 nor typecnt": (2, with_count("isutcnt", 4), "isutcnt is 4"),
    "abbreviation index out of range": (2, with_type_byte(1, 5, 200), "index 200"),
    "abbreviation without NUL": (
        2,
        lambda d: with_count(
            "charcnt", header_at(d, second_header(d))[1]["charcnt"] - 1
        )(d),
        "terminating NUL",
    ),
    "non-ASCII abbreviation": (
        2,
        lambda d: d.replace(b"CEST\0", b"CE\xc9T\0"),
        "not ASCII",
    ),
    "isdst neither 0 nor 1": (2, with_type_byte(2, 4, 2), "isdst 2"),
    "footer missing": (2, lambda d: d[: footer_start(d)], "footer is missing"),
    "footer not opened by a newline": (
        2,
        lambda d: d[: footer_start(d)] + b"X" + d[footer_start(d) + 1 :],
        "not a newline",
    ),
    "footer without closing newline": (2, lambda d: d[:-1], "closing newline"),
    "leap occurrences out of order": (
        2,
        with_leaps(2, [(94694401, 1), (78796800, 2)]),
        "leap-second occurrences do not ascend: 78796800 follows 94694401",
    ),
    "leap occurrence repeated": (
        2,
        with_leaps(2, [(78796800, 1), (78796800, 2)]),
        "do not ascend: 78796800 follows 78796800",
    ),
    "leap-corrected time beyond 64 bits": (
        2,
        lambda d: Zone(CET_TYPES, [(2**63 - 1, 1)], "", 2, [(0, -1)]).to_bytes(),
        "correction -1 is beyond 64 bits",
    ),
    "v1 block truncated": (1, lambda d: d[:-1], "truncated"),
    "v1 typecnt 0": (1, with_count("typecnt", 0, 0), "typecnt is 0"),
    "v1 leap occurrences out of order": (
        1,
        with_leaps(1, [(0, 1), (126230402, 2), (94694401, 3)]),
        "do not ascend: 94694401 follows 126230402",
    ),
}


@pytest.mark.parametrize(
    ("version", "corrupt", "message"), MALFORMED.values(), ids=MALFORMED.keys()
)
def test_malformed_data_is_a_value_error(
    version: int, corrupt: Callable[[bytes], bytes], message: str
) -> None:
    data = cet_zone(version).to_bytes()
    load_bytes(data)  # the uncorrupted file is fine
    with pytest.raises(ValueError, match=message) as excinfo:
        load_bytes(corrupt(data))
    assert excinfo.type is error_of(corrupt(data))


def tzdata_dublin() -> bytes:
    pytest.importorskip("tzdata")
    with _common.load_tzdata("Europe/Dublin") as f:
        return f.read()


@pytest.mark.parametrize(
    "source",
    [
        tzdata_dublin,
        lambda: cet_zone(1, leap_seconds=LEAPS, isstd=[1, 1, 1]).to_bytes(),
    ],
    ids=["tzdata Europe/Dublin", "written v1"],
)
def test_every_truncation_is_a_value_error(source: Callable[[], bytes]) -> None:
    data = source()
    load_bytes(data)
    wrong = {}
    for size in range(len(data)):
        try:
            load_bytes(data[:size])
        except Exception as exc:
            if type(exc) is not error_of(data[:size]):
                wrong[size] = repr(exc)
        else:
            wrong[size] = "loaded"
    assert wrong == {}


def test_damaged_bytes_load_or_raise_value_error() -> None:
    for draw in cases(4, 300):
        with draw:
            version = draw.label("version", draw.choice([1, 2]))
            data = bytearray(cet_zone(version, leap_seconds=LEAPS).to_bytes())
            edits = draw.label(
                "edits",
                [
                    (draw.integer(0, len(data) - 1), draw.integer(0, 255))
                    for _ in range(draw.integer(0, 6))
                ],
            )
            for pos, value in edits:
                data[pos] = value
            try:
                result = load_bytes(bytes(data))
            except ValueError as exc:
                assert type(exc) is error_of(bytes(data))
            else:
                assert len(result) == 6


TZDATA_KEYS = ["UTC", "Europe/Berlin", "America/Argentina/Buenos_Aires"]


@pytest.mark.parametrize("key", TZDATA_KEYS)
def test_load_tzdata_opens_the_package_file(key: str) -> None:
    tzdata = pytest.importorskip("tzdata")
    on_disk = Path(tzdata.__file__).parent / "zoneinfo" / key
    with _common.load_tzdata(key) as f:
        data = f.read()
    assert data == on_disk.read_bytes()
    load_bytes(data)


@pytest.mark.parametrize(
    "key", ["Not/AZone", "Europe", "Europe/Berlin/x", "A" * 300], ids=lambda k: k[:20]
)
def test_load_tzdata_missing_key(key: str) -> None:
    pytest.importorskip("tzdata")
    with pytest.raises(_common.HoravikNotFoundError) as excinfo:
        _common.load_tzdata(key)
    assert isinstance(excinfo.value, KeyError)
    assert excinfo.value.key == key
    # Close spellings follow, when there are any.
    message = f"No time zone found with key {key!r}"
    assert str(excinfo.value).startswith(message)
    assert ("'Europe/Berlin'" in str(excinfo.value)) == key.startswith("Europe/B")


NOT_INSTALLED = " (the tzdata package is not installed)"


@pytest.mark.parametrize(
    ("catalogue", "key", "hinted"),
    [
        # The system's tzdata.zi says which keys the package would hold.
        (True, "Europe/Berlin", True),
        (True, "US/Eastern", True),
        (True, "Europe", False),
        (True, "Amrica/New_York", False),
        # With no catalogue anywhere, the form of an IANA name does.
        (False, "Europe/Berlin", True),
        (False, "UTC", True),
        (False, "Europe", False),
        (False, "Not/AZone", False),
    ],
)
def test_load_tzdata_without_the_package(
    monkeypatch: pytest.MonkeyPatch, catalogue: bool, key: str, hinted: bool
) -> None:
    """The missing package is named only where it would have had the key."""
    from vantrel.horavik import reset_tzpath

    if catalogue and not Path("/usr/share/zoneinfo/tzdata.zi").is_file():
        pytest.skip("the system has no tzdata.zi")
    # A None entry in sys.modules makes an import fail as if not installed.
    for name in [n for n in sys.modules if n.startswith("tzdata.")]:
        monkeypatch.setitem(sys.modules, name, None)
    monkeypatch.setitem(sys.modules, "tzdata", None)
    reset_tzpath(["/usr/share/zoneinfo"] if catalogue else [])
    try:
        with pytest.raises(_common.HoravikNotFoundError) as raised:
            _common.load_tzdata(key)
    finally:
        reset_tzpath()
    message = raised.value.args[0]
    assert message == f"No time zone found with key {key!r}" + NOT_INSTALLED * hinted
