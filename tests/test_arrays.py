"""Horavik.utcoffsets, to_local and to_utc: whole arrays against the scalar queries.

Every zone of the system tree is sampled at each change from 1800 to 2100
(its instant and the wall times either side of it, each one unit off too,
and a wall time inside each gap and repeated interval), at a few changes and
instants of the rule regime up to 2400, at seeded random instants and at the
missing value, in each unit; every element must be what the scalar queries
give: ``astimezone(zone).utcoffset()`` of the instant, and for a wall time
``resolve`` under each option, which must read the offset of one of its two
folds.  The oracle runs once per distinct file, by the whole second; the
arrays are converted for every key, also shuffled, and under "raise".  The
focused tests below pin down the buffers taken and refused, ``out``, the
bounds, the options on a New York gap and repeat, and threads.
"""

from __future__ import annotations

import array
import io
import random
import re
import signal
import threading
import time
from collections.abc import Callable, Iterable, Iterator, Sequence
from dataclasses import dataclass, field
from datetime import UTC, datetime, timedelta
from itertools import chain
from typing import Any

import pytest
from optional_imports import import_or_skip
from oracle_support import (
    SYSTEM_ZONEINFO,
    system_zone,
    system_zone_groups,
    write_summary,
)
from tzif_writer import TimeType, Zone

from vantrel.horavik import (
    AmbiguousTimeError,
    Horavik,
    NonExistentTimeError,
)

pytestmark = pytest.mark.skipif(
    not SYSTEM_ZONEINFO.is_dir(), reason="no system zone database"
)

MISSING = -(2**63)
MISSING32 = -(2**31)
INT64_MAX = 2**63 - 1
PER_SECOND = {"s": 1, "ms": 10**3, "us": 10**6, "ns": 10**9}
UNITS = tuple(PER_SECOND)

EPOCH = datetime(1970, 1, 1, tzinfo=UTC)
NAIVE_EPOCH = datetime(1970, 1, 1)
SECOND = timedelta(seconds=1)
HOUR = timedelta(hours=1)

LISTED = (datetime(1800, 1, 1, tzinfo=UTC), datetime(2100, 1, 1, tzinfo=UTC))
# Far into the rule regime: the changes of a few years, and a coarse grid.
RULE_WINDOWS = ((2137, 2138), (2399, 2400))
RULE_GRID = range(2100, 2401, 25)
RANDOM_SPAN = (datetime(1800, 1, 1, tzinfo=UTC), datetime(2400, 1, 1, tzinfo=UTC))
RANDOM_COUNT = 24
SEED = 20240310
# What int64 nanoseconds reach (1677-09-21 to 2262-04-11), less a day or two
# so that a wall time a day off an instant still fits.
NS_SPAN = (datetime(1677, 9, 23, tzinfo=UTC), datetime(2262, 4, 9, tzinfo=UTC))

# Each option of each kind, paired so that five calls cover them all.
OPTION_PAIRS = (
    ("earlier", "later"),
    ("later", "earlier"),
    ("NaT", "shift_forward"),
    ("earlier", "shift_backward"),
    ("later", "NaT"),
)


def seconds(delta: timedelta | None) -> int:
    assert delta is not None
    return delta // SECOND


def offset_seconds(moment: datetime) -> int:
    return seconds(moment.utcoffset())


