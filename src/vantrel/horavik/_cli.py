"""The ``horavik`` command: zones and times from a shell.

Every answer comes from the public tzinfo queries of Horavik: ``now`` and
``convert`` read wall times through ``utcoffset``/``dst``/``tzname`` and
``fromutc``, and ``transitions`` finds each change by stepping through UTC
time and bisecting to the second, as zdump does, so that the rule after a
zone's last listed transition is covered like the rest.  Only ``info`` reads
the TZif data itself, to count what the file lists and to put its footer
rule into words.

Exit status: 0 on success, 1 for an unknown zone or an input that is not a
time, 2 for bad usage; every failure is one line on stderr, and so is every
warning.

Offsets are written with the ASCII hyphen-minus (UTC-05:00), as in the JSON,
the zone abbreviations (-05) and the offsets --to takes, so that what the
tool prints can be grepped for and pasted back into it.
"""

from __future__ import annotations

import argparse
import contextlib
import importlib.resources
import io
import json
import math
import os
import re
import struct
import sys
import textwrap
import warnings
from collections.abc import Callable, Iterator, Sequence
from dataclasses import dataclass
from datetime import UTC, date, datetime, timedelta, timezone, tzinfo
from datetime import time as time_of_day
from typing import IO, Any, Literal, NoReturn

from . import Horavik, HoravikNotFoundError, available_timezones
from ._common import load_data
from ._tzpath import _open_regular, find_tzfile

__all__ = ["describe_tz_string", "main"]

_SECOND = timedelta(seconds=1)
_EPOCH = datetime(1970, 1, 1, tzinfo=UTC)

# The step of the transition search. Two changes less than a step apart that
# cancel each other out would be passed over; zdump, which steps by twelve
# hours, passes over them too.
_STEP = 3 * 3600

# The UTC years a transition search may cover: the local times of the first
# and last seconds must still be representable in every zone.
_FIRST_YEAR = 2
_LAST_YEAR = 9999
_YEARS_WHY = (
    "datetime holds the years 1 to 9999, and a search reads local times up to"
    " a day either side of its UTC years"
)

# Narrower terminals still get lines of this many columns, so that a label
# and its wrapped value keep some room.
_MIN_WIDTH = 40


class CommandError(Exception):
    """A failure of the command's input: an unknown zone, a bad time."""


class UsageError(Exception):
    """Arguments that parse but do not make sense together."""


@dataclass(frozen=True)
class _Output:
    text: str
    data: object
    note: str = ""  # a line for stderr that is no failure


# --- formatting -----------------------------------------------------------


def _seconds(delta: timedelta) -> int:
    return delta // _SECOND


def _signed(seconds: int, plus: str = "+") -> str:
    """``seconds`` as ``+hh:mm``, with ``:ss`` when they are not whole
    minutes."""
    sign = "-" if seconds < 0 else plus
    minutes, secs = divmod(abs(seconds), 60)
    hours, minutes = divmod(minutes, 60)
    text = f"{sign}{hours:02d}:{minutes:02d}"
    return f"{text}:{secs:02d}" if secs else text


def _offset_label(seconds: int) -> str:
    return f"UTC{_signed(seconds)}"


def _dst_label(seconds: int) -> str:
    if seconds == 0:
        return "no"
    sign = "-" if seconds < 0 else "+"
    minutes = abs(seconds) // 60
    return f"yes {sign}{minutes // 60}:{minutes % 60:02d}"


def _wall(moment: datetime) -> str:
    return moment.replace(tzinfo=None).isoformat(" ")


def _short_wall(moment: datetime, same_day_as: datetime | None = None) -> str:
    """The wall time without zero seconds, and without the date when it is
    the date of ``same_day_as``."""
    clock = moment.strftime("%H:%M" if moment.second == 0 else "%H:%M:%S")
    if same_day_as is not None and moment.date() == same_day_as.date():
        return clock
    return f"{moment.date().isoformat()} {clock}"


def _table(headers: Sequence[str], rows: Sequence[Sequence[str]]) -> list[str]:
    widths = [
        max(len(row[column]) for row in (headers, *rows))
        for column in range(len(headers))
    ]
    return [
        "  ".join(
            cell.ljust(width) for cell, width in zip(row, widths, strict=True)
        ).rstrip()
        for row in (headers, *rows)
    ]


def _width() -> int:
    """The columns text may fill: one less than the terminal's (COLUMNS when
    set), so that a full line does not wrap on its own; 79 when the output is
    no terminal."""
    import shutil

    return max(shutil.get_terminal_size().columns - 1, _MIN_WIDTH)


def _wrap(text: str, indent: str = "") -> str:
    return textwrap.fill(
        text,
        width=_width(),
        initial_indent=indent,
        subsequent_indent=" " * len(indent),
        break_on_hyphens=False,
    )


# --- what a zone says about a moment --------------------------------------


@dataclass(frozen=True)
class _Answers:
    """The zone's three answers for one aware datetime."""

    offset: int
    abbreviation: str
    dst: int

    @classmethod
    def of(cls, moment: datetime) -> _Answers:
        offset = moment.utcoffset()
        if offset is None:
            raise CommandError(f"the zone of {moment} gives no UTC offset")
        dst = moment.dst()
        name = moment.tzname()
        return cls(
            _seconds(offset),
            name if name is not None else _offset_label(_seconds(offset)),
            0 if dst is None else _seconds(dst),
        )


def _zone_row(name: str, moment: datetime) -> list[str]:
    answers = _Answers.of(moment)
    return [
        name,
        _wall(moment),
        _offset_label(answers.offset),
        answers.abbreviation,
        _dst_label(answers.dst),
    ]


_ZONE_HEADERS = ("zone", "local time", "UTC offset", "abbr", "DST")


