"""Horavik.transitions, next_transition and previous_transition against zdump.

Every zone of the system tree is compared with ``zdump -v -c 1800,2100``:
each change's instant, and on both sides its UTC offset, abbreviation and
whether DST is in force.  zdump runs once per distinct file (the keys that
link to one file share its output) and in parallel, since it steps through
the three centuries in half days and takes a fifth of a second per zone.  The
focused tests below pin down the bounds, the strictness of next/previous, the
open ends, fold, the argument checks and the Transition values.
"""

from __future__ import annotations

import copy
import itertools
import os
from collections.abc import Callable, Iterator
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from datetime import UTC, date, datetime, timedelta, timezone

import pytest
from oracle_support import (
    SYSTEM_ZONEINFO,
    ZDUMP,
    Change,
    State,
    listed_times,
    system_zone,
    system_zone_groups,
    write_summary,
    zdump,
)

from vantrel.horavik import Horavik, Transition, ZoneState

pytestmark = [
    pytest.mark.skipif(ZDUMP is None, reason="zdump is not installed"),
    pytest.mark.skipif(not SYSTEM_ZONEINFO.is_dir(), reason="no system zone database"),
]

START_YEAR, END_YEAR = 1800, 2100
START = datetime(START_YEAR, 1, 1, tzinfo=UTC)
END = datetime(END_YEAR, 1, 1, tzinfo=UTC)

ZERO = timedelta(0)
SECOND = timedelta(seconds=1)
MICROSECOND = timedelta(microseconds=1)
HOUR = timedelta(hours=1)
KOLKATA_FIXED = timezone(timedelta(hours=5, minutes=30))


def state(side: ZoneState) -> State:
    """A ZoneState in zdump's terms."""
    return State(int(side.utcoffset.total_seconds()), side.tzname, bool(side.dst))


def as_change(t: Transition) -> Change:
    return Change(t.instant, state(t.before), state(t.after))


def changes(transitions: Iterator[Transition] | list[Transition]) -> list[Change]:
    return [as_change(t) for t in transitions]


@pytest.fixture(scope="module")
def summary(request: pytest.FixtureRequest) -> Iterator[list[str]]:
    lines: list[str] = []
    yield lines
    write_summary(request.config, lines)


@dataclass(frozen=True)
class Difference:
    key: str
    instant: datetime | None
    what: str

    def __str__(self) -> str:
        when = "" if self.instant is None else f" {self.instant:%Y-%m-%d %H:%M:%S}"
        return f"{self.key}{when}: {self.what}"


def shape_faults(key: str, ours: list[Transition]) -> Iterator[Difference]:
    """What zdump cannot see: the types of the fields and their relations."""
    previous: datetime | None = None
    for t in ours:
        if t.instant.tzinfo is not UTC or t.instant.microsecond:
            yield Difference(key, t.instant, f"instant {t.instant!r}")
        if previous is not None and t.instant <= previous:
            yield Difference(key, t.instant, f"not after the previous, {previous}")
        previous = t.instant
        naive = t.instant.replace(tzinfo=None)
        for name, wall, side in (
            ("wall_before", t.wall_before, t.before),
            ("wall_after", t.wall_after, t.after),
        ):
            if wall.tzinfo is not None or wall != naive + side.utcoffset:
                yield Difference(key, t.instant, f"{name} {wall!r}")


def compare(
    key: str, ours: list[Transition], theirs: list[Change]
) -> Iterator[Difference]:
    yield from shape_faults(key, ours)
    by_instant = {c.instant: c for c in theirs}
    mine = {c.instant: c for c in changes(ours)}
    for instant in sorted(by_instant.keys() | mine.keys()):
        expected, got = by_instant.get(instant), mine.get(instant)
        if got is None:
            assert expected is not None
            what = f"missing; zdump: {expected.before} -> {expected.after}"
        elif expected is None:
            what = f"extra; Horavik: {got.before} -> {got.after}"
        elif got == expected:
            continue
        else:
            what = (
                f"zdump {expected.before} -> {expected.after};"
                f" Horavik {got.before} -> {got.after}"
            )
        yield Difference(key, instant, what)


def test_every_zone_matches_zdump(summary: list[str]) -> None:
    groups = system_zone_groups()
    workers = min(8, os.cpu_count() or 1)
    with ThreadPoolExecutor(workers) as pool:
        reported = dict(
            zip(
                groups,
                pool.map(
                    lambda keys: zdump(keys[0], START_YEAR, END_YEAR), groups.values()
                ),
                strict=True,
            )
        )
    differences: list[Difference] = []
    count = 0
    for digest, keys in groups.items():
        for key in keys:
            ours = list(system_zone(key).transitions(START, END))
            count += len(ours)
            differences += compare(key, ours, reported[digest])
    zones = sum(map(len, groups.values()))
    line = (
        f"transitions vs zdump {START_YEAR}-{END_YEAR}: {zones} zones"
        f" ({len(groups)} distinct files), {count} changes,"
        f" {len(differences)} differences"
    )
    summary.append(line)
    assert zones > 300, line
    shown = "\n".join(map(str, differences[:40]))
    more = len(differences) - 40
    assert not differences, f"{line}:\n{shown}" + (
        f"\n... {more} more" if more > 0 else ""
    )


