"""VTIMEZONE blocks: the cost of writing every zone, and how calendar parsers read them.

Run as ``python bench/bench_vtimezone.py [--quick] [--json]`` with the package
installed, for the timed row:

* every zone of ``available_timezones()`` written by ``zone.to_vtimezone()``
  (default range), against reading each zone's file
  (``with open(path, "rb") as f: f.read()``); the zones are loaded once,
  outside the loop;
* and each of those blocks read back by ``Horavik.from_vtimezone()``,
  against the same reference.

``--agreement [--processes N] [--out FILE]`` prints instead the agreement
table, timing nothing: each zone written over 1970-2037 and with the default
range, read back by ``Horavik.from_vtimezone``, by dateutil 2.x's
``tz.tzical`` and by vobject (tests/calendar_parsers.py loads them), beside
the block vobject's own generator writes for the zone (its
TimezoneComponent probing the zone) read back by vobject and dateutil. Each
reader's offsets are compared with the zone's:

* at every transition of the block's range (1970-2037; 1970-2099 for the
  default range, whose rule runs for ever; 2020-2030 for vobject's block,
  which covers 2000-2030), at the instant and one second either side, read
  through ``astimezone`` (the tzinfo's ``fromutc``);
* at every hour of the wall clock from 2020-01-01 00:00 to 2030-12-31 23:00
  (96,432 a zone), read as ``utcoffset`` of the local time with fold=0, as
  PEP 495 defines it; the hours of these that fall in a gap (a wall time
  that never happens) are counted apart, since what a reader answers there
  is its own convention.

Zones whose blocks are the same but for TZID (links) are read once.
"""

from __future__ import annotations

import argparse
import json
import sys
from collections.abc import Callable
from concurrent.futures import ProcessPoolExecutor
from dataclasses import dataclass, field
from datetime import UTC, datetime, timedelta, tzinfo
from pathlib import Path

import _timing

from vantrel import horavik
from vantrel.horavik import Horavik

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))
import calendar_parsers

FIRST_HOUR = datetime(2020, 1, 1)
HOURS = (datetime(2031, 1, 1) - FIRST_HOUR) // timedelta(hours=1)
_SECOND = timedelta(seconds=1)
RANGES = {
    "1970-2037": ((1970, 2038), (1970, 2038)),
    "default": ((None, None), (1970, 2100)),
}
VOBJECT_SPAN = (2020, 2031)


def time_writing(report: _timing.Report) -> None:
    keys = sorted(horavik.available_timezones())
    paths = [path for key in keys if (path := _timing.zone_path(key)) is not None]
    zones = [Horavik(key) for key in keys]
    read = report.time(
        "every zone file: open(path).read(), per pass",
        "for path in paths:\n with open(path, 'rb') as f: f.read()",
        {"paths": paths},
        unit="ms/op",
    )
    report.time(
        "every zone: zone.to_vtimezone(), per pass",
        "for zone in zones: zone.to_vtimezone()",
        {"zones": zones},
        unit="ms/op",
        reference=read if len(paths) == len(zones) else None,
    )
    blocks = [zone.to_vtimezone() for zone in zones]
    report.time(
        "every zone: Horavik.from_vtimezone(its block), per pass",
        "for block in blocks: Horavik.from_vtimezone(block)",
        {"Horavik": Horavik, "blocks": blocks},
        unit="ms/op",
        reference=read if len(paths) == len(zones) else None,
    )
    report.notes.append(f"every zone: the {len(zones)} keys of available_timezones()")
    if len(paths) != len(zones):
        report.notes.append("some zones are not on TZPATH: the ratio is left out")


@dataclass
class Count:
    """What one reader got wrong of one block."""

    transition_points: int = 0
    transition_wrong: int = 0
    hours_wrong: int = 0
    gap_hours_wrong: int = 0
    error: str = ""

    def add(self, other: Count) -> None:
        self.transition_points += other.transition_points
        self.transition_wrong += other.transition_wrong
        self.hours_wrong += other.hours_wrong
        self.gap_hours_wrong += other.gap_hours_wrong


@dataclass
class Result:
    keys: list[str]
    counts: dict[str, Count] = field(default_factory=dict)


def _compare(zone: Horavik, reader: tzinfo, span: tuple[int, int]) -> Count:
    count = Count()
    start = datetime(span[0], 1, 1, tzinfo=UTC)
    end = datetime(span[1], 1, 1, tzinfo=UTC)
    for change in zone.transitions(start, end):
        for instant in (
            change.instant - _SECOND,
            change.instant,
            change.instant + _SECOND,
        ):
            count.transition_points += 1
            if (
                instant.astimezone(reader).utcoffset()
                != instant.astimezone(zone).utcoffset()
            ):
                count.transition_wrong += 1
    for index in range(HOURS):
        wall = FIRST_HOUR + timedelta(hours=index)
        if (
            wall.replace(tzinfo=reader).utcoffset()
            != wall.replace(tzinfo=zone).utcoffset()
        ):
            count.hours_wrong += 1
            count.gap_hours_wrong += zone.is_nonexistent(wall)
    return count


