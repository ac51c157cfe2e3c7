"""Where valid TZif data ends and invalid data begins, as RFC 8536 draws the
line: one table of files, each valid or not, with the answer of a valid one
and the message of an invalid one."""

from __future__ import annotations

import io
from collections.abc import Iterator
from dataclasses import dataclass
from datetime import datetime, timedelta
from pathlib import Path

import pytest
from tzif_writer import TimeType, Zone, build_tzif

from vantrel.horavik import Horavik, _tzpath

KEY = "Test/Row"
ZONE = f"vantrel.horavik.Horavik(key={KEY!r})"
# A type of an offset of a whole day, in force through 2000 only.
Y2000 = 946684800
Y2001 = 978307200


def footer_only(footer: bytes, version: int = 3) -> bytes:
    """A zone whose footer decides every instant."""
    return build_tzif(
        Zone(types=[TimeType(-18000, False, "EST")], footer=footer, version=version)
    )


def indicators(isstd: list[int], isut: list[int]) -> bytes:
    return build_tzif(
        Zone(types=[TimeType(0, False, "UTC")], footer=b"UTC0", isstd=isstd, isut=isut)
    )


def day_offset(utoff: int) -> bytes:
    """Standard time at -5 hours but for the year 2000, at `utoff`."""
    return build_tzif(
        Zone(
            types=[TimeType(-18000, False, "EST"), TimeType(utoff, False, "XDT")],
            transitions=[(Y2000, 1), (Y2001, 0)],
            footer=b"EST5",
        )
    )


@dataclass(frozen=True)
class Row:
    input: str
    data: bytes
    valid: bool
    # A valid file's offset and name at `at` (or the query's refusal); an
    # invalid file's message.
    answer: str
    at: datetime = datetime(2024, 7, 1)


WEEK_RULE = b"<-03>3<-02>,M3.5.0/-167,M10.5.0/167"
UT_NOT_STANDARD = (
    "time type 0 has isut 1 but isstd 0: transition times in UT are standard times"
)
ROWS = [
    # Rule times of version 3 and later run from -167 to 167 hours: DST starts
    # 167 hours before the last Sunday of March 2024 (the 31st), at 01:00 on
    # the 24th, and ends 167 hours after the last Sunday of October (the
    # 27th), at 23:00 on November 2.
    Row("footer <-03>3<-02>,M3.5.0/-167,M10.5.0/167 at 2024-03-24T02:00",
        footer_only(WEEK_RULE), True, "-1 day, 22:00:00 -02",
        datetime(2024, 3, 24, 2)),
    Row("footer <-03>3<-02>,M3.5.0/-167,M10.5.0/167 at 2024-03-24T00:30",
        footer_only(WEEK_RULE), True, "-1 day, 21:00:00 -03",
        datetime(2024, 3, 24, 0, 30)),
    Row("footer <-03>3<-02>,M3.5.0/-167,M10.5.0/167 at 2024-11-02T23:30",
        footer_only(WEEK_RULE), True, "-1 day, 21:00:00 -03",
        datetime(2024, 11, 2, 23, 30)),
    Row("footer EST5EDT,M3.2.0/168,M11.1.0", footer_only(b"EST5EDT,M3.2.0/168,M11.1.0"),
        False,
        "Malformed transition rule in TZ string: b'EST5EDT,M3.2.0/168,M11.1.0'"),
    # Minutes and seconds run from 0 to 59.
    Row("footer EST5:60", footer_only(b"EST5:60"), False,
        "Invalid STD offset in b'EST5:60'"),
    Row("footer EST5:59:59", footer_only(b"EST5:59:59"), True,
        "-1 day, 18:00:01 EST"),
    Row("footer EST5EDT4:99,M3.2.0,M11.1.0",
        footer_only(b"EST5EDT4:99,M3.2.0,M11.1.0"), False,
        "Invalid DST offset in b'EST5EDT4:99,M3.2.0,M11.1.0'"),
    Row("footer EST5EDT,M3.2.0/2:60,M11.1.0",
        footer_only(b"EST5EDT,M3.2.0/2:60,M11.1.0"), False,
        "Malformed transition rule in TZ string: b'EST5EDT,M3.2.0/2:60,M11.1.0'"),
    # Abbreviations have at least three characters.
    Row("footer <>5", footer_only(b"<>5"), False, "Invalid STD format in b'<>5'"),
    Row("footer ES5", footer_only(b"ES5"), False, "Invalid STD format in b'ES5'"),
    Row("footer <+3>-3", footer_only(b"<+3>-3"), False,
        "Invalid STD format in b'<+3>-3'"),
    # A footer holds no NUL.
    Row("footer EST5, NUL, EDT", footer_only(b"EST5\0EDT"), False,
        "TZif footer b'EST5\\x00EDT' holds a NUL byte"),
    # Indicators are 0 or 1, and isut 1 comes with isstd 1.
    Row("isstd 2", indicators([2], [0]), False, "time type 0 has isstd 2, not 0 or 1"),
    Row("isut 2", indicators([1], [2]), False, "time type 0 has isut 2, not 0 or 1"),
    Row("isut 1, isstd 0", indicators([0], [1]), False, UT_NOT_STANDARD),
    Row("isut 1, no isstd", indicators([], [1]), False, UT_NOT_STANDARD),
    Row("isut 1, isstd 1", indicators([1], [1]), True, "0:00:00 UTC"),
    # An offset of a day or more is valid but beyond datetime: the zone
    # loads, answers outside that type's period and refuses inside it.
    Row("utoff 86400 in 2000, at 2000-07-01", day_offset(86400), True,
        f"refused: {ZONE} has no UTC offset datetime can hold here: its time type"
        " 'XDT' is UTC+24:00:00 (86400 seconds), and datetime needs an offset"
        " strictly within 24 hours", datetime(2000, 7, 1)),
    Row("utoff -89999 in 2000, at 2000-07-01", day_offset(-89999), True,
        f"refused: {ZONE} has no UTC offset datetime can hold here: its time type"
        " 'XDT' is UTC-24:59:59 (-89999 seconds), and datetime needs an offset"
        " strictly within 24 hours", datetime(2000, 7, 1)),
    Row("utoff 93599 in 2000, at 1999-07-01", day_offset(93599), True,
        "-1 day, 19:00:00 EST", datetime(1999, 7, 1)),
    Row("utoff 86399 in 2000, at 2000-07-01", day_offset(86399), True,
        "23:59:59 XDT", datetime(2000, 7, 1)),
    # Room for later versions: bytes after the footer, version numbers
    # above 4.
    Row("bytes after the footer", footer_only(b"EST5") + b"more to come\n", True,
        "-1 day, 19:00:00 EST"),
    Row("version 5", footer_only(b"EST5", version=5), True, "-1 day, 19:00:00 EST"),
    Row("version 9", footer_only(b"EST5", version=9), True, "-1 day, 19:00:00 EST"),
]  # fmt: skip