def _reading_json(name: str, moment: datetime) -> dict[str, object]:
    answers = _Answers.of(moment)
    return {
        "zone": name,
        "time": moment.isoformat(),
        "fold": moment.fold,
        "utc_offset": _signed(answers.offset),
        "utc_offset_seconds": answers.offset,
        "abbreviation": answers.abbreviation,
        "dst": answers.dst != 0,
        "dst_seconds": answers.dst,
    }


@contextlib.contextmanager
def _answers_of(*names: str) -> Iterator[None]:
    """Turns a zone's answer that datetime refuses into the command's error.

    The core takes a UTC offset of a whole day (a TZ rule may say 24 hours),
    and datetime raises ValueError when such an offset, or a DST of a day or
    more, comes back from utcoffset, dst or fromutc."""
    try:
        yield
    except ValueError as error:
        zones = " or ".join(repr(name) for name in names)
        raise CommandError(
            f"the zone {zones} gives an answer datetime cannot hold: {error}"
        ) from None


# --- loading zones --------------------------------------------------------


def _suggestions(key: str) -> list[str]:
    """The known keys ``key`` may have meant: the one that differs only in
    case, else up to three close spellings."""
    import difflib

    wanted = key.casefold()
    # The posix/ and right/ copies of the database only repeat the keys,
    # unless those are what the key asks for.
    copies = {"posix", "right"} - {wanted.partition("/")[0]}
    try:
        known = {
            name.casefold(): name
            for name in available_timezones()
            if name.partition("/")[0] not in copies
        }
    except OSError:
        return []
    if wanted in known:
        return [known[wanted]]
    close = difflib.get_close_matches(wanted, known, n=3, cutoff=0.75)
    return [known[name] for name in close]


def _not_found(key: str) -> str:
    names = [repr(name) for name in _suggestions(key)]
    if not names:
        return f"no zone named {key!r} (see 'horavik list' for the known keys)"
    choices = names[0] if len(names) == 1 else f"{', '.join(names[:-1])} or {names[-1]}"
    return f"no zone named {key!r}; did you mean {choices}?"


def _zone(key: str) -> Horavik:
    try:
        return Horavik(key)
    except HoravikNotFoundError:
        raise CommandError(_not_found(key)) from None
    except ValueError as error:
        raise CommandError(str(error)) from None
    except OSError as error:
        raise CommandError(f"cannot read the zone {key!r}: {error}") from None


# A fixed offset in place of a key: +05:30, -0800, UTC+2, UTC-05:00 (the
# minus sign U+2212 too, as text pasted from elsewhere may have it).
_OFFSET = re.compile(
    r"(?:UTC)?([+\-\N{MINUS SIGN}])(\d{1,2})(?::?(\d\d))?", re.IGNORECASE
)


def _fixed_offset(text: str) -> tuple[str, tzinfo] | None:
    """The name and zone of the offset ``text``, or None when it is none."""
    if text.upper() == "Z":
        return "UTC", UTC
    found = _OFFSET.fullmatch(text)
    if found is None:
        return None
    sign, hours, minutes = found.groups()
    if int(hours) > 23 or int(minutes or 0) > 59:
        raise CommandError(
            f"{text!r} is no UTC offset: offsets run from -23:59 to +23:59"
        )
    seconds = (int(hours) * 60 + int(minutes or 0)) * 60 * (-1 if sign != "+" else 1)
    if seconds == 0:
        return "UTC", UTC
    return _offset_label(seconds), timezone(timedelta(seconds=seconds))


def _zone_or_offset(text: str) -> tuple[str, tzinfo]:
    """A zone key, or a fixed UTC offset, with the name to show it by."""
    return _fixed_offset(text) or (text, _zone(text))


def _key_of_path(path: str) -> str | None:
    """The key a zone file is known by, from where it really lies: the part
    of its resolved path after the last "zoneinfo" directory."""
    _, found, key = os.path.realpath(path).rpartition(f"{os.sep}zoneinfo{os.sep}")
    return key.replace(os.sep, "/") if found and key else None


def _open_zone_file(path: str) -> IO[bytes]:
    """``path`` opened for reading bytes if it is a regular file; anything
    else, a FIFO above all, is an OSError rather than a wait for ever."""
    fd = _open_regular(path)
    try:
        return os.fdopen(fd, "rb")
    except BaseException:
        os.close(fd)
        raise


def _zone_from_path(path: str) -> tuple[str, Horavik]:
    key = _key_of_path(path)
    try:
        with _open_zone_file(path) as stream:
            zone = Horavik.from_file(stream, key=key)
    except OSError as error:
        raise CommandError(f"cannot read {path!r}: {error.strerror}") from None
    except ValueError as error:
        raise CommandError(f"{path!r} holds no zone data: {error}") from None
    return key or path, zone


def _local_zone() -> tuple[str, tzinfo]:
    """The system's zone, as the C library finds it: the TZ variable (a key,
    a file as ":path" or an absolute path, or a rule such as
    "EST5EDT,M3.2.0,M11.1.0"), else /etc/localtime, else UTC."""
    setting = os.environ.get("TZ")
    if setting is None:
        if os.path.exists("/etc/localtime"):
            return _zone_from_path("/etc/localtime")
        return "UTC", UTC
    if setting in ("", ":"):
        return "UTC", UTC
    name = setting.removeprefix(":")
    if os.path.isabs(name):
        return _zone_from_path(name)
    try:
        return name, Horavik(name)
    except (HoravikNotFoundError, ValueError, OSError):
        pass
    try:
        zone = _zone_from_rule(name)
    except ValueError as error:
        raise CommandError(
            f"TZ={setting!r} is no zone key, zone file or TZ rule ({error});"
            " give a key, as in 'horavik now Europe/Paris'"
        ) from None
    return name, zone