@pytest.fixture(scope="module")
def new_york() -> Horavik:
    return system_zone("America/New_York")


@pytest.fixture(scope="module")
def new_york_2020s() -> list[Change]:
    return zdump("America/New_York", 2020, 2030)


# (start, end) as (index of a zdump change, offset from its instant); the
# expected changes as a slice of zdump's.
BOUNDS = [
    pytest.param((3, ZERO), (3, SECOND), slice(3, 4), id="[T, T+1s)"),
    pytest.param((3, -SECOND), (3, ZERO), slice(3, 3), id="[T-1s, T)"),
    pytest.param((3, -MICROSECOND), (3, MICROSECOND), slice(3, 4), id="[T-1us, T+1us)"),
    pytest.param((3, MICROSECOND), (4, ZERO), slice(4, 4), id="(T, next)"),
    pytest.param((3, ZERO), (3, ZERO), slice(3, 3), id="empty"),
    pytest.param((0, ZERO), (-1, ZERO), slice(0, -1), id="first to last"),
    pytest.param((0, -MICROSECOND), (-1, MICROSECOND), slice(0, None), id="around all"),
]


@pytest.mark.parametrize(("start", "end", "expected"), BOUNDS)
@pytest.mark.parametrize(
    "on", [UTC, KOLKATA_FIXED, None], ids=["utc", "+05:30", "the zone"]
)
def test_bounds_are_half_open(
    new_york: Horavik,
    new_york_2020s: list[Change],
    start: tuple[int, timedelta],
    end: tuple[int, timedelta],
    expected: slice,
    on: timezone | None,
) -> None:
    def bound(index: int, delta: timedelta) -> datetime:
        moment = new_york_2020s[index].instant + delta
        return moment.astimezone(on or new_york)

    found = changes(new_york.transitions(bound(*start), bound(*end)))
    assert found == new_york_2020s[expected]


@pytest.mark.parametrize(
    "on", [UTC, KOLKATA_FIXED, None], ids=["utc", "+05:30", "the zone"]
)
def test_next_and_previous_are_strict(
    new_york: Horavik, new_york_2020s: list[Change], on: timezone | None
) -> None:
    def at(moment: datetime) -> datetime:
        return moment.astimezone(on or new_york)

    def one(t: Transition | None) -> Change | None:
        return None if t is None else as_change(t)

    for i in range(1, len(new_york_2020s) - 1):
        here = new_york_2020s[i]
        assert one(new_york.next_transition(at(here.instant))) == new_york_2020s[i + 1]
        assert one(new_york.next_transition(at(here.instant - MICROSECOND))) == here
        assert (
            one(new_york.previous_transition(at(here.instant))) == new_york_2020s[i - 1]
        )
        assert one(new_york.previous_transition(at(here.instant + MICROSECOND))) == here


@pytest.mark.parametrize("key", ["America/New_York", "Europe/Dublin", "Asia/Tokyo"])
def test_open_start_is_the_first_change(key: str) -> None:
    zone = system_zone(key)
    first_changes = zdump(key, 1, 1960)
    assert len(first_changes) >= 3
    iterator = zone.transitions()
    assert iter(iterator) is iterator
    # Only a few items: an open end runs to 9999, so this takes them lazily.
    head = list(itertools.islice(iterator, 3))
    assert changes(head) == first_changes[:3]
    first = head[0]
    assert zone.previous_transition(first.instant) is None
    assert zone.previous_transition(datetime(1, 1, 2, tzinfo=UTC)) is None
    assert zone.next_transition(datetime(1, 1, 2, tzinfo=UTC)) == first


def test_open_end_runs_to_9999(new_york: Horavik) -> None:
    expected = zdump("America/New_York", 9998, 10000)
    tail = list(new_york.transitions(datetime(9998, 1, 1, tzinfo=UTC)))
    assert changes(tail) == expected
    assert new_york.next_transition(tail[-1].instant) is None
    assert new_york.previous_transition(tail[-1].instant) == tail[-2]


@pytest.mark.parametrize(
    "key",
    [
        "America/New_York",
        "Europe/Dublin",
        "Australia/Lord_Howe",
        "Pacific/Chatham",
        # The last listed transition of a fat Apia file changes nothing and
        # the footer has no DST: nothing follows it.
        "Pacific/Apia",
    ],
)
def test_next_crosses_into_the_rule(key: str) -> None:
    zone = system_zone(key)
    last = datetime.fromtimestamp(listed_times(SYSTEM_ZONEINFO / key)[-1], UTC)
    expected = [c for c in zdump(key, last.year - 1, last.year + 8) if c.instant > last]
    walked: list[Transition] = []
    t = zone.next_transition(last)
    while t is not None and t.instant.year < last.year + 8:
        walked.append(t)
        t = zone.next_transition(t.instant)
    assert changes(walked) == expected
    # And back again, from the rule into the listed transitions.
    before_last = [
        c for c in zdump(key, last.year - 3, last.year + 1) if c.instant <= last
    ]
    if walked and before_last:
        back = zone.previous_transition(walked[0].instant)
        assert back is not None
        assert as_change(back) == before_last[-1]


