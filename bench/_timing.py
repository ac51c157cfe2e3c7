"""Shared machinery of the benchmark scripts: timing, zone files, the table.

A row's figure is compared with its reference's round by round.  A round of
an in-process row is ``passes`` runs of a ``timeit`` loop (garbage collection
off, ``time.perf_counter_ns`` as the clock) that take about ``target_s``
seconds in all; a round of a command is a few runs of the whole process.  A
row and its reference, and every row linked to them through references, take
their passes in turn, one right after another, in an order shuffled afresh
for each pass, so that the machine's drift touches both sides of a pair alike
and neither always goes first.  A round's value is the mean of its passes.

A row's ratio is the median over the rounds of its value divided by its
reference's value in the same round, and the interquartile range of those
per-round ratios says how steady that is; verdicts against goals use that
median.  The value shown is the median of the row's own rounds.

The loop's own cost is not subtracted: a ratio compares two loops measured in
the same process, so both carry it alike.
"""

from __future__ import annotations

import argparse
import importlib
import importlib.resources
import json
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import time
import timeit
from collections.abc import Iterable, Mapping, Sequence
from dataclasses import dataclass, field
from datetime import UTC, datetime
from pathlib import Path
from types import ModuleType
from typing import Any

from vantrel import horavik

ROUNDS = 21
QUICK_ROUNDS = 3  # what the smoke test expects of every timed row
TARGET_S = 0.1
QUICK_TARGET_S = 0.002
# Short passes in turn track the machine's load closer than one long loop.
PASSES = 5
# A fixed seed: the shuffled orders are the same from run to run.
ORDER_SEED = 20240310
# After the last listed transition a zone answers from its footer; system
# zone files may be "fat", listing transitions up to 2037, so the first such
# year is found from the file and is never earlier than this.
RULE_YEAR_FLOOR = 2050

_TZIF_HEADER = struct.Struct(">4sc15x6l")
# What a nanosecond is in each unit a timed row may be given.
_PER_NS = {"ns/op": 1.0, "ms/op": 1e-6, "s/run": 1e-9, "ms/run": 1e-6}


@dataclass(kw_only=True)
class Series:
    """What a row measures: its value in each round (one, for a fixed figure)."""

    what: str = ""
    unit: str = "ns/op"
    rounds: list[float] = field(default_factory=list)
    loops: int = 1

    @property
    def value(self) -> float:
        if not self.rounds:
            raise RuntimeError(f"{self.what!r} has not been measured yet")
        return statistics.median(self.rounds)


@dataclass(kw_only=True)
class Timed(Series):
    """A series measured by the report: prepared once, then sampled each round."""

    # How many samples make a round's value (their mean).
    passes: int = 1

    def prepare(self, target_ns: float) -> None:
        raise NotImplementedError

    def sample(self) -> float:
        raise NotImplementedError


@dataclass(kw_only=True)
class Job(Timed):
    """A statement timed in process by a ``timeit`` loop, per operation."""

    timer: timeit.Timer
    ops: int = 1

    def prepare(self, target_ns: float) -> None:
        """Size the loop so that one pass takes about ``target_ns``.

        The sizing runs, and one full round after them, are the warm-up.
        """
        number = 1
        while True:
            elapsed = self.timer.timeit(number)
            if elapsed >= target_ns / 5:
                break
            number *= 10 if elapsed < target_ns / 100 else 2
        self.loops = max(1, round(number * target_ns / max(elapsed, 1)))
        self.timer.timeit(self.loops)

    def sample(self) -> float:
        elapsed = self.timer.timeit(self.loops) * _PER_NS[self.unit]
        return elapsed / (self.loops * self.ops)


@dataclass(kw_only=True)
class Command(Timed):
    """A whole process, its output thrown away, timed by the wall clock."""

    argv: list[str]

    def __post_init__(self) -> None:
        self.loops = self.passes

    def prepare(self, target_ns: float) -> None:
        # The warm-up: the page cache, the interpreter's .pyc files.
        self.sample()

    def sample(self) -> float:
        start = time.perf_counter_ns()
        subprocess.run(self.argv, stdout=subprocess.DEVNULL, check=True)
        return (time.perf_counter_ns() - start) * _PER_NS[self.unit]


