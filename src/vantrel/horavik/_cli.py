"""The ``horavik`` command: zones and times from a shell.

Every answer comes from the public tzinfo queries of Horavik: ``now`` and
``convert`` read wall times through ``utcoffset``/``dst``/``tzname`` and
``fromutc``, and ``transitions`` finds each change by stepping through UTC
time and bisecting to the second, as zdump does, so that the rule after a
zone's last listed transition is covered like the rest.  Only ``info`` reads
the TZif data itself, to count what the file lists and to put its footer
rule into words.

Exit status: 0 on success, 1 for an unknown zone or an input that is not a
time, 2 for bad usage; every failure is one line on stderr.
"""

from __future__ import annotations

import argparse
import contextlib
import importlib.metadata
import importlib.resources
import io
import json
import math
import os
import re
import struct
import sys
import textwrap
from collections.abc import Callable, Iterator, Sequence
from dataclasses import dataclass
from datetime import UTC, date, datetime, timedelta, tzinfo
from typing import IO, Literal, NoReturn

from . import Horavik, HoravikNotFoundError, available_timezones
from ._common import load_data
from ._tzpath import _open_regular, find_tzfile

__all__ = ["describe_tz_string", "main"]

MINUS = "\N{MINUS SIGN}"
_WIDTH = 79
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


class CommandError(Exception):
    """A failure of the command's input: an unknown zone, a bad time."""


class UsageError(Exception):
    """Arguments that parse but do not make sense together."""


@dataclass(frozen=True)
class _Output:
    text: str
    data: object


# --- formatting -----------------------------------------------------------


def _seconds(delta: timedelta) -> int:
    return delta // _SECOND


def _signed(seconds: int, minus: str = "-", plus: str = "+") -> str:
    """``seconds`` as ``+hh:mm``, with ``:ss`` when they are not whole
    minutes."""
    sign = minus if seconds < 0 else plus
    minutes, secs = divmod(abs(seconds), 60)
    hours, minutes = divmod(minutes, 60)
    text = f"{sign}{hours:02d}:{minutes:02d}"
    return f"{text}:{secs:02d}" if secs else text


def _offset_label(seconds: int) -> str:
    return f"UTC{_signed(seconds, MINUS)}"


def _dst_label(seconds: int) -> str:
    if seconds == 0:
        return "no"
    sign = MINUS if seconds < 0 else "+"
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


