"""Whole-array conversions against copying the array, and against a Python loop.

Run as ``python bench/bench_arrays.py [--quick] [--json]`` with the package
and numpy installed.  The ratio of a row is the median, over the rounds, of
its time in a round divided by its reference's time in the same round (the
rounds of all the rows are interleaved, so each pair saw the same machine
load); the interquartile range of those per-round ratios says how steady that
is.  Times are per element.

* ``zone.to_local``, ``zone.to_utc`` and ``zone.utcoffsets`` of America/New_York
  over 10**6 instants in seconds spread over 1970 to 2037 (the listed
  regime), sorted and shuffled, against ``numpy.copy`` of the same int64
  array: the least any pass over the array costs.  ``to_utc`` converts the
  wall times ``to_local`` gives for the sorted instants.  In ns too, and over
  instants of 2040 to 2100 (the rule regime), for reference.
* A per-element Python loop doing what ``to_local`` does, over 10**4 of the
  sorted instants; its ratio to ``to_local`` is the speed-up of the array.
* Four threads converting four arrays at once against one thread converting
  them one after another, each into an ``out`` buffer of its own: how much
  releasing the interpreter lock buys.
"""

from __future__ import annotations

import os
from concurrent.futures import ThreadPoolExecutor
from datetime import UTC, datetime, timedelta
from typing import Any

import _timing
import numpy as np
from bench_transitions import QUICK_ROUNDS, ROUNDS, Measure, Timed, emit

from vantrel.horavik import Horavik

KEY = "America/New_York"
SIZE = 10**6
QUICK_SIZE = 10**4
LOOP_SIZE = 10**4
THREADS = 4
SEED = 20240310
LISTED_SPAN = (1970, 2037)
RULE_SPAN = (2040, 2100)

SORTED_GOAL = 4.0
SHUFFLED_GOAL = 15.0
TO_UTC_GOAL = 6.0

EPOCH = datetime(1970, 1, 1, tzinfo=UTC)
SECOND = timedelta(seconds=1)


def instants(rng: Any, span: tuple[int, int], size: int) -> Any:
    """``size`` sorted int64 seconds, uniform over the years of ``span``."""
    low, high = ((datetime(year, 1, 1, tzinfo=UTC) - EPOCH) // SECOND for year in span)
    return np.sort(rng.integers(low, high, size, dtype=np.int64))


def python_to_local(zone: Horavik, values: list[int]) -> list[int]:
    """What to_local computes, one datetime at a time."""
    return [
        value + (EPOCH + timedelta(0, value)).astimezone(zone).utcoffset() // SECOND
        for value in values
    ]


def rows(timed: Timed, zone: Horavik, size: int, pool: ThreadPoolExecutor) -> list[str]:
    rng = np.random.default_rng(SEED)
    ordered = instants(rng, LISTED_SPAN, size)
    shuffled = rng.permutation(ordered)
    walls = np.frombuffer(zone.to_local(ordered), dtype=np.int64)
    rule = instants(rng, RULE_SPAN, size)
    in_ns = ordered * 10**9
    ns: dict[str, object] = {
        "np": np,
        "zone": zone,
        "a": ordered,
        "shuffled": shuffled,
        "walls": walls,
        "rule": rule,
        "a_ns": in_ns,
    }
    copy = timed.add("numpy.copy(a) [sorted]", "np.copy(a)", ns, ops=size)
    local = timed.add(
        "zone.to_local(a) [sorted]",
        "zone.to_local(a)",
        ns,
        ops=size,
        reference=copy,
        goal=SORTED_GOAL,
    )
    timed.add(
        "zone.to_local(a) [shuffled]",
        "zone.to_local(shuffled)",
        ns,
        ops=size,
        reference=copy,
        goal=SHUFFLED_GOAL,
    )
    timed.add(
        "zone.to_utc(walls) [sorted]",
        "zone.to_utc(walls, ambiguous='earlier', nonexistent='later')",
        ns,
        ops=size,
        reference=copy,
        goal=TO_UTC_GOAL,
    )
    timed.add(
        "zone.utcoffsets(a) [sorted]",
        "zone.utcoffsets(a)",
        ns,
        ops=size,
        reference=copy,
    )
    timed.add(
        "zone.to_local(a, unit='ns') [sorted]",
        "zone.to_local(a_ns, unit='ns')",
        ns,
        ops=size,
        reference=copy,
    )
    timed.add(
        f"zone.to_local(a) [rule, {RULE_SPAN[0]}-{RULE_SPAN[1]} sorted]",
        "zone.to_local(rule)",
        ns,
        ops=size,
        reference=copy,
    )

    loop_size = min(LOOP_SIZE, size)
    few = ordered[:loop_size].tolist()
    # The same answers, or the speed-up would compare unlike work.
    assert python_to_local(zone, few) == list(zone.to_local(ordered[:loop_size]))
    timed.add(
        "Python loop of to_local's work [sorted]",
        "python_to_local(zone, few)",
        {"python_to_local": python_to_local, "zone": zone, "few": few},
        ops=loop_size,
        reference=local,
    )

    # Into buffers of their own: four fresh results at once would time the
    # kernel handing out their pages as much as the conversion.
    arrays = [instants(rng, LISTED_SPAN, size) for _ in range(THREADS)]
    outs = [np.empty(size, dtype=np.int64) for _ in range(THREADS)]
    threads_ns: dict[str, object] = {
        "zone": zone,
        "pairs": list(zip(arrays, outs, strict=True)),
        "pool": pool,
        "convert": lambda pair: zone.to_local(pair[0], out=pair[1]),
    }
    serial = timed.add(
        f"{THREADS} arrays, one after another [out=]",
        "[convert(pair) for pair in pairs]",
        threads_ns,
        ops=THREADS * size,
    )
    timed.add(
        f"{THREADS} arrays, {THREADS} threads at once [out=]",
        "list(pool.map(convert, pairs))",
        threads_ns,
        ops=THREADS * size,
        reference=serial,
    )
    return [
        f"{KEY}: {size:,} instants in s over {LISTED_SPAN[0]}-{LISTED_SPAN[1]}"
        f" (rule row: {RULE_SPAN[0]}-{RULE_SPAN[1]}), int64 numpy arrays",
        f"the Python loop row's ratio is the speed-up of to_local over it"
        f" ({loop_size:,} elements)",
        f"threads: {THREADS} arrays of {size:,} on {os.cpu_count()} CPUs;"
        " a ratio of 1/threads would be perfect scaling",
    ]


def main() -> None:
    args = _timing.parse_args(__doc__.splitlines()[0] if __doc__ else "")
    bench = _timing.Bench(quick=args.quick)
    bench.rounds = QUICK_ROUNDS if args.quick else ROUNDS
    size = QUICK_SIZE if args.quick else SIZE
    zone = Horavik(KEY)
    timed = Timed(bench)
    with ThreadPoolExecutor(THREADS) as pool:
        notes = rows(timed, zone, size, pool)
        timed.run()
    measures: list[Measure] = [measure for measure, _ in timed.rows]
    emit(
        bench,
        measures,
        notes,
        as_json=args.json,
        facts={"size": size, "cpus": os.cpu_count()},
        versions=f", numpy {np.__version__}",
        legend="ns/op = per element",
    )


if __name__ == "__main__":
    main()
