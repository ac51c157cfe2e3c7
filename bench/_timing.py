"""Shared machinery of the benchmark scripts: timing, zone files, the table.

Every figure is the median of several rounds of a ``timeit`` loop (garbage
collection off, ``time.perf_counter_ns`` as the clock) whose iteration count
is sized so that one round takes about ``target_s`` seconds; the rounds of all
the statements of a script are interleaved.  The loop's own cost is not
subtracted: a ratio compares two such loops measured in the same process, so
both carry it alike.
"""

from __future__ import annotations

import argparse
import importlib
import importlib.resources
import json
import os
import statistics
import struct
import sys
import time
import timeit
from collections.abc import Mapping, Sequence
from dataclasses import dataclass, field
from types import ModuleType
from typing import Any, cast

from vantrel import horavik

_TZIF_HEADER = struct.Struct(">4sc15x6l")


@dataclass
class Job:
    """One timed statement: its ``timeit`` loop and the ns/op of each round."""

    stmt: str
    timer: timeit.Timer
    ops: int
    number: int = 0
    rounds: list[float] = field(default_factory=list)

    def calibrate(self, target_ns: float) -> None:
        """Size the loop so that one round takes about ``target_ns``.

        The sizing runs, and one full round after them, are the warm-up.
        """
        number = 1
        while True:
            elapsed = self.timer.timeit(number)
            if elapsed >= target_ns / 5:
                break
            number *= 10 if elapsed < target_ns / 100 else 2
        self.number = max(1, round(number * target_ns / max(elapsed, 1)))
        self.timer.timeit(self.number)

    def run_round(self) -> None:
        elapsed = self.timer.timeit(self.number)
        self.rounds.append(elapsed / (self.number * self.ops))

    @property
    def ns_per_op(self) -> float:
        if not self.rounds:
            raise RuntimeError(f"{self.stmt!r} has not been timed yet")
        return statistics.median(self.rounds)

    @property
    def spread(self) -> float:
        """The range of the rounds, relative to their median."""
        return (max(self.rounds) - min(self.rounds)) / self.ns_per_op


@dataclass
class Bench:
    """How long and how often to time; ``quick`` is for smoke tests."""

    quick: bool = False
    rounds: int = field(init=False)
    target_s: float = field(init=False)

    def __post_init__(self) -> None:
        self.rounds = 3 if self.quick else 7
        self.target_s = 0.002 if self.quick else 0.15

    def job(
        self,
        stmt: str,
        namespace: Mapping[str, object],
        *,
        setup: str = "pass",
        ops: int = 1,
    ) -> Job:
        """A job timing ``stmt`` (``ops`` operations) with ``namespace`` as globals.

        ``timeit`` switches the garbage collector off while it times.
        """
        timer = timeit.Timer(
            stmt, setup, timer=time.perf_counter_ns, globals=dict(namespace)
        )
        return Job(stmt, timer, ops)

    def run(self, jobs: Sequence[Job]) -> None:
        """Calibrate every job, then time them round-robin, round by round.

        Interleaving the rounds spreads each job's rounds over the whole run,
        so that a slow drift in the machine's load touches a figure and its
        reference alike instead of skewing their ratio.
        """
        target_ns = self.target_s * 1e9
        for job in jobs:
            job.calibrate(target_ns)
        for _ in range(self.rounds):
            for job in jobs:
                job.run_round()


def optional_module(name: str) -> ModuleType | None:
    """A peer package to compare with, or None when it is not installed."""
    try:
        return importlib.import_module(name)
    except ImportError:
        return None


def zone_path(key: str) -> str | None:
    """The file on TZPATH that ``Horavik(key)`` reads, if there is one."""
    for root in cast("tuple[str, ...]", horavik.TZPATH):
        path = os.path.join(root, key)
        if os.path.isfile(path):
            return path
    return None


def zone_data(key: str) -> bytes:
    """The TZif bytes of ``key``: from TZPATH, else from the tzdata package."""
    path = zone_path(key)
    if path is not None:
        with open(path, "rb") as f:
            return f.read()
    package, _, name = f"tzdata.zoneinfo/{key}".rpartition("/")
    return (
        importlib.resources.files(package.replace("/", ".")).joinpath(name).read_bytes()
    )


def last_transition(data: bytes) -> int | None:
    """The last transition listed in TZif ``data`` (UTC seconds), if any.

    For version 2 and later files this is read from the 64-bit block, which
    follows the legacy 32-bit one.
    """
    magic, version, isut, isstd, leap, timecnt, typecnt, charcnt = (
        _TZIF_HEADER.unpack_from(data)
    )
    if magic != b"TZif":
        raise ValueError("not a TZif file")
    width = 4
    offset = 0
    if version != b"\0":
        offset = _TZIF_HEADER.size + (
            timecnt * 5 + typecnt * 6 + charcnt + leap * 8 + isstd + isut
        )
        *_, timecnt, _, _ = _TZIF_HEADER.unpack_from(data, offset)
        width = 8
    if not timecnt:
        return None
    start = offset + _TZIF_HEADER.size + (timecnt - 1) * width
    (value,) = struct.unpack_from(">q" if width == 8 else ">l", data, start)
    return int(value)


def parse_args(description: str) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument(
        "--quick", action="store_true", help="few short rounds (smoke test)"
    )
    parser.add_argument(
        "--json", action="store_true", help="print the rows as JSON instead"
    )
    return parser.parse_args()


@dataclass(frozen=True)
class Row:
    """A table row: a timed job or a plain figure, and what it is compared with."""

    label: str
    job: Job | None = None
    fixed: float | None = None
    unit: str = "ns/op"
    reference: str | None = None
    goal: float | None = None

    @property
    def value(self) -> float:
        if self.job is not None:
            return self.job.ns_per_op
        if self.fixed is None:
            raise ValueError(f"row {self.label!r} has neither a job nor a value")
        return self.fixed