@pytest.mark.parametrize("key", ["UTC", "Etc/GMT+5", "Factory"])
def test_zones_without_changes(key: str) -> None:
    zone = system_zone(key)
    assert list(zone.transitions()) == []
    assert list(zone.transitions(START, END)) == []
    for moment in (datetime(1, 1, 2, tzinfo=UTC), START, END):
        assert zone.next_transition(moment) is None
        assert zone.previous_transition(moment) is None


NAIVE = datetime(2024, 6, 1)
AWARE = datetime(2024, 6, 1, tzinfo=UTC)
BAD_CALLS: list[tuple[str, Callable[[Horavik], object]]] = [
    ("naive start", lambda z: list(z.transitions(NAIVE))),
    ("naive end", lambda z: list(z.transitions(end=NAIVE))),
    ("naive end after aware start", lambda z: list(z.transitions(AWARE, NAIVE))),
    ("date start", lambda z: list(z.transitions(date(2024, 6, 1)))),  # type: ignore[arg-type]
    ("int end", lambda z: list(z.transitions(end=1700000000))),  # type: ignore[arg-type]
    ("naive next", lambda z: z.next_transition(NAIVE)),
    ("naive previous", lambda z: z.previous_transition(NAIVE)),
    ("str next", lambda z: z.next_transition("2024-06-01T00:00Z")),  # type: ignore[arg-type]
    ("date previous", lambda z: z.previous_transition(date(2024, 6, 1))),  # type: ignore[arg-type]
    ("None next", lambda z: z.next_transition(None)),  # type: ignore[arg-type]
]


@pytest.mark.parametrize(
    "call", [c for _, c in BAD_CALLS], ids=[n for n, _ in BAD_CALLS]
)
def test_rejects_what_is_no_aware_datetime(
    new_york: Horavik, call: Callable[[Horavik], object]
) -> None:
    with pytest.raises(TypeError):
        call(new_york)


@pytest.mark.parametrize(
    "moment",
    # A listed transition, and one the footer rule makes.
    [datetime(2024, 6, 1, tzinfo=UTC), datetime(2050, 6, 1, tzinfo=UTC)],
    ids=["listed", "rule"],
)
def test_transition_values(new_york: Horavik, moment: datetime) -> None:
    t = new_york.next_transition(moment)
    assert t is not None
    (again,) = new_york.transitions(t.instant, t.instant + SECOND)
    following = new_york.next_transition(t.instant)
    assert following is not None
    assert again == t and hash(again) == hash(t)
    assert following != t
    assert len({t, again, following}) == 2
    assert t.after == following.before and hash(t.after) == hash(following.before)
    assert t.before != t.after

    # The sides are the very objects the queries give on each side.
    for side, at in ((t.before, t.instant - SECOND), (t.after, t.instant)):
        local = at.astimezone(new_york)
        assert new_york.utcoffset(local) is side.utcoffset
        assert new_york.dst(local) is side.dst
        assert new_york.tzname(local) is side.tzname

    for obj, names in (
        (t, ("instant", "before", "after", "wall_before", "wall_after")),
        (t.before, ("utcoffset", "dst", "tzname")),
    ):
        for name in names:
            with pytest.raises(AttributeError):
                setattr(obj, name, getattr(obj, name))
        # Immutable values: a copy is the value itself.
        assert copy.copy(obj) is obj and copy.deepcopy([obj])[0] is obj


# Wall times of New York read with each fold: a repeated one names an instant
# before the fall back with fold 0 and after it with fold 1; in a gap, fold 0
# reads the offset before the jump, so its instant lies after it.
FOLDS = [
    pytest.param(datetime(2024, 11, 3, 1, 30), id="repeated"),
    pytest.param(datetime(2024, 3, 10, 2, 30), id="gap"),
]


@pytest.mark.parametrize("wall", FOLDS)
def test_fold_picks_the_instant(
    new_york: Horavik, new_york_2020s: list[Change], wall: datetime
) -> None:
    readings = [wall.replace(tzinfo=new_york, fold=fold) for fold in (0, 1)]
    instants = [r.astimezone(UTC) for r in readings]
    assert abs(instants[1] - instants[0]) == HOUR
    for reading, instant in zip(readings, instants, strict=True):
        after = [c for c in new_york_2020s if c.instant > instant]
        before = [c for c in new_york_2020s if c.instant < instant]
        for dt in (reading, instant, instant.astimezone(KOLKATA_FIXED)):
            found = new_york.next_transition(dt)
            assert found is not None and as_change(found) == after[0], dt
            found = new_york.previous_transition(dt)
            assert found is not None and as_change(found) == before[-1], dt
        # As a bound of transitions() too.
        assert as_change(next(new_york.transitions(reading))) == after[0]
        assert changes(new_york.transitions(end=reading))[-1] == before[-1]
