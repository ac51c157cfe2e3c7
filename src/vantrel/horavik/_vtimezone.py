"""iCalendar (RFC 5545) VTIMEZONE blocks: written from a zone's own
transitions and rule, and read back into a zone exactly.

Writing lists each change of the range as the onset of a STANDARD or
DAYLIGHT sub-component (DAYLIGHT where the zone's DST share is not zero) and
says the rule after the listed data as a yearly RRULE wherever RFC 5545 can
say it exactly; every RRULE written is checked against the zone's own
transitions first, and a rule that does not match is listed instead.

Reading expands every sub-component's onsets (DTSTART, RDATE, the yearly
RRULE forms that calendars use) into the TZif data of the zone they give,
with two open-ended yearly rules that a POSIX TZ string can say as its
footer, and any other open-ended rule listed to the end of year 9999.
"""

from __future__ import annotations

import calendar
import re
import struct
from dataclasses import dataclass
from datetime import UTC, datetime, timedelta
from functools import cached_property
from itertools import takewhile

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Iterable, Iterator

    from . import Horavik, RuleDate, ZoneRule, ZoneState

_SECOND = timedelta(seconds=1)
_EPOCH = datetime(1970, 1, 1)
_WEEKDAYS = ("SU", "MO", "TU", "WE", "TH", "FR", "SA")  # POSIX numbering
_DEFAULT_START_YEAR = 1970
# How far the rule's transitions are compared with the RRULE said for them,
# and how far a rule that no RRULE says is listed by default.
_RULE_CHECK_YEARS = 100
_UNSAYABLE_DEFAULT_END_YEAR = 2100
_LAST_YEAR = 9999
_FOLD_OCTETS = 75


# --- writing ----------------------------------------------------------------


@dataclass(frozen=True)
class _Onset:
    """One change: its instant and the offsets and type it goes between."""

    instant: datetime  # aware, UTC
    offset_from: int
    offset_to: int
    abbreviation: str
    is_dst: bool

    @cached_property
    def wall(self) -> datetime:
        """The local time of the change before it, as DTSTART and RDATE
        give it."""
        naive = self.instant.replace(tzinfo=None)
        return naive + timedelta(seconds=self.offset_from)

    @property
    def group(self) -> tuple[bool, int, int, str]:
        return (self.is_dst, self.offset_from, self.offset_to, self.abbreviation)


def _seconds(delta: timedelta | None) -> int:
    return 0 if delta is None else delta // _SECOND


def _bound(value: object, name: str) -> datetime | None:
    if value is None:
        return None
    if isinstance(value, bool):
        raise TypeError(f"to_vtimezone() {name} must be a year or an aware datetime")
    if isinstance(value, int):
        if not 1 <= value <= _LAST_YEAR:
            raise ValueError(
                f"to_vtimezone() {name} year {value} is outside the years 1 to 9999"
            )
        return datetime(value, 1, 1, tzinfo=UTC)
    if isinstance(value, datetime):
        if value.utcoffset() is None:
            raise ValueError(
                f"to_vtimezone() {name} must be an aware datetime, not {value!r}"
            )
        return value.astimezone(UTC)
    raise TypeError(
        f"to_vtimezone() {name} must be a year or an aware datetime,"
        f" not {type(value).__name__}"
    )


def _onset(instant: datetime, before: ZoneState, after: ZoneState) -> _Onset:
    return _Onset(
        instant=instant.astimezone(UTC),
        offset_from=_seconds(before.utcoffset),
        offset_to=_seconds(after.utcoffset),
        abbreviation=after.tzname,
        is_dst=_seconds(after.dst) != 0,
    )


def _state_onset(zone: Horavik, instant: datetime) -> _Onset:
    """A change that never happened, into the state in force at
    ``instant``: the first onset of a range before which nothing changed."""
    local = instant.astimezone(zone)
    offset = _seconds(local.utcoffset())
    return _Onset(
        instant, offset, offset, local.tzname() or "", bool(_seconds(local.dst()))
    )


def _rule_date_days(date: RuleDate, year: int) -> int:
    """Days from 1 January of ``year`` to the day the rule date names,
    before its time is added."""
    if date.kind == "julian":
        assert date.day is not None
        day = date.day - 1
        return day + 1 if calendar.isleap(year) and day >= 59 else day
    if date.kind == "zero_based":
        assert date.day is not None
        return date.day
    assert date.month is not None and date.week is not None
    assert date.weekday is not None
    first = datetime(year, date.month, 1)
    # Python's Monday-first weekday to POSIX's Sunday-first numbering.
    first_weekday = (first.weekday() + 1) % 7
    day = 1 + (date.weekday - first_weekday) % 7 + 7 * (date.week - 1)
    last = calendar.monthrange(year, date.month)[1]
    while day > last:
        day -= 7
    return (first - datetime(year, 1, 1)).days + day - 1


def _by_days(month: int, weekday: str, days: Iterable[int]) -> tuple[int, str]:
    listed = ",".join(str(day) for day in days)
    return month, f"FREQ=YEARLY;BYMONTH={month};BYDAY={weekday};BYMONTHDAY={listed}"


