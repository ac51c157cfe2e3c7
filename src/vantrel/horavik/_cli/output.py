"""How the tool writes what it found: offsets and wall times as text, tables
and labelled fields fitted to the terminal, a zone's answers as a table row
and as JSON, and the record a command gives back."""

from __future__ import annotations

import os
import sys
from datetime import datetime, timedelta, tzinfo

from .errors import CommandError

# True only to type checkers; see the package's __init__.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Sequence

    from .. import Transition

_SECOND = timedelta(seconds=1)

# Narrower terminals still get lines of this many columns, so that a label
# and its wrapped value keep some room.
_MIN_WIDTH = 40

MONTHS = tuple(
    "January February March April May June July August September October"
    " November December".split()
)


# The records below are plain classes: dataclasses would cost the tool's
# start-up more than its own modules do.


class Output:
    """What a command gives back: its text, its JSON data, and a line for
    stderr that is no failure."""

    __slots__ = ("data", "note", "text")

    def __init__(self, text: str, data: object, note: str = "") -> None:
        self.text = text
        self.data = data
        self.note = note


# --- offsets and times ----------------------------------------------------


def whole_seconds(delta: timedelta) -> int:
    return delta // _SECOND


def signed(seconds: int, plus: str = "+") -> str:
    """``seconds`` as ``+hh:mm``, with ``:ss`` when they are not whole
    minutes."""
    sign = "-" if seconds < 0 else plus
    minutes, secs = divmod(abs(seconds), 60)
    hours, minutes = divmod(minutes, 60)
    text = f"{sign}{hours:02d}:{minutes:02d}"
    return f"{text}:{secs:02d}" if secs else text


def offset_label(seconds: int) -> str:
    return f"UTC{signed(seconds)}"


def dst_label(seconds: int) -> str:
    if seconds == 0:
        return "no"
    sign = "-" if seconds < 0 else "+"
    minutes = abs(seconds) // 60
    return f"yes {sign}{minutes // 60}:{minutes % 60:02d}"


def wall(moment: datetime) -> str:
    return moment.replace(tzinfo=None).isoformat(" ")


def short_wall(moment: datetime, same_day_as: datetime | None = None) -> str:
    """The wall time without zero seconds, and without the date when it is
    the date of ``same_day_as``."""
    clock = moment.strftime("%H:%M" if moment.second == 0 else "%H:%M:%S")
    if same_day_as is not None and moment.date() == same_day_as.date():
        return clock
    return f"{moment.date().isoformat()} {clock}"


# --- layout ---------------------------------------------------------------


def table(headers: Sequence[str], rows: Sequence[Sequence[str]]) -> list[str]:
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


def width() -> int:
    """The columns text may fill: one less than the terminal's (COLUMNS when
    set), so that a full line does not wrap on its own; 79 when the output is
    no terminal."""
    return max(terminal_columns() - 1, _MIN_WIDTH)


def terminal_columns() -> int:
    # What shutil.get_terminal_size gives, without importing shutil (and
    # with it bz2, lzma and fnmatch) into the tool's start-up.
    try:
        columns = int(os.environ["COLUMNS"])
    except (KeyError, ValueError):
        columns = 0
    if columns <= 0 and sys.__stdout__ is not None:
        try:
            columns = os.get_terminal_size(sys.__stdout__.fileno()).columns
        except (AttributeError, ValueError, OSError):
            columns = 0
    return columns if columns > 0 else 80


def wrap(text: str, indent: str = "") -> str:
    import textwrap

    return textwrap.fill(
        text,
        width=width(),
        initial_indent=indent,
        subsequent_indent=" " * len(indent),
        break_on_hyphens=False,
    )


def unbroken(text: str) -> str:
    """``text`` with no-break spaces, so that wrapping keeps it on one line;
    ``fields`` makes them plain spaces again."""
    return text.replace(" ", "\N{NO-BREAK SPACE}")


def fields(pairs: Sequence[tuple[str, str]]) -> list[str]:
    """Labelled values, one under the other, each wrapped beside its label."""
    import textwrap

    label_width = max(len(label) for label, _ in pairs) + 2
    room = width() - label_width
    lines = []
    for label, value in pairs:
        # A path or a TZ string longer than the room runs past it whole,
        # rather than be cut where a copy would miss the rest.
        wrapped = textwrap.wrap(
            value, room, break_on_hyphens=False, break_long_words=False
        ) or [""]
        lines.append(label.ljust(label_width) + wrapped[0])
        lines += [" " * label_width + more for more in wrapped[1:]]
    return [line.replace("\N{NO-BREAK SPACE}", " ") for line in lines]


# --- what a zone says about a moment --------------------------------------


class Answers:
    """The zone's three answers for one aware datetime."""

    __slots__ = ("abbreviation", "dst", "offset")

    def __init__(self, offset: int, abbreviation: str, dst: int) -> None:
        self.offset = offset
        self.abbreviation = abbreviation
        self.dst = dst

    @classmethod
    def of(cls, moment: datetime) -> Answers:
        offset = moment.utcoffset()
        if offset is None:
            raise CommandError(f"the zone of {moment} gives no UTC offset")
        dst = moment.dst()
        name = moment.tzname()
        return cls(
            whole_seconds(offset),
            name if name is not None else offset_label(whole_seconds(offset)),
            0 if dst is None else whole_seconds(dst),
        )


ZONE_HEADERS = ("zone", "local time", "UTC offset", "abbr", "DST")


def zone_row(name: str, moment: datetime) -> list[str]:
    answers = Answers.of(moment)
    return [
        name,
        wall(moment),
        offset_label(answers.offset),
        answers.abbreviation,
        dst_label(answers.dst),
    ]


def change_readings(change: Transition, zone: tzinfo) -> tuple[datetime, datetime]:
    """The zone's readings of the last second before ``change`` and of its
    instant."""
    return (change.instant - _SECOND).astimezone(zone), change.instant.astimezone(zone)


def change_json(name: str, change: Transition, zone: tzinfo) -> dict[str, object]:
    before, after = change_readings(change, zone)
    return {
        "utc": change.instant.isoformat(),
        "before": reading_json(name, before),
        "after": reading_json(name, after),
    }


def reading_json(name: str, moment: datetime) -> dict[str, object]:
    answers = Answers.of(moment)
    return {
        "zone": name,
        "time": moment.isoformat(),
        "fold": moment.fold,
        "utc_offset": signed(answers.offset),
        "utc_offset_seconds": answers.offset,
        "abbreviation": answers.abbreviation,
        "dst": answers.dst != 0,
        "dst_seconds": answers.dst,
    }
