"""VTIMEZONE blocks: written by to_vtimezone(), read by from_vtimezone(),
and read by the calendar libraries that users pair them with."""

from __future__ import annotations

import json
import pickle
import re
import subprocess
import sys
from datetime import UTC, datetime, timedelta, timezone
from pathlib import Path

import pytest
from calendar_parsers import (
    NAMED_ZONES,
    dateutil_zone,
    import_parser,
    vobject_zone,
    without_tzid,
)

from vantrel.horavik import Horavik, Transition, ZoneState, available_timezones
from vantrel.horavik._cli import main

BLOCKS = Path(__file__).with_name("vtimezone_blocks")
_SECOND = timedelta(seconds=1)


def need_parsers() -> None:
    try:
        import_parser("vobject")
    except ImportError as error:
        pytest.skip(f"the calendar libraries cannot be loaded: {error}")


class Local(Horavik):
    pass


def at(year: int) -> datetime:
    return datetime(year, 1, 1, tzinfo=UTC)


def changes(zone: Horavik, start: int, end: int) -> list[tuple[datetime, object]]:
    """The zone's changes in [start, end): instant and the state after."""
    return [(t.instant, t.after) for t in zone.transitions(at(start), at(end))]


def offsets(zone: Horavik, start: int, end: int) -> list[tuple[datetime, timedelta]]:
    return [
        (t.instant, t.after.utcoffset) for t in zone.transitions(at(start), at(end))
    ]


def same_over(zone: Horavik, other: Horavik, start: int, end: int) -> None:
    """Offsets, abbreviations and DST alike over [start, end): the state at
    its start and every change in it."""
    first = at(start)
    assert changes(other, start, end) == changes(zone, start, end)
    mine, theirs = first.astimezone(zone), first.astimezone(other)
    assert (theirs.utcoffset(), theirs.tzname(), theirs.dst()) == (
        mine.utcoffset(),
        mine.tzname(),
        mine.dst(),
    )


def block(name: str) -> str:
    return (BLOCKS / name).read_text()


# --- writing ----------------------------------------------------------------


def test_new_york_over_a_decade_is_its_two_rules_with_counts() -> None:
    text = Horavik("America/New_York").to_vtimezone(2020, 2030)
    assert text == (
        "BEGIN:VTIMEZONE\r\nTZID:America/New_York\r\n"
        "BEGIN:STANDARD\r\nDTSTART:20191103T020000\r\nTZOFFSETFROM:-0400\r\n"
        "TZOFFSETTO:-0500\r\nTZNAME:EST\r\nEND:STANDARD\r\n"
        "BEGIN:DAYLIGHT\r\nDTSTART:20200308T020000\r\nTZOFFSETFROM:-0500\r\n"
        "TZOFFSETTO:-0400\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU;COUNT=10\r\n"
        "TZNAME:EDT\r\nEND:DAYLIGHT\r\n"
        "BEGIN:STANDARD\r\nDTSTART:20201101T020000\r\nTZOFFSETFROM:-0400\r\n"
        "TZOFFSETTO:-0500\r\nRRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU;COUNT=10\r\n"
        "TZNAME:EST\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
    )


