"""A reader of TZ strings (the footers of TZif data), for putting their rules
into words."""

from __future__ import annotations

import re
from dataclasses import dataclass
from typing import Literal, NoReturn


@dataclass(frozen=True)
class RuleDate:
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
class TZRule:
    std_name: str
    std_offset: int  # seconds east of UTC
    dst_name: str | None
    dst_offset: int | None
    start: RuleDate | None
    end: RuleDate | None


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

    def rule_date(self) -> RuleDate:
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
        return RuleDate(form, day, month, week, time)


def parse_tz_string(text: str) -> TZRule:
    """The rule of the TZ string ``text``; a ValueError that names the
    position where it goes wrong when it is none."""
    reader = _TZStringReader(text)
    std_name = reader.name()
    # TZ strings count offsets west of UTC as positive.
    std_offset = -reader.clock(24, "a UTC offset")
    if reader.at_end():
        return TZRule(std_name, std_offset, None, None, None, None)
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
    return TZRule(std_name, std_offset, dst_name, dst_offset, start, end)