def _rrules_for(date: RuleDate) -> list[tuple[int, str]] | None:
    """The RRULEs of the rule date, each with the month of its onsets, or
    None where RFC 5545 cannot say it exactly.

    The month-week-weekday form with a time of 0 to 24 hours is BYDAY with
    an ordinal. With a time past a day either way it is another weekday in
    a 7-day BYMONTHDAY span (counted back from the month's end for the last
    week); a span that runs into a neighbouring month is two rules, one a
    month, where both months' days can be named in every year. The two
    day-of-year forms say one month day when it is the same in common and
    leap years."""
    days, _ = divmod(date.time, 86400)
    if date.kind != "month_week_weekday":
        common = _EPOCH.replace(year=2001) + timedelta(days=_rule_date_days(date, 2001))
        leap = _EPOCH.replace(year=2004) + timedelta(days=_rule_date_days(date, 2004))
        common += timedelta(days=days)
        leap += timedelta(days=days)
        if (common.month, common.day) != (leap.month, leap.day):
            return None
        text = f"FREQ=YEARLY;BYMONTH={common.month};BYMONTHDAY={common.day}"
        return [(common.month, text)]
    assert date.month is not None and date.week is not None
    assert date.weekday is not None
    weekday = _WEEKDAYS[(date.weekday + days) % 7]
    month = date.month
    after = month % 12 + 1
    before = (month - 2) % 12 + 1
    if days == 0:
        ordinal = -1 if date.week == 5 else date.week
        return [(month, f"FREQ=YEARLY;BYMONTH={month};BYDAY={ordinal}{weekday}")]
    if date.week == 5:
        # Days counted back from the month's end, -1 its last and 0 the
        # next month's first.
        first, last = -7 + days, -1 + days
        if last < 0:
            return [_by_days(month, weekday, range(first, last + 1))]
        if first >= 0:
            return None
        return [
            _by_days(month, weekday, range(first, 0)),
            _by_days(after, weekday, range(1, last + 2)),
        ]
    first = 7 * (date.week - 1) + 1 + days
    last = first + 6
    # Days 0 and before are the previous month's, counted back from its end.
    if last < 1:
        return [_by_days(before, weekday, range(first - 1, last))]
    if first < 1:
        return [
            _by_days(before, weekday, range(first - 1, 0)),
            _by_days(month, weekday, range(1, last + 1)),
        ]
    length = calendar.monthrange(2001, month)[1]
    if last <= (28 if month == 2 else length):
        return [_by_days(month, weekday, range(first, last + 1))]
    if month == 2 or first > length:
        return None
    return [
        _by_days(month, weekday, range(first, length + 1)),
        _by_days(after, weekday, range(1, last - length + 1)),
    ]


def _rule_date_of(rule: ZoneRule, onset: _Onset) -> RuleDate | None:
    """The date of the zone's rule that makes changes such as ``onset``:
    its start into daylight time, or its end; None for neither."""
    if (onset.offset_to, onset.abbreviation) == (
        _seconds(rule.dst_offset),
        rule.dst_abbr,
    ):
        return rule.start
    if (onset.offset_to, onset.abbreviation) == (
        _seconds(rule.std_offset),
        rule.std_abbr,
    ):
        return rule.end
    return None


def _rule_instant(date: RuleDate, year: int, offset_from: int) -> datetime:
    """The instant the rule date names in ``year``."""
    day = datetime(year, 1, 1) + timedelta(days=_rule_date_days(date, year))
    return (day + timedelta(seconds=date.time - offset_from)).replace(tzinfo=UTC)


def _rule_tail(zone: Horavik, onsets: list[_Onset]) -> int:
    """The index of the first onset from which on every onset is the rule's
    own, each year's as the rule names it: where the RRULEs begin."""
    rule = zone.rule
    if rule is None or rule.start is None or rule.end is None:
        return len(onsets)
    index = len(onsets)
    # The rule year of each kind's earliest onset taken so far: the rule
    # makes one a year, so a kind that skips a year is listed data.
    later: dict[tuple[bool, int, int, str], int] = {}
    while index > 0:
        onset = onsets[index - 1]
        date = _rule_date_of(rule, onset)
        if date is None:
            break
        # Its own year first: a rule's change leaves it only by a day or so.
        year = onset.wall.year
        rule_year = next(
            (
                y
                for y in (year, year - 1, year + 1)
                if _rule_instant(date, y, onset.offset_from) == onset.instant
            ),
            None,
        )
        if rule_year is None or later.get(onset.group, rule_year + 1) != rule_year + 1:
            break
        later[onset.group] = rule_year
        index -= 1
    return index


def _recurrences(text: str, first: _Onset, until: datetime) -> list[datetime]:
    """The local times of an RRULE this module writes, from the onset
    ``first`` to before the instant ``until``: the reader's own expansion."""
    rule = _parse_rrule(text, 0)
    local_until = until.replace(tzinfo=None) + timedelta(seconds=first.offset_from)
    walls = _expand_rule(rule, first.wall, 0)
    return list(takewhile(local_until.__gt__, walls))


def _say_rules(
    rule: ZoneRule, tail: list[_Onset], end: datetime | None, horizon: datetime
) -> tuple[list[tuple[_Onset, str, int | None]], list[_Onset]]:
    """The rule's onsets as RRULEs (first onset, rule, COUNT or None for
    ever) where RRULEs say them exactly, and the onsets left to be listed.

    Each RRULE is checked by the reader's own expansion against the zone's
    onsets: up to ``horizon``, the end of the onsets, for one without end,
    which must name no onset the zone lacks. One onset alone is listed."""
    by_kind: dict[tuple[bool, int, int, str], list[_Onset]] = {}
    for onset in tail:
        by_kind.setdefault(onset.group, []).append(onset)
    rules: list[tuple[_Onset, str, int | None]] = []
    listed: list[_Onset] = []
    for kind in by_kind.values():
        date = _rule_date_of(rule, kind[0])
        texts = [] if date is None else _rrules_for(date) or []
        months = {month for month, _ in texts}
        listed += [onset for onset in kind if onset.wall.month not in months]
        for month, text in texts:
            part = [onset for onset in kind if onset.wall.month == month]
            if not part:
                continue
            walls = [onset.wall for onset in part]
            until = horizon if end is None else part[-1].instant + _SECOND
            if len(part) < 2 or _recurrences(text, part[0], until) != walls:
                listed += part
            else:
                rules.append((part[0], text, len(part) if end is not None else None))
    return rules, listed


