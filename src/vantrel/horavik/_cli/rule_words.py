"""A zone's footer rule in words: its standard and daylight-saving times
and the days and times of day that the period of the second runs between."""

from __future__ import annotations

from datetime import date, timedelta

from .. import RuleDate, ZoneRule
from .output import MONTHS, offset_label, signed, whole_seconds

_WEEKDAYS = tuple("Sunday Monday Tuesday Wednesday Thursday Friday Saturday".split())
_WEEKS = ("first", "second", "third", "fourth", "last")
_DAY = 86400


def _clock_words(seconds: int) -> str:
    return signed(seconds, plus="")


def _time_words(seconds: int) -> str:
    text = f"at {_clock_words(seconds)}"
    days, rest = divmod(seconds, _DAY)
    if days == 0:
        return text
    if days == 1:
        when = "the next day"
    elif days == -1:
        when = "the day before"
    else:
        when = f"{abs(days)} days {'later' if days > 0 else 'earlier'}"
    return f"{text} ({_clock_words(rest)} {when})"


def _calendar_words(day: date) -> str:
    return f"{MONTHS[day.month - 1]} {day.day}"


def _date_words(rule: RuleDate) -> str:
    if rule.month is not None and rule.week is not None and rule.weekday is not None:
        return (
            f"the {_WEEKS[rule.week - 1]} {_WEEKDAYS[rule.weekday]}"
            f" of {MONTHS[rule.month - 1]}"
        )
    assert rule.day is not None  # the two day-of-year forms give the day
    if rule.kind == "julian":
        # Any common year lays out the 365 days.
        day = date(2001, 1, 1) + timedelta(days=rule.day - 1)
        return f"{_calendar_words(day)} (day {rule.day}, not counting February 29)"
    in_common = date(2001, 1, 1) + timedelta(days=rule.day)
    in_leap = date(2000, 1, 1) + timedelta(days=rule.day)
    counted = f"day {rule.day} counted from 0"
    if rule.day == 365:
        return f"December 31 of leap years ({counted}; common years have no such day)"
    if in_common == in_leap.replace(year=2001):
        return f"{_calendar_words(in_common)} ({counted})"
    return (
        f"{counted} ({_calendar_words(in_common)} in common years,"
        f" {_calendar_words(in_leap)} in leap years)"
    )


def _is_new_year(rule: RuleDate) -> bool:
    return rule.time == 0 and (
        (rule.kind == "julian" and rule.day == 1)
        or (rule.kind == "zero_based" and rule.day == 0)
    )


def _length_words(seconds: int) -> str:
    minutes = abs(seconds) // 60
    hours, minutes = divmod(minutes, 60)
    pieces = [f"{hours} hour{'s' * (hours != 1)}"] if hours else []
    if minutes:
        pieces.append(f"{minutes} minute{'s' * (minutes != 1)}")
    return " ".join(pieces) or f"{abs(seconds)} seconds"


def describe_rule(rule: ZoneRule) -> str:
    """A zone's rule in words."""
    std_offset = whole_seconds(rule.std_offset)
    std = f"standard time {rule.std_abbr} ({offset_label(std_offset)})"
    if rule.dst_abbr is None or rule.dst_offset is None:
        return f"{std} all year, with no daylight-saving time"
    dst_offset = whole_seconds(rule.dst_offset)
    dst = f"daylight-saving time {rule.dst_abbr} ({offset_label(dst_offset)})"
    if rule.start is None or rule.end is None:
        # The core refuses DST without dates, so no zone has this rule; the
        # record's type allows it.
        return f"{std}; {dst}, on dates the string does not give"
    save = dst_offset - std_offset
    if (
        _is_new_year(rule.start)
        and rule.end.kind == "julian"
        and rule.end.day == 365
        and rule.end.time >= _DAY + save
    ):
        # The period fills the whole year, leaving standard time no room.
        return f"{dst} all year (standard time {rule.std_abbr} never applies)"
    words = (
        f"{std}; {dst} from {_date_words(rule.start)} {_time_words(rule.start.time)}"
        f" to {_date_words(rule.end)} {_time_words(rule.end.time)}"
    )
    if save < 0:
        words += f"; daylight-saving time is {_length_words(save)} behind standard time"
    return words


def describe_tz_string(text: str) -> str:
    """The rule of a TZ string (a TZif footer) in words, as the core reads
    it.  Raises ValueError for a string that is not one."""
    from .. import Horavik

    # The core reads the empty string too, as a footer that gives no rule.
    rule = Horavik.from_tz_string(text).rule if text else None
    if rule is None:
        raise ValueError(f"{text!r} is no TZ string: an empty one has no rule")
    return describe_rule(rule)