def since_epoch(value: int, unit: str) -> timedelta:
    """A timestamp in ``unit`` as a timedelta, floored to the microsecond."""
    whole, part = divmod(value, PER_SECOND[unit])
    return timedelta(seconds=whole, microseconds=part * 10**6 // PER_SECOND[unit])


def shown(value: int, unit: str, aware: bool) -> str:
    if value == MISSING:
        return "missing"
    moment = (EPOCH if aware else NAIVE_EPOCH) + since_epoch(value, unit)
    return f"{moment.isoformat()} ({value} {unit})"


@dataclass(frozen=True)
class Mismatch:
    key: str
    call: str
    index: int
    given: str
    expected: object
    got: object

    def __str__(self) -> str:
        return (
            f"{self.key} {self.call} [{self.index}] {self.given}:"
            f" expected {self.expected!r}, got {self.got!r}"
        )


# How to_utc turns a wall time v, in a unit of ``per`` to the second, into
# its instant: v * keep + seconds * per + units.
Plan = tuple[int, int, int]
NAT_PLAN: Plan = (0, 0, MISSING)
KINDS = ("unique", "repeated", "skipped")


@dataclass(frozen=True)
class WallAnswer:
    """What the scalar queries say of a wall time: one of KINDS, and the
    plan of each pair of OPTION_PAIRS."""

    kind: str
    plans: tuple[int, ...]  # the pairs' plans end to end


def wall_answer(kind: str, plans: Iterable[Plan]) -> WallAnswer:
    return WallAnswer(kind, tuple(chain.from_iterable(plans)))


class Oracle:
    """The scalar answers for one zone.

    They are asked and remembered by the whole second: offsets and the
    times of changes are whole seconds in TZif data, so an instant or a wall
    time reads what the start of its second reads.
    """

    def __init__(self, key: str, zone: Horavik) -> None:
        self.key = key
        self.zone = zone
        self.instants: dict[int, int] = {}
        self.walls: dict[int, WallAnswer] = {}
        # Where resolve, is_ambiguous or is_nonexistent and the offsets of the
        # folds tell different stories.
        self.disagreements: list[Mismatch] = []

    def read_instants(self, wanted: Iterable[int]) -> dict[int, int]:
        """The offset at each second of ``wanted``, by second."""
        found = self.instants
        for second in set(wanted) - found.keys():
            # timedelta(days, seconds): positional, as keywords cost more here
            # than the query itself.
            local = (EPOCH + timedelta(0, second)).astimezone(self.zone)
            found[second] = offset_seconds(local)
        return found

    def read_walls(self, wanted: Iterable[int]) -> dict[int, WallAnswer]:
        found = self.walls
        for second in set(wanted) - found.keys():
            found[second] = self.read_wall(second)
        return found

    def read_wall(self, second: int) -> WallAnswer:
        zone = self.zone
        wall = NAIVE_EPOCH + timedelta(0, second)
        off0 = seconds(zone.utcoffset(wall))
        repeated, skipped = zone.is_ambiguous(wall), zone.is_nonexistent(wall)
        if not (repeated or skipped):
            # resolve keeps a unique wall time: its offset is the instant's.
            unique = offset_seconds(zone.resolve(wall))
            if unique != off0:
                self.disagree(wall, "resolve(wall)", off0, unique)
            return wall_answer("unique", [(1, -unique, 0)] * len(OPTION_PAIRS))
        off1 = seconds(zone.utcoffset(wall.replace(fold=1)))
        if (off0 > off1, off0 < off1) != (repeated, skipped):
            self.disagree(
                wall,
                "is_ambiguous, is_nonexistent",
                (off0 > off1, off0 < off1),
                (repeated, skipped),
            )

        def read(fold_offset: int, **options: Any) -> Plan:
            """The plan of resolve under ``options``, which must read the
            offset of a fold."""
            instant = (zone.resolve(wall, **options) - EPOCH) // SECOND
            if second - instant != fold_offset:
                self.disagree(
                    wall, f"resolve(wall, **{options})", fold_offset, second - instant
                )
            return (1, instant - second, 0)

        plans = {"NaT": NAT_PLAN}
        if repeated:
            # fold 0 reads the earlier instant.
            plans["earlier"] = read(off0, ambiguous="earlier")
            plans["later"] = read(off1, ambiguous="later")
            return wall_answer("repeated", (plans[a] for a, _ in OPTION_PAIRS))
        # In a gap, fold 0 reads the offset before it, so names an instant
        # after it: the "later" one.
        plans["later"] = read(off0, nonexistent="later")
        plans["earlier"] = read(off1, nonexistent="earlier")
        edge = (zone.resolve(wall, nonexistent="shift_forward") - EPOCH) // SECOND
        plans["shift_forward"] = (0, edge, 0)
        plans["shift_backward"] = (0, edge, -1)
        return wall_answer("skipped", (plans[n] for _, n in OPTION_PAIRS))

    def disagree(self, wall: datetime, what: str, folds: object, got: object) -> None:
        self.disagreements.append(
            Mismatch(self.key, f"{what} vs the folds", -1, wall.isoformat(), folds, got)
        )


@dataclass(frozen=True)
class Moments:
    """Where a zone is sampled, in seconds: the instants, and the wall times
    before and after each change."""

    instants: list[int]
    walls: list[tuple[int, int]]


def moments_of(zone: Horavik) -> Moments:
    changes = list(zone.transitions(*LISTED))
    for first, last in RULE_WINDOWS:
        changes += zone.transitions(
            datetime(first, 1, 1, tzinfo=UTC), datetime(last, 1, 1, tzinfo=UTC)
        )
    grid = [
        seconds(datetime(year, month, 1, hour, tzinfo=UTC) - EPOCH)
        for year in RULE_GRID
        for month, hour in ((1, 0), (7, 12))
    ]
    instants = [seconds(t.instant - EPOCH) for t in changes]
    walls = [
        (at + seconds(t.before.utcoffset), at + seconds(t.after.utcoffset))
        for at, t in zip(instants, changes, strict=True)
    ]
    return Moments(instants + grid, walls)


@dataclass
class Sample:
    """The elements of one distinct file in one unit, with their answers
    (numpy arrays, as plain lists cost more to build than the oracle's
    queries)."""

    unit: str
    instants: Any
    offsets: Any
    locals: Any
    walls: Any
    # By (ambiguous, nonexistent).
    utc: dict[tuple[str, str], Any]
    # The first wall time to_utc must refuse under each "raise" pairing.
    refused: dict[tuple[str, str], tuple[int, type[ValueError]] | None]


NS_SECONDS = tuple(seconds(bound - EPOCH) for bound in NS_SPAN)


def in_unit(np: Any, moments: Sequence[int], unit: str) -> Any:
    """The moments (seconds) as an array, in ns only those int64 holds."""
    values = np.array(moments, dtype=np.int64)
    if unit == "ns":
        values = values[(values >= NS_SECONDS[0]) & (values < NS_SECONDS[1])]
    return values


def around(np: Any, moments: Sequence[int], unit: str) -> Any:
    """Each moment (seconds) and one unit either side, in ``unit``, in order."""
    values = in_unit(np, moments, unit) * PER_SECOND[unit]
    return np.unique((values[:, None] + [-1, 0, 1]).ravel())


def missing_among(np: Any, values: Any, extra: Sequence[int]) -> Any:
    """``values`` with the missing value first and halfway, and ``extra``."""
    half = len(values) // 2
    pieces = [[MISSING], values[:half], [MISSING], values[half:], extra]
    return np.concatenate([np.asarray(p, dtype=np.int64) for p in pieces])


def lookup(np: Any, wanted: Any, table: dict[int, Any]) -> tuple[Any, list[Any]]:
    """The distinct seconds of ``wanted`` in order, and their answers."""
    keys = np.unique(wanted)
    return keys, [table[k] for k in keys.tolist()]


def positions(np: Any, keys: Any, values: Any, per: int) -> tuple[Any, Any]:
    """Where each value's second stands in ``keys``, and which are present."""
    present = values != MISSING
    at = np.searchsorted(keys, values // per)
    at[~present] = 0
    return at, present


def build_samples(np: Any, key: str, oracle: Oracle, moments: Moments) -> list[Sample]:
    """The samples of a zone in every unit.

    The oracle is asked once for the seconds of all of them, and its answers
    spread by numpy, as building these arrays item by item costs more than
    the scalar queries.
    """
    instants: dict[str, Any] = {}
    for unit in UNITS:
        per = PER_SECOND[unit]
        rng = random.Random(f"{SEED}:{key}:{unit}")
        low, high = (
            seconds(bound - EPOCH) * per
            for bound in (NS_SPAN if unit == "ns" else RANDOM_SPAN)
        )
        randoms = [rng.randrange(low, high) for _ in range(RANDOM_COUNT)]
        instants[unit] = missing_among(np, around(np, moments.instants, unit), randoms)
    wanted = np.concatenate(
        [v[v != MISSING] // PER_SECOND[u] for u, v in instants.items()]
    )
    keys, found = lookup(np, wanted, oracle.read_instants(wanted.tolist()))
    offsets_by_key = np.array(found, dtype=np.int64)

    offsets: dict[str, Any] = {}
    locals_: dict[str, Any] = {}
    walls: dict[str, Any] = {}
    for unit, given in instants.items():
        per = PER_SECOND[unit]
        at, present = positions(np, keys, given, per)
        offset = offsets_by_key[at]
        locals_[unit] = np.where(present, given + offset * per, MISSING)
        offsets[unit] = np.where(present, offset, MISSING32).astype(np.int32)
        edges = around(np, [w for pair in moments.walls for w in pair], unit)
        # Inside each gap or repeat too, off the whole second where a unit can.
        spans = [
            (lo, hi - lo)
            for lo, hi in map(sorted, moments.walls)
            if lo != hi and (unit != "ns" or NS_SECONDS[0] <= lo < NS_SECONDS[1])
        ]
        starts, lengths = np.array(spans, dtype=np.int64).reshape(-1, 2).T
        middles = starts * per + lengths * per // 2 + per // 3
        walls[unit] = missing_among(
            np, np.concatenate([edges, middles]), locals_[unit][-RANDOM_COUNT:]
        )

    wanted = np.concatenate(
        [v[v != MISSING] // PER_SECOND[u] for u, v in walls.items()]
    )
    keys, read = lookup(np, wanted, oracle.read_walls(wanted.tolist()))
    # By second: its kind, and plans shaped (second, pair, plan).
    kinds_by_key = np.array([KINDS.index(a.kind) for a in read], dtype=np.int64)
    plans_by_key = np.array([a.plans for a in read], dtype=np.int64).reshape(
        -1, len(OPTION_PAIRS), 3
    )

    samples = []
    for unit, given in walls.items():
        per = PER_SECOND[unit]
        at, present = positions(np, keys, given, per)
        kinds = np.where(present, kinds_by_key[at], -1)
        plans = plans_by_key[at]
        plans[~present] = NAT_PLAN
        utc = {
            pair: given * plans[:, i, 0] + plans[:, i, 1] * per + plans[:, i, 2]
            for i, pair in enumerate(OPTION_PAIRS)
        }
        first = {
            error: int(found[0])
            if len(found := np.flatnonzero(kinds == code))
            else None
            for code, error in ((1, AmbiguousTimeError), (2, NonExistentTimeError))
        }
        refused: dict[tuple[str, str], tuple[int, type[ValueError]] | None] = {}
        for pair in (("raise", "raise"), ("raise", "NaT"), ("NaT", "raise")):
            stops = [
                (index, error)
                for error, option in zip(first, pair, strict=True)
                if option == "raise" and (index := first[error]) is not None
            ]
            refused[pair] = min(stops, default=None)
        samples.append(
            Sample(
                unit,
                instants[unit],
                offsets[unit],
                locals_[unit],
                given,
                utc,
                refused,
            )
        )
    return samples


@dataclass
class Tally:
    zones: int = 0
    files: int = 0
    elements: int = 0
    mismatches: int = 0
    shown: list[Mismatch] = field(default_factory=list)

    def line(self) -> str:
        return (
            f"arrays vs scalar queries: {self.zones} zones ({self.files} distinct"
            f" files), {self.elements} elements, {self.mismatches} mismatches"
        )

    def add(self, mismatch: Mismatch) -> None:
        self.mismatches += 1
        if len(self.shown) < SHOWN:
            self.shown.append(mismatch)

    def compare(
        self,
        np: Any,
        key: str,
        call: str,
        unit: str,
        given: Any,
        got: object,
        expected: Any,
        aware: bool,
    ) -> None:
        """Element by element; ``got`` is a result, or the error it raised:
        an ndarray of the input's shape, as the input is one (datetime64
        results are compared as their int64 values)."""
        if isinstance(got, np.ndarray) and got.dtype.kind == "M":
            got = got.view(np.int64)
        if not (isinstance(got, np.ndarray) and got.dtype == expected.dtype):
            self.add(
                Mismatch(key, call, -1, "", f"ndarray {expected.dtype}", repr(got))
            )
            return
        values = got
        if values.shape != expected.shape:
            self.add(Mismatch(key, call, -1, "", expected.shape, values.shape))
            return
        for index in np.flatnonzero(values != expected).tolist():
            what = shown(int(given[index]), unit, aware)
            self.add(
                Mismatch(
                    key, call, index, what, int(expected[index]), int(values[index])
                )
            )


SHOWN = 40


def attempt(call: Callable[[], object]) -> object:
    try:
        return call()
    except Exception as e:
        return e


def index_named(message: str, index: int) -> bool:
    """Whether ``index`` stands in ``message`` as a number of its own, not as
    a digit of a date, a time, an offset or another number."""
    return re.search(rf"(?<![\d.:-]){index}(?![\d:-])", message) is not None


# Arrays in no order this long reach the pass's offset index (from 8,192
# elements still to convert).
SHUFFLED_LENGTH = 10_000


def shuffled_order(np: Any, length: int) -> Any:
    """Indices of ``length`` elements in no order, repeated to at least
    SHUFFLED_LENGTH."""
    order = np.random.default_rng(SEED).permutation(length)
    return np.tile(order, -(-SHUFFLED_LENGTH // max(length, 1)))[:SHUFFLED_LENGTH]


def check_zone(np: Any, key: str, zone: Horavik, sample: Sample, tally: Tally) -> None:
    unit = sample.unit
    instants, walls = sample.instants, sample.walls
    tally.elements += 3 * len(instants) + (len(OPTION_PAIRS) + 4) * len(walls)
    tally.elements += 2 * len(shuffled_order(np, len(instants)))
    tally.elements += 2 * len(shuffled_order(np, len(walls)))
    for name, expected in (("utcoffsets", sample.offsets), ("to_local", sample.locals)):
        got = attempt(lambda name=name: getattr(zone, name)(instants, unit=unit))
        call = f"{name}(unit={unit!r})"
        tally.compare(np, key, call, unit, instants, got, expected, True)
    # Out of order too: a conversion that leans on sorted input must not
    # carry one element's answer to the next.
    # Long enough for the offset index a pass builds for input in no order.
    order = shuffled_order(np, len(instants))
    for name, answers in (("utcoffsets", sample.offsets), ("to_local", sample.locals)):
        got = attempt(lambda name=name: getattr(zone, name)(instants[order], unit=unit))
        call = f"{name}(unit={unit!r}) shuffled"
        tally.compare(np, key, call, unit, instants[order], got, answers[order], True)

    # As datetime64 of the unit, which the unit comes from.
    stamps = instants.view(f"M8[{unit}]")
    got = attempt(lambda: zone.to_local(stamps))
    tally.compare(
        np,
        key,
        f"to_local(datetime64[{unit}])",
        unit,
        instants,
        got,
        sample.locals,
        True,
    )

    def to_utc(given: Any, pair: tuple[str, str]) -> object:
        ambiguous, nonexistent = pair
        return attempt(
            lambda: zone.to_utc(
                given, unit=unit, ambiguous=ambiguous, nonexistent=nonexistent
            )
        )

    for pair, expected in sample.utc.items():
        call = f"to_utc(unit={unit!r}, ambiguous={pair[0]!r}, nonexistent={pair[1]!r})"
        got = to_utc(walls, pair)
        tally.compare(np, key, call, unit, walls, got, expected, False)
    order = shuffled_order(np, len(walls))
    for pair in OPTION_PAIRS[:2]:
        call = f"to_utc(unit={unit!r}, ambiguous={pair[0]!r}, nonexistent={pair[1]!r})"
        got = to_utc(walls[order], pair)
        expected = sample.utc[pair][order]
        call += " shuffled"
        tally.compare(np, key, call, unit, walls[order], got, expected, False)

    got = to_utc(walls.view(f"M8[{unit}]"), pair)
    call = f"to_utc(datetime64[{unit}], ambiguous={pair[0]!r}, nonexistent={pair[1]!r})"
    tally.compare(np, key, call, unit, walls, got, sample.utc[pair], False)

    for pair, refused in sample.refused.items():
        call = f"to_utc(unit={unit!r}, ambiguous={pair[0]!r}, nonexistent={pair[1]!r})"
        got = to_utc(walls, pair)
        if refused is None:
            # Nothing to refuse: what an option pair that agrees on the rest gives.
            expected = next(
                answer
                for other, answer in sample.utc.items()
                if all(o in ("raise", p) for o, p in zip(pair, other, strict=True))
            )
            tally.compare(np, key, call, unit, walls, got, expected, False)
            continue
        index, error = refused
        if not (type(got) is error and index_named(str(got), index)):
            what = shown(int(walls[index]), unit, False)
            expected_error = f"{error.__name__} naming index {index}"
            tally.add(Mismatch(key, call, index, what, expected_error, repr(got)))


@pytest.fixture(scope="module")
def summary(request: pytest.FixtureRequest) -> Iterator[list[str]]:
    lines: list[str] = []
    yield lines
    write_summary(request.config, lines)


def test_every_zone_matches_the_scalar_queries(summary: list[str]) -> None:
    np = import_or_skip("numpy")
    groups = system_zone_groups()
    tally = Tally(files=len(groups))
    for keys in groups.values():
        oracle = Oracle(keys[0], system_zone(keys[0]))
        moments = moments_of(oracle.zone)
        samples = build_samples(np, keys[0], oracle, moments)
        for mismatch in oracle.disagreements:
            tally.add(mismatch)
        for key in keys:
            zone = system_zone(key)
            tally.zones += 1
            for sample in samples:
                check_zone(np, key, zone, sample, tally)
    line = tally.line()
    summary.append(line)
    assert tally.zones > 300, line
    table = "\n".join(map(str, tally.shown))
    more = tally.mismatches - len(tally.shown)
    assert not tally.mismatches, f"{line}:\n{table}" + (
        f"\n... {more} more" if more > 0 else ""
    )


# The focused tests: New York, whose 2024 changes are at 07:00 UTC on March
# 10 (02:00 EST to 03:00 EDT) and 06:00 UTC on November 3 (02:00 EDT back to
# 01:00 EST).
NEW_YORK = "America/New_York"
EDT = -4 * 3600
SPRING = datetime(2024, 3, 10, 7, tzinfo=UTC)
FALL = datetime(2024, 11, 3, 6, tzinfo=UTC)


@pytest.fixture(scope="module")
def new_york() -> Horavik:
    return system_zone(NEW_YORK)


def stamp(moment: datetime, unit: str, extra: int = 0) -> int:
    """A datetime (aware: an instant; naive: a wall time) in ``unit``."""
    epoch = EPOCH if moment.tzinfo is not None else NAIVE_EPOCH
    micros = (moment - epoch) // timedelta(microseconds=1)
    return micros * PER_SECOND[unit] // 10**6 + extra


def instants_around_2024(unit: str) -> list[int]:
    return [
        stamp(moment, unit, step)
        for moment in (SPRING, FALL, datetime(2024, 7, 1, tzinfo=UTC))
        for step in (-1, 0, 1)
    ]


def offsets_by_scalar(zone: Horavik, values: Sequence[int], unit: str) -> list[int]:
    return [
        offset_seconds((EPOCH + since_epoch(v, unit)).astimezone(zone)) for v in values
    ]


Convert = Callable[..., Any]
CALLS: list[tuple[str, Callable[[Horavik], Convert]]] = [
    ("utcoffsets", lambda z: z.utcoffsets),
    ("to_local", lambda z: z.to_local),
    ("to_utc", lambda z: lambda a, **k: z.to_utc(a, ambiguous="earlier", **k)),
]
CALL_IDS = [name for name, _ in CALLS]


# How a test builds an input from numpy and a list of nine values.
Build = Callable[[Any, list[int]], object]
ACCEPTED: list[tuple[str, Build]] = [
    ("array q", lambda np, v: array.array("q", v)),
    ("memoryview", lambda np, v: memoryview(array.array("q", v))),
    (
        "bytearray cast to q",
        lambda np, v: memoryview(bytearray(np.array(v, np.int64).tobytes())).cast("q"),
    ),
    (
        "strided memoryview",
        lambda np, v: memoryview(array.array("q", [x for x in v for _ in "ab"]))[::2],
    ),
    ("numpy int64", lambda np, v: np.array(v, np.int64)),
    ("numpy 2-D", lambda np, v: np.array(v, np.int64).reshape(3, -1)),
    (
        "numpy read-only",
        lambda np, v: np.frombuffer(np.array(v, np.int64).tobytes(), np.int64),
    ),
    ("numpy inner slice", lambda np, v: np.array([0, *v, 0], np.int64)[1:-1]),
    ("numpy strided", lambda np, v: np.repeat(np.array(v, np.int64), 3)[::3]),
    ("numpy reversed", lambda np, v: np.array(v[::-1], np.int64)[::-1]),
    (
        "numpy Fortran order",
        lambda np, v: np.asfortranarray(np.array(v, np.int64).reshape(3, 3)),
    ),
    (
        "numpy 3-D transposed",
        lambda np, v: np.array(v, np.int64).reshape(3, 3, 1).transpose(2, 1, 0),
    ),
    ("numpy 0-d", lambda np, v: np.array(v[4], np.int64)),
]


@pytest.mark.parametrize(
    "build", [b for _, b in ACCEPTED], ids=[n for n, _ in ACCEPTED]
)
def test_inputs_accepted(new_york: Horavik, build: Build) -> None:
    """A numpy input gives an ndarray of its shape, read in its own order;
    any other buffer gives an array.array of its items in C order."""
    np = import_or_skip("numpy")
    for unit in UNITS:
        given = build(np, instants_around_2024(unit))
        values = np.asarray(given).ravel().tolist()
        offsets = offsets_by_scalar(new_york, values, unit)
        per = PER_SECOND[unit]
        locals_ = [v + off * per for v, off in zip(values, offsets, strict=True)]
        got = new_york.utcoffsets(given, unit=unit)
        assert shaped_as(np, given, got, "i") == offsets, unit
        got = new_york.to_local(given, unit=unit)
        assert shaped_as(np, given, got, "q") == locals_, unit
        walls = (
            np.array(locals_).reshape(np.shape(given))
            if isinstance(given, np.ndarray)
            else build(np, locals_)
        )
        back = [
            shaped_as(
                np, given, new_york.to_utc(walls, unit=unit, ambiguous=option), "q"
            )
            for option in ("earlier", "later")
        ]
        # The instants come back, those of the first EST hour after the fall
        # back, a repeated wall time, with fold 1's reading.
        returned = [
            b if v >= stamp(FALL, unit) else a
            for v, a, b in zip(values, *back, strict=True)
        ]
        assert returned == values, unit


def shaped_as(np: Any, given: object, got: object, typecode: str) -> list[int]:
    """The items of a result, checked to be of the type the input calls for."""
    if isinstance(given, np.ndarray):
        dtype = np.int32 if typecode == "i" else np.int64
        assert isinstance(got, np.ndarray)
        assert (got.shape, got.dtype) == (given.shape, dtype)
        items: list[int] = got.ravel().tolist()
        return items
    assert isinstance(got, array.array) and got.typecode == typecode
    return got.tolist()


def test_datetime64_viewed_as_int64(new_york: Horavik) -> None:
    np = import_or_skip("numpy")
    moments = np.array(
        ["2024-03-10T06:59:59.999999999", "NaT", "2024-03-10T07:00"],
        dtype="datetime64[ns]",
    )
    got = new_york.to_local(moments.view(np.int64), unit="ns")
    expected = np.array(
        ["2024-03-10T01:59:59.999999999", "NaT", "2024-03-10T03:00"],
        dtype="datetime64[ns]",
    )
    assert got.tolist() == expected.view(np.int64).tolist()
    walls = new_york.to_utc(
        expected.view(np.int64), unit="ns", ambiguous="raise", nonexistent="raise"
    )
    assert walls.tolist() == moments.view(np.int64).tolist()


def grid_of(np: Any) -> Any:
    return np.arange(12, dtype=np.int64) * 3600 + 1_700_000_000


# Every refused input is a TypeError, whatever its reason.
REFUSED: list[tuple[str, Callable[[Any], object]]] = [
    ("list", lambda np: grid_of(np).tolist()),
    ("float64", lambda np: grid_of(np).astype(np.float64)),
    ("int32", lambda np: grid_of(np).astype(np.int32)),
    ("uint64", lambda np: grid_of(np).astype(np.uint64)),
    ("big-endian int64", lambda np: grid_of(np).astype(">i8")),
    ("big-endian datetime64", lambda np: grid_of(np).astype(">M8[s]")),
    ("big-endian memoryview", lambda np: memoryview(grid_of(np).astype(">i8"))),
    ("datetime64[D]", lambda np: grid_of(np).astype("M8[s]").astype("M8[D]")),
    ("datetime64[ps]", lambda np: grid_of(np).astype("M8[ps]")),
    ("timedelta64", lambda np: grid_of(np).astype("m8[s]")),
    ("object", lambda np: grid_of(np).astype(object)),
    ("bytes", lambda np: grid_of(np).tobytes()),
    ("array i", lambda np: array.array("i", range(12))),
    ("an int", lambda np: 1_700_000_000),
    ("datetime64 scalar", lambda np: np.datetime64(1_700_000_000, "s")),
    ("float64 scalar", lambda np: np.float64(1.5)),
]


@pytest.mark.parametrize("build", [b for _, b in REFUSED], ids=[n for n, _ in REFUSED])
@pytest.mark.parametrize("call", [c for _, c in CALLS], ids=CALL_IDS)
def test_inputs_refused(
    new_york: Horavik,
    call: Callable[[Horavik], Convert],
    build: Callable[[Any], object],
) -> None:
    np = import_or_skip("numpy")
    given = build(np)
    with pytest.raises(TypeError) as raised:
        call(new_york)(given)
    message = str(raised.value)
    assert "instants" in message or "walls" in message, message
    if isinstance(given, list):
        assert "not list" in message, message
    elif str(getattr(given, "dtype", "")).startswith(">") or getattr(
        given, "format", ""
    ).startswith(">"):
        assert "byte order" in message or "big-endian" in message, message
    elif getattr(given, "ndim", None) == 0:
        assert "must be an array, not a single numpy." in message, message


@pytest.mark.parametrize(("name", "call"), CALLS, ids=CALL_IDS)
def test_out_is_filled_and_returned(
    new_york: Horavik, name: str, call: Callable[[Horavik], Convert]
) -> None:
    np = import_or_skip("numpy")
    values = array.array("q", instants_around_2024("ms"))
    convert = call(new_york)
    fresh = convert(values, unit="ms")
    item = "i" if name == "utcoffsets" else "q"
    dtype = np.int32 if name == "utcoffsets" else np.int64
    for out in (
        array.array(item, [7] * len(values)),
        np.full(len(values), 7, dtype=dtype),
        np.full((3, 3), 7, dtype=dtype),
    ):
        returned = convert(values, unit="ms", out=out)
        assert returned is out
        assert np.asarray(out).ravel().tolist() == list(fresh)


def read_only(np: Any, n: int, item: Any) -> object:
    out = np.zeros(n, dtype=item)
    out.flags.writeable = False
    return out


# Each builds an unfit out from numpy, the length, the right and a wrong
# item type.
BAD_OUT: list[tuple[str, Callable[[Any, int, Any, Any], object]]] = [
    ("short", lambda np, n, item, other: np.zeros(n - 1, dtype=item)),
    ("long", lambda np, n, item, other: np.zeros(n + 1, dtype=item)),
    ("other item size", lambda np, n, item, other: np.zeros(n, dtype=other)),
    (
        "unsigned",
        lambda np, n, item, other: np.zeros(n, dtype=item).view(f"u{item().itemsize}"),
    ),
    ("float", lambda np, n, item, other: np.zeros(n, dtype=f"f{item().itemsize}")),
    ("read-only", lambda np, n, item, other: read_only(np, n, item)),
    ("bytes", lambda np, n, item, other: bytes(n * item().itemsize)),
    ("strided", lambda np, n, item, other: np.zeros(2 * n, dtype=item)[::2]),
    ("list", lambda np, n, item, other: [0] * n),
]


@pytest.mark.parametrize("build", [b for _, b in BAD_OUT], ids=[n for n, _ in BAD_OUT])
@pytest.mark.parametrize(("name", "call"), CALLS, ids=CALL_IDS)
def test_out_refused(
    new_york: Horavik,
    name: str,
    call: Callable[[Horavik], Convert],
    build: Callable[[Any, int, Any, Any], object],
) -> None:
    np = import_or_skip("numpy")
    values = array.array("q", instants_around_2024("s"))
    item, other = (np.int32, np.int64) if name == "utcoffsets" else (np.int64, np.int32)
    with pytest.raises((TypeError, ValueError)):
        call(new_york)(values, out=build(np, len(values), item, other))


# Just past either end of the years 1 to 9999, in seconds; and, in ns, the
# ends of int64, where a zone's offset carries the result past what it holds.
OUTSIDE = [
    ("s", seconds(datetime(1, 1, 1, tzinfo=UTC) - EPOCH) - 2 * 86400),
    ("s", seconds(datetime(9999, 12, 31, tzinfo=UTC) - EPOCH) + 2 * 86400),
    ("ms", (seconds(datetime(9999, 12, 31, tzinfo=UTC) - EPOCH) + 2 * 86400) * 10**3),
    ("us", (seconds(datetime(1, 1, 1, tzinfo=UTC) - EPOCH) - 2 * 86400) * 10**6),
    ("s", INT64_MAX),
    ("s", MISSING + 1),
    ("ms", INT64_MAX),
    ("us", MISSING + 1),
]


@pytest.mark.parametrize(("unit", "bad"), OUTSIDE)
@pytest.mark.parametrize(("name", "call"), CALLS, ids=CALL_IDS)
def test_out_of_range_names_the_index(
    new_york: Horavik,
    unit: str,
    bad: int,
    name: str,
    call: Callable[[Horavik], Convert],
) -> None:
    values = instants_around_2024(unit)
    values.insert(6, bad)
    with pytest.raises(ValueError) as raised:
        call(new_york)(array.array("q", values), unit=unit)
    assert index_named(str(raised.value), 6), raised.value


@pytest.mark.parametrize(
    ("key", "name", "value"),
    [
        # West of UTC the wall time of the first ns instant lies before
        # int64, east of it that of the last after; and the instants of such
        # wall times, the other way round.
        (NEW_YORK, "to_local", MISSING + 1),
        ("Asia/Tokyo", "to_local", INT64_MAX),
        (NEW_YORK, "to_utc", INT64_MAX),
        ("Asia/Tokyo", "to_utc", MISSING + 1),
    ],
)
def test_ns_result_past_int64_is_refused(key: str, name: str, value: int) -> None:
    zone = system_zone(key)
    convert = getattr(zone, name)
    with pytest.raises((ValueError, OverflowError)):
        convert(array.array("q", [value]), unit="ns")


@pytest.mark.parametrize("key", [NEW_YORK, "Asia/Tokyo", "UTC"])
def test_ns_ends_of_int64_convert(key: str) -> None:
    """The first and last ns instants whose wall time int64 holds convert,
    there and back: west of UTC the first lies the offset past INT64_MIN + 1,
    east of it the last lies the offset short of INT64_MAX."""
    zone = system_zone(key)
    low, high = offsets_by_scalar(zone, [MISSING + 1, INT64_MAX], "ns")
    first = MISSING + 1 + max(0, -low) * 10**9
    last = INT64_MAX - max(0, high) * 10**9
    instants = [first, last]
    offsets = offsets_by_scalar(zone, instants, "ns")
    walls = [v + off * 10**9 for v, off in zip(instants, offsets, strict=True)]
    assert all(MISSING < w <= INT64_MAX for w in walls)
    assert zone.to_local(array.array("q", instants), unit="ns").tolist() == walls
    back = zone.to_utc(array.array("q", walls), unit="ns", ambiguous="earlier")
    assert back.tolist() == instants


def test_missing_passes_through(new_york: Horavik) -> None:
    missing = array.array("q", [MISSING] * 3)
    for unit in UNITS:
        assert list(new_york.utcoffsets(missing, unit=unit)) == [MISSING32] * 3
        assert list(new_york.to_local(missing, unit=unit)) == [MISSING] * 3
        # Under "raise" too: a missing value is neither repeated nor skipped.
        got = new_york.to_utc(
            missing, unit=unit, ambiguous="raise", nonexistent="raise"
        )
        assert list(got) == [MISSING] * 3


GAP = datetime(2024, 3, 10, 2, 30)
REPEAT = datetime(2024, 11, 3, 1, 30)
UNIQUE = datetime(2024, 7, 1, 12)
# (wall, ambiguous, nonexistent, the instant: (UTC datetime, units to add),
# None for the missing value, or the error).
OPTIONS: list[tuple[datetime, str, str, tuple[datetime, int] | type | None]] = [
    (GAP, "raise", "later", (GAP + 5 * HOUR, 1)),
    (GAP, "raise", "earlier", (GAP + 4 * HOUR, 1)),
    (GAP, "raise", "shift_forward", (SPRING.replace(tzinfo=None), 0)),
    (GAP, "raise", "shift_backward", (SPRING.replace(tzinfo=None), -1)),
    (GAP, "raise", "NaT", None),
    (GAP, "earlier", "raise", NonExistentTimeError),
    (REPEAT, "earlier", "raise", (REPEAT + 4 * HOUR, 1)),
    (REPEAT, "later", "raise", (REPEAT + 5 * HOUR, 1)),
    (REPEAT, "NaT", "raise", None),
    (REPEAT, "raise", "later", AmbiguousTimeError),
    (UNIQUE, "raise", "raise", (UNIQUE + 4 * HOUR, 1)),
    (UNIQUE, "NaT", "NaT", (UNIQUE + 4 * HOUR, 1)),
]


@pytest.mark.parametrize("unit", UNITS)
@pytest.mark.parametrize(("wall", "ambiguous", "nonexistent", "expected"), OPTIONS)
def test_to_utc_options(
    new_york: Horavik,
    unit: str,
    wall: datetime,
    ambiguous: str,
    nonexistent: str,
    expected: tuple[datetime, int] | type | None,
) -> None:
    # Six wall times that exist once, then the one under test (one unit past
    # the half hour, so that a sub-second unit carries a fraction).
    ordinary = [stamp(UNIQUE + day * 86400 * SECOND, unit) for day in range(6)]
    values = array.array("q", [*ordinary, stamp(wall, unit, 1)])
    convert = new_york.to_utc
    if isinstance(expected, type):
        with pytest.raises(expected) as raised:
            convert(values, unit=unit, ambiguous=ambiguous, nonexistent=nonexistent)
        message = str(raised.value)
        assert index_named(message, 6) and f"{wall:%H:%M}" in message, message
        # The error says the same in attributes: the wall time, to the
        # microsecond, the zone and the index.
        error = raised.value
        assert isinstance(error, (AmbiguousTimeError, NonExistentTimeError))
        wall_time = NAIVE_EPOCH + timedelta(
            microseconds=values[6] * 10**6 // PER_SECOND[unit]
        )
        assert (error.dt, error.zone, error.index) == (wall_time, new_york, 6)
        return
    got = list(convert(values, unit=unit, ambiguous=ambiguous, nonexistent=nonexistent))
    assert got[:6] == [v - EDT * PER_SECOND[unit] for v in ordinary]
    if expected is None:
        assert got[6] == MISSING
    else:
        moment, extra = expected
        assert got[6] == stamp(moment, unit, extra)


@pytest.mark.parametrize(("name", "call"), CALLS, ids=CALL_IDS)
def test_empty(
    new_york: Horavik, name: str, call: Callable[[Horavik], Convert]
) -> None:
    empty = array.array("q")
    got = call(new_york)(empty)
    assert (got.typecode, len(got)) == ("i" if name == "utcoffsets" else "q", 0)
    out = array.array(got.typecode)
    assert call(new_york)(empty, out=out) is out


@pytest.mark.parametrize(
    "call",
    [
        lambda z, a: z.to_local(a, unit="m"),
        lambda z, a: z.utcoffsets(a, unit="S"),
        lambda z, a: z.to_utc(a, unit=""),
        lambda z, a: z.to_utc(a, ambiguous="shift_forward"),
        lambda z, a: z.to_utc(a, ambiguous="Earlier"),
        lambda z, a: z.to_utc(a, nonexistent="nat"),
        lambda z, a: z.to_utc(a, nonexistent="forward"),
    ],
    ids=[
        "unit m",
        "unit S",
        "empty unit",
        "ambiguous shift_forward",
        "ambiguous Earlier",
        "nonexistent nat",
        "nonexistent forward",
    ],
)
def test_unknown_unit_or_option(
    new_york: Horavik, call: Callable[[Horavik, array.array[int]], object]
) -> None:
    with pytest.raises(ValueError):
        call(new_york, array.array("q", [1_700_000_000]))


def test_threads_agree_with_serial() -> None:
    np = import_or_skip("numpy")
    zones = [system_zone(k) for k in (NEW_YORK, NEW_YORK, "Europe/Dublin", "Asia/Gaza")]
    rng = np.random.default_rng(SEED)
    low, high = (seconds(datetime(y, 1, 1, tzinfo=UTC) - EPOCH) for y in (1900, 2200))
    arrays = [rng.integers(low, high, 300_000, dtype=np.int64) for _ in zones]
    arrays[0].sort()
    jobs: list[Callable[[], list[int]]] = [
        lambda: list(zones[0].to_local(arrays[0])),
        lambda: list(zones[1].utcoffsets(arrays[1])),
        lambda: list(zones[2].to_utc(arrays[2], ambiguous="later", nonexistent="NaT")),
        lambda: list(zones[3].to_local(arrays[3], unit="ms")),
    ]
    serial = [job() for job in jobs]
    for _ in range(3):
        assert in_threads(jobs) == serial


def in_threads(jobs: Sequence[Callable[[], list[int]]]) -> list[list[int] | None]:
    """Each job in a thread of its own, all let go at once."""
    results: list[list[int] | None] = [None] * len(jobs)
    start = threading.Barrier(len(jobs))

    def run(i: int) -> None:
        start.wait()
        results[i] = jobs[i]()

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(jobs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


# Long arrays take other paths than short ones: an index over the listed
# transitions, the rule's years kept for the call, a check between chunks of
# 32768 elements. Zones with something of each kind: negative DST (Dublin),
# a 30-minute DST (Lord Howe), a day skipped (Apia), many predicted
# transitions (Gaza), DST below standard time (Casablanca), rule times past
# midnight (Nuuk), a two-hour DST (Troll), no rule after the data (Moscow).
LONG_KEYS = (
    NEW_YORK,
    "Europe/Dublin",
    "Australia/Lord_Howe",
    "Pacific/Apia",
    "Asia/Gaza",
    "Africa/Casablanca",
    "America/Nuuk",
    "Antarctica/Troll",
    "Europe/Moscow",
)
LONG_LENGTH = 40_000


def repeated(np: Any, sample: Sample, length: int) -> Sample:
    """The sample's arrays repeated end to end up to at least ``length``; the
    first wall time refused keeps its index."""

    def tile(values: Any, like: Any) -> Any:
        return np.tile(values, -(-length // len(like)))

    return Sample(
        sample.unit,
        tile(sample.instants, sample.instants),
        tile(sample.offsets, sample.instants),
        tile(sample.locals, sample.instants),
        tile(sample.walls, sample.walls),
        {pair: tile(utc, sample.walls) for pair, utc in sample.utc.items()},
        sample.refused,
    )


def every_other(np: Any, sample: Sample, step: int) -> Sample:
    """Every ``step``-th element of the sample, none refused under "raise"
    checked: sorted arrays whose neighbours lie transitions apart."""
    return Sample(
        sample.unit,
        sample.instants[::step].copy(),
        sample.offsets[::step].copy(),
        sample.locals[::step].copy(),
        sample.walls[::step].copy(),
        {pair: utc[::step].copy() for pair, utc in sample.utc.items()},
        {},
    )


def check_samples(np: Any, key: str, zone: Horavik, samples: Iterable[Sample]) -> None:
    tally = Tally(files=1, zones=1)
    for sample in samples:
        check_zone(np, key, zone, sample, tally)
    table = "\n".join(map(str, tally.shown))
    assert not tally.mismatches, f"{tally.line()}:\n{table}"


@pytest.mark.parametrize("key", LONG_KEYS)
def test_long_arrays_match_the_scalar_queries(key: str) -> None:
    np = import_or_skip("numpy")
    oracle = Oracle(key, system_zone(key))
    samples = build_samples(np, key, oracle, moments_of(oracle.zone))
    assert not oracle.disagreements
    check_samples(np, key, oracle.zone, (repeated(np, s, LONG_LENGTH) for s in samples))


def test_long_array_without_numpy(new_york: Horavik) -> None:
    """The same paths on array.array alone, as under the sanitizers: instants
    in no order over 1900-2200, and their wall times back."""
    rng = random.Random(SEED)
    low, high = (seconds(datetime(y, 1, 1, tzinfo=UTC) - EPOCH) for y in (1900, 2200))
    values = [rng.randrange(low, high) for _ in range(LONG_LENGTH)]
    offsets = offsets_by_scalar(new_york, values, "s")
    walls = [v + o for v, o in zip(values, offsets, strict=True)]
    assert new_york.utcoffsets(array.array("q", values)).tolist() == offsets
    assert new_york.to_local(array.array("q", values)).tolist() == walls
    expected = [
        seconds(
            new_york.resolve(NAIVE_EPOCH + timedelta(0, w), ambiguous="later") - EPOCH
        )
        for w in walls
    ]
    back = new_york.to_utc(array.array("q", walls), ambiguous="later")
    assert back.tolist() == expected


def many_transitions_zone(count: int) -> Horavik:
    """EST and EDT in turn, a random 1 hour to 4 days apart from 1990 on, then
    New York's rule."""
    rng = random.Random(SEED)
    at = seconds(datetime(1990, 1, 1, tzinfo=UTC) - EPOCH)
    transitions = []
    for i in range(count):
        at += rng.randrange(3600, 4 * 86400)
        transitions.append((at, (i + 1) % 2))
    types = [TimeType(-18000, False, "EST"), TimeType(-14400, True, "EDT")]
    zone = Zone(types, transitions, footer="EST5EDT,M3.2.0,M11.1.0")
    return Horavik.from_file(io.BytesIO(zone.to_bytes()))


def test_many_transitions_match_the_scalar_queries() -> None:
    """Sorted arrays over a zone of many transitions, long (with the index)
    and short (searching on from the last answer), each element at a change
    and either side of it or far between."""
    np = import_or_skip("numpy")
    zone = many_transitions_zone(20_000)
    oracle = Oracle("many", zone)
    samples = build_samples(np, "many", oracle, moments_of(zone))
    assert not oracle.disagreements
    assert all(len(s.walls) > LONG_LENGTH for s in samples)
    thinned = [every_other(np, s, step) for s in samples for step in (7, 97)]
    assert all(len(s.walls) < LONG_LENGTH // 4 for s in thinned[1::2])
    check_samples(np, "many", zone, samples + thinned)


# Converted alone for each instant, as the rule's DST periods run over the
# turn of the year: a few million of them take long enough for a signal to
# find the conversion under way.
SLOW_ZONE = Zone([TimeType(-18000, False, "EST")], footer="EST5EDT,0/0,J365/25")
SLOW_LENGTH = 4_000_000


# Tries of the conversion before the test gives up: each is sent SIGINT as
# soon as a helper thread sees it under way, and on a busy machine the
# thread may see it only once it is over, which then counts for nothing.
SIGNAL_TRIES = 20


@dataclass(eq=False)
class InterruptTry:
    """One conversion, sent SIGINT from a helper thread once its first
    element is written. Python's own handler raises KeyboardInterrupt only
    while the conversion runs (``armed``), so a signal that comes too late
    is dropped instead of stopping the test somewhere else."""

    # Not shown: signal.signal() shows the handler it replaces, this try's.
    out: Any = field(repr=False)
    untouched: int
    armed: bool = False
    interrupted: bool = False

    def on_sigint(self, signum: int, frame: object) -> None:
        if self.armed:
            signal.default_int_handler(signum, frame)

    def signal_once_started(self) -> None:
        while self.out[0] == self.untouched and self.armed:
            time.sleep(0)  # only gives the conversion its turn
        if self.armed:
            signal.pthread_kill(threading.main_thread().ident or 0, signal.SIGINT)

    def run(self, convert: Callable[[Any], object]) -> None:
        self.armed = True
        signaller = threading.Thread(target=self.signal_once_started)
        signaller.start()
        try:
            try:
                convert(self.out)
            finally:
                self.armed = False
        except KeyboardInterrupt:
            self.armed = False  # a signal that lands after the return too
            self.interrupted = True
        signaller.join()

    def stopped_part_way(self) -> bool:
        return self.interrupted and self.out[-1] == self.untouched


@pytest.mark.parametrize("strided", [False, True], ids=["contiguous", "strided"])
@pytest.mark.parametrize(("name", "call"), CALLS, ids=CALL_IDS)
def test_a_signal_stops_a_long_conversion(
    name: str, call: Callable[[Horavik], Convert], strided: bool
) -> None:
    """Ctrl-C stops the conversion where it is: KeyboardInterrupt, with a
    converted head of ``out`` and an untouched tail; strided input too,
    which is gathered in short runs. Python's handler is installed for the
    test, since a suite started from a script with ``&`` inherits SIGINT
    ignored, which the package honours."""
    zone = Horavik.from_file(SLOW_ZONE.file())
    items = range(0, 1000 * SLOW_LENGTH, 1000)
    values: array.array[int] | memoryview = array.array("q", items)
    if strided:
        values = memoryview(array.array("q", [v for v in items for _ in "ab"]))[::2]
    untouched, item = (MISSING32, "i") if name == "utcoffsets" else (MISSING, "q")
    tries = []
    for _ in range(SIGNAL_TRIES):
        attempt = InterruptTry(array.array(item, [untouched]) * SLOW_LENGTH, untouched)
        previous = signal.signal(signal.SIGINT, attempt.on_sigint)
        try:
            attempt.run(lambda out: call(zone)(values, out=out))
        finally:
            signal.signal(signal.SIGINT, previous)
        tries.append(attempt)
        if attempt.stopped_part_way():
            break
    else:
        # Every signal came too late, or the conversion ran to its end
        # before it took the signal.
        late = sum(attempt.interrupted for attempt in tries)
        pytest.fail(
            f"no conversion of {SIGNAL_TRIES} stopped part-way"
            f" ({late} interrupted only once converted to the end)"
        )
    out = tries[-1].out
    written = out.index(untouched)
    assert written > 0 and out[written:].count(untouched) == len(out) - written
    assert out[:written] == call(zone)(array.array("q", items[:written]))