@dataclass
class Report:
    """The rows of one script's table; the jobs run together in ``emit``."""

    bench: Bench
    rows: list[Row] = field(default_factory=list)
    notes: list[str] = field(default_factory=list)

    def time(
        self,
        label: str,
        stmt: str,
        namespace: Mapping[str, object],
        *,
        setup: str = "pass",
        ops: int = 1,
        reference: str | None = None,
        goal: float | None = None,
    ) -> Row:
        """Add a row timing ``stmt``; it is timed later, with all the others."""
        job = self.bench.job(stmt, namespace, setup=setup, ops=ops)
        return self.add(Row(label, job, reference=reference, goal=goal))

    def value(
        self, label: str, value: float, unit: str, reference: str | None = None
    ) -> Row:
        """Add a row holding a figure measured some other way."""
        return self.add(Row(label, fixed=value, unit=unit, reference=reference))

    def add(self, row: Row) -> Row:
        if row.reference is not None:
            self.find(row.reference)  # fail early on a misspelt reference
        self.rows.append(row)
        return row

    def compare(self, label: str, reference: str, goal: float | None = None) -> Row:
        """Repeat the row ``label`` against another reference."""
        row = self.find(label)
        return self.add(
            Row(label, row.job, row.fixed, row.unit, reference=reference, goal=goal)
        )

    def run(self) -> None:
        jobs: list[Job] = []
        for row in self.rows:
            if row.job is not None and all(row.job is not j for j in jobs):
                jobs.append(row.job)
        self.bench.run(jobs)

    def find(self, label: str) -> Row:
        for row in self.rows:
            if row.label == label:
                return row
        raise KeyError(label)

    def ratio(self, row: Row) -> float | None:
        if row.reference is None:
            return None
        reference = self.find(row.reference)
        if reference.unit != row.unit:
            raise ValueError(f"{row.label!r} and {reference.label!r} differ in unit")
        return row.value / reference.value

    def met(self, row: Row) -> bool | None:
        """Whether the row's ratio is within its goal; None when it has none."""
        ratio = self.ratio(row)
        if row.goal is None or ratio is None:
            return None
        return ratio <= row.goal

    def table(self) -> str:
        units = {row.unit for row in self.rows}
        one_unit = units == {"ns/op"}
        headers = (
            ["operation", "ns/op"] if one_unit else ["measurement", "value", "unit"]
        )
        headers += ["spread", "ratio", "reference", "goal", "met?"]
        cells = []
        for row in self.rows:
            ratio = self.ratio(row)
            met = self.met(row)
            line = [row.label, _value_cell(row.value)]
            if not one_unit:
                line.append(row.unit)
            line += [
                "" if row.job is None else f"{row.job.spread:.0%}",
                "" if ratio is None else f"{ratio:.2f}",
                row.reference or "",
                "" if row.goal is None else f"<= {row.goal:.2f}",
                "" if met is None else ("yes" if met else "NO"),
            ]
            cells.append(line)
        return format_table(headers, cells)

    def records(self) -> list[dict[str, Any]]:
        out = []
        for row in self.rows:
            record: dict[str, Any] = {
                "label": row.label,
                "value": row.value,
                "unit": row.unit,
                "reference": row.reference,
                "ratio": self.ratio(row),
                "goal": row.goal,
                "met": self.met(row),
            }
            if row.job is not None:
                record["stmt"] = row.job.stmt
                record["rounds"] = row.job.rounds
                record["loops"] = row.job.number
            out.append(record)
        return out

    def emit(self, as_json: bool) -> None:
        """Time the jobs, then print the table and its notes (or JSON)."""
        self.run()
        if as_json:
            payload = {
                "python": sys.version.split()[0],
                "rounds": self.bench.rounds,
                "target_s": self.bench.target_s,
                "rows": self.records(),
                "notes": self.notes,
            }
            print(json.dumps(payload, indent=2))
            return
        mode = "quick" if self.bench.quick else "full"
        print(
            f"# Python {sys.version.split()[0]}, {mode} run: median of"
            f" {self.bench.rounds} rounds of ~{self.bench.target_s:g} s each"
        )
        print(
            "# ratio = value / value of the reference row;"
            " spread = (slowest - fastest round) / median"
        )
        print(self.table())
        verdicts = [met for row in self.rows if (met := self.met(row)) is not None]
        if verdicts:
            print(f"# goals met: {sum(verdicts)} of {len(verdicts)}")
        for note in self.notes:
            print(f"# {note}")


def _value_cell(value: float) -> str:
    if value >= 1000 or value == int(value):
        return f"{value:,.0f}"
    return f"{value:.1f}"


def format_table(headers: Sequence[str], rows: Sequence[Sequence[str]]) -> str:
    """An aligned plain-text table; cells that look numeric align right."""
    widths = [
        max(len(headers[i]), *(len(row[i]) for row in rows))
        for i in range(len(headers))
    ]
    right = [
        bool(rows) and all(_numeric(row[i]) for row in rows if row[i])
        for i in range(len(headers))
    ]

    def line(cells: Sequence[str]) -> str:
        return "  ".join(
            cell.rjust(width) if numeric else cell.ljust(width)
            for cell, width, numeric in zip(cells, widths, right, strict=True)
        ).rstrip()

    rule = "  ".join("-" * w for w in widths)
    return "\n".join([line(headers), rule, *(line(row) for row in rows)])


def _numeric(cell: str) -> bool:
    try:
        float(cell.replace(",", "").removesuffix("%"))
    except ValueError:
        return False
    return True
