"""A zone remembers its last answer for the next query to try first; what it
remembers must never change an answer, however the queries of one zone hop
between intervals and years, and from however many threads at once.

Each reading is checked against a zone built for it alone
(``Horavik.no_cache``), which has nothing remembered yet and answers by
search."""

from __future__ import annotations

import random
import threading
from collections.abc import Iterator
from datetime import UTC, datetime, timedelta

import pytest

from vantrel.horavik import Horavik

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


@pytest.fixture(scope="module", params=KEYS)
def known(
    request: pytest.FixtureRequest,
) -> tuple[str, dict[tuple[datetime, int], Answer]]:
    key: str = request.param
    return key, {
        (wall, fold): answer(Horavik.no_cache(key), wall, fold)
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