def _offset_text(seconds: int) -> str:
    sign = "-" if seconds < 0 else "+"
    minutes, secs = divmod(abs(seconds), 60)
    hours, minutes = divmod(minutes, 60)
    return f"{sign}{hours:02d}{minutes:02d}" + (f"{secs:02d}" if secs else "")


def _wall_text(wall: datetime) -> str:
    return (
        f"{wall.year:04d}{wall.month:02d}{wall.day:02d}"
        f"T{wall.hour:02d}{wall.minute:02d}{wall.second:02d}"
    )


def _escaped(text: str) -> str:
    return (
        text.replace("\\", "\\\\")
        .replace(";", "\\;")
        .replace(",", "\\,")
        .replace("\n", "\\n")
    )


def _folded(line: str) -> Iterator[str]:
    """``line`` in pieces of at most 75 octets of UTF-8, each after the
    first led by the space that marks a continuation."""
    if len(line) <= _FOLD_OCTETS and line.isascii():
        yield line
        return
    limit = _FOLD_OCTETS
    piece = ""
    size = 0
    for char in line:
        width = len(char.encode("utf-8", "surrogatepass"))
        if size + width > limit:
            yield piece
            piece, size, limit = " ", 1, _FOLD_OCTETS
        piece += char
        size += width
    yield piece


def _component(
    first: _Onset, rdates: Iterable[_Onset], rrule: str | None = None
) -> list[str]:
    name = "DAYLIGHT" if first.is_dst else "STANDARD"
    lines = [
        f"BEGIN:{name}",
        f"DTSTART:{_wall_text(first.wall)}",
        f"TZOFFSETFROM:{_offset_text(first.offset_from)}",
        f"TZOFFSETTO:{_offset_text(first.offset_to)}",
    ]
    if rrule is not None:
        lines.append(f"RRULE:{rrule}")
    walls = [_wall_text(onset.wall) for onset in rdates]
    if walls:
        lines.append(f"RDATE:{','.join(walls)}")
    if first.abbreviation:
        lines.append(f"TZNAME:{_escaped(first.abbreviation)}")
    lines.append(f"END:{name}")
    return lines


def write(zone: Horavik, start: object, end: object, tzid: object) -> str:
    """The VTIMEZONE block of Horavik.to_vtimezone()."""
    try:
        return _write(zone, start, end, tzid)
    except OverflowError:
        raise ValueError(
            f"to_vtimezone() of {zone} from {start} to {end} would write local"
            " times outside the years 1 to 9999"
        ) from None


def _write(zone: Horavik, start: object, end: object, tzid: object) -> str:
    if tzid is None:
        tzid = zone.key
        if tzid is None:
            raise ValueError(
                f"to_vtimezone() needs tzid for {zone!r}, which has no key"
            )
    elif not isinstance(tzid, str):
        raise TypeError(f"to_vtimezone() tzid must be a str, not {type(tzid).__name__}")
    # TEXT holds no control characters (RFC 5545 section 3.3.11).
    if not tzid or any(ord(char) < 0x20 or ord(char) == 0x7F for char in tzid):
        raise ValueError(f"to_vtimezone() tzid {tzid!r} is not a TZID")
    start_at = _bound(start, "start") or datetime(_DEFAULT_START_YEAR, 1, 1, tzinfo=UTC)
    end_at = _bound(end, "end")
    if end_at is not None and end_at <= start_at:
        raise ValueError(
            f"to_vtimezone() end ({end_at}) must come after start ({start_at})"
        )
    rule = zone.rule
    # Where the onsets end: the range's end, or far enough past the listed
    # data to check the RRULEs said for ever.
    horizon = end_at or datetime(
        min(max(start_at.year, 2037) + _RULE_CHECK_YEARS, _LAST_YEAR),
        12,
        31,
        tzinfo=UTC,
    )
    previous = zone.previous_transition(start_at)
    # The first onset gives the state in force at the range's start: the
    # change into it, or one that never happened where nothing changed yet.
    onsets = [
        _state_onset(zone, start_at)
        if previous is None
        else _onset(previous.instant, previous.before, previous.after)
    ]
    onsets += [
        _onset(change.instant, change.before, change.after)
        for change in zone.transitions(start_at, horizon)
    ]
    # The state before the rule's first onset stays listed: an RRULE starts
    # no earlier than the second onset of the block.
    tail_start = max(_rule_tail(zone, onsets), 1)
    rules, unsaid = (
        ([], [])
        if rule is None
        else _say_rules(rule, onsets[tail_start:], end_at, horizon)
    )
    listed = onsets[:tail_start] + unsaid
    if unsaid and end_at is None:
        cut = datetime(_UNSAYABLE_DEFAULT_END_YEAR + 1, 1, 1, tzinfo=UTC)
        listed = [onset for onset in listed if onset.instant < cut]
    listed.sort(key=lambda onset: onset.instant)
    groups: dict[tuple[bool, int, int, str], list[_Onset]] = {}
    for onset in listed:
        groups.setdefault(onset.group, []).append(onset)
    parts: list[tuple[datetime, list[str]]] = []
    for members in groups.values():
        parts.append((members[0].instant, _component(members[0], members[1:])))
    for first_onset, text, count in rules:
        rrule = text if count is None else f"{text};COUNT={count}"
        parts.append((first_onset.instant, _component(first_onset, (), rrule)))
    parts.sort(key=lambda part: part[0])
    lines = ["BEGIN:VTIMEZONE", f"TZID:{_escaped(tzid)}"]
    for _, component in parts:
        lines += component
    lines.append("END:VTIMEZONE")
    return "".join(piece + "\r\n" for line in lines for piece in _folded(line))