def outcome(data: bytes, at: datetime) -> tuple[bool, str]:
    """Whether the file loads, and its answer at `at` or the message."""
    try:
        zone = Horavik.from_file(io.BytesIO(data), key=KEY)
    except ValueError as error:
        return False, str(error)
    local = at.replace(tzinfo=zone)
    try:
        return True, f"{local.utcoffset()} {local.tzname()}"
    except ValueError as error:
        return True, f"refused: {error}"


@pytest.mark.parametrize("row", ROWS, ids=[row.input for row in ROWS])
def test_rfc_8536_validity(row: Row) -> None:
    assert outcome(row.data, row.at) == (row.valid, row.answer)


def test_an_offset_beyond_datetime_refuses_every_offset_query() -> None:
    zone = Horavik.from_file(io.BytesIO(day_offset(86400)), key=KEY)
    inside = datetime(2000, 7, 1, tzinfo=zone)
    for query in (zone.utcoffset, zone.dst):
        with pytest.raises(ValueError, match="'XDT' is UTC\\+24:00:00"):
            query(inside)
    with pytest.raises(ValueError, match="'XDT' is UTC\\+24:00:00"):
        zone.fromutc(datetime(2000, 7, 1, tzinfo=zone))
    assert zone.tzname(inside) == "XDT"  # the name needs no offset
    # Either side of the period the zone answers.
    assert zone.fromutc(datetime(2001, 7, 1, tzinfo=zone)).utcoffset() == timedelta(
        hours=-5
    )
    # A TZ string may say 24 hours: a fixed offset beyond datetime.
    fixed = build_tzif(Zone(types=[TimeType(-86400, False, "EST")], footer=b"EST24"))
    zone = Horavik.from_file(io.BytesIO(fixed), key=KEY)
    for at in (None, datetime(2024, 1, 1)):
        with pytest.raises(ValueError, match="'EST' is UTC-24:00:00"):
            zone.utcoffset(at)


@pytest.fixture
def zone_dir(tmp_path: Path) -> Iterator[Path]:
    saved = _tzpath.TZPATH
    _tzpath.reset_tzpath([str(tmp_path)])
    yield tmp_path
    _tzpath.reset_tzpath(saved)


def test_refusals_name_the_zone(zone_dir: Path) -> None:
    data = indicators([2], [0])
    (zone_dir / "Bad").write_bytes(data)
    with pytest.raises(ValueError) as by_key:
        Horavik.no_cache("Bad")
    assert str(by_key.value) == (
        f"cannot load the zone 'Bad' from {zone_dir / 'Bad'}:"
        " time type 0 has isstd 2, not 0 or 1"
    )
    source = io.BytesIO(data)
    with pytest.raises(ValueError) as by_file:
        Horavik.from_file(source)
    assert by_file.value.__notes__ == [f"while reading a zone from {source!r}"]
    with pytest.raises(ValueError) as by_file_and_key:
        Horavik.from_file(io.BytesIO(data), key="Bad")
    assert by_file_and_key.value.__notes__[0].startswith(
        "while reading the zone 'Bad' from <_io.BytesIO object"
    )
