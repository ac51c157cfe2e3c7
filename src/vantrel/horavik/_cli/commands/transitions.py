"""``horavik transitions``: the changes of a zone over some UTC years."""

from __future__ import annotations

import argparse
from datetime import UTC, datetime, tzinfo

from ... import Horavik, Transition
from ..errors import UsageError, answers_of, shown
from ..output import (
    Answers,
    Output,
    change_json,
    change_readings,
    dst_label,
    offset_label,
    table,
    wall,
    wrap,
    zone_row,
)
from ..times import current_second
from ..zones import KEY_OR_OFFSET_HELP, zone_or_offset

# The UTC years a search may cover: the local times of the first and last
# seconds must still be representable in every zone.
FIRST_YEAR = 2
LAST_YEAR = 9999
_YEARS_WHY = (
    "datetime holds the years 1 to 9999, and a search reads local times up to"
    " a day either side of its UTC years"
)

NAME = "transitions"
SUMMARY = "the changes of a zone over some years"
DESCRIPTION = (
    "Every change of UTC offset, abbreviation or DST in the UTC years from"
    " --start up to, not including, --end (as zdump -c START,END does):"
    f" this year and the next by default. Years run from {FIRST_YEAR} to"
    f" {LAST_YEAR}: {_YEARS_WHY}."
)


def year_argument(text: str) -> int:
    try:
        year = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{shown(text)} is not a year") from None
    if not FIRST_YEAR <= year <= LAST_YEAR:
        raise argparse.ArgumentTypeError(
            f"{year} is outside the years {FIRST_YEAR} to {LAST_YEAR}: {_YEARS_WHY}"
        )
    return year


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "key",
        metavar="KEY",
        help=f"{KEY_OR_OFFSET_HELP}; a fixed offset has no transitions",
    )
    parser.add_argument(
        "--start",
        type=year_argument,
        metavar="YEAR",
        help="the first UTC year searched (default: this year, or two before --end)",
    )
    parser.add_argument(
        "--end",
        type=year_argument,
        metavar="YEAR",
        help="the UTC year the search stops at, not included (default: two"
        " after --start)",
    )


def _years(args: argparse.Namespace) -> tuple[int, int]:
    """The first year searched and the year the search stops at."""
    start: int | None = args.start
    end: int | None = args.end
    if start is None:
        start = current_second().year if end is None else end - 2
        start = max(start, FIRST_YEAR)
    if end is None:
        end = min(start + 2, LAST_YEAR)
    if end <= start:
        raise UsageError(f"--end ({end}) must be a later year than --start ({start})")
    return start, end


def _rows(changes: list[Transition], zone: tzinfo) -> list[list[str]]:
    rows: list[list[str]] = []
    for change in changes:
        before, after = change_readings(change, zone)
        rows.append([wall(change.instant), "before", *zone_row("", before)[1:]])
        rows.append(["", "at", *zone_row("", after)[1:]])
    return rows


def run(args: argparse.Namespace) -> Output:
    key, found = zone_or_offset(args.key)
    start_year, end_year = _years(args)
    start = datetime(start_year, 1, 1, tzinfo=UTC)
    end = datetime(end_year, 1, 1, tzinfo=UTC)
    with answers_of(key):
        if isinstance(found, Horavik):
            changes, none = list(found.transitions(start, end)), "no changes"
        else:  # a fixed offset, a datetime.timezone, never changes
            changes, none = [], "a fixed UTC offset has no changes"

        span = f"from {start.date()} to {end.date()} UTC"
        if changes:
            count = f"{len(changes)} change{'s' * (len(changes) != 1)}"
            headers = ("UTC instant", "", "local time", "UTC offset", "abbr", "DST")
            lines = [
                f"{key}: {count} {span}",
                "",
                *table(headers, _rows(changes, found)),
            ]
        else:
            steady = Answers.of(start.astimezone(found))
            lines = [
                wrap(
                    f"{key}: {none} {span}; {offset_label(steady.offset)}"
                    f" {steady.abbreviation} throughout, DST {dst_label(steady.dst)}"
                )
            ]
        # The JSON reads the zone's answers too, which datetime may refuse.
        data = {
            "zone": key,
            "start": start.isoformat(),
            "end": end.isoformat(),
            "transitions": [change_json(key, change, found) for change in changes],
        }
    return Output("\n".join(lines), data)