# --- reading ----------------------------------------------------------------


@dataclass(frozen=True)
class _Line:
    number: int  # of the first physical line, from 1
    name: str
    params: dict[str, str]
    value: str
    text: str

    def fault(self, why: str) -> ValueError:
        return _fault(self.number, self.text, why)


def _fault(number: int, text: str, why: str) -> ValueError:
    """The error that names the line a fault is on."""
    return ValueError(f"VTIMEZONE line {number} ({text!r}): {why}")


_NAME = re.compile(r"[A-Za-z0-9-]+")
_PHYSICAL = re.compile(r"\r\n|\n|\r")


def _content_lines(text: str) -> list[tuple[int, str]]:
    """The unfolded content lines of ``text``, each with the number of its
    first physical line."""
    joined: list[tuple[int, str]] = []
    for number, raw in enumerate(_PHYSICAL.split(text), start=1):
        if raw[:1] in (" ", "\t") and joined:
            start, previous = joined[-1]
            joined[-1] = (start, previous + raw[1:])
        elif raw.strip():
            joined.append((number, raw))
    return joined


def _parse_line(number: int, raw: str) -> _Line:
    found = _NAME.match(raw)
    shown = raw if len(raw) <= 80 else raw[:77] + "..."
    if found is None:
        raise _fault(number, shown, "not a content line")
    name = found.group().upper()
    position = found.end()
    params: dict[str, str] = {}
    while position < len(raw) and raw[position] == ";":
        param = _NAME.match(raw, position + 1)
        if param is None or param.end() >= len(raw) or raw[param.end()] != "=":
            raise _fault(number, shown, "a malformed parameter")
        position = param.end() + 1
        if raw[position : position + 1] == '"':
            close = raw.find('"', position + 1)
            if close < 0:
                raise _fault(number, shown, "an unclosed quote")
            value = raw[position + 1 : close]
            position = close + 1
        else:
            stop = position
            while stop < len(raw) and raw[stop] not in ";:":
                stop += 1
            value = raw[position:stop]
            position = stop
        params[param.group().upper()] = value
    if position >= len(raw) or raw[position] != ":":
        raise _fault(number, shown, "no ':' before its value")
    return _Line(number, name, params, raw[position + 1 :], shown)


def _unescaped(text: str) -> str:
    return re.sub(r"\\(.)", lambda m: "\n" if m.group(1) in "nN" else m.group(1), text)


def _is(raw: str, what: str) -> bool:
    return raw.strip().upper() == what


def _blocks(lines: list[tuple[int, str]]) -> list[list[_Line]]:
    """The VTIMEZONE blocks among ``lines``, each from its BEGIN to its
    END, parsed; the lines of the calendar around them are not read."""
    blocks: list[list[_Line]] = []
    current: list[_Line] | None = None
    for number, raw in lines:
        if _is(raw, "BEGIN:VTIMEZONE"):
            if current is not None:
                raise _parse_line(number, raw).fault("a VTIMEZONE inside another")
            current = [_parse_line(number, raw)]
        elif current is not None:
            current.append(_parse_line(number, raw))
            if _is(raw, "END:VTIMEZONE"):
                blocks.append(current)
                current = None
    if current is not None:
        raise current[0].fault("a VTIMEZONE without its END:VTIMEZONE")
    return blocks


@dataclass
class _Rule:
    line: _Line
    interval: int
    months: tuple[int, ...]
    weekdays: tuple[tuple[int, int], ...]  # (ordinal or 0, Monday-first day)
    month_days: tuple[int, ...]
    count: int | None
    until: datetime | None
    until_utc: bool


_RULE_DAYS = {"MO": 0, "TU": 1, "WE": 2, "TH": 3, "FR": 4, "SA": 5, "SU": 6}
_BYDAY = re.compile(r"([+-]?[1-5])?(MO|TU|WE|TH|FR|SA|SU)")


def _numbers(
    line: _Line, value: str, high: int, what: str, signed: bool
) -> tuple[int, ...]:
    """The comma-separated numbers of a rule part, 1 to ``high`` (or, where
    ``signed``, -``high`` to -1 too)."""
    numbers = []
    for item in value.split(","):
        try:
            number = int(item)
        except ValueError:
            raise line.fault(f"{what} {item!r} is not a number") from None
        if not 1 <= (abs(number) if signed else number) <= high:
            raise line.fault(f"{what} {item!r} is out of range")
        numbers.append(number)
    return tuple(numbers)


