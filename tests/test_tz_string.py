"""TZ footer strings: parsing through from_file, and the yearly date rules
through the routines the extension exports."""

from __future__ import annotations

import calendar
import ctypes
import datetime
import os
import re
import time
from collections.abc import Iterator

import pytest
from tzif_writer import zone_file

from vantrel.horavik import Horavik, _choravik

UTC = datetime.UTC


def footer_zone(footer: bytes | str, standard: tuple[int, str] = (0, "LMT")) -> Horavik:
    """A zone with no transitions and one time type: the footer decides every
    instant."""
    offset, abbr = standard
    return Horavik.from_file(zone_file([(offset, False, abbr)], footer=footer))


# TZ string, then (std abbreviation, std offset, DST abbreviation, DST offset)
# with offsets in seconds east of UTC; glibc marks strings the C library reads
# the same way, so its localtime() serves as a second opinion over a year.
ACCEPTED = [
    ("UTC0", ("UTC", 0, None, None), True),
    ("EST5", ("EST", -18000, None, None), True),
    ("EST+5", ("EST", -18000, None, None), True),
    ("EST05", ("EST", -18000, None, None), True),
    ("EST-5", ("EST", 18000, None, None), True),
    ("est5", ("est", -18000, None, None), True),
    ("<+0330>-3:30", ("+0330", 12600, None, None), True),
    ("<-03>3", ("-03", -10800, None, None), True),
    ("EST5:30:15", ("EST", -19815, None, None), True),
    ("EST5:59:59", ("EST", -21599, None, None), True),
    ("EST5EDT,M3.2.0,M11.1.0", ("EST", -18000, "EDT", -14400), True),
    ("EST5EDT4,M3.2.0/2:00:00,M11.1.0/2", ("EST", -18000, "EDT", -14400), True),
    ("EST5EDT5,M3.2.0,M11.1.0", ("EST", -18000, "EDT", -18000), False),
    ("IST-2IDT,M3.4.4/26,M10.5.0", ("IST", 7200, "IDT", 10800), True),
    ("EST5EDT,M03.2.0,M11.1.0", ("EST", -18000, "EDT", -14400), False),
    ("EST5EDT,M3.2.0/+2,M11.1.0/-2:30:15", ("EST", -18000, "EDT", -14400), True),
    ("EST5EDT,J60/-1:30,J300/25", ("EST", -18000, "EDT", -14400), True),
    ("EST5EDT,0,365", ("EST", -18000, "EDT", -14400), True),
    (
        "<+0330>-3:30<+0430>,J79/24,J263/24",
        ("+0330", 12600, "+0430", 16200),
        True,
    ),
    ("<+05>-5<+06>,0/0,365/25", ("+05", 18000, "+06", 21600), True),
    ("IST-1GMT0,M10.5.0,M3.5.0/1", ("IST", 3600, "GMT", 0), True),
    ("<+13>-13<+14>,M9.5.0/3,M4.1.0/4", ("+13", 46800, "+14", 50400), True),
    # Rule times of TZif version 3 and later: signed, up to 167 hours.
    ("<-03>3<-02>,M3.5.0/-167,M10.5.0/167", ("-03", -10800, "-02", -7200), False),
    ("EST5EDT,J60/-167:59:59,J300/100", ("EST", -18000, "EDT", -14400), False),
]


@pytest.mark.parametrize(("tz", "expected", "_glibc"), ACCEPTED)
def test_accepted_strings(
    tz: str | bytes, expected: tuple[str, int, str | None, int | None], _glibc: bool
) -> None:
    std_abbr, std_offset, dst_abbr, dst_offset = expected
    # The one time type matches the footer's standard time, so a footer
    # without DST makes a fixed-offset zone.
    zone = footer_zone(tz, (std_offset, std_abbr))
    seen = set()
    for month in range(1, 13):
        local = datetime.datetime(2024, month, 15, 12, tzinfo=zone)
        seen.add((local.tzname(), local.utcoffset(), local.dst()))
    standard = (std_abbr, datetime.timedelta(seconds=std_offset), datetime.timedelta())
    if dst_abbr is None:
        assert seen == {standard}
        assert zone.utcoffset(None) == standard[1]  # a fixed offset
        assert zone.tzname(None) == std_abbr
        assert footer_zone(tz, (std_offset, "OTHER")).utcoffset(None) is None
    else:
        assert dst_offset is not None
        daylight = (
            dst_abbr,
            datetime.timedelta(seconds=dst_offset),
            datetime.timedelta(seconds=dst_offset - std_offset),
        )
        assert daylight in seen
        assert zone.utcoffset(None) is None
        if tz not in ("EST5EDT,0,365", "<+05>-5<+06>,0/0,365/25"):
            assert standard in seen


