"""Many threads constructing, clearing and dropping zones at once."""

from __future__ import annotations

import pickle
import random
import subprocess
import sys
import threading
import time
from collections.abc import Callable
from datetime import UTC, datetime
from pathlib import Path

import pytest
from tzif_writer import TimeType, Zone

from vantrel.horavik import Horavik, HoravikNotFoundError, _tzpath

pytestmark = pytest.mark.usefixtures("clean_caches")

DURATION = 2.5  # seconds the threads run together
ANCHOR_KEY = "Europe/Berlin"
# More keys than the strong list holds, so that the threads also evict.
POOL = (
    "UTC",
    "Etc/GMT+1",
    "Etc/GMT+2",
    "Etc/GMT-3",
    "America/New_York",
    "Asia/Tokyo",
    "Australia/Sydney",
    "Europe/London",
    "Europe/Paris",
    "Africa/Cairo",
    "America/Sao_Paulo",
    "Pacific/Auckland",
)
INSTANT = datetime(2021, 7, 1, 12, tzinfo=UTC)


class Checked(Horavik):
    """Only the threads below use this class's cache, and they never clear
    ANCHOR_KEY from it."""


def check_zone(zone: Horavik, cls: type[Horavik], key: str) -> None:
    if type(zone) is not cls or zone.key != key:
        raise AssertionError(f"{cls.__name__}({key!r}) gave {zone!r}")
    INSTANT.astimezone(zone).utcoffset()


def constructor(rng: random.Random) -> None:
    key = rng.choice(POOL)
    check_zone(Horavik(key), Horavik, key)


def full_clearer(rng: random.Random) -> None:
    constructor(rng)
    if rng.random() < 0.2:
        Horavik.clear_cache()


def partial_clearer(rng: random.Random) -> None:
    Horavik.clear_cache(only_keys=rng.sample(POOL, 3))
    constructor(rng)


def uncached(rng: random.Random) -> None:
    key = rng.choice(POOL)
    check_zone(Horavik.no_cache(key), Horavik, key)
    for zone in (Horavik(key), Horavik.no_cache(key)):
        check_zone(pickle.loads(pickle.dumps(zone)), Horavik, key)


def subclass_user(rng: random.Random) -> None:
    key = rng.choice(POOL)
    check_zone(Checked(key), Checked, key)
    if rng.random() < 0.3:
        Checked.clear_cache(only_keys=[key, rng.choice(POOL)])


def test_threads_share_zones_safely(fast_switching: None) -> None:
    anchor = Checked(ANCHOR_KEY)
    mismatches: list[object] = []

    def checker(rng: random.Random) -> None:
        zone = Checked(ANCHOR_KEY)
        if zone is not anchor:
            mismatches.append(zone)
        subclass_user(rng)

    workers: list[Callable[[random.Random], None]] = [
        constructor,
        constructor,
        full_clearer,
        partial_clearer,
        partial_clearer,
        uncached,
        subclass_user,
        checker,
        checker,
        checker,
    ]
    errors: list[BaseException] = []
    rounds = [0] * len(workers)
    start = threading.Barrier(len(workers))

    def run(index: int) -> None:
        rng = random.Random(index)
        try:
            start.wait()
            deadline = time.monotonic() + DURATION
            while time.monotonic() < deadline:
                workers[index](rng)
                rounds[index] += 1
        except BaseException as error:  # reported by the main thread
            errors.append(error)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(workers))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=60)
    assert not any(thread.is_alive() for thread in threads)
    assert errors == []
    assert mismatches == []
    assert all(count > 0 for count in rounds), rounds

    # The caches still work as before.
    assert Checked(ANCHOR_KEY) is anchor
    for key in POOL:
        zone = Horavik(key)
        assert Horavik(key) is zone and type(zone) is Horavik