def _read(
    make: Callable[[str], tzinfo], block: str, zone: Horavik, span: tuple[int, int]
) -> Count:
    try:
        reader = make(block)
        return _compare(zone, reader, span)
    except Exception as error:  # a reader's failure is a result of the table
        return Count(error=f"{type(error).__name__}: {error}"[:200])


def agree(keys: list[str]) -> Result:
    zone = Horavik(keys[0])
    result = Result(keys)
    readers: dict[str, Callable[[str], tzinfo]] = {
        "from_vtimezone": Horavik.from_vtimezone,
        "dateutil": calendar_parsers.dateutil_zone,
        "vobject": calendar_parsers.vobject_zone,
    }
    for name, ((start, end), span) in RANGES.items():
        block = zone.to_vtimezone(start, end)
        for reader, make in readers.items():
            result.counts[f"{name}/{reader}"] = _read(make, block, zone, span)
    try:
        theirs = calendar_parsers.vobject_block(zone)
    except Exception as error:
        failed = Count(error=f"{type(error).__name__}: {error}"[:200])
        result.counts["vobject's block/vobject"] = failed
        result.counts["vobject's block/dateutil"] = failed
        return result
    for reader in ("vobject", "dateutil"):
        result.counts[f"vobject's block/{reader}"] = _read(
            readers[reader], theirs, zone, VOBJECT_SPAN
        )
    return result


def _groups(keys: list[str]) -> list[list[str]]:
    """The keys, those whose blocks differ only in TZID together."""
    groups: dict[tuple[str, ...], list[str]] = {}
    for key in keys:
        zone = Horavik(key)
        blocks = tuple(
            calendar_parsers.without_tzid(zone.to_vtimezone(s, e))
            for (s, e), _ in RANGES.values()
        )
        groups.setdefault(blocks, []).append(key)
    return list(groups.values())


def agreement(processes: int, out: Path | None) -> None:
    keys = sorted(horavik.available_timezones())
    groups = _groups(keys)
    with ProcessPoolExecutor(processes) as pool:
        results = list(pool.map(agree, groups, chunksize=4))
    columns = list(results[0].counts)
    totals = {column: Count() for column in columns}
    zones_wrong = dict.fromkeys(columns, 0)
    errors = dict.fromkeys(columns, 0)
    rows = []
    for result in results:
        weight = len(result.keys)
        for column in columns:
            count = result.counts[column]
            if count.error:
                errors[column] += weight
                continue
            for _ in range(weight):
                totals[column].add(count)
            if count.transition_wrong or count.hours_wrong - count.gap_hours_wrong:
                zones_wrong[column] += weight
        rows.append(result)
    print(
        f"{len(keys)} zones ({len(groups)} distinct), {HOURS:,} wall-clock hours"
        f" a zone ({HOURS * len(keys):,} in all); transition points: instants"
        " at every transition and 1 s either side"
    )
    headers = [
        "block / reader",
        "transition points",
        "wrong",
        "wrong hours",
        "of them in gaps",
        "zones wrong outside gaps",
        "zones refused",
    ]
    body = [
        [
            column,
            f"{totals[column].transition_points:,}",
            f"{totals[column].transition_wrong:,}",
            f"{totals[column].hours_wrong:,}",
            f"{totals[column].gap_hours_wrong:,}",
            str(zones_wrong[column]),
            str(errors[column]),
        ]
        for column in columns
    ]
    print(_timing.format_table(headers, body))
    if out is not None:
        data = [
            {"keys": r.keys, **{c: vars(n) for c, n in r.counts.items()}} for r in rows
        ]
        out.write_text(json.dumps(data, indent=1))
    print("\nwrong hours (of them in gaps) / wrong transition points, some zones:")
    short = columns
    lines = []
    for key in calendar_parsers.NAMED_ZONES:
        result = next((r for r in rows if key in r.keys), None)
        if result is None:
            continue
        cells = []
        for column in short:
            count = result.counts[column]
            wrong = f"{count.hours_wrong} ({count.gap_hours_wrong})"
            cells.append(
                "refused" if count.error else f"{wrong} / {count.transition_wrong}"
            )
        lines.append([key, *cells])
    print(_timing.format_table(["zone", *short], lines))


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__.splitlines()[0] if __doc__ else ""
    )
    parser.add_argument(
        "--quick", action="store_true", help="few short rounds (smoke test)"
    )
    parser.add_argument(
        "--json", action="store_true", help="print the rows as JSON instead"
    )
    parser.add_argument(
        "--agreement", action="store_true", help="print the agreement table instead"
    )
    parser.add_argument("--processes", type=int, default=2, help="for --agreement")
    parser.add_argument(
        "--out", type=Path, help="--agreement's counts per zone, as JSON"
    )
    args = parser.parse_args()
    if args.agreement:
        agreement(args.processes, args.out)
        return
    report = _timing.Report(_timing.Bench(quick=args.quick))
    time_writing(report)
    report.emit(args.json)


if __name__ == "__main__":
    main()