@pytest.mark.parametrize(
    ("key", "expected"),
    [
        # Dublin's winter time is its negative DST: DAYLIGHT, as the zone says.
        (
            "Europe/Dublin",
            [
                r"BEGIN:DAYLIGHT\r\nDTSTART:\d{8}T020000\r\nTZOFFSETFROM:\+0100\r\n"
                r"TZOFFSETTO:\+0000\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n"
                r"TZNAME:GMT",
                r"BEGIN:STANDARD\r\nDTSTART:\d{8}T010000\r\nTZOFFSETFROM:\+0000\r\n"
                r"TZOFFSETTO:\+0100\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"
                r"TZNAME:IST",
            ],
        ),
        # M3.4.4/26: Thursday of the fourth week plus 26 hours is a Friday
        # in a 7-day span at 02:00.
        (
            "Asia/Jerusalem",
            [r"RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=FR;BYMONTHDAY=23,24,25,26,27,28,"],
        ),
        # M3.5.0/-1: the Saturday before the last Sunday, at 23:00.
        (
            "America/Nuuk",
            [
                r"DTSTART:\d{8}T230000\r\nTZOFFSETFROM:-0200\r\nTZOFFSETTO:-0100\r\n"
                r"RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=SA;BYMONTHDAY=-8,-7,-6,-5,-4,-3,-2"
            ],
        ),
        # M10.5.4/24, the day after the last Thursday, runs into November
        # when that Thursday is 31 October: one rule a month.
        (
            "Africa/Cairo",
            [
                r"RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=FR;BYMONTHDAY=-6,-5,-4,-3,-2,-1\r",
                r"RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=FR;BYMONTHDAY=1\r",
            ],
        ),
        # One offset: one STANDARD.
        (
            "UTC",
            [
                r"^BEGIN:VTIMEZONE\r\nTZID:UTC\r\nBEGIN:STANDARD\r\n"
                r"DTSTART:19700101T000000\r\nTZOFFSETFROM:\+0000\r\n"
                r"TZOFFSETTO:\+0000\r\nTZNAME:UTC\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n$"
            ],
        ),
    ],
)
def test_rules_said_as_rrules(key: str, expected: list[str]) -> None:
    text = Horavik(key).to_vtimezone()
    for pattern in expected:
        assert re.search(pattern, text), pattern
    same_over(Horavik(key), Horavik.from_vtimezone(text), 1970, 2400)


def test_a_rule_no_rrule_says_is_listed_to_the_end() -> None:
    # Two days after 28 February is 2 March in common years and 1 March in
    # leap years: no BYMONTHDAY says it.
    zone = Horavik.from_tz_string("XST-1XDT,J59/48,J300")
    text = zone.to_vtimezone(tzid="X")
    assert "BYMONTH=3" not in text and "RDATE:" in text
    read = Horavik.from_vtimezone(text)
    same_over(zone, read, 1970, 2101)
    bounded = Horavik.from_vtimezone(zone.to_vtimezone(2020, 2200, tzid="X"))
    same_over(zone, bounded, 2020, 2200)


def test_lines_are_crlf_ended_and_folded_at_75_octets() -> None:
    tzid = "Région/" + "Zürich-Ünterstraß" * 6
    text = Horavik("Europe/Zurich").to_vtimezone(1970, 2038, tzid=tzid)
    assert text.endswith("\r\n") and "\n" not in text.replace("\r\n", "")
    lines = text.split("\r\n")[:-1]
    assert max(len(line.encode()) for line in lines) <= 75
    assert any(line.startswith(" ") for line in lines)
    # Unfolded, the pieces give the TZID back whole, no character split.
    unfolded = re.sub(r"\r\n ", "", text)
    assert f"TZID:{tzid}\r\n" in unfolded
    assert Horavik.from_vtimezone(text).tzname(datetime(2024, 7, 1)) == "CEST"


def test_tzid_is_escaped_and_needed_without_a_key() -> None:
    zone = Horavik.from_tz_string("EST5EDT,M3.2.0,M11.1.0")
    with pytest.raises(ValueError, match="needs tzid"):
        zone.to_vtimezone()
    text = zone.to_vtimezone(tzid="East; Coast, US")
    assert "TZID:East\\; Coast\\, US\r\n" in text
    with pytest.raises(TypeError):
        zone.to_vtimezone(2020, 2030, "X")  # type: ignore[misc]


@pytest.mark.parametrize(
    ("start", "end", "error", "match"),
    [
        (2030, 2020, ValueError, "must come after start"),
        (datetime(2020, 1, 1), None, ValueError, "aware datetime"),
        (True, None, TypeError, "a year or an aware datetime"),
        ("2020", None, TypeError, "not str"),
        (0, None, ValueError, "outside the years"),
    ],
)
def test_bad_ranges_are_refused(
    start: object, end: object, error: type[Exception], match: str
) -> None:
    with pytest.raises(error, match=match):
        Horavik("Europe/Paris").to_vtimezone(start, end)  # type: ignore[arg-type]