@pytest.mark.parametrize("cls", [Horavik, Checked], ids=["base", "subclass"])
def test_racing_constructions_of_a_key_give_one_zone(cls: type[Horavik]) -> None:
    # Each round, the threads miss the emptied caches together and build the
    # key at once; every one of them must get the one zone that was stored,
    # and clearing the key must leave no second zone behind in either cache.
    thread_count, round_count = 6, 300
    key = "America/New_York"
    results: list[list[Horavik]] = [[] for _ in range(thread_count)]
    start = threading.Barrier(thread_count + 1)
    done = threading.Barrier(thread_count + 1)
    errors: list[BaseException] = []

    def build(index: int) -> None:
        try:
            for _ in range(round_count):
                start.wait()
                results[index].append(cls(key))
                done.wait()
        except BaseException as error:  # reported by the main thread
            errors.append(error)
            start.abort()
            done.abort()

    saved = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    threads = [threading.Thread(target=build, args=(i,)) for i in range(thread_count)]
    split_rounds: list[int] = []
    stale: list[int] = []
    try:
        for thread in threads:
            thread.start()
        for index in range(round_count):
            cls.clear_cache()
            start.wait()
            done.wait()
            zones = {id(result[index]) for result in results}
            if len(zones) > 1:
                split_rounds.append(index)
            cls.clear_cache(only_keys=[key])
            if any(cls(key) is result[index] for result in results):
                stale.append(index)
    finally:
        sys.setswitchinterval(saved)
        for thread in threads:
            thread.join(timeout=60)
    assert errors == []
    assert split_rounds == [], f"{len(split_rounds)} of {round_count} rounds"
    assert stale == [], f"{len(stale)} of {round_count} rounds"


def test_searches_while_the_path_changes(tmp_path: Path, fast_switching: None) -> None:
    # Every change of TZPATH replaces the roots that the searches share,
    # while other searches still use the old ones with the GIL released.
    names = ("ONE", "TWO")
    roots = []
    for name in names:
        root = tmp_path / name
        root.mkdir()
        zone = Zone([TimeType(0, False, name)], (), f"{name}0")
        (root / "Zone").write_bytes(zone.to_bytes())
        roots.append(str(root))
    paths = [(roots[0],), (roots[1],), (str(tmp_path / "missing"), *roots)]
    seen: list[str | None] = []
    errors: list[BaseException] = []
    stop = threading.Event()

    def search() -> None:
        try:
            while not stop.is_set():
                seen.append(Horavik.no_cache("Zone").tzname(INSTANT))
        except BaseException as error:  # reported by the main thread
            errors.append(error)

    saved = _tzpath.TZPATH
    _tzpath.reset_tzpath(paths[0])
    threads = [threading.Thread(target=search) for _ in range(4)]
    try:
        for thread in threads:
            thread.start()
        deadline = time.monotonic() + DURATION / 2
        changes = 0
        while time.monotonic() < deadline:
            changes += 1
            _tzpath.reset_tzpath(paths[changes % len(paths)])
            time.sleep(1e-4)
    finally:
        stop.set()
        for thread in threads:
            thread.join(timeout=60)
        _tzpath.reset_tzpath(saved)
    assert errors == []
    assert set(seen) == set(names)
    with pytest.raises(HoravikNotFoundError):
        Horavik.no_cache("Zone")


# A thread's stack may be as small as threading.stack_size allows; an array
# pass in no order must still fit in it. Run apart, so that an overflow
# shows as a failed child rather than the end of the suite.
SMALL_STACK_CONVERSION = """
import array, random, threading
from vantrel.horavik import Horavik
zone = Horavik("America/New_York")
rng = random.Random(7)
instants = array.array("q", [rng.randrange(0, 4_102_444_800) for _ in range(50_000)])
results = []
threading.stack_size(64 * 1024)
choices = {"ambiguous": "earlier", "nonexistent": "later"}
worker = threading.Thread(
    target=lambda: results.append(
        (zone.to_local(instants), zone.to_utc(instants, **choices))
    )
)
worker.start()
worker.join()
local, utc = results[0]
assert all(
    local[i] - instants[i] == zone.utcoffsets(instants[i : i + 1])[0]
    for i in range(0, len(instants), 997)
)
print(len(local), len(utc))
"""


@pytest.mark.skipif(
    not Path("/usr/share/zoneinfo/America/New_York").exists(),
    reason="no system zone database",
)
def test_a_conversion_in_no_order_fits_a_small_thread_stack() -> None:
    done = subprocess.run(
        [sys.executable, "-c", SMALL_STACK_CONVERSION],
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert done.returncode == 0, (done.returncode, done.stderr[-2000:])
    assert done.stdout.split() == ["50000", "50000"]