def _zone_from_rule(text: str) -> Horavik:
    """A zone that follows the TZ string ``text`` at all times, or a
    ValueError from the core when ``text`` is not one.

    The core reads the rule, so that what it refuses here is what it refuses
    in a footer: the zone is TZif data with no transitions and ``text`` as
    the footer, which then governs every instant.  The one time type the
    format demands is never consulted, and "-00" says as much."""
    if not text.isascii() or "\n" in text:
        # A footer is one line of ASCII; a newline would end it early.
        raise ValueError("a TZ rule is one line of ASCII characters")
    chars = b"-00\0"
    block = struct.pack(">lBB", 0, 0, 0) + chars
    header = b"TZif2" + bytes(15) + struct.pack(">6L", 0, 0, 0, 0, 1, len(chars))
    data = header + block + header + block + b"\n" + text.encode("ascii") + b"\n"
    return Horavik.from_file(io.BytesIO(data))


# --- finding changes ------------------------------------------------------


@dataclass(frozen=True)
class _Change:
    """A change of the zone's answers at the UTC second ``instant``."""

    instant: datetime
    before: datetime
    after: datetime


class _Prober:
    """The local time and answers of a zone at whole UTC seconds."""

    def __init__(self, zone: tzinfo) -> None:
        self.zone = zone
        self.epoch = datetime(1970, 1, 1, tzinfo=zone)

    def local(self, t: int) -> datetime:
        return self.zone.fromutc(self.epoch + timedelta(seconds=t))

    def state(self, t: int) -> tuple[object, object, object]:
        zone = self.zone
        local = zone.fromutc(self.epoch + timedelta(seconds=t))
        return zone.utcoffset(local), zone.tzname(local), zone.dst(local)


def _find_changes(zone: tzinfo, start: int, end: int) -> list[_Change]:
    """Every change of UTC offset, abbreviation or DST at a UTC second
    ``t`` with ``start <= t < end`` (seconds since the epoch)."""
    probe = _Prober(zone)
    changes: list[_Change] = []
    low = start - 1
    low_state = probe.state(low)
    while low < end - 1:
        high = min(low + _STEP, end - 1)
        high_state = probe.state(high)
        while low_state != high_state:
            # Bisect to the first second whose answers differ from low's.
            a, b = low, high
            while b - a > 1:
                middle = (a + b) // 2
                if probe.state(middle) == low_state:
                    a = middle
                else:
                    b = middle
            changes.append(
                _Change(
                    instant=_EPOCH + timedelta(seconds=b),
                    before=probe.local(b - 1),
                    after=probe.local(b),
                )
            )
            low, low_state = b, probe.state(b)
        low, low_state = high, high_state
    return changes


def _timestamp(moment: datetime) -> int:
    return math.floor(moment.timestamp())


# --- wall times in gaps and repeated intervals ----------------------------


@dataclass(frozen=True)
class _WallTime:
    """How a zone reads a naive wall time: ``readings`` holds it with fold 0
    and fold 1; ``change`` is the transition that makes them differ."""

    kind: Literal["unique", "gap", "repeated"]
    readings: tuple[datetime, datetime]
    change: _Change | None


def _classify(wall: datetime, zone: tzinfo) -> _WallTime:
    readings = (
        wall.replace(tzinfo=zone, fold=0),
        wall.replace(tzinfo=zone, fold=1),
    )
    offsets = [reading.utcoffset() for reading in readings]
    if offsets[0] == offsets[1]:
        return _WallTime("unique", readings, None)
    survives = [
        reading.astimezone(UTC).astimezone(zone).replace(tzinfo=None) == wall
        for reading in readings
    ]
    kind: Literal["gap", "repeated"] = "repeated" if all(survives) else "gap"
    # The change lies between the two readings' UTC instants.
    instants = sorted(_timestamp(reading) for reading in readings)
    change = next(
        (
            change
            for change in _find_changes(zone, instants[0] + 1, instants[1] + 1)
            if change.before.utcoffset() != change.after.utcoffset()
        ),
        None,
    )
    return _WallTime(kind, readings, change)


def _explain(wall: datetime, name: str, found: _WallTime) -> str:
    """A sentence on why ``wall`` has two readings in the zone ``name``."""
    when = _wall(wall)
    change = found.change
    if change is None:
        what = "falls in a gap" if found.kind == "gap" else "occurs twice"
        return f"{when} {what} in {name}."
    before, after = _Answers.of(change.before), _Answers.of(change.after)
    # The wall clock at the instant of the change, read on either side.
    old = (change.instant + timedelta(seconds=before.offset)).replace(tzinfo=None)
    new = (change.instant + timedelta(seconds=after.offset)).replace(tzinfo=None)
    names = f"{before.abbreviation} to {after.abbreviation}"
    at = f"at {_wall(change.instant)} UTC"
    if found.kind == "gap":
        return (
            f"{when} does not exist in {name}: the clocks jump forward from"
            f" {_short_wall(old)} to {_short_wall(new, old)} ({names}) {at}."
        )
    return (
        f"{when} occurs twice in {name}: the clocks go back from"
        f" {_short_wall(old)} to {_short_wall(new, old)} ({names}) {at},"
        f" so the times from {_short_wall(new, old)} up to"
        f" {_short_wall(old, new)} come twice."
    )


# --- TZ strings in words --------------------------------------------------


_MONTHS = tuple(
    "January February March April May June July August September October"
    " November December".split()
)
_WEEKDAYS = tuple("Sunday Monday Tuesday Wednesday Thursday Friday Saturday".split())
_WEEKS = ("first", "second", "third", "fourth", "last")
_DAY = 86400


@dataclass(frozen=True)
class _RuleDate:
    """One end of a daylight-saving period: a day ("J" counts 1 to 365
    without February 29, "n" counts 0 to 365 with it, "M" is month, week and
    weekday) and a local time of day in seconds, which may be negative or
    past 24 hours."""

    form: Literal["J", "n", "M"]
    day: int
    month: int
    week: int
    time: int


@dataclass(frozen=True)
class _TZRule:
    std_name: str
    std_offset: int  # seconds east of UTC
    dst_name: str | None
    dst_offset: int | None
    start: _RuleDate | None
    end: _RuleDate | None


