"""Transitions and wall-time resolution against utcoffset, and the tool against zdump.

Run as ``python bench/bench_transitions.py [--quick] [--json]`` with the
package installed.  The ratio of a row is the median, over the rounds, of its
time in a round divided by its reference's time in the same round, with the
interquartile range of those per-round ratios (see ``_timing``).

* ``zone.next_transition(dt)`` and ``zone.previous_transition(dt)`` for a
  ``dt`` on the zone, in the list regime (among the listed transitions) and
  in the rule regime (past the last of them, where the footer answers),
  against ``zone.utcoffset(dt)`` on the same ``dt``.
* ``list(zone.transitions(...))`` of America/New_York over the years 2 to
  9999, as time per change, against one ``utcoffset`` call.
* ``is_ambiguous``, ``is_nonexistent`` and ``resolve`` of a unique, a
  repeated and a skipped wall time, against ``utcoffset``, for reference.
* ``horavik transitions America/New_York --start 2 --end 9999`` (the console
  script next to this interpreter) against ``zdump -v -c 2,9999
  America/New_York``, whole processes with their output thrown away, one run
  of each a round.  A quick run covers 2000 to 2100 only.
"""

from __future__ import annotations

import os
import shutil
from datetime import UTC, datetime

import _timing

from vantrel.horavik import Horavik

KEY = "America/New_York"
LIST_YEAR = 2005
SPAN = (2, 9999)
QUICK_SPAN = (2000, 2100)

NEIGHBOUR_GOAL = 2.0
ITERATION_GOAL = 20.0
TOOL_GOAL = 2.0


def in_process(report: _timing.Report, zone: Horavik, years: dict[str, int]) -> None:
    references = {}
    for regime, year in years.items():
        ns: dict[str, object] = {
            "zone": zone,
            "dt": datetime(year, 7, 1, 12, tzinfo=zone),
        }
        references[regime] = reference = report.time(
            f"zone.utcoffset(dt) [{regime}]", "zone.utcoffset(dt)", ns
        )
        for method in ("next_transition", "previous_transition"):
            report.time(
                f"zone.{method}(dt) [{regime}]",
                f"zone.{method}(dt)",
                ns,
                reference=reference,
                goal=NEIGHBOUR_GOAL if method == "next_transition" else None,
            )

    first, last = (datetime(year, 1, 1, tzinfo=UTC) for year in SPAN)
    count = sum(1 for _ in zone.transitions(first, last))
    report.time(
        f"list(zone.transitions()) {SPAN[0]}-{SPAN[1]}, per change",
        "list(zone.transitions(first, last))",
        {"zone": zone, "first": first, "last": last},
        ops=count,
        reference=references["list"],
        goal=ITERATION_GOAL,
    )
    report.notes.append(
        f"{KEY} has {count} changes from {first.date()} to {last.date()}"
    )

    year = years["list"]
    walls = {
        "unique": datetime(year, 7, 1, 12),
        # The first Sunday of April 2005 (02:00 EST to 03:00 EDT) and the
        # last of October (02:00 EDT back to 01:00 EST).
        "gap": datetime(year, 4, 3, 2, 30),
        "repeated": datetime(year, 10, 30, 1, 30),
    }
    for kind, wall in walls.items():
        assert zone.is_nonexistent(wall) == (kind == "gap"), wall
        assert zone.is_ambiguous(wall) == (kind == "repeated"), wall
    calls = [
        ("unique", "zone.is_ambiguous(wall)"),
        ("unique", "zone.is_nonexistent(wall)"),
        ("unique", "zone.resolve(wall)"),
        ("repeated", "zone.is_ambiguous(wall)"),
        ("repeated", "zone.resolve(wall, ambiguous='later')"),
        ("gap", "zone.resolve(wall, nonexistent='later')"),
        ("gap", "zone.resolve(wall, nonexistent='shift_forward')"),
    ]
    for kind, stmt in calls:
        report.time(
            f"{stmt} [{kind}]",
            stmt,
            {"zone": zone, "wall": walls[kind]},
            reference=references["list"],
        )


def tool(report: _timing.Report, quick: bool) -> None:
    start, end = QUICK_SPAN if quick else SPAN
    found = _timing.console_script("horavik")
    zdump = shutil.which("zdump")
    if found is None or zdump is None:
        missing = "the horavik script" if found is None else "zdump"
        report.notes.append(f"{missing} not found: the tool rows are left out")
        return
    theirs = report.command(
        f"zdump -v -c {start},{end} {KEY}", [zdump, "-v", "-c", f"{start},{end}", KEY]
    )
    report.command(
        f"horavik transitions {KEY} --start {start} --end {end}",
        [found, "transitions", KEY, "--start", str(start), "--end", str(end)],
        reference=theirs,
        goal=TOOL_GOAL,
    )


def main() -> None:
    args = _timing.parse_args(__doc__.splitlines()[0] if __doc__ else "")
    report = _timing.Report(_timing.Bench(quick=args.quick))
    zone = Horavik(KEY)
    years = {"list": LIST_YEAR, "rule": _timing.rule_year(KEY)}
    report.notes.append(
        f"{KEY}: list regime {years['list']}-07-01, rule regime"
        f" {years['rule']}-07-01 (after the last listed transition)"
    )
    in_process(report, zone, years)
    tool(report, args.quick)
    report.emit(args.json, extra={"cpus": os.cpu_count()})


if __name__ == "__main__":
    main()
