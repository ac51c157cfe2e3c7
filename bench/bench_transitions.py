"""Transitions and wall-time resolution against utcoffset, and the tool against zdump.

Run as ``python bench/bench_transitions.py [--quick] [--json]`` with the
package installed.  The ratio of a row is the median, over the rounds, of its
time in a round divided by its reference's time in the same round (the rounds
of all the rows are interleaved, so each pair saw the same machine load); the
interquartile range of those per-round ratios says how steady that is.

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
  America/New_York``, whole processes with their output thrown away; fewer
  rounds, since each takes seconds.  A quick run covers 2000 to 2100 only.
"""

from __future__ import annotations

import json
import os
import shutil
import statistics
import subprocess
import sys
import time
from collections.abc import Mapping, Sequence
from dataclasses import dataclass, field
from datetime import UTC, datetime
from pathlib import Path
from typing import Any

import _timing

from vantrel.horavik import Horavik

KEY = "America/New_York"
LIST_YEAR = 2005
RULE_YEAR_FLOOR = 2050
SPAN = (2, 9999)
QUICK_SPAN = (2000, 2100)

ROUNDS = 21
TOOL_ROUNDS = 7
QUICK_ROUNDS = 3  # what the smoke test expects of every timed row

NEIGHBOUR_GOAL = 2.0
ITERATION_GOAL = 20.0
TOOL_GOAL = 2.0


@dataclass
class Measure:
    """A row: the value of each round, in ``unit``, and its reference."""

    label: str
    unit: str
    what: str  # the statement or command line
    loops: int = 1
    rounds: list[float] = field(default_factory=list)
    reference: Measure | None = None
    goal: float | None = None

    @property
    def value(self) -> float:
        return statistics.median(self.rounds)

    def ratios(self) -> list[float]:
        assert self.reference is not None
        return [
            mine / theirs
            for mine, theirs in zip(self.rounds, self.reference.rounds, strict=True)
        ]

    @property
    def ratio(self) -> float | None:
        return None if self.reference is None else statistics.median(self.ratios())

    @property
    def iqr(self) -> tuple[float, float] | None:
        if self.reference is None:
            return None
        ratios = self.ratios()
        if len(ratios) < 2:
            return (ratios[0], ratios[0])
        q1, _, q3 = statistics.quantiles(ratios, n=4, method="inclusive")
        return (q1, q3)

    @property
    def met(self) -> bool | None:
        ratio = self.ratio
        if self.goal is None or ratio is None:
            return None
        return ratio <= self.goal


@dataclass
class Timed:
    """In-process rows: ``_timing`` jobs, run together round by round."""

    bench: _timing.Bench
    rows: list[tuple[Measure, _timing.Job]] = field(default_factory=list)

    def add(
        self,
        label: str,
        stmt: str,
        ns: dict[str, object],
        *,
        ops: int = 1,
        reference: Measure | None = None,
        goal: float | None = None,
    ) -> Measure:
        job = self.bench.job(stmt, ns, ops=ops)
        measure = Measure(label, "ns/op", stmt, reference=reference, goal=goal)
        self.rows.append((measure, job))
        return measure

    def run(self) -> None:
        jobs = [job for _, job in self.rows]
        self.bench.run(jobs)
        for measure, job in self.rows:
            measure.rounds = job.rounds
            measure.loops = job.number


def time_commands(
    commands: Sequence[Measure], argvs: Sequence[list[str]], rounds: int
) -> None:
    """Whole processes, seconds per run; the order alternates by round so
    neither command always runs on the other's warm caches."""
    for argv in argvs:  # warm-up: the page cache, the interpreter's .pyc files
        subprocess.run(argv, stdout=subprocess.DEVNULL, check=True)
    pairs = list(zip(commands, argvs, strict=True))
    for n in range(rounds):
        for measure, argv in pairs if n % 2 == 0 else reversed(pairs):
            start = time.perf_counter_ns()
            subprocess.run(argv, stdout=subprocess.DEVNULL, check=True)
            measure.rounds.append((time.perf_counter_ns() - start) / 1e9)


def rule_year() -> int:
    last = _timing.last_transition(_timing.zone_data(KEY))
    if last is None:
        return RULE_YEAR_FLOOR
    return max(RULE_YEAR_FLOOR, datetime.fromtimestamp(last, UTC).year + 1)


def in_process(timed: Timed, zone: Horavik, years: dict[str, int]) -> list[str]:
    notes = []
    references = {}
    for regime, year in years.items():
        ns: dict[str, object] = {
            "zone": zone,
            "dt": datetime(year, 7, 1, 12, tzinfo=zone),
        }
        references[regime] = reference = timed.add(
            f"zone.utcoffset(dt) [{regime}]", "zone.utcoffset(dt)", ns
        )
        for method in ("next_transition", "previous_transition"):
            timed.add(
                f"zone.{method}(dt) [{regime}]",
                f"zone.{method}(dt)",
                ns,
                reference=reference,
                goal=NEIGHBOUR_GOAL if method == "next_transition" else None,
            )

    first, last = (datetime(year, 1, 1, tzinfo=UTC) for year in SPAN)
    count = sum(1 for _ in zone.transitions(first, last))
    timed.add(
        f"list(zone.transitions()) {SPAN[0]}-{SPAN[1]}, per change",
        "list(zone.transitions(first, last))",
        {"zone": zone, "first": first, "last": last},
        ops=count,
        reference=references["list"],
        goal=ITERATION_GOAL,
    )
    notes.append(f"{KEY} has {count} changes from {first.date()} to {last.date()}")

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
        timed.add(
            f"{stmt} [{kind}]",
            stmt,
            {"zone": zone, "wall": walls[kind]},
            reference=references["list"],
        )
    return notes