class _TZStringReader:
    _QUOTED = re.compile(r"<([A-Za-z0-9+-]{3,})>")
    _PLAIN = re.compile(r"[A-Za-z]{3,}")
    _CLOCK = re.compile(r"([+-]?)(\d{1,3})(?::(\d{1,2})(?::(\d{1,2}))?)?")
    _NUMBER = re.compile(r"\d{1,3}")

    def __init__(self, text: str) -> None:
        self.text = text
        self.pos = 0

    def fail(self, what: str) -> NoReturn:
        raise ValueError(f"{what} at position {self.pos + 1} of {self.text!r}")

    def at_end(self) -> bool:
        return self.pos == len(self.text)

    def peek(self) -> str:
        return self.text[self.pos : self.pos + 1]

    def expect(self, char: str) -> None:
        if self.peek() != char:
            self.fail(f"expected {char!r}")
        self.pos += 1

    def _match(self, pattern: re.Pattern[str]) -> re.Match[str] | None:
        found = pattern.match(self.text, self.pos)
        if found:
            self.pos = found.end()
        return found

    def name(self) -> str:
        found = self._match(self._QUOTED) or self._match(self._PLAIN)
        if found is None:
            self.fail("expected a zone abbreviation")
        return found.group(1) if found.re is self._QUOTED else found.group(0)

    def clock(self, max_hours: int, what: str) -> int:
        """``[+-]hh[:mm[:ss]]`` in seconds."""
        found = self._match(self._CLOCK)
        if found is None:
            self.fail(f"expected {what}")
        sign, hours, minutes, seconds = found.groups()
        value = int(hours) * 3600 + int(minutes or 0) * 60 + int(seconds or 0)
        if int(hours) > max_hours or int(minutes or 0) > 59 or int(seconds or 0) > 59:
            self.fail(f"{what} {found.group(0)!r} is out of range")
        return -value if sign == "-" else value

    def number(self, low: int, high: int, what: str) -> int:
        found = self._match(self._NUMBER)
        if found is None or not low <= int(found.group(0)) <= high:
            self.fail(f"expected {what} from {low} to {high}")
        return int(found.group(0))

    def rule_date(self) -> _RuleDate:
        form: Literal["J", "n", "M"]
        month = week = 0
        if self.peek() == "J":
            self.pos += 1
            form, day = "J", self.number(1, 365, "a day of the year")
        elif self.peek() == "M":
            self.pos += 1
            form = "M"
            month = self.number(1, 12, "a month")
            self.expect(".")
            week = self.number(1, 5, "a week")
            self.expect(".")
            day = self.number(0, 6, "a weekday")
        else:
            form, day = "n", self.number(0, 365, "a day of the year")
        time = 7200
        if self.peek() == "/":
            self.pos += 1
            time = self.clock(167, "a time of day")
        return _RuleDate(form, day, month, week, time)


def _parse_tz_string(text: str) -> _TZRule:
    reader = _TZStringReader(text)
    std_name = reader.name()
    # TZ strings count offsets west of UTC as positive.
    std_offset = -reader.clock(24, "a UTC offset")
    if reader.at_end():
        return _TZRule(std_name, std_offset, None, None, None, None)
    dst_name = reader.name()
    dst_offset = std_offset + 3600
    if not reader.at_end() and reader.peek() != ",":
        dst_offset = -reader.clock(24, "a UTC offset")
    start = end = None
    if not reader.at_end():
        reader.expect(",")
        start = reader.rule_date()
        reader.expect(",")
        end = reader.rule_date()
    if not reader.at_end():
        reader.fail("unexpected text")
    return _TZRule(std_name, std_offset, dst_name, dst_offset, start, end)


def _clock_words(seconds: int) -> str:
    return _signed(seconds, plus="")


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
    return f"{_MONTHS[day.month - 1]} {day.day}"


def _date_words(rule: _RuleDate) -> str:
    if rule.form == "M":
        return (
            f"the {_WEEKS[rule.week - 1]} {_WEEKDAYS[rule.day]}"
            f" of {_MONTHS[rule.month - 1]}"
        )
    if rule.form == "J":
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


def _is_new_year(rule: _RuleDate) -> bool:
    return rule.time == 0 and (
        (rule.form == "J" and rule.day == 1) or (rule.form == "n" and rule.day == 0)
    )


def _length_words(seconds: int) -> str:
    minutes = abs(seconds) // 60
    hours, minutes = divmod(minutes, 60)
    parts = [f"{hours} hour{'s' * (hours != 1)}"] if hours else []
    if minutes:
        parts.append(f"{minutes} minute{'s' * (minutes != 1)}")
    return " ".join(parts) or f"{abs(seconds)} seconds"


def describe_tz_string(text: str) -> str:
    """The rule of a TZ string (a TZif footer) in words.  Raises ValueError
    for a string that is not one."""
    rule = _parse_tz_string(text)
    std = f"standard time {rule.std_name} ({_offset_label(rule.std_offset)})"
    if rule.dst_name is None or rule.dst_offset is None:
        return f"{std} all year, with no daylight-saving time"
    dst = f"daylight-saving time {rule.dst_name} ({_offset_label(rule.dst_offset)})"
    if rule.start is None or rule.end is None:
        return f"{std}; {dst}, on dates the string does not give"
    save = rule.dst_offset - rule.std_offset
    if (
        _is_new_year(rule.start)
        and rule.end.form == "J"
        and rule.end.day == 365
        and rule.end.time >= _DAY + save
    ):
        # The period fills the whole year, leaving standard time no room.
        return f"{dst} all year (standard time {rule.std_name} never applies)"
    words = (
        f"{std}; {dst} from {_date_words(rule.start)} {_time_words(rule.start.time)}"
        f" to {_date_words(rule.end)} {_time_words(rule.end.time)}"
    )
    if save < 0:
        words += f"; daylight-saving time is {_length_words(save)} behind standard time"
    return words