def test_local_times_before_year_1_are_refused() -> None:
    # New York's first local time, at 0001-01-01 00:00 UTC, is in year 0.
    with pytest.raises(ValueError, match="local times outside the years 1 to 9999"):
        Horavik("America/New_York").to_vtimezone(1, 2)
    assert "DTSTART:00010101T091859" in Horavik("Asia/Tokyo").to_vtimezone(1, 2)


@pytest.mark.parametrize(
    ("rule", "rrules"),
    [
        # The Saturday before the first Sunday of January is 31 December
        # when 1 January is a Sunday.
        ("XST-1XDT,M1.1.0/-1,M10.5.0/3",
         ["FREQ=YEARLY;BYMONTH=1;BYDAY=SA;BYMONTHDAY=1,2,3,4,5,6",
          "FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU",
          "FREQ=YEARLY;BYMONTH=12;BYDAY=SA;BYMONTHDAY=-1"]),
        # The Sunday after the last Friday of December may be in January.
        ("XST-1XDT,M3.5.0,M12.5.5/48",
         ["FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU",
          "FREQ=YEARLY;BYMONTH=12;BYDAY=SU;BYMONTHDAY=-5,-4,-3,-2,-1",
          "FREQ=YEARLY;BYMONTH=1;BYDAY=SU;BYMONTHDAY=1,2"]),
    ],
)  # fmt: skip
def test_rules_past_a_day_into_the_neighbouring_year(
    rule: str, rrules: list[str]
) -> None:
    zone = Horavik.from_tz_string(rule)
    text = zone.to_vtimezone(tzid="X")
    said = [line[6:] for line in text.split("\r\n") if line.startswith("RRULE")]
    assert (said, "RDATE" in text) == (rrules, False)
    same_over(zone, Horavik.from_vtimezone(text), 1970, 2400)


def test_aware_datetimes_bound_the_range() -> None:
    zone = Horavik("Europe/Paris")
    start = datetime(2024, 3, 31, 3, tzinfo=timezone(timedelta(hours=2)))
    text = zone.to_vtimezone(start, datetime(2025, 1, 1, tzinfo=UTC))
    # The change into the state at the start, at its very instant, opens it.
    assert "DTSTART:20240331T020000\r\nTZOFFSETFROM:+0100" in text
    read = Horavik.from_vtimezone(text)
    assert changes(read, 2024, 2025) == changes(zone, 2024, 2025)


# --- reading ----------------------------------------------------------------


@pytest.mark.parametrize(
    ("name", "tzid", "key", "span", "names_too"),
    [
        ("rfc5545_new_york_history.ics", None, "America/New_York", (1967, 2300), True),
        ("rfc5545_new_york_rrule.ics", None, "America/New_York", (2008, 2300), True),
        ("web_calendar_berlin.ics", None, "Europe/Berlin", (1997, 2300), True),
        ("desktop_client_sydney.ics", None, "Australia/Sydney", (2001, 2300), True),
        ("caldav_kolkata_one_offset.ics", None, "Asia/Kolkata", (1970, 2300), True),
        # Every rule from 1601, no TZNAME: named by offset.
        ("mail_windows_names.ics", "W. Europe Standard Time", "Europe/Berlin",
         (1997, 2300), False),
        ("mail_windows_names.ics", "Eastern Standard Time", "America/New_York",
         (2008, 2300), False),
    ],
)  # fmt: skip
def test_blocks_read_as_the_zones_they_describe(
    name: str, tzid: str | None, key: str, span: tuple[int, int], names_too: bool
) -> None:
    read = Horavik.from_vtimezone(block(name), tzid)
    zone = Horavik(key)
    assert offsets(read, *span) == offsets(zone, *span)
    if names_too:
        same_over(zone, read, *span)
    else:
        summer = datetime(2024, 7, 1, 12)
        assert re.fullmatch(r"[+-]\d\d", read.tzname(summer) or "")