@dataclass
class Bench:
    """How long and how often to time; ``quick`` is for smoke tests."""

    quick: bool = False
    rounds: int = field(init=False)
    target_s: float = field(init=False)
    passes: int = field(init=False)

    def __post_init__(self) -> None:
        self.rounds = QUICK_ROUNDS if self.quick else ROUNDS
        self.target_s = QUICK_TARGET_S if self.quick else TARGET_S
        self.passes = 1 if self.quick else PASSES

    def run(self, groups: Sequence[Sequence[Timed]]) -> None:
        """Prepare every series, then measure them all once per round.

        Each group's series are measured together, the groups in a shuffled
        order each round and the series of a group in a shuffled order each
        pass.
        """
        order = random.Random(ORDER_SEED)
        for group in groups:
            for series in group:
                series.prepare(self.target_s * 1e9 / series.passes)
        shuffled = [list(group) for group in groups]
        for _ in range(self.rounds):
            order.shuffle(shuffled)
            for group in shuffled:
                _measure_round(group, order)


def _measure_round(group: list[Timed], order: random.Random) -> None:
    samples: dict[int, list[float]] = {id(series): [] for series in group}
    for n in range(max(series.passes for series in group)):
        order.shuffle(group)
        for series in group:
            if n < series.passes:
                samples[id(series)].append(series.sample())
    for series in group:
        series.rounds.append(statistics.fmean(samples[id(series)]))


@dataclass(frozen=True)
class Row:
    """A table row: a series, and the row it is compared with."""

    label: str
    series: Series
    reference: Row | None = None
    goal: float | None = None

    @property
    def unit(self) -> str:
        return self.series.unit

    @property
    def value(self) -> float:
        return self.series.value

    def ratios(self) -> list[float]:
        """This row's value over its reference's, round by round."""
        if self.reference is None:
            return []
        if self.reference.unit != self.unit:
            raise ValueError(f"{self.label!r} and its reference differ in unit")
        pairs = zip(self.series.rounds, self.reference.series.rounds, strict=True)
        return [mine / theirs for mine, theirs in pairs]

    @property
    def ratio(self) -> float | None:
        ratios = self.ratios()
        return statistics.median(ratios) if ratios else None

    @property
    def iqr(self) -> tuple[float, float] | None:
        ratios = self.ratios()
        if len(ratios) < 2:
            return None
        q1, _, q3 = statistics.quantiles(ratios, n=4, method="inclusive")
        return (q1, q3)

    @property
    def met(self) -> bool | None:
        """Whether the median ratio is within the goal; None without a goal."""
        ratio = self.ratio
        if self.goal is None or ratio is None:
            return None
        return ratio <= self.goal