# DST periods that reach into the next year. The C library (glibc) evaluates
# the rule for the year of the UTC reading alone and so drops the previous
# year's period on New Year's Day; these have their own test below.
CROSSING_RULES = {"EST5EDT,0,365", "<+05>-5<+06>,0/0,365/25"}


# The C library reads the same TZ strings from the environment.
@pytest.fixture
def c_library_tz() -> Iterator[None]:
    saved = os.environ.get("TZ")
    yield
    if saved is None:
        os.environ.pop("TZ", None)
    else:
        os.environ["TZ"] = saved
    time.tzset()


@pytest.mark.parametrize(
    "tz",
    [
        row[0]
        for row in ACCEPTED
        if row[2] and isinstance(row[0], str) and row[0] not in CROSSING_RULES
    ],
)
def test_accepted_strings_agree_with_c_library(tz: str, c_library_tz: None) -> None:
    os.environ["TZ"] = tz
    time.tzset()
    zone = footer_zone(tz)
    start = calendar.timegm((2023, 12, 20, 0, 0, 0))
    mismatches = []
    # Every 20 minutes over a year and a bit, both years' transitions included.
    for when in range(start, start + 400 * 86400, 1200):
        c_local = time.localtime(when)
        ours = datetime.datetime.fromtimestamp(when, UTC).astimezone(zone)
        if (ours.timetuple()[:6], ours.utcoffset(), ours.tzname()) != (
            tuple(c_local)[:6],
            datetime.timedelta(seconds=c_local.tm_gmtoff),
            c_local.tm_zone,
        ):
            mismatches.append((when, ours, c_local))
    assert mismatches[:5] == []


@pytest.mark.parametrize(
    "tz",
    [
        "EST5EDT,0/0,J365/25",  # DST all year, as TZif files spell it
        "<-03>3<-02>,0/0,J365/25",
        "<+03>-3<+04>,0/0,J365/25",
        "<+05>-5<+06>,0/0,365/25",
    ],
)
def test_dst_all_year(tz: str) -> None:
    zone = footer_zone(tz)
    start = calendar.timegm((2023, 12, 30, 0, 0, 0))
    for when in range(start, start + 4 * 86400, 900):
        local = datetime.datetime.fromtimestamp(when, UTC).astimezone(zone)
        assert local.dst() == datetime.timedelta(hours=1), local
        assert local.fold == 0
        assert local.astimezone(UTC).timestamp() == when
    for fold in (0, 1):
        wall = datetime.datetime(2024, 1, 1, 0, 30, fold=fold, tzinfo=zone)
        assert wall.dst() == datetime.timedelta(hours=1)


def test_dst_period_ending_on_new_years_day() -> None:
    # 2023's period ends at 02:00 EDT on 2024-01-01 (06:00 UTC), 2024's
    # starts at 02:00 EST (07:00 UTC): an hour of EST between them, whose
    # first wall-clock hour repeats the last hour of EDT.
    zone = footer_zone("EST5EDT,0,365")
    new_year = calendar.timegm((2024, 1, 1, 6, 0, 0))
    readings = {
        delta: datetime.datetime.fromtimestamp(new_year + delta, UTC).astimezone(zone)
        for delta in (-3600, -1, 0, 1800, 3599, 3600)
    }
    assert {d: (r.hour, r.minute, r.tzname(), r.fold) for d, r in readings.items()} == {
        -3600: (1, 0, "EDT", 0),
        -1: (1, 59, "EDT", 0),
        0: (1, 0, "EST", 1),
        1800: (1, 30, "EST", 1),
        3599: (1, 59, "EST", 1),
        3600: (3, 0, "EDT", 0),
    }
    for delta, local in readings.items():
        assert local.astimezone(UTC).timestamp() == new_year + delta
    gap = datetime.datetime(2024, 1, 1, 2, 30, tzinfo=zone)
    assert (gap.tzname(), gap.replace(fold=1).tzname()) == ("EST", "EDT")


