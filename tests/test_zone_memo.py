"""A zone remembers its last answer for the next query to try first; what it
remembers must never change an answer, however the queries of one zone hop
between intervals and years, and from however many threads at once.

Each reading is checked against a zone built for it alone
(``Horavik.no_cache``), which has nothing remembered yet and answers by
search, and read through a datetime subclass, which takes none of the
shortcuts of a plain datetime."""

from __future__ import annotations

import io
import random
import threading
from collections.abc import Callable, Iterator
from datetime import UTC, datetime, timedelta
from functools import partial

import pytest
from oracle_support import SYSTEM_ZONEINFO, listed_times
from tzif_writer import zone_bytes

from vantrel.horavik import Horavik, available_timezones

# Listed transitions and a rule after them; a rule whose DST period spans
# New Year; DST that is negative in the data (winter time); no DST at all.
KEYS = ("America/New_York", "Australia/Sydney", "Europe/Dublin", "Asia/Tokyo")
# Years among the listed transitions, and past the last one (the rule's).
YEARS = (1975, 2005, 2021, 2061, 2100)
# Each year's two changes of the northern and southern hemispheres lie in
# these months; a reading every 90 minutes over a week of each crosses them.
WEEK_STARTS = ((3, 7), (4, 1), (10, 1), (10, 25))
STEP = timedelta(minutes=90)

type Answer = tuple[timedelta | None, timedelta | None, str | None, datetime, int]


def readings() -> list[tuple[datetime, int]]:
    """Naive wall times with a fold, around every change of the years."""
    out: list[tuple[datetime, int]] = []
    for year in YEARS:
        for month, day in WEEK_STARTS:
            start = datetime(year, month, day)
            out.extend(
                (start + STEP * i, fold) for i in range(7 * 16) for fold in (0, 1)
            )
    return out


def answer(zone: Horavik, wall: datetime, fold: int) -> Answer:
    """What queries on the zone give: the three of the wall time, and the
    local time and fold of the instant that reading would be if it were UTC
    (naive: aware datetimes of two zones at a repeated time never compare
    equal)."""
    local = wall.replace(tzinfo=zone, fold=fold)
    converted = wall.replace(tzinfo=UTC).astimezone(zone)
    return (
        local.utcoffset(),
        local.dst(),
        local.tzname(),
        converted.replace(tzinfo=None),
        converted.fold,
    )


class ReadThrough(datetime):
    """A datetime subclass, which a zone reads through its methods: the
    route that takes none of the shortcuts of a plain datetime."""


def read_through(wall: datetime) -> ReadThrough:
    return ReadThrough(*wall.timetuple()[:6])


@pytest.fixture(scope="module", params=KEYS)
def known(
    request: pytest.FixtureRequest,
) -> tuple[str, dict[tuple[datetime, int], Answer]]:
    key: str = request.param
    return key, {
        (wall, fold): answer(Horavik.no_cache(key), read_through(wall), fold)
        for wall, fold in readings()
    }


def mismatches(
    zone: Horavik,
    order: list[tuple[datetime, int]],
    expected: dict[tuple[datetime, int], Answer],
) -> Iterator[str]:
    for wall, fold in order:
        got = answer(zone, wall, fold)
        if got != expected[wall, fold]:
            yield f"{wall} fold={fold}: {got} != {expected[wall, fold]}"


@pytest.mark.parametrize("order", ["sorted", "shuffled"])
def test_queries_hopping_between_intervals_answer_as_a_fresh_zone(
    known: tuple[str, dict[tuple[datetime, int], Answer]], order: str
) -> None:
    key, expected = known
    walls = readings()
    if order == "shuffled":
        random.Random(key).shuffle(walls)
    assert list(mismatches(Horavik.no_cache(key), walls, expected)) == []