def _parse_rrule(value: str, number: int, line: _Line | None = None) -> _Rule:
    line = line or _Line(number, "RRULE", {}, value, value)
    parts: dict[str, str] = {}
    for item in value.split(";"):
        key, equals, part = item.partition("=")
        if not equals or not part:
            raise line.fault(f"a malformed rule part {item!r}")
        parts[key.upper()] = part.upper()
    if parts.pop("FREQ", None) != "YEARLY":
        raise line.fault("only FREQ=YEARLY rules can be read exactly")
    parts.pop("WKST", None)  # a yearly rule by month and day needs no week start
    interval_text = parts.pop("INTERVAL", "1")
    interval = int(interval_text) if interval_text.isdigit() else 0
    if interval < 1:
        raise line.fault("INTERVAL must be a positive number")
    months = (
        _numbers(line, parts.pop("BYMONTH"), 12, "BYMONTH", signed=False)
        if "BYMONTH" in parts
        else ()
    )
    month_days = (
        _numbers(line, parts.pop("BYMONTHDAY"), 31, "BYMONTHDAY", signed=True)
        if "BYMONTHDAY" in parts
        else ()
    )
    weekdays: list[tuple[int, int]] = []
    for item in parts.pop("BYDAY").split(",") if "BYDAY" in parts else ():
        found = _BYDAY.fullmatch(item)
        if found is None:
            raise line.fault(f"BYDAY {item!r} is not a weekday with an ordinal of ±1-5")
        weekdays.append((int(found.group(1) or 0), _RULE_DAYS[found.group(2)]))
    if weekdays and not months:
        raise line.fault(
            "BYDAY without BYMONTH names weeks of the year, which is not read"
        )
    if month_days and not months:
        raise line.fault("BYMONTHDAY without BYMONTH is not read")
    count = until = None
    until_utc = False
    if "COUNT" in parts:
        text = parts.pop("COUNT")
        if not text.isdigit() or int(text) < 1:
            raise line.fault(f"COUNT {text!r} is not a positive number")
        count = int(text)
    if "UNTIL" in parts:
        text = parts.pop("UNTIL")
        until, until_utc = _date_time(line, text, allow_date=True)
    if count is not None and until is not None:
        raise line.fault("a rule has COUNT or UNTIL, not both")
    if parts:
        raise line.fault(f"{', '.join(sorted(parts))} cannot be read exactly")
    return _Rule(
        line, interval, months, tuple(weekdays), month_days, count, until, until_utc
    )


_DATE_TIME = re.compile(r"(\d{4})(\d\d)(\d\d)(?:T(\d\d)(\d\d)(\d\d)(Z)?)?")


def _date_time(
    line: _Line, text: str, allow_date: bool = False
) -> tuple[datetime, bool]:
    """A DATE-TIME (or, where allowed, a DATE) value, and whether it is in
    UTC."""
    found = _DATE_TIME.fullmatch(text.strip())
    if found is None or (found.group(4) is None and not allow_date):
        raise line.fault(f"{text!r} is not a local date and time")
    year, month, day = (int(part) for part in found.groups()[:3])
    try:
        if found.group(4) is None:
            # A date alone, as UNTIL may be: the rule runs through that day.
            value = datetime(year, month, day) + timedelta(days=1) - _SECOND
        else:
            hour, minute, second = (int(part) for part in found.groups()[3:6])
            value = datetime(year, month, day, hour, minute, second)
    except ValueError:
        raise line.fault(f"{text!r} is not a date and time") from None
    return value, found.group(7) is not None


def _month_days(rule: _Rule, year: int, month: int, dtstart_day: int) -> list[int]:
    last = calendar.monthrange(year, month)[1]
    first_weekday = calendar.weekday(year, month, 1)
    days: set[int] | None = None
    if rule.month_days:
        days = {day if day > 0 else last + 1 + day for day in rule.month_days}
        days = {day for day in days if 1 <= day <= last}
    if rule.weekdays:
        chosen: set[int] = set()
        for ordinal, weekday in rule.weekdays:
            matching = [
                day
                for day in range(1, last + 1)
                if (first_weekday + day - 1) % 7 == weekday
            ]
            if ordinal == 0:
                chosen.update(matching)
            elif abs(ordinal) <= len(matching):
                chosen.add(matching[ordinal - 1 if ordinal > 0 else ordinal])
        days = chosen if days is None else days & chosen
    if days is None:
        days = {dtstart_day} if dtstart_day <= last else set()
    return sorted(days)


def _names(rule: _Rule, wall: datetime) -> bool:
    """Whether ``rule`` itself, its DTSTART aside, names the day of ``wall``."""
    if wall.month not in (rule.months or (wall.month,)):
        return False
    return wall.day in _month_days(rule, wall.year, wall.month, wall.day)


def _expand_rule(
    rule: _Rule, dtstart: datetime, offset_from: int
) -> Iterator[datetime]:
    """The local times of the rule's recurrences, DTSTART first, to its
    COUNT or UNTIL, else to the end of year 9999."""
    months = rule.months or (dtstart.month,)
    time = dtstart.time()
    produced = 0
    for year in range(dtstart.year, _LAST_YEAR + 1, rule.interval):
        for month in sorted(set(months)):
            for day in _month_days(rule, year, month, dtstart.day):
                wall = datetime.combine(datetime(year, month, day).date(), time)
                if wall < dtstart:
                    continue
                if rule.until is not None:
                    compared = (
                        wall - timedelta(seconds=offset_from)
                        if rule.until_utc
                        else wall
                    )
                    if compared > rule.until:
                        return
                if produced == 0 and wall != dtstart:
                    # DTSTART is the first onset whether or not the rule
                    # names it.
                    produced += 1
                    yield dtstart
                    if rule.count is not None and produced >= rule.count:
                        return
                produced += 1
                yield wall
                if rule.count is not None and produced >= rule.count:
                    return
    if produced == 0:
        yield dtstart