def test_offset_of_a_full_day() -> None:
    # A valid footer offset, but not one datetime holds: the zone loads and
    # its queries refuse the offset, before datetime would.
    zone = footer_zone("EST24", (-86400, "EST"))
    assert zone.rule is not None
    assert zone.rule.std_offset == datetime.timedelta(hours=-24)
    with pytest.raises(ValueError, match="'EST' is UTC-24:00:00"):
        zone.utcoffset(None)
    with pytest.raises(ValueError, match="'EST' is UTC-24:00:00"):
        datetime.datetime(2024, 1, 1, tzinfo=zone).utcoffset()


def test_transition_times_beyond_a_day_and_negative() -> None:
    # Start: 4th Thursday of March 2024 (the 28th) at 26:00, so 02:00 on the
    # 29th; end: last Sunday of October (the 27th) at 02:00.
    zone = footer_zone("IST-2IDT,M3.4.4/26,M10.5.0")
    before = datetime.datetime(2024, 3, 29, 1, 59, 59, tzinfo=zone)
    after = datetime.datetime(2024, 3, 29, 3, 0, tzinfo=zone)
    assert (before.tzname(), after.tzname()) == ("IST", "IDT")
    # End at -2:30:15 on the first Sunday of November 2024 (the 3rd), i.e.
    # 21:29:45 on Saturday the 2nd, in daylight time.
    zone = footer_zone("EST5EDT,M3.2.0/+2,M11.1.0/-2:30:15")
    edge = datetime.datetime(2024, 11, 2, 21, 29, 45, tzinfo=UTC) + datetime.timedelta(
        hours=4
    )
    assert edge.astimezone(zone).tzname() == "EST"
    assert (edge - datetime.timedelta(seconds=1)).astimezone(zone).tzname() == "EDT"


# DST named, and no dates for it: the rule is incomplete, not its offset.
MISSING_DATES = (
    "Missing transition rules in TZ string: %r (a rule with DST needs the dates"
    " DST starts and ends, as in ',M3.2.0,M11.1.0')"
)
REJECTED = [
    ("EST25", "Invalid STD offset in %r"),
    ("EST5:3", "Invalid STD offset in %r"),
    ("EST5:30:1", "Invalid STD offset in %r"),
    ("EST5:60", "Invalid STD offset in %r"),
    ("EST5:99", "Invalid STD offset in %r"),
    ("EST5:30:60", "Invalid STD offset in %r"),
    ("EST", "Invalid STD offset in %r"),
    ("EST005", "Invalid DST format in %r"),
    ("5EST", "Invalid STD format in %r"),
    ("<EST5", "Invalid STD format in %r"),
    ("<E T>5", "Invalid STD format in %r"),
    # Abbreviations have at least three characters.
    ("<>0", "Invalid STD format in %r"),
    ("<+3>-3", "Invalid STD format in %r"),
    ("A5", "Invalid STD format in %r"),
    ("EST5ED,M3.2.0,M11.1.0", "Invalid DST format in %r"),
    ("EST5<>,M3.2.0,M11.1.0", "Invalid DST format in %r"),
    # A footer holds no NUL (the parser alone refuses it where it stands).
    (b"EST5\0junk", "TZif footer %r holds a NUL byte"),
    (b"EST5EDT,M3.2.0,M11.1.0\0", "TZif footer %r holds a NUL byte"),
    (b"\x80EST5", "Invalid STD format in %r"),
    ("EST5 ", "Invalid DST format in %r"),
    ("EST5,M3.2.0,M11.1.0", "Invalid DST format in %r"),
    ("EST5EDT", MISSING_DATES),
    ("CET-1CEST", MISSING_DATES),
    ("EST5EDT-", "Invalid DST offset in %r"),
    ("EST5EDT+,M3.2.0,M11.1.0", "Invalid DST offset in %r"),
    ("EST5EDT4:99,M3.2.0,M11.1.0", "Invalid DST offset in %r"),
    ("EST5EDT4", MISSING_DATES),
    ("EST5EDT,M3.2.0", MISSING_DATES),
    ("EST5EDT,1000,1", MISSING_DATES),
    ("EST5EDT,J0365,0", MISSING_DATES),
    ("EST5EDT,M3.2.0/1670,M11.1.0", MISSING_DATES),
    ("EST5EDT,M3.2.0,M11.1.0,x", "Extraneous characters at end of TZ string: %r"),
    ("EST5EDT,M3.2.0,M11.1.0x", "Extraneous characters at end of TZ string: %r"),
    ("EST5EDT,M13.1.0,M11.1.0", "Malformed transition rule in TZ string: %r"),
    ("EST5EDT,M0.1.0,M11.1.0", "Malformed transition rule in TZ string: %r"),
    ("EST5EDT,M3.6.0,M11.1.0", "Malformed transition rule in TZ string: %r"),
    ("EST5EDT,M3.0.0,M11.1.0", "Malformed transition rule in TZ string: %r"),
    ("EST5EDT,M3.2.7,M11.1.0", "Malformed transition rule in TZ string: %r"),
    ("EST5EDT,M3.2.0,M11.1.7", "Malformed transition rule in TZ string: %r"),
    ("EST5EDT,J0,J365", "Malformed transition rule in TZ string: %r"),
    ("EST5EDT,366,0", "Malformed transition rule in TZ string: %r"),
    ("EST5EDT,M3.2,M11.1.0", "Malformed transition rule in TZ string: %r"),
    ("EST5EDT,,M11.1.0", "Malformed transition rule in TZ string: %r"),
    ("EST5EDT,m3.2.0,M11.1.0", "Malformed transition rule in TZ string: %r"),
    ("EST5EDT,M3.2.0/,M11.1.0", "Malformed transition rule in TZ string: %r"),
    ("EST5EDT,M3.2.0/2:0,M11.1.0", "Malformed transition rule in TZ string: %r"),
    ("EST5EDT,M3.2.0/2:60,M11.1.0", "Malformed transition rule in TZ string: %r"),
    ("EST5EDT,M3.2.0/2:00:60,M11.1.0", "Malformed transition rule in TZ string: %r"),
    ("EST5EDT,M3.2.0/168,M11.1.0", "Malformed transition rule in TZ string: %r"),
    ("EST5EDT,M3.2.0/-168,M11.1.0", "Malformed transition rule in TZ string: %r"),
    ("EST5EDT,M123.2.0,M11.1.0", "Malformed transition rule in TZ string: %r"),
]