# --- the commands ---------------------------------------------------------


def _change_json(name: str, change: _Change) -> dict[str, object]:
    return {
        "utc": change.instant.isoformat(),
        "before": _reading_json(name, change.before),
        "after": _reading_json(name, change.after),
    }


def _cmd_now(args: argparse.Namespace) -> _Output:
    keys: list[str] = args.keys
    zones = [_zone_or_offset(key) for key in keys] if keys else [_local_zone()]
    instant = datetime.now(UTC).replace(microsecond=0)
    rows: list[list[str]] = []
    readings: list[dict[str, object]] = []
    for name, zone in zones:
        with _answers_of(name):
            local = instant.astimezone(zone)
            rows.append(_zone_row(name, local))
            readings.append(_reading_json(name, local))
    lines = [f"now: {_wall(instant)} UTC", "", *_table(_ZONE_HEADERS, rows)]
    data = {"utc": instant.isoformat(), "zones": readings}
    return _Output("\n".join(lines), data)


_MONTH_DAYS = (31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31)
_ISO_DATE = re.compile(r"(\d{4})-?(\d\d)-?(\d\d)")
_ISO_CLOCK = re.compile(r"T?\d\d:\d\d")


def _bad_time(text: str, problem: str) -> CommandError:
    """The error for ``text``, which datetime refused with ``problem``: a
    date that does not exist, a field out of range, or no ISO 8601 at all."""
    found = _ISO_DATE.match(text)
    if found is not None:
        year, month, day = (int(part) for part in found.groups())
        if not 1 <= month <= 12:
            return CommandError(f"{text!r} has no such date: there is no month {month}")
        leap = year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)
        days = _MONTH_DAYS[month - 1] - (month == 2 and not leap)
        if not 1 <= day <= days:
            return CommandError(
                f"{text!r} has no such date: {_MONTHS[month - 1]} {year}"
                f" has {days} days"
            )
    if not problem.startswith("Invalid isoformat string"):
        return CommandError(f"{text!r} has no such time: {problem}")
    return CommandError(
        f"{text!r} is not an ISO 8601 time, such as 2024-03-10T02:30, 09:00 or now"
    )


def _parse_time(text: str, source: tuple[str, tzinfo] | None) -> datetime:
    """TIME: ``now`` (the current second, in the zone of ``source`` when
    there is one), a time of day (today, in that zone or at its own offset),
    or an ISO 8601 date and time."""
    if text == "now":
        instant = datetime.now(UTC).replace(microsecond=0)
        return instant if source is None else instant.astimezone(source[1])
    try:
        if not _ISO_CLOCK.match(text):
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
    today = datetime.now(UTC).astimezone(zone).date()
    return datetime.combine(today, clock)


def _source_readings(
    moment: datetime,
    source: tuple[str, tzinfo] | None,
    fold: int | None,
    now: bool,
) -> tuple[str, _WallTime, list[datetime], str]:
    """The zone name, the classified wall time, the readings to convert and
    a line that says how they were chosen (empty when there was no
    choice)."""
    given = moment.utcoffset()
    if given is not None:
        if fold is not None:
            if now:
                raise UsageError("--fold does not apply to now, which is one instant")
            raise UsageError("--fold applies only to a TIME without a UTC offset")
        if source is None:
            # An offset and no zone: the time is just an instant.
            name = "UTC" if not given else _offset_label(_seconds(given))
            return name, _WallTime("unique", (moment, moment), None), [moment], ""
    elif source is None:
        raise UsageError("TIME has no UTC offset, so --from KEY must give its zone")
    key, zone = source
    wall = moment.replace(tzinfo=None)
    found = _classify(wall, zone)
    if given is not None:
        matching = [r for r in found.readings if r.utcoffset() == given]
        if not matching:
            readings = " or ".join(
                sorted({_offset_label(_Answers.of(r).offset) for r in found.readings})
            )
            raise CommandError(
                f"{_wall(wall)} in {key} is at {readings},"
                f" not {_offset_label(_seconds(given))}"
            )
        if now:
            note = f"now is the reading with fold={matching[0].fold}"
        else:
            offset = _signed(_seconds(given))
            note = f"the offset {offset} picks fold={matching[0].fold}"
        return key, found, matching[:1], note if found.kind != "unique" else ""
    if found.kind == "unique":
        return key, found, [found.readings[0]], ""
    if fold is not None:
        return key, found, [found.readings[fold]], f"--fold {fold} picks that reading"
    return key, found, list(found.readings), "both readings (choose with --fold 0|1)"


def _repeat_mark(name: str, result: datetime) -> str:
    """A sentence for a result whose wall time comes twice in its zone,
    saying which of the two it is; empty for any other result."""
    assert result.tzinfo is not None
    wall = result.replace(tzinfo=None)
    found = _classify(wall, result.tzinfo)
    if found.kind != "repeated":
        return ""
    which = "first" if result.fold == 0 else "second"
    return (
        f"{_explain(wall, name, found)} The result is the {which} of the two,"
        f" in {_Answers.of(result).abbreviation} (fold={result.fold})."
    )