@dataclass
class Report:
    """The rows of one script's table; they are measured together in ``emit``."""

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
        unit: str = "ns/op",
        reference: Row | None = None,
        goal: float | None = None,
    ) -> Row:
        """A row timing ``stmt`` (``ops`` operations) with ``namespace`` as globals.

        ``timeit`` switches the garbage collector off while it times.
        """
        timer = timeit.Timer(
            stmt, setup, timer=time.perf_counter_ns, globals=dict(namespace)
        )
        job = Job(what=stmt, unit=unit, timer=timer, ops=ops, passes=self.bench.passes)
        return self.add(Row(label, job, reference, goal))

    def command(
        self,
        label: str,
        argv: list[str],
        *,
        unit: str = "s/run",
        runs: int = 1,
        reference: Row | None = None,
        goal: float | None = None,
    ) -> Row:
        """A row timing the command ``argv``, ``runs`` times a round."""
        series = Command(what=" ".join(argv), unit=unit, argv=argv, passes=runs)
        return self.add(Row(label, series, reference, goal))

    def value(
        self, label: str, value: float, unit: str, reference: Row | None = None
    ) -> Row:
        """A row holding a figure measured some other way."""
        return self.add(Row(label, Series(unit=unit, rounds=[value]), reference))

    def compare(self, row: Row, reference: Row, goal: float | None = None) -> Row:
        """Repeat ``row`` against another reference."""
        return self.add(Row(row.label, row.series, reference, goal))

    def add(self, row: Row) -> Row:
        self.rows.append(row)
        return row

    def groups(self) -> list[list[Timed]]:
        """The timed series, in sets linked by references, in row order."""
        timed: list[Timed] = []
        parent: dict[int, int] = {}

        def root(key: int) -> int:
            while parent[key] != key:
                key = parent[key]
            return key

        for row in self.rows:
            ends = [row.series]
            if row.reference is not None:
                ends.append(row.reference.series)
            linked = [series for series in ends if isinstance(series, Timed)]
            for series in linked:
                if id(series) not in parent:
                    parent[id(series)] = id(series)
                    timed.append(series)
            if len(linked) == 2:
                parent[root(id(linked[0]))] = root(id(linked[1]))
        groups: dict[int, list[Timed]] = {}
        for series in timed:
            groups.setdefault(root(id(series)), []).append(series)
        return list(groups.values())

    def table(self) -> str:
        headers = ["measurement", "value", "unit", "ratio", "IQR", "reference"]
        headers += ["goal", "met?"]
        cells = []
        for row in self.rows:
            ratio, iqr, met = row.ratio, row.iqr, row.met
            cells.append(
                [
                    row.label,
                    _value_cell(row.value),
                    row.unit,
                    "" if ratio is None else f"{ratio:.2f}",
                    "" if iqr is None else f"{iqr[0]:.2f}-{iqr[1]:.2f}",
                    "" if row.reference is None else row.reference.label,
                    "" if row.goal is None else f"<= {row.goal:.2f}",
                    "" if met is None else ("yes" if met else "NO"),
                ]
            )
        return format_table(headers, cells)

    def records(self) -> list[dict[str, Any]]:
        out = []
        for row in self.rows:
            record: dict[str, Any] = {
                "label": row.label,
                "value": row.value,
                "unit": row.unit,
                "reference": None if row.reference is None else row.reference.label,
                "ratio": row.ratio,
                "iqr": row.iqr,
                "goal": row.goal,
                "met": row.met,
            }
            if isinstance(row.series, Timed):
                record["stmt"] = row.series.what
                record["rounds"] = row.series.rounds
                record["loops"] = row.series.loops
            out.append(record)
        return out

    def emit(
        self,
        as_json: bool,
        *,
        heading: Iterable[str] = (),
        extra: Mapping[str, object] | None = None,
    ) -> None:
        """Measure the rows, then print the table and its notes (or JSON).

        ``heading`` lines go under the first line of the table's preamble;
        ``extra`` entries go into the JSON payload.
        """
        self.bench.run(self.groups())
        if as_json:
            payload = {
                "python": sys.version.split()[0],
                "rounds": self.bench.rounds,
                "target_s": self.bench.target_s,
                "passes": self.bench.passes,
                **(extra or {}),
                "rows": self.records(),
                "notes": self.notes,
            }
            print(json.dumps(payload, indent=2))
            return
        mode = "quick" if self.bench.quick else "full"
        print(
            f"# Python {sys.version.split()[0]}, {mode} run: {self.bench.rounds}"
            f" interleaved rounds; an in-process row's round is"
            f" {self.bench.passes} passes in turn, ~{self.bench.target_s:g} s in all"
        )
        for line in heading:
            print(f"# {line}")
        print(
            "# value = median of the rounds; ratio = median over the rounds of"
            " value / reference value in the same round; IQR = interquartile"
            " range of those ratios"
        )
        print(self.table())
        verdicts = [met for row in self.rows if (met := row.met) is not None]
        if verdicts:
            print(f"# goals met: {sum(verdicts)} of {len(verdicts)}")
        for note in self.notes:
            print(f"# {note}")


def optional_module(name: str) -> ModuleType | None:
    """A peer package to compare with, or None when it is not installed."""
    try:
        return importlib.import_module(name)
    except ImportError:
        return None


def console_script(name: str) -> str | None:
    """The package's console script next to this interpreter, else on PATH."""
    script = Path(sys.executable).parent / name
    return str(script) if script.exists() else shutil.which(name)


def zone_path(key: str) -> str | None:
    """The file on TZPATH that ``Horavik(key)`` reads, if there is one."""
    for root in horavik.TZPATH:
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


def rule_year(key: str) -> int:
    """A year after the last transition that ``key``'s file lists."""
    last = last_transition(zone_data(key))
    if last is None:
        return RULE_YEAR_FLOOR
    return max(RULE_YEAR_FLOOR, datetime.fromtimestamp(last, UTC).year + 1)


def parse_args(description: str) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument(
        "--quick", action="store_true", help="few short rounds (smoke test)"
    )
    parser.add_argument(
        "--json", action="store_true", help="print the rows as JSON instead"
    )
    return parser.parse_args()


def _value_cell(value: float) -> str:
    if value >= 1000 or value == int(value):
        return f"{value:,.0f}"
    if value < 10:
        return f"{value:.3g}"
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