def test_rfc5545_examples_of_a_single_change_and_of_dst_that_ends() -> None:
    once = Horavik.from_vtimezone(block("rfc5545_new_york_dtstart_only.ics"))
    assert [(t.instant, t.after.tzname) for t in once.transitions()] == [
        (datetime(2007, 3, 11, 7, tzinfo=UTC), "EDT"),
        (datetime(2007, 11, 4, 6, tzinfo=UTC), "EST"),
    ]
    ends = Horavik.from_vtimezone(block("rfc5545_fictitious_dst_ends.ics"))
    # UNTIL 1998-04-04 07:00Z stops the rule before 5 April 1998.
    assert ends.tzname(datetime(1997, 7, 1)) == "EDT"
    assert ends.tzname(datetime(1998, 7, 1)) == "EST"
    assert ends.tzname(datetime(2400, 7, 1)) == "EST"
    again = Horavik.from_vtimezone(block("rfc5545_fictitious_new_rule.ics"))
    assert again.tzname(datetime(1998, 7, 1)) == "EST"
    # DTSTART 24 April 1999 is an onset though the rule names the 25th.
    assert again.utcoffset(datetime(1999, 4, 24, 12)) == timedelta(hours=-4)
    assert again.utcoffset(datetime(2030, 4, 29, 12)) == timedelta(hours=-4)
    assert again.utcoffset(datetime(2030, 4, 20, 12)) == timedelta(hours=-5)
    assert str(again.rule) == str(Horavik.from_tz_string("EST5EDT,M4.5.0,M10.5.0").rule)


def test_open_ended_rules_become_the_footer_or_are_listed_to_9999() -> None:
    read = Horavik.from_vtimezone(block("rfc5545_new_york_rrule.ics"))
    assert read.rule == Horavik("America/New_York").rule
    # No POSIX abbreviation holds spaces: the rules are listed instead.
    spaced = block("rfc5545_new_york_rrule.ics").replace(
        "TZNAME:EST", "TZNAME:Eastern Standard Time"
    )
    listed = Horavik.from_vtimezone(spaced)
    assert listed.rule is None
    last = listed.previous_transition(datetime(9999, 12, 31, tzinfo=UTC))
    assert last is not None and last.instant.year == 9999
    assert listed.tzname(datetime(9999, 1, 1)) == "Eastern Standard Time"


def test_a_calendar_with_several_blocks_needs_the_tzid() -> None:
    text = block("mail_windows_names.ics")
    with pytest.raises(ValueError, match="2 VTIMEZONE blocks"):
        Horavik.from_vtimezone(text)
    with pytest.raises(ValueError, match="no VTIMEZONE with TZID 'Pacific'"):
        Horavik.from_vtimezone(text, "Pacific")
    with pytest.raises(ValueError, match="no BEGIN:VTIMEZONE"):
        Horavik.from_vtimezone("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n")


def test_key_repr_and_pickle_carry_the_block() -> None:
    text = block("mail_windows_names.ics")
    zone = Horavik.from_vtimezone(text, "Eastern Standard Time")
    assert zone.key is None
    own = zone.__reduce__()[1][0]  # type: ignore[index]
    assert own.startswith("BEGIN:VTIMEZONE\r\nTZID:Eastern Standard Time\r\n")
    assert own.endswith("END:VTIMEZONE\r\n") and "VEVENT" not in own
    assert repr(zone) == f"vantrel.horavik.Horavik.from_vtimezone({own!r})"
    assert str(zone) == repr(zone)
    again = pickle.loads(pickle.dumps(zone))
    assert again is not zone and repr(again) == repr(zone)
    assert changes(again, 1601, 2100) == changes(zone, 1601, 2100)

    local = Local.from_vtimezone(own)
    assert type(local) is Local and type(pickle.loads(pickle.dumps(local))) is Local