def _cmd_convert(args: argparse.Namespace) -> _Output:
    source = None if args.source is None else _zone_or_offset(args.source)
    targets = [_zone_or_offset(to) for to in args.to or ["UTC"]]
    names = [name for name, _ in (*([source] if source else []), *targets)]
    with _answers_of(*names):
        try:
            moment = _parse_time(args.time, source)
            name, found, chosen, note = _source_readings(
                moment, source, args.fold, args.time == "now"
            )
            pairs = [
                (reading, [reading.astimezone(zone) for _, zone in targets])
                for reading in chosen
            ]
            marks = list(
                dict.fromkeys(
                    mark
                    for _, results in pairs
                    for (target_name, _), result in zip(targets, results, strict=True)
                    if (mark := _repeat_mark(target_name, result))
                )
            )
        except OverflowError:
            raise CommandError(
                f"{args.time} is too near the ends of datetime's range"
            ) from None

        lines: list[str] = []
        if found.kind != "unique":
            lines += [_wrap(_explain(moment.replace(tzinfo=None), name, found)), ""]
        if note:
            lines += [note[0].upper() + note[1:] + ":", ""]
        rows = []
        for source_reading, results in pairs:
            fold = [str(source_reading.fold)] if found.kind != "unique" else []
            rows.append([*fold, *_zone_row(name, source_reading)])
            rows += [
                [*([""] * len(fold)), *_zone_row(target_name, result)]
                for (target_name, _), result in zip(targets, results, strict=True)
            ]
        headers = _ZONE_HEADERS if found.kind == "unique" else ("fold", *_ZONE_HEADERS)
        lines += _table(headers, rows)
        for mark in marks:
            lines += ["", _wrap(mark)]
        data = {
            "input": args.time,
            "from": name,
            "to": targets[0][0],
            "targets": [target_name for target_name, _ in targets],
            "kind": found.kind,
            "transition": None
            if found.change is None
            else _change_json(name, found.change),
            "readings": [
                {
                    "from": _reading_json(name, source_reading),
                    "to": _reading_json(targets[0][0], results[0]),
                    "targets": [
                        _reading_json(target_name, result)
                        for (target_name, _), result in zip(
                            targets, results, strict=True
                        )
                    ],
                }
                for source_reading, results in pairs
            ],
        }
    return _Output("\n".join(lines), data)


def _year_start(year: int) -> datetime:
    return datetime(year, 1, 1, tzinfo=UTC)


def _cmd_transitions(args: argparse.Namespace) -> _Output:
    key: str = args.key
    zone = _zone(key)
    start_year: int | None = args.start
    end_year: int | None = args.end
    if start_year is None:
        start_year = datetime.now(UTC).year if end_year is None else end_year - 2
        start_year = max(start_year, _FIRST_YEAR)
    if end_year is None:
        end_year = min(start_year + 2, _LAST_YEAR)
    if end_year <= start_year:
        raise UsageError(
            f"--end ({end_year}) must be a later year than --start ({start_year})"
        )
    start, end = _year_start(start_year), _year_start(end_year)
    with _answers_of(key):
        changes = _find_changes(zone, _timestamp(start), _timestamp(end))

        span = f"from {start.date()} to {end.date()} UTC"
        if changes:
            count = f"{len(changes)} change{'s' * (len(changes) != 1)}"
            rows: list[list[str]] = []
            for change in changes:
                rows.append(
                    [_wall(change.instant), "before", *_zone_row("", change.before)[1:]]
                )
                rows.append(["", "at", *_zone_row("", change.after)[1:]])
            lines = [
                f"{key}: {count} {span}",
                "",
                *_table(
                    ("UTC instant", "", "local time", "UTC offset", "abbr", "DST"), rows
                ),
            ]
        else:
            steady = _Answers.of(start.astimezone(zone))
            lines = [
                _wrap(
                    f"{key}: no changes {span}; {_offset_label(steady.offset)}"
                    f" {steady.abbreviation} throughout, DST {_dst_label(steady.dst)}"
                )
            ]
    data = {
        "zone": key,
        "start": start.isoformat(),
        "end": end.isoformat(),
        "transitions": [_change_json(key, change) for change in changes],
    }
    return _Output("\n".join(lines), data)


def _cmd_list(args: argparse.Namespace) -> _Output:
    prefix: str | None = args.prefix
    known = available_timezones()
    if not known:
        raise CommandError(
            "no zones found: no zone files on the search path (HORAVIK_TZPATH)"
            " and no tzdata package"
        )
    keys = sorted(key for key in known if key.startswith(prefix or ""))
    # A prefix that matches nothing is an answer, the empty list, not a
    # failure: both forms exit 0 and say so on stderr.
    note = "" if keys else f"no zone key starts with {prefix!r}"
    return _Output("\n".join(keys), {"prefix": prefix, "keys": keys}, note)


def _tzdata_source(key: str) -> tuple[Callable[[], IO[bytes]], str, dict[str, object]]:
    from importlib.metadata import PackageNotFoundError, version

    try:
        resource = importlib.resources.files("tzdata.zoneinfo").joinpath(
            *key.split("/")
        )
        data_version = version("tzdata")
    except (ImportError, PackageNotFoundError):
        raise CommandError(f"the data of {key!r} is nowhere to be read") from None
    text = f"the tzdata package {data_version} ({_unbroken(str(resource))})"
    return (
        lambda: resource.open("rb"),
        text,
        {"kind": "tzdata", "path": str(resource), "tzdata_version": data_version},
    )


def _unbroken(text: str) -> str:
    """``text`` with no-break spaces, so that wrapping keeps it on one line;
    ``_fields`` makes them plain spaces again."""
    return text.replace(" ", "\N{NO-BREAK SPACE}")


def _utc_text(seconds: int) -> tuple[str, str | None]:
    """A TZif transition time for the text and the JSON output."""
    try:
        moment = _EPOCH + timedelta(seconds=seconds)
    except OverflowError:
        return f"{seconds} s from 1970 (outside datetime's range)", None
    return _unbroken(f"{_wall(moment)} UTC"), moment.isoformat()


def _fields(pairs: Sequence[tuple[str, str]]) -> list[str]:
    width = max(len(label) for label, _ in pairs) + 2
    room = _width() - width
    lines = []
    for label, value in pairs:
        # A path or a TZ string longer than the room runs past it whole,
        # rather than be cut where a copy would miss the rest.
        wrapped = textwrap.wrap(
            value, room, break_on_hyphens=False, break_long_words=False
        ) or [""]
        lines.append(label.ljust(width) + wrapped[0])
        lines += [" " * width + more for more in wrapped[1:]]
    return [line.replace("\N{NO-BREAK SPACE}", " ") for line in lines]