def _parse_offset(line: _Line) -> int:
    found = re.fullmatch(r"([+-])(\d\d)(\d\d)(\d\d)?", line.value.strip())
    if found is None:
        raise line.fault(f"{line.value!r} is not a UTC offset")
    hours, minutes, seconds = (int(part or 0) for part in found.groups()[1:])
    if minutes > 59 or seconds > 59:
        raise line.fault(f"{line.value!r} is not a UTC offset")
    if hours > 23:
        raise line.fault(f"{line.value!r} is not within a day of UTC")
    total = hours * 3600 + minutes * 60 + seconds
    if found.group(1) == "-" and total == 0:
        raise line.fault("-0000 is not a UTC offset (RFC 5545 section 3.3.14)")
    return -total if found.group(1) == "-" else total


@dataclass
class _Observance:
    begin: _Line
    is_dst: bool
    dtstart: datetime
    offset_from: int
    offset_to: int
    abbreviation: str | None
    rdates: list[tuple[datetime, bool]]
    exdates: list[datetime]
    rules: list[_Rule]

    def onsets(self, until: datetime | None = None) -> dict[datetime, bool]:
        """The instants (UTC) of the observance's onsets before ``until``,
        each with whether it is a DTSTART that none of its rules names."""
        try:
            return self._onsets(until)
        except OverflowError:
            raise self.begin.fault(
                "an onset lies outside the years 1 to 9999"
            ) from None

    def _onsets(self, until: datetime | None) -> dict[datetime, bool]:
        local_from = timedelta(seconds=self.offset_from)
        stop = None if until is None else until + local_from
        walls = {self.dtstart}
        for rule in self.rules:
            recurrences = _expand_rule(rule, self.dtstart, self.offset_from)
            walls.update(
                recurrences if stop is None else takewhile(stop.__gt__, recurrences)
            )
        walls.difference_update(self.exdates)
        if len(walls) + len(self.rdates) > _MOST_ONSETS:
            raise self.begin.fault(f"more than {_MOST_ONSETS:,} onsets")
        found = {wall - local_from: False for wall in walls}
        rdate_instants = {
            value if in_utc else value - local_from
            for value, in_utc in self.rdates
            if value not in self.exdates
        }
        found.update(dict.fromkeys(rdate_instants, False))
        first = self.dtstart - local_from
        if first in found and self.rules and first not in rdate_instants:
            found[first] = not any(_names(rule, self.dtstart) for rule in self.rules)
        return {
            instant: loose
            for instant, loose in found.items()
            if until is None or instant < until
        }


# Properties that say nothing of the offsets; X- and IANA- ones besides.
_IGNORED = {"COMMENT", "LAST-MODIFIED", "TZURL", "TZUNTIL", "TZID-ALIAS-OF"}
# More onsets than any zone needs (one that changes twice a year from 1601
# to 9999 has under 17,000): a bound on what a block can cost.
_MOST_ONSETS = 200_000


def _observance(lines: list[_Line]) -> _Observance:
    begin = lines[0]
    found: dict[str, _Line] = {}
    rdates: list[tuple[datetime, bool]] = []
    exdates: list[datetime] = []
    rules: list[_Rule] = []
    for line in lines[1:-1]:
        if line.name in ("DTSTART", "TZOFFSETFROM", "TZOFFSETTO", "TZNAME"):
            if line.name in found and line.name != "TZNAME":
                raise line.fault(f"a second {line.name}")
            found.setdefault(line.name, line)
        elif line.name in ("RDATE", "EXDATE"):
            kind = line.params.get("VALUE", "DATE-TIME").upper()
            if kind != "DATE-TIME" or "TZID" in line.params:
                raise line.fault(f"{line.name} values must be local or UTC date-times")
            values = [_date_time(line, item) for item in line.value.split(",")]
            if line.name == "RDATE":
                rdates.extend(values)
            else:
                exdates.extend(value for value, _ in values)
        elif line.name == "RRULE":
            rules.append(_parse_rrule(line.value, line.number, line))
        elif line.name == "BEGIN":
            raise line.fault("a component inside an observance")
        elif not (line.name.startswith(("X-", "IANA-")) or line.name in _IGNORED):
            raise line.fault(f"{line.name} is not a property of an observance")
    for needed in ("DTSTART", "TZOFFSETFROM", "TZOFFSETTO"):
        if needed not in found:
            raise begin.fault(f"the observance has no {needed}")
    dtstart_line = found["DTSTART"]
    if "TZID" in dtstart_line.params:
        raise dtstart_line.fault(
            "DTSTART of an observance is a local time, without TZID"
        )
    dtstart, in_utc = _date_time(dtstart_line, dtstart_line.value)
    if in_utc:
        raise dtstart_line.fault("DTSTART of an observance is a local time, not UTC")
    name = found.get("TZNAME")
    abbreviation = None
    if name is not None:
        abbreviation = _unescaped(name.value)
        if not abbreviation.isascii() or not abbreviation.isprintable():
            raise name.fault("only printable ASCII abbreviations can be read exactly")
    return _Observance(
        begin=begin,
        is_dst=begin.value.upper() == "DAYLIGHT",
        dtstart=dtstart,
        offset_from=_parse_offset(found["TZOFFSETFROM"]),
        offset_to=_parse_offset(found["TZOFFSETTO"]),
        abbreviation=abbreviation,
        rdates=rdates,
        exdates=exdates,
        rules=rules,
    )


