"""The current second, and the TIME a user gives: ``now``, a time of day,
or an ISO 8601 date and time, with an error that says what is wrong with
one that is none of these."""

from __future__ import annotations

import re
from datetime import UTC, datetime, tzinfo
from datetime import time as time_of_day

from .errors import CommandError, UsageError
from .output import MONTHS

_MONTH_DAYS = (31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31)
# Patterns, compiled (and cached by re) on first use: most commands that
# import this module never parse a TIME.
_ISO_DATE = r"(\d{4})-?(\d\d)-?(\d\d)"
_ISO_CLOCK = r"T?\d\d:\d\d"


def current_second() -> datetime:
    """Now, in UTC, to the second: every command that reads the clock reads
    it here."""
    return datetime.now(UTC).replace(microsecond=0)


def _bad_time(text: str, problem: str) -> CommandError:
    """The error for ``text``, which datetime refused with ``problem``: a
    date that does not exist, a field out of range, or no ISO 8601 at all."""
    found = re.match(_ISO_DATE, text)
    if found is not None:
        year, month, day = (int(part) for part in found.groups())
        if not 1 <= month <= 12:
            return CommandError(f"{text!r} has no such date: there is no month {month}")
        leap = year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)
        days = _MONTH_DAYS[month - 1] - (month == 2 and not leap)
        if not 1 <= day <= days:
            return CommandError(
                f"{text!r} has no such date: {MONTHS[month - 1]} {year} has {days} days"
            )
    if not problem.startswith("Invalid isoformat string"):
        return CommandError(f"{text!r} has no such time: {problem}")
    return CommandError(
        f"{text!r} is not an ISO 8601 time, such as 2024-03-10T02:30, 09:00 or now"
    )


def parse_time(text: str, source: tuple[str, tzinfo] | None) -> datetime:
    """TIME: ``now`` (the current second, in the zone of ``source`` when
    there is one), a time of day (today, in that zone or at its own offset),
    or an ISO 8601 date and time."""
    if text == "now":
        instant = current_second()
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