def test_threads_querying_one_zone_answer_as_a_fresh_zone(
    known: tuple[str, dict[tuple[datetime, int], Answer]], fast_switching: None
) -> None:
    key, expected = known
    shared = Horavik.no_cache(key)
    found: list[str] = []
    start = threading.Barrier(8)

    def run(seed: int) -> None:
        walls = readings()
        # Half the threads walk in order, so that their answers stay in one
        # interval while the others keep replacing what the zone remembers.
        if seed % 2:
            random.Random(seed).shuffle(walls)
        start.wait()
        found.extend(mismatches(shared, walls, expected))

    threads = [threading.Thread(target=run, args=(seed,)) for seed in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert found == []


def neighbours(zone: Horavik, wall: datetime, fold: int) -> tuple[object, object]:
    aware = wall.replace(tzinfo=zone, fold=fold)
    return zone.next_transition(aware), zone.previous_transition(aware)


@pytest.mark.parametrize("key", KEYS)
def test_neighbouring_transitions_answer_as_from_a_fresh_zone(key: str) -> None:
    # The searches start from the slot the zone remembers, which the
    # readings in no order keep moving.
    walls = readings()[::3]
    random.Random(key).shuffle(walls)
    shared = Horavik.no_cache(key)
    found = [
        f"{wall} fold={fold}: {got} != {want}"
        for wall, fold in walls
        if (got := neighbours(shared, wall, fold))
        != (want := neighbours(Horavik.no_cache(key), wall, fold))
    ]
    assert found == []


# A zone answers the readings of a year from its rule's memo alone once every
# wall time of that year lies past the listed data and clear of the handover
# to the rule. Data ending late on December 31 is where that year's bound
# matters: the first hours of the next year still show listed types.
HOUR = 3600
LAST = int(datetime(2030, 12, 31, 12, tzinfo=UTC).timestamp())
HANDOVER_ZONES = {
    # +14:00 from noon UTC on December 31 into a rule of +13:00 without DST:
    # the wall times of January 1 up to 02:00 are still listed.
    "east, rule without DST": (
        [(0, False, "AAA"), (14 * HOUR, False, "FTN")],
        [(0, 0), (LAST, 1)],
        "THR-13",
    ),
    # +14:00 until an hour before the last transition, into a DST type the
    # rule (GMT in December) does not continue: the wall times of January 1
    # up to 10:00 show again, first on +14:00, past both lists' last entries.
    "east, tail shown again": (
        [(14 * HOUR, False, "FTN"), (0, False, "GMT"), (2 * HOUR, True, "XDT")],
        [(0, 0), (LAST + 8 * HOUR, 1), (LAST + 9 * HOUR, 2)],
        "GMT0BST,M3.5.0/1,M10.5.0",
    ),
    # Into -12:00 just before the year ends in UTC, under a rule with DST:
    # the handover falls on the next year's clock of the rule's types.
    "west, rule with DST": (
        [(0, False, "AAA"), (-12 * HOUR, False, "TWL")],
        [(0, 0), (LAST, 1)],
        "ELV11DLV,M3.2.0,M11.1.0",
    ),
}


def handover_readings(last: datetime, step: timedelta) -> list[tuple[datetime, int]]:
    """Wall times every ``step`` over two days on either side of the naive
    UTC reading ``last``, and a few of each of the two years after it, with
    both folds."""
    count = timedelta(days=2) // step
    walls = [last + step * i for i in range(-count, count + 1)]
    walls += [
        datetime(last.year + ahead, month, 1, 1) for ahead in (1, 2) for month in (1, 7)
    ]
    return [(wall, fold) for wall in walls for fold in (0, 1)]


def warmed_answer(zone: Horavik, wall: datetime, fold: int) -> Answer:
    """The answer at ``wall`` just after a reading of July 1 of its year,
    so that the zone remembers the rule's transitions of that year if the
    rule governs it."""
    datetime(wall.year, 7, 1, tzinfo=zone, fold=fold).utcoffset()
    return answer(zone, wall, fold)


def handover_mismatches(
    load: Callable[[], Horavik], readings: list[tuple[datetime, int]]
) -> list[str]:
    shared = load()
    return [
        f"{wall} fold={fold}: {got} != {want}"
        for wall, fold in readings
        if (got := warmed_answer(shared, wall, fold))
        != (want := answer(load(), read_through(wall), fold))
    ]


@pytest.mark.parametrize(
    "types, transitions, footer", HANDOVER_ZONES.values(), ids=HANDOVER_ZONES
)
def test_readings_at_the_handover_to_the_rule_answer_as_a_fresh_zone(
    types: list[tuple[int, bool, str]], transitions: list[tuple[int, int]], footer: str
) -> None:
    data = zone_bytes(types, transitions, footer)
    last = datetime.fromtimestamp(transitions[-1][0], UTC).replace(tzinfo=None)
    readings = handover_readings(last, timedelta(minutes=20))
    assert (
        handover_mismatches(lambda: Horavik.from_file(io.BytesIO(data)), readings) == []
    )


def test_system_zones_at_the_handover_to_the_rule_answer_as_a_fresh_zone() -> None:
    found: list[str] = []
    for key in sorted(available_timezones()):
        path = SYSTEM_ZONEINFO / key
        times = listed_times(path) if path.is_file() else []
        if not times:
            continue
        last = datetime.fromtimestamp(times[-1], UTC).replace(tzinfo=None)
        readings = handover_readings(last, timedelta(minutes=140))
        found += (
            f"{key} {line}"
            for line in handover_mismatches(partial(Horavik.no_cache, key), readings)
        )
    assert found == []