def _observances(block: list[_Line]) -> tuple[str | None, list[_Observance]]:
    tzid: str | None = None
    observances: list[_Observance] = []
    body = block[1:-1]
    index = 0
    while index < len(body):
        line = body[index]
        if line.name == "TZID":
            tzid = _unescaped(line.value)
        elif line.name == "BEGIN":
            kind = line.value.upper()
            if kind not in ("STANDARD", "DAYLIGHT"):
                raise line.fault(
                    f"{line.value} is not a STANDARD or DAYLIGHT observance"
                )
            stop = index + 1
            while stop < len(body) and not (
                body[stop].name == "END" and body[stop].value.upper() == kind
            ):
                stop += 1
            if stop == len(body):
                raise line.fault(f"no END:{kind}")
            observances.append(_observance(body[index : stop + 1]))
            index = stop
        elif line.name == "END":
            raise line.fault("an END without its BEGIN")
        elif not (line.name.startswith(("X-", "IANA-")) or line.name in _IGNORED):
            raise line.fault(f"{line.name} is not a property of a VTIMEZONE")
        index += 1
    if not observances:
        raise block[0].fault("the VTIMEZONE has no STANDARD or DAYLIGHT observance")
    return tzid, observances


def _abbreviation(observance: _Observance) -> str:
    """The observance's TZNAME, or its offset as tzdata writes a zone's
    that has no name (-05, +0530)."""
    if observance.abbreviation is not None:
        return observance.abbreviation
    return _offset_name(observance.offset_to)


def _offset_name(seconds: int) -> str:
    text = _offset_text(seconds)
    return text[:3] if text.endswith("00") and len(text) == 5 else text


def _posix_name(name: str) -> str | None:
    if re.fullmatch(r"[A-Za-z]{3,}", name):
        return name
    if re.fullmatch(r"[A-Za-z0-9+-]{3,}", name):
        return f"<{name}>"
    return None


def _posix_offset(seconds: int) -> str:
    # POSIX counts west of Greenwich positive.
    return _posix_time(-seconds)


def _posix_time(seconds: int) -> str:
    sign = "-" if seconds < 0 else ""
    minutes, secs = divmod(abs(seconds), 60)
    hours, minutes = divmod(minutes, 60)
    text = f"{sign}{hours}"
    if minutes or secs:
        text += f":{minutes:02d}"
    if secs:
        text += f":{secs:02d}"
    return text


def _posix_weekday(day: int) -> int:
    """Monday-first ``day`` (any integer) in POSIX's Sunday-first count."""
    return (day + 1) % 7


def _posix_date(rule: _Rule, dtstart: datetime) -> str | None:
    """The POSIX date and time of an open-ended yearly rule, or None."""
    if rule.interval != 1 or len(rule.months) != 1:
        return None
    month = rule.months[0]
    seconds = dtstart.hour * 3600 + dtstart.minute * 60 + dtstart.second
    if rule.weekdays and len(rule.weekdays) == 1:
        ordinal, weekday = rule.weekdays[0]
        if not rule.month_days and ordinal in (1, 2, 3, 4, -1):
            week = 5 if ordinal == -1 else ordinal
            return f"M{month}.{week}.{_posix_weekday(weekday)}/{_posix_time(seconds)}"
        days = sorted(rule.month_days)
        if (
            ordinal == 0
            and len(days) == 7
            and days == list(range(days[0], days[0] + 7))
        ):
            if days[0] > 0:
                week, shift = (days[0] - 1) // 7 + 1, (days[0] - 1) % 7
                if week > 4:
                    return None
            elif days[-1] < 0:
                week, shift = 5, days[-1] + 1
            else:
                return None
            weekday_before = _posix_weekday(weekday - shift)
            time = _posix_time(seconds + 86400 * shift)
            return f"M{month}.{week}.{weekday_before}/{time}"
        return None
    if not rule.weekdays and len(rule.month_days) == 1:
        day = rule.month_days[0]
        if day < 1 or (month == 2 and day == 29):
            return None
        julian = datetime(2001, month, day).timetuple().tm_yday
        return f"J{julian}/{_posix_time(seconds)}"
    return None


def _footer(observances: list[_Observance]) -> tuple[str, list[_Observance]] | None:
    """The POSIX TZ string of the block's two open-ended yearly rules, one
    into daylight time and one out of it, with the observances they
    belong to; None when the block has no such pair."""
    open_ended = [
        obs
        for obs in observances
        if any(r.count is None and r.until is None for r in obs.rules)
    ]
    if len(open_ended) != 2 or any(len(obs.rules) != 1 for obs in open_ended):
        return None
    daylight, standard = sorted(open_ended, key=lambda obs: not obs.is_dst)
    if not daylight.is_dst or standard.is_dst:
        return None
    if (
        daylight.offset_from != standard.offset_to
        or standard.offset_from != daylight.offset_to
    ):
        return None
    names = [_posix_name(_abbreviation(obs)) for obs in (standard, daylight)]
    dates = [_posix_date(obs.rules[0], obs.dtstart) for obs in (daylight, standard)]
    if None in names or None in dates:
        return None
    return (
        f"{names[0]}{_posix_offset(standard.offset_to)}"
        f"{names[1]}{_posix_offset(daylight.offset_to)},{dates[0]},{dates[1]}",
        [daylight, standard],
    )


def _tzif(
    types: list[tuple[int, bool, str]], transitions: list[tuple[int, int]], footer: str
) -> bytes:
    """TZif version 2 data: an empty version 1 block, then the 64-bit one."""
    names = b""
    name_index = []
    for _, _, name in types:
        raw = name.encode("ascii") + b"\0"
        position = names.find(raw)
        if position < 0:
            position = len(names)
            names += raw
        name_index.append(position)
    header = b"TZif2" + b"\0" * 15
    empty = (
        header
        + struct.pack(">6l", 0, 0, 0, 0, 1, 1)
        + struct.pack(">lBB", 0, 0, 0)
        + b"\0"
    )
    body = bytearray(
        header + struct.pack(">6l", 0, 0, 0, len(transitions), len(types), len(names))
    )
    for instant, _ in transitions:
        body += struct.pack(">q", instant)
    for _, index in transitions:
        body += struct.pack(">B", index)
    for (offset, is_dst, _), position in zip(types, name_index, strict=True):
        body += struct.pack(">lBB", offset, is_dst, position)
    body += names
    return empty + bytes(body) + b"\n" + footer.encode("ascii") + b"\n"


