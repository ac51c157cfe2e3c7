"""zone.rule: the footer TZ string as the core parsed it, for each form of
date and time that a TZ string can write."""

from __future__ import annotations

import subprocess
import sys
from datetime import datetime, timedelta

import pytest
from tzif_writer import TimeType, Zone

from vantrel.horavik import Horavik, RuleDate, ZoneRule

HOUR = timedelta(hours=1)


def rule_of(footer: str) -> ZoneRule | None:
    zone = Zone(types=[TimeType(0, False, "-00")], footer=footer)
    return Horavik.from_file(zone.file()).rule


def calendar(month: int, week: int, weekday: int, time: int) -> RuleDate:
    return rule_date("month_week_weekday", month, week, weekday, None, time)


def rule_date(
    kind: str,
    month: int | None,
    week: int | None,
    weekday: int | None,
    day: int | None,
    time: int,
) -> RuleDate:
    # Struct sequences are built from a tuple of their fields.
    return RuleDate((kind, month, week, weekday, day, time))  # type: ignore[call-arg]


@pytest.mark.parametrize(
    ("footer", "expected"),
    [
        (
            "EST5EDT,M3.2.0,M11.1.0",
            (
                "EST",
                -5 * HOUR,
                "EDT",
                -4 * HOUR,
                calendar(3, 2, 0, 7200),
                calendar(11, 1, 0, 7200),
            ),
        ),
        # Lord Howe: a half-hour shift, southern hemisphere (end before start).
        (
            "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
            (
                "+1030",
                timedelta(hours=10, minutes=30),
                "+11",
                11 * HOUR,
                calendar(10, 1, 0, 7200),
                calendar(4, 1, 0, 7200),
            ),
        ),
        # Negative and beyond-midnight times, the week 5 form, a DST offset
        # other than the default hour.
        (
            "<-03>3<-02>,M3.5.0/-2,M10.5.0/25:30",
            (
                "-03",
                -3 * HOUR,
                "-02",
                -2 * HOUR,
                calendar(3, 5, 0, -7200),
                calendar(10, 5, 0, 25 * 3600 + 1800),
            ),
        ),
        # Rule times of TZif version 3 and later reach 167 hours either way.
        (
            "<-03>3<-02>,M3.5.0/-167,J300/167:59:59",
            (
                "-03",
                -3 * HOUR,
                "-02",
                -2 * HOUR,
                calendar(3, 5, 0, -167 * 3600),
                rule_date("julian", None, None, None, 300, 168 * 3600 - 1),
            ),
        ),
        # The two day-of-year forms: J never counts February 29, n does.
        (
            "XST-2XDT-3:30,J60/1:02:03,300",
            (
                "XST",
                2 * HOUR,
                "XDT",
                timedelta(hours=3, minutes=30),
                rule_date("julian", None, None, None, 60, 3723),
                rule_date("zero_based", None, None, None, 300, 7200),
            ),
        ),
        # All-year DST as zic writes it.
        (
            "EST5EDT,0/0,J365/25",
            (
                "EST",
                -5 * HOUR,
                "EDT",
                -4 * HOUR,
                rule_date("zero_based", None, None, None, 0, 0),
                rule_date("julian", None, None, None, 365, 25 * 3600),
            ),
        ),
        (
            "<+0545>-5:45",
            ("+0545", timedelta(hours=5, minutes=45), None, None, None, None),
        ),
    ],
)
def test_rule_fields(footer: str, expected: tuple[object, ...]) -> None:
    rule = rule_of(footer)
    assert rule == expected
    assert rule is not None
    assert (rule.std_abbr, rule.std_offset, rule.dst_abbr) == expected[:3]
    assert (rule.dst_offset, rule.start, rule.end) == expected[3:]


def test_dates_read_by_name() -> None:
    rule = rule_of("EST5EDT,M3.2.0,M11.1.0/1")
    assert rule is not None and rule.end is not None
    end = rule.end
    assert (end.kind, end.month, end.week, end.weekday, end.day, end.time) == (
        "month_week_weekday",
        11,
        1,
        0,
        None,
        3600,
    )


def test_data_without_a_tz_string_has_no_rule() -> None:
    # Version 1 data carries no footer, and an empty footer is none either.
    version_1 = Zone(types=[TimeType(3600, False, "CET")], footer=None, version=1)
    empty = Zone(types=[TimeType(3600, False, "CET")], footer="")
    assert Horavik.from_file(version_1.file()).rule is None
    assert Horavik.from_file(empty.file()).rule is None


def test_rule_offsets_are_the_answers_of_the_queries() -> None:
    zone = Horavik("America/New_York")
    rule = zone.rule
    assert rule is not None
    last = zone.previous_transition(datetime(9999, 1, 1, tzinfo=zone))
    assert last is not None
    # The very objects that the queries hand out in the rule's years.
    offsets = {id(last.before.utcoffset), id(last.after.utcoffset)}
    assert offsets == {id(rule.std_offset), id(rule.dst_offset)}


def test_rule_is_read_only() -> None:
    rule = rule_of("EST5EDT,M3.2.0,M11.1.0")
    assert rule is not None
    with pytest.raises(AttributeError):
        rule.std_abbr = "XST"  # type: ignore[misc]
    with pytest.raises(AttributeError):
        Horavik("UTC").rule = rule  # type: ignore[misc]


# Records in a cycle still alive at exit: the interpreter's last collection
# frees them with their classes.
RECORDS_AT_EXIT = """
from vantrel.horavik import RuleDate, ZoneRule
class Holder:
    pass
holder = Holder()
holder.itself = holder
holder.date = RuleDate(("julian", None, None, None, 60, 3723))
holder.rule = ZoneRule(("EST", None, None, None, holder.date, None))
"""


def test_records_freed_at_exit_say_nothing() -> None:
    done = subprocess.run(
        [sys.executable, "-c", RECORDS_AT_EXIT], capture_output=True, text=True
    )
    assert (done.returncode, done.stderr) == (0, "")