def test_folded_lf_lines_and_parameters_are_read() -> None:
    text = (
        'BEGIN:VTIMEZONE\nTZID;X-ORIGIN="a;b:c":Folded\nBEGIN:STANDARD\n'
        "DTSTART:19701025T03\n 0000\nTZOFFSETFROM:+0200\nTZOFFSETTO:+0100\n"
        "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1\n\tSU\nTZNAME:CET\nEND:STANDARD\n"
        "BEGIN:DAYLIGHT\nDTSTART:19700329T020000\nTZOFFSETFROM:+0100\n"
        "TZOFFSETTO:+0200\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\nTZNAME:CEST\n"
        "END:DAYLIGHT\nEND:VTIMEZONE\n"
    )
    assert Horavik.from_vtimezone(text).rule == Horavik("Europe/Paris").rule


_GOOD = block("rfc5545_new_york_history.ics").replace("\n", "\r\n")


@pytest.mark.parametrize(
    ("old", "new", "message"),
    [
        ("FREQ=YEARLY;BYMONTH=3", "FREQ=MONTHLY;BYMONTH=3",
         r"line 41 .*only FREQ=YEARLY"),
        ("BYDAY=2SU", "BYDAY=2SU;BYSETPOS=1", r"line 41 .*BYSETPOS cannot be read"),
        ("BYDAY=2SU", "BYDAY=6SU", r"line 41 .*BYDAY '6SU'"),
        ("BYDAY=2SU", "BYDAY=2SU;COUNT=3;UNTIL=20300101T000000Z",
         r"line 41 .*COUNT or UNTIL"),
        ("TZOFFSETTO:-0400\r\nTZNAME:EDT\r\nEND:DAYLIGHT\r\nBEGIN:STANDARD",
         "TZNAME:EDT\r\nEND:DAYLIGHT\r\nBEGIN:STANDARD",
         r"line 4 .*BEGIN:DAYLIGHT.*no TZOFFSETTO"),
        ("TZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400\r\nTZNAME:EDT\r\nEND:DAYLIGHT\r\n"
         "BEGIN:STANDARD",
         "TZOFFSETFROM:-0500\r\nTZOFFSETTO:+04\r\nTZNAME:EDT\r\nEND:DAYLIGHT\r\n"
         "BEGIN:STANDARD", r"line 8 .*'\+04' is not a UTC offset"),
        ("TZOFFSETTO:-0500\r\nTZNAME:EST\r\nEND:STANDARD\r\nEND:VTIMEZONE",
         "TZOFFSETTO:-0000\r\nTZNAME:EST\r\nEND:STANDARD\r\nEND:VTIMEZONE",
         r"-0000 is not a UTC offset"),
        ("DTSTART:20070311T020000", "DTSTART:2007031102",
         r"line 40 .*not a local date"),
        ("DTSTART:20070311T020000", "DTSTART;TZID=X:20070311T020000",
         r"line 40 .*without TZID"),
        ("TZNAME:EDT\r\nEND:DAYLIGHT\r\nBEGIN:STANDARD",
         "TZNAME:ÉDT\r\nEND:DAYLIGHT\r\nBEGIN:STANDARD", r"ASCII abbreviations"),
        ("LAST-MODIFIED:20050809T050000Z", "LAST-MODIFIED 20050809T050000Z",
         r"line 3 .*no ':' before its value"),
        ("LAST-MODIFIED:20050809T050000Z", ":no name", r"line 3 .*not a content line"),
        ("END:VTIMEZONE", "END:VCALENDAR", r"line 1 .*without its END:VTIMEZONE"),
        ("BEGIN:DAYLIGHT", "BEGIN:VALARM", r"line 4 .*not a STANDARD or DAYLIGHT"),
        ("RDATE:19750223T020000", "RDATE;VALUE=PERIOD:19750223T020000/PT1H",
         r"line 20 .*local or UTC date-times"),
        ("RDATE:19750223T020000", "RDATE:19750223T020000,1975", r"line 20 .*'1975'"),
    ],
)  # fmt: skip
def test_what_cannot_be_read_exactly_is_refused_naming_the_line(
    old: str, new: str, message: str
) -> None:
    assert old in _GOOD
    with pytest.raises(ValueError, match=message):
        Horavik.from_vtimezone(_GOOD.replace(old, new, 1))