def _cmd_info(args: argparse.Namespace) -> _Output:
    key: str = args.key
    _zone(key)
    path = find_tzfile(key)
    source: dict[str, object]
    if path is not None:
        opener: Callable[[], IO[bytes]] = lambda: _open_zone_file(path)  # noqa: E731
        source_text, source = _unbroken(path), {"kind": "file", "path": path}
    else:
        opener, source_text, source = _tzdata_source(key)
    try:
        with opener() as stream:
            _, times, offsets, dst_flags, abbreviations, footer = load_data(stream)
    except (OSError, ValueError) as error:
        raise CommandError(f"cannot read the data of {key!r}: {error}") from None

    types: list[tuple[str, int, bool]] = []
    for kind in zip(abbreviations, offsets, dst_flags, strict=True):
        if kind not in types:
            types.append(kind)
    # No-break spaces keep each type on one line when the list is wrapped.
    types_text = ", ".join(
        f"{abbr}\N{NO-BREAK SPACE}{_offset_label(offset)}"
        + "\N{NO-BREAK SPACE}(DST)" * dst
        for abbr, offset, dst in types
    )
    if times:
        (first_text, first), (last_text, last) = (
            _utc_text(times[0]),
            _utc_text(times[-1]),
        )
        listed = (
            f"{len(times)} listed, the first at {first_text}, the last at {last_text}"
        )
    else:
        first = last = None
        listed = "none listed"

    rule: str | None = None
    tz_string = None if footer is None else footer.decode("ascii", "replace")
    if tz_string is None:
        rule_text = "none: version 1 data has no footer"
    elif not tz_string:
        rule_text = "none: the last listed time type stays in force"
    else:
        try:
            rule = rule_text = describe_tz_string(tz_string)
        except ValueError as error:
            rule_text = f"cannot be read: {error}"
    pairs = [
        ("zone", key),
        ("source", source_text),
        ("transitions", listed),
        ("time types", types_text),
    ]
    if tz_string:
        pairs.append(("footer", tz_string))
    pairs.append(("rule", rule_text))
    data = {
        "zone": key,
        "source": source,
        "transitions": {
            "count": len(times),
            "first": first,
            "last": last,
            "first_seconds": times[0] if times else None,
            "last_seconds": times[-1] if times else None,
        },
        "time_types": [
            {
                "abbreviation": abbr,
                "utc_offset": _signed(offset),
                "utc_offset_seconds": offset,
                "dst": dst,
            }
            for abbr, offset, dst in types
        ],
        "footer": {"tz_string": tz_string, "description": rule},
    }
    return _Output("\n".join(_fields(pairs)), data)


# --- arguments and output -------------------------------------------------


class _Parser(argparse.ArgumentParser):
    """Reports bad usage in one line, with status 2."""

    def __init__(self, **kwargs: Any) -> None:
        super().__init__(**kwargs)
        # A negative offset such as -05:00 is a value (of --to), not an
        # option; argparse takes only plain negative numbers so.
        self._negative_number_matcher = re.compile(
            r"^-\d+$|^-\d*\.\d+$|^-\d\d?(?::?\d\d)?$"
        )

    def error(self, message: str) -> NoReturn:
        self.exit(2, f"horavik: error: {message} (see '{self.prog} --help')\n")


def _version() -> str:
    try:
        from . import __version__
    except ImportError:
        # Read from the installed metadata only when asked: the import is
        # not free, and start-up time counts.
        from importlib.metadata import PackageNotFoundError, version

        try:
            return version("vantrel-horavik")
        except PackageNotFoundError:
            return "(version unknown)"
    return __version__


class _VersionAction(argparse.Action):
    """--version, with the version looked up only when it is asked for."""

    def __init__(
        self, option_strings: Sequence[str], dest: str, help: str | None = None
    ) -> None:
        super().__init__(
            option_strings, dest, nargs=0, default=argparse.SUPPRESS, help=help
        )

    def __call__(
        self,
        parser: argparse.ArgumentParser,
        namespace: argparse.Namespace,
        values: object,
        option_string: str | None = None,
    ) -> NoReturn:
        sys.stdout.write(f"horavik {_version()}\n")
        parser.exit(0)


def _year(text: str) -> int:
    try:
        year = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a year") from None
    if not _FIRST_YEAR <= year <= _LAST_YEAR:
        raise argparse.ArgumentTypeError(
            f"{year} is outside the years {_FIRST_YEAR} to {_LAST_YEAR}: {_YEARS_WHY}"
        )
    return year


_JSON_HELP = "print JSON (stable keys, ISO 8601 times) instead of text"
_KEY_OR_OFFSET = (
    "a zone key, or a UTC offset such as +05:30, -0800, UTC+2 or Z"
    " (write a negative one as -05:00 or UTC-5)"
)