@pytest.mark.parametrize(("tz", "message"), REJECTED)
def test_rejected_strings(tz: str | bytes, message: str) -> None:
    raw = tz.encode("latin-1") if isinstance(tz, str) else tz
    with pytest.raises(ValueError) as caught:
        footer_zone(raw)
    assert str(caught.value) == message % raw
    if isinstance(tz, str):
        # The caller's text is shown as the text it gave, not as bytes.
        with pytest.raises(ValueError) as caught:
            Horavik.from_tz_string(tz)
        assert str(caught.value) == message % tz


# The exported date-rule routines, called through ctypes.
LIB = ctypes.PyDLL(_choravik.__file__)
YEAR_TO_TIMESTAMP = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p, ctypes.c_int32)


class CalendarRule(ctypes.Structure):
    _fields_ = [
        ("year_to_timestamp", ctypes.c_void_p),
        ("month", ctypes.c_uint8),
        ("week", ctypes.c_uint8),
        ("day", ctypes.c_uint8),
        ("hour", ctypes.c_int8),
        ("minute", ctypes.c_int8),
        ("second", ctypes.c_int8),
        # Whole days of the time beyond its hour: only rule times over 99
        # hours have any. Callers that leave it out leave it zero.
        ("days", ctypes.c_int8),
    ]


class DayRule(ctypes.Structure):
    _fields_ = [
        ("year_to_timestamp", ctypes.c_void_p),
        ("julian", ctypes.c_uint8),
        ("day", ctypes.c_uint32),
        ("hour", ctypes.c_int8),
        ("minute", ctypes.c_int8),
        ("second", ctypes.c_int8),
        ("days", ctypes.c_int8),
    ]


LIB.calendarrule_new.argtypes = [
    ctypes.c_uint8,
    ctypes.c_uint8,
    ctypes.c_uint8,
    ctypes.c_int8,
    ctypes.c_int8,
    ctypes.c_int8,
    ctypes.POINTER(CalendarRule),
]
LIB.calendarrule_new.restype = ctypes.c_int


def evaluate(rule: CalendarRule | DayRule, year: int) -> int:
    routine = YEAR_TO_TIMESTAMP(rule.year_to_timestamp)
    return int(routine(ctypes.addressof(rule), year))


def wall(year: int, month: int, day: int, hour: int = 0, minute: int = 0) -> int:
    return calendar.timegm((year, month, day, hour, minute, 0))