_ONE = (
    "BEGIN:VTIMEZONE\r\nTZID:T\r\nBEGIN:STANDARD\r\nDTSTART:{start}\r\n"
    "TZOFFSETFROM:{offset}\r\nTZOFFSETTO:+0000\r\n{rule}END:STANDARD\r\n"
    "END:VTIMEZONE\r\n"
)


@pytest.mark.parametrize(
    ("start", "offset", "rule", "message"),
    [
        ("20000101T000000", "+2400", "", r"line 5 .*not within a day of UTC"),
        ("99991231T230000", "-1200", "", r"line 3 .*outside the years 1 to 9999"),
        ("00010101T000000", "+1400", "", r"line 3 .*outside the years 1 to 9999"),
        # Every Sunday to year 9999: no zone needs that many onsets.
        ("20000102T000000", "+0100",
         "RRULE:FREQ=YEARLY;BYMONTH=1,2,3,4,5,6,7,8,9,10,11,12;BYDAY=SU\r\n",
         r"line 3 .*more than 200,000 onsets"),
        ("20000101T000000", "+0100", "RRULE:FREQ=YEARLY;INTERVAL=0\r\n",
         r"line 7 .*INTERVAL must be a positive number"),
        ("20000101T000000", "+0100", "RRULE:FREQ=YEARLY;BYMONTHDAY=0;BYMONTH=2\r\n",
         r"line 7 .*BYMONTHDAY '0' is out of range"),
        ("20000230T000000", "+0100", "", r"line 4 .*not a date and time"),
    ],
)  # fmt: skip
def test_blocks_beyond_what_a_zone_can_be_are_refused(
    start: str, offset: str, rule: str, message: str
) -> None:
    with pytest.raises(ValueError, match=message):
        Horavik.from_vtimezone(_ONE.format(start=start, offset=offset, rule=rule))


def test_two_blocks_of_one_tzid_are_refused() -> None:
    one = _ONE.format(start="20000101T000000", offset="+0100", rule="")
    with pytest.raises(ValueError, match="2 VTIMEZONE blocks with TZID 'T'"):
        Horavik.from_vtimezone(one + one, "T")


def test_onsets_that_clash_are_refused_unless_one_is_a_loose_dtstart() -> None:
    clash = _GOOD.replace("RDATE:19750223T020000", "RDATE:19741027T010000")
    with pytest.raises(ValueError, match="also another observance's"):
        Horavik.from_vtimezone(clash)
    with pytest.raises(TypeError):
        Horavik.from_vtimezone(b"BEGIN:VTIMEZONE")  # type: ignore[arg-type]


# --- agreement and round trips ----------------------------------------------

RANGES = {
    "1970-2037": ((1970, 2038), (1970, 2038)),
    "default": ((None, None), (1970, 2200)),
}


@pytest.mark.parametrize("key", NAMED_ZONES)
@pytest.mark.parametrize("name", sorted(RANGES))
def test_round_trip_is_the_zone_over_its_range(key: str, name: str) -> None:
    (start, end), span = RANGES[name]
    zone = Horavik(key)
    same_over(zone, Horavik.from_vtimezone(zone.to_vtimezone(start, end)), *span)