def _wrap(text: str, indent: str = "") -> str:
    return textwrap.fill(
        text,
        width=_WIDTH,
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


def _zone(key: str) -> Horavik:
    try:
        return Horavik(key)
    except HoravikNotFoundError:
        raise CommandError(
            f"no zone named {key!r} (see 'horavik list' for the known keys)"
        ) from None
    except ValueError as error:
        raise CommandError(str(error)) from None
    except OSError as error:
        raise CommandError(f"cannot read the zone {key!r}: {error}") from None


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
    return _signed(seconds, MINUS, plus="")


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
    zones = [(key, _zone(key)) for key in keys] if keys else [_local_zone()]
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


def _parse_time(text: str) -> datetime:
    try:
        return datetime.fromisoformat(text)
    except ValueError:
        raise CommandError(
            f"{text!r} is not an ISO 8601 time, such as 2024-03-10T02:30"
        ) from None


def _source_readings(
    moment: datetime, key: str | None, fold: int | None
) -> tuple[str, _WallTime, list[datetime], str]:
    """The zone name, the classified wall time, the readings to convert and
    a line that says how they were chosen (empty when there was no
    choice)."""
    given = moment.utcoffset()
    if given is not None:
        if fold is not None:
            raise UsageError("--fold applies only to a TIME without a UTC offset")
        if key is None:
            # An offset and no zone: the time is just an instant.
            name = "UTC" if not given else _offset_label(_seconds(given))
            return name, _WallTime("unique", (moment, moment), None), [moment], ""
    elif key is None:
        raise UsageError("TIME has no UTC offset, so --from KEY must give its zone")
    zone = _zone(key)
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
        offset = _signed(_seconds(given), MINUS)
        note = f"the offset {offset} picks fold={matching[0].fold}"
        return key, found, matching[:1], note if found.kind != "unique" else ""
    if found.kind == "unique":
        return key, found, [found.readings[0]], ""
    if fold is not None:
        return key, found, [found.readings[fold]], f"--fold {fold} picks that reading"
    return key, found, list(found.readings), "both readings (choose with --fold 0|1)"


def _cmd_convert(args: argparse.Namespace) -> _Output:
    moment = _parse_time(args.time)
    target_name, target = ("UTC", UTC) if args.to is None else (args.to, _zone(args.to))
    with _answers_of(*filter(None, (args.source, target_name))):
        try:
            name, found, chosen, note = _source_readings(moment, args.source, args.fold)
            pairs = [(reading, reading.astimezone(target)) for reading in chosen]
        except OverflowError:
            raise CommandError(
                f"{args.time} is too near the ends of datetime's range"
            ) from None

        lines: list[str] = []
        if found.kind != "unique":
            lines += [_wrap(_explain(moment.replace(tzinfo=None), name, found)), ""]
        if note:
            lines += [note[0].upper() + note[1:] + ":", ""]
        if found.kind == "unique":
            rows = [
                row
                for source, result in pairs
                for row in (_zone_row(name, source), _zone_row(target_name, result))
            ]
            lines += _table(_ZONE_HEADERS, rows)
        else:
            rows = [
                row
                for source, result in pairs
                for row in (
                    [str(source.fold), *_zone_row(name, source)],
                    ["", *_zone_row(target_name, result)],
                )
            ]
            lines += _table(("fold", *_ZONE_HEADERS), rows)
        data = {
            "input": args.time,
            "from": name,
            "to": target_name,
            "kind": found.kind,
            "transition": None
            if found.change is None
            else _change_json(name, found.change),
            "readings": [
                {
                    "from": _reading_json(name, source),
                    "to": _reading_json(target_name, result),
                }
                for source, result in pairs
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
    keys = sorted(key for key in available_timezones() if key.startswith(prefix or ""))
    if not keys:
        if prefix:
            raise CommandError(f"no zone key starts with {prefix!r}")
        raise CommandError(
            "no zones found: no zone files on the search path (HORAVIK_TZPATH)"
            " and no tzdata package"
        )
    return _Output("\n".join(keys), {"prefix": prefix, "keys": keys})


def _tzdata_source(key: str) -> tuple[Callable[[], IO[bytes]], str, dict[str, object]]:
    try:
        resource = importlib.resources.files("tzdata.zoneinfo").joinpath(
            *key.split("/")
        )
        version = importlib.metadata.version("tzdata")
    except (ImportError, importlib.metadata.PackageNotFoundError):
        raise CommandError(f"the data of {key!r} is nowhere to be read") from None
    text = f"the tzdata package {version} ({resource})"
    return (
        lambda: resource.open("rb"),
        text,
        {"kind": "tzdata", "path": str(resource), "tzdata_version": version},
    )


def _utc_text(seconds: int) -> tuple[str, str | None]:
    """A TZif transition time for the text and the JSON output."""
    try:
        moment = _EPOCH + timedelta(seconds=seconds)
    except OverflowError:
        return f"{seconds} s from 1970 (outside datetime's range)", None
    return f"{_wall(moment)} UTC", moment.isoformat()


def _fields(pairs: Sequence[tuple[str, str]]) -> list[str]:
    width = max(len(label) for label, _ in pairs) + 2
    lines = []
    for label, value in pairs:
        wrapped = textwrap.wrap(value, _WIDTH - width, break_on_hyphens=False) or [""]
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
        source_text, source = path, {"kind": "file", "path": path}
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

    def error(self, message: str) -> NoReturn:
        self.exit(2, f"horavik: error: {message} (see '{self.prog} --help')\n")


def _year(text: str) -> int:
    try:
        year = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a year") from None
    if not _FIRST_YEAR <= year <= _LAST_YEAR:
        raise argparse.ArgumentTypeError(
            f"{year} is outside the years {_FIRST_YEAR} to {_LAST_YEAR}"
        )
    return year


def _build_parser() -> _Parser:
    common = _Parser(add_help=False)
    common.add_argument(
        "--json",
        action="store_true",
        default=argparse.SUPPRESS,
        help="print JSON (stable keys, ISO 8601 times) instead of text",
    )
    parser = _Parser(
        prog="horavik",
        description="Look at time zones: current times, conversions,"
        " transitions and zone data.",
    )
    parser.add_argument("--json", action="store_true", help=argparse.SUPPRESS)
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
    now.add_argument("keys", nargs="*", metavar="KEY", help="a zone key")

    convert = command(
        "convert",
        _cmd_convert,
        "a wall time from one zone to another",
        "Convert TIME, an ISO 8601 wall time in the zone --from, to the zone"
        " --to (UTC by default). When TIME falls in a gap or a repeated"
        " interval of its zone, both readings are shown unless --fold picks"
        " one. A TIME with a UTC offset (2024-11-03T01:30-05:00, or ...Z) is"
        " an instant: with --from, the offset must be one the zone has at that"
        " wall time and picks that reading; without --from, it is converted as"
        " it stands.",
    )
    convert.add_argument("time", metavar="TIME", help="as in 2024-03-10T02:30")
    convert.add_argument(
        "--from", dest="source", metavar="KEY", help="the zone of TIME"
    )
    convert.add_argument("--to", metavar="KEY", help="the zone to convert to")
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
        " this year and the next by default.",
    )
    transitions.add_argument("key", metavar="KEY", help="a zone key")
    transitions.add_argument("--start", type=_year, metavar="YEAR")
    transitions.add_argument("--end", type=_year, metavar="YEAR")

    command(
        "list",
        _cmd_list,
        "the available zone keys",
        "The available zone keys, sorted, optionally only those that start"
        " with PREFIX.",
    ).add_argument("prefix", nargs="?", metavar="PREFIX")
    command(
        "info",
        _cmd_info,
        "where a zone's data comes from and what it holds",
        "The data source of a zone, its listed transitions and the rule of its"
        " footer in words.",
    ).add_argument("key", metavar="KEY", help="a zone key")
    return parser


def _fail(message: str) -> None:
    sys.stderr.write(f"horavik: error: {message}\n")


def _write(text: str) -> None:
    encoding = getattr(sys.stdout, "encoding", None) or "utf-8"
    try:
        text.encode(encoding)
    except UnicodeEncodeError:
        text = text.replace(MINUS, "-")
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def main(argv: Sequence[str] | None = None) -> int:
    """Run the command line ``argv`` (default: ``sys.argv[1:]``) and return
    the exit status."""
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