def calendar_rule(
    month: int, week: int, day: int, hour: int = 2, minute: int = 0
) -> CalendarRule:
    rule = CalendarRule()
    assert LIB.calendarrule_new(month, week, day, hour, minute, 0, rule) == 0
    return rule


def day_rule(julian: int, day: int, hour: int = 0, days: int = 0) -> DayRule:
    address = ctypes.cast(LIB.dayrule_year_to_timestamp, ctypes.c_void_p).value
    return DayRule(address, julian, day, hour, 0, 0, days)


@pytest.mark.parametrize(
    ("rule", "year", "expected"),
    [
        (calendar_rule(3, 2, 0), 2024, wall(2024, 3, 10, 2)),
        (calendar_rule(11, 1, 0), 2024, wall(2024, 11, 3, 2)),
        (calendar_rule(10, 5, 0), 2024, wall(2024, 10, 27, 2)),  # four Sundays
        (calendar_rule(3, 5, 0), 2024, wall(2024, 3, 31, 2)),  # five Sundays
        (calendar_rule(2, 5, 4), 2024, wall(2024, 2, 29, 2)),
        (calendar_rule(2, 5, 4), 2023, wall(2023, 2, 23, 2)),
        (calendar_rule(1, 1, 4, hour=0), 1970, 0),
        (calendar_rule(3, 2, 0, hour=-1), 2024, wall(2024, 3, 9, 23)),
        (calendar_rule(3, 2, 0, hour=25), 2024, wall(2024, 3, 11, 1)),
        (calendar_rule(3, 2, 0, hour=-1, minute=-30), 2024, wall(2024, 3, 9, 22, 30)),
        (calendar_rule(12, 5, 6), 9999, wall(9999, 12, 25, 2)),
        (calendar_rule(1, 1, 1), 1, wall(1, 1, 1, 2)),
        (day_rule(1, 1), 1970, 0),
        (day_rule(0, 0), 1970, 0),
        (day_rule(1, 59), 2024, wall(2024, 2, 28)),
        (day_rule(1, 60), 2024, wall(2024, 3, 1)),
        (day_rule(1, 59), 2023, wall(2023, 2, 28)),
        (day_rule(1, 60), 2023, wall(2023, 3, 1)),
        (day_rule(0, 59), 2024, wall(2024, 2, 29)),
        (day_rule(0, 59), 2023, wall(2023, 3, 1)),
        (day_rule(0, 365), 2023, wall(2024, 1, 1)),
        (day_rule(0, 365), 2024, wall(2024, 12, 31)),
        (day_rule(1, 365), 2024, wall(2024, 12, 31)),
        (day_rule(1, 365, hour=25), 2024, wall(2025, 1, 1, 1)),
        # 167 hours either way: 6 days and 23 hours.
        (day_rule(1, 60, hour=23, days=6), 2024, wall(2024, 3, 7, 23)),
        (day_rule(1, 60, hour=-23, days=-6), 2024, wall(2024, 2, 23, 1)),
    ],
)
def test_date_rule_evaluation(rule: CalendarRule | DayRule, year: int, expected: int):
    assert evaluate(rule, year) == expected


@pytest.mark.parametrize(
    ("month", "week", "day", "message"),
    [
        (0, 1, 0, "Month must be in (0, 12]"),
        (13, 1, 0, "Month must be in (0, 12]"),
        (0, 9, 9, "Month must be in (0, 12]"),
        (3, 0, 0, "Week must be in (0, 5]"),
        (3, 6, 0, "Week must be in (0, 5]"),
        (3, 2, 7, "Day must be in [0, 6]"),
    ],
)
def test_calendar_rule_ranges(month: int, week: int, day: int, message: str) -> None:
    rule = CalendarRule(None, 77, 77, 77, 0, 0, 0)
    with pytest.raises(ValueError, match=re.escape(message)):
        LIB.calendarrule_new(month, week, day, 2, 0, 0, rule)
    assert (rule.month, rule.week, rule.day) == (77, 77, 77)  # left untouched


def test_calendar_rule_accepts_any_time_of_day() -> None:
    rule = CalendarRule()
    assert LIB.calendarrule_new(12, 5, 6, -99, 0, 0, rule) == 0
    assert (rule.month, rule.week, rule.day, rule.hour) == (12, 5, 6, -99)
    assert (
        rule.year_to_timestamp
        == ctypes.cast(LIB.calendarrule_year_to_timestamp, ctypes.c_void_p).value
    )