def _fromutc_holds(zone: Horavik, change: Transition) -> bool:
    """Whether dateutil's fromutc can find the local time of the instants
    about ``change``: it takes utcoffset() less dst() for a standard offset
    that the change keeps, with dst() a DAYLIGHT onset's TZOFFSETTO less its
    TZOFFSETFROM, which must not be negative."""
    earlier = zone.previous_transition(change.instant)

    def standard_and_share(
        state: ZoneState, offset_from: timedelta
    ) -> tuple[timedelta, timedelta]:
        if not state.dst:
            return state.utcoffset, timedelta(0)
        return offset_from, state.utcoffset - offset_from

    before_from = earlier.before.utcoffset if earlier else change.before.utcoffset
    std_before, share_before = standard_and_share(change.before, before_from)
    std_after, share_after = standard_and_share(change.after, change.before.utcoffset)
    return std_before == std_after and min(share_before, share_after) >= timedelta(0)


def _readings_differ(
    zone: Horavik, text: str, span: tuple[int, int], step: int
) -> list[str]:
    """Where dateutil and vobject read ``text`` otherwise than ``zone``
    gives: at each transition of ``span``, the wall times of a second
    before, at and a second after it (either fold), and the instants of
    those seconds where fromutc can find them; and every ``step``-th
    wall-clock hour of 2020-2030. Wall times in gaps are left out: each
    reader answers there by its own convention."""
    faults = []
    hours = [datetime(2020, 1, 1) + timedelta(hours=h) for h in range(0, 96432, step)]
    for label, make in (("dateutil", dateutil_zone), ("vobject", vobject_zone)):
        reader = make(text)
        walls = list(hours)
        for change in zone.transitions(at(span[0]), at(span[1])):
            before = change.wall_before.replace(tzinfo=None) - _SECOND
            after = change.wall_after.replace(tzinfo=None)
            walls += [before, after, after + _SECOND]
            if not _fromutc_holds(zone, change):
                continue
            for instant in (change.instant - _SECOND, change.instant):
                mine = instant.astimezone(zone).utcoffset()
                if instant.astimezone(reader).utcoffset() != mine:
                    faults.append(f"{label} at {instant}")
        for wall in walls:
            if zone.is_nonexistent(wall):
                continue
            for fold in (0, 1):
                mine = wall.replace(tzinfo=zone, fold=fold).utcoffset()
                if wall.replace(tzinfo=reader, fold=fold).utcoffset() != mine:
                    faults.append(f"{label} at wall {wall} fold={fold}")
    return faults


@pytest.mark.parametrize(
    "key",
    ["America/New_York", "Europe/Dublin", "Asia/Jerusalem", "America/Nuuk",
     "Africa/Cairo", "Asia/Kolkata"],
)  # fmt: skip
def test_calendar_libraries_read_the_blocks_as_the_zone(key: str) -> None:
    need_parsers()
    zone = Horavik(key)
    assert _readings_differ(zone, zone.to_vtimezone(), (2000, 2100), 13) == []


def _day_long_jump(zone: Horavik) -> bool:
    """Whether the zone changes by a whole day at once (Apia in 2011):
    dateutil's tzinfo takes such an onset's TZOFFSETTO less its
    TZOFFSETFROM for a DST share, which no timedelta of datetime's holds."""
    return any(
        abs(t.after.utcoffset - t.before.utcoffset) >= timedelta(hours=24)
        for t in zone.transitions(at(1970), at(2038))
    )


