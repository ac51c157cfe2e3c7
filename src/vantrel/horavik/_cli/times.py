"""The current second, and the TIME a user gives: ``now``, a Unix timestamp,
a time of day, or an ISO 8601 date and time, with an error that says what is
wrong with one that is none of these."""

from __future__ import annotations

from datetime import UTC, datetime, timedelta, tzinfo
from datetime import time as time_of_day

from .errors import CommandError, UsageError, shown
from .output import MONTHS

_MONTH_DAYS = (31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31)
# Patterns, compiled (and cached by re) on first use, and re imported only
# then: most commands that import this module never parse a TIME, and now
# needs no pattern.
_ISO_DATE = r"(\d{4})-?(\d\d)-?(\d\d)"
_ISO_CLOCK = r"T?\d\d:\d\d"
# Seconds since 1970 as date -d @N takes them, and a bare number of 9 digits
# or more, which no ISO 8601 date is (those have 8 at most).
_TIMESTAMP = r"@([+-]?\d{1,15})(?:\.(\d{1,9}))?|(\d{9,15})"
_TIME_FORMS = (
    "TIME is an ISO 8601 date and time (2024-03-10T02:30, 20240310T0230,"
    " 2024-11-03T01:30-05:00), a time of day (09:00), now, or a Unix"
    " timestamp in seconds (@1730611800, or a bare number of 9 digits or more)"
)
_EPOCH = datetime(1970, 1, 1, tzinfo=UTC)
_CLOCK_FIELDS = r"(\d\d):?(\d\d)(?::?(\d\d))?"


def current_second() -> datetime:
    """Now, in UTC, to the second: every command that reads the clock reads
    it here."""
    return datetime.now(UTC).replace(microsecond=0)


def _bad_time(text: str, problem: str) -> CommandError:
    """The error for ``text``, which datetime refused with ``problem``: a
    date that does not exist, a field out of range, or no ISO 8601 at all."""
    import re

    if re.fullmatch(r"[@+-]?[\d.,:]+", text) and not re.fullmatch(_ISO_CLOCK, text):
        # Only digits: a timestamp as likely as a date in the basic format.
        return CommandError(f"{shown(text)} is not a TIME: {_TIME_FORMS}")
    found = re.match(_ISO_DATE, text)
    clock_at = r"T?"
    if found is not None:
        year, month, day = (int(part) for part in found.groups())
        if not 1 <= month <= 12:
            return CommandError(
                f"{shown(text)} has no such date: there is no month {month}"
            )
        leap = year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)
        days = _MONTH_DAYS[month - 1] - (month == 2 and not leap)
        if not 1 <= day <= days:
            return CommandError(
                f"{shown(text)} has no such date:"
                f" {MONTHS[month - 1]} {year} has {days} days"
            )
        text_after, clock_at = text[found.end() :], r"[T ]"
    else:
        text_after = text
    # In these words rather than datetime's, which differ between Pythons.
    clock = re.match(clock_at + _CLOCK_FIELDS, text_after)
    if clock is not None:
        hour, minute, second = (int(part or 0) for part in clock.groups())
        if hour > 23 or minute > 59 or second > 59:
            return CommandError(
                f"{shown(text)} has no such time:"
                " a day's clock runs from 00:00 to 23:59:59"
            )
    if not problem.startswith("Invalid isoformat string"):
        return CommandError(f"{shown(text)} has no such time: {problem}")
    return CommandError(f"{shown(text)} is not a TIME: {_TIME_FORMS}")


def _timestamp(text: str) -> datetime | None:
    """The UTC instant of the Unix timestamp ``text``, or None when it is
    none."""
    import re

    found = re.fullmatch(_TIMESTAMP, text)
    if found is None:
        return None
    whole, fraction, bare = found.groups()
    seconds = int(whole if bare is None else bare)
    micros = int((fraction or "").ljust(9, "0")[:6])
    if seconds < 0:
        micros = -micros
    try:
        return _EPOCH + timedelta(seconds=seconds, microseconds=micros)
    except OverflowError:
        raise CommandError(
            f"{shown(text)} is outside datetime's range: a Unix timestamp runs"
            " from -62135596800 (year 1) to 253402300799 (year 9999)"
        ) from None


def is_instant(text: str) -> bool:
    """Whether TIME ``text`` names one instant by itself, with no offset."""
    import re

    return text == "now" or re.fullmatch(_TIMESTAMP, text) is not None


def parse_time(text: str, source: tuple[str, tzinfo] | None) -> datetime:
    """TIME: ``now`` or a Unix timestamp (an instant, read in the zone of
    ``source`` when there is one), a time of day (today, in that zone or at
    its own offset), or an ISO 8601 date and time."""
    import re

    instant = current_second() if text == "now" else _timestamp(text)
    if instant is not None:
        return instant if source is None else instant.astimezone(source[1])
    try:
        if not re.match(_ISO_CLOCK, text):
            return datetime.fromisoformat(text)
        clock = time_of_day.fromisoformat(text)
    except ValueError as error:
        raise _bad_time(text, str(error)) from None
    zone = clock.tzinfo if source is None else source[1]
    if zone is None:
        raise UsageError(
            "TIME has no date or UTC offset, so --from KEY must give the zone"
            " whose today it means"
        )
    today = current_second().astimezone(zone).date()
    return datetime.combine(today, clock)