def _build_parser() -> _Parser:
    common = _Parser(add_help=False)
    common.add_argument(
        "--json", action="store_true", default=argparse.SUPPRESS, help=_JSON_HELP
    )
    parser = _Parser(
        prog="horavik",
        description="Look at time zones: current times, conversions,"
        " transitions and zone data.",
        epilog="Each command has its own --help. --json may come before the"
        " command or after it.",
    )
    parser.add_argument("--json", action="store_true", help=_JSON_HELP)
    parser.add_argument(
        "--version", action=_VersionAction, help="print the version and exit"
    )
    commands = parser.add_subparsers(
        title="commands", metavar="COMMAND", dest="command", required=True
    )

    def command(
        name: str, run: Callable[[argparse.Namespace], _Output], summary: str, text: str
    ) -> argparse.ArgumentParser:
        sub = commands.add_parser(
            name, parents=[common], help=summary, description=text
        )
        sub.set_defaults(run=run)
        return sub

    now = command(
        "now",
        _cmd_now,
        "the current time in zones",
        "The current time in each zone, with its UTC offset, abbreviation and"
        " whether daylight-saving time is in effect. Without a key: the local"
        " zone, from TZ (a key, a file as :PATH or an absolute path, or a rule"
        " such as EST5EDT,M3.2.0,M11.1.0), else /etc/localtime.",
    )
    now.add_argument("keys", nargs="*", metavar="KEY", help=_KEY_OR_OFFSET)

    convert = command(
        "convert",
        _cmd_convert,
        "a wall time from one zone to another",
        "Convert TIME, an ISO 8601 wall time in the zone --from, to the zone"
        " --to (UTC by default; repeat --to for several). TIME may be 'now',"
        " or a time of day such as 09:00, which means today in the --from"
        " zone. When TIME falls in a gap or a repeated interval of its zone,"
        " both readings are shown unless --fold picks one. A TIME with a UTC"
        " offset (2024-11-03T01:30-05:00, or ...Z) is an instant: with --from,"
        " the offset must be one the zone has at that wall time and picks that"
        " reading; without --from, it is converted as it stands.",
    )
    convert.add_argument(
        "time", metavar="TIME", help="as in 2024-03-10T02:30, 09:00 or now"
    )
    convert.add_argument(
        "--from",
        dest="source",
        metavar="KEY",
        help=f"the zone of TIME: {_KEY_OR_OFFSET}",
    )
    convert.add_argument(
        "--to",
        action="append",
        metavar="KEY",
        help="a zone to convert to, as --from takes; repeat it for several",
    )
    convert.add_argument(
        "--fold",
        type=int,
        choices=(0, 1),
        help="in a gap or repeated interval: 0 reads TIME with the offset"
        " before the change, 1 with the offset after it",
    )

    transitions = command(
        "transitions",
        _cmd_transitions,
        "the changes of a zone over some years",
        "Every change of UTC offset, abbreviation or DST in the UTC years from"
        " --start up to, not including, --end (as zdump -c START,END does):"
        f" this year and the next by default. Years run from {_FIRST_YEAR} to"
        f" {_LAST_YEAR}: {_YEARS_WHY}.",
    )
    transitions.add_argument("key", metavar="KEY", help="a zone key")
    transitions.add_argument(
        "--start",
        type=_year,
        metavar="YEAR",
        help="the first UTC year searched (default: this year, or two before --end)",
    )
    transitions.add_argument(
        "--end",
        type=_year,
        metavar="YEAR",
        help="the UTC year the search stops at, not included (default: two"
        " after --start)",
    )

    command(
        "list",
        _cmd_list,
        "the available zone keys",
        "The available zone keys, sorted, optionally only those that start"
        " with PREFIX. A PREFIX that matches no key gives an empty list, with"
        " a note on stderr, and exit status 0.",
    ).add_argument(
        "prefix",
        nargs="?",
        metavar="PREFIX",
        help="the start of the keys to list, case-sensitive, as in Europe/ or"
        " America/Ind",
    )
    command(
        "info",
        _cmd_info,
        "where a zone's data comes from and what it holds",
        "The data source of a zone, its listed transitions and the rule of its"
        " footer in words.",
    ).add_argument("key", metavar="KEY", help="a zone key")
    completion = command(
        "completion",
        _cmd_completion,
        "a shell completion script",
        "Print a script that completes horavik's commands, options and zone"
        " keys in SHELL. For bash, add to ~/.bashrc:"
        ' eval "$(horavik completion bash)". For zsh, save it as _horavik in'
        " a directory of your $fpath (before compinit runs), or add"
        ' eval "$(horavik completion zsh)" after compinit in ~/.zshrc.',
    )
    completion.add_argument(
        "shell", metavar="SHELL", choices=("bash", "zsh"), help="bash or zsh"
    )
    return parser


def _cmd_completion(args: argparse.Namespace) -> _Output:
    from ._cli_completion import script

    text = script(args.shell, _build_parser())
    return _Output(text, {"shell": args.shell, "script": text})


def _fail(message: str) -> None:
    sys.stderr.write(f"horavik: error: {message}\n")


def _show_warning(
    message: Warning | str,
    category: type[Warning],
    filename: str,
    lineno: int,
    file: IO[str] | None = None,
    line: str | None = None,
) -> None:
    """Warnings as one line each, like the errors, without a source line."""
    text = " ".join(str(message).split())
    (sys.stderr if file is None else file).write(f"horavik: warning: {text}\n")


def _write(text: str) -> None:
    if not text:
        return
    encoding = getattr(sys.stdout, "encoding", None) or "utf-8"
    try:
        text.encode(encoding)
    except UnicodeEncodeError:
        # A file name the terminal's encoding cannot show: escaped, not a
        # traceback.
        text = text.encode(encoding, "backslashreplace").decode(encoding)
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def main(argv: Sequence[str] | None = None) -> int:
    """Run the command line ``argv`` (default: ``sys.argv[1:]``) and return
    the exit status."""
    with warnings.catch_warnings():
        warnings.showwarning = _show_warning
        return _main(argv)


def _main(argv: Sequence[str] | None) -> int:
    parser = _build_parser()
    try:
        args = parser.parse_args(argv)
    except SystemExit as stop:
        return stop.code if isinstance(stop.code, int) else 2
    run: Callable[[argparse.Namespace], _Output] = args.run
    try:
        output = run(args)
    except CommandError as error:
        _fail(str(error))
        return 1
    except UsageError as error:
        _fail(f"{error} (see 'horavik {args.command} --help')")
        return 2
    if output.note:
        sys.stderr.write(f"horavik: {output.note}\n")
    try:
        if args.json:
            _write(json.dumps(output.data, indent=2))
        else:
            _write(output.text)
    except BrokenPipeError:
        # The reader went away (as with "horavik list | head"): say nothing
        # more, and keep the interpreter from failing to flush at exit.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 1
    return 0