@pytest.mark.slow
def test_every_zone_round_trips_and_is_read_alike_by_the_calendar_libraries() -> None:
    """Every zone of the tree, both ranges: the round trip at every change,
    and dateutil and vobject at the changes of 2000-2037 and every 97th
    wall-clock hour of 2020-2030 (bench/bench_vtimezone.py --agreement
    compares every hour). Links are read once."""
    need_parsers()
    faults: dict[str, list[str]] = {}
    seen: set[tuple[str, ...]] = set()
    for key in sorted(available_timezones()):
        zone = Horavik(key)
        texts = tuple(zone.to_vtimezone(s, e) for (s, e), _ in RANGES.values())
        for text, (_, span) in zip(texts, RANGES.values(), strict=True):
            read = Horavik.from_vtimezone(text)
            if changes(read, *span) != changes(zone, *span):
                faults.setdefault(key, []).append(f"round trip over {span}")
        if (shape := tuple(without_tzid(text) for text in texts)) in seen:
            continue
        seen.add(shape)
        if _day_long_jump(zone):
            continue
        for text in texts:
            found = _readings_differ(zone, text, (2000, 2038), 97)
            if found:
                faults.setdefault(key, []).extend(found[:3])
    assert faults == {}


def test_the_calendar_libraries_load_only_allowed_zone_code() -> None:
    """In a process of its own, so that no other test's imports count."""
    script = (
        "import sys; sys.path.insert(0, sys.argv[1]); import calendar_parsers;"
        "before = set(sys.modules); calendar_parsers.import_parser('vobject');"
        "calendar_parsers.import_parser('dateutil.tz');"
        "new = {m.partition('.')[0] for m in set(sys.modules) - before};"
        "print(' '.join(sorted(new)))"
    )
    done = subprocess.run(
        [sys.executable, "-c", script, str(Path(__file__).parent)],
        capture_output=True,
        text=True,
        timeout=60,
        check=False,
    )
    if "No module named 'vobject'" in done.stderr:
        pytest.skip("vobject is not installed")
    assert done.returncode == 0, done.stderr
    loaded = set(done.stdout.split())
    assert {"vobject", "dateutil"} <= loaded
    outside = {name for name in loaded if name not in sys.stdlib_module_names}
    assert outside <= {"vobject", "dateutil", "pytz", "six"}
    assert not {name for name in loaded if "zone" in name}


# --- the command ------------------------------------------------------------


def test_the_command_prints_the_block(capsys: pytest.CaptureFixture[str]) -> None:
    assert main(["vtimezone", "Pacific/Apia", "--start", "2020", "--end", "2030"]) == 0
    out = capsys.readouterr().out
    assert out == Horavik("Pacific/Apia").to_vtimezone(2020, 2030)
    assert main(["--json", "vtimezone", "UTC"]) == 0
    data = json.loads(capsys.readouterr().out)
    assert data == {
        "zone": "UTC",
        "start": None,
        "end": None,
        "vtimezone": Horavik("UTC").to_vtimezone(),
    }


def test_the_command_writes_a_fixed_offset_as_one_standard(
    capsys: pytest.CaptureFixture[str],
) -> None:
    assert main(["vtimezone", "-05:30", "--start", "2026", "--end", "2027"]) == 0
    assert capsys.readouterr().out == (
        "BEGIN:VTIMEZONE\r\nTZID:UTC-05:30\r\nBEGIN:STANDARD\r\n"
        "DTSTART:20251231T183000\r\nTZOFFSETFROM:-0530\r\nTZOFFSETTO:-0530\r\n"
        "TZNAME:-0530\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
    )
    assert main(["vtimezone", "UTC+8"]) == 0
    out = capsys.readouterr().out
    assert "TZID:UTC+08:00\r\n" in out and "TZNAME:+08\r\n" in out


@pytest.mark.parametrize(
    ("argv", "status", "message"),
    [
        (["vtimezone", "UTC", "--start", "2030", "--end", "2020"], 2,
         "--end (2020) must be a later year than --start (2030)"),
        (["vtimezone", "UTC", "--end", "1960"], 2, "must be later than 1970"),
        (["vtimezone", "Nowhere/Special"], 1, "no zone named"),
        (["vtimezone", "UTC", "--start", "year"], 2, "'year' is not a year"),
    ],
)  # fmt: skip
def test_the_command_says_what_is_wrong(
    capsys: pytest.CaptureFixture[str], argv: list[str], status: int, message: str
) -> None:
    assert main(argv) == status
    assert message in capsys.readouterr().err