def tool(quick: bool) -> tuple[list[Measure], list[str]]:
    start, end = QUICK_SPAN if quick else SPAN
    script = Path(sys.executable).parent / "horavik"
    found = str(script) if script.exists() else shutil.which("horavik")
    zdump = shutil.which("zdump")
    if found is None or zdump is None:
        missing = "the horavik script" if found is None else "zdump"
        return [], [f"{missing} not found: the tool rows are left out"]
    argvs = [
        [found, "transitions", KEY, "--start", str(start), "--end", str(end)],
        [zdump, "-v", "-c", f"{start},{end}", KEY],
    ]
    theirs = Measure(f"zdump -v -c {start},{end} {KEY}", "s/run", " ".join(argvs[1]))
    ours = Measure(
        f"horavik transitions {KEY} --start {start} --end {end}",
        "s/run",
        " ".join(argvs[0]),
        reference=theirs,
        goal=TOOL_GOAL,
    )
    time_commands([ours, theirs], argvs, QUICK_ROUNDS if quick else TOOL_ROUNDS)
    return [theirs, ours], []


def cell(value: float) -> str:
    if value >= 1000 or value == int(value):
        return f"{value:,.0f}"
    if value < 10:
        return f"{value:.3g}"
    return f"{value:.1f}"


def table(rows: Sequence[Measure]) -> str:
    headers = ["measurement", "value", "unit", "ratio", "IQR", "reference"]
    headers += ["goal", "met?"]
    cells = []
    for row in rows:
        ratio, iqr, met = row.ratio, row.iqr, row.met
        cells.append(
            [
                row.label,
                cell(row.value),
                row.unit,
                "" if ratio is None else f"{ratio:.2f}",
                "" if iqr is None else f"{iqr[0]:.2f}-{iqr[1]:.2f}",
                "" if row.reference is None else row.reference.label,
                "" if row.goal is None else f"<= {row.goal:.2f}",
                "" if met is None else ("yes" if met else "NO"),
            ]
        )
    return _timing.format_table(headers, cells)


def record(row: Measure) -> dict[str, Any]:
    return {
        "label": row.label,
        "value": row.value,
        "unit": row.unit,
        "reference": None if row.reference is None else row.reference.label,
        "ratio": row.ratio,
        "iqr": row.iqr,
        "goal": row.goal,
        "met": row.met,
        "stmt": row.what,
        "rounds": row.rounds,
        "loops": row.loops,
    }


def print_report(rows: Sequence[Measure], notes: Sequence[str]) -> None:
    """The table, the count of goals met and the notes."""
    print(
        "# ratio = median over the rounds of value / reference value in the"
        " same round; IQR = its interquartile range"
    )
    print(table(rows))
    verdicts = [met for row in rows if (met := row.met) is not None]
    if verdicts:
        print(f"# goals met: {sum(verdicts)} of {len(verdicts)}")
    for note in notes:
        print(f"# {note}")


def emit(
    bench: _timing.Bench,
    rows: Sequence[Measure],
    notes: Sequence[str],
    *,
    as_json: bool,
    facts: Mapping[str, object] | None = None,
    versions: str = "",
    rounds: str = "",
    legend: str = "",
) -> None:
    """The rows as JSON, with ``facts`` about the run, or as the report under
    a line naming the interpreter (and the ``versions`` of other libraries) and
    the rounds (``rounds`` says more of them), and the ``legend`` if any."""
    python = sys.version.split()[0]
    if as_json:
        payload = {
            "python": python,
            "rounds": bench.rounds,
            **(facts or {}),
            "target_s": bench.target_s,
            "rows": [record(row) for row in rows],
            "notes": list(notes),
        }
        print(json.dumps(payload, indent=2))
        return
    mode = "quick" if bench.quick else "full"
    print(
        f"# Python {python}{versions}, {mode} run: {bench.rounds} interleaved"
        f" rounds of ~{bench.target_s:g} s per row{rounds}"
    )
    if legend:
        print(f"# {legend}")
    print_report(rows, notes)


def main() -> None:
    args = _timing.parse_args(__doc__.splitlines()[0] if __doc__ else "")
    bench = _timing.Bench(quick=args.quick)
    bench.rounds = QUICK_ROUNDS if args.quick else ROUNDS
    zone = Horavik(KEY)
    years = {"list": LIST_YEAR, "rule": rule_year()}
    notes = [
        f"{KEY}: list regime {years['list']}-07-01, rule regime"
        f" {years['rule']}-07-01 (after the last listed transition)"
    ]
    timed = Timed(bench)
    notes += in_process(timed, zone, years)
    timed.run()
    commands, tool_notes = tool(args.quick)
    notes += tool_notes
    rows = [measure for measure, _ in timed.rows] + commands
    tool_rounds = QUICK_ROUNDS if args.quick else TOOL_ROUNDS
    emit(
        bench,
        rows,
        notes,
        as_json=args.json,
        facts={"tool_rounds": tool_rounds, "cpus": os.cpu_count()},
        rounds=f" in process, {tool_rounds} of the tool rows",
    )


if __name__ == "__main__":
    main()