def _kind(observance: _Observance) -> tuple[int, bool, str]:
    return (observance.offset_to, observance.is_dst, _abbreviation(observance))


def _changes(
    observances: list[_Observance], until: datetime | None
) -> dict[datetime, _Observance]:
    """The observance that each onset before ``until`` starts.

    Two observances may not start at one instant, but for a DTSTART that
    none of its own rules names (as blocks that start every rule on
    1 January 1601 have it): such a DTSTART gives way to the other
    observance's onset, and two of them to neither."""
    claims: dict[datetime, list[tuple[_Observance, bool]]] = {}
    for obs in observances:
        for instant, loose in obs.onsets(until).items():
            claims.setdefault(instant, []).append((obs, loose))
        if len(claims) > _MOST_ONSETS:
            raise obs.begin.fault(f"the block has more than {_MOST_ONSETS:,} onsets")
    changes: dict[datetime, _Observance] = {}
    for instant, claimed in claims.items():
        if len({_kind(obs) for obs, _ in claimed}) > 1:
            claimed = [(obs, loose) for obs, loose in claimed if not loose]
            if len({_kind(obs) for obs, _ in claimed}) > 1:
                raise claimed[-1][0].begin.fault(
                    f"its onset at {instant} UTC is also another observance's"
                )
        if claimed:
            changes[instant] = claimed[0][0]
    return changes


def _zone_data(observances: list[_Observance]) -> bytes:
    footer_found = _footer(observances)
    footer, ruled = footer_found if footer_found else ("", [])
    limit = None
    if ruled:
        # Every onset of the other observances, and the rules' own up to a
        # year past them all, is listed; the footer says the rest.
        finite = [
            instant
            for obs in observances
            if obs not in ruled
            for instant in obs.onsets()
        ] + [obs.dtstart for obs in ruled]
        last_year = max(moment.year for moment in finite)
        if last_year + 2 <= _LAST_YEAR:
            limit = datetime(last_year + 2, 1, 1)
        else:
            footer = ""
    changes = _changes(observances, limit)
    types: list[tuple[int, bool, str]] = []
    transitions: list[tuple[int, int]] = []
    ordered = sorted(changes.items())
    if not ordered:
        raise observances[0].begin.fault("the VTIMEZONE gives no onset")
    # Before the first onset: its TZOFFSETFROM, named as an observance of
    # that offset is, if any.
    first = ordered[0][1]
    before = next(
        (obs for obs in observances if obs.offset_to == first.offset_from), None
    )
    name = _abbreviation(before) if before else _offset_name(first.offset_from)
    types.append((first.offset_from, False, name))
    current = 0
    for instant, obs in ordered:
        kind = (obs.offset_to, obs.is_dst, _abbreviation(obs))
        if kind not in types:
            types.append(kind)
        if types.index(kind) == current:
            continue
        current = types.index(kind)
        seconds = (instant - _EPOCH) // _SECOND
        transitions.append((seconds, types.index(kind)))
    if len(types) > 255:
        raise first.begin.fault("more than 255 kinds of observance")
    return _tzif(types, transitions, footer)


def read(cls: type[Horavik], text: object, tzid: object) -> Horavik:
    """The zone of Horavik.from_vtimezone()."""
    if not isinstance(text, str):
        raise TypeError(
            f"from_vtimezone() text must be a str, not {type(text).__name__}"
        )
    if tzid is not None and not isinstance(tzid, str):
        raise TypeError(
            f"from_vtimezone() tzid must be a str or None, not {type(tzid).__name__}"
        )
    lines = _content_lines(text)
    blocks = _blocks(lines)
    if not blocks:
        raise ValueError("from_vtimezone() text holds no BEGIN:VTIMEZONE block")
    parsed = [_observances(block) for block in blocks]
    if tzid is None:
        if len(blocks) > 1:
            names = ", ".join(repr(name) for name, _ in parsed)
            raise ValueError(
                f"from_vtimezone() text holds {len(blocks)} VTIMEZONE blocks"
                f" ({names}): name one with tzid"
            )
        chosen = 0
    else:
        named = [i for i, (name, _) in enumerate(parsed) if name == tzid]
        if len(named) > 1:
            raise ValueError(
                f"from_vtimezone() text holds {len(named)} VTIMEZONE blocks with"
                f" TZID {tzid!r}"
            )
        chosen = named[0] if named else -1
        if chosen < 0:
            raise ValueError(
                f"from_vtimezone() text holds no VTIMEZONE with TZID {tzid!r}"
            )
    block = blocks[chosen]
    source = _block_text(text, block)
    zone: Horavik = cls._from_vtimezone_data(_zone_data(parsed[chosen][1]), source)
    return zone


def _block_text(text: str, block: list[_Line]) -> str:
    """The physical lines of ``block`` as ``text`` has them, with CRLF line
    ends: what the zone's repr and pickle carry."""
    physical = _PHYSICAL.split(text)
    first = block[0].number - 1
    last = block[-1].number - 1
    while last + 1 < len(physical) and physical[last + 1][:1] in (" ", "\t"):
        last += 1
    return "".join(line + "\r\n" for line in physical[first : last + 1])
